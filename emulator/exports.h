// The runtime's entry points as the emulator exports them: every one declared
// once, with its exact type, beside the test-only exports.
#pragma once

#include <string_view>

#include "emulator/emulator_api.h"
#include "runtime/cef_entry_points.h"

namespace emu {

// The exported type of an entry point: the runtime's signature where the
// entry table gives one, otherwise a function that answers null (cdecl: the
// caller cleans the stack, so it is safe to call with any arguments).
template <class T, bool Untyped>
struct ExportType {
  using type = T;
};
template <class T>
struct ExportType<T, true> {
  using type = void*();
};

// Told by the table's own words: a void() entry point may be typed or not.
constexpr bool IsUntyped(std::string_view signature) {
  return signature == "cef_untyped_entry_t";
}

}  // namespace emu

// Every entry point declared once, with its exact type: a definition of
// another type does not compile.
#define EMU_DECLARE_ENTRY_POINT(name, ...) \
  extern "C" EMU_EXPORT emu::ExportType<cefapi::name##_t, emu::IsUntyped(#__VA_ARGS__)>::type name;
CEF_ENTRY_POINTS(EMU_DECLARE_ENTRY_POINT)
#undef EMU_DECLARE_ENTRY_POINT
