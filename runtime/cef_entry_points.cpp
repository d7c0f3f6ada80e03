#include "runtime/cef_entry_points.h"

namespace cefapi {

#define CEFAPI_DEFINE_SLOT(name, ...) name##_t* name = nullptr;
CEF_ENTRY_POINTS(CEFAPI_DEFINE_SLOT)
#undef CEFAPI_DEFINE_SLOT

cef_string_utf16_set_t* cef_string_set = nullptr;
cef_string_utf16_clear_t* cef_string_clear = nullptr;
cef_string_userfree_utf16_alloc_t* cef_string_userfree_alloc = nullptr;
cef_string_userfree_utf16_free_t* cef_string_userfree_free = nullptr;
cef_string_ascii_to_utf16_t* cef_string_from_ascii = nullptr;
cef_string_utf16_to_utf8_t* cef_string_to_utf8 = nullptr;
cef_string_utf8_to_utf16_t* cef_string_from_utf8 = nullptr;
cef_string_copy_set_t* cef_string_from_utf16 = nullptr;
cef_string_copy_set_t* cef_string_to_utf16 = nullptr;
cef_string_utf16_to_wide_t* cef_string_to_wide = nullptr;
cef_string_wide_to_utf16_t* cef_string_from_wide = nullptr;

#define CEFAPI_NAME(name, ...) #name,
// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this translation unit.
const char* const kEntryPointNames[kEntryPointCount] = {CEF_ENTRY_POINTS(CEFAPI_NAME)};
#undef CEFAPI_NAME

namespace {

int CopyingSet(const char16* src, size_t srcLen, cef_string_t* output) {
  return cef_string_utf16_set(src, srcLen, output, 1);
}

void SetGenericStringOperations(bool bound) {
  cef_string_set = bound ? cef_string_utf16_set : nullptr;
  cef_string_clear = bound ? cef_string_utf16_clear : nullptr;
  cef_string_userfree_alloc = bound ? cef_string_userfree_utf16_alloc : nullptr;
  cef_string_userfree_free = bound ? cef_string_userfree_utf16_free : nullptr;
  cef_string_from_ascii = bound ? cef_string_ascii_to_utf16 : nullptr;
  cef_string_to_utf8 = bound ? cef_string_utf16_to_utf8 : nullptr;
  cef_string_from_utf8 = bound ? cef_string_utf8_to_utf16 : nullptr;
  // From and to UTF-16 are the same copy when the generic string is itself UTF-16, so one adapter
  // serves both.
  cef_string_from_utf16 = bound ? &CopyingSet : nullptr;
  cef_string_to_utf16 = bound ? &CopyingSet : nullptr;
  cef_string_to_wide = bound ? cef_string_utf16_to_wide : nullptr;
  cef_string_from_wide = bound ? cef_string_wide_to_utf16 : nullptr;
}

}  // namespace

void BindEntryPoints(const std::function<void*(const char* name)>& lookup) {
  // The generic string operations are filled where the runtime's own binding
  // fills them: after the last UTF-16 userfree entry point.
#define CEFAPI_BIND(name, ...)                       \
  name = reinterpret_cast<name##_t*>(lookup(#name)); \
  if (std::string_view(#name) == "cef_string_userfree_utf16_free") SetGenericStringOperations(true);
  // The 23rd entry triggers the generic fill. Its own slot is assigned before the name is
  // compared, so cef_string_userfree_free receives the new pointer.
  CEF_ENTRY_POINTS(CEFAPI_BIND)
#undef CEFAPI_BIND
}

bool AllEntryPointsBound() {
#define CEFAPI_TEST(name, ...) \
  if (name == nullptr) return false;
  // The generic pointers need no test of their own after binding: each is a copy of an entry
  // tested here or leads to one through CopyingSet.
  CEF_ENTRY_POINTS(CEFAPI_TEST)
#undef CEFAPI_TEST
  return true;
}

void ClearEntryPoints() {
#define CEFAPI_CLEAR(name, ...) name = nullptr;
  CEF_ENTRY_POINTS(CEFAPI_CLEAR)
#undef CEFAPI_CLEAR
  SetGenericStringOperations(false);
}

}  // namespace cefapi
