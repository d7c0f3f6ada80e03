// Runtime process messages and the channel's plain values, both ways: what
// vezav-host sends as it was asked, and what it prints of what arrives.
#pragma once

#include "channel/channel.h"
#include "runtime/cef_wrappers.h"

namespace host {

// Writes a channel value into a runtime list entry, nested containers and
// binaries included.
void SetListEntry(const cef::CefListValue& list, size_t index, const channel::Value& value);

// A new runtime process message with the message's name and arguments; empty
// when the runtime makes none (for an empty name).
cef::CefProcessMessage NewProcessMessage(const channel::Message& message);

// The message's name and arguments as channel values. An entry of a kind the
// channel has no value for (none, or an invalid one) reads as null; lists
// and dictionaries nested deeper than the channel carries read as null too.
channel::Message ReadProcessMessage(const cef::CefProcessMessage& message);

}  // namespace host
