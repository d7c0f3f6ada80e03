/*
 * Keeps one atomic tally that callback objects raise on construction and lower on destruction.
 */
#include "runtime/cef_callback_object.h"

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

}  // namespace cef
