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

#include "render/VezaV.Bridge.h"
#include "render/VezaV.Handler.RenderProcess.Events.h"
#include "render/VezaV.RunInRender.h"
#include "render/VezaV.Utils.h"
#include "runtime/callables.h"
#include "runtime/cef_implements.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

class TVezaVRenderProcessHandler final
    : public cef::Implements<
          TVezaVRenderProcessHandler,
          cef::TSlots<cef::CefRef<cef_render_process_handler_t>, cef::slot::OnRenderThreadCreated,
                      cef::slot::OnWebKitInitialized, cef::slot::OnBrowserCreated,
                      cef::slot::OnBrowserDestroyed, cef::slot::GetLoadHandler,
                      cef::slot::OnBeforeNavigation, cef::slot::OnContextCreated,
                      cef::slot::OnContextReleased, cef::slot::OnUncaughtException,
                      cef::slot::OnFocusedNodeChanged, cef::slot::OnProcessMessageReceived>> {
 public:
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

 private:
  friend cef::SlotAccess;

  // The runtime's callbacks, in the order of its table; not const, unlike
  // the event getters of the same names.
  void OnRenderThreadCreated(const cef::CefListValue& extraInfo);
  void OnWebKitInitialized();
  void OnBrowserCreated(const cef::CefBrowser& browser);
  void OnBrowserDestroyed(const cef::CefBrowser& browser);
  cef::CefRef<cef_load_handler_t> GetLoadHandler() {
    return {};
  }
  bool OnBeforeNavigation(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                          const cef::CefRequest& request, cef_navigation_type_t navigationType,
                          bool isRedirect);
  void OnContextCreated(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                        const cef::CefV8Context& context);
  void OnContextReleased(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                         const cef::CefV8Context& context);
  void OnUncaughtException(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                           const cef::CefV8Context& context, const cef::CefV8Exception& exception,
                           const cef::CefV8StackTrace& stackTrace);
  void OnFocusedNodeChanged(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                            const cef::CefDOMNode& node);
  bool OnProcessMessageReceived(const cef::CefBrowser& browser, cef_process_id_t sourceProcess,
                                const cef::CefProcessMessage& message);

  // Runs the registered callback a run-in-render call names, if any, with
  // the main frame's context as the bridge serves it (asked for when none is
  // announced).
  void HandleRunInRender(const cef::CefBrowser& browser, const TBridgeRequest& request);

  // The main-frame contexts, their readers and the requests.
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

// Module start of the render modules: from now on the registration pass
// registers the pending extensions.
void InitializeRenderProcessModule();

// Module end of the render modules, after the application module has ended:
// the pass registers nothing any more, the pending extensions and the
// run-in-render registry are emptied.
void FinalizeRenderProcessModule();

}  // namespace VezaV
