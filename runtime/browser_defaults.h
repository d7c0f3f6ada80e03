// Window information and settings for a browser of a process that shows no
// window of its own (a tool, a service, a test). The runtime makes no browser
// without both records: it answers 0 (null for the synchronous form) when
// either is missing.
#pragma once

#include "runtime/cef_types.h"

namespace cef {

// A top-level browser window that is never shown: on Windows an overlapped
// window without WS_VISIBLE at the system's default place and size; elsewhere
// a window without a parent. Windowed rendering, so no render handler is
// needed.
cef_window_info_t HiddenWindowInfo();

// Every setting at the runtime's default, with the record's size set.
cef_browser_settings_t DefaultBrowserSettings();

}  // namespace cef
