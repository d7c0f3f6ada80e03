// The engine's texts read as the runtime's: QuickJS's stack text into frames,
// and QuickJS's error messages into V8 4.9's words. Stack texts, messages,
// source lines and columns are QuickJS 2025-04-26's own output, copied from
// its runs, except where a case says it is made up; the V8 texts are
// Chrome 49's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emulator/engine/quickjs_messages.h"
#include "emulator/engine/quickjs_stack_text.h"

namespace emu::engine {

// Checks two readers of the engine's output against tables of inputs and expected results:
// ParseStackText, which splits a stack text into frames, and V8MessageText, which rewrites an
// error message, with or without the source line and column of the failing call. The tables are
// walked row by row under a SCOPED_TRACE, so a failing row is named and the later rows still run.
// This operator and PrintTo stand outside the unnamed namespaces, in the namespace of
// StackTextFrame, because gtest finds them by argument-dependent lookup when it compares and
// prints whole vectors of frames. Equality takes in the native flag, so right text under a wrong
// kind of frame still fails.
bool operator==(const StackTextFrame& a, const StackTextFrame& b) {
  return a.function == b.function && a.script == b.script && a.line == b.line &&
         a.column == b.column && a.native == b.native;
}

namespace {

// Turns UTF-16 into text a narrow stream can print, one escape for each code unit outside
// printable ASCII. A lone surrogate therefore stays visible instead of spoiling the output. The
// result is for failure messages only; no expectation compares it.
std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    // DEL (0x7F) and the control characters are escaped as well, so a line end inside a name does
    // not break the message.
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      // Takes the four hex digits from the highest down: for U+597D the shifts 12, 8, 4 and 0 give
      // 5, 9, 7 and d.
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  return out;
}

}  // namespace

// Called by gtest in place of its byte dump when a comparison fails. A scripted frame prints as
// {'f' 'page' 1:39}, a native one as {'forEach' '' 0:0 native}.
void PrintTo(const StackTextFrame& f, std::ostream* out) {
  *out << "{'" << Ascii(f.function) << "' '" << Ascii(f.script) << "' " << f.line << ":" << f.column
       << (f.native ? " native" : "") << "}";
}

namespace {

// A frame that is not native. An empty function name stands for a line that holds only a position,
// as a SyntaxError's first line does.
StackTextFrame At(std::u16string function, std::u16string script, int line, int column) {
  return {std::move(function), std::move(script), line, column, false};
}

// The empty script and the position 0:0 are part of the expectation: the parser must leave them so
// for a native function.
StackTextFrame Native(std::u16string function) {
  return {std::move(function), u"", 0, 0, true};
}

// One row: the label shown on failure, the text to read, and the frames in the order of its lines.
// An empty vector means that nothing in the text is a frame.
struct StackCase {
  const char* what;
  std::u16string stack;
  std::vector<StackTextFrame> frames;
};

// The rows fix how an ambiguous line is split. The last two numbers are the position, so
// "a)b:1:2:2:3" is script "a)b:1:2" at 2:3. Among several " (" the split that leaves a balanced
// script name wins: "f) (my (1):x:5:6)" gives "f)" and "my (1):x", not "1):x". Without a usable
// position the whole text stays the script name at 0:0, as when a column exceeds int. Lines that
// are no frame are skipped and do not end the reading.
TEST(QuickJsStackText, ReadsEveryFormQuickJsWrites) {
  const std::u16string urlScript = u"http://host:8080/a (b) c.js";
  const StackCase cases[] = {
      {"named, unnamed and native functions; a script name with ':', '(', ')' and spaces; a "
       "column after a character outside the BMP",
       u"    at Inner (http://host:8080/a (b) c.js:3:20)\n"
       u"    at <anonymous> (http://host:8080/a (b) c.js:1:56)\n"
       u"    at forEach (native)\n"
       u"    at outer (http://host:8080/a (b) c.js:1:31)\n"
       u"    at <eval> (http://host:8080/a (b) c.js:5:6)\n",
       {At(u"Inner", urlScript, 3, 20), At(u"<anonymous>", urlScript, 1, 56), Native(u"forEach"),
        At(u"outer", urlScript, 1, 31), At(u"<eval>", urlScript, 5, 6)}},
      {"eval'd code above its caller",
       u"    at <eval> (<input>:2:5)\n    at f (page:1:39)\n    at <eval> (page:2:4)\n",
       {At(u"<eval>", u"<input>", 2, 5), At(u"f", u"page", 1, 39), At(u"<eval>", u"page", 2, 4)}},
      {"a script name that ends like a position",
       u"    at f (a)b:1:2:2:3)\n    at <anonymous> (a)b:1:2:4:33)\n"
       u"    at <eval> (a)b:1:2:4:39)\n",
       {At(u"f", u"a)b:1:2", 2, 3), At(u"<anonymous>", u"a)b:1:2", 4, 33),
        At(u"<eval>", u"a)b:1:2", 4, 39)}},
      {"a script's SyntaxError", u"    at x.js:2:13\n", {At(u"", u"x.js", 2, 13)}},
      {"a SyntaxError in eval'd code",
       u"    at <input>:1:3\n    at <eval> (t1.js:6:11)\n",
       {At(u"", u"<input>", 1, 3), At(u"<eval>", u"t1.js", 6, 11)}},
      {"a SyntaxError of JSON.parse",
       u"    at <input>:1:2\n    at parse (native)\n    at <eval> (t1.js:13:17)\n",
       {At(u"", u"<input>", 1, 2), Native(u"parse"), At(u"<eval>", u"t1.js", 13, 17)}},
      {"the Function constructor's body",
       u"    at anonymous (<input>:3:11)\n    at <eval> (t1.js:7:40)\n",
       {At(u"anonymous", u"<input>", 3, 11), At(u"<eval>", u"t1.js", 7, 40)}},
      {"a constructor, a getter, a native constructor",
       u"    at C (t1.js:9:41)\n    at get x (t1.js:9:71)\n    at RegExp (native)\n",
       {At(u"C", u"t1.js", 9, 41), At(u"get x", u"t1.js", 9, 71), Native(u"RegExp")}},
      {"function names holding ' (': a symbol-keyed method, a computed name",
       u"    at [s (1)] (t1.js:9:120)\n    at a (b:1:2) (t1.js:16:53)\n",
       {At(u"[s (1)]", u"t1.js", 9, 120), At(u"a (b:1:2)", u"t1.js", 16, 53)}},
      {"a computed name holding ' (' in a script name holding ')'",
       u"    at f (x) (a)b:1:2:1:51)\n    at <eval> (a)b:1:2:2:11)\n",
       {At(u"f (x)", u"a)b:1:2", 1, 51), At(u"<eval>", u"a)b:1:2", 2, 11)}},
      {"a script name holding ' (' under an unnamed function",
       u"    at <anonymous> (my dir (1):x.js:23:35)\n",
       {At(u"<anonymous>", u"my dir (1):x.js", 23, 35)}},
      {"made up: unbalanced function names, the balanced script name kept whole",
       u"    at a (b (page:1:2)\n    at f) (page:3:4)\n    at f) (my (1):x:5:6)\n",
       {At(u"a (b", u"page", 1, 2), At(u"f)", u"page", 3, 4), At(u"f)", u"my (1):x", 5, 6)}},
      // Made up: forms of build_backtrace that the emulator's compiled code
      // never shows (a position QuickJS could not find, no debug information).
      {"a function without position, one without debug information",
       u"    at f (page.js)\n    at g\n",
       {At(u"f", u"page.js", 0, 0), At(u"g", u"", 0, 0)}},
      {"CRLF line ends",
       u"    at f (t1.js:2:30)\r\n    at map (native)\r\n    at t1.js:6:11\r\n",
       {At(u"f", u"t1.js", 2, 30), Native(u"map"), At(u"", u"t1.js", 6, 11)}},
      {"made up: a message head, blank and cut lines, trailing garbage, no final line end",
       u"Error: boom\n    at f (page:3:7)\n\n    at \n    at g (page:4\n    at g (\n  garbage\n"
       u"at h (page:5:6)",
       {At(u"f", u"page", 3, 7), At(u"h", u"page", 5, 6)}},
      {"made up: positions that are no numbers or exceed int",
       u"    at h (page:x:1)\n    at k (page:1:99999999999)\n",
       {At(u"h", u"page:x:1", 0, 0), At(u"k", u"page:1:99999999999", 0, 0)}},
      {"nothing", u"", {}},
      {"line ends only", u"\n\r\n\n", {}},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares whole vectors, so a missing, additional or misplaced frame fails just as a wrong
    // field does.
    EXPECT_EQ(ParseStackText(c.stack), c.frames);
  }
}

// Made up: texts no page shows QuickJS writing, but one could.
TEST(QuickJsStackText, KeepsLoneSurrogatesAndHugeNames) {
  // The two surrogates are kept apart by "f (p", so they never form a pair. The parser must pass
  // both through unchanged, one in the function name and one in the script name.
  std::u16string stack = u"    at ";
  // Appended as a number because C++ allows no universal character name for a surrogate in a
  // literal.
  stack += char16_t{0xD800};
  stack += u"f (p";
  stack += char16_t{0xDC00};
  stack += u":1:2)\n";
  std::u16string function;
  function += char16_t{0xD800};
  function += u'f';
  std::u16string script = u"p";
  script += char16_t{0xDC00};
  EXPECT_EQ(ParseStackText(stack), std::vector<StackTextFrame>{At(function, script, 1, 2)});

  // A page may name a function with any text: a long one full of " (" is
  // read in one pass, and many frames are all read.
  std::u16string longName;
  // Makes 400,000 characters with 100,000 places where a script name could begin. Scanning on to
  // the line's end from each of them would take some 20 billion steps, so a quadratic parser shows
  // up as a test that hardly ends. The name also begins with a space, which must survive.
  for (int i = 0; i < 100000; ++i) longName += u" (x)";
  std::u16string longStack;
  for (int i = 0; i < 1000; ++i) longStack += u"    at r (t2.js:21:29)\n";
  // The closing "    at (" is cut short and must add no frame, which leaves 1000 short frames and
  // the long one: 1001.
  longStack += u"    at " + longName + u" (page:1:2)\n" + u"    at (";
  const std::vector<StackTextFrame> frames = ParseStackText(longStack);
  // An ASSERT, because the lines below index the vector.
  ASSERT_EQ(frames.size(), 1001u);
  EXPECT_EQ(frames[999], At(u"r", u"t2.js", 21, 29));
  EXPECT_EQ(frames[1000], At(longName, u"page", 1, 2));
}

// A pair with equal sides states that the message passes through unchanged.
struct MessageCase {
  std::u16string quickjs;
  std::u16string v8;
};

// Uses the form without a source line. A mapping applies only when the message fits its pattern
// from end to end: "stack overflow" is replaced, but "stack overflow (op=1, pc=2)" is not.
// Matching heeds case, so a text already in V8's words is left alone, and a pattern's beginning
// without its end is no match.
TEST(QuickJsMessages, WritesV8TextsOfTheCommonErrors) {
  const MessageCase cases[] = {
      {u"cannot read property 'width' of undefined", u"Cannot read property 'width' of undefined"},
      {u"cannot read property 'width' of null", u"Cannot read property 'width' of null"},
      {u"cannot set property 'width' of undefined", u"Cannot set property 'width' of undefined"},
      {u"cannot set property 'width' of null", u"Cannot set property 'width' of null"},
      {u"'notDefinedVar' is not defined", u"notDefinedVar is not defined"},
      {u"t2 is not initialized", u"t2 is not defined"},
      {u"invalid array length", u"Invalid array length"},
      {u"stack overflow", u"Maximum call stack size exceeded"},
      {u"string too long", u"Invalid string length"},
      {u"cannot convert symbol to string", u"Cannot convert a Symbol value to a string"},
      {u"cannot convert symbol to number", u"Cannot convert a Symbol value to a number"},
      {u"circular reference", u"Converting circular structure to JSON"},
      {u"empty array", u"Reduce of empty array with no initial value"},
      {u"Date value is NaN", u"Invalid time value"},
      // Made up: the name is what lies between the pattern's two ends,
      // whatever it holds.
      {u"cannot read property 'a' of null' of undefined",
       u"Cannot read property 'a' of null' of undefined"},
      {u"cannot read property '' of null", u"Cannot read property '' of null"},
      // Texts without the name V8 writes, or whose V8 text depends on more
      // than the message, stay QuickJS's.
      {u"not a function", u"not a function"},
      {u"not a constructor", u"not a constructor"},
      {u"cannot read property of undefined", u"cannot read property of undefined"},
      {u"'c' is read-only", u"'c' is read-only"},
      {u"value is not iterable", u"value is not iterable"},
      {u"stack overflow (op=1, pc=2)", u"stack overflow (op=1, pc=2)"},
      {u"Cannot read property 'x' of undefined", u"Cannot read property 'x' of undefined"},
      {u"cannot read property '", u"cannot read property '"},
      {u"", u""},
  };
  for (const MessageCase& c : cases) {
    // The trace goes to a narrow stream, which cannot print a UTF-16 string as text.
    SCOPED_TRACE(Ascii(c.quickjs));
    EXPECT_EQ(V8MessageText(c.quickjs), c.v8);
  }
}

// The column counts from 1 and by characters, not UTF-16 units. In the row with U+1F600 the call's
// "(" is column 30, although the emoji before it takes two units.
struct CalleeCase {
  std::u16string quickjs;
  std::u16string sourceLine;
  int column;
  std::u16string v8;
};

// For an ordinary call the column is that of the "(" or template after the callee: in "show(() =>
// x());" column 13 is the "(" after x, and the name is read backwards from there. For a tail call
// it is the column of "return", and the callee follows it. A quoted key is written as a property,
// o["f"] as o.f, while o[0] and o[k.j] stay as they are. If no name can be given, the message must
// come back unchanged.
TEST(QuickJsMessages, NamesTheCalleeFromTheSourceLine) {
  const CalleeCase cases[] = {
      {u"not a function", u"show(() => x());", 13, u"x is not a function"},
      {u"not a function", u"show(() => o.f());", 15, u"o.f is not a function"},
      {u"not a function", u"show(() => o.f ());", 16, u"o.f is not a function"},
      {u"not a function", u"show(() => this.zz());", 19, u"this.zz is not a function"},
      {u"not a function", u"show(() => o[\"f\"]());", 18, u"o.f is not a function"},
      {u"not a function", u"show(() => o[0]());", 16, u"o[0] is not a function"},
      {u"not a function", u"show(() => o[k.j]());", 18, u"o[k.j] is not a function"},
      {u"not a function", u"show(() => a[0].b());", 18, u"a[0].b is not a function"},
      {u"not a function", u"show(() => x`a`);", 13, u"x is not a function"},
      {u"not a function", u" o.g()", 5, u"o.g is not a function"},
      {u"not a function", u"show(() => { var s = \"\U0001F600\"; o.f(); });", 30,
       u"o.f is not a function"},
      // A call in tail position, placed at its `return`.
      {u"not a function", u"function r1() { return o.f(); }", 17, u"o.f is not a function"},
      {u"not a function", u"show(() => { return o.f(); });", 14, u"o.f is not a function"},
      {u"not a function", u"function r6() { return o.f(\")\"); }", 17, u"o.f is not a function"},
      {u"not a function", u"function r8() { return o.f`x`; }", 17, u"o.f is not a function"},
      {u"not a function", u"function r12() { return o.f() }", 18, u"o.f is not a function"},
      {u"not a function", u"function r13() { return o[\"f\"](); }", 18, u"o.f is not a function"},
      {u"not a function", u"function r11() { return o.f`a${b}c`; }", 18, u"o.f is not a function"},
      {u"not a function", u"function r10() { return o.f(\"\\\")\"); }", 18,
       u"o.f is not a function"},
      {u"not a function", u"function r9() { return o.f(function () {", 17,
       u"o.f is not a function"},
      // Tail calls of a call's result or of a parenthesized callee.
      {u"not a function", u"function r5() { return o.g()(1); }", 17, u"not a function"},
      {u"not a function", u"function r4() { return(o.f()); }", 17, u"not a function"},
      // A call by `new` of a non-object: QuickJS says "not a function".
      {u"not a function", u"show(() => new x());", 17, u"x is not a constructor"},
      {u"not a function", u"show(() => new o.a.c());", 21, u"o.a.c is not a constructor"},
      {u"not a constructor", u"show(() => new o.a());", 19, u"o.a is not a constructor"},
      // Callees V8 does not name as written, or not on this line.
      {u"not a constructor", u"show(() => new (() => 1)());", 25, u"not a constructor"},
      {u"not a function", u"  .f(1));", 5, u"not a function"},
      {u"not a function", u"show(() => f()());", 15, u"not a function"},
      {u"not a function", u"show(() => [f][0]());", 18, u"not a function"},
      {u"not a function", u"show(() => o[\"0\"]());", 18, u"not a function"},
      {u"not a function", u"show(() => o[01]());", 17, u"not a function"},
      {u"not a function", u"show(() => o[k + 1]());", 20, u"not a function"},
      {u"not a function", u"show(() => o[\"a\" + \"b\"]());", 24, u"not a function"},
      {u"not a function", u"class A {} class B extends A { m() { super.f(); } }", 45,
       u"not a function"},
      {u"not a function", u"class A {} class B extends A { m() { return super.f(); } }", 38,
       u"not a function"},
      // Made up: no callee at the column (a native frame's error passed as
      // column 0, a column off the call or off the line).
      {u"not a function", u"show(() => [1].forEach(3));", 0, u"not a function"},
      {u"not a function", u"return o.f();", 0, u"not a function"},
      {u"not a function", u"show(() => x());", 12, u"not a function"},
      {u"not a function", u"show(() => x());", 99, u"not a function"},
      // Other texts map as without a source line (made up: the column).
      {u"cannot read property 'b' of undefined", u"show(() => o.a.b());", 15,
       u"Cannot read property 'b' of undefined"},
  };
  for (const CalleeCase& c : cases) {
    SCOPED_TRACE(Ascii(c.sourceLine));
    EXPECT_EQ(V8MessageText(c.quickjs, c.sourceLine, c.column), c.v8);
  }
  // Made up: nothing past the line is read, even where its text goes on.
  const std::u16string_view source = u"f()";
  // The view holds only "f", while the buffer behind it goes on with "(" at column 2. A reader
  // that ignored the view's length would answer "f is not a function".
  EXPECT_EQ(V8MessageText(u"not a function", source.substr(0, 1), 2), u"not a function");
}

// Takes its inputs from the table MappedMessages returns, so a mapping added there is tried here
// without a new row.
TEST(QuickJsMessages, ListsEveryMappingItApplies) {
  for (const MessageMapping& m : MappedMessages()) {
    SCOPED_TRACE(std::string(m.quickjs));
    std::u16string quickjs, v8;
    // The cast keeps a byte above 0x7F from being sign-extended where char is signed: 0xE9 would
    // otherwise become 0xFFE9.
    for (char c : m.quickjs) quickjs.push_back(static_cast<unsigned char>(c));
    for (char c : m.v8) v8.push_back(static_cast<unsigned char>(c));
    // These mappings need a source line to take the name from; the message alone would come back
    // unchanged.
    if (m.calleeFromSource) {
      // "%s" of V8's pattern is the callee `f` of the line.
      std::u16string expected = u"f";
      // With a string as first argument, the 2 is a start position, not a count: this appends what
      // follows the "%s", so the pattern must begin with it.
      expected.append(v8, 2);
      EXPECT_EQ(V8MessageText(quickjs, u"f()", 2), expected);
    } else {
      EXPECT_EQ(V8MessageText(quickjs), v8);  // with the "%s" placeholders as names
    }
  }
}

}  // namespace
}  // namespace emu::engine
