// The renderer (renderer.cpp): its pages' main-frame contexts and its run
// until the channel closes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/cef_capi.h"

namespace emu {

struct Page;

// Makes the page's main-frame context, its console and page API put on it
// before the extensions registered so far run, and announces it to `handler`
// (may be null) from inside the creation, as the runtime does: `made` sees
// it first, and it is the page's before on_context_created, so that the
// handler's own get_v8context answers it.
// When the creation failed (traced by NewContext) nothing is announced.
// `browser` and `frame` are the page's, borrowed; `by` says what asked.
void CreateMainFrameContext(cef_render_process_handler_t* handler,
                            const std::shared_ptr<Page>& page, cef_browser_t* browser,
                            cef_frame_t* frame, const char* by,
                            const std::function<void(cef_v8context_t*)>& made = {});

// A local file's text (UTF-8), or null when it cannot be read.
std::optional<std::u16string> ReadTextFile(const std::u16string& path);

// Runs the page and its channel until the channel closes, its pages' tasks
// (timers, animation frames) between the messages (emulator/event_loop.h). `pageScriptPath`,
// when given, names a UTF-8 file evaluated in the page's context first. With
// `browserChannel` the renderer serves the emulator's browser process instead
// (emulator/browser_channel.h): as many pages as it creates, no page of its
// own. With `inProcess` (single-process mode) the channel is that pair of
// pipes, on a thread of the browser process.
struct InProcessChannel;
void RunRenderer(cef_app_t* app, const std::u16string* pageScriptPath, bool browserChannel,
                 const InProcessChannel* inProcess = nullptr);

}  // namespace emu
