// What vezav-host prints for each message the renderer sends and each line
// of the page's console.
#pragma once

#include <string>

#include "channel/channel.h"

namespace host {

// A reply's JSON line, without its line end:
// {"id":ID,"type":T,"value":V,"error":TEXT}, T one of null, bool, int,
// double, string. Always valid UTF-8.
std::string FormatReply(const std::u16string& id, const channel::Value& result,
                        const std::u16string& error);

// One JSON line, without its line end. A well-formed reply (three
// arguments: identifier string; null, bool, int, double or string; error
// string) prints as FormatReply does; any other message as
// {"message":NAME,"arguments":[{"type":T,"value":V},...]}.
// Always valid UTF-8.
std::string FormatReceived(const channel::Message& message);

// A line of the page's console, without its line end:
// {"console":TEXT,"source":SOURCE,"line":N}. Always valid UTF-8.
std::string FormatConsole(const std::u16string& message, const std::u16string& source, int line);

}  // namespace host
