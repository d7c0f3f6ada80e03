// The slots that cef::Implements (runtime/cef_implements.h) can fill: for
// every record a host may implement, each function member with the name of
// the C++ method that serves it, as the runtime's C++ classes name it. Branch
// 2623 checks every member of a handler's table before it calls it and takes
// a missing one as "not handled", so null is the runtime's own default for
// every slot listed here.
#pragma once

#include "runtime/cef_capi.h"
#include "runtime/cef_v8_capi.h"

// X(record, member, Method) for every slot.
#define CEF_RECORD_SLOTS(X)                                                                        \
  X(cef_app_t, on_before_command_line_processing, OnBeforeCommandLineProcessing)                   \
  X(cef_app_t, on_register_custom_schemes, OnRegisterCustomSchemes)                                \
  X(cef_app_t, get_resource_bundle_handler, GetResourceBundleHandler)                              \
  X(cef_app_t, get_browser_process_handler, GetBrowserProcessHandler)                              \
  X(cef_app_t, get_render_process_handler, GetRenderProcessHandler)                                \
  X(cef_resource_bundle_handler_t, get_localized_string, GetLocalizedString)                       \
  X(cef_resource_bundle_handler_t, get_data_resource, GetDataResource)                             \
  X(cef_resource_bundle_handler_t, get_data_resource_for_scale, GetDataResourceForScale)           \
  X(cef_browser_process_handler_t, on_context_initialized, OnContextInitialized)                   \
  X(cef_browser_process_handler_t, on_before_child_process_launch, OnBeforeChildProcessLaunch)     \
  X(cef_browser_process_handler_t, on_render_process_thread_created, OnRenderProcessThreadCreated) \
  X(cef_browser_process_handler_t, get_print_handler, GetPrintHandler)                             \
  X(cef_render_process_handler_t, on_render_thread_created, OnRenderThreadCreated)                 \
  X(cef_render_process_handler_t, on_web_kit_initialized, OnWebKitInitialized)                     \
  X(cef_render_process_handler_t, on_browser_created, OnBrowserCreated)                            \
  X(cef_render_process_handler_t, on_browser_destroyed, OnBrowserDestroyed)                        \
  X(cef_render_process_handler_t, get_load_handler, GetLoadHandler)                                \
  X(cef_render_process_handler_t, on_before_navigation, OnBeforeNavigation)                        \
  X(cef_render_process_handler_t, on_context_created, OnContextCreated)                            \
  X(cef_render_process_handler_t, on_context_released, OnContextReleased)                          \
  X(cef_render_process_handler_t, on_uncaught_exception, OnUncaughtException)                      \
  X(cef_render_process_handler_t, on_focused_node_changed, OnFocusedNodeChanged)                   \
  X(cef_render_process_handler_t, on_process_message_received, OnProcessMessageReceived)           \
  X(cef_client_t, get_context_menu_handler, GetContextMenuHandler)                                 \
  X(cef_client_t, get_dialog_handler, GetDialogHandler)                                            \
  X(cef_client_t, get_display_handler, GetDisplayHandler)                                          \
  X(cef_client_t, get_download_handler, GetDownloadHandler)                                        \
  X(cef_client_t, get_drag_handler, GetDragHandler)                                                \
  X(cef_client_t, get_find_handler, GetFindHandler)                                                \
  X(cef_client_t, get_focus_handler, GetFocusHandler)                                              \
  X(cef_client_t, get_geolocation_handler, GetGeolocationHandler)                                  \
  X(cef_client_t, get_jsdialog_handler, GetJSDialogHandler)                                        \
  X(cef_client_t, get_keyboard_handler, GetKeyboardHandler)                                        \
  X(cef_client_t, get_life_span_handler, GetLifeSpanHandler)                                       \
  X(cef_client_t, get_load_handler, GetLoadHandler)                                                \
  X(cef_client_t, get_render_handler, GetRenderHandler)                                            \
  X(cef_client_t, get_request_handler, GetRequestHandler)                                          \
  X(cef_client_t, on_process_message_received, OnProcessMessageReceived)                           \
  X(cef_life_span_handler_t, on_before_popup, OnBeforePopup)                                       \
  X(cef_life_span_handler_t, on_after_created, OnAfterCreated)                                     \
  X(cef_life_span_handler_t, run_modal, RunModal)                                                  \
  X(cef_life_span_handler_t, do_close, DoClose)                                                    \
  X(cef_life_span_handler_t, on_before_close, OnBeforeClose)                                       \
  X(cef_display_handler_t, on_address_change, OnAddressChange)                                     \
  X(cef_display_handler_t, on_title_change, OnTitleChange)                                         \
  X(cef_display_handler_t, on_favicon_urlchange, OnFaviconURLChange)                               \
  X(cef_display_handler_t, on_fullscreen_mode_change, OnFullscreenModeChange)                      \
  X(cef_display_handler_t, on_tooltip, OnTooltip)                                                  \
  X(cef_display_handler_t, on_status_message, OnStatusMessage)                                     \
  X(cef_display_handler_t, on_console_message, OnConsoleMessage)                                   \
  X(cef_load_handler_t, on_loading_state_change, OnLoadingStateChange)                             \
  X(cef_load_handler_t, on_load_start, OnLoadStart)                                                \
  X(cef_load_handler_t, on_load_end, OnLoadEnd)                                                    \
  X(cef_load_handler_t, on_load_error, OnLoadError)                                                \
  X(cef_request_handler_t, on_before_browse, OnBeforeBrowse)                                       \
  X(cef_request_handler_t, on_open_urlfrom_tab, OnOpenURLFromTab)                                  \
  X(cef_request_handler_t, on_before_resource_load, OnBeforeResourceLoad)                          \
  X(cef_request_handler_t, get_resource_handler, GetResourceHandler)                               \
  X(cef_request_handler_t, on_resource_redirect, OnResourceRedirect)                               \
  X(cef_request_handler_t, on_resource_response, OnResourceResponse)                               \
  X(cef_request_handler_t, get_resource_response_filter, GetResourceResponseFilter)                \
  X(cef_request_handler_t, on_resource_load_complete, OnResourceLoadComplete)                      \
  X(cef_request_handler_t, get_auth_credentials, GetAuthCredentials)                               \
  X(cef_request_handler_t, on_quota_request, OnQuotaRequest)                                       \
  X(cef_request_handler_t, on_protocol_execution, OnProtocolExecution)                             \
  X(cef_request_handler_t, on_certificate_error, OnCertificateError)                               \
  X(cef_request_handler_t, on_plugin_crashed, OnPluginCrashed)                                     \
  X(cef_request_handler_t, on_render_view_ready, OnRenderViewReady)                                \
  X(cef_request_handler_t, on_render_process_terminated, OnRenderProcessTerminated)                \
  X(cef_task_t, execute, Execute)                                                                  \
  X(cef_resource_handler_t, process_request, ProcessRequest)                                       \
  X(cef_resource_handler_t, get_response_headers, GetResponseHeaders)                              \
  X(cef_resource_handler_t, read_response, ReadResponse)                                           \
  X(cef_resource_handler_t, can_get_cookie, CanGetCookie)                                          \
  X(cef_resource_handler_t, can_set_cookie, CanSetCookie)                                          \
  X(cef_resource_handler_t, cancel, Cancel)                                                        \
  X(cef_scheme_handler_factory_t, create, Create)                                                  \
  X(cef_web_plugin_info_visitor_t, visit, Visit)                                                   \
  X(cef_web_plugin_unstable_callback_t, is_unstable, IsUnstable)                                   \
  X(cef_v8handler_t, execute, Execute)                                                             \
  X(cef_v8accessor_t, get, Get)                                                                    \
  X(cef_v8accessor_t, set, Set)

// X(Method) for every method name above, once.
#define CEF_SLOT_NAMES(X)          \
  X(OnBeforeCommandLineProcessing) \
  X(OnRegisterCustomSchemes)       \
  X(GetResourceBundleHandler)      \
  X(GetBrowserProcessHandler)      \
  X(GetRenderProcessHandler)       \
  X(GetLocalizedString)            \
  X(GetDataResource)               \
  X(GetDataResourceForScale)       \
  X(OnContextInitialized)          \
  X(OnBeforeChildProcessLaunch)    \
  X(OnRenderProcessThreadCreated)  \
  X(GetPrintHandler)               \
  X(OnRenderThreadCreated)         \
  X(OnWebKitInitialized)           \
  X(OnBrowserCreated)              \
  X(OnBrowserDestroyed)            \
  X(GetLoadHandler)                \
  X(OnBeforeNavigation)            \
  X(OnContextCreated)              \
  X(OnContextReleased)             \
  X(OnUncaughtException)           \
  X(OnFocusedNodeChanged)          \
  X(OnProcessMessageReceived)      \
  X(GetContextMenuHandler)         \
  X(GetDialogHandler)              \
  X(GetDisplayHandler)             \
  X(GetDownloadHandler)            \
  X(GetDragHandler)                \
  X(GetFindHandler)                \
  X(GetFocusHandler)               \
  X(GetGeolocationHandler)         \
  X(GetJSDialogHandler)            \
  X(GetKeyboardHandler)            \
  X(GetLifeSpanHandler)            \
  X(GetRenderHandler)              \
  X(GetRequestHandler)             \
  X(OnBeforePopup)                 \
  X(OnAfterCreated)                \
  X(RunModal)                      \
  X(DoClose)                       \
  X(OnBeforeClose)                 \
  X(OnAddressChange)               \
  X(OnTitleChange)                 \
  X(OnFaviconURLChange)            \
  X(OnFullscreenModeChange)        \
  X(OnTooltip)                     \
  X(OnStatusMessage)               \
  X(OnConsoleMessage)              \
  X(OnLoadingStateChange)          \
  X(OnLoadStart)                   \
  X(OnLoadEnd)                     \
  X(OnLoadError)                   \
  X(OnBeforeBrowse)                \
  X(OnOpenURLFromTab)              \
  X(OnBeforeResourceLoad)          \
  X(GetResourceHandler)            \
  X(OnResourceRedirect)            \
  X(OnResourceResponse)            \
  X(GetResourceResponseFilter)     \
  X(OnResourceLoadComplete)        \
  X(GetAuthCredentials)            \
  X(OnQuotaRequest)                \
  X(OnProtocolExecution)           \
  X(OnCertificateError)            \
  X(OnPluginCrashed)               \
  X(OnRenderViewReady)             \
  X(OnRenderProcessTerminated)     \
  X(Execute)                       \
  X(ProcessRequest)                \
  X(GetResponseHeaders)            \
  X(ReadResponse)                  \
  X(CanGetCookie)                  \
  X(CanSetCookie)                  \
  X(Cancel)                        \
  X(Create)                        \
  X(Visit)                         \
  X(IsUnstable)                    \
  X(Get)                           \
  X(Set)

namespace cef {

// The names a class gives for the slots it provides (see cef::TSlots).
namespace slot {
#define CEF_SLOT_TAG(Method) \
  struct Method {};
CEF_SLOT_NAMES(CEF_SLOT_TAG)
#undef CEF_SLOT_TAG
}  // namespace slot

namespace detail {

// The member of TRecord that the slot named N fills, with the names the
// runtime gives both; undefined when TRecord has no slot of that name.
template <class TRecord, class N>
struct TSlotField;

#define CEF_SLOT_FIELD(Record, member, Method)                     \
  template <>                                                      \
  struct TSlotField<Record, slot::Method> {                        \
    using TRecord = Record;                                        \
    using TSlotType = decltype(Record::member);                    \
    static constexpr TSlotType Record::*kMember = &Record::member; \
    static constexpr const char* kRecordName = #Record;            \
    static constexpr const char* kSlotName = #member;              \
  };
CEF_RECORD_SLOTS(CEF_SLOT_FIELD)
#undef CEF_SLOT_FIELD

// A base of a class for each slot name it gives, with a member of the
// method's name that the class's own declaration of it hides: seen through
// the class, it tells a missing method from one the slot map cannot reach.
struct TUndeclaredSlotMethod {};
template <class N>
struct TNameMarker;
#define CEF_SLOT_MARKER(Method)                      \
  template <>                                        \
  struct TNameMarker<slot::Method> {                 \
    static constexpr TUndeclaredSlotMethod Method{}; \
  };
CEF_SLOT_NAMES(CEF_SLOT_MARKER)
#undef CEF_SLOT_MARKER

template <class TRecord, class N>
concept SlotOf = requires {
  sizeof(TSlotField<TRecord, N>);
};

}  // namespace detail
}  // namespace cef
