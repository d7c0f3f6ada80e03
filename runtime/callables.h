// The two kinds of callables that a user attaches to the runtime's callbacks:
// bound methods (an object and one of its member functions, comparable like a
// method pointer) and shared closures (reference-counted, may capture state).
//
// Which takes which: every event a host sets (the client's in
// core/VezaV.Client.h, the application object's render-process,
// browser-process and resource-bundle events) is a TEvent, made from a
// member function and its object, TOnLoadEnd::Bind<&THost::LoadEnd>(&host);
// a lambda does not convert to one. The object is not owned: it outlives
// the event's last call (for the client's events, the browser's close). The
// script client's completions (TScriptCompletion) and the application
// object's two process-wide hooks are TClosures: a lambda, a function or any
// callable, kept alive by the closure itself, so what it captures by
// reference must outlive the call (or the request be cancelled first).
// Either kind runs on the thread the runtime calls its callback on (each
// callback's header says which). An exception out of one that runs inside
// a runtime callback never reaches the runtime, which gets the callback's
// default answer; a completion that runs before Send returns (a request
// that cannot go out) throws to Send's caller.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace cef {

template <class Signature>
class TEvent;

// A bound method: empty, or a target object and one of its member functions.
// Two events are equal when they bind the same member of the same object.
template <class... Args>
class TEvent<void(Args...)> {
 public:
  TEvent() = default;

  template <auto Method, class T>
  static TEvent Bind(T* target) {
    TEvent event;
    event.FTarget = target;
    event.FCode = &CallMember<Method, T>;
    return event;
  }

  explicit operator bool() const noexcept { return FCode != nullptr; }
  bool operator==(const TEvent&) const = default;

  void operator()(Args... args) const { FCode(FTarget, std::forward<Args>(args)...); }

 private:
  template <auto Method, class T>
  static void CallMember(void* target, Args... args) {
    (static_cast<T*>(target)->*Method)(std::forward<Args>(args)...);
  }

  void* FTarget = nullptr;
  void (*FCode)(void*, Args...) = nullptr;
};

template <class Signature>
class TClosure;

// A reference-counted closure: copies share one callable; two closures are
// equal when they share it.
template <class R, class... Args>
class TClosure<R(Args...)> {
 public:
  TClosure() = default;
  template <class F>
  requires(std::is_invocable_r_v<R, F&, Args...> &&
           !std::is_same_v<std::remove_cvref_t<F>, TClosure>)
      TClosure(F function)  // NOLINT: converting from any callable is the point
      : FFunction(std::make_shared<const std::function<R(Args...)>>(std::move(function))) {}

  explicit operator bool() const noexcept { return FFunction != nullptr; }
  bool operator==(const TClosure&) const = default;

  R operator()(Args... args) const { return (*FFunction)(std::forward<Args>(args)...); }

 private:
  std::shared_ptr<const std::function<R(Args...)>> FFunction;
};

}  // namespace cef
