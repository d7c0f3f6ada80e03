/*
 * Keeps two process-wide maps under one lock, identity to data pointer and identity to callback,
 * and turns a pair of identities into a call object. FindRunInRender reads both maps in one locked
 * step and takes its own reference, so the callback outlives a later unregistration. Execute then
 * runs without the lock, and the destructor settles the references.
 */
#include "render/VezaV.RunInRender.h"

#include <map>
#include <utility>

#include "platform/platform.h"

namespace VezaV {

namespace {

// Each callback entry owns one reference. Data pointers are plain addresses that nothing here
// frees or keeps alive, so they must stay valid until no found call can still use them.
struct TRunInRenderRegistry {
  platform::Lock lock;
  std::map<uint32_t, void*> data;
  std::map<uint32_t, TRunInRenderCallback*> callbacks;
};

TRunInRenderRegistry& RunInRenderRegistry() {
  static TRunInRenderRegistry registry;
  return registry;
}

}  // namespace

void RegisterRunInRenderData(uint32_t identity, void* data) {
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.lock);
  registry.data[identity] = data;
}

void UnregisterRunInRenderData(uint32_t identity) {
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.lock);
  registry.data.erase(identity);
}

void RegisterRunInRenderCallback(uint32_t identity, TRunInRenderCallback* callback) {
  if (callback == nullptr) return UnregisterRunInRenderCallback(identity);
  // Taken before the old entry is released: registering the same callback again goes from one
  // reference to two and back, not through zero.
  callback->AddRef();
  TRunInRenderCallback* previous = nullptr;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    auto& slot = registry.callbacks[identity];
    previous = std::exchange(slot, callback);
  }
  if (previous != nullptr) previous->Release();
}

void UnregisterRunInRenderCallback(uint32_t identity) {
  TRunInRenderCallback* previous = nullptr;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    if (const auto it = registry.callbacks.find(identity); it != registry.callbacks.end()) {
      previous = it->second;
      registry.callbacks.erase(it);
    }
  }
  if (previous != nullptr) previous->Release();
}

TRunInRenderCall::TRunInRenderCall(TRunInRenderCall&& other) noexcept
    : FCallback(std::exchange(other.FCallback, nullptr)),
      FData(other.FData),
      FCalled(std::exchange(other.FCalled, false)) {}

TRunInRenderCall::~TRunInRenderCall() {
  if (FCallback == nullptr) return;
  // Ours, then the one the message brought.
  FCallback->Release();
  // With one reference each from registry, message and this object, a finished call leaves one of
  // three; without a call two remain.
  if (FCalled) FCallback->Release();
}

void TRunInRenderCall::Execute(const cef::CefV8Context& context, int32_t number) {
  if (FCallback == nullptr || FCalled) return;
  // Set before the call, so a nested Execute on this object returns at once.
  FCalled = true;
  FCallback->Execute(FData, context, number);
}

TRunInRenderCall FindRunInRender(uint32_t dataIdentity, uint32_t callbackIdentity) {
  TRunInRenderCall call;
  if (callbackIdentity == 0) return call;
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.lock);
  const auto found = registry.callbacks.find(callbackIdentity);
  const auto foundData = registry.data.find(dataIdentity);
  // Nothing unregistered is ever taken for an object; no data is allowed.
  if (found == registry.callbacks.end()) return call;
  if (dataIdentity != 0 && foundData == registry.data.end()) return call;
  call.FData = dataIdentity != 0 ? foundData->second : nullptr;
  call.FCallback = found->second;
  // Still under the lock, so another thread's unregistration cannot drop the last reference
  // between lookup and here.
  call.FCallback->AddRef();
  return call;
}

void ClearRunInRenderRegistry() {
  std::map<uint32_t, TRunInRenderCallback*> callbacks;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    callbacks.swap(registry.callbacks);
    registry.data.clear();
  }
  // Runs after the lock is let go, so a callback's destructor may use the registry, already empty
  // of these entries.
  for (const auto& [identity, callback] : callbacks) callback->Release();
}

}  // namespace VezaV
