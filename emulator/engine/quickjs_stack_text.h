// The frames of the `stack` text QuickJS (2025-04-26) gives an Error object:
// the engine has no call-stack interface, so this text is the only record of
// the script calls that were on the stack, innermost first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emu::engine {

// One "    at ..." line of the text, fields as QuickJS writes them.
struct StackTextFrame {
  // The function's own string `name` property, or a name QuickJS writes itself:
  //   "<eval>"       a script's top level, or the top level of code run by
  //                  `eval` (whose script is "<input>");
  //   "anonymous"    the body handed to the Function constructor (script
  //                  "<input>"), a real name in QuickJS as in V8;
  //   "<anonymous>"  a function whose `name` is missing, empty, not a string
  //                  or an accessor (an unnamed function expression or arrow
  //                  function, a class's static block);
  //   ""             the extra first line of a SyntaxError, which names no
  //                  function, only the place of the error.
  // Methods and accessors keep QuickJS's names ("get x", "set x", "[sym]").
  std::u16string function;
  // The script's file name as given to the engine's eval call (may hold ':',
  // ')', '(' and spaces); "<null>" when QuickJS could not read it; empty for a
  // native frame and for a function compiled without debug information.
  std::u16string script;
  // 1-based line; 0 when the frame carries no position.
  int line = 0;
  // 1-based column, counting Unicode code points (a character outside the BMP
  // counts one, not two UTF-16 units); 0 when the frame carries no position.
  int column = 0;
  // A function of the engine's own or of the host's, written "(native)".
  bool native = false;
};

// The frames of `stack`, innermost first. The forms QuickJS writes (lines end
// with "\n"; "\r\n" is accepted too):
//   "    at f (page.js:3:7)"    a script function, with its position
//   "    at f (page.js)"        a script function whose position is unknown
//   "    at f"                  a script function without debug information
//                               (read so only when `f` holds no parenthesis)
//   "    at push (native)"      a native function
//   "    at page.js:3:7"        where a SyntaxError of a script, of `eval`d
//                               code or of JSON.parse text was found (the
//                               latter two in "<input>"), before the frames
// The line and column are read from the end of the location, so the script
// name may hold ':' and ')'. A line of another form (the "Error: message"
// head of V8-style text, blank or truncated lines, trailing text) is skipped.
// Function and script names may both hold " (" (a method keyed by a symbol
// is "[desc]", by any string a computed name), so the split is at the first
// " (" after which the script name's parentheses are balanced, else at the
// last. A "(native)" location is a native frame, even for a script named
// "native" that lost its position. A function name holding a line break
// writes lines of its own into the text, which read as whatever they look
// like. Never throws except std::bad_alloc; any input is accepted.
std::vector<StackTextFrame> ParseStackText(std::u16string_view stack);

}  // namespace emu::engine
