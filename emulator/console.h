// A page's console (console.cpp): the `console` object of every main-frame
// context, what its calls say as the runtime's renderer reports them to the
// browser process, and, there, the client's display handler that hears it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel/channel.h"
#include "runtime/cef_capi.h"

namespace emu {

// One console line: its level (the runtime's log severity: "log", "info",
// "warning", "error" or "debug"), its text, and where the call came from
// (the script's name, the page's URL for a page script, empty for eval'd
// code; the 1-based line, 0 when no script called).
struct ConsoleMessage {
  std::string level;
  std::u16string message;
  std::u16string source;
  int line = 0;
};

// Where a page's console lines go; answers whether the line went out.
using ConsoleSink = std::function<bool(const ConsoleMessage& message)>;

struct Page;

// Puts `console` on the global of `context` (the page's main-frame context,
// borrowed), before any of the page's scripts runs. Its lines go to the
// page's console sink (browser.h's PageIdentity) while the page lives; a
// page script (the engine's script "page") reports the page's URL as its
// source. A line with no sink to take it (no browser process to hear it, or
// the page closed) is traced as console_message_unsent.
void DefineConsole(cef_v8context_t* context, std::weak_ptr<Page> page);

// A console line as the renderer's channel carries it (the browser
// channel's kConsoleMessage frame, before its header), and back; null for a
// frame that is not one.
channel::Message ConsoleFrame(const ConsoleMessage& message);
std::optional<ConsoleMessage> ReadConsoleFrame(const channel::Message& frame);

// Browser process, UI thread: the line of browser `id` goes to the client's
// display handler, if it offers one with on_console_message, and to the
// trace (console_message, with whether the client handled it).
void DeliverConsoleMessage(cef_client_t* client, cef_browser_t* browser, int id,
                           const ConsoleMessage& message);

}  // namespace emu
