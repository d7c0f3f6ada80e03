// vezav-host's request parsing and reply formatting, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "tools/host_page.h"
#include "tools/host_replies.h"
#include "tools/host_requests.h"

namespace vezav_test {
namespace {

using channel::Message;
using channel::Value;

// Script messages under this name carry an identifier, a kind and a text, plus a fourth argument
// when they set a value.
const std::u16string kRequest = u"@virozidadev_torender_jsextention";
// A reply in its regular shape has exactly three arguments: identifier text, value, error text.
// FormatReceived is expected to print anything else under this name as a plain message.
const std::u16string kReply = u"@virozidadev_tobrowser_jsextention";
const std::u16string kRunInRender = u"@virozidadev_runinrender";

Value V(const char16_t* text) {
  return {std::u16string(text)};
}
Message Script(const char16_t* id, int kind, const char16_t* text) {
  return {kRequest, {V(id), {int32_t{kind}}, V(text)}};
}
Message Set(const char16_t* id, const char16_t* name, Value value) {
  Message message = Script(id, 1, name);
  message.Arguments.push_back(std::move(value));
  return message;
}

std::vector<Message> Messages(const std::vector<host::Request>& requests) {
  std::vector<Message> messages;
  for (const auto& request : requests) messages.push_back(request.Message);
  return messages;
}

TEST(HostRequestsTest, CommandLineRequestsBecomeMessagesInOrder) {
  struct Case {
    std::vector<std::u16string> arguments;
    std::vector<Message> expected;
  };
  const Case cases[] = {
      {{u"--get", u"a"}, {Script(u"1", 0, u"a")}},
      {{u"--has", u"a.b"}, {Script(u"1", 2, u"a.b")}},
      {{u"--eval", u"1 + 1"}, {Script(u"1", 3, u"1 + 1")}},
      {{u"--set", u"n", u"2147483647"}, {Set(u"1", u"n", {int32_t{2147483647}})}},
      {{u"--set", u"n", u"2147483648"}, {Set(u"1", u"n", {2147483648.0})}},
      {{u"--set", u"n", u"-2147483648"}, {Set(u"1", u"n", {std::numeric_limits<int32_t>::min()})}},
      {{u"--set", u"n", u"-2147483649"}, {Set(u"1", u"n", {-2147483649.0})}},
      {{u"--set", u"n", u"1.0"}, {Set(u"1", u"n", {1.0})}},
      {{u"--set", u"n", u"-0.5e1"}, {Set(u"1", u"n", {-5.0})}},
      {{u"--set", u"n", u"18446744073709551616"}, {Set(u"1", u"n", {18446744073709551616.0})}},
      {{u"--set", u"b", u"false"}, {Set(u"1", u"b", {false})}},
      {{u"--set", u"s", u"\"\u00e9\U0001F600\""}, {Set(u"1", u"s", V(u"\u00e9\U0001F600"))}},
      {{u"--run-in-render", u"0a", u"FF", u"7"}, {{kRunInRender, {V(u"0a"), V(u"FF"), V(u"7")}}}},
      {{u"--get", u"a", u"--run-in-render", u"1", u"2", u"3", u"--set", u"a", u"2", u"--eval",
        u"a"},
       {Script(u"1", 0, u"a"),
        {kRunInRender, {V(u"1"), V(u"2"), V(u"3")}},
        Set(u"3", u"a", {int32_t{2}}),
        Script(u"4", 3, u"a")}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const host::Options options = host::ParseCommandLine(c.arguments);
    EXPECT_EQ(Messages(options.Requests), c.expected) << utf::ToUtf8(c.arguments[0]);
    for (const auto& request : options.Requests) {
      EXPECT_EQ(request.AwaitsReply, request.Message.Name == kRequest);
    }
  }
}

TEST(HostRequestsTest, OptionsAreReadWithTheirDefaults) {
  const host::Options defaults = host::ParseCommandLine({});
  EXPECT_EQ(defaults.Subprocess, u"");
  EXPECT_EQ(defaults.Page, u"");
  EXPECT_EQ(defaults.TimeoutSeconds, 30);
  EXPECT_FALSE(defaults.Stats);
  EXPECT_FALSE(defaults.Help);

  const host::Options given = host::ParseCommandLine(
      {u"--subprocess", u"/x/r", u"--page", u"p.js", u"--timeout", u"2.5", u"--stats", u"--help"});
  EXPECT_EQ(given.Subprocess, u"/x/r");
  EXPECT_EQ(given.Page, u"p.js");
  EXPECT_EQ(given.TimeoutSeconds, 2.5);
  EXPECT_TRUE(given.Stats);
  EXPECT_TRUE(given.Help);
}

// An .html or .htm page is loaded as it is; any other file is a script,
// which runs from vezav-host's own page, named by its URL.
TEST(HostPageTest, AScriptRunsFromAPageOfItsOwn) {
  EXPECT_TRUE(host::IsHtmlDocument(u"/p/page.html"));
  EXPECT_TRUE(host::IsHtmlDocument(u"page.HTM"));
  EXPECT_FALSE(host::IsHtmlDocument(u"page.js"));
  EXPECT_FALSE(host::IsHtmlDocument(u"page.html.js"));
  EXPECT_FALSE(host::IsHtmlDocument(u"html"));
  EXPECT_EQ(host::ScriptPage(u"file:///tmp/a%20b.js"),
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>vezav-host</title>"
            "</head>\n<body><script charset=\"utf-8\" src=\"file:///tmp/a%20b.js\"></script>"
            "</body></html>\n");
}

TEST(HostRequestsTest, BadCommandLinesAreRefused) {
  // The groups are: operands missing; set values other than one boolean, number or string;
  // run-in-render parts that are too few, empty or not hexadecimal; timeouts that are not positive
  // plain numbers; a request file that does not exist; and words that are no known option.
  const std::vector<std::vector<std::u16string>> cases = {
      {u"--get"},
      {u"--set", u"x"},
      {u"--set", u"x", u"null"},
      {u"--set", u"x", u"[1]"},
      {u"--set", u"x", u"{}"},
      {u"--set", u"x", u"abc"},
      {u"--set", u"x", u"1 2"},
      {u"--set", u"x", u""},
      {u"--run-in-render", u"1", u"2"},
      {u"--run-in-render", u"xy", u"1", u"2"},
      {u"--run-in-render", u"", u"1", u"2"},
      {u"--timeout", u"0"},
      {u"--timeout", u"-1"},
      {u"--timeout", u"2s"},
      {u"--timeout"},
      {u"--requests", u"/no/such/file.jsonl"},
      {u"--bogus"},
      {u"get", u"x"},
  };
  for (const auto& arguments : cases) {
    // Another exception type fails the check as well. Each case needs at least one argument,
    // because the failure text reads the first.
    EXPECT_THROW(host::ParseCommandLine(arguments), host::BadArguments)
        << utf::ToUtf8(arguments[0]) << " " << (arguments.size() > 1 ? "..." : "");
  }
}

// A blank line, or one of spaces only, takes no number. A request with its own identifier still
// uses up its place: "big" is the fourth request, so the next unnamed one is "5", and "h" stands
// eighth before "9".
TEST(HostRequestsTest, RequestLinesBecomeMessagesNumberedAfterTheOnesBefore) {
  // In typed arguments the stated type wins over the number's spelling, so a double written as 2
  // becomes 2.0. A null may leave out its value or give it as null, and binary digits may mix
  // upper and lower case: 00fFa0 is the bytes 00, ff, a0.
  const std::string text = R"({"get":"a"}

{"set":"b","value":2147483647}
{"set":"b","value":2147483648,"id":"big"}
{"set":"b","value":1.0}
   
{"set":"b","value":"t"}
{"set":"b","value":true}
{"has":"c","id":"h"}
{"eval":"throw 1"}
{"run_in_render":["a1","b2","c3"]}
{"message":"m"}
{"message":"@virozidadev_torender_jsextention","arguments":[{"type":"null"},{"type":"bool","value":true},{"type":"int","value":-3},{"type":"double","value":2},{"type":"string","value":"s"},{"type":"binary","value":"00fFa0"},{"type":"list","value":[{"type":"int","value":1},{"type":"list","value":[]}]},{"type":"dictionary","value":{"k":{"type":"null","value":null}}}]}
)";
  std::vector<host::Request> requests;
  host::ParseRequestLines(R"({"eval":"first"})", requests);
  host::ParseRequestLines(text, requests);
  const std::vector<Message> expected = {
      Script(u"1", 3, u"first"),
      Script(u"2", 0, u"a"),
      Set(u"3", u"b", {int32_t{2147483647}}),
      Set(u"big", u"b", {2147483648.0}),
      Set(u"5", u"b", {1.0}),
      Set(u"6", u"b", V(u"t")),
      Set(u"7", u"b", {true}),
      Script(u"h", 2, u"c"),
      Script(u"9", 3, u"throw 1"),
      {kRunInRender, {V(u"a1"), V(u"b2"), V(u"c3")}},
      {u"m", {}},
      {kRequest,
       {{},
        {true},
        {int32_t{-3}},
        {2.0},
        V(u"s"),
        {channel::Binary{0x00, 0xff, 0xa0}},
        {channel::List{{int32_t{1}}, {channel::List{}}}},
        {channel::Dictionary{{u"k", {}}}}}},
  };
  EXPECT_EQ(Messages(requests), expected);
  EXPECT_FALSE(requests.back().AwaitsReply) << "a raw message is sent without waiting";
}

TEST(HostRequestsTest, BadRequestLinesAreRefusedNamingTheLine) {
  // Besides broken JSON and wrong shapes, these cover unexpected extra keys, an identifier on a
  // request that takes none, integers outside 32 bits or with a fraction, an odd count of
  // hexadecimal digits, and list elements without a type.
  const std::vector<std::string> cases = {
      "not json",
      "[1]",
      "{}",
      R"({"get":1})",
      R"({"get":"a","value":1})",
      R"({"get":"a","id":2})",
      R"({"set":"a"})",
      R"({"set":"a","value":null})",
      R"({"set":"a","value":[1]})",
      R"({"run_in_render":["1","2"]})",
      R"({"run_in_render":["1","2","z"]})",
      R"({"run_in_render":["1","2","3"],"id":"x"})",
      R"({"message":"m","arguments":{}})",
      R"({"message":"m","arguments":[1]})",
      R"({"message":"m","arguments":[{"type":"int","value":2147483648}]})",
      R"({"message":"m","arguments":[{"type":"int","value":1.5}]})",
      R"({"message":"m","arguments":[{"type":"binary","value":"abc"}]})",
      R"({"message":"m","arguments":[{"type":"binary","value":"zz"}]})",
      R"({"message":"m","arguments":[{"type":"list","value":[1]}]})",
      R"({"message":"m","arguments":[{"type":"text","value":"a"}]})",
      R"({"message":"m","arguments":[{"type":"null","value":1}]})",
      R"({"message":"m","arguments":[{"type":"bool","value":true,"extra":1}]})",
  };
  for (const std::string& line : cases) {
    std::vector<host::Request> requests;
    try {
      host::ParseRequestLines("{\"get\":\"ok\"}\n\n" + line + "\n", requests);
      ADD_FAILURE() << "accepted: " << line;
    } catch (const host::BadArguments& error) {
      // Only the start of the text is fixed; the explanation after it may change freely.
      EXPECT_TRUE(std::string(error.what()).starts_with("line 3: ")) << error.what();
    }
  }
}

// A message line of the bridge's request may take any identifier but one of
// the script client's, whose reply would answer the client's request; no
// other message is answered, whatever it carries.
TEST(HostRequestsTest, ABridgeRequestLineMayNotTakeAScriptClientsIdentifier) {
  const std::string kClients = "VezaV.ScriptClient:1";
  struct Case {
    std::u16string name;
    nlohmann::json id;  // argument 0
    bool refused;
  };
  const Case cases[] = {
      {kRequest, {{"type", "string"}, {"value", kClients}}, true},
      {kRequest, {{"type", "string"}, {"value", "VezaV.ScriptClient:9999999999999999999"}}, true},
      {kRequest, {{"type", "string"}, {"value", "1"}}, false},
      {kRequest, {{"type", "string"}, {"value", "VezaV.ScriptClient:01"}}, false},
      {kRequest, {{"type", "int"}, {"value", 1}}, false},
      {kReply, {{"type", "string"}, {"value", kClients}}, false},
      {kRunInRender, {{"type", "string"}, {"value", kClients}}, false},
  };
  for (const Case& c : cases) {
    const nlohmann::json line = {
        {"message", utf::ToUtf8(c.name)},
        {"arguments",
         {c.id, {{"type", "int"}, {"value", 0}}, {{"type", "string"}, {"value", "n"}}}}};
    SCOPED_TRACE(line.dump());
    std::vector<host::Request> requests;
    if (!c.refused) {
      host::ParseRequestLines(line.dump(), requests);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].Message.Arguments.at(0), host::ValueFromJson(c.id)) << "sent as it is";
      continue;
    }
    try {
      host::ParseRequestLines(line.dump(), requests);
      ADD_FAILURE() << "accepted";
    } catch (const host::BadArguments& error) {
      EXPECT_EQ(std::string(error.what()),
                "line 1: the identifier \"" + c.id["value"].get<std::string>() +
                    "\" is the script client's own: its reply would answer a script request");
    }
  }
}

// A message argument of `depth` typed lists, one in the other.
std::string NestedLists(size_t depth) {
  std::string text;
  // All openings come first, then all endings: depth 2 gives
  // {"type":"list","value":[{"type":"list","value":[]}]}. Loops keep the test's own stack flat at
  // a million levels, where the text is 26 characters a level, 26 million in all.
  for (size_t i = 0; i < depth; ++i) text += R"({"type":"list","value":[)";
  for (size_t i = 0; i < depth; ++i) text += "]}";
  return text;
}

// Starts from one empty list and wraps it depth - 1 times, so 64 means 63 wraps around the
// innermost. A depth below 1 still gives one list, whereas NestedLists(0) gives no text.
Value NestedListValue(int depth) {
  Value value{channel::List{}};
  for (int i = 1; i < depth; ++i) value = Value{channel::List{std::move(value)}};
  return value;
}

// The channel carries 64 nested lists or dictionaries: deeper requests are
// refused while their line is read, however deep they go.
TEST(HostRequestsTest, ValuesNestDeepAsTheChannelCarriesAndNoDeeper) {
  const std::string refused =
      "line 1: a value nests deeper than the channel carries (64 lists or dictionaries)";
  struct Case {
    const char* what;
    std::string line;
    bool accepted;
  };
  std::string dictionaries;
  for (int i = 0; i < 65; ++i) dictionaries += R"({"type":"dictionary","value":{"k":)";
  dictionaries += R"({"type":"null"})";
  for (int i = 0; i < 65; ++i) dictionaries += "}}";
  const Case cases[] = {
      {"64 lists", R"({"message":"m","arguments":[)" + NestedLists(64) + "]}", true},
      {"65 lists", R"({"message":"m","arguments":[)" + NestedLists(65) + "]}", false},
      {"65 dictionaries", R"({"message":"m","arguments":[)" + dictionaries + "]}", false},
      {"3000 lists", R"({"message":"m","arguments":[)" + NestedLists(3000) + "]}", false},
      {"a million lists", R"({"message":"m","arguments":[)" + NestedLists(1000000) + "]}", false},
      {"a million bare arrays",
       R"({"message":"m","arguments":)" + std::string(1000000, '[') + std::string(1000000, ']') +
           "}",
       false},
      {"a deep set value",
       R"({"set":"a","value":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<host::Request> requests;
    if (c.accepted) {
      host::ParseRequestLines(c.line, requests);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].Message, (Message{u"m", {NestedListValue(64)}}));
      EXPECT_EQ(channel::Check(requests[0].Message), channel::Refusal::None);
      continue;
    }
    try {
      host::ParseRequestLines(c.line, requests);
      ADD_FAILURE() << "accepted";
    } catch (const host::BadArguments& error) {
      EXPECT_EQ(std::string(error.what()), refused);
    }
  }
}

// As the user meets it: a clear error and exit code 2.
TEST(HostRequestsTest, VezavHostRefusesADeepRequestFileWithExitCode2) {
  TempFolder folder;
  const auto file = folder.path() / "deep.jsonl";
  std::ofstream(file, std::ios::binary)
      << "{\"get\":\"a\"}\n"
      << R"({"message":"m","arguments":[)" << NestedLists(3000) << "]}\n";
  const std::u16string host = platform::ExecutableDirectory() +
                              std::u16string(1, platform::kPathSeparator) + u"vezav-host" +
                              platform::kExecutableSuffix;
  const platform::ProcessResult result =
      platform::RunProcess({host, u"--requests", file.u16string()}, {});
  ASSERT_TRUE(result.Started);
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.StandardOutput, "");
  // The line ends as the platform's text streams end it.
  EXPECT_NE(result.StandardError.find(
                ": line 2: a value nests deeper than the channel carries (64 lists or "
                "dictionaries)"),
            std::string::npos)
      << result.StandardError;
}

TEST(HostRequestsTest, ARequestFileIsReadWhereItIsNamed) {
  TempFolder folder;
  const auto file = folder.path() / "requests.jsonl";
  std::ofstream(file, std::ios::binary) << "{\"has\":\"x\"}\r\n{\"eval\":\"2\"}";
  const host::Options options =
      host::ParseCommandLine({u"--get", u"a", u"--requests", file.u16string(), u"--get", u"b"});
  EXPECT_EQ(Messages(options.Requests),
            (std::vector<Message>{Script(u"1", 0, u"a"), Script(u"2", 2, u"x"),
                                  Script(u"3", 3, u"2"), Script(u"4", 0, u"b")}));
}

TEST(HostRepliesTest, EachMessagePrintsAsOneJsonLine) {
  struct Case {
    Message message;
    std::string expected;
  };
  // JSON has no infinity, so that double keeps its type and prints null. Each unpaired surrogate
  // becomes one U+FFFD, the bytes EF BF BD. The malformed replies have two or four arguments, a
  // list as the value or an integer as the identifier. Dictionary keys keep their order, "z"
  // before "a".
  const Case cases[] = {
      {{kReply, {V(u"1"), {}, V(u"")}}, R"({"id":"1","type":"null","value":null,"error":""})"},
      {{kReply, {V(u"2"), {true}, V(u"")}}, R"({"id":"2","type":"bool","value":true,"error":""})"},
      {{kReply, {V(u"3"), {int32_t{-7}}, V(u"")}},
       R"({"id":"3","type":"int","value":-7,"error":""})"},
      {{kReply, {V(u"4"), {1.0}, V(u"")}}, R"({"id":"4","type":"double","value":1.0,"error":""})"},
      {{kReply, {V(u"5"), {std::numeric_limits<double>::infinity()}, V(u"")}},
       R"({"id":"5","type":"double","value":null,"error":""})"},
      {{kReply, {V(u"6"), V(u"a\"\n"), V(u"")}},
       R"({"id":"6","type":"string","value":"a\"\n","error":""})"},
      {{kReply, {V(u"7"), V(u"x\xD800y\xDC00"), V(u"")}},
       "{\"id\":\"7\",\"type\":\"string\",\"value\":\"x\xEF\xBF\xBDy\xEF\xBF\xBD\",\"error\":"
       "\"\"}"},
      {{kReply, {V(u"8"), V(u"\U0001F600\u00e9"), V(u"")}},
       "{\"id\":\"8\",\"type\":\"string\",\"value\":\"\xF0\x9F\x98\x80\xC3\xA9\",\"error\":\"\"}"},
      {{kReply, {V(u"9"), {}, V(u"Error: boom")}},
       R"({"id":"9","type":"null","value":null,"error":"Error: boom"})"},
      // Not well-formed replies print as messages.
      {{kReply, {V(u"1"), {}}},
       R"({"message":"@virozidadev_tobrowser_jsextention","arguments":[{"type":"string","value":"1"},{"type":"null","value":null}]})"},
      {{kReply, {V(u"1"), {channel::List{}}, V(u"")}},
       R"({"message":"@virozidadev_tobrowser_jsextention","arguments":[{"type":"string","value":"1"},{"type":"list","value":[]},{"type":"string","value":""}]})"},
      {{kReply, {{int32_t{1}}, {}, V(u"")}},
       R"({"message":"@virozidadev_tobrowser_jsextention","arguments":[{"type":"int","value":1},{"type":"null","value":null},{"type":"string","value":""}]})"},
      {{kReply, {V(u"1"), {}, V(u""), V(u"")}},
       R"({"message":"@virozidadev_tobrowser_jsextention","arguments":[{"type":"string","value":"1"},{"type":"null","value":null},{"type":"string","value":""},{"type":"string","value":""}]})"},
      {{u"other\xDFFF",
        {{channel::Binary{0x01, 0xab}},
         {channel::Dictionary{{u"z", {false}}, {u"a", {channel::List{{2.5}}}}}}}},
       "{\"message\":\"other\xEF\xBF\xBD\",\"arguments\":[{\"type\":\"binary\",\"value\":\"01ab\"},"
       "{\"type\":\"dictionary\",\"value\":{\"z\":{\"type\":\"bool\",\"value\":false},"
       "\"a\":{\"type\":\"list\",\"value\":[{\"type\":\"double\",\"value\":2.5}]}}}]}"},
  };
  // The comparison is of text, not of parsed JSON, so key order, spacing and the absence of a line
  // end are all fixed.
  for (const Case& c : cases) EXPECT_EQ(host::FormatReceived(c.message), c.expected);
}

// A page's console line prints as a line of its own kind, and --help says
// so.
TEST(HostRepliesTest, AConsoleLinePrintsAsOneJsonLineOfItsOwn) {
  EXPECT_EQ(host::FormatConsole(u"a \"quote\"", u"file:///p.html", 12),
            R"({"console":"a \"quote\"","source":"file:///p.html","line":12})");
  EXPECT_EQ(host::FormatConsole(u"x\xD800", u"", 0),
            "{\"console\":\"x\xEF\xBF\xBD\",\"source\":\"\",\"line\":0}");
  EXPECT_NE(
      host::UsageText().find(
          "  console:  {\"console\":TEXT,\"source\":URL,\"line\":N} for each console line of\n"
          "            the page (console.log, warn, error ...: the runtime's text, the\n"
          "            script's URL and line)\n"),
      std::string::npos);
}

}  // namespace
}  // namespace vezav_test
