// vezav-host's structured requests: their command-line and JSON-line forms
// read into the script client's requests, and their replies' JSON lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/utf.h"
#include "tools/host_requests.h"
#include "tools/host_trees.h"

namespace vezav_test {
namespace {

using bridge::TScriptKind;
using VezaV::TScriptArray;
using VezaV::TScriptObject;
using VezaV::TScriptTree;
using VezaV::TScriptTreeRequest;

const TScriptTree kUndefined = VezaV::TUndefined{};

TScriptTreeRequest Tree(TScriptKind kind, std::u16string text, TScriptTree value = kUndefined,
                        std::vector<TScriptTree> arguments = {}) {
  return {kind, std::move(text), std::move(value), std::move(arguments)};
}

void ExpectRequests(const std::vector<host::Request>& requests,
                    const std::vector<std::pair<std::u16string, TScriptTreeRequest>>& expected) {
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const host::Request& request = requests[i];
    ASSERT_TRUE(request.Tree.has_value());
    EXPECT_TRUE(request.AwaitsReply);
    EXPECT_EQ(request.Message.Name, u"vezav.script.request");
    EXPECT_EQ(request.Id(), expected[i].first);
    EXPECT_EQ(request.Tree->Kind, expected[i].second.Kind);
    EXPECT_EQ(request.Tree->Text, expected[i].second.Text);
    EXPECT_EQ(request.Tree->Value, expected[i].second.Value);
    EXPECT_EQ(request.Tree->Arguments, expected[i].second.Arguments);
  }
}

TEST(HostTreeRequestsTest, CommandLineFormsBecomeStructuredRequestsInOrder) {
  const host::Options options = host::ParseCommandLine(
      {u"--tree-get", u"settings", u"--get", u"title", u"--tree-set", u"s",
       u"{\"z\":[1,2147483648,4294967296,-1,0.5,-0.0],\"a\":{\"\":null,\"t\":\"\u00e9\"}}",
       u"--tree-has", u"h", u"--tree-eval", u"[1]", u"--call", u"app.api.sum",
       u"[1, \"two\", true]", u"--call", u"now", u"[]"});
  ASSERT_EQ(options.Requests.size(), 7u);
  EXPECT_FALSE(options.Requests[1].Tree.has_value()) << "the seed's --get is as it was";
  std::vector<host::Request> trees = options.Requests;
  trees.erase(trees.begin() + 1);
  const TScriptTree set = TScriptObject{
      {{u"z",
        TScriptArray{{int32_t{1}, uint32_t{2147483648u}, 4294967296.0, int32_t{-1}, 0.5, -0.0}}},
       {u"a", TScriptObject{{{u"", VezaV::TNull{}}, {u"t", std::u16string(u"\u00e9")}}}}}};
  ExpectRequests(trees, {{u"1", Tree(TScriptKind::Get, u"settings")},
                         {u"3", Tree(TScriptKind::Set, u"s", set)},
                         {u"4", Tree(TScriptKind::Has, u"h")},
                         {u"5", Tree(TScriptKind::Evaluate, u"[1]")},
                         {u"6", Tree(TScriptKind::Call, u"app.api.sum", kUndefined,
                                     {int32_t{1}, std::u16string(u"two"), true})},
                         {u"7", Tree(TScriptKind::Call, u"now")}});
  EXPECT_EQ(options.Requests[5].Label, "call \"app.api.sum\" (id \"6\")");
  EXPECT_EQ(options.Requests[2].Label, "tree-set \"s\" (id \"3\")");
}

TEST(HostTreeRequestsTest, RequestLinesKeepTheirMembersInTheOrderWritten) {
  const std::string text = R"lines({"tree_get":"a"}
{"tree_set":"b","value":{"z":1,"a":[true,null,"x"]},"id":"own"}
{"tree_has":"c"}
{"tree_eval":"({y: 1, b: 2})"}
{"call":"app.f","arguments":[{"q":1,"p":2},[]]}
{"call":"app.g"}
)lines";
  std::vector<host::Request> requests;
  host::ParseRequestLines(text, requests);
  ExpectRequests(
      requests,
      {{u"1", Tree(TScriptKind::Get, u"a")},
       {u"own",
        Tree(TScriptKind::Set, u"b",
             TScriptObject{{{u"z", int32_t{1}},
                            {u"a", TScriptArray{{true, VezaV::TNull{}, std::u16string(u"x")}}}}})},
       {u"3", Tree(TScriptKind::Has, u"c")},
       {u"4", Tree(TScriptKind::Evaluate, u"({y: 1, b: 2})")},
       {u"5", Tree(TScriptKind::Call, u"app.f", kUndefined,
                   {TScriptObject{{{u"q", int32_t{1}}, {u"p", int32_t{2}}}}, TScriptArray{}})},
       {u"6", Tree(TScriptKind::Call, u"app.g")}});
}

TEST(HostTreeRequestsTest, BadStructuredFormsAreRefused) {
  std::string deep = "1";
  for (int i = 0; i < VezaV::kMaxScriptTreeDepth + 1; ++i) deep = "[" + deep + "]";
  const std::vector<std::vector<std::u16string>> lines = {
      {u"--tree-get"},
      {u"--tree-set", u"x"},
      {u"--tree-set", u"x", u"nope"},
      {u"--tree-set", u"x", utf::ToUtf16(deep)},
      {u"--call", u"f"},
      {u"--call", u"f", u"{}"},
      {u"--call", u"f", u"1"},
      {u"--call", u"f", u"[1"},
  };
  for (const auto& arguments : lines) {
    EXPECT_THROW(host::ParseCommandLine(arguments), host::BadArguments)
        << utf::ToUtf8(arguments[0]) << " " << arguments.size();
  }
  const std::vector<std::string> requestLines = {
      R"({"tree_get":1})",
      R"({"tree_get":"a","value":1})",
      R"({"tree_set":"a"})",
      R"({"call":1})",
      R"({"call":"f","arguments":{}})",
      R"({"call":"f","arguments":[1],"value":2})",
      R"({"tree_set":"a","value":)" + deep + "}",
  };
  for (const std::string& line : requestLines) {
    std::vector<host::Request> requests;
    EXPECT_THROW(host::ParseRequestLines(line, requests), host::BadArguments) << line;
    EXPECT_TRUE(requests.empty()) << line;
  }
}

TEST(HostTreeRepliesTest, AStructuredReplyPrintsAsOneTypedJsonLine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  VezaV::TScriptTreeResult answered;
  answered.Value = TScriptObject{
      {{u"u", kUndefined},
       {u"n", VezaV::TNull{}},
       {u"b", false},
       {u"i", int32_t{-7}},
       {u"w", uint32_t{4294967295u}},
       {u"d", TScriptArray{{1.5, -0.0, nan, infinity, -infinity}}},
       {u"s", std::u16string(u"\"\u00e9\xD800")},
       {u"t", TScriptArray{{VezaV::TScriptDate{1500000000000.0}, VezaV::TScriptDate{nan}}}},
       {u"f", VezaV::TScriptFunction{u"sum"}},
       {u"o", TScriptObject{}}}};
  VezaV::TScriptTreeResult threw;
  threw.Error.Status = VezaV::TScriptTreeStatus::Threw;
  threw.Error.Message = u"Uncaught Error: boom";
  threw.Error.Line = 3;
  threw.Error.StartColumn = 10;
  threw.Error.EndColumn = 15;
  threw.Error.SourceLine = u"throw new Error('boom');";
  threw.Error.ScriptName = u"file:///p.js";
  threw.Error.Frames = {{u"f", u"file:///p.js", 3, 10}};
  VezaV::TScriptTreeResult notFound;
  notFound.Error.Status = VezaV::TScriptTreeStatus::NotFound;
  notFound.Error.Path = u"api";
  const struct {
    VezaV::TScriptTreeResult result;
    std::string line;
  } cases[] = {
      {answered, R"({"id":"7","status":"answered","value":{"type":"object","value":[)"
                 R"(["u",{"type":"undefined","value":null}],["n",{"type":"null","value":null}],)"
                 R"(["b",{"type":"bool","value":false}],["i",{"type":"int","value":-7}],)"
                 R"(["w",{"type":"uint","value":4294967295}],)"
                 R"(["d",{"type":"array","value":[{"type":"double","value":1.5},)"
                 R"({"type":"double","value":-0.0},{"type":"double","value":"NaN"},)"
                 R"({"type":"double","value":"Infinity"},{"type":"double","value":"-Infinity"}]}],)"
                 "[\"s\",{\"type\":\"string\",\"value\":\"\\\"\xC3\xA9\xEF\xBF\xBD\"}],"
                 R"(["t",{"type":"array","value":[{"type":"date","value":1500000000000.0},)"
                 R"({"type":"date","value":"NaN"}]}],)"
                 R"(["f",{"type":"function","value":"sum"}],["o",{"type":"object","value":[]}]]},)"
                 R"("error":null})"},
      {threw,
       R"({"id":"7","status":"threw","value":null,"error":{"message":"Uncaught Error: boom",)"
       R"("line":3,"start_column":10,"end_column":15,"source_line":"throw new Error('boom');",)"
       R"("script_name":"file:///p.js","frames":[{"function":"f","script":"file:///p.js",)"
       R"("line":3,"column":10}],"path":"","detail":""}})"},
      {notFound, R"({"id":"7","status":"not found","value":null,"error":{"message":"","line":0,)"
                 R"("start_column":0,"end_column":0,"source_line":"","script_name":"","frames":[],)"
                 R"("path":"api","detail":""}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::FormatTreeReply(u"7", c.result), c.line);
}

}  // namespace
}  // namespace vezav_test
