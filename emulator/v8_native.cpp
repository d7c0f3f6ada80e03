// Native functions and objects: script functions that call the system's
// handlers and accessors, and objects that carry the system's user data. The
// references they hold live in hidden properties of the script objects and
// go with the objects' finalizers, or with their context's release.
//
// Hidden properties are inherited like any other: an object made with
// Object.create(native) sees its prototype's. The runtime's trackers are the
// object's own, so every lookup first checks that the object carries them
// itself (its own heap pointer in kSelfKey).
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

// The system's object behind a function, or an object's accessor.
constexpr const char* kTargetKey = DUK_HIDDEN_SYMBOL("emuTarget");
constexpr const char* kUserDataKey = DUK_HIDDEN_SYMBOL("emuUserData");
constexpr const char* kNameKey = DUK_HIDDEN_SYMBOL("emuName");
constexpr const char* kRoleKey = DUK_HIDDEN_SYMBOL("emuRole");
constexpr const char* kUserObjectKey = DUK_HIDDEN_SYMBOL("emuUserObject");
constexpr const char* kSelfKey = DUK_HIDDEN_SYMBOL("emuSelf");
// Set when the context was released: the trackers are gone.
constexpr const char* kFreedKey = DUK_HIDDEN_SYMBOL("emuFreed");

// What a native function calls.
enum Role : int { kExecute = 0, kGet = 1, kSet = 2 };

void ReleaseHeld(cef_base_t* object) noexcept {
  if (object == nullptr) return;
  CountHeldReference(-1);
  object->release(object);
}

void PushText(duk_context* c, std::u16string_view text) {
  const std::string bytes = ToCesu8(text);
  duk_push_lstring(c, bytes.data(), bytes.size());
}

std::u16string GetText(duk_context* c, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(c, index, &length);
  return text != nullptr ? FromCesu8(std::string_view(text, length)) : std::u16string();
}

// Replaces the value of an existing hidden property with the one on top
// (taken off), even where the page froze the object: nothing is thrown.
void ForcePut(duk_context* c, duk_idx_t index, const char* key) {
  index = duk_normalize_index(c, index);
  duk_push_string(c, key);
  duk_insert(c, -2);
  duk_def_prop(c, index, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

// Whether the object at `index` carries trackers of its own.
bool CarriesOwn(duk_context* c, duk_idx_t index) {
  if (!duk_is_object(c, index)) return false;
  void* self = duk_get_heapptr(c, index);
  duk_get_prop_string(c, index, kSelfKey);
  const bool own = self != nullptr && duk_get_pointer(c, -1) == self;
  duk_pop(c);
  return own;
}

// The pointer in a hidden property the object at `index` carries itself, or
// null.
void* HiddenPointer(duk_context* c, duk_idx_t index, const char* key) {
  if (!CarriesOwn(c, index)) return nullptr;
  duk_get_prop_string(c, index, key);
  void* pointer = duk_get_pointer(c, -1);
  duk_pop(c);
  return pointer;
}

// Whether the object's trackers went with its context's release.
bool Freed(duk_context* c, duk_idx_t index) {
  if (!CarriesOwn(c, index)) return false;
  duk_get_prop_string(c, index, kFreedKey);
  const bool freed = duk_get_boolean(c, -1) != 0;
  duk_pop(c);
  return freed;
}

// Marks the new object on top as the carrier of its trackers.
void MarkTracked(duk_context* c) {
  void* self = duk_get_heapptr(c, -1);
  duk_push_pointer(c, self);
  duk_put_prop_string(c, -2, kSelfKey);
  duk_push_false(c);
  duk_put_prop_string(c, -2, kFreedKey);
  HeapOf(c).tracked.insert(self);
}

void Untrack(duk_context* c, void* object) noexcept {
  HeapOf(c).tracked.erase(object);
}

// Takes the pointer out of the hidden property first, so that a second run
// releases nothing.
void ReleaseHidden(duk_context* c, duk_idx_t index, const char* key) {
  index = duk_normalize_index(c, index);
  if (auto* object = static_cast<cef_base_t*>(HiddenPointer(c, index, key))) {
    duk_push_pointer(c, nullptr);
    ForcePut(c, index, key);
    ReleaseHeld(object);
  }
}

// Inherited by objects made from this one: those carry nothing to release.
duk_ret_t Finalize(duk_context* c) {
  if (!CarriesOwn(c, 0)) return 0;
  ReleaseHidden(c, 0, kTargetKey);
  ReleaseHidden(c, 0, kUserDataKey);
  Untrack(c, duk_get_heapptr(c, 0));
  return 0;
}

void SetFinalizer(duk_context* c) {
  duk_push_c_function(c, &Finalize, 2);
  duk_set_finalizer(c, -2);
}

// What a read-only accessor property has for a setter: the write is ignored,
// as in sloppy code, and reported as done.
duk_ret_t IgnoreWrite(duk_context*) {
  return 0;
}

// Where the runtime would reach a tracker freed with its context.
void CheckNotFreed(duk_context* c, duk_idx_t index, const char* entry) {
  if (Freed(c, index)) RuntimeCrash(entry, "use_after_free");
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

// Calls the system's object behind the running native function. Leaves its
// result on top and answers true, or leaves an error to throw and answers
// false. Handlers that answer 0 give undefined, as the runtime does, and so
// does a result of another heap.
bool CallSystem(duk_context* c) noexcept {
  try {
    const duk_idx_t count = duk_get_top(c);
    duk_push_current_function(c);
    auto* target = static_cast<cef_base_t*>(HiddenPointer(c, -1, kTargetKey));
    duk_get_prop_string(c, -1, kNameKey);
    const std::u16string name = GetText(c, -1);
    duk_get_prop_string(c, -2, kRoleKey);
    const int role = duk_get_int(c, -1);
    duk_pop_3(c);
    if (target == nullptr) {
      duk_push_current_function(c);
      const bool freed = Freed(c, -1);
      duk_pop(c);
      if (freed) {
        RuntimeCrash(role == kExecute ? "cef_v8handler_t.execute"
                     : role == kGet   ? "cef_v8accessor_t.get"
                                      : "cef_v8accessor_t.set",
                     "use_after_free");
      }
    }
    // No handler, or none is ever called for an empty name.
    if (target == nullptr || name.empty()) {
      duk_push_undefined(c);
      return true;
    }
    Heap& heap = HeapOf(c);
    const std::shared_ptr<Heap> shared = heap.shared_from_this();
    // A sloppy function sees the global object for an undefined receiver.
    duk_push_this(c);
    if (duk_is_undefined(c, -1) || duk_is_null(c, -1)) {
      duk_pop(c);
      duk_push_global_object(c);
    }
    const cef::CefRef<cef_v8value_t> receiver(cef::kAdopt, WrapValue(shared, -1));
    duk_pop(c);
    // The handler may call the engine again, whose protected calls expect a
    // frame of their own, as at the top level: the arguments are wrapped by
    // now, and the frame is emptied.
    std::vector<cef::CefRef<cef_v8value_t>> arguments;
    if (role == kExecute) {
      for (duk_idx_t i = 0; i < count; ++i) {
        arguments.emplace_back(cef::kAdopt, WrapValue(shared, i));
      }
    } else if (role == kSet) {
      arguments.emplace_back(cef::kAdopt, WrapValue(shared, 0));
    }
    duk_set_top(c, 0);
    const cef_string_t nameText{reinterpret_cast<char16*>(const_cast<char16_t*>(name.c_str())),
                                name.size(), nullptr};
    cef_v8value_t* retval = nullptr;
    cef_string_t exception{};
    int handled = 0;
    if (role == kExecute) {
      auto* handler = reinterpret_cast<cef_v8handler_t*>(target);
      std::vector<cef_v8value_t*> handedOver;
      for (const auto& argument : arguments) handedOver.push_back(argument.share());
      if (auto execute = Slot(handler, &cef_v8handler_t::execute)) {
        handled = execute(handler, &nameText, receiver.share(), handedOver.size(),
                          handedOver.data(), &retval, &exception);
      } else {
        for (cef_v8value_t* argument : handedOver) argument->base.release(&argument->base);
      }
    } else {
      auto* accessor = reinterpret_cast<cef_v8accessor_t*>(target);
      if (role == kGet) {
        if (auto get = Slot(accessor, &cef_v8accessor_t::get)) {
          handled = get(accessor, &nameText, receiver.share(), &retval, &exception);
        }
      } else if (auto set = Slot(accessor, &cef_v8accessor_t::set)) {
        handled = set(accessor, &nameText, receiver.share(), arguments[0].share(), &exception);
      }
    }
    const cef::CefRef<cef_v8value_t> result(cef::kAdopt, retval);
    const std::u16string error = TakeException(exception);
    if (handled != 0 && !error.empty()) {
      duk_push_error_object(c, DUK_ERR_ERROR, "%s", ToCesu8(error).c_str());
      return false;
    }
    if (handled == 0 || !result || !PushValue(result.get(), heap)) duk_push_undefined(c);
    return true;
  } catch (...) {
    duk_push_undefined(c);
    return true;
  }
}

// Owns nothing with a destructor: a throw leaves by longjmp.
// An exception the handler's calls rethrew goes to the calling script.
duk_ret_t Dispatch(duk_context* c) {
  if (CallSystem(c) && !HeapOf(c).PushScheduledRethrow()) return 1;
  return duk_throw(c);
}

void PushSystemFunction(duk_context* c, cef_base_t* target, std::u16string_view name, Role role) {
  duk_push_c_function(c, &Dispatch, DUK_VARARGS);
  duk_push_pointer(c, target);
  duk_put_prop_string(c, -2, kTargetKey);
  PushText(c, name);
  duk_put_prop_string(c, -2, kNameKey);
  duk_push_int(c, role);
  duk_put_prop_string(c, -2, kRoleKey);
  duk_push_string(c, "name");
  PushText(c, name);
  duk_def_prop(c, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  MarkTracked(c);
  SetFinalizer(c);
}

template <class T>
cef_base_t* AnotherHeldReference(T* object) noexcept {
  auto* base = reinterpret_cast<cef_base_t*>(object);
  base->add_ref(base);
  CountHeldReference(+1);
  return base;
}

struct AccessorDefinition {
  duk_uint_t flags;
};

duk_ret_t DefineAccessorBody(duk_context* c, void* data) {
  duk_def_prop(c, 0, static_cast<AccessorDefinition*>(data)->flags);
  return 0;
}

duk_ret_t PutUserDataBody(duk_context* c, void*) {
  duk_put_prop_string(c, 0, kUserDataKey);  // [object pointer]
  return 0;
}

bool IsUserObject(duk_context* c, duk_idx_t index) {
  if (!CarriesOwn(c, index)) return false;
  duk_get_prop_string(c, index, kUserObjectKey);
  const bool user = duk_get_boolean(c, -1) != 0;
  duk_pop(c);
  return user;
}

}  // namespace

void PushNativeFunction(duk_context* c, Held<cef_v8handler_t> handler, std::u16string_view name) {
  PushSystemFunction(c, reinterpret_cast<cef_base_t*>(handler.detach()), name, kExecute);
}

cef_v8handler_t* NativeFunctionHandler(duk_context* c, duk_idx_t index) {
  if (!duk_is_c_function(c, index)) return nullptr;
  CheckNotFreed(c, index, "cef_v8value_t.get_function_handler");
  duk_get_prop_string(c, index, kRoleKey);
  const bool execute = duk_is_number(c, -1) && duk_get_int(c, -1) == kExecute;
  duk_pop(c);
  auto* handler = static_cast<cef_v8handler_t*>(HiddenPointer(c, index, kTargetKey));
  if (!execute || handler == nullptr) return nullptr;
  handler->base.add_ref(&handler->base);
  return handler;
}

void PushUserObject(duk_context* c, Held<cef_v8accessor_t> accessor) {
  duk_push_object(c);
  duk_push_true(c);
  duk_put_prop_string(c, -2, kUserObjectKey);
  duk_push_pointer(c, accessor.detach());
  duk_put_prop_string(c, -2, kTargetKey);
  duk_push_pointer(c, nullptr);
  duk_put_prop_string(c, -2, kUserDataKey);
  MarkTracked(c);
  SetFinalizer(c);
}

bool DefineAccessorProperty(duk_context* c, duk_idx_t object, std::u16string_view key,
                            int attribute) {
  object = duk_normalize_index(c, object);
  CheckNotFreed(c, object, "cef_v8value_t.set_value_byaccessor");
  if (!IsUserObject(c, object)) return false;
  auto* accessor = static_cast<cef_v8accessor_t*>(HiddenPointer(c, object, kTargetKey));
  if (accessor == nullptr) return false;
  const duk_idx_t top = duk_get_top(c);
  duk_dup(c, object);
  PushText(c, key);
  PushSystemFunction(c, AnotherHeldReference(accessor), key, kGet);
  AccessorDefinition definition{DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_ENUMERABLE |
                                DUK_DEFPROP_HAVE_CONFIGURABLE | DUK_DEFPROP_FORCE};
  if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) {
    duk_push_c_function(c, &IgnoreWrite, 1);
  } else {
    PushSystemFunction(c, AnotherHeldReference(accessor), key, kSet);
  }
  definition.flags |= DUK_DEFPROP_HAVE_SETTER;
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) definition.flags |= DUK_DEFPROP_ENUMERABLE;
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) {
    definition.flags |= DUK_DEFPROP_CONFIGURABLE;
  }
  const bool ok = Protected(c, &DefineAccessorBody, duk_get_top(c) - top, 0, &definition);
  duk_set_top(c, top);
  return ok;
}

bool SetUserData(duk_context* c, duk_idx_t object, Held<cef_base_t> data) {
  object = duk_normalize_index(c, object);
  CheckNotFreed(c, object, "cef_v8value_t.set_user_data");
  if (!IsUserObject(c, object)) return false;
  auto* previous = static_cast<cef_base_t*>(HiddenPointer(c, object, kUserDataKey));
  const duk_idx_t top = duk_get_top(c);
  duk_dup(c, object);
  duk_push_pointer(c, data.get());
  const bool ok = Protected(c, &PutUserDataBody, 2, 0);
  duk_set_top(c, top);
  if (!ok) return false;
  (void)data.detach();
  ReleaseHeld(previous);
  return true;
}

cef_base_t* GetUserData(duk_context* c, duk_idx_t object) {
  CheckNotFreed(c, object, "cef_v8value_t.get_user_data");
  if (!IsUserObject(c, object)) return nullptr;
  auto* data = static_cast<cef_base_t*>(HiddenPointer(c, object, kUserDataKey));
  if (data != nullptr) data->add_ref(data);
  return data;
}

void ReleaseTrackers(duk_context* c) noexcept {
  const std::set<void*> objects = std::exchange(HeapOf(c).tracked, {});
  for (void* object : objects) {
    duk_push_heapptr(c, object);
    ReleaseHidden(c, -1, kTargetKey);
    ReleaseHidden(c, -1, kUserDataKey);
    duk_push_true(c);
    ForcePut(c, -2, kFreedKey);
    duk_pop(c);
  }
}

}  // namespace emu::v8
