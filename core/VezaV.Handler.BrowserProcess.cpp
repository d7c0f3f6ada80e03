#include "core/VezaV.Handler.BrowserProcess.h"

namespace VezaV {

void TVezaVBrowserProcessHandler::OnContextInitialized() {
  if (const TOnContextInitialized event = FOnContextInitialized) event();
}

void TVezaVBrowserProcessHandler::OnBeforeChildProcessLaunch(
    const cef::CefCommandLine& commandLine) {
  if (const TOnBeforeChildProcessLaunch event = FOnBeforeChildProcessLaunch) event(commandLine);
}

void TVezaVBrowserProcessHandler::OnRenderProcessThreadCreated(const cef::CefListValue& extraInfo) {
  if (const TOnRenderProcessThreadCreated event = FOnRenderProcessThreadCreated) event(extraInfo);
}

}  // namespace VezaV
