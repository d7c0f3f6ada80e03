#include "render/VezaV.Handler.RenderProcess.h"

namespace VezaV {

TVezaVRenderProcessHandler::TVezaVRenderProcessHandler() {
  using Self = TVezaVRenderProcessHandler;
  cef_render_process_handler_t* record = Record();
  record->on_render_thread_created = &Thunk<&Self::OnRenderThreadCreatedCallback>::Call;
  record->on_web_kit_initialized = &Thunk<&Self::OnWebKitInitializedCallback>::Call;
  record->on_browser_created = &Thunk<&Self::OnBrowserCreatedCallback>::Call;
  record->on_browser_destroyed = &Thunk<&Self::OnBrowserDestroyedCallback>::Call;
  record->get_load_handler = &Thunk<&Self::GetLoadHandler>::Call;
  record->on_before_navigation = &Thunk<&Self::OnBeforeNavigationCallback>::Call;
  record->on_context_created = &Thunk<&Self::OnContextCreatedCallback>::Call;
  record->on_context_released = &Thunk<&Self::OnContextReleasedCallback>::Call;
  record->on_uncaught_exception = &Thunk<&Self::OnUncaughtExceptionCallback>::Call;
  record->on_focused_node_changed = &Thunk<&Self::OnFocusedNodeChangedCallback>::Call;
  record->on_process_message_received = &Thunk<&Self::OnProcessMessageReceivedCallback>::Call;
}

void TVezaVRenderProcessHandler::OnRenderThreadCreatedCallback(cef_list_value_t* extra_info) {
  const CefListValue extraInfo(cef::kAdopt, extra_info);
  if (const auto event = FOnRenderThreadCreated) event(extraInfo);
}

void TVezaVRenderProcessHandler::OnWebKitInitializedCallback() {
  RunExtensionRegistrationPass();
  if (const auto event = FOnWebKitInitialized) event();
}

void TVezaVRenderProcessHandler::OnBrowserCreatedCallback(cef_browser_t* browser) {
  const CefBrowser Browser(cef::kAdopt, browser);
  if (const auto event = FOnBrowserCreated) event(Browser);
}

void TVezaVRenderProcessHandler::OnBrowserDestroyedCallback(cef_browser_t* browser) {
  const CefBrowser Browser(cef::kAdopt, browser);
  if (const auto event = FOnBrowserDestroyed) event(Browser);
}

int TVezaVRenderProcessHandler::OnBeforeNavigationCallback(cef_browser_t* browser,
                                                           cef_frame_t* frame,
                                                           cef_request_t* request,
                                                           cef_navigation_type_t, int) {
  // Navigation always proceeds; the event is stored but not offered it.
  const CefBrowser Browser(cef::kAdopt, browser);
  const CefFrame Frame(cef::kAdopt, frame);
  const CefRequest Request(cef::kAdopt, request);
  return 0;
}

void TVezaVRenderProcessHandler::OnContextCreatedCallback(cef_browser_t* browser,
                                                          cef_frame_t* frame,
                                                          cef_v8context_t* context) {
  const CefBrowser Browser(cef::kAdopt, browser);
  const CefFrame Frame(cef::kAdopt, frame);
  const CefV8Context Context(cef::kAdopt, context);
  if (const auto event = FOnContextCreated) event(Browser, Frame, Context);
}

void TVezaVRenderProcessHandler::OnContextReleasedCallback(cef_browser_t* browser,
                                                           cef_frame_t* frame,
                                                           cef_v8context_t* context) {
  const CefBrowser Browser(cef::kAdopt, browser);
  const CefFrame Frame(cef::kAdopt, frame);
  const CefV8Context Context(cef::kAdopt, context);
  if (const auto event = FOnContextReleased) event(Browser, Frame, Context);
}

void TVezaVRenderProcessHandler::OnUncaughtExceptionCallback(cef_browser_t* browser,
                                                             cef_frame_t* frame,
                                                             cef_v8context_t* context,
                                                             cef_v8exception_t* exception,
                                                             cef_v8stack_trace_t* stackTrace) {
  const CefBrowser Browser(cef::kAdopt, browser);
  const CefFrame Frame(cef::kAdopt, frame);
  const CefV8Context Context(cef::kAdopt, context);
  const CefV8Exception Exception(cef::kAdopt, exception);
  const CefV8StackTrace StackTrace(cef::kAdopt, stackTrace);
  if (const auto event = FOnUncaughtException)
    event(Browser, Frame, Context, Exception, StackTrace);
}

void TVezaVRenderProcessHandler::OnFocusedNodeChangedCallback(cef_browser_t* browser,
                                                              cef_frame_t* frame,
                                                              cef_domnode_t* node) {
  const CefBrowser Browser(cef::kAdopt, browser);
  const CefFrame Frame(cef::kAdopt, frame);
  const CefDOMNode Node(cef::kAdopt, node);
  if (const auto event = FOnFocusedNodeChanged) event(Browser, Frame, Node);
}

int TVezaVRenderProcessHandler::OnProcessMessageReceivedCallback(cef_browser_t* browser,
                                                                 cef_process_id_t source_process,
                                                                 cef_process_message_t* message) {
  const CefBrowser Browser(cef::kAdopt, browser);
  const CefProcessMessage Message(cef::kAdopt, message);
  bool Cancel = false;
  if (const auto event = FOnProcessMessageReceived) event(Browser, source_process, Message, Cancel);
  return Cancel ? 1 : 0;
}

void RunExtensionRegistrationPass() {
  // Nothing is queued for registration yet: the pending list and its pass
  // arrive with extension registration.
}

void FinalizeRenderProcessModule() {
  // Empties the pending extension list once it exists.
}

}  // namespace VezaV
