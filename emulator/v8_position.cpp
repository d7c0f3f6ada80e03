// Places in a script's text as V8 reports them, from the places the engine
// gives: lines and 1-based columns counted in code points, a call at its
// parenthesis.
#include <string_view>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t';
}

bool IsNamePart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'$' || c >= 0x80;
}

// Where the keyword `word` ends before `at` (blanks passed over), or npos.
size_t KeywordBefore(std::u16string_view line, size_t at, std::u16string_view word) {
  while (at > 0 && IsSpace(line[at - 1])) --at;
  if (at < word.size() || line.substr(at - word.size(), word.size()) != word) {
    return std::u16string_view::npos;
  }
  const size_t start = at - word.size();
  return start > 0 && IsNamePart(line[start - 1]) ? std::u16string_view::npos : start;
}

// V8 places a call of a name (`f(`, `o.f(`) at the name and a `new Name(` at
// its keyword, where the engine places both at the parenthesis; with
// `thrown`, a `throw new Name(` is where the throw is. Sets `constructed`
// for a `new Name(`.
size_t V8CallPlace(std::u16string_view line, size_t at, bool thrown, bool& constructed) {
  constructed = false;
  if (at >= line.size() || line[at] != u'(') return at;
  size_t end = at;
  while (end > 0 && IsSpace(line[end - 1])) --end;
  size_t name = end;
  while (name > 0 && IsNamePart(line[name - 1])) --name;
  if (name == end) return at;
  const size_t made = KeywordBefore(line, name, u"new");
  if (made == std::u16string_view::npos) return name;
  constructed = true;
  const size_t throwing = thrown ? KeywordBefore(line, made, u"throw") : std::u16string_view::npos;
  return throwing != std::u16string_view::npos ? throwing : made;
}

}  // namespace

std::optional<LinePlace> PlaceInSource(const std::u16string* source, int line, int column,
                                       bool thrown) {
  if (source == nullptr || line < 1) return std::nullopt;
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    const size_t end = source->find(u'\n', start);
    if (end == std::u16string::npos) return std::nullopt;
    start = end + 1;
  }
  const size_t end = std::min(source->find(u'\n', start), source->size());
  std::u16string_view text = std::u16string_view(*source).substr(start, end - start);
  if (!text.empty() && text.back() == u'\r') text.remove_suffix(1);
  // Code points to UTF-16 units: a surrogate pair is one point.
  size_t at = 0;
  for (int point = 1; point < column && at < text.size(); ++point) {
    const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] < 0xDC00 &&
                      text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000;
    at += pair ? 2 : 1;
  }
  LinePlace place;
  place.lineStart = start;
  place.text = std::u16string(text);
  place.column = static_cast<int>(V8CallPlace(text, at, thrown, place.constructed));
  return place;
}

}  // namespace emu::v8
