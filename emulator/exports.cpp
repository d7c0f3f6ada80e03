// The entry points the emulator does not implement: each one fails honestly,
// answering null, doing nothing and leaving a trace event. The others live
// in strings.cpp, command_line.cpp, process.cpp, operations.cpp, values.cpp
// and the script engine's files.
#include "emulator/exports.h"

#include "emulator/trace.h"

namespace {

// Gives a whole list of entry points one shared behaviour: a macro turns each listed name into a
// function that passes its own name here, where it is traced and null is returned. Linkage and
// export come from the declarations in the header, which the static_assert pass compares with the
// runtime's types before any body is defined. A generated body has the type void*(), so a name can
// stand in the list only while it is declared so, and must leave it once it is defined elsewhere.
// Being noexcept, this ends the process if tracing throws, rather than unwinding into the caller.
void* Unimplemented(const char* name) noexcept {
  emu::Trace("unimplemented", {{"name", name}});
  return nullptr;
}

}  // namespace

// Every export has the runtime's exact type where the table gives one.
#define EMU_CHECK_TYPE(name, ...)                                                                 \
  static_assert(emu::IsUntyped(#__VA_ARGS__) || std::is_same_v<decltype(name), cefapi::name##_t>, \
                "The export " #name " must have the runtime's signature.");
// Expands to one static_assert for each entry of the table. The signature arrives as variadic
// arguments, since the commas of a parameter list would otherwise split it, and is turned into
// text for IsUntyped. For an untyped entry that test alone satisfies the assertion, but the
// comparison beside it is still compiled, so the table must provide a `_t` type for those names
// too.
CEF_ENTRY_POINTS(EMU_CHECK_TYPE)
#undef EMU_CHECK_TYPE

#define EMU_UNIMPLEMENTED_ENTRY_POINTS(X)   \
  X(cef_parse_url)                          \
  X(cef_create_url)                         \
  X(cef_format_url_for_security_display)    \
  X(cef_get_mime_type)                      \
  X(cef_get_extensions_for_mime_type)       \
  X(cef_base64encode)                       \
  X(cef_base64decode)                       \
  X(cef_uriencode)                          \
  X(cef_uridecode)                          \
  X(cef_parse_csscolor)                     \
  X(cef_parse_json)                         \
  X(cef_parse_jsonand_return_error)         \
  X(cef_write_json)                         \
  X(cef_request_create)                     \
  X(cef_post_data_create)                   \
  X(cef_post_data_element_create)           \
  X(cef_stream_reader_create_for_file)      \
  X(cef_stream_reader_create_for_data)      \
  X(cef_stream_reader_create_for_handler)   \
  X(cef_stream_writer_create_for_file)      \
  X(cef_stream_writer_create_for_handler)   \
  X(cef_xml_reader_create)                  \
  X(cef_zip_reader_create)                  \
  X(cef_string_multimap_alloc)              \
  X(cef_string_multimap_size)               \
  X(cef_string_multimap_find_count)         \
  X(cef_string_multimap_enumerate)          \
  X(cef_string_multimap_key)                \
  X(cef_string_multimap_value)              \
  X(cef_string_multimap_append)             \
  X(cef_string_multimap_clear)              \
  X(cef_string_multimap_free)               \
  X(cef_cookie_manager_get_global_manager)  \
  X(cef_cookie_manager_create_manager)      \
  X(cef_get_path)                           \
  X(cef_launch_process)                     \
  X(cef_response_create)                    \
  X(cef_urlrequest_create)                  \
  X(cef_get_geolocation)                    \
  X(cef_task_runner_get_for_current_thread) \
  X(cef_task_runner_get_for_thread)         \
  X(cef_begin_tracing)                      \
  X(cef_end_tracing)                        \
  X(cef_now_from_system_trace_time)         \
  X(cef_request_context_get_global_context) \
  X(cef_request_context_create_context)     \
  X(cef_get_min_log_level)                  \
  X(cef_get_vlog_level)                     \
  X(cef_log)                                \
  X(cef_get_current_platform_thread_id)     \
  X(cef_get_current_platform_thread_handle) \
  X(cef_trace_event_instant)                \
  X(cef_trace_event_begin)                  \
  X(cef_trace_event_end)                    \
  X(cef_trace_counter)                      \
  X(cef_trace_counter_id)                   \
  X(cef_trace_event_async_begin)            \
  X(cef_trace_event_async_step_into)        \
  X(cef_trace_event_async_step_past)        \
  X(cef_trace_event_async_end)              \
  X(cef_print_settings_create)              \
  X(cef_drag_data_create)                   \
  X(cef_resource_bundle_get_global)

#define EMU_DEFINE_UNIMPLEMENTED(name) \
  void* name() {                       \
    return Unimplemented(#name);       \
  }
EMU_UNIMPLEMENTED_ENTRY_POINTS(EMU_DEFINE_UNIMPLEMENTED)
#undef EMU_DEFINE_UNIMPLEMENTED

// The incomplete variant exports this one under another name, so that a
// library missing an entry point can be tested.
#if defined(VEZAV_EMU_INCOMPLETE)
extern "C" EMU_EXPORT void* create_context_shared_unbound() {
  // Traced under the usual name, not the exported one, so the event reads the same in both
  // variants.
  return Unimplemented("create_context_shared");
}
#else
// Written by hand and kept out of the list above, which is expanded in both variants: listed
// there, it would be defined twice in this one and would no longer be absent from the incomplete
// one.
void* create_context_shared() {
  return Unimplemented("create_context_shared");
}
#endif
