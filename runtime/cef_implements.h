// Callback classes that read like plain C++: a class derived from
// Implements<W, Self> declares the runtime's methods it handles, named as
// the runtime names them, and nothing else; the record's slots for those
// methods are filled with trampolines, every other slot stays null. Branch
// 2623 checks every member of a handler's table before it calls it and
// takes a missing one as "not handled", so null is the runtime's own
// default for every slot mapped here.
//
// A slot method is a non-const member function of the class or of one of
// its bases (an event property's getter of the same name is const and is
// not taken for it). The slot map reaches it through SlotAccess: a class
// whose slot methods are not public befriends cef::SlotAccess (without, such
// a slot stays null, or the compiler refuses the class).
#pragma once

#include <type_traits>

#include "runtime/cef_callback_object.h"
#include "runtime/cef_capi.h"
#include "runtime/cef_v8_capi.h"

namespace cef {

template <class W, class Self>
class Implements;

class SlotAccess {
  template <class W, class Self>
  friend class Implements;

  // The member a slot calls: one of T's own or inherited non-const members
  // of that name.
  template <class T, class C, class R, class... A>
  requires std::is_base_of_v<C, T>
  static constexpr auto Method(R (C::*method)(A...)) noexcept { return method; }

// Fills `record->slot` when T has the slot's method.
#define CEF_SLOT(slot, Name)                                                 \
  if constexpr (requires { SlotAccess::Method<T>(&T::Name); }) {             \
    record->slot = &detail::Thunk<SlotAccess::Method<T>(&T::Name), T>::Call; \
  }

  template <class T>
  static void Fill(cef_app_t* record) noexcept {
    CEF_SLOT(on_before_command_line_processing, OnBeforeCommandLineProcessing)
    CEF_SLOT(on_register_custom_schemes, OnRegisterCustomSchemes)
    CEF_SLOT(get_resource_bundle_handler, GetResourceBundleHandler)
    CEF_SLOT(get_browser_process_handler, GetBrowserProcessHandler)
    CEF_SLOT(get_render_process_handler, GetRenderProcessHandler)
  }

  template <class T>
  static void Fill(cef_resource_bundle_handler_t* record) noexcept {
    CEF_SLOT(get_localized_string, GetLocalizedString)
    CEF_SLOT(get_data_resource, GetDataResource)
    CEF_SLOT(get_data_resource_for_scale, GetDataResourceForScale)
  }

  template <class T>
  static void Fill(cef_browser_process_handler_t* record) noexcept {
    CEF_SLOT(on_context_initialized, OnContextInitialized)
    CEF_SLOT(on_before_child_process_launch, OnBeforeChildProcessLaunch)
    CEF_SLOT(on_render_process_thread_created, OnRenderProcessThreadCreated)
    CEF_SLOT(get_print_handler, GetPrintHandler)
  }

  template <class T>
  static void Fill(cef_render_process_handler_t* record) noexcept {
    CEF_SLOT(on_render_thread_created, OnRenderThreadCreated)
    CEF_SLOT(on_web_kit_initialized, OnWebKitInitialized)
    CEF_SLOT(on_browser_created, OnBrowserCreated)
    CEF_SLOT(on_browser_destroyed, OnBrowserDestroyed)
    CEF_SLOT(get_load_handler, GetLoadHandler)
    CEF_SLOT(on_before_navigation, OnBeforeNavigation)
    CEF_SLOT(on_context_created, OnContextCreated)
    CEF_SLOT(on_context_released, OnContextReleased)
    CEF_SLOT(on_uncaught_exception, OnUncaughtException)
    CEF_SLOT(on_focused_node_changed, OnFocusedNodeChanged)
    CEF_SLOT(on_process_message_received, OnProcessMessageReceived)
  }

  template <class T>
  static void Fill(cef_client_t* record) noexcept {
    CEF_SLOT(get_context_menu_handler, GetContextMenuHandler)
    CEF_SLOT(get_dialog_handler, GetDialogHandler)
    CEF_SLOT(get_display_handler, GetDisplayHandler)
    CEF_SLOT(get_download_handler, GetDownloadHandler)
    CEF_SLOT(get_drag_handler, GetDragHandler)
    CEF_SLOT(get_find_handler, GetFindHandler)
    CEF_SLOT(get_focus_handler, GetFocusHandler)
    CEF_SLOT(get_geolocation_handler, GetGeolocationHandler)
    CEF_SLOT(get_jsdialog_handler, GetJSDialogHandler)
    CEF_SLOT(get_keyboard_handler, GetKeyboardHandler)
    CEF_SLOT(get_life_span_handler, GetLifeSpanHandler)
    CEF_SLOT(get_load_handler, GetLoadHandler)
    CEF_SLOT(get_render_handler, GetRenderHandler)
    CEF_SLOT(get_request_handler, GetRequestHandler)
    CEF_SLOT(on_process_message_received, OnProcessMessageReceived)
  }

  template <class T>
  static void Fill(cef_life_span_handler_t* record) noexcept {
    CEF_SLOT(on_before_popup, OnBeforePopup)
    CEF_SLOT(on_after_created, OnAfterCreated)
    CEF_SLOT(run_modal, RunModal)
    CEF_SLOT(do_close, DoClose)
    CEF_SLOT(on_before_close, OnBeforeClose)
  }

  template <class T>
  static void Fill(cef_display_handler_t* record) noexcept {
    CEF_SLOT(on_address_change, OnAddressChange)
    CEF_SLOT(on_title_change, OnTitleChange)
    CEF_SLOT(on_favicon_urlchange, OnFaviconURLChange)
    CEF_SLOT(on_fullscreen_mode_change, OnFullscreenModeChange)
    CEF_SLOT(on_tooltip, OnTooltip)
    CEF_SLOT(on_status_message, OnStatusMessage)
    CEF_SLOT(on_console_message, OnConsoleMessage)
  }

  template <class T>
  static void Fill(cef_load_handler_t* record) noexcept {
    CEF_SLOT(on_loading_state_change, OnLoadingStateChange)
    CEF_SLOT(on_load_start, OnLoadStart)
    CEF_SLOT(on_load_end, OnLoadEnd)
    CEF_SLOT(on_load_error, OnLoadError)
  }

  template <class T>
  static void Fill(cef_request_handler_t* record) noexcept {
    CEF_SLOT(on_before_browse, OnBeforeBrowse)
    CEF_SLOT(on_open_urlfrom_tab, OnOpenURLFromTab)
    CEF_SLOT(on_before_resource_load, OnBeforeResourceLoad)
    CEF_SLOT(get_resource_handler, GetResourceHandler)
    CEF_SLOT(on_resource_redirect, OnResourceRedirect)
    CEF_SLOT(on_resource_response, OnResourceResponse)
    CEF_SLOT(get_resource_response_filter, GetResourceResponseFilter)
    CEF_SLOT(on_resource_load_complete, OnResourceLoadComplete)
    CEF_SLOT(get_auth_credentials, GetAuthCredentials)
    CEF_SLOT(on_quota_request, OnQuotaRequest)
    CEF_SLOT(on_protocol_execution, OnProtocolExecution)
    CEF_SLOT(on_certificate_error, OnCertificateError)
    CEF_SLOT(on_plugin_crashed, OnPluginCrashed)
    CEF_SLOT(on_render_view_ready, OnRenderViewReady)
    CEF_SLOT(on_render_process_terminated, OnRenderProcessTerminated)
  }

  template <class T>
  static void Fill(cef_task_t* record) noexcept {
    CEF_SLOT(execute, Execute)
  }

  template <class T>
  static void Fill(cef_resource_handler_t* record) noexcept {
    CEF_SLOT(process_request, ProcessRequest)
    CEF_SLOT(get_response_headers, GetResponseHeaders)
    CEF_SLOT(read_response, ReadResponse)
    CEF_SLOT(can_get_cookie, CanGetCookie)
    CEF_SLOT(can_set_cookie, CanSetCookie)
    CEF_SLOT(cancel, Cancel)
  }

  template <class T>
  static void Fill(cef_scheme_handler_factory_t* record) noexcept {
    CEF_SLOT(create, Create)
  }

  template <class T>
  static void Fill(cef_web_plugin_info_visitor_t* record) noexcept {
    CEF_SLOT(visit, Visit)
  }

  template <class T>
  static void Fill(cef_web_plugin_unstable_callback_t* record) noexcept {
    CEF_SLOT(is_unstable, IsUnstable)
  }

  template <class T>
  static void Fill(cef_v8handler_t* record) noexcept {
    CEF_SLOT(execute, Execute)
  }

  template <class T>
  static void Fill(cef_v8accessor_t* record) noexcept {
    CEF_SLOT(get, Get)
    CEF_SLOT(set, Set)
  }

#undef CEF_SLOT
};

// The base of a C++ class implementing the runtime's class W (named by its
// wrapper, e.g. CefV8Handler), Self being the class itself:
//   class TGreeter final : public cef::Implements<cef::CefV8Handler, TGreeter> {
//    public:
//     bool Execute(const std::u16string& name, ...);
//   };
// Make one with MakeCefObject<TGreeter>().
template <class W, class Self>
class Implements : public CefCallbackObject<typename W::element_type> {
 protected:
  // Self is complete here: the constructor is instantiated by Self's own.
  Implements() noexcept { SlotAccess::Fill<Self>(this->Record()); }
};

}  // namespace cef
