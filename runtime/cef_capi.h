// Hand-written function tables of the runtime's C interface (branch 2623).
// Each table is complete and in the runtime's order up to the last member the
// system uses, because the runtime reads them by position. Records that the
// system only passes along are declared with their base alone; their members
// are added, in order, when the system starts to call them.
#pragma once
// NOLINTBEGIN(readability-identifier-naming): named as the runtime names them.

#include "runtime/cef_types.h"
#include "runtime/cef_v8_capi.h"
#include "runtime/cef_values_capi.h"

extern "C" {

// The tables name one another in cycles: a browser returns frames, and a frame returns its
// browser. Declaring the tags first lets them meet as pointers before either layout is complete.
struct _cef_browser_t;
struct _cef_frame_t;
struct _cef_request_t;
struct _cef_v8context_t;
struct _cef_v8exception_t;
struct _cef_v8stack_trace_t;
struct _cef_domnode_t;
struct _cef_list_value_t;
struct _cef_process_message_t;
struct _cef_scheme_registrar_t;
struct _cef_load_handler_t;
struct _cef_print_handler_t;
struct _cef_client_t;
struct _cef_request_context_t;
struct _cef_response_t;
struct _cef_callback_t;
struct _cef_web_plugin_info_t;

// Records passed by pointer only: their members are never read here.
typedef struct _cef_cookie_t cef_cookie_t;

struct _cef_browser_host_t;
struct _cef_string_visitor_t;
struct _cef_domvisitor_t;

// Called on browsers that the runtime supplies. References travel with the pointers: a returned
// frame or host belongs to the caller, who must release it, and a record passed as an argument
// costs the caller one reference. The self pointer is the exception: it is borrowed for the call.
typedef struct _cef_browser_t {
  // The base comes first in every table here, so a record's address is also the address of its
  // counting functions. A field placed before it would make add_ref and release be read from the
  // wrong offsets.
  cef_base_t base;
  struct _cef_browser_host_t*(CEF_CALLBACK* get_host)(struct _cef_browser_t* self);
  // Yes/no answers are ints in this interface: zero means no. Test against zero instead of
  // comparing with 1.
  int(CEF_CALLBACK* can_go_back)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* go_back)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* can_go_forward)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* go_forward)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* is_loading)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* reload)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* reload_ignore_cache)(struct _cef_browser_t* self);
  void(CEF_CALLBACK* stop_load)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* get_identifier)(struct _cef_browser_t* self);
  // Add a reference to that before the call, because the runtime releases the one it receives.
  // Without it the caller's own reference is used up and its pointer may outlive the object.
  int(CEF_CALLBACK* is_same)(struct _cef_browser_t* self, struct _cef_browser_t* that);
  int(CEF_CALLBACK* is_popup)(struct _cef_browser_t* self);
  int(CEF_CALLBACK* has_document)(struct _cef_browser_t* self);
  struct _cef_frame_t*(CEF_CALLBACK* get_main_frame)(struct _cef_browser_t* self);
  struct _cef_frame_t*(CEF_CALLBACK* get_focused_frame)(struct _cef_browser_t* self);
  // The identifier is 64 bits wide even on the 32-bit build, where self and identifier take 4 + 8
  // = 12 bytes of stack. Narrowing it would leave the two sides disagreeing about the arguments.
  struct _cef_frame_t*(CEF_CALLBACK* get_frame_byident)(struct _cef_browser_t* self,
                                                        int64_t identifier);
  struct _cef_frame_t*(CEF_CALLBACK* get_frame)(struct _cef_browser_t* self,
                                                const cef_string_t* name);
  size_t(CEF_CALLBACK* get_frame_count)(struct _cef_browser_t* self);
  // The count is read and written: the caller stores the capacity of the array, for instance from
  // get_frame_count, and reads back how many entries were filled. Frames can come and go between
  // the two calls, so trust the count handed back.
  void(CEF_CALLBACK* get_frame_identifiers)(struct _cef_browser_t* self, size_t* identifiersCount,
                                            int64_t* identifiers);
  // The caller allocates the list and frees it afterwards; the names are added to it.
  void(CEF_CALLBACK* get_frame_names)(struct _cef_browser_t* self, cef_string_list_t names);
  // The message's reference goes to the runtime with the call, so a sender that still needs the
  // message must hold another one.
  int(CEF_CALLBACK* send_process_message)(struct _cef_browser_t* self,
                                          cef_process_id_t target_process,
                                          struct _cef_process_message_t* message);
} cef_browser_t;

// The assertions at the end do not measure this table, so its order has to be checked by hand. It
// has 23 functions, which puts get_v8context at 16 + 22 * 4 = 104 on the 32-bit build.
typedef struct _cef_frame_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* undo)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* redo)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* cut)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* copy)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* paste)(struct _cef_frame_t* self);
  // Spelled del because delete is a C++ keyword. The spelling has no effect on the runtime, which
  // knows the member by its slot.
  void(CEF_CALLBACK* del)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* select_all)(struct _cef_frame_t* self);
  void(CEF_CALLBACK* view_source)(struct _cef_frame_t* self);
  // The text comes through the visitor and not as a result, possibly after this call has returned.
  // The reference passed along keeps the visitor alive until then.
  void(CEF_CALLBACK* get_source)(struct _cef_frame_t* self, struct _cef_string_visitor_t* visitor);
  void(CEF_CALLBACK* get_text)(struct _cef_frame_t* self, struct _cef_string_visitor_t* visitor);
  void(CEF_CALLBACK* load_request)(struct _cef_frame_t* self, struct _cef_request_t* request);
  // A const string argument stays the caller's property: the runtime neither frees it nor takes it
  // over.
  void(CEF_CALLBACK* load_url)(struct _cef_frame_t* self, const cef_string_t* url);
  void(CEF_CALLBACK* load_string)(struct _cef_frame_t* self, const cef_string_t* string_val,
                                  const cef_string_t* url);
  void(CEF_CALLBACK* execute_java_script)(struct _cef_frame_t* self, const cef_string_t* code,
                                          const cef_string_t* script_url, int start_line);
  int(CEF_CALLBACK* is_main)(struct _cef_frame_t* self);
  int(CEF_CALLBACK* is_focused)(struct _cef_frame_t* self);
  // A userfree string belongs to the caller, who must free it with the matching userfree function.
  // It can be null when the string is empty.
  cef_string_userfree_t(CEF_CALLBACK* get_name)(struct _cef_frame_t* self);
  int64_t(CEF_CALLBACK* get_identifier)(struct _cef_frame_t* self);
  struct _cef_frame_t*(CEF_CALLBACK* get_parent)(struct _cef_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_url)(struct _cef_frame_t* self);
  struct _cef_browser_t*(CEF_CALLBACK* get_browser)(struct _cef_frame_t* self);
  struct _cef_v8context_t*(CEF_CALLBACK* get_v8context)(struct _cef_frame_t* self);
} cef_frame_t;

// With the base alone, a request can be held and released but not inspected. The first member
// added here must be the runtime's first, since it lands directly behind the base, at offset 16 on
// the 32-bit build.
typedef struct _cef_request_t {
  cef_base_t base;
} cef_request_t;

typedef struct _cef_domnode_t {
  cef_base_t base;
} cef_domnode_t;

typedef struct _cef_scheme_registrar_t {
  cef_base_t base;
} cef_scheme_registrar_t;

// Implemented on this side and called by the runtime. CefCallbackObject clears the whole table
// before it fills the base, so a notification that is never assigned stays null, which the runtime
// takes as not implemented.
typedef struct _cef_load_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_loading_state_change)(struct _cef_load_handler_t* self,
                                              struct _cef_browser_t* browser, int isLoading,
                                              int canGoBack, int canGoForward);
  // The browser and the frame each arrive with a reference. Thunk adopts both before it calls the
  // member; a function written directly against this signature has to release them itself.
  void(CEF_CALLBACK* on_load_start)(struct _cef_load_handler_t* self,
                                    struct _cef_browser_t* browser, struct _cef_frame_t* frame);
  void(CEF_CALLBACK* on_load_end)(struct _cef_load_handler_t* self, struct _cef_browser_t* browser,
                                  struct _cef_frame_t* frame, int httpStatusCode);
  // Both strings are lent for the duration of the call. Copy their text if the error is to be
  // shown later.
  void(CEF_CALLBACK* on_load_error)(struct _cef_load_handler_t* self,
                                    struct _cef_browser_t* browser, struct _cef_frame_t* frame,
                                    cef_errorcode_t errorCode, const cef_string_t* errorText,
                                    const cef_string_t* failedUrl);
} cef_load_handler_t;

typedef struct _cef_print_handler_t {
  cef_base_t base;
} cef_print_handler_t;

// What a browser displays: its address, title, icons, tooltips, status and
// its pages' console messages. `on_tooltip` and `on_console_message` answer
// true when the client handled it (the runtime then shows or logs nothing).
typedef struct _cef_display_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_address_change)(struct _cef_display_handler_t* self,
                                        struct _cef_browser_t* browser, struct _cef_frame_t* frame,
                                        const cef_string_t* url);
  void(CEF_CALLBACK* on_title_change)(struct _cef_display_handler_t* self,
                                      struct _cef_browser_t* browser, const cef_string_t* title);
  void(CEF_CALLBACK* on_favicon_urlchange)(struct _cef_display_handler_t* self,
                                           struct _cef_browser_t* browser,
                                           cef_string_list_t icon_urls);
  void(CEF_CALLBACK* on_fullscreen_mode_change)(struct _cef_display_handler_t* self,
                                                struct _cef_browser_t* browser, int fullscreen);
  int(CEF_CALLBACK* on_tooltip)(struct _cef_display_handler_t* self, struct _cef_browser_t* browser,
                                cef_string_t* text);
  void(CEF_CALLBACK* on_status_message)(struct _cef_display_handler_t* self,
                                        struct _cef_browser_t* browser, const cef_string_t* value);
  int(CEF_CALLBACK* on_console_message)(struct _cef_display_handler_t* self,
                                        struct _cef_browser_t* browser, const cef_string_t* message,
                                        const cef_string_t* source, int line);
} cef_display_handler_t;
typedef enum {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM,
  JSDIALOGTYPE_PROMPT,
} cef_jsdialog_type_t;

// The answer to a page's dialog, given once, now or later.
typedef struct _cef_jsdialog_callback_t {
  cef_base_t base;
  void(CEF_CALLBACK* cont)(struct _cef_jsdialog_callback_t* self, int success,
                           const cef_string_t* user_input);
} cef_jsdialog_callback_t;

// Non-zero from on_jsdialog: the handler answers through the callback.
typedef struct _cef_jsdialog_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* on_jsdialog)(struct _cef_jsdialog_handler_t* self,
                                 struct _cef_browser_t* browser, const cef_string_t* origin_url,
                                 const cef_string_t* accept_lang, cef_jsdialog_type_t dialog_type,
                                 const cef_string_t* message_text,
                                 const cef_string_t* default_prompt_text,
                                 struct _cef_jsdialog_callback_t* callback, int* suppress_message);
  int(CEF_CALLBACK* on_before_unload_dialog)(struct _cef_jsdialog_handler_t* self,
                                             struct _cef_browser_t* browser,
                                             const cef_string_t* message_text, int is_reload,
                                             struct _cef_jsdialog_callback_t* callback);
  void(CEF_CALLBACK* on_reset_dialog_state)(struct _cef_jsdialog_handler_t* self,
                                            struct _cef_browser_t* browser);
  void(CEF_CALLBACK* on_dialog_closed)(struct _cef_jsdialog_handler_t* self,
                                       struct _cef_browser_t* browser);
} cef_jsdialog_handler_t;

// Handlers the client may offer but nothing here calls: passed by pointer.
struct _cef_context_menu_handler_t;
struct _cef_dialog_handler_t;
struct _cef_download_handler_t;
struct _cef_drag_handler_t;
struct _cef_find_handler_t;
struct _cef_focus_handler_t;
struct _cef_geolocation_handler_t;
struct _cef_keyboard_handler_t;
struct _cef_render_handler_t;
// The life-span table can be completed only after this tag is known to the client, whose getter
// returns it, while its own on_before_popup takes a client in turn.
struct _cef_life_span_handler_t;
struct _cef_request_handler_t;
struct _cef_request_callback_t;
struct _cef_auth_callback_t;
struct _cef_sslinfo_t;
struct _cef_response_filter_t;
struct _cef_popup_features_t;

// Fourteen getters and one message function. The runtime releases what a getter returns, so an
// implementation must give away a reference of its own, as Self() creates. Returning the borrowed
// Record() would spend a reference that someone else still counts on, and the handler could be
// destroyed early.
typedef struct _cef_client_t {
  cef_base_t base;
  // Null from a getter means that the client has no such handler. Thunk gives the same answer when
  // the member throws, so a failing getter looks like an absent handler.
  struct _cef_context_menu_handler_t*(CEF_CALLBACK* get_context_menu_handler)(
      struct _cef_client_t* self);
  struct _cef_dialog_handler_t*(CEF_CALLBACK* get_dialog_handler)(struct _cef_client_t* self);
  struct _cef_display_handler_t*(CEF_CALLBACK* get_display_handler)(struct _cef_client_t* self);
  struct _cef_download_handler_t*(CEF_CALLBACK* get_download_handler)(struct _cef_client_t* self);
  struct _cef_drag_handler_t*(CEF_CALLBACK* get_drag_handler)(struct _cef_client_t* self);
  struct _cef_find_handler_t*(CEF_CALLBACK* get_find_handler)(struct _cef_client_t* self);
  struct _cef_focus_handler_t*(CEF_CALLBACK* get_focus_handler)(struct _cef_client_t* self);
  struct _cef_geolocation_handler_t*(CEF_CALLBACK* get_geolocation_handler)(
      struct _cef_client_t* self);
  struct _cef_jsdialog_handler_t*(CEF_CALLBACK* get_jsdialog_handler)(struct _cef_client_t* self);
  struct _cef_keyboard_handler_t*(CEF_CALLBACK* get_keyboard_handler)(struct _cef_client_t* self);
  struct _cef_life_span_handler_t*(CEF_CALLBACK* get_life_span_handler)(struct _cef_client_t* self);
  struct _cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(struct _cef_client_t* self);
  struct _cef_render_handler_t*(CEF_CALLBACK* get_render_handler)(struct _cef_client_t* self);
  struct _cef_request_handler_t*(CEF_CALLBACK* get_request_handler)(struct _cef_client_t* self);
  // Nonzero says that the message was handled. Browser and message both bring a reference, even
  // when the answer is zero.
  int(CEF_CALLBACK* on_process_message_received)(struct _cef_client_t* self,
                                                 struct _cef_browser_t* browser,
                                                 cef_process_id_t source_process,
                                                 struct _cef_process_message_t* message);
} cef_client_t;

typedef struct _cef_life_span_handler_t {
  cef_base_t base;
  // Twelve arguments of 4 bytes make 48 bytes of stack on the 32-bit build. CEF_CALLBACK is
  // stdcall on Windows, where the called function removes its arguments, so a forgotten parameter
  // would unbalance the stack. Zero lets the popup open; after an exception Thunk answers zero and
  // writes back no out-argument, so the popup opens with the runtime's own values.
  int(CEF_CALLBACK* on_before_popup)(
      struct _cef_life_span_handler_t* self, struct _cef_browser_t* browser,
      struct _cef_frame_t* frame, const cef_string_t* target_url,
      const cef_string_t* target_frame_name, int target_disposition, int user_gesture,
      const struct _cef_popup_features_t* popupFeatures, struct _cef_window_info_t* windowInfo,
      struct _cef_client_t** client, struct _cef_browser_settings_t* settings,
      int* no_javascript_access);
  void(CEF_CALLBACK* on_after_created)(struct _cef_life_span_handler_t* self,
                                       struct _cef_browser_t* browser);
  int(CEF_CALLBACK* run_modal)(struct _cef_life_span_handler_t* self,
                               struct _cef_browser_t* browser);
  // Zero asks for the normal close, nonzero says that the handler deals with it. A throwing member
  // therefore lets the close go ahead through Thunk's zero value.
  int(CEF_CALLBACK* do_close)(struct _cef_life_span_handler_t* self,
                              struct _cef_browser_t* browser);
  // References to the browser kept since on_after_created have to be dropped here; the browser
  // must not be used after this call.
  void(CEF_CALLBACK* on_before_close)(struct _cef_life_span_handler_t* self,
                                      struct _cef_browser_t* browser);
} cef_life_span_handler_t;

typedef struct _cef_request_handler_t {
  cef_base_t base;
  // Zero lets the navigation continue and nonzero cancels it, so a member that throws behind Thunk
  // does not stop the navigation.
  int(CEF_CALLBACK* on_before_browse)(struct _cef_request_handler_t* self,
                                      struct _cef_browser_t* browser, struct _cef_frame_t* frame,
                                      struct _cef_request_t* request, int is_redirect);
  int(CEF_CALLBACK* on_open_urlfrom_tab)(struct _cef_request_handler_t* self,
                                         struct _cef_browser_t* browser, struct _cef_frame_t* frame,
                                         const cef_string_t* target_url, int target_disposition,
                                         int user_gesture);
  // Zero has the opposite effect from on_before_browse: the result is one of the runtime's return
  // values, where 0 cancels, 1 continues and 2 continues later through the callback. A throwing
  // member thus cancels the load.
  int(CEF_CALLBACK* on_before_resource_load)(struct _cef_request_handler_t* self,
                                             struct _cef_browser_t* browser,
                                             struct _cef_frame_t* frame,
                                             struct _cef_request_t* request,
                                             struct _cef_request_callback_t* callback);
  // Null leaves the request to the runtime's normal loading. A handler that is returned must carry
  // a reference for the runtime.
  struct _cef_resource_handler_t*(CEF_CALLBACK* get_resource_handler)(
      struct _cef_request_handler_t* self, struct _cef_browser_t* browser,
      struct _cef_frame_t* frame, struct _cef_request_t* request);
  // new_url is not const, unlike the other strings of this table: the handler may write a
  // different target into it.
  void(CEF_CALLBACK* on_resource_redirect)(struct _cef_request_handler_t* self,
                                           struct _cef_browser_t* browser,
                                           struct _cef_frame_t* frame,
                                           struct _cef_request_t* request, cef_string_t* new_url);
  int(CEF_CALLBACK* on_resource_response)(struct _cef_request_handler_t* self,
                                          struct _cef_browser_t* browser,
                                          struct _cef_frame_t* frame,
                                          struct _cef_request_t* request,
                                          struct _cef_response_t* response);
  struct _cef_response_filter_t*(CEF_CALLBACK* get_resource_response_filter)(
      struct _cef_request_handler_t* self, struct _cef_browser_t* browser,
      struct _cef_frame_t* frame, struct _cef_request_t* request, struct _cef_response_t* response);
  // The 64-bit length follows six 4-byte arguments, giving 6 * 4 + 8 = 32 bytes of stack on the
  // 32-bit build. Both the width and the position of the length matter.
  void(CEF_CALLBACK* on_resource_load_complete)(struct _cef_request_handler_t* self,
                                                struct _cef_browser_t* browser,
                                                struct _cef_frame_t* frame,
                                                struct _cef_request_t* request,
                                                struct _cef_response_t* response, int status,
                                                int64_t received_content_length);
  // To answer after returning, keep the callback's reference and return nonzero. The host, realm
  // and scheme strings do not last that long and need copying.
  int(CEF_CALLBACK* get_auth_credentials)(struct _cef_request_handler_t* self,
                                          struct _cef_browser_t* browser,
                                          struct _cef_frame_t* frame, int isProxy,
                                          const cef_string_t* host, int port,
                                          const cef_string_t* realm, const cef_string_t* scheme,
                                          struct _cef_auth_callback_t* callback);
  int(CEF_CALLBACK* on_quota_request)(struct _cef_request_handler_t* self,
                                      struct _cef_browser_t* browser,
                                      const cef_string_t* origin_url, int64_t new_size,
                                      struct _cef_request_callback_t* callback);
  void(CEF_CALLBACK* on_protocol_execution)(struct _cef_request_handler_t* self,
                                            struct _cef_browser_t* browser, const cef_string_t* url,
                                            int* allow_os_execution);
  int(CEF_CALLBACK* on_certificate_error)(struct _cef_request_handler_t* self,
                                          struct _cef_browser_t* browser,
                                          cef_errorcode_t cert_error,
                                          const cef_string_t* request_url,
                                          struct _cef_sslinfo_t* ssl_info,
                                          struct _cef_request_callback_t* callback);
  void(CEF_CALLBACK* on_plugin_crashed)(struct _cef_request_handler_t* self,
                                        struct _cef_browser_t* browser,
                                        const cef_string_t* plugin_path);
  void(CEF_CALLBACK* on_render_view_ready)(struct _cef_request_handler_t* self,
                                           struct _cef_browser_t* browser);
  // The status is an enumeration passed by value, so its size is part of the signature; an
  // assertion below fixes it at 4 bytes.
  void(CEF_CALLBACK* on_render_process_terminated)(struct _cef_request_handler_t* self,
                                                   struct _cef_browser_t* browser,
                                                   cef_termination_status_t status);
} cef_request_handler_t;

// execute receives nothing but self, so the work and its data have to live in the object behind
// the record, where FromRecord finds them.
typedef struct _cef_task_t {
  cef_base_t base;
  void(CEF_CALLBACK* execute)(struct _cef_task_t* self);
} cef_task_t;

// The browser host's first members, up to the last one called here.
typedef struct _cef_browser_host_t {
  // This table is shorter than the runtime's. Use it to call hosts that the runtime supplies, not
  // to create or copy one: sizeof gives 24 bytes on the 32-bit build, and CefCallbackObject would
  // report that as the record's size.
  cef_base_t base;
  // Needed for its slot even if nobody calls it. Without it close_browser would move from offset
  // 20 to 16, and a close request would run the runtime's get_browser instead.
  struct _cef_browser_t*(CEF_CALLBACK* get_browser)(struct _cef_browser_host_t* self);
  void(CEF_CALLBACK* close_browser)(struct _cef_browser_host_t* self, int force_close);
} cef_browser_host_t;

typedef struct _cef_request_context_t {
  cef_base_t base;
} cef_request_context_t;

typedef struct _cef_response_t {
  cef_base_t base;
} cef_response_t;

// The base is enough to keep a callback or to release it. Resuming an operation through it would
// first need its members, in order.
typedef struct _cef_callback_t {
  cef_base_t base;
} cef_callback_t;

typedef struct _cef_web_plugin_info_t {
  cef_base_t base;
} cef_web_plugin_info_t;

// The calls build on each other: process_request accepts the request, get_response_headers then
// describes the answer, and read_response is repeated until the data is delivered. State shared by
// these steps belongs in the implementing object.
typedef struct _cef_resource_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* process_request)(struct _cef_resource_handler_t* self,
                                     struct _cef_request_t* request,
                                     struct _cef_callback_t* callback);
  // Both results leave through pointers. When the member throws, Thunk does not write them back,
  // and a void function has no other way to report the failure.
  void(CEF_CALLBACK* get_response_headers)(struct _cef_resource_handler_t* self,
                                           struct _cef_response_t* response,
                                           int64_t* response_length, cef_string_t* redirectUrl);
  // bytes_to_read is the capacity of data_out, and bytes_read tells how much of it was filled.
  // With 10 bytes left and room for 4, three calls deliver 4, 4 and 2.
  int(CEF_CALLBACK* read_response)(struct _cef_resource_handler_t* self, void* data_out,
                                   int bytes_to_read, int* bytes_read,
                                   struct _cef_callback_t* callback);
  int(CEF_CALLBACK* can_get_cookie)(struct _cef_resource_handler_t* self,
                                    const struct _cef_cookie_t* cookie);
  int(CEF_CALLBACK* can_set_cookie)(struct _cef_resource_handler_t* self,
                                    const struct _cef_cookie_t* cookie);
  void(CEF_CALLBACK* cancel)(struct _cef_resource_handler_t* self);
} cef_resource_handler_t;

// The runtime keeps the handler that create returns, so the pointer needs its own reference.
// MakeCefObject's result holds the first one and drops it on destruction; handing out just its
// address would leave the runtime with a destroyed object.
typedef struct _cef_scheme_handler_factory_t {
  cef_base_t base;
  struct _cef_resource_handler_t*(CEF_CALLBACK* create)(struct _cef_scheme_handler_factory_t* self,
                                                        struct _cef_browser_t* browser,
                                                        struct _cef_frame_t* frame,
                                                        const cef_string_t* scheme_name,
                                                        struct _cef_request_t* request);
} cef_scheme_handler_factory_t;

typedef struct _cef_web_plugin_info_visitor_t {
  cef_base_t base;
  // Nonzero asks for the next plugin and zero ends the visit, which is also what happens when a
  // member behind Thunk throws.
  int(CEF_CALLBACK* visit)(struct _cef_web_plugin_info_visitor_t* self,
                           struct _cef_web_plugin_info_t* info, int count, int total);
} cef_web_plugin_info_visitor_t;

typedef struct _cef_web_plugin_unstable_callback_t {
  cef_base_t base;
  void(CEF_CALLBACK* is_unstable)(struct _cef_web_plugin_unstable_callback_t* self,
                                  const cef_string_t* path, int unstable);
} cef_web_plugin_unstable_callback_t;

// Twenty functions after the base, 16 + 20 * 4 = 96 bytes on the 32-bit build. No assertion below
// checks this, so count again after an edit.
typedef struct _cef_command_line_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_command_line_t* self);
  int(CEF_CALLBACK* is_read_only)(struct _cef_command_line_t* self);
  // The result is a separate object with a reference for the caller. Changes to the copy do not
  // reach the original.
  struct _cef_command_line_t*(CEF_CALLBACK* copy)(struct _cef_command_line_t* self);
  // Must remain on Windows too, where init_from_string is the one to use: dropping it would shift
  // the seventeen functions... that follow up by one slot.
  void(CEF_CALLBACK* init_from_argv)(struct _cef_command_line_t* self, int argc,
                                     const char* const* argv);
  void(CEF_CALLBACK* init_from_string)(struct _cef_command_line_t* self,
                                       const cef_string_t* command_line);
  void(CEF_CALLBACK* reset)(struct _cef_command_line_t* self);
  void(CEF_CALLBACK* get_argv)(struct _cef_command_line_t* self, cef_string_list_t argv);
  cef_string_userfree_t(CEF_CALLBACK* get_command_line_string)(struct _cef_command_line_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_program)(struct _cef_command_line_t* self);
  void(CEF_CALLBACK* set_program)(struct _cef_command_line_t* self, const cef_string_t* program);
  int(CEF_CALLBACK* has_switches)(struct _cef_command_line_t* self);
  int(CEF_CALLBACK* has_switch)(struct _cef_command_line_t* self, const cef_string_t* name);
  cef_string_userfree_t(CEF_CALLBACK* get_switch_value)(struct _cef_command_line_t* self,
                                                        const cef_string_t* name);
  // The caller owns the map and frees it; the switches are added as pairs of name and value.
  void(CEF_CALLBACK* get_switches)(struct _cef_command_line_t* self, cef_string_map_t switches);
  void(CEF_CALLBACK* append_switch)(struct _cef_command_line_t* self, const cef_string_t* name);
  void(CEF_CALLBACK* append_switch_with_value)(struct _cef_command_line_t* self,
                                               const cef_string_t* name, const cef_string_t* value);
  int(CEF_CALLBACK* has_arguments)(struct _cef_command_line_t* self);
  void(CEF_CALLBACK* get_arguments)(struct _cef_command_line_t* self, cef_string_list_t arguments);
  void(CEF_CALLBACK* append_argument)(struct _cef_command_line_t* self,
                                      const cef_string_t* argument);
  void(CEF_CALLBACK* prepend_wrapper)(struct _cef_command_line_t* self,
                                      const cef_string_t* wrapper);
} cef_command_line_t;

typedef struct _cef_resource_bundle_handler_t {
  cef_base_t base;
  int(CEF_CALLBACK* get_localized_string)(struct _cef_resource_bundle_handler_t* self,
                                          int string_id, cef_string_t* string);
  // The runtime takes the address without copying the bytes, so the data must stay in memory after
  // the call. Zero means that the handler has no such resource and the runtime uses its own.
  int(CEF_CALLBACK* get_data_resource)(struct _cef_resource_bundle_handler_t* self, int resource_id,
                                       void** data, size_t* data_size);
  int(CEF_CALLBACK* get_data_resource_for_scale)(struct _cef_resource_bundle_handler_t* self,
                                                 int resource_id, cef_scale_factor_t scale_factor,
                                                 void** data, size_t* data_size);
} cef_resource_bundle_handler_t;

typedef struct _cef_browser_process_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_context_initialized)(struct _cef_browser_process_handler_t* self);
  void(CEF_CALLBACK* on_before_child_process_launch)(struct _cef_browser_process_handler_t* self,
                                                     struct _cef_command_line_t* command_line);
  // Entries placed in this list travel to the new render process and arrive there as the
  // extra_info of on_render_thread_created.
  void(CEF_CALLBACK* on_render_process_thread_created)(struct _cef_browser_process_handler_t* self,
                                                       struct _cef_list_value_t* extra_info);
  struct _cef_print_handler_t*(CEF_CALLBACK* get_print_handler)(
      struct _cef_browser_process_handler_t* self);
} cef_browser_process_handler_t;

// Eleven functions after the base, 60 bytes on the 32-bit build. The runtime calls them in the
// render process, so they cannot share plain variables with the browser process handler.
typedef struct _cef_render_process_handler_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_render_thread_created)(struct _cef_render_process_handler_t* self,
                                               struct _cef_list_value_t* extra_info);
  void(CEF_CALLBACK* on_web_kit_initialized)(struct _cef_render_process_handler_t* self);
  void(CEF_CALLBACK* on_browser_created)(struct _cef_render_process_handler_t* self,
                                         struct _cef_browser_t* browser);
  void(CEF_CALLBACK* on_browser_destroyed)(struct _cef_render_process_handler_t* self,
                                           struct _cef_browser_t* browser);
  struct _cef_load_handler_t*(CEF_CALLBACK* get_load_handler)(
      struct _cef_render_process_handler_t* self);
  int(CEF_CALLBACK* on_before_navigation)(struct _cef_render_process_handler_t* self,
                                          struct _cef_browser_t* browser,
                                          struct _cef_frame_t* frame,
                                          struct _cef_request_t* request,
                                          cef_navigation_type_t navigation_type, int is_redirect);
  // Script objects taken from this context may be kept until on_context_released reports the same
  // context; their references have to be dropped by then.
  void(CEF_CALLBACK* on_context_created)(struct _cef_render_process_handler_t* self,
                                         struct _cef_browser_t* browser, struct _cef_frame_t* frame,
                                         struct _cef_v8context_t* context);
  void(CEF_CALLBACK* on_context_released)(struct _cef_render_process_handler_t* self,
                                          struct _cef_browser_t* browser,
                                          struct _cef_frame_t* frame,
                                          struct _cef_v8context_t* context);
  // Five records arrive besides self, each with a reference. Thunk adopts the five together before
  // it checks or calls anything, so they are released even when the member throws.
  void(CEF_CALLBACK* on_uncaught_exception)(struct _cef_render_process_handler_t* self,
                                            struct _cef_browser_t* browser,
                                            struct _cef_frame_t* frame,
                                            struct _cef_v8context_t* context,
                                            struct _cef_v8exception_t* exception,
                                            struct _cef_v8stack_trace_t* stackTrace);
  void(CEF_CALLBACK* on_focused_node_changed)(struct _cef_render_process_handler_t* self,
                                              struct _cef_browser_t* browser,
                                              struct _cef_frame_t* frame,
                                              struct _cef_domnode_t* node);
  int(CEF_CALLBACK* on_process_message_received)(struct _cef_render_process_handler_t* self,
                                                 struct _cef_browser_t* browser,
                                                 cef_process_id_t source_process,
                                                 struct _cef_process_message_t* message);
} cef_render_process_handler_t;

// The root from which the runtime finds the process handlers: it asks the app for the render
// process handler, and that one for its load handler. As with the client's getters, a returned
// handler carries a reference and null means none.
typedef struct _cef_app_t {
  cef_base_t base;
  void(CEF_CALLBACK* on_before_command_line_processing)(struct _cef_app_t* self,
                                                        const cef_string_t* process_type,
                                                        struct _cef_command_line_t* command_line);
  void(CEF_CALLBACK* on_register_custom_schemes)(struct _cef_app_t* self,
                                                 struct _cef_scheme_registrar_t* registrar);
  struct _cef_resource_bundle_handler_t*(CEF_CALLBACK* get_resource_bundle_handler)(
      struct _cef_app_t* self);
  struct _cef_browser_process_handler_t*(CEF_CALLBACK* get_browser_process_handler)(
      struct _cef_app_t* self);
  struct _cef_render_process_handler_t*(CEF_CALLBACK* get_render_process_handler)(
      struct _cef_app_t* self);
} cef_app_t;

}  // extern "C"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(cef_thread_id_t) == 4 && sizeof(cef_termination_status_t) == 4,
              "Thread ids and termination statuses are passed as 32-bit enumerations.");
static_assert(sizeof(cef_client_t) == 16 + 15 * 4,
              "The client table has 15 functions after the base on the 32-bit build.");
static_assert(offsetof(cef_client_t, get_display_handler) == 16 + 2 * 4,
              "get_display_handler is the client's third function.");
static_assert(offsetof(cef_client_t, get_life_span_handler) == 16 + 10 * 4,
              "get_life_span_handler is the client's eleventh function.");
static_assert(offsetof(cef_client_t, get_request_handler) == 16 + 13 * 4,
              "get_request_handler is the client's fourteenth function.");
static_assert(sizeof(cef_life_span_handler_t) == 16 + 5 * 4,
              "The life-span handler table has five functions after the base on the 32-bit build.");
static_assert(offsetof(cef_life_span_handler_t, on_after_created) == 16 + 4,
              "on_after_created follows on_before_popup.");
static_assert(sizeof(cef_display_handler_t) == 16 + 7 * 4,
              "The display handler table has seven functions after the base on the 32-bit build.");
static_assert(offsetof(cef_display_handler_t, on_console_message) == 16 + 6 * 4,
              "on_console_message is the display handler's seventh function.");
static_assert(sizeof(cef_load_handler_t) == 16 + 4 * 4,
              "The load handler table has four functions after the base on the 32-bit build.");
static_assert(sizeof(cef_request_handler_t) == 16 + 15 * 4,
              "The request handler table has 15 functions after the base on the 32-bit build.");
static_assert(sizeof(cef_task_t) == 16 + 4, "The task table has one function after the base.");
static_assert(offsetof(cef_browser_host_t, close_browser) == 16 + 4,
              "close_browser is the browser host's second function.");
static_assert(offsetof(cef_browser_t, get_host) == 16, "get_host is the browser's first function.");
#endif
// NOLINTEND(readability-identifier-naming)
