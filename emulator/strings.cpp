// The runtime's string functions: wide, UTF-8 and UTF-16 records, userfree
// strings, string lists and string maps.
#include "emulator/strings.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "base/utf.h"
#include "emulator/exports.h"

namespace {

// Wide strings are UTF-32 where wchar_t has four bytes and UTF-16 where it has
// two.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// The code points of a source in any of the three encodings; the answer says
// whether it was valid.
bool Decode(const char* src, size_t len, std::u32string& out) {
  return utf::DecodeUtf8(std::string_view(src, len), out);
}

bool Decode(const char16* src, size_t len, std::u32string& out) {
  return utf::DecodeUtf16(std::u16string_view(src, len), out);
}

bool Decode(const wchar_t* src, size_t len, std::u32string& out) {
  if constexpr (kWideIsUtf16) {
    // The units are copied because wchar_t is a type of its own even where it has the size of
    // char16_t, so a view cannot be laid over the source.
    return utf::DecodeUtf16(std::u16string(src, src + len), out);
  } else {
    return utf::DecodeUtf32(std::u32string(src, src + len), out);
  }
}

// Code points in the encoding of an output record.
std::string Encode(const std::u32string& text, const cef_string_utf8_t*) {
  // The unnamed pointer is never read: its type alone picks the overload, so Convert can pass its
  // output here before that is checked for null.
  return utf::EncodeUtf8(text);
}

std::u16string Encode(const std::u32string& text, const cef_string_utf16_t*) {
  return utf::EncodeUtf16(text);
}

std::wstring Encode(const std::u32string& text, const cef_string_wide_t*) {
  if constexpr (kWideIsUtf16) {
    const std::u16string utf16 = utf::EncodeUtf16(text);
    return std::wstring(utf16.begin(), utf16.end());
  } else {
    // One wchar_t holds a whole code point here, so each is carried over unchanged and no
    // surrogate pairs arise.
    return std::wstring(text.begin(), text.end());
  }
}

// The release functions the emulator puts into the strings it owns.
template <class Unit>
void FreeUnits(Unit* str) {
  // Pairs with the new[] in SetString, so it must get the pointer to the first unit, exactly as it
  // was allocated.
  delete[] str;
}

// The runtime's set: replaces the output with a copy of the source (with a
// terminating zero) or with the source itself, borrowed.
template <class Record, class Unit>
int SetString(const Unit* src, size_t len, Record* output, int copy) {
  if (output == nullptr) return 0;
  // Built apart from the output and left all null for an empty or null source that is to be
  // copied: no allocation, no dtor, length 0.
  Record next{};
  if (copy == 0) {
    // Borrowed text gets no dtor, so neither a later set nor a clear frees it; the caller has to
    // keep it alive as long as the record points to it.
    next.str = const_cast<Unit*>(src);
    next.length = len;
  } else if (src != nullptr && len > 0) {
    // One unit more for the terminator, which the length does not count: three units of text
    // allocate four and store a length of 3.
    next.str = new Unit[len + 1];
    std::copy(src, src + len, next.str);
    next.str[len] = Unit{};
    next.length = len;
    next.dtor = &FreeUnits<Unit>;
  }
  // Released after the copy: the source may be the output's own text.
  if (output->dtor != nullptr && output->str != nullptr) output->dtor(output->str);
  *output = next;
  return 1;
}

template <class Record>
void ClearString(Record* str) {
  if (str == nullptr) return;
  // The text is released by the record's own dtor, since the module that allocated it may use
  // another heap. Resetting the record afterwards makes a second clear do nothing.
  if (str->dtor != nullptr && str->str != nullptr) str->dtor(str->str);
  *str = Record{};
}

// Compares code units (unsigned); -1, 0 or 1.
template <class Record, class Unsigned>
int CompareStrings(const Record* a, const Record* b) {
  // A null record and a record with null text both count as empty, so they compare equal to each
  // other and to a text of length 0.
  const size_t lengthA = a != nullptr && a->str != nullptr ? a->length : 0;
  const size_t lengthB = b != nullptr && b->str != nullptr ? b->length : 0;
  for (size_t i = 0; i < std::min(lengthA, lengthB); ++i) {
    // Where char is signed, the byte 0xE9 would be negative and sort before 'a' (0x61); as
    // unsigned, 233 comes after 97.
    const auto x = static_cast<Unsigned>(a->str[i]);
    const auto y = static_cast<Unsigned>(b->str[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // The common part is equal, so the shorter text sorts first: "ab" against "abc" gives -1.
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

// Copies the text, since callers pass temporaries that are gone after the call. `valid` changes
// only the answer, not what is stored; a null output gives 0 even for valid text.
template <class Record, class Text>
int Store(const Text& text, bool valid, Record* output) {
  if (output == nullptr) return 0;
  SetString(text.data(), text.size(), output, 1);
  return valid ? 1 : 0;
}

// The runtime's conversions: any encoding into the output record's; the
// answer is 0 when the source was not valid (what could be read is stored).
template <class Unit, class Record>
int Convert(const Unit* src, size_t src_len, Record* output) {
  std::u32string text;
  // A null source is read as empty whatever length came with it, so no arithmetic is done on a
  // null pointer with a nonzero length.
  const bool valid = Decode(src, src != nullptr ? src_len : 0, text);
  return Store(Encode(text, output), valid, output);
}

template <class Record>
Record* NewUserFree() {
  // The braces zero the record. Without them SetString and ClearString would find garbage in str
  // and dtor and call through it.
  return new Record{};
}

template <class Record>
void FreeUserFree(Record* str) {
  if (str == nullptr) return;
  // The text goes first: deleting the record, a plain struct, does not call its dtor field.
  ClearString(str);
  delete str;
}

// String lists and maps are opaque handles to these; a map keeps its keys
// sorted and unique, as the runtime's does.
using StringList = std::vector<std::u16string>;
using StringMap = std::map<std::u16string, std::u16string>;

// The cast is unchecked: a handle of the other kind would be misread. Null stays null, so callers
// test the handle before they use the result.
StringList* List(cef_string_list_t handle) {
  return static_cast<StringList*>(handle);
}
StringMap* Map(cef_string_map_t handle) {
  return static_cast<StringMap*>(handle);
}

}  // namespace

namespace emu {

// Replaces each surrogate that has no partner with U+FFFD and keeps everything else. One unit
// replaces one unit, so the length never changes and the by-value parameter can be edited in
// place.
std::u16string ThroughUtf8(std::u16string text) {
  // Through a pointer: texts of many MiB come here, and a debug build calls
  // out for every indexing of the string.
  char16_t* units = text.data();
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    const char16_t unit = units[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    // A high surrogate followed by a low one is skipped as a pair: D83D DE00 stays, while D83D
    // 0041 becomes FFFD 0041. The size test keeps a high surrogate at the very end from looking
    // past the text.
    if (unit <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    units[i] = u'\uFFFD';
  }
  return text;
}

}  // namespace emu

int cef_string_wide_set(const wchar_t* src, size_t src_len, cef_string_wide_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}
int cef_string_utf8_set(const char* src, size_t src_len, cef_string_utf8_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}
int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy) {
  return SetString(src, src_len, output, copy);
}

void cef_string_wide_clear(cef_string_wide_t* str) {
  ClearString(str);
}
void cef_string_utf8_clear(cef_string_utf8_t* str) {
  ClearString(str);
}
void cef_string_utf16_clear(cef_string_utf16_t* str) {
  ClearString(str);
}

int cef_string_wide_cmp(const cef_string_wide_t* str1, const cef_string_wide_t* str2) {
  // Whether wchar_t is signed depends on the platform; the unsigned type of the same size gives
  // the same order on each.
  return CompareStrings<cef_string_wide_t, std::make_unsigned_t<wchar_t>>(str1, str2);
}
int cef_string_utf8_cmp(const cef_string_utf8_t* str1, const cef_string_utf8_t* str2) {
  return CompareStrings<cef_string_utf8_t, unsigned char>(str1, str2);
}
// The order is that of code units, not code points: U+1F600 begins with D83D and so sorts before
// U+FF5E, although its code point is larger.
int cef_string_utf16_cmp(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2) {
  return CompareStrings<cef_string_utf16_t, char16_t>(str1, str2);
}

int cef_string_wide_to_utf8(const wchar_t* src, size_t src_len, cef_string_utf8_t* output) {
  return Convert(src, src_len, output);
}
int cef_string_utf8_to_wide(const char* src, size_t src_len, cef_string_wide_t* output) {
  return Convert(src, src_len, output);
}
int cef_string_wide_to_utf16(const wchar_t* src, size_t src_len, cef_string_utf16_t* output) {
  return Convert(src, src_len, output);
}
int cef_string_utf16_to_wide(const char16* src, size_t src_len, cef_string_wide_t* output) {
  return Convert(src, src_len, output);
}
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  return Convert(src, src_len, output);
}
int cef_string_utf16_to_utf8(const char16* src, size_t src_len, cef_string_utf8_t* output) {
  return Convert(src, src_len, output);
}

// ASCII widens byte by byte.
int cef_string_ascii_to_wide(const char* src, size_t src_len, cef_string_wide_t* output) {
  // A null source becomes an empty text and its length is ignored. Nothing is validated, so the
  // answer is 1 unless the output is null.
  const std::string_view text(src != nullptr ? src : "", src != nullptr ? src_len : 0);
  return Store(std::wstring(text.begin(), text.end()), true, output);
}
int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output) {
  const std::string_view text(src != nullptr ? src : "", src != nullptr ? src_len : 0);
  return Store(std::u16string(text.begin(), text.end()), true, output);
}

// The caller owns the record and gives it back to the free function of the same encoding, which
// releases both text and record.
cef_string_userfree_wide_t cef_string_userfree_wide_alloc() {
  return NewUserFree<cef_string_wide_t>();
}
cef_string_userfree_utf8_t cef_string_userfree_utf8_alloc() {
  return NewUserFree<cef_string_utf8_t>();
}
cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc() {
  return NewUserFree<cef_string_utf16_t>();
}
void cef_string_userfree_wide_free(cef_string_userfree_wide_t str) {
  FreeUserFree(str);
}
void cef_string_userfree_utf8_free(cef_string_userfree_utf8_t str) {
  FreeUserFree(str);
}
void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str) {
  FreeUserFree(str);
}

cef_string_map_t cef_string_map_alloc() {
  return new StringMap;
}
int cef_string_map_size(cef_string_map_t map) {
  return map != nullptr ? static_cast<int>(Map(map)->size()) : 0;
}
int cef_string_map_find(cef_string_map_t map, const cef_string_t* key, cef_string_t* value) {
  if (map == nullptr || value == nullptr) return 0;
  // A null key is looked up as the empty string. When nothing is found, the value keeps its former
  // contents.
  const auto found = Map(map)->find(emu::CopyString(key));
  if (found == Map(map)->end()) return 0;
  emu::AssignString(value, found->second);
  return 1;
}
int cef_string_map_key(cef_string_map_t map, int index, cef_string_t* key) {
  if (map == nullptr || key == nullptr || index < 0 || index >= cef_string_map_size(map)) return 0;
  // The index is a position in key order, so appending a smaller key shifts the entries after it.
  // Map iterators advance one by one, which makes a loop over all indexes quadratic.
  emu::AssignString(key, std::next(Map(map)->begin(), index)->first);
  return 1;
}
int cef_string_map_value(cef_string_map_t map, int index, cef_string_t* value) {
  if (map == nullptr || value == nullptr || index < 0 || index >= cef_string_map_size(map)) {
    return 0;
  }
  emu::AssignString(value, std::next(Map(map)->begin(), index)->second);
  return 1;
}
// Like the runtime's map, an existing key keeps its value.
int cef_string_map_append(cef_string_map_t map, const cef_string_t* key,
                          const cef_string_t* value) {
  if (map == nullptr) return 0;
  // Null keys and values are stored as empty strings. The answer is 1 even when the key was there
  // already and nothing was added.
  Map(map)->emplace(emu::CopyString(key), emu::CopyString(value));
  return 1;
}
void cef_string_map_clear(cef_string_map_t map) {
  if (map != nullptr) Map(map)->clear();
}
void cef_string_map_free(cef_string_map_t map) {
  // Deleting through the typed pointer runs the map's destructor, which an opaque pointer could
  // not; a null handle is fine.
  delete Map(map);
}

cef_string_list_t cef_string_list_alloc() {
  return new StringList;
}
int cef_string_list_size(cef_string_list_t list) {
  return list != nullptr ? static_cast<int>(List(list)->size()) : 0;
}
int cef_string_list_value(cef_string_list_t list, int index, cef_string_t* value) {
  if (list == nullptr || value == nullptr || index < 0 || index >= cef_string_list_size(list)) {
    return 0;
  }
  // The value receives its own copy, so it outlives changes to the list. The cast follows the
  // range check, which has ruled out negative indexes.
  emu::AssignString(value, (*List(list))[static_cast<size_t>(index)]);
  return 1;
}
void cef_string_list_append(cef_string_list_t list, const cef_string_t* value) {
  // Unlike the map, a list keeps duplicates and the order of appending; a null value adds an empty
  // string.
  if (list != nullptr) List(list)->push_back(emu::CopyString(value));
}
void cef_string_list_clear(cef_string_list_t list) {
  if (list != nullptr) List(list)->clear();
}
void cef_string_list_free(cef_string_list_t list) {
  delete List(list);
}
cef_string_list_t cef_string_list_copy(cef_string_list_t list) {
  // The copy owns its strings and needs its own cef_string_list_free; a null list gives null
  // rather than an empty list.
  return list != nullptr ? new StringList(*List(list)) : nullptr;
}

namespace emu {

std::u16string CopyString(const cef_string_t* text) {
  if (text == nullptr || text->str == nullptr) return {};
  // Goes by the length and not by a terminator, so borrowed text need not end in zero and embedded
  // zeros survive.
  return std::u16string(text->str, text->length);
}

std::u16string TakeString(cef_string_userfree_t text) {
  std::u16string copy = CopyString(text);
  if (text != nullptr) cef_string_userfree_utf16_free(text);
  return copy;
}

std::string ToUtf8(const cef_string_t* text) {
  return utf::ToUtf8(CopyString(text));
}

void AssignString(cef_string_t* target, std::u16string_view text) {
  // Asks for a copy, so the view need only live for this call. The target must be an initialised
  // record, because its previous text is released; an empty view leaves its str null.
  cef_string_utf16_set(text.data(), text.size(), target, 1);
}

// As the runtime's string wrapper detaches an empty string: null.
cef_string_userfree_t NewUserFreeString(std::u16string_view text) {
  if (text.empty()) return nullptr;
  // Ownership passes to the caller, who frees the result with cef_string_userfree_utf16_free.
  cef_string_userfree_t str = cef_string_userfree_utf16_alloc();
  AssignString(str, text);
  return str;
}

// Splits at blanks and tabs outside quotes and drops the quotes themselves; a backslash is an
// ordinary character. For example, a "b c"d "" gives three words: a, b cd and an empty one. An
// unclosed quote runs to the end of the text.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
  std::vector<std::u16string> words;
  std::u16string word;
  bool inWord = false;
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
      // A quote alone starts a word, which is how "" yields an empty argument instead of
      // vanishing.
      inWord = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before the next word is
      // gathered in it.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it to push it.
  if (inWord) words.push_back(std::move(word));
  return words;
}

void AppendToList(cef_string_list_t list, std::u16string_view value) {
  if (list != nullptr) List(list)->emplace_back(value);
}

void AppendToMap(cef_string_map_t map, std::u16string_view key, std::u16string_view value) {
  // As with cef_string_map_append, a key already present keeps its value.
  if (map != nullptr) Map(map)->emplace(key, value);
}

}  // namespace emu
