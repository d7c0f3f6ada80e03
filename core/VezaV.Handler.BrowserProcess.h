// The browser-process handler: forwards the runtime's browser-process
// callbacks to optional events.
#pragma once

#include "runtime/callables.h"
#include "runtime/cef_implements.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

using TOnContextInitialized = cef::TEvent<void()>;
using TOnBeforeChildProcessLaunch = cef::TEvent<void(const cef::CefCommandLine& commandLine)>;
using TOnRenderProcessThreadCreated = cef::TEvent<void(const cef::CefListValue& extraInfo)>;

class TVezaVBrowserProcessHandler final
    : public cef::Implements<
          TVezaVBrowserProcessHandler,
          cef::TSlots<cef::CefRef<cef_browser_process_handler_t>, cef::slot::OnContextInitialized,
                      cef::slot::OnBeforeChildProcessLaunch,
                      cef::slot::OnRenderProcessThreadCreated, cef::slot::GetPrintHandler>> {
 public:
  TOnBeforeChildProcessLaunch OnBeforeChildProcessLaunch() const {
    return FOnBeforeChildProcessLaunch;
  }
  // Takes effect with the next callback; a call already under way keeps the copy it took.
  void SetOnBeforeChildProcessLaunch(TOnBeforeChildProcessLaunch value) {
    FOnBeforeChildProcessLaunch = value;
  }
  TOnRenderProcessThreadCreated OnRenderProcessThreadCreated() const {
    return FOnRenderProcessThreadCreated;
  }
  void SetOnRenderProcessThreadCreated(TOnRenderProcessThreadCreated value) {
    FOnRenderProcessThreadCreated = value;
  }
  TOnContextInitialized OnContextInitialized() const { return FOnContextInitialized; }
  void SetOnContextInitialized(TOnContextInitialized value) { FOnContextInitialized = value; }

 private:
  friend cef::SlotAccess;

  void OnContextInitialized();
  void OnBeforeChildProcessLaunch(const cef::CefCommandLine& commandLine);
  void OnRenderProcessThreadCreated(const cef::CefListValue& extraInfo);
  // The runtime sees no print handler.
  cef::CefRef<cef_print_handler_t> GetPrintHandler() { return {}; }

  TOnBeforeChildProcessLaunch FOnBeforeChildProcessLaunch;
  TOnRenderProcessThreadCreated FOnRenderProcessThreadCreated;
  TOnContextInitialized FOnContextInitialized;
};

}  // namespace VezaV
