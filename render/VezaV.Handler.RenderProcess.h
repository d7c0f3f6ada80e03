// The render-process handler: forwards the renderer's callbacks to optional
// events, tells the extension registration when the renderer's thread and
// its script engine start, runs the registration pass then, and receives the
// host's process messages.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/bridge_protocol.h"
#include "render/VezaV.Handler.RenderProcess.Events.h"
#include "render/VezaV.RunInRender.h"
#include "render/VezaV.Utils.h"
#include "runtime/callables.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// The bridge's messages, between the host's browser process and a renderer,
// under the names this module has always given them.
inline constexpr std::u16string_view kJsExtentionRequestName = channel::kBridgeRequestName;
inline constexpr std::u16string_view kJsExtentionReplyName = channel::kBridgeReplyName;
inline constexpr std::u16string_view kRunInRenderName = channel::kRunInRenderName;

// Request kinds of kJsExtentionRequestName (the low 8 bits of argument 1).
using TJsExtentionKind = channel::BridgeKind;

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
  TBridgeStatus status = TBridgeStatus::Foreign;
  // A request's kind, the identifier its reply carries and its text: the
  // global's name (get, set, has) or the code (evaluate).
  TJsExtentionKind kind = TJsExtentionKind::Get;
  std::u16string id;
  std::u16string text;
  // A set's value when it has exactly four arguments; Empty for a type that
  // stores nothing. Absent for every other request.
  std::optional<TPlainValue> value;
  // Run-in-render's identities and number: the low 32 bits of each.
  uint32_t dataIdentity = 0;
  uint32_t callbackIdentity = 0;
  int32_t number = 0;

  bool operator==(const TBridgeRequest&) const = default;
};

// Decides what a message of this name from `sourceProcess`, with these
// arguments (empty: the message has no argument list), asks of the bridge.
// Reads the arguments of the bridge's own messages only; never throws.
TBridgeRequest ParseBridgeMessage(std::u16string_view name, cef_process_id_t sourceProcess,
                                  const CefListValue& arguments) noexcept;

// The error texts of a reply. E1 and E2 are built around the received text,
// never with it as a format.
std::u16string JsExtentionUnknownVariableText(std::u16string_view name);
std::u16string JsExtentionScriptErrorText(std::u16string_view message, int lineNumber,
                                          int startColumn, std::u16string_view sourceLine);
// An evaluation that failed without telling why.
inline constexpr char16_t kScriptFailedWithoutExceptionText[] =
    u"执行脚本时发生异常：\r\n信息：脚本引擎没有提供异常信息";
// A request whose serving failed otherwise: followed by the failure's own
// text, or by kOutOfMemoryText when memory ran out.
inline constexpr char16_t kRequestFailedText[] = u"处理请求时发生异常：";
inline constexpr char16_t kOutOfMemoryText[] = u"内存不足";
// The error text of a request whose serving failed: our own exceptions carry
// their text.
std::u16string JsExtentionFailureText(const std::exception& failure);

class TVezaVRenderProcessHandler final
    : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  TVezaVRenderProcessHandler();

#define VEZAV_EVENT_PROPERTY(Name) \
  T##Name Name() const {           \
    return F##Name;                \
  }                                \
  void Set##Name(T##Name value) {  \
    F##Name = value;               \
  }
  VEZAV_EVENT_PROPERTY(OnContextReleased)
  VEZAV_EVENT_PROPERTY(OnRenderThreadCreated)
  VEZAV_EVENT_PROPERTY(OnFocusedNodeChanged)
  VEZAV_EVENT_PROPERTY(OnBrowserCreated)
  VEZAV_EVENT_PROPERTY(OnUncaughtException)
  VEZAV_EVENT_PROPERTY(OnBeforeNavigation)
  VEZAV_EVENT_PROPERTY(OnWebKitInitialized)
  VEZAV_EVENT_PROPERTY(OnBrowserDestroyed)
  VEZAV_EVENT_PROPERTY(OnProcessMessageReceived)
  VEZAV_EVENT_PROPERTY(OnContextCreated)
#undef VEZAV_EVENT_PROPERTY

  static TVezaVRenderProcessHandler* From(cef_render_process_handler_t* record) {
    return FromRecord<TVezaVRenderProcessHandler>(record);
  }

 private:
  // The runtime's callbacks, in the order of its table.
  void OnRenderThreadCreatedCallback(const CefListValue& extraInfo);
  void OnWebKitInitializedCallback();
  void OnBrowserCreatedCallback(const CefBrowser& browser);
  void OnBrowserDestroyedCallback(const CefBrowser& browser);
  cef::CefRef<cef_load_handler_t> GetLoadHandler() {
    return {};
  }
  bool OnBeforeNavigationCallback(const CefBrowser& browser, const CefFrame& frame,
                                  const CefRequest& request, cef_navigation_type_t navigationType,
                                  bool isRedirect);
  void OnContextCreatedCallback(const CefBrowser& browser, const CefFrame& frame,
                                const CefV8Context& context);
  void OnContextReleasedCallback(const CefBrowser& browser, const CefFrame& frame,
                                 const CefV8Context& context);
  void OnUncaughtExceptionCallback(const CefBrowser& browser, const CefFrame& frame,
                                   const CefV8Context& context, const CefV8Exception& exception,
                                   const CefV8StackTrace& stackTrace);
  void OnFocusedNodeChangedCallback(const CefBrowser& browser, const CefFrame& frame,
                                    const CefDOMNode& node);
  bool OnProcessMessageReceivedCallback(const CefBrowser& browser, cef_process_id_t sourceProcess,
                                        const CefProcessMessage& message);

  // Serves a get, set, has or evaluate request and sends its reply.
  static void HandleJsExtention(const CefBrowser& browser, const TBridgeRequest& request);
  // Runs the registered callback a run-in-render call names, if any.
  static void HandleRunInRender(const CefBrowser& browser, const TBridgeRequest& request);

  TOnContextReleased FOnContextReleased;
  TOnRenderThreadCreated FOnRenderThreadCreated;
  TOnFocusedNodeChanged FOnFocusedNodeChanged;
  TOnBrowserCreated FOnBrowserCreated;
  TOnUncaughtException FOnUncaughtException;
  TOnBeforeNavigation FOnBeforeNavigation;
  TOnWebKitInitialized FOnWebKitInitialized;
  TOnBrowserDestroyed FOnBrowserDestroyed;
  TOnProcessMessageReceived FOnProcessMessageReceived;
  TOnContextCreated FOnContextCreated;
};

// Module start of the render modules: from now on the registration pass
// registers the pending extensions.
void InitializeRenderProcessModule();

// Module end of the render modules, after the application module has ended:
// the pass registers nothing any more, the pending extensions and the
// run-in-render registry are emptied.
void FinalizeRenderProcessModule();

}  // namespace VezaV
