#include "runtime/cef_callback_object.h"

#include <cstring>

namespace cef {

namespace {
std::atomic<long> gLiveCallbackObjects{0};
}

long LiveCallbackObjects() noexcept {
  return gLiveCallbackObjects.load();
}

void detail::CountCallbackObject(long delta) noexcept {
  gLiveCallbackObjects.fetch_add(delta);
}

int CEF_CALLBACK detail::ReleaseCallbackObject(cef_base_t* self) noexcept {
  CefRefCounted* counted = nullptr;
  std::memcpy(&counted, reinterpret_cast<const char*>(self) + self->size, sizeof counted);
  return counted->Release() ? 1 : 0;
}

}  // namespace cef
