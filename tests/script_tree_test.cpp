// The structured bridge's value trees and their codec, on the emulator's
// runtime lists, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/utf.h"
#include "channel/channel.h"
#include "harness/test_fixtures.h"
#include "render/VezaV.ScriptTree.h"
#include "tools/host_messages.h"

namespace VezaV {
// These tests write script value trees into the runtime's lists, read them back and compare the
// result, and check the refusals, paths and renderings that go with them. Encoding and decoding
// each draw on a budget the caller passes in, and a refusal carries a reason and the path of the
// offending value. The fixture's helpers encode a tree to a readable notation or send it there and
// back, each with fresh budgets, so cases don't affect one another. PrintTo is found by GoogleTest
// through the tree's namespace and makes a failed comparison show the tree's text.
void PrintTo(const TScriptTree& tree, std::ostream* out) {
  *out << utf::ToUtf8(ScriptTreeText(tree));
}
}  // namespace VezaV

namespace vezav_test {
namespace {

using VezaV::TNull;
using VezaV::TScriptArray;
using VezaV::TScriptDate;
using VezaV::TScriptFunction;
using VezaV::TScriptObject;
using VezaV::TScriptTree;
using VezaV::TScriptTreeBudget;
using VezaV::TScriptTreeRefusal;
using VezaV::TUndefined;
using TReason = TScriptTreeRefusal::TReason;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A runtime list entry written out: null, true, 7 (int), d:7 (double),
// "text", [entries...].
std::string EntryText(const cef::CefListValue& list, size_t index) {
  // Int and double entries get different notations, so a case can tell a 3 stored as an int ("3")
  // from one stored as a double ("d:3").
  switch (list.GetType(index)) {
    case VTYPE_NULL:
      return "null";
    case VTYPE_BOOL:
      return list.GetBool(index) ? "true" : "false";
    case VTYPE_INT:
      return std::to_string(list.GetInt(index));
    case VTYPE_DOUBLE: {
      const double value = list.GetDouble(index);
      // -0 == 0 holds, so only the sign bit tells the two zeros apart.
      if (value == 0 && std::signbit(value)) return "d:-0";
      char digits[32];
      // 17 significant digits are enough to tell any two doubles apart. The longest result, with
      // sign, point and a three-digit exponent, still fits the 32 characters.
      std::snprintf(digits, sizeof digits, "d:%.17g", value);
      return digits;
    }
    case VTYPE_STRING:
      // The text is not escaped: a quote inside it looks the same as the closing one, so expected
      // strings are best kept free of quotes.
      return '"' + utf::ToUtf8(list.GetString(index)) + '"';
    case VTYPE_LIST: {
      const cef::CefListValue inner = list.GetList(index);
      std::string text = "[";
      for (size_t i = 0; i < inner.GetSize(); ++i) {
        if (i > 0) text += ", ";
        // Recursion writes nested lists in the same notation, so a whole node reads as one line,
        // such as [5, [1, [0]]].
        text += EntryText(inner, i);
      }
      return text + "]";
    }
    // Types without a notation, such as binary and dictionary, end here, so an unexpected one
    // shows up as a mismatch.
    default:
      return "other";
  }
}

// Wraps the int 1 in `depth` arrays, each with one element: Nested(0) is 1, Nested(2) is [[1]].
// The depth counts the arrays, not the int inside.
TScriptTree Nested(int depth) {
  TScriptTree tree = int32_t{1};
  for (int i = 0; i < depth; ++i) tree = TScriptArray{{tree}};
  return tree;
}

// Common ground for the cases: helpers that give each encoding or decoding its own list and
// budget.
class ScriptTreeTest : public EmulatorTestBase {
 protected:
  static cef::CefListValue NewList() { return cef::CefListValue::Create(); }

  // The tree written at slot 1 of a fresh list, and its entry's text.
  static std::string Encoded(const TScriptTree& tree) {
    const cef::CefListValue list = NewList();
    TScriptTreeBudget budget;
    // Slot 1 is written while slot 0 was never set, which shows that the encoder writes at the
    // index it is given and not simply at the front.
    const auto refusal = VezaV::EncodeScriptTree(list, 1, tree, u"x", budget);
    // The path is read only when the check fails, which is just when there is a refusal to read it
    // from.
    EXPECT_FALSE(refusal.has_value()) << utf::ToUtf8(refusal->Path);
    // The skipped slot must read as null, not as part of the node.
    EXPECT_EQ(list.GetType(0), VTYPE_NULL);
    return EntryText(list, 1);
  }

  static VezaV::TScriptTreeDecoding RoundTrip(const TScriptTree& tree) {
    const cef::CefListValue list = NewList();
    TScriptTreeBudget budget;
    EXPECT_FALSE(VezaV::EncodeScriptTree(list, 0, tree, u"x", budget).has_value());
    // Encoding has already taken from the first budget, so decoding gets one of its own and is not
    // charged for both directions.
    TScriptTreeBudget decodeBudget;
    return VezaV::DecodeScriptTree(list, 0, u"x", decodeBudget);
  }
};

// Checks each kind twice: against its exact wire form, then by a round trip. The round trip alone
// would miss a change made alike in encoder and decoder that alters the format.
TEST_F(ScriptTreeTest, EveryKindTravelsAsItsNode) {
  struct Case {
    TScriptTree tree;
    std::string wire;
  };
  // Null, booleans, ints, finite doubles and strings travel bare; the rest are lists led by an int
  // tag. A uint's payload is a double because values from 2147483648 up don't fit the runtime's
  // signed int. An object carries two parallel lists, names and then values, so {z: 1} is [6,
  // ["z"], [1]].
  const Case cases[] = {
      {TUndefined{}, "[0]"},
      {TNull{}, "null"},
      {true, "true"},
      {false, "false"},
      {int32_t{-2147483647 - 1}, "-2147483648"},
      {int32_t{2147483647}, "2147483647"},
      {uint32_t{2147483648u}, "[1, d:2147483648]"},
      {uint32_t{4294967295u}, "[1, d:4294967295]"},
      {1.5, "d:1.5"},
      {-0.0, "d:-0"},
      {3.0, "d:3"},
      {kNaN, "[2, \"NaN\"]"},
      {kInfinity, "[2, \"Infinity\"]"},
      {-kInfinity, "[2, \"-Infinity\"]"},
      {std::u16string(), "\"\""},
      {std::u16string(u"中文\U0001F600"), "\"中文\U0001F600\""},
      {TScriptDate{1500000000000.0}, "[3, d:1500000000000]"},
      {TScriptDate{kNaN}, "[3, [2, \"NaN\"]]"},
      {TScriptFunction{u"sum"}, "[4, \"sum\"]"},
      {TScriptArray{}, "[5, []]"},
      {TScriptObject{}, "[6, [], []]"},
      {TScriptArray{{int32_t{1}, TUndefined{}, TScriptArray{{u"a"}}}},
       "[5, [1, [0], [5, [\"a\"]]]]"},
      {TScriptObject{{{u"z", int32_t{1}}, {u"a", TScriptObject{{{u"", TNull{}}}}}}},
       "[6, [\"z\", \"a\"], [1, [6, [\"\"], [null]]]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(Encoded(c.tree), c.wire);
    const VezaV::TScriptTreeDecoding decoded = RoundTrip(c.tree);
    // Stops the test here, since the next lines dereference the tree.
    ASSERT_TRUE(decoded.Tree.has_value());
    EXPECT_EQ(*decoded.Tree, c.tree);
    EXPECT_EQ(decoded.Tree->Kind(), c.tree.Kind());
  }
}

// The other cases rely on this equality. With the usual == on doubles, a NaN would never match its
// own round trip, and a lost sign on -0 would go unnoticed.
TEST_F(ScriptTreeTest, NumbersCompareAsObjectIs) {
  EXPECT_EQ(TScriptTree(kNaN), TScriptTree(kNaN));
  EXPECT_NE(TScriptTree(0.0), TScriptTree(-0.0));
  EXPECT_NE(TScriptTree(TScriptDate{0.0}), TScriptTree(TScriptDate{-0.0}));
  // The kind counts as well as the number: int 1, uint 1 and double 1.0 are three different trees.
  EXPECT_NE(TScriptTree(int32_t{1}), TScriptTree(uint32_t{1}));
  EXPECT_NE(TScriptTree(int32_t{1}), TScriptTree(1.0));
  // Order is part of an object.
  EXPECT_NE(TScriptTree(TScriptObject{{{u"a", int32_t{1}}, {u"b", int32_t{2}}}}),
            TScriptTree(TScriptObject{{{u"b", int32_t{2}}, {u"a", int32_t{1}}}}));
}

// The names are picked to expose a container that reorders or merges: "9" comes before "1", as
// neither sorted order nor a script engine's integer keys would have it, and "a" appears twice.
TEST_F(ScriptTreeTest, MembersKeepTheirOrderAndRepeatedNames) {
  TScriptObject object;
  for (const char16_t* name : {u"9", u"b", u"a", u"1", u"a", u"\U0001F600"}) {
    object.Members.emplace_back(name, std::u16string(name));
  }
  const VezaV::TScriptTreeDecoding decoded = RoundTrip(object);
  ASSERT_TRUE(decoded.Tree.has_value());
  EXPECT_EQ(*decoded.Tree, TScriptTree(object));
}

TEST_F(ScriptTreeTest, TextTravelsAsTheRuntimesListsKeepIt) {
  // UTF-8 inside: a lone surrogate arrives as U+FFFD, in a string as in a name.
  const TScriptTree tree = TScriptObject{{{u"n\xD800", std::u16string(u"\xDC00x\U0001F600")}}};
  const VezaV::TScriptTreeDecoding decoded = RoundTrip(tree);
  ASSERT_TRUE(decoded.Tree.has_value());
  // The result differs from the input on purpose: each lone surrogate is replaced, while the
  // proper pair of U+1F600 comes through whole.
  EXPECT_EQ(*decoded.Tree,
            TScriptTree(TScriptObject{{{u"n\xFFFD", std::u16string(u"\xFFFDx\U0001F600")}}}));
}

// Builds broken nodes by hand, since they have to reach the decoder without passing through the
// encoder. Each must be refused as a whole, with the path of the innermost value at fault.
TEST_F(ScriptTreeTest, EntriesThatAreNoNodesAreRefusedWithTheirPath) {
  using channel::List;
  using channel::Value;
  const auto list = [](List entries) { return Value{std::move(entries)}; };
  // These serve both as tags and as plain int elements. In "an array element that is no node" the
  // elements 1, 2 and 3 are valid, so the refusal falls on the list [99] at index 3.
  const Value i1{int32_t{1}}, i2{int32_t{2}}, i3{int32_t{3}};
  // Each is the value of member `items` of an object rooted at `settings`.
  struct Case {
    const char* name;
    Value node;
    std::u16string path;
  };
  const Case cases[] = {
      {"an untagged empty list", list({}), u"settings.items"},
      {"an unknown tag", list({Value{int32_t{7}}}), u"settings.items"},
      {"a negative tag", list({Value{int32_t{-1}}}), u"settings.items"},
      {"a tag that is text", list({Value{std::u16string(u"5")}}), u"settings.items"},
      {"a tag that is a double", list({Value{5.0}, list({})}), u"settings.items"},
      {"undefined with a payload", list({Value{int32_t{0}}, i1}), u"settings.items"},
      {"a uint as an int", list({i1, i1}), u"settings.items"},
      {"a uint of 2^32", list({i1, Value{4294967296.0}}), u"settings.items"},
      {"a uint below 0", list({i1, Value{-1.0}}), u"settings.items"},
      {"a fractional uint", list({i1, Value{1.5}}), u"settings.items"},
      {"a non-finite spelt otherwise", list({i2, Value{std::u16string(u"nan")}}),
       u"settings.items"},
      {"a date of text", list({i3, Value{std::u16string(u"1")}}), u"settings.items"},
      {"a date of a non-finite spelt otherwise", list({i3, list({i2, Value{std::u16string()}})}),
       u"settings.items"},
      {"a function without a name", list({Value{int32_t{4}}}), u"settings.items"},
      {"an array without elements", list({Value{int32_t{5}}}), u"settings.items"},
      {"an array element that is no node",
       list({Value{int32_t{5}}, list({i1, i2, i3, list({Value{int32_t{99}}})})}),
       u"settings.items[3]"},
      {"an array element of binary", list({Value{int32_t{5}}, list({Value{channel::Binary{1}}})}),
       u"settings.items[0]"},
      {"more names than values",
       list({Value{int32_t{6}}, list({Value{std::u16string(u"a")}}), list({})}), u"settings.items"},
      {"a name that is no string", list({Value{int32_t{6}}, list({i1}), list({i1})}),
       u"settings.items"},
      {"a dictionary for the names",
       list({Value{int32_t{6}}, Value{channel::Dictionary{{u"a", i1}}}, list({i1})}),
       u"settings.items"},
      {"a member that is no node, named as no identifier",
       list({Value{int32_t{6}}, list({Value{std::u16string(u"a \"b\"")}}), list({list({})})}),
       u"settings.items[\"a \\\"b\\\"\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // {items: <case>}, as an argument of a message.
    const cef::CefProcessMessage message = host::NewProcessMessage(
        {u"m",
         {list({Value{int32_t{6}}, list({Value{std::u16string(u"items")}}), list({c.node})})}});
    TScriptTreeBudget budget;
    const VezaV::TScriptTreeDecoding decoded =
        VezaV::DecodeScriptTree(message.GetArgumentList(), 0, u"settings", budget);
    EXPECT_FALSE(decoded.Tree.has_value());
    // The outer parentheses are needed: the macro would otherwise take the comma inside the braces
    // as a separator between its arguments.
    EXPECT_EQ(decoded.Refusal, (TScriptTreeRefusal{TReason::NotANode, c.path}));
  }

  // No entry at all is no node either.
  const cef::CefListValue entries = NewList();
  // The list now has one entry, so index 1 below lies past its end.
  entries.SetNull(0);
  TScriptTreeBudget budget;
  const VezaV::TScriptTreeDecoding missing = VezaV::DecodeScriptTree(entries, 1, u"", budget);
  EXPECT_FALSE(missing.Tree.has_value());
  EXPECT_EQ(missing.Refusal, (TScriptTreeRefusal{TReason::NotANode, u""}));
}

TEST_F(ScriptTreeTest, TreesDeeperThanTheLimitAreRefusedWhereTheyGoBeyond) {
  // Pins the limit, so that changing it fails here and the nesting count in the next case gets
  // looked at again.
  ASSERT_EQ(VezaV::kMaxScriptTreeDepth, 30);
  std::u16string path = u"deep";
  // The path of the 31st array: the outermost is "deep" itself, and each further one adds a "[0]".
  // The refusal names that array, not the int inside it.
  for (int i = 0; i < VezaV::kMaxScriptTreeDepth; ++i) path += u"[0]";

  const VezaV::TScriptTreeDecoding within = RoundTrip(Nested(VezaV::kMaxScriptTreeDepth));
  ASSERT_TRUE(within.Tree.has_value());
  EXPECT_EQ(*within.Tree, Nested(VezaV::kMaxScriptTreeDepth));

  // Encoding refuses, and writes nothing into the slot.
  const cef::CefListValue list = NewList();
  // A marker value, to show afterwards that the refused encoding left the slot alone.
  list.SetInt(0, 42);
  TScriptTreeBudget budget;
  EXPECT_EQ(
      VezaV::EncodeScriptTree(list, 0, Nested(VezaV::kMaxScriptTreeDepth + 1), u"deep", budget),
      (TScriptTreeRefusal{TReason::TooDeep, path}));
  EXPECT_EQ(EntryText(list, 0), "42");

  // Decoding refuses a node written by someone else.
  const cef::CefListValue deep = NewList();
  {
    // Built from the inside out: each level is moved into the next.
    cef::CefListValue current = cef::CefListValue::Create();
    current.SetInt(0, 1);  // the innermost element: a plain int
    // The <= gives 31 rounds, hence 31 arrays: the same tree as Nested(31), which the encoder
    // would refuse to write.
    for (int level = 0; level <= VezaV::kMaxScriptTreeDepth; ++level) {
      cef::CefListValue elements = cef::CefListValue::Create();
      if (level == 0) {
        elements.SetInt(0, 1);
      } else {
        elements.SetList(0, current);
      }
      current = cef::CefListValue::Create();
      // An array node is tag 5 followed by the list of its elements.
      current.SetInt(0, 5);
      current.SetList(1, elements);
    }
    deep.SetList(0, current);
  }
  TScriptTreeBudget decodeBudget;
  const VezaV::TScriptTreeDecoding decoded =
      VezaV::DecodeScriptTree(deep, 0, u"deep", decodeBudget);
  EXPECT_FALSE(decoded.Tree.has_value());
  EXPECT_EQ(decoded.Refusal, (TScriptTreeRefusal{TReason::TooDeep, path}));
}

// The depth limit keeps every message within the runtime's 64 nesting
// levels: the deepest tree, its innermost value a date of NaN (the deepest
// node), as a reply's value and as a call's argument, one level further down.
TEST_F(ScriptTreeTest, TheDeepestTreesTravelWithinTheRuntimesNesting) {
  TScriptTree tree = TScriptDate{kNaN};
  // Arrays and objects alternate, so both kinds of container are nested. Each adds two lists, the
  // node and its elements or values: 30 containers make 60, the date of NaN adds 2, and the
  // argument list makes 63. The call's own list brings it to 64, the very limit.
  for (int i = 0; i < VezaV::kMaxScriptTreeDepth; ++i) {
    tree =
        i % 2 == 0 ? TScriptTree(TScriptArray{{tree}}) : TScriptTree(TScriptObject{{{u"m", tree}}});
  }
  const cef::CefProcessMessage message = cef::CefProcessMessage::Create(u"m");
  const cef::CefListValue arguments = message.GetArgumentList();
  TScriptTreeBudget budget;
  ASSERT_FALSE(VezaV::EncodeScriptTree(arguments, 0, tree, u"", budget).has_value());
  const cef::CefListValue call = cef::CefListValue::Create();
  // Both encodings draw on the same budget, so the two copies together must fit it.
  ASSERT_FALSE(VezaV::EncodeScriptTree(call, 0, tree, u"", budget).has_value());
  ASSERT_TRUE(arguments.SetList(1, call));
  const channel::Message read = host::ReadProcessMessage(message);
  EXPECT_EQ(channel::Check(read), channel::Refusal::None);
  ASSERT_EQ(read.Arguments.size(), 2u);
  // Nothing was cut off on the way: the innermost node is still there.
  TScriptTreeBudget decodeBudget;
  // The message is rebuilt from what was read, so the tree has been through both conversions
  // before it is decoded. Entry 1 is the call's list, and the tree is at its index 0.
  const VezaV::TScriptTreeDecoding decoded = VezaV::DecodeScriptTree(
      host::NewProcessMessage(read).GetArgumentList().GetList(1), 0, u"", decodeBudget);
  ASSERT_TRUE(decoded.Tree.has_value());
  EXPECT_EQ(*decoded.Tree, tree);
}

TEST_F(ScriptTreeTest, TheBudgetRefusesTheValueThatGoesBeyondAndIsShared) {
  const TScriptTree tree =
      TScriptObject{{{u"a", TScriptArray{{int32_t{1}, int32_t{2}, u"xyz"}}}, {u"b", u"tail"}}};
  // The whole tree: 1 object + (1 name + 1 array + 3 elements) + (1 name + 1 string) = 8
  // values; text: "a", "xyz", "b", "tail" = 9 units.
  struct Case {
    // What is left in the budget when the tree's turn comes.
    size_t values;
    size_t textUnits;
    std::u16string path;  // empty: passes
  };
  // Values are charged in tree order. With 4 left, the object, the name "a", the array and its
  // first element use them up, so v.a[1] is refused. With 3 units of text left, "a" takes one and
  // "xyz" needs three more, so v.a[2] is refused.
  const Case cases[] = {
      {8, 9, u""},    {7, 9, u"v.b"},    {4, 9, u"v.a[1]"},
      {8, 8, u"v.b"}, {8, 3, u"v.a[2]"}, {0, 0, u"v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.path));
    for (const bool encoding : {true, false}) {
      TScriptTreeBudget budget;
      // Uses up all but the case's share first. Text is counted in UTF-16 units of two bytes,
      // hence half the byte limit.
      ASSERT_TRUE(budget.Take(VezaV::kMaxScriptTreeValues - c.values,
                              VezaV::kMaxScriptTreeTextBytes / 2 - c.textUnits));
      const cef::CefListValue list = NewList();
      std::optional<TScriptTreeRefusal> refusal;
      if (encoding) {
        refusal = VezaV::EncodeScriptTree(list, 0, tree, u"v", budget);
      } else {
        // The list is filled on a separate budget, so that only decoding meets the nearly spent
        // one.
        TScriptTreeBudget unlimited;
        ASSERT_FALSE(VezaV::EncodeScriptTree(list, 0, tree, u"v", unlimited).has_value());
        const VezaV::TScriptTreeDecoding decoded = VezaV::DecodeScriptTree(list, 0, u"v", budget);
        if (!decoded.Tree) refusal = decoded.Refusal;
      }
      if (c.path.empty()) {
        EXPECT_FALSE(refusal.has_value());
        // Everything was taken.
        EXPECT_FALSE(budget.Take(1, 0));
        EXPECT_FALSE(budget.Take(0, 1));
      } else {
        EXPECT_EQ(refusal, (TScriptTreeRefusal{TReason::OverBudget, c.path}));
      }
    }
  }
}

TEST_F(ScriptTreeTest, PathsNameMembersAndIndices) {
  // Ten units over the echo limit, so the path has to be cut.
  const std::u16string longName(bridge::kBridgeMaxEchoedUnits + 10, u'n');
  struct Case {
    std::u16string root;
    std::vector<std::u16string> segments;  // "#3" is index 3
    std::u16string text;
  };
  // A name made like a plain identifier follows a dot, or stands alone when the root is empty;
  // others are quoted in brackets, including "1a", the empty name and "中". The root is copied as
  // it stands, even "app.api.sum()".
  const Case cases[] = {
      {u"settings", {u"window", u"items", u"#3"}, u"settings.window.items[3]"},
      {u"", {u"items", u"#3"}, u"items[3]"},
      {u"", {u"#0", u"a"}, u"[0].a"},
      {u"app.api.sum()", {u"$x", u"_1"}, u"app.api.sum().$x._1"},
      {u"g",
       {u"1a", u"", u"a-b", u"\"\\\n", u"中"},
       u"g[\"1a\"][\"\"][\"a-b\"][\"\\\"\\\\\\u000a\"][\"中\"]"},
  };
  for (const Case& c : cases) {
    VezaV::TScriptPath path(c.root);
    for (const std::u16string& segment : c.segments) {
      // The empty check comes first because an empty segment is a valid member name and has no
      // first character to test.
      if (!segment.empty() && segment[0] == u'#') {
        path.PushIndex(std::stoul(utf::ToUtf8(segment.substr(1))));
      } else {
        path.PushMember(segment);
      }
    }
    EXPECT_EQ(path.Text(), c.text);
  }
  VezaV::TScriptPath path(u"g");
  path.PushMember(longName);
  path.PushIndex(1);
  // The member alone already exceeds the limit, so the index pushed after it leaves no trace in
  // the text.
  EXPECT_EQ(path.Text(), bridge::CutEchoedText(u"g." + longName));
  // The cut affects only the text handed out: two pops remove the index and the whole long name
  // and leave the root.
  path.Pop();
  path.Pop();
  EXPECT_EQ(path.Text(), u"g");
}

// Compares the two renderings of one tree. JSON has no undefined, NaN, infinities, dates or
// functions, so these become objects with a single "$" key, and characters such as "中" are
// escaped; the page text keeps them readable. Both keep the sign of -0.
TEST_F(ScriptTreeTest, RendersAsPageLiteralsAndAsJson) {
  struct Case {
    TScriptTree tree;
    std::u16string text;
    std::u16string json;
  };
  const Case cases[] = {
      {TUndefined{}, u"undefined", u"{\"$undefined\":true}"},
      {TNull{}, u"null", u"null"},
      {true, u"true", u"true"},
      {int32_t{-5}, u"-5", u"-5"},
      {uint32_t{4294967295u}, u"4294967295", u"4294967295"},
      {0.1, u"0.1", u"0.1"},
      {-0.0, u"-0", u"-0"},
      {1e21, u"1e+21", u"1e+21"},
      {kNaN, u"NaN", u"{\"$double\":\"NaN\"}"},
      {-kInfinity, u"-Infinity", u"{\"$double\":\"-Infinity\"}"},
      {std::u16string(u"a\"\\\n中"), u"\"a\\\"\\\\\\u000a中\"", u"\"a\\\"\\\\\\u000a\\u4e2d\""},
      {TScriptDate{1500.0}, u"Date(1500)", u"{\"$date\":1500}"},
      {TScriptDate{kNaN}, u"Date(NaN)", u"{\"$date\":\"NaN\"}"},
      {TScriptFunction{u"f"}, u"function f", u"{\"$function\":\"f\"}"},
      {TScriptArray{{int32_t{1}, TScriptArray{}}}, u"[1, []]", u"[1,[]]"},
      {TScriptObject{{{u"b", int32_t{1}}, {u"a b", TScriptObject{}}}}, u"{b: 1, \"a b\": {}}",
       u"{\"b\":1,\"a b\":{}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VezaV::ScriptTreeText(c.tree), c.text);
    EXPECT_EQ(VezaV::ScriptTreeJson(c.tree), c.json);
  }
}

}  // namespace
}  // namespace vezav_test
