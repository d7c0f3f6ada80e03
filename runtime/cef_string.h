// Runtime strings seen from C++: text going in is borrowed, text coming out is
// copied and then released with the runtime's own functions.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/cef_entry_points.h"

namespace cef {

// A borrowed runtime string over `text`, valid while the text lives and is
// not changed. An empty text still has a valid pointer and length 0.
class CefStringIn {
 public:
  explicit CefStringIn(std::u16string_view text)
      : FRecord{const_cast<char16*>(text.data() != nullptr ? text.data() : u""), text.size(),
                nullptr} {}
  // A temporary string would be gone before the runtime reads it.
  template <class T>
  requires std::is_same_v<T, std::u16string>
  explicit CefStringIn(T&&) = delete;
  CefStringIn(const CefStringIn&) = delete;
  CefStringIn& operator=(const CefStringIn&) = delete;

  const cef_string_t* get() const { return &FRecord; }
  // The settings record embeds strings by value.
  const cef_string_t& Record() const { return FRecord; }

 private:
  cef_string_t FRecord;
};

// A runtime string record that the runtime fills; cleared with the runtime's
// function when it goes out of scope.
class CefStringOut {
 public:
  CefStringOut() = default;
  ~CefStringOut();
  CefStringOut(const CefStringOut&) = delete;
  CefStringOut& operator=(const CefStringOut&) = delete;

  cef_string_t* get() { return &FRecord; }
  std::u16string str() const;

 private:
  cef_string_t FRecord{};
};

// A string the runtime handed over (a "userfree" string), freed with the
// runtime's function when the owner goes; null stands for the empty string.
// Its length can be read before the text is copied.
class CefUserFreeString {
 public:
  explicit CefUserFreeString(cef_string_userfree_t text) noexcept : FText(text) {}
  ~CefUserFreeString();
  CefUserFreeString(const CefUserFreeString&) = delete;
  CefUserFreeString& operator=(const CefUserFreeString&) = delete;

  size_t length() const noexcept { return FText != nullptr ? FText->length : 0; }
  std::u16string str() const;

 private:
  cef_string_userfree_t FText;
};

// A copy of a string the runtime lends; null is the empty string.
std::u16string CopyCefString(const cef_string_t* text);

// Copies and then frees a string the runtime handed over; null is the empty
// string.
std::u16string TakeUserFreeString(cef_string_userfree_t text);

// Replaces the contents of a runtime-owned record with a copy of `text` that
// the runtime owns.
void AssignCefString(cef_string_t* target, std::u16string_view text);

}  // namespace cef
