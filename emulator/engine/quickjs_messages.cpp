// QuickJS's error texts in V8 4.9's words. Each QuickJS text below is one the
// engine writes (quickjs.c, 2025-04-26); each V8 text is V8 4.9's message
// template for the same error.
#include "emulator/engine/quickjs_messages.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "emulator/engine/quickjs_call_site.h"

namespace emu::engine {

namespace {

// Rewrites a message by running it through a table of pattern pairs: the entry's QuickJS pattern
// must cover the whole message, and the text found at its "%s" is set into the V8 pattern. The two
// texts that name no callee go another way: the overload taking a source line picks them out
// before the table is tried and fills the hole from CallSiteAt. A message that neither way can
// translate comes back unchanged. The table is constant, so calls share no changing state and need
// no order.
constexpr std::string_view kNotAFunction = "not a function";
constexpr std::string_view kNotAConstructor = "not a constructor";
constexpr std::string_view kCalleeNotAFunction = "%s is not a function";
constexpr std::string_view kCalleeNotAConstructor = "%s is not a constructor";
constexpr std::string_view kHole = "%s";

// The first entry that matches wins. A pattern that begins with "%s" has an empty prefix and
// accepts any message with its ending, so keep a narrower one with the same ending ahead of it.
constexpr MessageMapping kMappings[] = {
    {"cannot read property '%s' of undefined", "Cannot read property '%s' of undefined"},
    {"cannot read property '%s' of null", "Cannot read property '%s' of null"},
    {"cannot set property '%s' of undefined", "Cannot set property '%s' of undefined"},
    {"cannot set property '%s' of null", "Cannot set property '%s' of null"},
    {"'%s' is not defined", "%s is not defined"},
    // A `let` or `const` read before its declaration: V8 4.9 knows no
    // separate text for it.
    {"%s is not initialized", "%s is not defined"},
    {kNotAFunction, kCalleeNotAFunction, true},
    {kNotAConstructor, kCalleeNotAConstructor, true},
    {"invalid array length", "Invalid array length"},
    // QuickJS raises these two as InternalError, V8 as RangeError.
    {"stack overflow", "Maximum call stack size exceeded"},
    {"string too long", "Invalid string length"},
    {"cannot convert symbol to string", "Cannot convert a Symbol value to a string"},
    {"cannot convert symbol to number", "Cannot convert a Symbol value to a number"},
    {"circular reference", "Converting circular structure to JSON"},
    {"empty array", "Reduce of empty array with no initial value"},
    {"Date value is NaN", "Invalid time value"},
};

bool StartsWith(std::u16string_view text, std::string_view ascii) {
  if (text.size() < ascii.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    // The cast keeps a char above 0x7F from turning negative where char is signed.
    if (text[i] != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

bool EndsWith(std::u16string_view text, std::string_view ascii) {
  // The size test must come first: on a shorter text the subtraction would wrap and substr would
  // throw.
  return text.size() >= ascii.size() && StartsWith(text.substr(text.size() - ascii.size()), ascii);
}

bool Equals(std::u16string_view text, std::string_view ascii) {
  return text.size() == ascii.size() && StartsWith(text, ascii);
}

void AppendAscii(std::u16string& out, std::string_view ascii) {
  for (char c : ascii) out.push_back(static_cast<unsigned char>(c));
}

// `pattern` with its "%s" (if any) replaced by `name`.
std::u16string Fill(std::string_view pattern, std::u16string_view name) {
  std::u16string out;
  const size_t hole = pattern.find(kHole);
  if (hole == std::string_view::npos) {
    AppendAscii(out, pattern);
    return out;
  }
  AppendAscii(out, pattern.substr(0, hole));
  // The name goes in after the pattern was searched, so a "%s" inside it stays as text.
  out.append(name);
  AppendAscii(out, pattern.substr(hole + kHole.size()));
  return out;
}

// V8's text for `message` under `mapping`, when QuickJS's pattern matches it.
std::optional<std::u16string> Apply(const MessageMapping& mapping, std::u16string_view message) {
  const size_t hole = mapping.quickjs.find(kHole);
  if (hole == std::string_view::npos) {
    if (!Equals(message, mapping.quickjs)) return std::nullopt;
    return Fill(mapping.v8, {});
  }
  const std::string_view prefix = mapping.quickjs.substr(0, hole);
  const std::string_view suffix = mapping.quickjs.substr(hole + kHole.size());
  // The length test keeps prefix and suffix from sharing characters. "' is not defined" (16 units)
  // passes both other tests for "'%s' is not defined", its one quote serving twice, but 16 < 1 +
  // 16 rejects it.
  if (message.size() < prefix.size() + suffix.size() || !StartsWith(message, prefix) ||
      !EndsWith(message, suffix)) {
    return std::nullopt;
  }
  // For "'foo' is not defined" this takes 20 - 1 - 16 = 3 units from index 1: "foo".
  return Fill(mapping.v8,
              message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
}

}  // namespace

std::u16string V8MessageText(std::u16string_view quickjsMessage) {
  for (const MessageMapping& mapping : kMappings) {
    // These entries hold no name to carry over; applied here they would give " is not a function"
    // with nothing before it.
    if (mapping.calleeFromSource) continue;
    if (auto text = Apply(mapping, quickjsMessage)) return std::move(*text);
  }
  return std::u16string(quickjsMessage);
}

std::u16string V8MessageText(std::u16string_view quickjsMessage, std::u16string_view sourceLine,
                             int column) {
  const bool notAFunction = Equals(quickjsMessage, kNotAFunction);
  const bool notAConstructor = Equals(quickjsMessage, kNotAConstructor);
  if (!notAFunction && !notAConstructor) return V8MessageText(quickjsMessage);
  const auto site = CallSiteAt(sourceLine, column);
  if (!site) return std::u16string(quickjsMessage);
  // Either sign is enough: "not a function" raised at `new o.f()` becomes "o.f is not a
  // constructor".
  const bool constructor = notAConstructor || site->constructed;
  return Fill(constructor ? kCalleeNotAConstructor : kCalleeNotAFunction, site->callee);
}

// The entries with calleeFromSource are included, though the table loop skips them. The span views
// a static array and stays valid for the whole run.
std::span<const MessageMapping> MappedMessages() {
  return kMappings;
}

}  // namespace emu::engine
