// Counted references to runtime objects. Every runtime object begins with
// cef_base_t; a CefRef holds exactly one reference and releases it on scope
// exit.
#pragma once

#include <atomic>
#include <utility>

#include "runtime/cef_capi.h"

namespace cef {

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
inline std::atomic<long> gHeldReferences{0};
inline void CountHeld(long delta) noexcept {
  gHeldReferences.fetch_add(delta, std::memory_order_relaxed);
}
}  // namespace detail

// How many references to the runtime's objects CefRefs of this module hold.
inline long HeldReferences() noexcept {
  return detail::gHeldReferences.load(std::memory_order_relaxed);
}

// Tag: the reference was handed over (by a runtime return value or callback
// argument) and is taken as it is.
struct AdoptRef {};
inline constexpr AdoptRef kAdopt{};

// Tag: the pointer is borrowed; the holder adds a reference of its own.
struct AddRef {};
inline constexpr AddRef kAddRef{};

template <class T>
class CefRef {
 public:
  using element_type = T;

  CefRef() = default;
  CefRef(AdoptRef, T* object) noexcept : FObject(object) { Count(+1); }
  CefRef(AddRef, T* object) noexcept : FObject(object) {
    Acquire();
    Count(+1);
  }
  CefRef(const CefRef& other) noexcept : FObject(other.FObject) {
    Acquire();
    Count(+1);
  }
  CefRef(CefRef&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  CefRef& operator=(CefRef other) noexcept {
    std::swap(FObject, other.FObject);
    return *this;
  }
  ~CefRef() { reset(); }

  T* get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }
  bool operator==(const CefRef& other) const noexcept { return FObject == other.FObject; }

  // Hands the reference over, e.g. as the result of a callback.
  [[nodiscard]] T* detach() noexcept {
    Count(-1);
    return std::exchange(FObject, nullptr);
  }

  // A new reference for a receiver that releases it (the runtime).
  [[nodiscard]] T* share() const noexcept {
    Acquire();
    return FObject;
  }

  void reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) {
      cef_base_t* base = Base(object);
      const bool counted = detail::IsRuntimeObject(base);
      base->release(base);
      if (counted) detail::CountHeld(-1);
    }
  }

 private:
  static cef_base_t* Base(T* object) noexcept { return reinterpret_cast<cef_base_t*>(object); }
  void Acquire() const noexcept {
    if (FObject != nullptr) Base(FObject)->add_ref(Base(FObject));
  }
  void Count(long delta) const noexcept {
    if (FObject != nullptr && detail::IsRuntimeObject(Base(FObject))) detail::CountHeld(delta);
  }

  T* FObject = nullptr;
};

}  // namespace cef
