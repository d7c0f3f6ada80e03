#include "core/VezaV.Client.h"

namespace VezaV {

// The handlers forward to their client while it lives; the runtime may keep
// one a little longer, and it then answers the defaults.
class TVezaVDisplayHandler final
    : public cef::Implements<cef::CefRef<cef_display_handler_t>, TVezaVDisplayHandler> {
 public:
  explicit TVezaVDisplayHandler(TVezaVClient* owner) : FOwner(owner) {}
  TVezaVClient* FOwner;

  bool OnConsoleMessage(const CefBrowser& browser, const std::u16string& message,
                        const std::u16string& source, int line) {
    return FOwner != nullptr && FOwner->ConsoleMessage(browser, message, source, line);
  }
};

class TVezaVLifeSpanHandler final
    : public cef::Implements<cef::CefRef<cef_life_span_handler_t>, TVezaVLifeSpanHandler> {
 public:
  explicit TVezaVLifeSpanHandler(TVezaVClient* owner) : FOwner(owner) {}
  TVezaVClient* FOwner;

  void OnAfterCreated(const CefBrowser& browser) {
    if (FOwner != nullptr) FOwner->AfterCreated(browser);
  }
  // The close goes on.
  bool DoClose(const CefBrowser&) { return false; }
  void OnBeforeClose(const CefBrowser& browser) {
    if (FOwner != nullptr) FOwner->BeforeClose(browser);
  }
};

class TVezaVLoadHandler final
    : public cef::Implements<cef::CefRef<cef_load_handler_t>, TVezaVLoadHandler> {
 public:
  explicit TVezaVLoadHandler(TVezaVClient* owner) : FOwner(owner) {}
  TVezaVClient* FOwner;

  void OnLoadEnd(const CefBrowser& browser, const CefFrame& frame, int httpStatusCode) {
    if (FOwner != nullptr) FOwner->LoadEnd(browser, frame, httpStatusCode);
  }
  void OnLoadError(const CefBrowser& browser, const CefFrame& frame, cef_errorcode_t errorCode,
                   const std::u16string& errorText, const std::u16string& failedUrl) {
    if (FOwner != nullptr) FOwner->LoadError(browser, frame, errorCode, errorText, failedUrl);
  }
};

class TVezaVRequestHandler final
    : public cef::Implements<cef::CefRef<cef_request_handler_t>, TVezaVRequestHandler> {
 public:
  explicit TVezaVRequestHandler(TVezaVClient* owner) : FOwner(owner) {}
  TVezaVClient* FOwner;

  void OnRenderProcessTerminated(const CefBrowser& browser, cef_termination_status_t status) {
    if (FOwner != nullptr) FOwner->RenderProcessTerminated(browser, status);
  }
};

TVezaVClient::TVezaVClient()
    : FDisplayHandler(cef::MakeCefObject<TVezaVDisplayHandler>(this)),
      FLifeSpanHandler(cef::MakeCefObject<TVezaVLifeSpanHandler>(this)),
      FLoadHandler(cef::MakeCefObject<TVezaVLoadHandler>(this)),
      FRequestHandler(cef::MakeCefObject<TVezaVRequestHandler>(this)) {}

TVezaVClient::~TVezaVClient() {
  FDisplayHandler->FOwner = nullptr;
  FLifeSpanHandler->FOwner = nullptr;
  FLoadHandler->FOwner = nullptr;
  FRequestHandler->FOwner = nullptr;
}

cef::CefRef<cef_display_handler_t> TVezaVClient::GetDisplayHandler() {
  return FDisplayHandler;
}

cef::CefRef<cef_life_span_handler_t> TVezaVClient::GetLifeSpanHandler() {
  return FLifeSpanHandler;
}

cef::CefRef<cef_load_handler_t> TVezaVClient::GetLoadHandler() {
  return FLoadHandler;
}

cef::CefRef<cef_request_handler_t> TVezaVClient::GetRequestHandler() {
  return FRequestHandler;
}

bool TVezaVClient::OnProcessMessageReceived(const CefBrowser& browser,
                                            cef_process_id_t sourceProcess,
                                            const CefProcessMessage& message) {
  const TRuntimeCallbackScope inCallback;
  if (FScriptClient.OnProcessMessageReceived(browser, message)) return true;
  bool handled = false;
  if (const TOnClientProcessMessageReceived event = FOnProcessMessageReceived) {
    event(browser, sourceProcess, message, handled);
  }
  return handled;
}

void TVezaVClient::AfterCreated(const CefBrowser& browser) {
  const TRuntimeCallbackScope inCallback;
  if (const TOnAfterCreated event = FOnAfterCreated) event(browser);
}

// The pending requests fail before the host hears of the end, so that its
// event sees none of them pending.
void TVezaVClient::BeforeClose(const CefBrowser& browser) {
  const TRuntimeCallbackScope inCallback;
  FScriptClient.OnBeforeClose(browser);
  if (const TOnBeforeClose event = FOnBeforeClose) event(browser);
}

void TVezaVClient::LoadEnd(const CefBrowser& browser, const CefFrame& frame, int httpStatusCode) {
  const TRuntimeCallbackScope inCallback;
  if (frame && frame.IsMain()) FScriptClient.OnLoadEnd(browser);
  if (const TOnLoadEnd event = FOnLoadEnd) event(browser, frame, httpStatusCode);
}

void TVezaVClient::LoadError(const CefBrowser& browser, const CefFrame& frame, int errorCode,
                             const std::u16string& errorText, const std::u16string& failedUrl) {
  const TRuntimeCallbackScope inCallback;
  if (const TOnLoadError event = FOnLoadError) {
    event(browser, frame, errorCode, errorText, failedUrl);
  }
}

void TVezaVClient::RenderProcessTerminated(const CefBrowser& browser,
                                           cef_termination_status_t status) {
  const TRuntimeCallbackScope inCallback;
  FScriptClient.OnRenderProcessTerminated(browser, status);
  if (const TOnRenderProcessTerminated event = FOnRenderProcessTerminated) event(browser, status);
}

bool TVezaVClient::ConsoleMessage(const CefBrowser& browser, const std::u16string& message,
                                  const std::u16string& source, int line) {
  const TRuntimeCallbackScope inCallback;
  bool handled = false;
  if (const TOnConsoleMessage event = FOnConsoleMessage) {
    event(browser, message, source, line, handled);
  }
  return handled;
}

}  // namespace VezaV
