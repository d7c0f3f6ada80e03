// A client callback object for a host's browsers: the script client wired
// into the runtime's client callbacks, and events a host may set for the
// rest. A host hands it to the browser it creates as it is, or sets events
// first; a bridge reply that answers a pending request of the script client
// reaches no event (one that answers none does: a host may send requests of
// its own). A main frame's load end lets the script client's requests that
// waited for the page go out before the host's OnLoadEnd event runs. Every
// event runs inside a runtime callback (TRuntimeCallbackScope): the script
// client refuses to wait there, and a host's own wait there never ends.
// The client always offers a display handler: a page's console lines reach
// OnConsoleMessage, and without it none is handled (the runtime logs them).
//
// Its events are bound member functions (cef::TEvent, runtime/callables.h),
// not lambdas: client->SetOnLoadEnd(TOnLoadEnd::Bind<&THost::LoadEnd>(&host)),
// the object not owned and outliving the browser's close. The script
// client's completions, by contrast, take lambdas. Every event runs on the
// runtime's UI thread, the thread that called TVezaVApp::Init. The client
// owns its script client: requests still pending when it is destroyed
// complete with Cancelled.
#pragma once

#include "core/VezaV.ScriptClient.h"
#include "render/VezaV.Handler.RenderProcess.Events.h"
#include "runtime/callables.h"
#include "runtime/cef_implements.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// `Cancel` is the handled flag the client answers; it arrives false.
using TOnClientProcessMessageReceived = TOnProcessMessageReceived;
using TOnAfterCreated = cef::TEvent<void(const cef::CefBrowser& browser)>;
using TOnBeforeClose = cef::TEvent<void(const cef::CefBrowser& browser)>;
using TOnLoadEnd = cef::TEvent<void(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                                    int httpStatusCode)>;
// The page could not be loaded: the runtime's error code (negative), its
// text and the URL that failed.
using TOnLoadError =
    cef::TEvent<void(const cef::CefBrowser& browser, const cef::CefFrame& frame, int errorCode,
                     const std::u16string& errorText, const std::u16string& failedUrl)>;
using TOnRenderProcessTerminated =
    cef::TEvent<void(const cef::CefBrowser& browser, cef_termination_status_t status)>;
// A line of the page's console: its text, the script it came from (its URL,
// the page's for an inline script) and the line there. `handled`
// arrives false; true tells the runtime the host took it, and the runtime
// writes it to its own log only when false.
using TOnConsoleMessage =
    cef::TEvent<void(const cef::CefBrowser& browser, const std::u16string& message,
                     const std::u16string& source, int line, bool& handled)>;

// One object behind the client record and the handlers it offers, with one
// count: the runtime may hold any of them, and the client lives while it
// holds one. Create with cef::MakeCefObject<TVezaVClient>(): the handle
// reaches the object and hands its client record to the runtime.
class TVezaVClient final
    : public cef::Implements<
          TVezaVClient,
          cef::TSlots<cef::CefClient, cef::slot::GetDisplayHandler, cef::slot::GetLifeSpanHandler,
                      cef::slot::GetLoadHandler, cef::slot::GetRequestHandler,
                      cef::slot::OnProcessMessageReceived>,
          cef::TSlots<cef::CefRef<cef_display_handler_t>, cef::slot::OnConsoleMessage>,
          cef::TSlots<cef::CefRef<cef_life_span_handler_t>, cef::slot::OnAfterCreated,
                      cef::slot::DoClose, cef::slot::OnBeforeClose>,
          cef::TSlots<cef::CefRef<cef_load_handler_t>, cef::slot::OnLoadEnd,
                      cef::slot::OnLoadError>,
          cef::TSlots<cef::CefRef<cef_request_handler_t>, cef::slot::OnRenderProcessTerminated>> {
 public:
  // The script client every browser of this client answers to.
  TScriptClient& ScriptClient() { return FScriptClient; }

  TOnClientProcessMessageReceived OnProcessMessageReceived() const {
    return FOnProcessMessageReceived;
  }
  void SetOnProcessMessageReceived(TOnClientProcessMessageReceived value) {
    FOnProcessMessageReceived = value;
  }
  TOnAfterCreated OnAfterCreated() const { return FOnAfterCreated; }
  void SetOnAfterCreated(TOnAfterCreated value) { FOnAfterCreated = value; }
  TOnBeforeClose OnBeforeClose() const { return FOnBeforeClose; }
  void SetOnBeforeClose(TOnBeforeClose value) { FOnBeforeClose = value; }
  TOnLoadEnd OnLoadEnd() const { return FOnLoadEnd; }
  void SetOnLoadEnd(TOnLoadEnd value) { FOnLoadEnd = value; }
  TOnLoadError OnLoadError() const { return FOnLoadError; }
  void SetOnLoadError(TOnLoadError value) { FOnLoadError = value; }
  TOnRenderProcessTerminated OnRenderProcessTerminated() const {
    return FOnRenderProcessTerminated;
  }
  void SetOnRenderProcessTerminated(TOnRenderProcessTerminated value) {
    FOnRenderProcessTerminated = value;
  }
  TOnConsoleMessage OnConsoleMessage() const { return FOnConsoleMessage; }
  void SetOnConsoleMessage(TOnConsoleMessage value) { FOnConsoleMessage = value; }

 private:
  friend cef::SlotAccess;

  // The runtime's callbacks; not const, unlike the event getters of the
  // same names.
  cef::CefRef<cef_display_handler_t> GetDisplayHandler();
  cef::CefRef<cef_life_span_handler_t> GetLifeSpanHandler();
  cef::CefRef<cef_load_handler_t> GetLoadHandler();
  cef::CefRef<cef_request_handler_t> GetRequestHandler();
  bool OnProcessMessageReceived(const cef::CefBrowser& browser, cef_process_id_t sourceProcess,
                                const cef::CefProcessMessage& message);
  bool OnConsoleMessage(const cef::CefBrowser& browser, const std::u16string& message,
                        const std::u16string& source, int line);
  void OnAfterCreated(const cef::CefBrowser& browser);
  // The close goes on.
  bool DoClose(const cef::CefBrowser&) { return false; }
  void OnBeforeClose(const cef::CefBrowser& browser);
  void OnLoadEnd(const cef::CefBrowser& browser, const cef::CefFrame& frame, int httpStatusCode);
  void OnLoadError(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                   cef_errorcode_t errorCode, const std::u16string& errorText,
                   const std::u16string& failedUrl);
  void OnRenderProcessTerminated(const cef::CefBrowser& browser, cef_termination_status_t status);

  TScriptClient FScriptClient;
  TOnClientProcessMessageReceived FOnProcessMessageReceived;
  TOnAfterCreated FOnAfterCreated;
  TOnBeforeClose FOnBeforeClose;
  TOnLoadEnd FOnLoadEnd;
  TOnLoadError FOnLoadError;
  TOnRenderProcessTerminated FOnRenderProcessTerminated;
  TOnConsoleMessage FOnConsoleMessage;
};

}  // namespace VezaV
