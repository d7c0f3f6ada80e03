#include "render/VezaV.Handler.RenderProcess.h"

#include <exception>
#include <new>
#include <optional>

#include "base/utf.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.Utils.h"

namespace VezaV {

using cef::CefBrowser;
using cef::CefDOMNode;
using cef::CefFrame;
using cef::CefListValue;
using cef::CefProcessMessage;
using cef::CefRequest;
using cef::CefV8Context;
using cef::CefV8Exception;
using cef::CefV8StackTrace;

void TVezaVRenderProcessHandler::OnRenderThreadCreated(const CefListValue& extraInfo) {
  // Registrations from now until the engine starts would end the renderer.
  NoteRenderThreadCreated();
  if (const auto event = FOnRenderThreadCreated) event(extraInfo);
}

void TVezaVRenderProcessHandler::OnWebKitInitialized() {
  NoteScriptEngineStarting();
  RunExtensionRegistrationPass();
  if (const auto event = FOnWebKitInitialized) event();
}

void TVezaVRenderProcessHandler::OnBrowserCreated(const CefBrowser& browser) {
  if (const auto event = FOnBrowserCreated) event(browser);
}

void TVezaVRenderProcessHandler::OnBrowserDestroyed(const CefBrowser& browser) {
  FBridge.BrowserDestroyed(browser);
  if (const auto event = FOnBrowserDestroyed) event(browser);
}

bool TVezaVRenderProcessHandler::OnBeforeNavigation(const CefBrowser& browser,
                                                    const CefFrame& frame,
                                                    const CefRequest& request,
                                                    cef_navigation_type_t navigationType,
                                                    bool isRedirect) {
  // Without an event the navigation proceeds; with one, its Cancel decides.
  bool cancel = false;
  if (const auto event = FOnBeforeNavigation) {
    event(browser, frame, request, navigationType, isRedirect, cancel);
  }
  return cancel;
}

void TVezaVRenderProcessHandler::OnContextCreated(const CefBrowser& browser, const CefFrame& frame,
                                                  const CefV8Context& context) {
  // Before the event, so that nothing a handler of the host does with the
  // page runs before the reader has kept the engine's built-ins.
  FBridge.ContextCreated(browser, frame, context);
  if (const auto event = FOnContextCreated) event(browser, frame, context);
}

void TVezaVRenderProcessHandler::OnContextReleased(const CefBrowser& browser, const CefFrame& frame,
                                                   const CefV8Context& context) {
  if (const auto event = FOnContextReleased) event(browser, frame, context);
  FBridge.ContextReleased(browser, frame, context);
}

void TVezaVRenderProcessHandler::OnUncaughtException(const CefBrowser& browser,
                                                     const CefFrame& frame,
                                                     const CefV8Context& context,
                                                     const CefV8Exception& exception,
                                                     const CefV8StackTrace& stackTrace) {
  if (const auto event = FOnUncaughtException)
    event(browser, frame, context, exception, stackTrace);
}

void TVezaVRenderProcessHandler::OnFocusedNodeChanged(const CefBrowser& browser,
                                                      const CefFrame& frame,
                                                      const CefDOMNode& node) {
  if (const auto event = FOnFocusedNodeChanged) event(browser, frame, node);
}

bool TVezaVRenderProcessHandler::OnProcessMessageReceived(const CefBrowser& browser,
                                                          cef_process_id_t sourceProcess,
                                                          const CefProcessMessage& message) {
  // The structured request is served as the bridge's requests are (from the
  // browser process only, always answered) and offered to the event as
  // handled; from elsewhere it is foreign, as any other name.
  if (sourceProcess == PID_BROWSER && message.GetName() == bridge::kScriptRequestName) {
    try {
      FBridge.HandleScriptRequest(browser, message.GetArgumentList());
    } catch (const std::exception&) {
    }
    bool cancel = true;
    if (const auto event = FOnProcessMessageReceived)
      event(browser, sourceProcess, message, cancel);
    return cancel;
  }
  const TBridgeRequest request =
      ParseBridgeMessage(message.GetName(), sourceProcess, message.GetArgumentList());
  bool cancel = true;
  switch (request.Status) {
    case TBridgeStatus::Foreign:
      cancel = false;
      break;
    case TBridgeStatus::Request:
      // Only building or sending the reply itself can fail here; the message
      // was still served, and the event still sees it.
      try {
        FBridge.HandleJsExtention(browser, request);
      } catch (const std::exception&) {
      }
      break;
    case TBridgeStatus::RunInRender:
      HandleRunInRender(browser, request);
      break;
    case TBridgeStatus::RequestWithoutArguments:
    case TBridgeStatus::RequestOfOtherKind:
    case TBridgeStatus::RequestUnreadable:
      break;
    case TBridgeStatus::RunInRenderWithoutArguments:
    case TBridgeStatus::RunInRenderNotHexadecimal:
      // An abandoned message is not offered to the event.
      return true;
    case TBridgeStatus::RunInRenderUnreadable:
      return false;
  }
  if (const auto event = FOnProcessMessageReceived) event(browser, sourceProcess, message, cancel);
  return cancel;
}

void TVezaVRenderProcessHandler::HandleRunInRender(const CefBrowser& browser,
                                                   const TBridgeRequest& request) {
  TRunInRenderCall call = FindRunInRender(request.DataIdentity, request.CallbackIdentity);
  if (!call) return;
  // Null unless the main frame's context is announced (or was, when asked
  // for) and not yet released: never a context that wraps nothing.
  call.Execute(FBridge.MainFrameContext(browser), request.Number);
}

void InitializeRenderProcessModule() {
  StartExtensionRegistration();
}

// Registration ends first, so no pass goes on while the run-in-render registry is being cleared.
void FinalizeRenderProcessModule() {
  EndExtensionRegistration();
  ClearRunInRenderRegistry();
}

}  // namespace VezaV
