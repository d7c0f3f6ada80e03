// What a page finds on its window besides the script engine's built-ins
// (page_api.cpp, page_api_script.h): location, navigator, history, screen
// and the view, localStorage and sessionStorage, atob and btoa, alert,
// confirm and prompt, crypto, TextEncoder and TextDecoder, DOMException and
// Storage.
#pragma once

#include <string>

#include "runtime/cef_capi.h"

namespace emu {

// Puts them on the global object of a new main-frame context, before any
// script of the page runs. `browser` and `frame` are the page's, borrowed.
// A failure is traced ("page_api_failed") and leaves the page without them.
void InstallPageApi(cef_v8context_t* context, cef_browser_t* browser, cef_frame_t* frame);

// The languages the browser process gives the browser's pages (its settings'
// accept_language_list, comma-separated); none given: the renderer's locale.
void SetAcceptLanguages(int browser, std::u16string languages);

}  // namespace emu
