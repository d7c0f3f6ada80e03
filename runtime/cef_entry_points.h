// The runtime library's exported entry points, in binding order, and their
// process-wide slots. Entry points that the system calls have their C
// signature; the others are bound and checked but never called, so they keep
// an untyped slot until the system starts to use them.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/cef_capi.h"

// An entry point that is bound and checked but not called.
using cef_untyped_entry_t = void();  // NOLINT(readability-identifier-naming)

// X(name, signature): every entry point, in the order the library is bound.
#define CEF_ENTRY_POINTS(X)                                                                        \
  X(cef_string_wide_set,                                                                           \
    int(const wchar_t* src, size_t src_len, cef_string_wide_t* output, int copy))                  \
  X(cef_string_utf8_set,                                                                           \
    int(const char* src, size_t src_len, cef_string_utf8_t* output, int copy))                     \
  X(cef_string_utf16_set,                                                                          \
    int(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy))                  \
  X(cef_string_wide_clear, void(cef_string_wide_t * str))                                          \
  X(cef_string_utf8_clear, void(cef_string_utf8_t * str))                                          \
  X(cef_string_utf16_clear, void(cef_string_utf16_t * str))                                        \
  X(cef_string_wide_cmp, int(const cef_string_wide_t* str1, const cef_string_wide_t* str2))        \
  X(cef_string_utf8_cmp, int(const cef_string_utf8_t* str1, const cef_string_utf8_t* str2))        \
  X(cef_string_utf16_cmp, int(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2))     \
  X(cef_string_wide_to_utf8, int(const wchar_t* src, size_t src_len, cef_string_utf8_t* output))   \
  X(cef_string_utf8_to_wide, int(const char* src, size_t src_len, cef_string_wide_t* output))      \
  X(cef_string_wide_to_utf16, int(const wchar_t* src, size_t src_len, cef_string_utf16_t* output)) \
  X(cef_string_utf16_to_wide, int(const char16* src, size_t src_len, cef_string_wide_t* output))   \
  X(cef_string_utf8_to_utf16, int(const char* src, size_t src_len, cef_string_utf16_t* output))    \
  X(cef_string_utf16_to_utf8, int(const char16* src, size_t src_len, cef_string_utf8_t* output))   \
  X(cef_string_ascii_to_wide, int(const char* src, size_t src_len, cef_string_wide_t* output))     \
  X(cef_string_ascii_to_utf16, int(const char* src, size_t src_len, cef_string_utf16_t* output))   \
  X(cef_string_userfree_wide_alloc, cef_string_userfree_wide_t())                                  \
  X(cef_string_userfree_utf8_alloc, cef_string_userfree_utf8_t())                                  \
  X(cef_string_userfree_utf16_alloc, cef_string_userfree_utf16_t())                                \
  X(cef_string_userfree_wide_free, void(cef_string_userfree_wide_t str))                           \
  X(cef_string_userfree_utf8_free, void(cef_string_userfree_utf8_t str))                           \
  X(cef_string_userfree_utf16_free, void(cef_string_userfree_utf16_t str))                         \
  X(cef_string_map_alloc, cef_string_map_t())                                                      \
  X(cef_string_map_size, int(cef_string_map_t map))                                                \
  X(cef_string_map_find, int(cef_string_map_t map, const cef_string_t* key, cef_string_t* value))  \
  X(cef_string_map_key, int(cef_string_map_t map, int index, cef_string_t* key))                   \
  X(cef_string_map_value, int(cef_string_map_t map, int index, cef_string_t* value))               \
  X(cef_string_map_append,                                                                         \
    int(cef_string_map_t map, const cef_string_t* key, const cef_string_t* value))                 \
  X(cef_string_map_clear, void(cef_string_map_t map))                                              \
  X(cef_string_map_free, void(cef_string_map_t map))                                               \
  X(cef_string_list_alloc, cef_string_list_t())                                                    \
  X(cef_string_list_size, int(cef_string_list_t list))                                             \
  X(cef_string_list_value, int(cef_string_list_t list, int index, cef_string_t* value))            \
  X(cef_string_list_append, void(cef_string_list_t list, const cef_string_t* value))               \
  X(cef_string_list_clear, void(cef_string_list_t list))                                           \
  X(cef_string_list_free, void(cef_string_list_t list))                                            \
  X(cef_string_list_copy, cef_string_list_t(cef_string_list_t list))                               \
  X(cef_initialize, int(const cef_main_args_t* args, const cef_settings_t* settings,               \
                        cef_app_t* application, void* windows_sandbox_info))                       \
  X(cef_execute_process,                                                                           \
    int(const cef_main_args_t* args, cef_app_t* application, void* windows_sandbox_info))          \
  X(cef_shutdown, void())                                                                          \
  X(cef_do_message_loop_work, void())                                                              \
  X(cef_run_message_loop, void())                                                                  \
  X(cef_quit_message_loop, void())                                                                 \
  X(cef_set_osmodal_loop, void(int osModalLoop))                                                   \
  X(cef_enable_highdpi_support, void())                                                            \
  X(cef_register_extension, int(const cef_string_t* extension_name,                                \
                                const cef_string_t* javascript_code, cef_v8handler_t* handler))    \
  X(cef_register_scheme_handler_factory,                                                           \
    int(const cef_string_t* scheme_name, const cef_string_t* domain_name,                          \
        cef_scheme_handler_factory_t* factory))                                                    \
  X(cef_clear_scheme_handler_factories, int())                                                     \
  X(cef_add_cross_origin_whitelist_entry,                                                          \
    int(const cef_string_t* source_origin, const cef_string_t* target_protocol,                    \
        const cef_string_t* target_domain, int allow_target_subdomains))                           \
  X(cef_remove_cross_origin_whitelist_entry,                                                       \
    int(const cef_string_t* source_origin, const cef_string_t* target_protocol,                    \
        const cef_string_t* target_domain, int allow_target_subdomains))                           \
  X(cef_clear_cross_origin_whitelist, int())                                                       \
  X(cef_currently_on, int(cef_thread_id_t threadId))                                               \
  X(cef_post_task, int(cef_thread_id_t threadId, cef_task_t * task))                               \
  X(cef_post_delayed_task, int(cef_thread_id_t threadId, cef_task_t * task, int64_t delay_ms))     \
  X(cef_parse_url, cef_untyped_entry_t)                                                            \
  X(cef_create_url, cef_untyped_entry_t)                                                           \
  X(cef_format_url_for_security_display, cef_untyped_entry_t)                                      \
  X(cef_get_mime_type, cef_untyped_entry_t)                                                        \
  X(cef_get_extensions_for_mime_type, cef_untyped_entry_t)                                         \
  X(cef_base64encode, cef_untyped_entry_t)                                                         \
  X(cef_base64decode, cef_untyped_entry_t)                                                         \
  X(cef_uriencode, cef_untyped_entry_t)                                                            \
  X(cef_uridecode, cef_untyped_entry_t)                                                            \
  X(cef_parse_csscolor, cef_untyped_entry_t)                                                       \
  X(cef_parse_json, cef_untyped_entry_t)                                                           \
  X(cef_parse_jsonand_return_error, cef_untyped_entry_t)                                           \
  X(cef_write_json, cef_untyped_entry_t)                                                           \
  X(cef_browser_host_create_browser,                                                               \
    int(const cef_window_info_t* windowInfo, cef_client_t* client, const cef_string_t* url,        \
        const cef_browser_settings_t* settings, cef_request_context_t* request_context))           \
  X(cef_browser_host_create_browser_sync,                                                          \
    cef_browser_t*(const cef_window_info_t* windowInfo, cef_client_t* client,                      \
                   const cef_string_t* url, const cef_browser_settings_t* settings,                \
                   cef_request_context_t* request_context))                                        \
  X(cef_request_create, cef_untyped_entry_t)                                                       \
  X(cef_post_data_create, cef_untyped_entry_t)                                                     \
  X(cef_post_data_element_create, cef_untyped_entry_t)                                             \
  X(cef_stream_reader_create_for_file, cef_untyped_entry_t)                                        \
  X(cef_stream_reader_create_for_data, cef_untyped_entry_t)                                        \
  X(cef_stream_reader_create_for_handler, cef_untyped_entry_t)                                     \
  X(cef_stream_writer_create_for_file, cef_untyped_entry_t)                                        \
  X(cef_stream_writer_create_for_handler, cef_untyped_entry_t)                                     \
  X(cef_v8context_get_current_context, cef_v8context_t*())                                         \
  X(cef_v8context_get_entered_context, cef_v8context_t*())                                         \
  X(cef_v8context_in_context, int())                                                               \
  X(cef_v8value_create_undefined, cef_v8value_t*())                                                \
  X(cef_v8value_create_null, cef_v8value_t*())                                                     \
  X(cef_v8value_create_bool, cef_v8value_t*(int value))                                            \
  X(cef_v8value_create_int, cef_v8value_t*(int32_t value))                                         \
  X(cef_v8value_create_uint, cef_v8value_t*(uint32_t value))                                       \
  X(cef_v8value_create_double, cef_v8value_t*(double value))                                       \
  X(cef_v8value_create_date, cef_v8value_t*(const cef_time_t* date))                               \
  X(cef_v8value_create_string, cef_v8value_t*(const cef_string_t* value))                          \
  X(cef_v8value_create_object, cef_v8value_t*(cef_v8accessor_t * accessor))                        \
  X(cef_v8value_create_array, cef_v8value_t*(int length))                                          \
  X(cef_v8value_create_function,                                                                   \
    cef_v8value_t*(const cef_string_t* name, cef_v8handler_t* handler))                            \
  X(cef_v8stack_trace_get_current, cef_v8stack_trace_t*(int frame_limit))                          \
  X(cef_xml_reader_create, cef_untyped_entry_t)                                                    \
  X(cef_zip_reader_create, cef_untyped_entry_t)                                                    \
  X(cef_string_multimap_alloc, cef_untyped_entry_t)                                                \
  X(cef_string_multimap_size, cef_untyped_entry_t)                                                 \
  X(cef_string_multimap_find_count, cef_untyped_entry_t)                                           \
  X(cef_string_multimap_enumerate, cef_untyped_entry_t)                                            \
  X(cef_string_multimap_key, cef_untyped_entry_t)                                                  \
  X(cef_string_multimap_value, cef_untyped_entry_t)                                                \
  X(cef_string_multimap_append, cef_untyped_entry_t)                                               \
  X(cef_string_multimap_clear, cef_untyped_entry_t)                                                \
  X(cef_string_multimap_free, cef_untyped_entry_t)                                                 \
  X(cef_cookie_manager_get_global_manager, cef_untyped_entry_t)                                    \
  X(cef_cookie_manager_create_manager, cef_untyped_entry_t)                                        \
  X(cef_command_line_create, cef_command_line_t*())                                                \
  X(cef_command_line_get_global, cef_command_line_t*())                                            \
  X(cef_process_message_create, cef_process_message_t*(const cef_string_t* name))                  \
  X(cef_value_create, cef_value_t*())                                                              \
  X(cef_binary_value_create, cef_binary_value_t*(const void* data, size_t data_size))              \
  X(cef_dictionary_value_create, cef_dictionary_value_t*())                                        \
  X(cef_list_value_create, cef_list_value_t*())                                                    \
  X(cef_get_path, cef_untyped_entry_t)                                                             \
  X(cef_launch_process, cef_untyped_entry_t)                                                       \
  X(cef_response_create, cef_untyped_entry_t)                                                      \
  X(cef_urlrequest_create, cef_untyped_entry_t)                                                    \
  X(cef_visit_web_plugin_info, void(cef_web_plugin_info_visitor_t * visitor))                      \
  X(cef_refresh_web_plugins, void())                                                               \
  X(cef_add_web_plugin_path, void(const cef_string_t* path))                                       \
  X(cef_add_web_plugin_directory, void(const cef_string_t* dir))                                   \
  X(cef_remove_web_plugin_path, void(const cef_string_t* path))                                    \
  X(cef_unregister_internal_web_plugin, void(const cef_string_t* path))                            \
  X(cef_force_web_plugin_shutdown, void(const cef_string_t* path))                                 \
  X(cef_register_web_plugin_crash, void(const cef_string_t* path))                                 \
  X(cef_is_web_plugin_unstable,                                                                    \
    void(const cef_string_t* path, cef_web_plugin_unstable_callback_t* callback))                  \
  X(cef_get_geolocation, cef_untyped_entry_t)                                                      \
  X(cef_task_runner_get_for_current_thread, cef_untyped_entry_t)                                   \
  X(cef_task_runner_get_for_thread, cef_untyped_entry_t)                                           \
  X(cef_begin_tracing, cef_untyped_entry_t)                                                        \
  X(cef_end_tracing, cef_untyped_entry_t)                                                          \
  X(cef_now_from_system_trace_time, cef_untyped_entry_t)                                           \
  X(cef_request_context_get_global_context, cef_untyped_entry_t)                                   \
  X(cef_request_context_create_context, cef_untyped_entry_t)                                       \
  X(create_context_shared, cef_untyped_entry_t)                                                    \
  X(cef_get_min_log_level, cef_untyped_entry_t)                                                    \
  X(cef_get_vlog_level, cef_untyped_entry_t)                                                       \
  X(cef_log, cef_untyped_entry_t)                                                                  \
  X(cef_get_current_platform_thread_id, cef_untyped_entry_t)                                       \
  X(cef_get_current_platform_thread_handle, cef_untyped_entry_t)                                   \
  X(cef_trace_event_instant, cef_untyped_entry_t)                                                  \
  X(cef_trace_event_begin, cef_untyped_entry_t)                                                    \
  X(cef_trace_event_end, cef_untyped_entry_t)                                                      \
  X(cef_trace_counter, cef_untyped_entry_t)                                                        \
  X(cef_trace_counter_id, cef_untyped_entry_t)                                                     \
  X(cef_trace_event_async_begin, cef_untyped_entry_t)                                              \
  X(cef_trace_event_async_step_into, cef_untyped_entry_t)                                          \
  X(cef_trace_event_async_step_past, cef_untyped_entry_t)                                          \
  X(cef_trace_event_async_end, cef_untyped_entry_t)                                                \
  X(cef_print_settings_create, cef_untyped_entry_t)                                                \
  X(cef_drag_data_create, cef_untyped_entry_t)                                                     \
  X(cef_resource_bundle_get_global, cef_untyped_entry_t)

namespace cefapi {

// Slot types, e.g. cefapi::cef_execute_process_t.
#define CEFAPI_DECLARE_TYPE(name, ...) using name##_t = __VA_ARGS__;
// Each alias names a function type, not a pointer: cef_string_map_size_t is int(cef_string_map_t
// map), and the slot declarations add the star. Commas in a signature stand inside its
// parentheses, so they do not split the macro argument. Editing a signature in the list changes
// the alias, the slot and the cast in BindEntryPoints together. That cast accepts whatever type it
// is given, so a signature that differs from the library's export is not caught when compiling or
// binding. An entry listed as cef_untyped_entry_t becomes void() and needs its real C signature
// before anyone calls it.
CEF_ENTRY_POINTS(CEFAPI_DECLARE_TYPE)
#undef CEFAPI_DECLARE_TYPE

// The slots themselves: null until bound.
#define CEFAPI_DECLARE_SLOT(name, ...) extern name##_t* name;
CEF_ENTRY_POINTS(CEFAPI_DECLARE_SLOT)
#undef CEFAPI_DECLARE_SLOT

// NOLINTBEGIN(readability-identifier-naming): named as the runtime names them.
// The runtime's generic (UTF-16) string operations, filled from the bound
// UTF-16 entry points right after cef_string_userfree_utf16_free is bound.
using cef_string_copy_set_t = int(const char16* src, size_t src_len, cef_string_t* output);
// Comes from the third entry in the list, so it is already looked up when the 23rd triggers the
// fill. It keeps the copy parameter: with 0, output refers to the characters at src, which must
// then outlive it; with 1, output gets its own. The old value of output is cleared first, so
// output must be zeroed or hold a valid string beforehand. src_len counts char16 units, not bytes:
// "abc" is 3, although it takes 6 bytes.
extern cef_string_utf16_set_t* cef_string_set;
// Releases the characters a cef_string_t owns but not the structure itself, which suits strings on
// the stack or inside another structure. It has to be called while the library is still bound:
// ClearEntryPoints sets this pointer to null, so a string object with static lifetime that is
// destroyed after that has no function left to release its characters. Let go of such strings
// before the slots are emptied.
extern cef_string_utf16_clear_t* cef_string_clear;
// Creates an empty string structure on the runtime's heap, for values whose ownership passes
// between the runtime and its caller. The structure must go back through cef_string_userfree_free,
// not through delete or free, because the runtime allocated it. Filling it is a second step, for
// example by passing the returned pointer as output to cef_string_from_utf8.
extern cef_string_userfree_utf16_alloc_t* cef_string_userfree_alloc;
// Releases both the characters and the structure, so the pointer must not be used or cleared
// afterwards. Its source is the entry that triggers the generic fill, which makes that entry's
// place in the list matter. If it moved ahead of cef_string_utf16_to_utf8, for instance,
// cef_string_to_utf8 would be copied before its source was looked up and would stay null after a
// first binding. The sources of the other generic pointers stand at places 3 to 20, all ahead of
// it at 23.
extern cef_string_userfree_utf16_free_t* cef_string_userfree_free;
// For text known to hold only byte values 0 to 127, such as literals in the code. Each byte then
// becomes exactly one UTF-16 unit, so 5 bytes give 5 units. Text from users, files or pages
// belongs in cef_string_from_utf8 instead: an é is the two bytes C3 A9 there, and neither of them
// is ASCII.
extern cef_string_ascii_to_utf16_t* cef_string_from_ascii;
// The output is a cef_string_utf8_t, so it is released with cef_string_utf8_clear and not with
// cef_string_clear, which takes the UTF-16 structure. The length can grow: a euro sign is one unit
// in and three bytes out, and a character outside the basic plane is two units in and four bytes
// out. Take the byte count from the output and never from src_len.
extern cef_string_utf16_to_utf8_t* cef_string_to_utf8;
// src_len counts bytes, not characters: an é is passed as 2 and yields one UTF-16 unit. A buffer
// cut at an arbitrary byte can end in the middle of a character, so join the pieces before
// converting. The result is 0 when the conversion fails, but output may still hold a partial value
// and has to be cleared in that case too.
extern cef_string_utf8_to_utf16_t* cef_string_from_utf8;
// Points to an adapter in this program and not to an export of the library, which is why it has a
// type of its own without the copy parameter. It is therefore non-null once the generic fill has
// run, even when the lookup of cef_string_utf16_set gave null; use AllEntryPointsBound to learn
// whether it can be called. The adapter reads that slot at call time, so a pointer saved from here
// stops being usable after ClearEntryPoints.
extern cef_string_copy_set_t* cef_string_from_utf16;
// Holds the same address as cef_string_from_utf16, so comparing the two pointers does not tell the
// directions apart. The output is independent of the source: either can be changed or released
// without touching the other, and each copy needs its own cef_string_clear.
extern cef_string_copy_set_t* cef_string_to_utf16;
// The result depends on the width of wchar_t. On Windows it has 16 bits and the unit count stays
// the same; on Linux it has 32 bits, and the pair D83D DE00 becomes the single value 1F600, so 2
// units give 1. The output is a cef_string_wide_t and is released with cef_string_wide_clear.
extern cef_string_utf16_to_wide_t* cef_string_to_wide;
// With a 32-bit wchar_t, one wide character above FFFF becomes two UTF-16 units, so the output can
// be longer than src_len, which counts wchar_t elements and not bytes. A further generic operation
// needs a declaration here, a definition, and a line in SetGenericStringOperations, whose single
// conditional covers both filling and clearing. Its source entry must stand in the list no later
// than cef_string_userfree_utf16_free.
extern cef_string_wide_to_utf16_t* cef_string_from_wide;
// NOLINTEND(readability-identifier-naming)

inline constexpr int kEntryPointCount = 152;

// The exported names, in binding order.
extern const char* const kEntryPointNames[kEntryPointCount];

// Looks up every entry point with `lookup` (null when absent), in order, and
// fills the generic string operations. Tests nothing.
void BindEntryPoints(const std::function<void*(const char* name)>& lookup);

// True when every one of the entry points is bound.
bool AllEntryPointsBound();

// Empties every slot: after the library is released nothing may call it.
void ClearEntryPoints();

}  // namespace cefapi
