#include "runtime/cef_callback_object.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace cef {

namespace {
std::atomic<long> LiveCallbackObjectCount{0};

// A debug build says it loudly: a handler that throws on every call looks
// like one that answers nothing. A release build stays quiet, as the runtime
// would.
void DefaultSlotExceptionObserver([[maybe_unused]] const char* record,
                                  [[maybe_unused]] const char* slot,
                                  [[maybe_unused]] const char* text) noexcept {
#ifndef NDEBUG
  const bool named = *record != '\0';
  std::fprintf(stderr,
               "Assertion failed: no exception leaves a slot's method; %s%s%s threw \"%s\", and "
               "the runtime got the slot's default\n",
               named ? record : "a trampoline assigned by hand", named ? "." : "", slot, text);
#endif
}

std::atomic<TSlotExceptionObserver> SlotExceptionObserver{&DefaultSlotExceptionObserver};
}  // namespace

long LiveCallbackObjects() noexcept {
  return LiveCallbackObjectCount.load();
}

void detail::CountCallbackObject(long delta) noexcept {
  LiveCallbackObjectCount.fetch_add(delta);
}

int CEF_CALLBACK detail::ReleaseCallbackObject(cef_base_t* self) noexcept {
  CefRefCounted* counted = nullptr;
  std::memcpy(&counted, reinterpret_cast<const char*>(self) + self->size, sizeof counted);
  return counted->Release() ? 1 : 0;
}

TSlotExceptionObserver SetSlotExceptionObserver(TSlotExceptionObserver observer) noexcept {
  return SlotExceptionObserver.exchange(observer != nullptr ? observer
                                                            : &DefaultSlotExceptionObserver);
}

void detail::ReportSlotException(const char* record, const char* slot) noexcept {
  const TSlotExceptionObserver observer = SlotExceptionObserver.load();
  try {
    throw;
  } catch (const std::exception& exception) {
    observer(record, slot, exception.what());
  } catch (...) {
    observer(record, slot, "");
  }
}

}  // namespace cef
