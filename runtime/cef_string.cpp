#include "runtime/cef_string.h"

namespace cef {

CefStringOut::~CefStringOut() {
  // The entry point is a loaded pointer and can still be null; a record that was never filled has
  // nothing to clear.
  if (FRecord.str != nullptr && cefapi::cef_string_utf16_clear != nullptr) {
    cefapi::cef_string_utf16_clear(&FRecord);
  }
}

std::u16string CefStringOut::str() const {
  return CopyCefString(&FRecord);
}

std::u16string CopyCefString(const cef_string_t* text) {
  if (text == nullptr || text->str == nullptr) return {};
  // The explicit length keeps embedded zero characters and needs no terminator.
  return std::u16string(text->str, text->length);
}

CefUserFreeString::~CefUserFreeString() {
  if (FText != nullptr) cefapi::cef_string_userfree_utf16_free(FText);
}

std::u16string CefUserFreeString::str() const {
  return CopyCefString(FText);
}

std::u16string TakeUserFreeString(cef_string_userfree_t text) {
  // Freed even when the copy fails.
  return CefUserFreeString(text).str();
}

void AssignCefString(cef_string_t* target, std::u16string_view text) {
  cefapi::cef_string_utf16_set(text.data(), text.size(), target, 1);
}

}  // namespace cef
