// The objects "@virozidadev_runinrender" may name: a registry that a host
// sharing this process fills, and the call a message makes through it.
#pragma once

#include <cstdint>

#include "runtime/cef_callback_object.h"
#include "runtime/cef_wrappers.h"
#include "runtime/counted_ref.h"

namespace VezaV {

// A callback that "@virozidadev_runinrender" can reach. Its sender adds a
// reference for the message, which the renderer gives up after the call.
class TRunInRenderCallback : public cef::CefRefCounted {
 public:
  virtual void Execute(void* data, const cef::CefV8Context& context, int32_t number) = 0;
};

// The objects "@virozidadev_runinrender" may name. Its identities are
// addresses in the sender, meaningful only to a host that shares this
// process: such a host registers each object under the identity it sends.
// An identity that is not registered names nothing, and a message naming it
// has no effect. The registry keeps a reference to each callback while it is
// registered. Safe to use from any thread.
void RegisterRunInRenderData(uint32_t identity, void* data);
void UnregisterRunInRenderData(uint32_t identity);
void RegisterRunInRenderCallback(uint32_t identity, TRunInRenderCallback* callback);
void UnregisterRunInRenderCallback(uint32_t identity);

// The callback and data one message names, held for its call. Empty when the
// message names no registered callback (identity 0 included), or data that is
// not registered (0 is no data): nothing is called then, and the message's
// reference stays the sender's.
class TRunInRenderCall {
 public:
  TRunInRenderCall() = default;
  TRunInRenderCall(const TRunInRenderCall&) = delete;
  TRunInRenderCall& operator=(const TRunInRenderCall&) = delete;
  TRunInRenderCall(TRunInRenderCall&& other) noexcept;
  TRunInRenderCall& operator=(TRunInRenderCall&&) = delete;
  // Gives up the registry's hold and, once called, the message's reference.
  ~TRunInRenderCall();

  explicit operator bool() const noexcept { return static_cast<bool>(FCallback); }

  // Calls the callback once with the data, `context` (may be empty) and
  // `number`.
  void Execute(const cef::CefV8Context& context, int32_t number);

 private:
  friend TRunInRenderCall FindRunInRender(uint32_t, uint32_t);
  cef::CountedRef<TRunInRenderCallback> FCallback;
  void* FData = nullptr;
  // The message's reference, taken over once the callback was called.
  cef::CountedRef<TRunInRenderCallback> FMessageReference;
};

// What a message naming these identities calls, looked up once.
TRunInRenderCall FindRunInRender(uint32_t dataIdentity, uint32_t callbackIdentity);

// Empties the registry, releasing every callback; at module end.
void ClearRunInRenderRegistry();

}  // namespace VezaV
