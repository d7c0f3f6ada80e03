// What vezav-host prints for each message the renderer sends.
#pragma once

#include <string>

#include "channel/channel.h"

namespace host {

// True when `message` answers the script request `id`: a reply message
// whose first argument is that identifier, well-formed or not.
bool IsReplyTo(const channel::Message& message, const std::u16string& id);

// One JSON line, without its line end. A well-formed reply (three
// arguments: identifier string; null, bool, int, double or string; error
// string) prints as {"id":ID,"type":T,"value":V,"error":TEXT}; any other
// message as {"message":NAME,"arguments":[{"type":T,"value":V},...]}.
// Always valid UTF-8.
std::string FormatReceived(const channel::Message& message);

}  // namespace host
