#include "core/VezaV.Client.h"

namespace VezaV {

using cef::CefBrowser;
using cef::CefFrame;
using cef::CefProcessMessage;

cef::CefRef<cef_display_handler_t> TVezaVClient::GetDisplayHandler() {
  return Self<cef_display_handler_t>();
}

cef::CefRef<cef_life_span_handler_t> TVezaVClient::GetLifeSpanHandler() {
  return Self<cef_life_span_handler_t>();
}

cef::CefRef<cef_load_handler_t> TVezaVClient::GetLoadHandler() {
  return Self<cef_load_handler_t>();
}

cef::CefRef<cef_request_handler_t> TVezaVClient::GetRequestHandler() {
  return Self<cef_request_handler_t>();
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

void TVezaVClient::OnAfterCreated(const CefBrowser& browser) {
  const TRuntimeCallbackScope inCallback;
  if (const TOnAfterCreated event = FOnAfterCreated) event(browser);
}

// The pending requests fail before the host hears of the end, so that its
// event sees none of them pending.
void TVezaVClient::OnBeforeClose(const CefBrowser& browser) {
  const TRuntimeCallbackScope inCallback;
  FScriptClient.OnBeforeClose(browser);
  if (const TOnBeforeClose event = FOnBeforeClose) event(browser);
}

void TVezaVClient::OnLoadEnd(const CefBrowser& browser, const CefFrame& frame, int httpStatusCode) {
  const TRuntimeCallbackScope inCallback;
  if (frame && frame.IsMain()) FScriptClient.OnLoadEnd(browser);
  if (const TOnLoadEnd event = FOnLoadEnd) event(browser, frame, httpStatusCode);
}

void TVezaVClient::OnLoadError(const CefBrowser& browser, const CefFrame& frame,
                               cef_errorcode_t errorCode, const std::u16string& errorText,
                               const std::u16string& failedUrl) {
  const TRuntimeCallbackScope inCallback;
  if (const TOnLoadError event = FOnLoadError) {
    event(browser, frame, errorCode, errorText, failedUrl);
  }
}

void TVezaVClient::OnRenderProcessTerminated(const CefBrowser& browser,
                                             cef_termination_status_t status) {
  const TRuntimeCallbackScope inCallback;
  FScriptClient.OnRenderProcessTerminated(browser, status);
  if (const TOnRenderProcessTerminated event = FOnRenderProcessTerminated) event(browser, status);
}

bool TVezaVClient::OnConsoleMessage(const CefBrowser& browser, const std::u16string& message,
                                    const std::u16string& source, int line) {
  const TRuntimeCallbackScope inCallback;
  bool handled = false;
  if (const TOnConsoleMessage event = FOnConsoleMessage) {
    event(browser, message, source, line, handled);
  }
  return handled;
}

}  // namespace VezaV
