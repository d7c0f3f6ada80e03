// What vezav-host is asked to do: its command line and its JSON-lines
// request files, read into the messages it sends to the renderer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/protocol.h"
#include "channel/channel.h"
#include "core/VezaV.ScriptClient.h"
#include "tools/host_values.h"

namespace host {

struct Request {
  channel::Message Message;
  // True for script requests: the reply carrying the identifier (the first
  // argument) is awaited.
  bool AwaitsReply = false;
  // Says which request this is in messages to the user.
  std::string Label;
  // A structured request (its message then holds the identifier, kind and
  // text alone); its reply prints as FormatTreeReply does.
  std::optional<VezaV::TScriptTreeRequest> Tree;

  const std::u16string& Id() const;
};

struct Options {
  std::u16string Subprocess;  // empty: vezav-subprocess beside vezav-host
  std::u16string Page;        // empty: none
  double TimeoutSeconds = 30;
  bool Stats = false;
  bool Help = false;
  std::vector<Request> Requests;
};

// Reads the arguments after the program name. Script requests without an
// identifier of their own get their position among all requests ("1",
// "2", ...). Throws BadArguments.
Options ParseCommandLine(const std::vector<std::u16string>& arguments);

// Appends the requests of a JSON-lines text to `requests`, numbered after
// those already there. Throws BadArguments naming the line.
void ParseRequestLines(std::string_view text, std::vector<Request>& requests);

// The usage text, exit codes included.
std::string UsageText();

}  // namespace host
