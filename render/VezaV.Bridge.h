// The script bridge of a renderer: the host's requests read into plain
// values, and get, set, has and evaluate served against the main frame's
// script context through that context's guarded reader.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol.h"
#include "render/VezaV.PageReader.h"
#include "render/VezaV.Utils.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// What a process message is to the bridge, decided before anything is served.
enum class TBridgeStatus : uint8_t {
  // Not the bridge's: another name, or not from the host's browser process.
  // Only the event sees it.
  Foreign,
  // A get, set, has or evaluate request, served and answered.
  Request,
  // A run-in-render call.
  RunInRender,
  // Requests handled without a reply: no argument list, a kind beyond
  // Evaluate, or arguments that could not be read (memory).
  RequestWithoutArguments,
  RequestOfOtherKind,
  RequestUnreadable,
  // Run-in-render messages abandoned: handled, and not offered to the event.
  RunInRenderWithoutArguments,
  RunInRenderNotHexadecimal,
  // A run-in-render whose arguments could not be read: not handled, as any
  // failure of the callback.
  RunInRenderUnreadable,
};

// A bridge message read into plain values. Arguments are read as the
// runtime reads them: a missing one, or one of another type, is empty text
// or 0. Fields other than the status keep their defaults unless the status
// is Request or RunInRender.
struct TBridgeRequest {
  TBridgeStatus Status = TBridgeStatus::Foreign;
  // A request's kind, the identifier its reply carries and its text: the
  // global's name (get, set, has) or the code (evaluate).
  bridge::TBridgeKind Kind = bridge::TBridgeKind::Get;
  std::u16string Id;
  std::u16string Text;
  // A set's value when it has exactly four arguments; Empty for a type that
  // stores nothing. Absent for every other request.
  std::optional<TPlainValue> Value;
  // Run-in-render's identities and number: the low 32 bits of each.
  uint32_t DataIdentity = 0;
  uint32_t CallbackIdentity = 0;
  int32_t Number = 0;

  bool operator==(const TBridgeRequest&) const = default;
};

// Decides what a message of this name from `sourceProcess`, with these
// arguments (empty: the message has no argument list), asks of the bridge.
// Reads the arguments of the bridge's own messages only; never throws.
TBridgeRequest ParseBridgeMessage(std::u16string_view name, cef_process_id_t sourceProcess,
                                  const cef::CefListValue& arguments) noexcept;

// The error texts of a reply. E1 and E2 are built around the received text,
// never with it as a format.
std::u16string JsExtensionUnknownVariableText(std::u16string_view name);
std::u16string JsExtensionScriptErrorText(std::u16string_view message, int lineNumber,
                                          int startColumn, std::u16string_view sourceLine);
// An evaluation that failed without telling why.
inline constexpr char16_t kScriptFailedWithoutExceptionText[] =
    u"执行脚本时发生异常：\r\n信息：脚本引擎没有提供异常信息";
// A set whose value is of a type no script value is made of (null, a list,
// a dictionary, binary): nothing is stored.
inline constexpr char16_t kUnwritableValueText[] =
    u"设置的值类型无法写入：只能写入布尔值、整数、浮点数或字符串";
// A request whose serving failed otherwise: followed by the failure's own
// text, or by kOutOfMemoryText when memory ran out.
inline constexpr char16_t kRequestFailedText[] = u"处理请求时发生异常：";
inline constexpr char16_t kOutOfMemoryText[] = u"内存不足";
// The error text of a request whose serving failed: our own exceptions carry
// their text.
std::u16string JsExtensionFailureText(const std::exception& failure);

// The text a reply echoes (the identifier, the name in E1, an exception's
// message and source line), cut so that every reply fits the runtime's
// message limit.
using bridge::CutEchoedText;

// The bridge of one renderer: which browsers' main frames have a script
// context now, each with its reader, and the requests served against them.
// A page without script has no context until one is asked for: the bridge
// then asks the main frame, which makes the runtime create the context and
// announce it from inside that call. Everything runs on the renderer's main
// thread.
class TBridge {
 public:
  // The runtime's context events. Only a main frame's context counts; a
  // context announced again for a browser replaces the one before.
  void ContextCreated(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                      const cef::CefV8Context& context);
  void ContextReleased(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                       const cef::CefV8Context& context);
  void BrowserDestroyed(const cef::CefBrowser& browser);

  // The browser's announced main-frame context. When none is announced the
  // main frame is asked for its context, and only a context the runtime
  // announced during that call is taken: empty when there is none. The
  // frame's own answer is never used, since for a context whose creation
  // failed it is one that wraps nothing and ends the renderer when used.
  cef::CefV8Context MainFrameContext(const cef::CefBrowser& browser);

  // Serves a get, set, has or evaluate request and sends its reply. Without
  // a context (announced, or made when asked for) or with one that cannot be
  // entered, the reply carries null and an empty error text.
  void HandleJsExtention(const cef::CefBrowser& browser, const TBridgeRequest& request);
  // Serves a structured request (render/VezaV.ScriptBridge.h) and sends its
  // one reply, whatever the request holds.
  void HandleScriptRequest(const cef::CefBrowser& browser, const cef::CefListValue& arguments);

  // Releases every reader (module end).
  void Clear() { FPages.clear(); }

 private:
  struct TPage {
    cef::CefV8Context Context;
    // Empty when the reader's script could not be evaluated: nothing is
    // read in that context.
    std::optional<TPageReader> Reader;
  };

  // The browser's announced page; when there is none, the one announced
  // while its main frame is asked for its context, if any.
  std::shared_ptr<const TPage> ServedPage(const cef::CefBrowser& browser);

  // Shared with the request being served, so that a context announced or
  // released again meanwhile (from inside the request) leaves its reader
  // whole.
  std::map<int, std::shared_ptr<const TPage>> FPages;
};

}  // namespace VezaV
