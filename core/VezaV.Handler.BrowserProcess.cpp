/*
 * Routes the runtime's browser-process callbacks to the events set on the handler. The constructor
 * fills the record's slots with thunks, so a call on the record ends in a method of this object.
 * The three event callbacks then run their event if one is set and otherwise do nothing.
 */
#include "core/VezaV.Handler.BrowserProcess.h"

namespace VezaV {

TVezaVBrowserProcessHandler::TVezaVBrowserProcessHandler() {
  cef_browser_process_handler_t* record = Record();
  record->on_context_initialized =
      &Thunk<&TVezaVBrowserProcessHandler::OnContextInitializedCallback>::Call;
  record->on_before_child_process_launch =
      &Thunk<&TVezaVBrowserProcessHandler::OnBeforeChildProcessLaunchCallback>::Call;
  record->on_render_process_thread_created =
      &Thunk<&TVezaVBrowserProcessHandler::OnRenderProcessThreadCreatedCallback>::Call;
  record->get_print_handler = &Thunk<&TVezaVBrowserProcessHandler::GetPrintHandler>::Call;
}

void TVezaVBrowserProcessHandler::OnContextInitializedCallback() {
  // The local copy is both tested and called, so an event that replaces itself through the setter
  // does not disturb the running call.
  if (const TOnContextInitialized event = FOnContextInitialized) event();
}

void TVezaVBrowserProcessHandler::OnBeforeChildProcessLaunchCallback(
    const cef::CefCommandLine& commandLine) {
  if (const TOnBeforeChildProcessLaunch event = FOnBeforeChildProcessLaunch) event(commandLine);
}

void TVezaVBrowserProcessHandler::OnRenderProcessThreadCreatedCallback(
    const cef::CefListValue& extraInfo) {
  if (const TOnRenderProcessThreadCreated event = FOnRenderProcessThreadCreated) event(extraInfo);
}

}  // namespace VezaV
