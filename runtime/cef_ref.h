// Counted references to runtime objects. Every runtime object begins with
// cef_base_t; a CefRef holds exactly one reference and releases it on scope
// exit.
#pragma once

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

template <class T>
class CefRef {
 public:
  using element_type = T;

  CefRef() = default;
  CefRef(AdoptRef, T* object) noexcept : FObject(object) {}
  CefRef(AddRef, T* object) noexcept : FObject(object) { Acquire(); }
  CefRef(const CefRef& other) noexcept : FObject(other.FObject) { Acquire(); }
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
  [[nodiscard]] T* detach() noexcept { return std::exchange(FObject, nullptr); }

  // A new reference for a receiver that releases it (the runtime).
  [[nodiscard]] T* share() const noexcept {
    Acquire();
    return FObject;
  }

  void reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) {
      cef_base_t* base = Base(object);
      base->release(base);
    }
  }

 private:
  static cef_base_t* Base(T* object) noexcept { return reinterpret_cast<cef_base_t*>(object); }
  void Acquire() const noexcept {
    if (FObject != nullptr) Base(FObject)->add_ref(Base(FObject));
  }

  T* FObject = nullptr;
};

}  // namespace cef
