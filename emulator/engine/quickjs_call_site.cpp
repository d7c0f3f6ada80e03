// Reading a callee back from the call's opening, as V8's call printer writes
// it forward; whatever is not plainly a callee is declined.
#include "emulator/engine/quickjs_call_site.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace emu::engine {

namespace {

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t';
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Letters, digits, '_', '$' and every non-ASCII unit: no page writes a call
// with non-ASCII space before its callee, so that approximation holds.
bool IsIdentifierPart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDigit(c) || c == u'_' ||
         c == u'$' || c >= 0x80;
}

bool IsIdentifier(std::u16string_view text) {
  if (text.empty() || IsDigit(text[0])) return false;
  for (char16_t c : text) {
    if (!IsIdentifierPart(c)) return false;
  }
  return true;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

size_t SkipSpacesBack(std::u16string_view line, size_t end) {
  while (end > 0 && IsSpace(line[end - 1])) --end;
  return end;
}

// The UTF-16 index of the 1-based code point `column` of `line`, or npos.
size_t IndexOfColumn(std::u16string_view line, int column) {
  if (column < 1) return std::u16string_view::npos;
  size_t index = 0;
  for (int c = 1; c < column; ++c) {
    if (index >= line.size()) return std::u16string_view::npos;
    const bool pair = index + 1 < line.size() && line[index] >= 0xD800 && line[index] < 0xDC00 &&
                      line[index + 1] >= 0xDC00 && line[index + 1] < 0xE000;
    index += pair ? 2 : 1;
  }
  return index < line.size() ? index : std::u16string_view::npos;
}

// A dotted name (`a.b`) with its spaces dropped, or nothing.
std::optional<std::u16string> DottedName(std::u16string_view text) {
  std::u16string out;
  for (;;) {
    const size_t dot = text.find(u'.');
    const std::u16string_view part = Trim(text.substr(0, dot));
    if (!IsIdentifier(part)) return std::nullopt;
    out.append(part);
    if (dot == std::u16string_view::npos) return out;
    out.push_back(u'.');
    text.remove_prefix(dot + 1);
  }
}

// `text` between `before` and `after`, made by appending: `literal + string`
// inserts at the front, which GCC 12 at -O3 misreads as an overlapping copy.
std::u16string Joined(std::u16string_view before, std::u16string_view text,
                      std::u16string_view after) {
  std::u16string out(before);
  out.append(text);
  out.append(after);
  return out;
}

// How V8 prints `[content]` after an object: a plain string literal as
// `.name`, an integer or a dotted name in brackets; nothing for the rest.
std::optional<std::u16string> KeyText(std::u16string_view content) {
  content = Trim(content);
  if (content.empty()) return std::nullopt;
  const char16_t quote = content.front();
  if (quote == u'"' || quote == u'\'') {
    if (content.size() < 3 || content.back() != quote) return std::nullopt;
    const std::u16string_view name = content.substr(1, content.size() - 2);
    // An index-like string may be kept as a number by V8's parser: not sure.
    bool digits = true;
    for (char16_t c : name) {
      if (c == u'"' || c == u'\'' || c == u'\\') return std::nullopt;
      digits = digits && IsDigit(c);
    }
    if (digits) return std::nullopt;
    return Joined(u".", name, u"");
  }
  if (IsDigit(quote)) {
    if (content.size() > 1 && quote == u'0') return std::nullopt;
    for (char16_t c : content) {
      if (!IsDigit(c)) return std::nullopt;
    }
    return Joined(u"[", content, u"]");
  }
  const auto name = DottedName(content);
  if (!name) return std::nullopt;
  return Joined(u"[", *name, u"]");
}

struct Callee {
  CallSite site;
  size_t start = 0;  // where it begins in the line
};

// The callee ending before `end` in `line`, read backwards as V8 prints it.
std::optional<Callee> CalleeBefore(std::u16string_view line, size_t end) {
  std::vector<std::u16string> parts;  // last part first
  Callee callee;
  size_t pos = SkipSpacesBack(line, end);
  for (;;) {
    if (pos == 0) return std::nullopt;
    if (line[pos - 1] == u']') {
      const size_t open = line.rfind(u'[', pos - 1);
      if (open == std::u16string_view::npos) return std::nullopt;
      const std::u16string_view content = line.substr(open + 1, pos - 1 - (open + 1));
      auto key = KeyText(content);
      if (!key) return std::nullopt;
      parts.push_back(std::move(*key));
      pos = SkipSpacesBack(line, open);
      continue;  // a key follows an object
    }
    size_t start = pos;
    while (start > 0 && IsIdentifierPart(line[start - 1])) --start;
    const std::u16string_view name = line.substr(start, pos - start);
    if (!IsIdentifier(name) || name == u"super") return std::nullopt;
    parts.emplace_back(name);
    callee.start = start;
    pos = SkipSpacesBack(line, start);
    if (pos == 0 || line[pos - 1] != u'.') break;
    parts.emplace_back(u".");
    pos = SkipSpacesBack(line, pos - 1);
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) callee.site.callee += *part;
  constexpr std::u16string_view kNew = u"new";
  // An identifier ending in "new" cannot stand before a callee.
  callee.site.constructed =
      pos >= kNew.size() && line.substr(pos - kNew.size(), kNew.size()) == kNew;
  return callee;
}

bool IsCallAt(std::u16string_view line, size_t index) {
  return line[index] == u'(' || line[index] == u'`';
}

// The index after the arguments of the call opened at `open` (its "(" or
// "`"), strings in them skipped; npos when they run past the line.
size_t CallEnd(std::u16string_view line, size_t open) {
  int depth = 0;
  for (size_t i = open; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == u'"' || c == u'\'' || c == u'`') {
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == u'\\') ++i;
      }
      if (i >= line.size()) break;
    } else if (c == u'(') {
      ++depth;
    } else if (c == u')') {
      --depth;
    }
    if (depth == 0) return i + 1;
  }
  return std::u16string_view::npos;
}

// QuickJS places a call in tail position (`return o.f();`) at its `return`:
// the index of that call's "(" or "`", when the returned expression is a
// plain callee's call and nothing more (or more on the next lines); npos
// otherwise.
size_t TailCallAt(std::u16string_view line, size_t at) {
  constexpr std::u16string_view kReturn = u"return";
  if (line.substr(at, kReturn.size()) != kReturn) return std::u16string_view::npos;
  const size_t calleeStart = line.find_first_not_of(u" \t", at + kReturn.size());
  for (size_t pos = calleeStart; pos < line.size(); ++pos) {
    const char16_t c = line[pos];
    if (IsCallAt(line, pos)) {
      const auto callee = CalleeBefore(line, pos);
      if (!callee || callee->start != calleeStart) break;
      const size_t end = CallEnd(line, pos);
      const size_t next =
          end == std::u16string_view::npos ? end : line.find_first_not_of(u" \t", end);
      if (next != std::u16string_view::npos && line[next] != u';' && line[next] != u'}') break;
      return pos;
    }
    if (c == u'[') {
      pos = line.find(u']', pos);
      if (pos == std::u16string_view::npos) break;
    } else if (!IsIdentifierPart(c) && c != u'.' && !IsSpace(c)) {
      break;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

std::optional<CallSite> CallSiteAt(std::u16string_view sourceLine, int column) {
  size_t call = IndexOfColumn(sourceLine, column);
  if (call == std::u16string_view::npos) return std::nullopt;
  if (!IsCallAt(sourceLine, call)) call = TailCallAt(sourceLine, call);
  if (call == std::u16string_view::npos) return std::nullopt;
  auto callee = CalleeBefore(sourceLine, call);
  if (!callee) return std::nullopt;
  return std::move(callee->site);
}

}  // namespace emu::engine
