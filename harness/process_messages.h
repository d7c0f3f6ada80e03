// Runtime process messages built from the channel's plain values, as the
// browser process would send them.
#pragma once

#include "channel/channel.h"
#include "runtime/cef_wrappers.h"

namespace vezav_harness {

// Writes a channel value into a runtime list entry, nested containers and
// binaries included.
void SetListEntry(const cef::CefListValue& list, size_t index, const channel::Value& value);

// A new runtime process message with the message's name and arguments; empty
// when the runtime makes none (for an empty name).
cef::CefProcessMessage NewProcessMessage(const channel::Message& message);

}  // namespace vezav_harness
