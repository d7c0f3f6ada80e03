// Reading QuickJS's stack text: each frame is one "    at ..." line written by
// the engine's build_backtrace; names are written unescaped, so the parse
// trusts only the shape of a line's end.
#include "emulator/engine/quickjs_stack_text.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace emu::engine {

namespace {

constexpr std::u16string_view kAt = u"at ";
constexpr std::u16string_view kNativeLocation = u"native";
constexpr std::u16string_view kLocationOpen = u" (";

// The decimal number `digits`, or nothing when it is empty, holds another
// character or exceeds int.
std::optional<int> ParseNumber(std::u16string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (value > (INT_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

struct Position {
  std::u16string_view script;
  int line = 0;
  int column = 0;
};

// "script:line:column", read from the end so that the script may hold ':'.
std::optional<Position> ParsePosition(std::u16string_view location) {
  const size_t columnColon = location.rfind(u':');
  if (columnColon == std::u16string_view::npos || columnColon == 0) return std::nullopt;
  const size_t lineColon = location.rfind(u':', columnColon - 1);
  if (lineColon == std::u16string_view::npos) return std::nullopt;
  const auto line = ParseNumber(location.substr(lineColon + 1, columnColon - lineColon - 1));
  const auto column = ParseNumber(location.substr(columnColon + 1));
  if (!line || !column) return std::nullopt;
  return Position{location.substr(0, lineColon), *line, *column};
}

// Where " (" parts the function name from the location in `inner` (a frame's
// text after "at ", without its closing ')'): the first place after which
// the location's parentheses are balanced (script names are the host's,
// function names the page's), else the last " ("; npos when there is none.
// One pass, since a page may name a function with a long text.
size_t LocationSplit(std::u16string_view inner) {
  const size_t n = inner.size();
  if (n < kLocationOpen.size()) return std::u16string_view::npos;
  // Read backwards: `depth` is the count of ')' less that of '(' in the
  // location, inner[p + 2, n); `lowest` its least value over the location's
  // ends. Balanced: no suffix opens more than it closes, and none left open.
  int depth = 0;
  int lowest = 0;
  size_t balanced = std::u16string_view::npos;
  size_t last = std::u16string_view::npos;
  for (size_t p = n - kLocationOpen.size() + 1; p-- > 0;) {
    if (p + 2 < n) {
      depth += (inner[p + 2] == u')' ? 1 : 0) - (inner[p + 2] == u'(' ? 1 : 0);
      lowest = std::min(lowest, depth);
    }
    if (inner.substr(p, kLocationOpen.size()) != kLocationOpen) continue;
    if (last == std::u16string_view::npos) last = p;
    if (depth == 0 && lowest >= 0) balanced = p;
  }
  return balanced != std::u16string_view::npos ? balanced : last;
}

std::optional<StackTextFrame> ParseLine(std::u16string_view line) {
  if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
  const size_t start = line.find_first_not_of(u" \t");
  if (start == std::u16string_view::npos || line.substr(start, kAt.size()) != kAt) {
    return std::nullopt;
  }
  const std::u16string_view rest = line.substr(start + kAt.size());
  if (rest.empty()) return std::nullopt;

  StackTextFrame frame;
  if (rest.back() == u')') {
    const std::u16string_view inner = rest.substr(0, rest.size() - 1);
    const size_t split = LocationSplit(inner);
    if (split != std::u16string_view::npos) {
      frame.function = inner.substr(0, split);
      const std::u16string_view location = inner.substr(split + kLocationOpen.size());
      if (location == kNativeLocation) {
        frame.native = true;
      } else if (const auto position = ParsePosition(location)) {
        frame.script = position->script;
        frame.line = position->line;
        frame.column = position->column;
      } else {
        frame.script = location;
      }
      return frame;
    }
  }
  if (const auto position = ParsePosition(rest)) {
    frame.script = position->script;
    frame.line = position->line;
    frame.column = position->column;
    return frame;
  }
  // A function without debug information names nothing after itself; a
  // parenthesis left here is rather a frame cut short.
  if (rest.find_first_of(u"()") != std::u16string_view::npos) return std::nullopt;
  frame.function = rest;
  return frame;
}

}  // namespace

std::vector<StackTextFrame> ParseStackText(std::u16string_view stack) {
  std::vector<StackTextFrame> frames;
  while (!stack.empty()) {
    const size_t end = stack.find(u'\n');
    if (auto frame = ParseLine(stack.substr(0, end))) frames.push_back(std::move(*frame));
    if (end == std::u16string_view::npos) break;
    stack.remove_prefix(end + 1);
  }
  return frames;
}

}  // namespace emu::engine
