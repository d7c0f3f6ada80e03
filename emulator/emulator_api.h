// Test-only exports of the runtime emulator (prefix emu_). Tests load the
// library at run time and look these names up, so this header gives both the
// declarations and the function-pointer types of the lookups.
#pragma once

// The emulator's build defines EMU_EXPORT; for everybody else the
// declarations are plain.
#ifndef EMU_EXPORT
#define EMU_EXPORT
#endif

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
// the counters and clears every override below.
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
// instead of reading it, so that an in-process renderer never blocks.
EMU_EXPORT void emu_set_renderer_input_closed(int closed);
typedef void (*emu_set_renderer_input_closed_fn)(int closed);

}  // extern "C"
