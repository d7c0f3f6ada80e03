// What the emulator's browser process and a renderer it started say to each
// other over the renderer channel (--emu-browser-channel): every frame is a
// channel message whose first two arguments are a kind and a browser
// identifier. A process message travels under its own name with its own
// arguments after those two, so that it keeps its nesting depth and, but for
// a few bytes, its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "channel/channel.h"

namespace emu::browser_channel {

// The renderer's switch that selects this protocol.
inline constexpr char16_t kSwitch[] = u"emu-browser-channel";

enum class Kind : int32_t {
  // Both ways: a process message of the browser.
  kMessage = 0,
  // To the renderer: a new browser, its view without a document yet; the
  // name is its URL, the argument, if any, its pages' accept languages.
  kCreate = 1,
  // To the renderer: the browser is gone.
  kClose = 2,
  // To the renderer, for tests: ends the process as a crash (abort), or
  // with the exit code that follows.
  kCrash = 3,
  kExit = 4,
  // To the browser process: the page's context exists and its scripts are
  // about to run; they ran.
  kLoadStarted = 5,
  kLoadEnded = 6,
  // To the renderer: the browser's page loads (again, after a reload): its
  // context is made and the script texts after the document's HTML (the
  // first argument) run in order; the name is its URL.
  kLoad = 7,
  // To the browser process: a line of the page's console (console.h's
  // ConsoleFrame), never a process message of the browser's.
  kConsoleMessage = 8,
  // To the browser process: the page asks for another document, the URL in
  // the name.
  kNavigate = 9,
  // To the browser process: the page's alert, confirm or prompt, which the
  // renderer waits on; the arguments its type (cef_jsdialog_type_t), message,
  // default prompt text and origin URL.
  kDialog = 10,
  // To the renderer: the dialog's answer; the arguments whether the client's
  // handler gave it (else the emulator dismissed it), success, user input.
  kDialogReply = 11,
};

inline constexpr size_t kHeader = 2;

inline channel::Message Wrap(Kind kind, int32_t browser, channel::Message message) {
  channel::List arguments;
  arguments.reserve(message.Arguments.size() + kHeader);
  arguments.push_back(channel::Value{static_cast<int32_t>(kind)});
  arguments.push_back(channel::Value{browser});
  for (channel::Value& value : message.Arguments) arguments.push_back(std::move(value));
  return {std::move(message.Name), std::move(arguments)};
}

struct Unwrapped {
  Kind kind;
  int32_t browser;
  channel::Message message;
};

// Null for a frame that carries no header.
inline std::optional<Unwrapped> Unwrap(channel::Message frame) {
  if (frame.Arguments.size() < kHeader) return std::nullopt;
  const auto* kind = std::get_if<int32_t>(&frame.Arguments[0].Data);
  const auto* browser = std::get_if<int32_t>(&frame.Arguments[1].Data);
  if (kind == nullptr || browser == nullptr) return std::nullopt;
  Unwrapped out{static_cast<Kind>(*kind), *browser, {std::move(frame.Name), {}}};
  out.message.Arguments.assign(std::make_move_iterator(frame.Arguments.begin() + kHeader),
                               std::make_move_iterator(frame.Arguments.end()));
  return out;
}

}  // namespace emu::browser_channel
