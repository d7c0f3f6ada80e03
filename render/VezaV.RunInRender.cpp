#include "render/VezaV.RunInRender.h"

#include <map>
#include <utility>

#include "platform/platform.h"

namespace VezaV {

namespace {

using TCallbackRef = cef::CountedRef<TRunInRenderCallback>;

struct TRunInRenderRegistry {
  platform::Lock Lock;
  std::map<uint32_t, void*> Data;
  std::map<uint32_t, TCallbackRef> Callbacks;
};

TRunInRenderRegistry& RunInRenderRegistry() {
  static TRunInRenderRegistry registry;
  return registry;
}

}  // namespace

void RegisterRunInRenderData(uint32_t identity, void* data) {
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.Lock);
  registry.Data[identity] = data;
}

void UnregisterRunInRenderData(uint32_t identity) {
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.Lock);
  registry.Data.erase(identity);
}

void RegisterRunInRenderCallback(uint32_t identity, TRunInRenderCallback* callback) {
  if (callback == nullptr) return UnregisterRunInRenderCallback(identity);
  TCallbackRef held(cef::kAddRef, callback);
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.Lock);
    std::swap(registry.Callbacks[identity], held);
  }
  // The one replaced, if any, is released outside the lock.
}

void UnregisterRunInRenderCallback(uint32_t identity) {
  TCallbackRef previous;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.Lock);
    if (const auto it = registry.Callbacks.find(identity); it != registry.Callbacks.end()) {
      previous = std::move(it->second);
      registry.Callbacks.erase(it);
    }
  }
}

TRunInRenderCall::TRunInRenderCall(TRunInRenderCall&& other) noexcept = default;

TRunInRenderCall::~TRunInRenderCall() = default;

void TRunInRenderCall::Execute(const cef::CefV8Context& context, int32_t number) {
  if (!FCallback || FMessageReference) return;
  // The reference the message brought is given up after the call.
  FMessageReference = TCallbackRef(cef::kAdopt, FCallback.get());
  FCallback->Execute(FData, context, number);
}

TRunInRenderCall FindRunInRender(uint32_t dataIdentity, uint32_t callbackIdentity) {
  TRunInRenderCall call;
  if (callbackIdentity == 0) return call;
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.Lock);
  const auto found = registry.Callbacks.find(callbackIdentity);
  const auto foundData = registry.Data.find(dataIdentity);
  // Nothing unregistered is ever taken for an object; no data is allowed.
  if (found == registry.Callbacks.end()) return call;
  if (dataIdentity != 0 && foundData == registry.Data.end()) return call;
  call.FData = dataIdentity != 0 ? foundData->second : nullptr;
  call.FCallback = found->second;
  return call;
}

void ClearRunInRenderRegistry() {
  std::map<uint32_t, TCallbackRef> callbacks;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.Lock);
    callbacks.swap(registry.Callbacks);
    registry.Data.clear();
  }
}

}  // namespace VezaV
