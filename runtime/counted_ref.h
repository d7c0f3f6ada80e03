// Counted references to our own reference-counted C++ objects (those derived
// from CefRefCounted), with the same tags as the runtime's references: a
// CountedRef holds exactly one reference and gives it up on scope exit.
#pragma once

#include <utility>

#include "runtime/cef_ref.h"

namespace cef {

template <class T>
class CountedRef {
 public:
  CountedRef() = default;
  CountedRef(AdoptRef, T* object) noexcept : FObject(object) {}
  CountedRef(AddRef, T* object) noexcept : FObject(object) {
    if (FObject != nullptr) FObject->AddRef();
  }
  CountedRef(const CountedRef& other) noexcept : CountedRef(kAddRef, other.FObject) {}
  CountedRef(CountedRef&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  CountedRef& operator=(CountedRef other) noexcept {
    std::swap(FObject, other.FObject);
    return *this;
  }
  ~CountedRef() { reset(); }

  T* get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }

  void reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) object->Release();
  }

  // Hands the reference over to a holder that releases it.
  [[nodiscard]] T* detach() noexcept { return std::exchange(FObject, nullptr); }

 private:
  T* FObject = nullptr;
};

}  // namespace cef
