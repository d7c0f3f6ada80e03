// The references the emulator holds on the system's callback objects, counted
// in the reference audit.
#pragma once

#include <utility>

#include "runtime/cef_capi.h"

namespace emu {

// Counts a reference held on one of the system's objects in the audit.
void CountHeldReference(long delta) noexcept;

// A reference the emulator holds on one of the system's callback objects,
// counted in the audit while held.
template <class T>
class Held {
 public:
  Held() = default;
  // Takes over the reference a getter answered with; null is allowed.
  static Held Adopt(T* object) noexcept {
    Held held;
    held.FObject = object;
    if (object != nullptr) CountHeldReference(+1);
    return held;
  }
  Held(Held&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      FObject = std::exchange(other.FObject, nullptr);
    }
    return *this;
  }
  ~Held() { reset(); }

  T* get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }

  void reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) {
      CountHeldReference(-1);
      Base(object)->release(Base(object));
    }
  }
  // Hands the reference over to a holder that keeps it counted as held.
  [[nodiscard]] T* detach() noexcept { return std::exchange(FObject, nullptr); }

 private:
  static cef_base_t* Base(T* object) noexcept { return reinterpret_cast<cef_base_t*>(object); }
  T* FObject = nullptr;
};

}  // namespace emu
