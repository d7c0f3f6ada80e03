// The one holder of counted references, TRef<T, TTraits> (as Chromium's
// scoped_refptr<T, Traits>): a TRef holds exactly one reference on its
// object, or none, and gives it up on scope exit; the traits say how the
// object is counted. Its variants:
//
// - CefRef<T> (here): a runtime record (it begins with cef_base_t), the
//   runtime's or one of our own callback objects' record.
// - CountedRef<T> (runtime/counted_ref.h): one of our C++ objects derived
//   from CefRefCounted, seen from C++ only.
// - CefObject<T> (runtime/cef_callback_object.h): one of our callback
//   objects, typed; it hands its reference over as the record.
// - emu::Held<T> (emulator/held.h): a reference the emulator holds, counted
//   in its reference audit.
//
// Who owns what: a holder owns the one reference it holds. Its construction
// says where that reference comes from: kAdopt takes over one that was
// handed over (a runtime return value, a callback argument, a new object's
// first reference); kAddRef adds one of its own to a borrowed pointer. A
// copy adds a reference, a move takes it over. detach() hands the holder's
// reference over to a receiver that releases it; share() hands over a new
// one and keeps its own. A raw pointer from get() is borrowed for the call.
#pragma once

#include <atomic>
#include <utility>

#include "runtime/cef_capi.h"

namespace cef {

// Tag: the reference was handed over (by a runtime return value or callback
// argument) and is taken as it is.
struct AdoptRef {};
inline constexpr AdoptRef kAdopt{};

// Tag: the pointer is borrowed; the holder adds a reference of its own.
struct AddRef {};
inline constexpr AddRef kAddRef{};

// What a traits type of TRef provides, all noexcept and never given null:
// - AddRef(T*): adds a reference.
// - Release(T*): gives up a reference the holder held, and ends its
//   accounting (it may be the last reference: the object may go).
// - Count(T*, long delta): the accounting alone, +1 as the holder begins to
//   hold a reference it adopted or added, -1 as it hands it over (detach).
// - HandOver(T*): what detach() and share() answer for the object.
// TRefTraits is the base of traits with no accounting that hand the object
// over as it is.
struct TRefTraits {
  template <class T>
  static void Count(T*, long) noexcept {}
  template <class T>
  static T* HandOver(T* object) noexcept {
    return object;
  }
};

template <class T, class TTraits>
class TRef {
 public:
  using element_type = T;
  using traits_type = TTraits;

  TRef() = default;
  TRef(AdoptRef, T* object) noexcept : FObject(object) { Count(+1); }
  TRef(AddRef, T* object) noexcept : FObject(object) {
    if (FObject == nullptr) return;
    TTraits::AddRef(FObject);
    Count(+1);
  }
  TRef(const TRef& other) noexcept : TRef(kAddRef, other.FObject) {}
  TRef(TRef&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  TRef& operator=(TRef other) noexcept {
    std::swap(FObject, other.FObject);
    return *this;
  }
  ~TRef() { reset(); }

  T* get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  T& operator*() const noexcept { return *FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }
  bool operator==(const TRef& other) const noexcept { return FObject == other.FObject; }

  // Hands the reference over, e.g. as the result of a callback; null when
  // empty. Deduced, so that T may be incomplete where a TRef is declared.
  [[nodiscard]] auto detach() noexcept {
    Count(-1);
    return TTraits::HandOver(std::exchange(FObject, nullptr));
  }

  // A new reference for a receiver that releases it (the runtime); null
  // when empty.
  [[nodiscard]] auto share() const noexcept {
    if (FObject != nullptr) TTraits::AddRef(FObject);
    return TTraits::HandOver(FObject);
  }

  void reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) TTraits::Release(object);
  }

 private:
  void Count(long delta) const noexcept {
    if (FObject != nullptr) TTraits::Count(FObject, delta);
  }

  T* FObject = nullptr;
};

namespace detail {
// The release of every callback object of this module
// (runtime/cef_callback_object.h): a reference to one of ours holds nothing
// of the runtime library's.
int CEF_CALLBACK ReleaseCallbackObject(cef_base_t* self) noexcept;
inline bool IsRuntimeObject(const cef_base_t* base) noexcept {
  return base->release != &ReleaseCallbackObject;
}
// The references to the runtime's objects that CefRefs of this module hold,
// on every thread: while there are any, a release may still call into the
// runtime library.
inline std::atomic<long> HeldReferenceCount{0};
inline void CountHeld(long delta) noexcept {
  HeldReferenceCount.fetch_add(delta, std::memory_order_relaxed);
}
template <class T>
cef_base_t* BaseOf(T* record) noexcept {
  return reinterpret_cast<cef_base_t*>(record);
}
}  // namespace detail

// How many references to the runtime's objects CefRefs of this module hold.
inline long HeldReferences() noexcept {
  return detail::HeldReferenceCount.load(std::memory_order_relaxed);
}

// Counts a record through its cef_base_t, and keeps a tally of the
// references held on some of them: TTally::Counts(const cef_base_t*) says
// whether a reference on the object is tallied, TTally::Add(long) tallies.
template <class TTally>
struct TRecordTraits : TRefTraits {
  template <class T>
  static void AddRef(T* record) noexcept {
    detail::BaseOf(record)->add_ref(detail::BaseOf(record));
  }
  // The tally drops after the release, which may still run the object's
  // code.
  template <class T>
  static void Release(T* record) noexcept {
    cef_base_t* base = detail::BaseOf(record);
    const bool counted = TTally::Counts(base);
    base->release(base);
    if (counted) TTally::Add(-1);
  }
  template <class T>
  static void Count(T* record, long delta) noexcept {
    if (TTally::Counts(detail::BaseOf(record))) TTally::Add(delta);
  }
};

// The references held on the runtime's objects, in HeldReferences().
struct TRuntimeTally {
  static bool Counts(const cef_base_t* base) noexcept { return detail::IsRuntimeObject(base); }
  static void Add(long delta) noexcept { detail::CountHeld(delta); }
};

// A reference to a runtime record; the wrappers named as the runtime names
// its classes (runtime/cef_wrappers.h) derive from it, and inherit its
// constructors with `using TRef::TRef;`.
template <class T>
using CefRef = TRef<T, TRecordTraits<TRuntimeTally>>;

}  // namespace cef
