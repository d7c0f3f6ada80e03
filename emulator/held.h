// The references the emulator holds on callback objects: the one holder
// (runtime/cef_ref.h) with the reference audit's tally.
#pragma once

#include "runtime/cef_ref.h"

namespace emu {

// Counts a reference held on one of the system's objects in the audit.
void CountHeldReference(long delta) noexcept;

// Whether the object is one of the emulator's own: the library binds only its
// own copy of the callback objects' release, which the system's objects do
// not share.
inline bool IsEmulatorObject(const cef_base_t* base) noexcept {
  return !cef::detail::IsRuntimeObject(base);
}

// The audit tallies the references held on the system's objects only. The
// emulator's own objects (the handlers of its console and page API among
// them) are counted as live objects instead, a release too many included,
// so a reference the emulator holds on one of its own is never a held one.
struct AuditTally {
  static bool Counts(const cef_base_t* base) noexcept { return !IsEmulatorObject(base); }
  static void Add(long delta) noexcept { CountHeldReference(delta); }
};

// A reference the emulator holds on a callback object, counted in the audit
// while held when the object is the system's. A getter's answer (null
// allowed) is adopted with cef::kAdopt.
template <class T>
using Held = cef::TRef<T, cef::TRecordTraits<AuditTally>>;

}  // namespace emu
