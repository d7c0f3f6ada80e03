// The emulator's own objects: counted in the audit, and kept as empty shells
// in the graveyard after their last release.
#pragma once

#include <atomic>
#include <cstddef>

#include "runtime/cef_callback_object.h"
#include "runtime/cef_capi.h"

namespace emu {

// How many dead objects the graveyard keeps: a release too many comes, in
// practice, soon after the last one.
inline constexpr size_t kGraveyardSize = 1024;

// Frees the dead objects.
void FreeGraveyard();

// Counts every object the emulator creates. A new object carries one
// reference for its creator. At the last release it is marked dead and goes
// to the graveyard, not freed, so that a release too many is counted rather
// than harmful; a derived class empties itself then (overriding Release),
// so that only a shell stays.
class ObjectBase : public cef::CefRefCounted {
 public:
  void AddRef() noexcept override;
  bool Release() noexcept override;
  bool IsDead() const noexcept { return FCount.load(std::memory_order_acquire) <= 0; }

 protected:
  ObjectBase();

 private:
  long FGeneration;
};

// An emulator object that the system sees as the runtime record TRecord.
template <class TRecord>
using Object = cef::CefCallbackObject<TRecord, ObjectBase>;

// An emulator object whose record has no members declared yet: browsers,
// frames, requests, plug-in information.
template <class TRecord>
class PlainObject final : public Object<TRecord> {};

// A record's function slot, or null when the record is too short to have it
// (an older caller) or leaves it empty.
template <class TRecord, class F>
F Slot(TRecord* record, F TRecord::*member) noexcept {
  if (record == nullptr) return nullptr;
  const auto* start = reinterpret_cast<const char*>(record);
  const auto end =
      static_cast<size_t>(reinterpret_cast<const char*>(&(record->*member)) - start) + sizeof(F);
  if (reinterpret_cast<const cef_base_t*>(record)->size < end) return nullptr;
  return record->*member;
}

// A new reference on an emulator object for a callee that releases it.
template <class TRecord>
TRecord* Share(TRecord* record) noexcept {
  auto* base = reinterpret_cast<cef_base_t*>(record);
  base->add_ref(base);
  return record;
}

}  // namespace emu
