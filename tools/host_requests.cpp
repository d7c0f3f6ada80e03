#include "tools/host_requests.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf.h"
#include "core/VezaV.ScriptClient.h"
#include "tools/host_exit_codes.h"
#include "tools/host_trees.h"

namespace host {

namespace {

using nlohmann::json;

// Shortens for display only: 41 UTF-16 units come out as the first 40 followed by three dots, 40
// come out whole.
std::string Quoted(const std::u16string& text) {
  constexpr size_t kShown = 40;
  std::string shown = utf::ToUtf8(text.substr(0, kShown));
  return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

// Indexed by the numeric value of BridgeKind, so the order must follow that enumeration.
constexpr const char* kKindNames[] = {"get", "set", "has", "evaluate"};

// A script request at position `requests.size() + 1`; `id` null: numbered.
void AddScriptRequest(std::vector<Request>& requests, bridge::TBridgeKind kind,
                      const std::u16string* id, std::u16string text,
                      const channel::Value* value = nullptr) {
  const std::u16string identifier = id != nullptr ? *id : utf::Decimal(requests.size() + 1);
  Request request;
  request.AwaitsReply = true;
  request.Label = std::string(kKindNames[static_cast<int>(kind)]) + " " + Quoted(text) + " (id " +
                  Quoted(identifier) + ")";
  request.Message.Name = bridge::kBridgeRequestName;
  request.Message.Arguments = {{identifier}, {static_cast<int32_t>(kind)}, {std::move(text)}};
  if (value != nullptr) request.Message.Arguments.push_back(*value);
  requests.push_back(std::move(request));
}

constexpr const char* kTreeKindNames[] = {"tree-get", "tree-set", "tree-has", "tree-eval", "call"};

// A structured request, numbered as AddScriptRequest numbers.
void AddTreeRequest(std::vector<Request>& requests, bridge::TScriptKind kind,
                    const std::u16string* id, std::u16string text,
                    VezaV::TScriptTree value = VezaV::TUndefined{},
                    std::vector<VezaV::TScriptTree> arguments = {}) {
  const std::u16string identifier = id != nullptr ? *id : utf::Decimal(requests.size() + 1);
  Request request;
  request.AwaitsReply = true;
  request.Label = std::string(kTreeKindNames[static_cast<int>(kind)]) + " " + Quoted(text) +
                  " (id " + Quoted(identifier) + ")";
  request.Message.Name = bridge::kScriptRequestName;
  request.Message.Arguments = {{identifier}, {static_cast<int32_t>(kind)}, {text}};
  request.Tree =
      VezaV::TScriptTreeRequest{kind, std::move(text), std::move(value), std::move(arguments)};
  requests.push_back(std::move(request));
}

// The requests that take a text alone, by their key in a request line and
// their option: the kind's number, and whether structured.
struct TTextKind {
  const char* Key;
  const char16_t* Option;
  int Kind;
  bool Tree;
};
constexpr TTextKind kTextKinds[] = {
    {"get", u"--get", 0, false},          {"has", u"--has", 2, false},
    {"eval", u"--eval", 3, false},        {"tree_get", u"--tree-get", 0, true},
    {"tree_has", u"--tree-has", 2, true}, {"tree_eval", u"--tree-eval", 3, true}};

void AddTextRequest(std::vector<Request>& requests, const TTextKind& textKind,
                    const std::u16string* id, std::u16string text) {
  if (textKind.Tree) {
    AddTreeRequest(requests, static_cast<bridge::TScriptKind>(textKind.Kind), id, std::move(text));
  } else {
    AddScriptRequest(requests, static_cast<bridge::TBridgeKind>(textKind.Kind), id,
                     std::move(text));
  }
}

// A call's arguments: a JSON array of plain values.
std::vector<VezaV::TScriptTree> CallArguments(const nlohmann::ordered_json& array) {
  if (!array.is_array()) throw BadArguments("a call's arguments are a JSON array");
  std::vector<VezaV::TScriptTree> arguments;
  for (const auto& argument : array) arguments.push_back(TreeFromJson(argument));
  return arguments;
}

void AddRunInRender(std::vector<Request>& requests, const std::vector<std::u16string>& parts) {
  Request request;
  request.Label = "run-in-render";
  request.Message.Name = bridge::kRunInRenderName;
  for (const auto& part : parts) {
    const bool hex =
        !part.empty() && part.find_first_not_of(u"0123456789abcdefABCDEF") == std::u16string::npos;
    if (!hex) throw BadArguments("run-in-render takes hexadecimal digits: " + Quoted(part));
    request.Message.Arguments.push_back({part});
    request.Label += ' ';
    request.Label += utf::ToUtf8(part);
  }
  requests.push_back(std::move(request));
}

channel::Value LiteralArgument(const std::u16string& text) {
  json literal;
  // The operand has to be JSON itself, so a string needs its own quotes: hello is refused, "hello"
  // is a string. ValueFromLiteral stays outside the try, so an error it raises is not reworded as
  // a syntax error.
  try {
    literal = json::parse(utf::ToUtf8(text));
  } catch (const json::exception&) {
    throw BadArguments("not a JSON literal: " + Quoted(text));
  }
  return ValueFromLiteral(literal);
}

// JSON of a request line nests at most this deep for any value the channel
// carries (each list or dictionary is two levels: its object and its value).
// Deeper text is refused while it is read, before a tree of it is built or
// anything walks it.
constexpr int kMaxLineDepth = 2 * channel::kMaxNesting + 4;

template <class Json>
Json ParseLine(std::string_view line) {
  return Json::parse(line, [](int depth, typename Json::parse_event_t, Json&) {
    if (depth > kMaxLineDepth) throw BadArguments(kTooDeepText);
    return true;
  });
}

// Plain JSON of the command line, its members in the order written.
nlohmann::ordered_json JsonArgument(const std::u16string& text) {
  try {
    return ParseLine<nlohmann::ordered_json>(utf::ToUtf8(text));
  } catch (const nlohmann::ordered_json::exception&) {
    throw BadArguments("not JSON: " + Quoted(text));
  }
}

// The member must exist: indexing a const json object with a missing key is undefined, so callers
// test contains first.
std::u16string TextMember(const json& line, const char* key) {
  const json& member = line[key];
  if (!member.is_string()) throw BadArguments(std::string(key) + " takes a string");
  const std::string& text = member.get_ref<const std::string&>();
  // ASCII, as texts of a hundred million characters mostly are, is widened
  // as it is, sparing their code points a detour.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return std::u16string(text.begin(), text.end());
  }
  return utf::ToUtf16(text);
}

// Refuses leftovers, so a misspelt or misplaced member is reported and not silently ignored:
// {"get":"a","value":1} fails on value.
void ExpectOnly(const json& line, std::initializer_list<const char*> keys) {
  for (const auto& [key, member] : line.items()) {
    bool known = false;
    for (const char* allowed : keys) known = known || key == allowed;
    if (!known) throw BadArguments("unexpected member " + key);
  }
}

// Replies are told apart by their identifier alone: a line's request under
// one of the script client's would have its reply complete the client's
// request.
void ExpectNotTheClientsIdentifier(const channel::Message& message) {
  if (message.Name != bridge::kBridgeRequestName || message.Arguments.empty()) return;
  const auto* id = std::get_if<std::u16string>(&message.Arguments[bridge::kBridgeRequestId].Data);
  if (id != nullptr && VezaV::TScriptClient::RequestIdOf(*id) != 0) {
    throw BadArguments("the identifier " + Quoted(*id) +
                       " is the script client's own: its reply would answer a script request");
  }
}

// A structured request's line; false when it is none. Read again with its
// members in order: an object sent to the page keeps the order written.
bool AddTreeRequestLine(const json& line, std::string_view text, const std::u16string* ownId,
                        std::vector<Request>& requests) {
  if (line.contains("tree_set")) {
    ExpectOnly(line, {"tree_set", "value", "id"});
    if (!line.contains("value")) throw BadArguments("tree_set needs a value");
    AddTreeRequest(requests, bridge::TScriptKind::Set, ownId, TextMember(line, "tree_set"),
                   TreeFromJson(ParseLine<nlohmann::ordered_json>(text)["value"]));
    return true;
  }
  if (line.contains("call")) {
    ExpectOnly(line, {"call", "arguments", "id"});
    const nlohmann::ordered_json ordered = ParseLine<nlohmann::ordered_json>(text);
    AddTreeRequest(requests, bridge::TScriptKind::Call, ownId, TextMember(line, "call"),
                   VezaV::TUndefined{},
                   CallArguments(ordered.value("arguments", nlohmann::ordered_json::array())));
    return true;
  }
  return false;
}

void AddRequestLine(const json& line, std::string_view text, std::vector<Request>& requests) {
  if (!line.is_object()) throw BadArguments("a request is a JSON object");
  std::u16string id;
  const bool hasId = line.contains("id");
  if (hasId) id = TextMember(line, "id");
  const std::u16string* ownId = hasId ? &id : nullptr;
  if (AddTreeRequestLine(line, text, ownId, requests)) return;
  for (const TTextKind& textKind : kTextKinds) {
    if (line.contains(textKind.Key)) {
      ExpectOnly(line, {textKind.Key, "id"});
      AddTextRequest(requests, textKind, ownId, TextMember(line, textKind.Key));
      return;
    }
  }
  if (line.contains("set")) {
    ExpectOnly(line, {"set", "value", "id"});
    if (!line.contains("value")) throw BadArguments("set needs a value");
    const channel::Value value = ValueFromLiteral(line["value"]);
    AddScriptRequest(requests, bridge::TBridgeKind::Set, ownId, TextMember(line, "set"), &value);
  } else if (line.contains("run_in_render")) {
    ExpectOnly(line, {"run_in_render"});
    const json& parts = line["run_in_render"];
    if (!parts.is_array() || parts.size() != 3) {
      throw BadArguments("run_in_render takes three strings");
    }
    std::vector<std::u16string> texts;
    for (const json& part : parts) {
      if (!part.is_string()) throw BadArguments("run_in_render takes three strings");
      texts.push_back(utf::ToUtf16(part.get<std::string>()));
    }
    AddRunInRender(requests, texts);
  } else if (line.contains("message")) {
    ExpectOnly(line, {"message", "arguments"});
    Request request;
    request.Message.Name = TextMember(line, "message");
    request.Label = "message " + Quoted(request.Message.Name);
    const json arguments = line.value("arguments", json::array());
    if (!arguments.is_array()) throw BadArguments("arguments takes an array");
    for (const json& argument : arguments) {
      request.Message.Arguments.push_back(ValueFromJson(argument));
    }
    ExpectNotTheClientsIdentifier(request.Message);
    requests.push_back(std::move(request));
  } else {
    throw BadArguments(
        "a request has get, set, has, eval, tree_get, tree_set, tree_has, tree_eval, call, "
        "run_in_render or message");
  }
}

// The channel's reader would refuse a longer frame: the request is refused
// here instead of ending the session.
void ExpectCarried(const Request& request) {
  if (channel::Check(request.Message) == channel::Refusal::TooLarge) {
    throw BadArguments(request.Label + " is longer than the channel carries (256 MiB)");
  }
}

std::string ReadFile(const std::u16string& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) throw BadArguments("cannot read " + Quoted(path));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

double Seconds(const std::u16string& text) {
  const std::string digits = utf::ToUtf8(text);
  size_t used = 0;
  double seconds = 0;
  try {
    // stod stops at the first character it cannot use, so the count tells whether the whole
    // operand was a number: 30s gives 2 of 3 and is refused, 1e3 is 1000. It also accepts inf and
    // nan, hence the isfinite test below.
    seconds = std::stod(digits, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != digits.size() || !std::isfinite(seconds) || seconds <= 0) {
    throw BadArguments("--timeout takes a positive number of seconds: " + Quoted(text));
  }
  return seconds;
}

}  // namespace

const std::u16string& Request::Id() const {
  return std::get<std::u16string>(Message.Arguments.at(bridge::kBridgeRequestId).Data);
}

void ParseRequestLines(std::string_view text, std::vector<Request>& requests) {
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    try {
      AddRequestLine(ParseLine<json>(line), line, requests);
      ExpectCarried(requests.back());
    } catch (const std::exception& error) {
      throw BadArguments("line " + std::to_string(lineNumber) + ": " + error.what());
    }
  }
}

Options ParseCommandLine(const std::vector<std::u16string>& arguments) {
  Options options;
  size_t next = 0;
  std::u16string option;
  // The operands of the current option.
  auto take = [&](size_t count) {
    if (arguments.size() - next < count) {
      throw BadArguments(utf::ToUtf8(option) + " needs " + std::to_string(count) + " operand" +
                         (count > 1 ? "s" : ""));
    }
    std::vector<std::u16string> operands(arguments.begin() + static_cast<ptrdiff_t>(next),
                                         arguments.begin() + static_cast<ptrdiff_t>(next + count));
    next += count;
    return operands;
  };
  while (next < arguments.size()) {
    option = arguments[next++];
    const auto textKind = std::find_if(std::begin(kTextKinds), std::end(kTextKinds),
                                       [&](const TTextKind& k) { return option == k.Option; });
    if (textKind != std::end(kTextKinds)) {
      AddTextRequest(options.Requests, *textKind, nullptr, take(1)[0]);
    } else if (option == u"--set") {
      const auto operands = take(2);
      const channel::Value value = LiteralArgument(operands[1]);
      AddScriptRequest(options.Requests, bridge::TBridgeKind::Set, nullptr, operands[0], &value);
    } else if (option == u"--tree-set") {
      const auto operands = take(2);
      AddTreeRequest(options.Requests, bridge::TScriptKind::Set, nullptr, operands[0],
                     TreeFromJson(JsonArgument(operands[1])));
    } else if (option == u"--call") {
      const auto operands = take(2);
      AddTreeRequest(options.Requests, bridge::TScriptKind::Call, nullptr, operands[0],
                     VezaV::TUndefined{}, CallArguments(JsonArgument(operands[1])));
    } else if (option == u"--run-in-render") {
      AddRunInRender(options.Requests, take(3));
    } else if (option == u"--requests") {
      const std::u16string path = take(1)[0];
      try {
        ParseRequestLines(ReadFile(path), options.Requests);
      } catch (const BadArguments& error) {
        throw BadArguments(utf::ToUtf8(path) + ": " + error.what());
      }
    } else if (option == u"--subprocess") {
      options.Subprocess = take(1)[0];
    } else if (option == u"--page") {
      options.Page = take(1)[0];
    } else if (option == u"--timeout") {
      options.TimeoutSeconds = Seconds(take(1)[0]);
    } else if (option == u"--stats") {
      options.Stats = true;
    } else if (option == u"--help" || option == u"-h") {
      options.Help = true;
    } else {
      throw BadArguments("unknown argument " + Quoted(option));
    }
  }
  for (const Request& request : options.Requests) ExpectCarried(request);
  return options;
}

std::string UsageText() {
  std::ostringstream text;
  text << R"(usage: vezav-host [options] [requests]
A browser process on the runtime beside it (the emulator): loads the page
into a browser whose renderer is vezav-subprocess, sends the requests in
order through the script client and prints every reply, every other
message the renderer sends and every line of the page's console as one JSON
line.

requests (sent in the order given; script requests are numbered 1, 2, ... by
their position unless a file gives an "id"):
  --get NAME                 read a global
  --set NAME VALUE           assign a global; VALUE is a JSON literal: an
                             integer within signed 32 bits is an int, any
                             other number a double, true/false a bool,
                             "text" a string
  --has NAME                 whether a global exists
  --eval CODE                evaluate a script
  --tree-get NAME            structured requests: values as trees both
  --tree-set NAME JSON       ways (objects and arrays too), errors as data;
  --tree-has NAME            JSON is any plain JSON value (an integer within
  --tree-eval CODE           signed 32 bits an int, one within unsigned 32
                             bits a uint, any other number a double; object
                             members in the order written)
  --call PATH ARGUMENTS      call the page's function at a dotted path from
                             the global object ("app.api.sum"), never
                             evaluated as text, with ARGUMENTS, a JSON array
                             of plain values ("[]" for none)
  --run-in-render DATA CALLBACK NUMBER
                             hexadecimal digits each; never answered
  --requests FILE            JSON lines, one request each (blank lines
                             skipped): {"get":NAME}, {"set":NAME,"value":V},
                             {"has":NAME}, {"eval":CODE}, {"tree_get":NAME},
                             {"tree_set":NAME,"value":JSON},
                             {"tree_has":NAME}, {"tree_eval":CODE},
                             {"call":PATH,"arguments":[JSON,...]} (each with
                             an optional "id":TEXT), {"run_in_render":[D,C,N]},
                             {"message":NAME,"arguments":[{"type":T,"value":V}]}
                             with T null|bool|int|double|string|list|
                             dictionary|binary (V hexadecimal digits);
                             lists and dictionaries nest at most 64 deep,
                             as the channel carries them
options:
  --subprocess PATH          the renderer (default: vezav-subprocess beside
                             vezav-host)
  --page PATH                the page the browser loads (default: about:blank),
                             through its file URL: an .html or .htm page as
                             it is; any other file is a script, which runs
                             from a page of vezav-host's own, written to a
                             temporary file, whose one script element names
                             it
  --timeout SECONDS          the longest wait for the page's load, for each
                             reply and for the browser's close (default 30;
                             any length is waited for in full)
  --stats                    print requests, elapsed time, requests per second
                             and the renderer's peak memory (from the
                             emulator's trace) to standard error
  --help                     this text

output, one JSON line per message received, in arrival order:
  a reply:  {"id":ID,"type":"null|bool|int|double|string","value":V,"error":TEXT}
  other:    {"message":NAME,"arguments":[{"type":T,"value":V},...]}
  console:  {"console":TEXT,"source":URL,"line":N} for each console line of
            the page (console.log, warn, error ...: the runtime's text, the
            script's URL and line)
  (a reply to a "message" line of the bridge's request prints as a reply
  with the identifier that line gave; any identifier but the script
  client's own, "VezaV.ScriptClient:" and a number, which is refused)
  (a double that is not finite prints as null)
  a structured reply, in the same order:
            {"id":ID,"status":S,"value":TREE,"error":ERROR}
            S: answered, threw, not found, not convertible, over budget, no
            context, not a function or bad request (the renderer's); TREE
            null unless answered, else {"type":T,"value":V}: T undefined (V
            null), null, bool, int, uint, double (V a number or "NaN",
            "Infinity", "-Infinity"), string, date (V its time value or
            "NaN"), function (V its name), array (V [TREE,...]) or object
            (V [[NAME,TREE],...] in the page's order); ERROR null when
            answered, else {"message":M,"line":N,"start_column":N,
            "end_column":N,"source_line":S,"script_name":S,"frames":
            [{"function":F,"script":S,"line":N,"column":N},...],
            "path":P,"detail":D} (a thrown exception's message, place and
            stack; P the member path where a value's walk stopped, or the
            segment of a call's path that was missing or no function; D
            why, in a short text). Any status of the client's own ends the
            session as for the other requests.

exit codes:
)";
  text << "  " << kSuccess << "  every request answered, the browser closed\n"
       << "  " << kInternalError << "  an internal error\n"
       << "  " << kBadArguments << "  bad arguments\n"
       << "  " << kCannotStart
       << "  the runtime or the renderer could not be started, or the page not\n"
          "     loaded\n"
       << "  " << kRendererFailed << "  the renderer ended, or a request could not be sent to it\n"
       << "  " << kTimedOut
       << "  a timeout (the browser is closed; the runtime's shutdown ends the\n"
          "     renderer)\n"
       << "  " << kOutputLost
       << "  standard output cannot be written (a full disk, a closed pipe): the\n"
          "     replies would be lost, so the browser is closed\n";
  return text.str();
}

}  // namespace host
