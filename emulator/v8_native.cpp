// Native functions and objects: script functions that call the system's
// handlers and accessors, and objects that carry the system's user data. The
// references they hold live in each script object's own payload (never
// inherited: an object made with Object.create(native) carries none) and go
// when the engine lets the object go, or with their context's release.
#include <string>
#include <utility>
#include <vector>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

// What a native function calls.
enum class Role { kExecute, kGet, kSet };

// The held reference, as a reference to the object's base.
template <class T>
Held<cef_base_t> AsBase(Held<T> object) noexcept {
  return Held<cef_base_t>(cef::kAdopt, reinterpret_cast<cef_base_t*>(object.detach()));
}

// The system's objects a script object carries: a native function's handler
// or accessor, a user object's accessor and user data. Tracked by the heap
// while it lives, so that the context's release can free what it holds.
class Tracker final : public engine::Payload {
 public:
  // Takes over a held reference on `held` (null allowed).
  Tracker(Heap& heap, Held<cef_base_t> held, std::u16string heldName, Role heldRole,
          bool isUserObject)
      : FHeap(heap),
        target(std::move(held)),
        name(std::move(heldName)),
        role(heldRole),
        userObject(isUserObject) {
    FHeap.tracked.insert(this);
  }
  ~Tracker() override {
    Free();
    FHeap.tracked.erase(this);
  }
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Each reference is taken out before its release, so that a second run
  // releases nothing.
  void Free() noexcept {
    target.reset();
    userData.reset();
  }

 private:
  Heap& FHeap;

 public:
  Held<cef_base_t> target;
  Held<cef_base_t> userData;
  const std::u16string name;
  const Role role;
  const bool userObject;
  // Set when the context was released: the references are gone.
  bool freed = false;
};

Tracker* TrackerOf(Heap& heap, const Handle& object) {
  return dynamic_cast<Tracker*>(heap.js().PayloadOf(object));
}

// Where the runtime would reach a tracker freed with its context.
void CheckNotFreed(const Tracker* tracker, const char* entry) {
  if (tracker != nullptr && tracker->freed) RuntimeCrash(entry, "use_after_free");
}

Tracker* UserObjectTracker(Heap& heap, const Handle& object, const char* entry) {
  Tracker* tracker = TrackerOf(heap, object);
  CheckNotFreed(tracker, entry);
  return tracker != nullptr && tracker->userObject ? tracker : nullptr;
}

// The exception text a handler set, emptied.
std::u16string TakeException(cef_string_t& exception) {
  std::u16string text =
      exception.str != nullptr
          ? std::u16string(reinterpret_cast<const char16_t*>(exception.str), exception.length)
          : std::u16string();
  cef_string_utf16_clear(&exception);
  return text;
}

// The system's answer: its result, or the exception text it set (`error`).
struct Answer {
  cef::CefRef<cef_v8value_t> result;
  std::u16string error;
};

// Calls the system's object behind the running native function. Handlers
// that answer 0 give no result, as the runtime's do.
Answer CallSystem(const Tracker& tracker, const cef::CefRef<cef_v8value_t>& receiver,
                  const std::vector<cef::CefRef<cef_v8value_t>>& arguments) {
  const cef_string_t nameText{
      reinterpret_cast<char16*>(const_cast<char16_t*>(tracker.name.c_str())), tracker.name.size(),
      nullptr};
  cef_v8value_t* retval = nullptr;
  cef_string_t exception{};
  int handled = 0;
  if (tracker.role == Role::kExecute) {
    auto* handler = reinterpret_cast<cef_v8handler_t*>(tracker.target.get());
    std::vector<cef_v8value_t*> handedOver;
    for (const auto& argument : arguments) handedOver.push_back(argument.share());
    if (auto execute = Slot(handler, &cef_v8handler_t::execute)) {
      handled = execute(handler, &nameText, receiver.share(), handedOver.size(), handedOver.data(),
                        &retval, &exception);
    } else {
      for (cef_v8value_t* argument : handedOver) argument->base.release(&argument->base);
    }
  } else {
    auto* accessor = reinterpret_cast<cef_v8accessor_t*>(tracker.target.get());
    if (tracker.role == Role::kGet) {
      if (auto get = Slot(accessor, &cef_v8accessor_t::get)) {
        handled = get(accessor, &nameText, receiver.share(), &retval, &exception);
      }
    } else if (auto set = Slot(accessor, &cef_v8accessor_t::set)) {
      handled = set(accessor, &nameText, receiver.share(), arguments[0].share(), &exception);
    }
  }
  Answer answer{cef::CefRef<cef_v8value_t>(cef::kAdopt, retval), TakeException(exception)};
  if (handled == 0) answer = Answer{};
  return answer;
}

// A native function's call: the system's handler or accessor with the
// script's receiver and arguments. A result of another heap gives undefined;
// an exception the handler set, or one its calls rethrew, goes to the script.
Result Dispatch(engine::Engine& js, engine::Payload& data, const Handle& receiver,
                std::span<const Handle> arguments) {
  const auto& tracker = static_cast<const Tracker&>(data);
  if (tracker.freed) {
    RuntimeCrash(tracker.role == Role::kExecute ? "cef_v8handler_t.execute"
                 : tracker.role == Role::kGet   ? "cef_v8accessor_t.get"
                                                : "cef_v8accessor_t.set",
                 "use_after_free");
  }
  // No handler, or none is ever called for an empty name.
  if (!tracker.target || tracker.name.empty()) return {true, js.Undefined()};
  Heap& heap = *static_cast<Heap*>(js.host());
  const std::shared_ptr<Heap> shared = heap.shared_from_this();
  // A sloppy function sees the global object for an undefined receiver.
  const engine::Type type = js.TypeOf(receiver);
  const bool none = type == engine::Type::Undefined || type == engine::Type::Null;
  const cef::CefRef<cef_v8value_t> self(cef::kAdopt,
                                        WrapValue(shared, none ? js.Global() : receiver));
  std::vector<cef::CefRef<cef_v8value_t>> wrapped;
  if (tracker.role == Role::kExecute) {
    for (const Handle& argument : arguments) {
      wrapped.emplace_back(cef::kAdopt, WrapValue(shared, argument));
    }
  } else if (tracker.role == Role::kSet) {
    wrapped.emplace_back(cef::kAdopt,
                         WrapValue(shared, arguments.empty() ? js.Undefined() : arguments[0]));
  }
  ++heap.nativeCalls;
  Answer answer;
  try {
    answer = CallSystem(tracker, self, wrapped);
  } catch (...) {
    // Nothing to answer: undefined.
  }
  --heap.nativeCalls;
  const Handle rethrown = heap.TakeScheduledRethrow();
  if (!answer.error.empty()) return {false, js.NewError(answer.error)};
  if (!rethrown.empty()) return {false, rethrown};
  Handle result;
  if (!answer.result || !ValueIn(answer.result.get(), heap, result)) result = js.Undefined();
  return {true, std::move(result)};
}

// A `native function` declared with no handler: the runtime hands the engine
// an empty function template, which ends the process when instantiated.
Result NoHandler(engine::Engine&, engine::Payload&, const Handle&, std::span<const Handle>) {
  RuntimeCrash("native_function", "no_handler");
}

// What a read-only accessor property has for a setter: the write is ignored,
// as in sloppy code, and reported as done.
Result IgnoreWrite(engine::Engine& js, engine::Payload&, const Handle&, std::span<const Handle>) {
  return {true, js.Undefined()};
}

Handle NewSystemFunction(Heap& heap, Held<cef_base_t> target, std::u16string_view name, Role role) {
  auto tracker =
      std::make_unique<Tracker>(heap, std::move(target), std::u16string(name), role, false);
  return heap.js().NewFunction(std::move(tracker), &Dispatch, name);
}

}  // namespace

Handle NewNativeFunction(Heap& heap, Held<cef_v8handler_t> handler, std::u16string_view name) {
  return NewSystemFunction(heap, AsBase(std::move(handler)), name, Role::kExecute);
}

Handle NewHandlerlessNative(Heap& heap) {
  return heap.js().NewFunction(std::make_unique<engine::Payload>(), &NoHandler, u"");
}

cef_v8handler_t* NativeFunctionHandler(Heap& heap, const Handle& function) {
  const Tracker* tracker = TrackerOf(heap, function);
  CheckNotFreed(tracker, "cef_v8value_t.get_function_handler");
  if (tracker == nullptr || tracker->role != Role::kExecute) return nullptr;
  return reinterpret_cast<cef_v8handler_t*>(tracker->target.share());
}

Handle NewUserObject(Heap& heap, Held<cef_v8accessor_t> accessor) {
  auto tracker =
      std::make_unique<Tracker>(heap, AsBase(std::move(accessor)), u"", Role::kGet, true);
  return heap.js().NewObjectWith(std::move(tracker));
}

bool DefineAccessorProperty(Heap& heap, const Handle& object, std::u16string_view key,
                            int attribute) {
  const Tracker* tracker = UserObjectTracker(heap, object, "cef_v8value_t.set_value_byaccessor");
  if (tracker == nullptr || !tracker->target) return false;
  engine::Engine& js = heap.js();
  const Held<cef_base_t>& accessor = tracker->target;
  engine::Descriptor definition;
  definition.accessor = true;
  definition.getter = NewSystemFunction(heap, accessor, key, Role::kGet);
  definition.setter = attribute & V8_PROPERTY_ATTRIBUTE_READONLY
                          ? js.NewFunction(std::make_unique<engine::Payload>(), &IgnoreWrite, u"")
                          : NewSystemFunction(heap, accessor, key, Role::kSet);
  definition.enumerable = !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM);
  definition.configurable = !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE);
  return js.Define(object, js.String(key), definition).ok;
}

bool SetUserData(Heap& heap, const Handle& object, Held<cef_base_t> data) {
  Tracker* tracker = UserObjectTracker(heap, object, "cef_v8value_t.set_user_data");
  if (tracker == nullptr) return false;
  tracker->userData = std::move(data);
  return true;
}

cef_base_t* GetUserData(Heap& heap, const Handle& object) {
  const Tracker* tracker = UserObjectTracker(heap, object, "cef_v8value_t.get_user_data");
  if (tracker == nullptr) return nullptr;
  return tracker->userData.share();
}

void ReleaseTrackers(Heap& heap) noexcept {
  try {
    // A release may let script objects go, and their trackers with them.
    const std::vector<engine::Payload*> all(heap.tracked.begin(), heap.tracked.end());
    for (engine::Payload* payload : all) {
      if (heap.tracked.count(payload) == 0) continue;
      auto* tracker = static_cast<Tracker*>(payload);
      tracker->freed = true;
      tracker->Free();
    }
  } catch (...) {
    // No memory for the list: the references stay until the heap ends.
  }
}

}  // namespace emu::v8
