// The render-process handler: forwards the renderer's callbacks to optional
// events, runs the extension registration pass when the script engine starts
// and receives the host's process messages.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/VezaV.Bridge.h"
#include "render/VezaV.Handler.RenderProcess.Events.h"
#include "render/VezaV.NativeValue.h"
#include "render/VezaV.Utils.h"
#include "runtime/callables.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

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

  // Runs the registered callback a run-in-render call names, if any.
  void HandleRunInRender(const CefBrowser& browser, const TBridgeRequest& request) const;

  // The announced main-frame contexts, their readers and the requests.
  TBridge FBridge;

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

// A callback that "@virozidadev_runinrender" can reach. Its sender adds a
// reference for the message, which the renderer gives up after the call.
class TRunInRenderCallback : public cef::CefRefCounted {
 public:
  virtual void Execute(void* data, const CefV8Context& context, int32_t number) = 0;
};

// The objects "@virozidadev_runinrender" may name. Its identities are
// addresses in the sender, meaningful only to a host that shares this
// process: such a host registers each object under the identity it sends.
// An identity that is not registered names nothing, and a message naming it
// has no effect. The registry keeps a reference to each callback while it is
// registered. Safe to use from any thread.
void RegisterRunInRenderData(uint32_t identity, void* data);
void UnregisterRunInRenderData(uint32_t identity);
void RegisterRunInRenderCallback(uint32_t identity, TRunInRenderCallback* callback);
void UnregisterRunInRenderCallback(uint32_t identity);

// One pending script extension: its code and the handler of the code's
// native functions, or, for the value form, only a native value exposed as
// the global script property `name`.
struct TRegExtentionPar {
  std::u16string name;
  std::u16string code;
  cef::CefV8Handler Handler;
  TNativeValue value;
};

// The extensions every renderer of this process registers when its script
// engine starts, in this order. Only ever appended to (by
// TVezaVApp::RegisterClasses) until module end empties it.
extern std::vector<TRegExtentionPar> RegExtentionParList;

// The code of the value form for the global property `name`: a setter
// calling the native function "$s" and a getter calling "$g". The name only
// ever appears as a string literal (ScriptStringLiteral), so no name can
// change what the code does. Empty for "__defineSetter__" and
// "__defineGetter__": a global property of either name would hide the
// definer that this and every later value-form extension's code calls, and
// an extension that throws breaks every later script context.
std::u16string ValueExtensionCode(const std::u16string& name);

// `text` as a single-quoted script string literal that reads back exactly:
// printable ASCII as it is, except the quotes, the backslash and the markup
// characters < > & /, which are written as \uXXXX escapes like every
// control character, line break and character above U+007F.
std::u16string ScriptStringLiteral(std::u16string_view text);

// Extension code as the runtime can keep it, as 8-bit text read as Latin-1:
// every character above U+007F becomes a \uXXXX escape (UTF-16 units),
// which reads the same in strings, regular expressions and identifiers and is
// harmless in comments; an escaping backslash right before one (`\中` in a
// string) becomes the escape's own. U+2028 and U+2029 are line terminators
// to the engine (they end a // comment, continue a line after a backslash),
// so they become line feeds, which keep that meaning everywhere except
// inside template literals.
std::u16string AsciiExtensionCode(std::u16string_view code);

// An extension's name as the runtime can keep it: ASCII, every character
// above U+007F and the backslash written as \uXXXX, so that distinct names
// stay distinct (the runtime runs only the last of two equal names).
std::u16string AsciiExtensionName(std::u16string_view name);

// Registers the pending script extensions; runs when a renderer's script
// engine starts, before the OnWebKitInitialized event.
void RunExtensionRegistrationPass();

// What the registration pass hands each pending extension to: the
// application object's two registration forms, given by the application
// module (VezaV.Core.App) when it starts, so that this module needs nothing
// of it.
struct TExtensionRegistrar {
  // An extension's code and the handler of its native functions.
  std::function<void(const std::u16string& name, const std::u16string& code,
                     const cef::CefV8Handler& Handler)>
      RegisterCode;
  // The value form: `Value` as the global script property `name`.
  std::function<void(const std::u16string& name, const TNativeValue& Value)> RegisterValue;
};

// Module start of VezaV.Handler.RenderProcess: the registration pass hands
// the pending extensions to `registrar`. Before it and after module end the
// pass registers nothing.
void InitializeRenderProcessModule(TExtensionRegistrar registrar);

// Module end of VezaV.Handler.RenderProcess: runs after the application
// module has ended.
void FinalizeRenderProcessModule();

}  // namespace VezaV
