// Test-only exports of the runtime emulator (prefix emu_). Tests load the
// library at run time and look these names up, so this header gives both the
// declarations and the function-pointer types of the lookups.
#pragma once

// The emulator's build defines EMU_EXPORT; for everybody else the
// declarations are plain.
#ifndef EMU_EXPORT
#define EMU_EXPORT
#endif

#include <stddef.h>

extern "C" {

// The reference audit: what the emulator created or holds right now.
typedef struct emu_audit_t {
  // Emulator objects (command lines, list values, ...) not yet released.
  long live_objects;
  // References the emulator holds on the system's callback objects.
  long held_references;
  // Releases (and references added) after an emulator object's last release.
  long over_releases;
} emu_audit_t;

// Fills `out` with the current audit.
EMU_EXPORT void emu_audit(emu_audit_t* out);
typedef void (*emu_audit_fn)(emu_audit_t* out);

// Releases every reference the emulator holds, frees released objects, zeroes
// the counters, forgets the recorded calls and the sent messages not taken,
// and clears every override and result below.
EMU_EXPORT void emu_reset(void);
typedef void (*emu_reset_fn)(void);

// Trace file of this process instead of the one named by VEZAV_EMU_TRACE; an
// empty path turns tracing off, null goes back to the environment.
EMU_EXPORT void emu_set_trace_file(const char* utf8_path_or_null);
typedef void (*emu_set_trace_file_fn)(const char* utf8_path_or_null);

// Command line read by cef_execute_process and cef_initialize instead of the
// process's own: program first, separated by spaces, "double quotes" group.
// Null goes back to the process's command line.
EMU_EXPORT void emu_set_command_line(const char* utf8_command_line_or_null);
typedef void (*emu_set_command_line_fn)(const char* utf8_command_line_or_null);

// Non-zero: a renderer finds its channel (standard input) closed at once
// instead of reading it, so that an in-process renderer never blocks; what
// its browser sends then goes nowhere (send_process_message answers 0).
EMU_EXPORT void emu_set_renderer_input_closed(int closed);
typedef void (*emu_set_renderer_input_closed_fn)(int closed);

// Files a renderer's channel uses instead of its standard input (read from
// the start) and output (created or truncated when the renderer starts), so
// that a whole renderer runs in-process; null goes back to the standard
// stream. An input that cannot be opened is a channel closed at once. The
// input file's end is an orderly close: it never ends the process, as the end
// of standard input does when the renderer is busy.
EMU_EXPORT void emu_set_renderer_channel(const char* utf8_input_path_or_null,
                                         const char* utf8_output_path_or_null);
typedef void (*emu_set_renderer_channel_fn)(const char* utf8_input_path_or_null,
                                            const char* utf8_output_path_or_null);

// The global operations (browser creation, message loop, scheme-handler
// factories, cross-origin whitelist, web plug-ins): every call is recorded as
// {"name": entry point, "args": {...}}, both in the trace (event "call") and
// for emu_calls_json. Arguments go by the runtime's parameter names: a string
// as {"text": UTF-8, "length": UTF-16 units, "str_null": whether its
// characters pointer is null}, a record or object as its address (a number),
// an integer as it is; a null pointer as null.

// Copies the calls recorded since emu_reset or emu_clear_calls, a JSON array,
// into `buffer` (at most size - 1 bytes and a terminating zero) and answers
// the length of the whole text without the zero.
EMU_EXPORT size_t emu_calls_json(char* buffer, size_t size);
typedef size_t (*emu_calls_json_fn)(char* buffer, size_t size);
EMU_EXPORT void emu_clear_calls(void);
typedef void (*emu_clear_calls_fn)(void);

// The result of the global operation `entry_name` from now on; 0 until set.
// An entry point with a result set is only recorded, in a browser process
// too: browser creation makes no browser, the loop operations return at once.
// For cef_browser_host_create_browser_sync, non-zero answers a new browser
// object and 0 null; cef_register_scheme_handler_factory keeps the factory
// only when it answers non-zero.
EMU_EXPORT void emu_set_result(const char* entry_name, long value);
typedef void (*emu_set_result_fn)(const char* entry_name, long value);

// Asks every factory registered for the scheme `count` times for a handler,
// each time with a new browser, frame and request, tracing
// "scheme_handler_created" with the addresses of all five; then releases the
// handlers, all at once. Answers the number of handlers received.
EMU_EXPORT int emu_request_scheme_handlers(const char* utf8_scheme_name, int count);
typedef int (*emu_request_scheme_handlers_fn)(const char* utf8_scheme_name, int count);

// Reports `count` plug-ins (a new information object each) to every waiting
// visitor until it answers 0, tracing "web_plugin_visited" with the visitor,
// info, index, total and answer; then releases the visitor. Answers the
// number of reports.
EMU_EXPORT int emu_report_web_plugins(int count);
typedef int (*emu_report_web_plugins_fn)(int count);

// Answers every waiting plug-in stability callback with its path and
// `unstable`, tracing "web_plugin_unstable_answered"; then releases it.
// Answers the number of callbacks answered.
EMU_EXPORT int emu_answer_web_plugin_unstable(int unstable);
typedef int (*emu_answer_web_plugin_unstable_fn)(int unstable);

// A new script context like a main frame's, its own script heap, with the
// page script (UTF-8) evaluated in it when given; a page script that throws
// leaves a "page_script_failed" trace event. The caller owns one reference.
EMU_EXPORT struct _cef_v8context_t* emu_create_context(const char* utf8_page_script_or_null);
typedef struct _cef_v8context_t* (*emu_create_context_fn)(const char* utf8_page_script_or_null);

// How a browser made by emu_create_browser offers its main frame's script
// context.
enum {
  EMU_CONTEXT_NONE = 0,      // as after a failed creation: the frame's wraps nothing
  EMU_CONTEXT_PAGE = 1,      // a context like emu_create_context's
  EMU_CONTEXT_NO_ENTRY = 2,  // a context whose enter fails
};

// A new browser (identifier 1) with a main frame (identifier 2, URL
// about:blank) whose script context is made as `context_mode` says, the page
// script evaluated in it when given; another mode answers null. The caller
// owns one reference. What the browser sends with send_process_message, to
// any process, waits for emu_take_sent_message.
EMU_EXPORT struct _cef_browser_t* emu_create_browser(const char* utf8_page_script_or_null,
                                                     int context_mode);
typedef struct _cef_browser_t* (*emu_create_browser_fn)(const char* utf8_page_script_or_null,
                                                        int context_mode);

// A browser like emu_create_browser's whose page has no script: its main
// frame has no context until its get_v8context makes one (with the
// extensions registered so far) and calls `handler`'s on_context_created
// from inside that call, as the runtime does. When the creation fails it
// answers a context that wraps nothing, and tries again when asked again.
// Takes over the caller's reference to `handler`, kept until the browser's
// page goes. The caller owns one reference to the browser.
EMU_EXPORT struct _cef_browser_t* emu_create_browser_without_script(
    struct _cef_render_process_handler_t* handler);
typedef struct _cef_browser_t* (*emu_create_browser_without_script_fn)(
    struct _cef_render_process_handler_t* handler);

// The same for a page of the given browser identifier and main-frame URL
// (UTF-8), whose page API (location, storage) follows that URL. The handler
// may be null.
EMU_EXPORT struct _cef_browser_t* emu_create_browser_at_url(
    int browser_id, const char* utf8_url, struct _cef_render_process_handler_t* handler);
typedef struct _cef_browser_t* (*emu_create_browser_at_url_fn)(
    int browser_id, const char* utf8_url, struct _cef_render_process_handler_t* handler);

// The oldest message sent by a browser of emu_create_browser and not yet
// taken, or null. The caller owns its reference; the target process is
// stored in `target_process_or_null` when given.
EMU_EXPORT struct _cef_process_message_t* emu_take_sent_message(int* target_process_or_null);
typedef struct _cef_process_message_t* (*emu_take_sent_message_fn)(int* target_process_or_null);

// Makes the calling thread the renderer's thread, on which
// cef_register_extension accepts extensions as a renderer's thread does, until
// emu_end_extension_registration (or emu_reset). Every script context made
// afterwards runs the accepted extensions before its page script, and is not
// made at all (null) when one of them does not compile or throws;
// cef_shutdown and emu_reset release them.
EMU_EXPORT void emu_begin_extension_registration(void);
typedef void (*emu_begin_extension_registration_fn)(void);
EMU_EXPORT void emu_end_extension_registration(void);
typedef void (*emu_end_extension_registration_fn)(void);

// A process message named `utf8_name` as the runtime hands one to the
// render-process handler: read-only, its argument list (one string
// argument when given) too. The caller owns one reference.
// emu_end_delivery ends the delivery: the message and its argument list are
// invalid from then on, as after the handler's callback returned.
EMU_EXPORT struct _cef_process_message_t* emu_create_received_message(
    const char* utf8_name, const char* utf8_string_argument_or_null);
typedef struct _cef_process_message_t* (*emu_create_received_message_fn)(
    const char* utf8_name, const char* utf8_string_argument_or_null);
EMU_EXPORT void emu_end_delivery(struct _cef_process_message_t* message);
typedef void (*emu_end_delivery_fn)(struct _cef_process_message_t* message);

// How emu_end_renderer ends a renderer of the browser process.
enum {
  EMU_RENDERER_KILL = 0,   // killed from outside, as a user or the system does
  EMU_RENDERER_CRASH = 1,  // it crashes (a fault)
  EMU_RENDERER_EXIT = 2,   // it exits by itself with exit code 3
  // it exits by itself with exit code 0, a normal termination, of which the
  // client hears nothing
  EMU_RENDERER_EXIT_NORMALLY = 3,
};

// Ends the renderer process that holds the browser `browser_id` of the
// browser process, as `how` says; called on its UI thread. The client hears
// of it in a later task. Answers 0 when there is no such renderer.
EMU_EXPORT int emu_end_renderer(int browser_id, int how);
typedef int (*emu_end_renderer_fn)(int browser_id, int how);

// The renderer's clock (timers, animation frames, performance.now) becomes
// virtual with a non-zero `virtual_clock`: it stands at 0 ms and moves only
// through emu_advance_clock; 0 goes back to the system's steady clock. For
// tests, before any page task is posted; emu_reset goes back too.
EMU_EXPORT void emu_use_virtual_clock(int virtual_clock);
typedef void (*emu_use_virtual_clock_fn)(int virtual_clock);

// Moves the virtual clock `milliseconds` forward, on the renderer's thread.
// Outside a running renderer (contexts of emu_create_context and
// emu_create_browser) it runs the page tasks that fall due on the way at
// once, each at its due time, in order, and answers how many ran. Inside a
// renderer's task (a handler's callback, a page task) it answers 0 and the
// renderer's loop runs them after that task, before its next message. On the
// system's clock, or for a negative length, it does nothing (0).
EMU_EXPORT int emu_advance_clock(long milliseconds);
typedef int (*emu_advance_clock_fn)(long milliseconds);

}  // extern "C"
