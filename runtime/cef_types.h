// Hand-written declarations of the runtime's basic C records (branch 2623):
// strings, the reference-counted base, main arguments, settings, a browser's
// window information and settings, enums.
// Member names and order follow the runtime's C interface, because the runtime
// reads these records by position.
#pragma once
// NOLINTBEGIN(readability-identifier-naming): named as the runtime names them.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// The calling convention is part of each table entry's type. On 32-bit x86 a __stdcall function
// pops its own arguments, so a callback declared without it would leave the stack pointer wrong
// after the call. 64-bit Windows has one common convention and ignores the keyword.
#define CEF_CALLBACK __stdcall
#else
#define CEF_CALLBACK
#endif

extern "C" {

// UTF-16 code unit of the runtime's strings (wchar_t on Windows, uint16 on
// Linux: both are two bytes, like char16_t).
typedef char16_t char16;

// The release function of a string is a plain C function, not CEF_CALLBACK.
typedef struct _cef_string_utf16_t {
  // Not necessarily terminated by a zero, so readers must go by length. A null pointer stands for
  // no text, which CopyCefString turns into an empty string.
  char16* str;
  // Counts UTF-16 code units, not bytes and not characters: "abc" has length 3 and takes six
  // bytes, while one character outside the basic plane has length 2.
  size_t length;
  // Tells who frees str. CefStringIn leaves it null because its text is borrowed; a record the
  // runtime filled is released through the runtime's clear function, which is why C++ code must
  // not delete str itself.
  void (*dtor)(char16* str);
} cef_string_utf16_t;

// Same three-member shape as the UTF-16 record, but length counts bytes here, so a non-ASCII
// character adds more than 1.
typedef struct _cef_string_utf8_t {
  char* str;
  size_t length;
  void (*dtor)(char* str);
} cef_string_utf8_t;

// wchar_t is two bytes on Windows and four on Linux, so this record cannot be cast to the UTF-16
// one in portable code even though the members line up.
typedef struct _cef_string_wide_t {
  wchar_t* str;
  size_t length;
  void (*dtor)(wchar_t* str);
} cef_string_wide_t;

// Fixes UTF-16 as the string form of all the tables. The helpers in cef_string.cpp call the utf16
// entry points by name, so changing this alias alone would pair records with the wrong functions.
typedef cef_string_utf16_t cef_string_t;
typedef cef_string_utf16_t* cef_string_userfree_utf16_t;
typedef cef_string_utf8_t* cef_string_userfree_utf8_t;
typedef cef_string_wide_t* cef_string_userfree_wide_t;
// The receiver owns both the characters and the record itself, and gives them back with one call,
// as TakeUserFreeString does. To the compiler this is the same type as cef_string_t*, so nothing
// stops a borrowed pointer from being freed by mistake; the name is the only hint.
typedef cef_string_userfree_utf16_t cef_string_userfree_t;

// Opaque collections owned by the runtime.
typedef void* cef_string_list_t;
// These handles are plain void*, so the compiler accepts a list where a map is expected. Take care
// which one is passed.
typedef void* cef_string_map_t;
typedef void* cef_string_multimap_t;

// Comes first in each reference-counted table, so a pointer to the table is also a valid pointer
// to its base. That lets one piece of code count references for all of them. Moving it from the
// front would break those casts.
typedef struct _cef_base_t {
  // Holds the byte size of the complete table that starts with this base, not of the base alone.
  // For a script value on 32-bit Windows that is 192, not 16.
  size_t size;
  void(CEF_CALLBACK* add_ref)(struct _cef_base_t* self);
  // Answers 1 when this call released the last reference.
  int(CEF_CALLBACK* release)(struct _cef_base_t* self);
  // Answers a question about this moment only; another thread that holds a reference may change
  // the count right after.
  int(CEF_CALLBACK* has_one_ref)(struct _cef_base_t* self);
} cef_base_t;

#if defined(_WIN32)
// The two platforms have records of the same name but different content, so code that fills one
// directly compiles on one platform only. MakeCefMainArgs hides the difference.
typedef struct _cef_main_args_t {
  void* instance;  // HINSTANCE of the executable module
} cef_main_args_t;
#else
// argv is borrowed: the record stores the pointer and copies none of the argument strings.
typedef struct _cef_main_args_t {
  int argc;
  char** argv;
} cef_main_args_t;
#endif

// The numbers cross the C boundary, so they must not be renumbered. DEBUG and VERBOSE share the
// value 1, which means a switch cannot have a case for both. DISABLE jumps to 99 and does not
// follow on from ERROR.
typedef enum {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// Packed with alpha in the top byte, then red, green and blue: 0xFFFF0000 is opaque red, and
// 0x00FF0000 is the same red fully transparent.
typedef uint32_t cef_color_t;

// Start from a zeroed record, so that unset strings are null with length 0 and unset flags are 0,
// then set size and the wanted members. A string placed here from CefStringIn::record() is a
// shallow copy, so its text must live until the runtime has read the settings.
typedef struct _cef_settings_t {
  // Must be sizeof(cef_settings_t), which lets the runtime compare its own idea of the record with
  // the caller's.
  size_t size;
  int single_process;
  int no_sandbox;
  // Embedded by value, not by pointer, so it takes three machine words. On 32-bit Windows it
  // starts at 12 and the next member follows at 24.
  cef_string_t browser_subprocess_path;
  int multi_threaded_message_loop;
  int windowless_rendering_enabled;
  int command_line_args_disabled;
  cef_string_t cache_path;
  cef_string_t user_data_path;
  int persist_session_cookies;
  int persist_user_preferences;
  cef_string_t user_agent;
  cef_string_t product_version;
  cef_string_t locale;
  cef_string_t log_file;
  // The enumeration takes four bytes; a narrower underlying type could move the strings after it.
  cef_log_severity_t log_severity;
  cef_string_t javascript_flags;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  int pack_loading_disabled;
  int remote_debugging_port;
  int uncaught_exception_stack_size;
  int context_safety_implementation;
  int ignore_certificate_errors;
  cef_color_t background_color;
  cef_string_t accept_language_list;
} cef_settings_t;

// A tri-state of the browser settings: the default leaves the choice to the
// runtime (and its command line).
typedef enum {
  STATE_DEFAULT = 0,
  STATE_ENABLED,
  STATE_DISABLED,
} cef_state_t;

#if defined(_WIN32)
typedef void* cef_window_handle_t;  // HWND

// What CreateWindowEx gets, then the windowless mode's two members.
typedef struct _cef_window_info_t {
  uint32_t ex_style;  // DWORD
  cef_string_t window_name;
  uint32_t style;  // DWORD
  int x;
  int y;
  int width;
  int height;
  cef_window_handle_t parent_window;
  void* menu;  // HMENU
  int windowless_rendering_enabled;
  int transparent_painting_enabled;
  cef_window_handle_t window;
} cef_window_info_t;
#else
typedef unsigned long cef_window_handle_t;  // an X11 Window

typedef struct _cef_window_info_t {
  unsigned int x;
  unsigned int y;
  unsigned int width;
  unsigned int height;
  cef_window_handle_t parent_window;
  int windowless_rendering_enabled;
  int transparent_painting_enabled;
  cef_window_handle_t window;
} cef_window_info_t;
#endif

typedef struct _cef_browser_settings_t {
  size_t size;
  int windowless_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sans_serif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  int default_font_size;
  int default_fixed_font_size;
  int minimum_font_size;
  int minimum_logical_font_size;
  cef_string_t default_encoding;
  cef_state_t remote_fonts;
  cef_state_t javascript;
  cef_state_t javascript_open_windows;
  cef_state_t javascript_close_windows;
  cef_state_t javascript_access_clipboard;
  cef_state_t javascript_dom_paste;
  cef_state_t caret_browsing;
  cef_state_t plugins;
  cef_state_t universal_access_from_file_urls;
  cef_state_t file_access_from_file_urls;
  cef_state_t web_security;
  cef_state_t image_loading;
  cef_state_t image_shrink_standalone_to_fit;
  cef_state_t text_area_resize;
  cef_state_t tab_to_links;
  cef_state_t local_storage;
  cef_state_t databases;
  cef_state_t application_cache;
  cef_state_t webgl;
  cef_color_t background_color;
  cef_string_t accept_language_list;
} cef_browser_settings_t;

typedef enum {
  PID_BROWSER,
  PID_RENDERER,
} cef_process_id_t;

typedef enum {
  TID_UI = 0,
  TID_DB,
  TID_FILE,
  TID_FILE_USER_BLOCKING,
  TID_PROCESS_LAUNCHER,
  TID_CACHE,
  TID_IO,
  TID_RENDERER,
} cef_thread_id_t;

typedef enum {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED = 1,
  TS_PROCESS_CRASHED = 2,
} cef_termination_status_t;

// Network error codes (negative) and the other enumerations the handlers
// pass but this side never interprets travel as plain ints.
typedef int cef_errorcode_t;

// The values are positions in the list, not percentages: SCALE_FACTOR_200P is 7. Inserting a
// member would shift all that come after it.
typedef enum {
  SCALE_FACTOR_NONE = 0,
  SCALE_FACTOR_100P,
  SCALE_FACTOR_125P,
  SCALE_FACTOR_133P,
  SCALE_FACTOR_140P,
  SCALE_FACTOR_150P,
  SCALE_FACTOR_180P,
  SCALE_FACTOR_200P,
  SCALE_FACTOR_250P,
  SCALE_FACTOR_300P,
} cef_scale_factor_t;

// Counts up from 0 to NAVIGATION_OTHER at 5, so the order is part of the interface.
typedef enum {
  NAVIGATION_LINK_CLICKED = 0,
  NAVIGATION_FORM_SUBMITTED,
  NAVIGATION_BACK_FORWARD,
  NAVIGATION_RELOAD,
  NAVIGATION_FORM_RESUBMITTED,
  NAVIGATION_OTHER,
} cef_navigation_type_t;

}  // extern "C"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(cef_string_t) == 12,
              "A runtime string record is 12 bytes on the 32-bit build.");
static_assert(sizeof(cef_base_t) == 16, "The base record is 16 bytes on the 32-bit build.");
static_assert(sizeof(cef_main_args_t) == 4, "The main arguments hold only the instance handle.");
static_assert(sizeof(cef_log_severity_t) == 4, "The log severity is a 32-bit enumeration.");
static_assert(offsetof(cef_settings_t, size) == 0, "size is at offset 0.");
static_assert(offsetof(cef_settings_t, single_process) == 4, "single_process is at offset 4.");
static_assert(offsetof(cef_settings_t, no_sandbox) == 8, "no_sandbox is at offset 8.");
static_assert(offsetof(cef_settings_t, browser_subprocess_path) == 12,
              "browser_subprocess_path is at offset 12.");
static_assert(offsetof(cef_settings_t, multi_threaded_message_loop) == 24,
              "multi_threaded_message_loop is at offset 24.");
static_assert(offsetof(cef_settings_t, windowless_rendering_enabled) == 28,
              "windowless_rendering_enabled is at offset 28.");
static_assert(offsetof(cef_settings_t, command_line_args_disabled) == 32,
              "command_line_args_disabled is at offset 32.");
static_assert(offsetof(cef_settings_t, cache_path) == 36, "cache_path is at offset 36.");
static_assert(offsetof(cef_settings_t, user_data_path) == 48, "user_data_path is at offset 48.");
static_assert(offsetof(cef_settings_t, persist_session_cookies) == 60,
              "persist_session_cookies is at offset 60.");
static_assert(offsetof(cef_settings_t, persist_user_preferences) == 64,
              "persist_user_preferences is at offset 64.");
static_assert(offsetof(cef_settings_t, user_agent) == 68, "user_agent is at offset 68.");
static_assert(offsetof(cef_settings_t, product_version) == 80, "product_version is at offset 80.");
static_assert(offsetof(cef_settings_t, locale) == 92, "locale is at offset 92.");
static_assert(offsetof(cef_settings_t, log_file) == 104, "log_file is at offset 104.");
static_assert(offsetof(cef_settings_t, log_severity) == 116, "log_severity is at offset 116.");
static_assert(offsetof(cef_settings_t, javascript_flags) == 120,
              "javascript_flags is at offset 120.");
static_assert(offsetof(cef_settings_t, resources_dir_path) == 132,
              "resources_dir_path is at offset 132.");
static_assert(offsetof(cef_settings_t, locales_dir_path) == 144,
              "locales_dir_path is at offset 144.");
static_assert(offsetof(cef_settings_t, pack_loading_disabled) == 156,
              "pack_loading_disabled is at offset 156.");
static_assert(offsetof(cef_settings_t, remote_debugging_port) == 160,
              "remote_debugging_port is at offset 160.");
static_assert(offsetof(cef_settings_t, uncaught_exception_stack_size) == 164,
              "uncaught_exception_stack_size is at offset 164.");
static_assert(offsetof(cef_settings_t, context_safety_implementation) == 168,
              "context_safety_implementation is at offset 168.");
static_assert(offsetof(cef_settings_t, ignore_certificate_errors) == 172,
              "ignore_certificate_errors is at offset 172.");
static_assert(offsetof(cef_settings_t, background_color) == 176,
              "background_color is at offset 176.");
static_assert(offsetof(cef_settings_t, accept_language_list) == 180,
              "accept_language_list is at offset 180.");
static_assert(sizeof(cef_settings_t) == 192,
              "The settings record is 192 bytes on the 32-bit build.");
static_assert(offsetof(cef_window_info_t, ex_style) == 0, "ex_style is at offset 0.");
static_assert(offsetof(cef_window_info_t, window_name) == 4, "window_name is at offset 4.");
static_assert(offsetof(cef_window_info_t, style) == 16, "style is at offset 16.");
static_assert(offsetof(cef_window_info_t, x) == 20, "x is at offset 20.");
static_assert(offsetof(cef_window_info_t, y) == 24, "y is at offset 24.");
static_assert(offsetof(cef_window_info_t, width) == 28, "width is at offset 28.");
static_assert(offsetof(cef_window_info_t, height) == 32, "height is at offset 32.");
static_assert(offsetof(cef_window_info_t, parent_window) == 36, "parent_window is at offset 36.");
static_assert(offsetof(cef_window_info_t, menu) == 40, "menu is at offset 40.");
static_assert(offsetof(cef_window_info_t, windowless_rendering_enabled) == 44,
              "windowless_rendering_enabled is at offset 44.");
static_assert(offsetof(cef_window_info_t, transparent_painting_enabled) == 48,
              "transparent_painting_enabled is at offset 48.");
static_assert(offsetof(cef_window_info_t, window) == 52, "window is at offset 52.");
static_assert(sizeof(cef_window_info_t) == 56,
              "The window information is 56 bytes on the 32-bit build.");
static_assert(sizeof(cef_state_t) == 4, "A setting's state is a 32-bit enumeration.");
static_assert(offsetof(cef_browser_settings_t, size) == 0, "size is at offset 0.");
static_assert(offsetof(cef_browser_settings_t, windowless_frame_rate) == 4,
              "windowless_frame_rate is at offset 4.");
static_assert(offsetof(cef_browser_settings_t, standard_font_family) == 8,
              "standard_font_family is at offset 8.");
static_assert(offsetof(cef_browser_settings_t, fixed_font_family) == 20,
              "fixed_font_family is at offset 20.");
static_assert(offsetof(cef_browser_settings_t, serif_font_family) == 32,
              "serif_font_family is at offset 32.");
static_assert(offsetof(cef_browser_settings_t, sans_serif_font_family) == 44,
              "sans_serif_font_family is at offset 44.");
static_assert(offsetof(cef_browser_settings_t, cursive_font_family) == 56,
              "cursive_font_family is at offset 56.");
static_assert(offsetof(cef_browser_settings_t, fantasy_font_family) == 68,
              "fantasy_font_family is at offset 68.");
static_assert(offsetof(cef_browser_settings_t, default_font_size) == 80,
              "default_font_size is at offset 80.");
static_assert(offsetof(cef_browser_settings_t, default_fixed_font_size) == 84,
              "default_fixed_font_size is at offset 84.");
static_assert(offsetof(cef_browser_settings_t, minimum_font_size) == 88,
              "minimum_font_size is at offset 88.");
static_assert(offsetof(cef_browser_settings_t, minimum_logical_font_size) == 92,
              "minimum_logical_font_size is at offset 92.");
static_assert(offsetof(cef_browser_settings_t, default_encoding) == 96,
              "default_encoding is at offset 96.");
static_assert(offsetof(cef_browser_settings_t, remote_fonts) == 108,
              "remote_fonts is at offset 108.");
static_assert(offsetof(cef_browser_settings_t, javascript) == 112, "javascript is at offset 112.");
static_assert(offsetof(cef_browser_settings_t, javascript_open_windows) == 116,
              "javascript_open_windows is at offset 116.");
static_assert(offsetof(cef_browser_settings_t, javascript_close_windows) == 120,
              "javascript_close_windows is at offset 120.");
static_assert(offsetof(cef_browser_settings_t, javascript_access_clipboard) == 124,
              "javascript_access_clipboard is at offset 124.");
static_assert(offsetof(cef_browser_settings_t, javascript_dom_paste) == 128,
              "javascript_dom_paste is at offset 128.");
static_assert(offsetof(cef_browser_settings_t, caret_browsing) == 132,
              "caret_browsing is at offset 132.");
static_assert(offsetof(cef_browser_settings_t, plugins) == 136, "plugins is at offset 136.");
static_assert(offsetof(cef_browser_settings_t, universal_access_from_file_urls) == 140,
              "universal_access_from_file_urls is at offset 140.");
static_assert(offsetof(cef_browser_settings_t, file_access_from_file_urls) == 144,
              "file_access_from_file_urls is at offset 144.");
static_assert(offsetof(cef_browser_settings_t, web_security) == 148,
              "web_security is at offset 148.");
static_assert(offsetof(cef_browser_settings_t, image_loading) == 152,
              "image_loading is at offset 152.");
static_assert(offsetof(cef_browser_settings_t, image_shrink_standalone_to_fit) == 156,
              "image_shrink_standalone_to_fit is at offset 156.");
static_assert(offsetof(cef_browser_settings_t, text_area_resize) == 160,
              "text_area_resize is at offset 160.");
static_assert(offsetof(cef_browser_settings_t, tab_to_links) == 164,
              "tab_to_links is at offset 164.");
static_assert(offsetof(cef_browser_settings_t, local_storage) == 168,
              "local_storage is at offset 168.");
static_assert(offsetof(cef_browser_settings_t, databases) == 172, "databases is at offset 172.");
static_assert(offsetof(cef_browser_settings_t, application_cache) == 176,
              "application_cache is at offset 176.");
static_assert(offsetof(cef_browser_settings_t, webgl) == 180, "webgl is at offset 180.");
static_assert(offsetof(cef_browser_settings_t, background_color) == 184,
              "background_color is at offset 184.");
static_assert(offsetof(cef_browser_settings_t, accept_language_list) == 188,
              "accept_language_list is at offset 188.");
static_assert(sizeof(cef_browser_settings_t) == 200,
              "The browser settings record is 200 bytes on the 32-bit build.");
#endif

// The main arguments of this platform: the instance handle on Windows,
// argc/argv elsewhere.
inline cef_main_args_t MakeCefMainArgs(int argc, char** argv, void* instance) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  // argc and argv are dropped on Windows; the record has room for the handle alone.
  return cef_main_args_t{instance};
#else
  (void)instance;
  // The braces fill the members in declaration order, so argc must stay before argv in the record.
  return cef_main_args_t{argc, argv};
#endif
}
// NOLINTEND(readability-identifier-naming)
