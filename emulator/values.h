// The runtime's list values and process messages as the emulator makes them
// (values.cpp), and their translation from and to the channel's messages.
#pragma once

#include <optional>

#include "channel/channel.h"
#include "runtime/cef_capi.h"

namespace emu {

// A new, empty list value; the caller owns its reference.
cef_list_value_t* NewListValue();
// An empty list the runtime lends to a callback (on_render_thread_created's
// extra information): read-only, owned by the runtime, until EndLending
// makes it invalid, even where the system still holds it. The caller owns
// its reference.
cef_list_value_t* NewLentList();
void EndLending(cef_list_value_t* list);
// A new process message with the channel message's name and arguments; the
// caller owns its reference. A `received` message is read-only, arguments
// included, as the runtime delivers one, until EndDelivery.
cef_process_message_t* NewProcessMessage(const channel::Message& message, bool received = false);
// After the receiving callback returned: the message and its argument list
// are invalid from now on, even where the system still holds them.
void EndDelivery(cef_process_message_t* message);
// The name and arguments of one of the emulator's messages, or null for a
// message of another origin.
std::optional<channel::Message> ToChannelMessage(cef_process_message_t* message);

}  // namespace emu
