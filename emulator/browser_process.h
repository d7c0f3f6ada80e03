// The browser process (browser_process.cpp), from cef_initialize to
// cef_shutdown: its UI thread's loop, its browsers and their renderers.
#pragma once

#include "emulator/held.h"
#include "runtime/cef_capi.h"

namespace emu {

// Starts it with the calling thread as its UI thread, after the command-line
// hook ran.
void StartBrowserProcess(const cef_settings_t* settings);
// With `callClient`, destroys the open browsers (on_before_close, no
// do_close), ends the renderers and releases the tasks not run, and ends the
// process (runtime_crash) when called inside a task or callback; otherwise (emu_reset, the
// library's unload) kills the renderers and lets go of the system's objects
// without calling them.
void StopBrowserProcess(bool callClient);
bool BrowserProcessRunning();
// A browser of the browser process, loading `url`. Sync (on the UI thread
// only) answers it with a reference for the caller; async creates it in a
// task and answers a non-null token. Null when no browser process runs.
cef_browser_t* CreateBrowser(Held<cef_client_t> client, const cef_string_t* url, bool sync);
// The loop's calls, on the UI thread only: on another, they do nothing
// (traced not_on_ui_thread), where the runtime asserts in debug builds only.
void RunMessageLoop();
void QuitMessageLoop();
void DoMessageLoopWork();
// False (traced not_on_ui_thread) when a browser process runs and the caller
// is not on its UI thread: cef_shutdown then does nothing.
bool OnUiThreadIfRunning(const char* entry);

}  // namespace emu
