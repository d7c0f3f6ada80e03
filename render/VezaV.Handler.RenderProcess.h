// The render-process handler: forwards the renderer's callbacks to optional
// events, runs the extension registration pass when the script engine starts
// and receives the host's process messages.
#pragma once

#include "runtime/callables.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_wrappers.h"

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

using TOnRenderThreadCreated = cef::TEvent<void(const CefListValue& extraInfo)>;
using TOnWebKitInitialized = cef::TEvent<void()>;
using TOnBrowserCreated = cef::TEvent<void(const CefBrowser& browser)>;
using TOnBrowserDestroyed = cef::TEvent<void(const CefBrowser& browser)>;
using TOnBeforeNavigation =
    cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame, const CefRequest& request,
                     cef_navigation_type_t navigationType, bool isRedirect, bool& Cancel)>;
using TOnContextCreated = cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame,
                                           const CefV8Context& context)>;
using TOnContextReleased = cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame,
                                            const CefV8Context& context)>;
using TOnUncaughtException =
    cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame, const CefV8Context& context,
                     const CefV8Exception& exception, const CefV8StackTrace& stackTrace)>;
// `node` is empty when no node has the focus.
using TOnFocusedNodeChanged =
    cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame, const CefDOMNode& node)>;
// `Cancel` is the handled flag the callback answers.
using TOnProcessMessageReceived =
    cef::TEvent<void(const CefBrowser& browser, cef_process_id_t sourceProcess,
                     const CefProcessMessage& message, bool& Cancel)>;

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
  void OnRenderThreadCreatedCallback(cef_list_value_t* extra_info);
  void OnWebKitInitializedCallback();
  void OnBrowserCreatedCallback(cef_browser_t* browser);
  void OnBrowserDestroyedCallback(cef_browser_t* browser);
  cef_load_handler_t* GetLoadHandler() {
    return nullptr;
  }
  int OnBeforeNavigationCallback(cef_browser_t* browser, cef_frame_t* frame, cef_request_t* request,
                                 cef_navigation_type_t navigation_type, int is_redirect);
  void OnContextCreatedCallback(cef_browser_t* browser, cef_frame_t* frame,
                                cef_v8context_t* context);
  void OnContextReleasedCallback(cef_browser_t* browser, cef_frame_t* frame,
                                 cef_v8context_t* context);
  void OnUncaughtExceptionCallback(cef_browser_t* browser, cef_frame_t* frame,
                                   cef_v8context_t* context, cef_v8exception_t* exception,
                                   cef_v8stack_trace_t* stackTrace);
  void OnFocusedNodeChangedCallback(cef_browser_t* browser, cef_frame_t* frame,
                                    cef_domnode_t* node);
  int OnProcessMessageReceivedCallback(cef_browser_t* browser, cef_process_id_t source_process,
                                       cef_process_message_t* message);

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

// Registers the pending script extensions; runs when a renderer's script
// engine starts, before the OnWebKitInitialized event.
void RunExtensionRegistrationPass();

// Module end of VezaV.Handler.RenderProcess: runs after the application
// module has ended.
void FinalizeRenderProcessModule();

}  // namespace VezaV
