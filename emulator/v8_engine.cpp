// Duktape heaps, text conversion and exception objects of the emulator's
// script engine.
#include "emulator/v8_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace emu::v8 {

namespace {

// Uncaught errors outside a protected call are bugs of the emulator: stop.
void Fatal(void*, const char* message) {
  std::fprintf(stderr, "emulator script engine: fatal error: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Operations that must use the built-ins as they were before any page ran.
constexpr char kHelpers[] = R"((function () {
  var D = Date, TypeErrorOf = TypeError, apply = Reflect.apply, has = Reflect.has;
  var ownKeys = Reflect.ownKeys, getPrototypeOf = Object.getPrototypeOf;
  var toPrimitive = Symbol.toPrimitive;
  var objects = Object.prototype, arrays = Array.prototype, functions = Function.prototype;
  return {
    newDate: function (t) { return new D(t); },
    // A date to a number as the runtime's engine converts it (ToPrimitive,
    // hint number): Duktape's own conversion passes over Symbol.toPrimitive.
    dateNumber: function (v) {
      var exotic = v[toPrimitive];
      if (exotic === undefined || exotic === null) return +v;
      if (typeof exotic !== 'function') throw new TypeErrorOf('Symbol.toPrimitive is not a function');
      var primitive = apply(exotic, v, ['number']);
      if (typeof primitive === 'function' || (typeof primitive === 'object' && primitive !== null)) {
        throw new TypeErrorOf('Cannot convert object to primitive value');
      }
      return +primitive;
    },
    // A write as the runtime's set_value makes it: false, with nothing
    // thrown, where a sloppy assignment would be ignored (a read-only or
    // accessor-less property); what a setter throws is thrown.
    set: Reflect.set,
    // The engine asks each object of the prototype chain, a proxy's trap
    // included (Duktape's own test passes over proxies there).
    has: function (o, key) {
      for (var p = o; p !== null; p = getPrototypeOf(p)) {
        if (has(p, key)) return true;
      }
      return false;
    },
    // The runtime lists what for-in visits: the enumerable names of the
    // object and of its prototype chain. Duktape's for-in passes over proxies
    // on the chain, whose listing the engine asks for (the built-in
    // prototypes are no proxies: they need not be asked).
    forInKeys: function (o) {
      var keys = [];
      for (var key in o) keys[keys.length] = key;
      for (var p = getPrototypeOf(o); p !== null; p = getPrototypeOf(p)) {
        if (p !== objects && p !== arrays && p !== functions) ownKeys(p);
      }
      return keys;
    }
  };
})())";

// The engine keeps a function's own name apart from its `name` property: a
// definition that may replace that property first keeps the name it had
// under a hidden key, which get_function_name reads.
constexpr char kOwnNames[] = R"((function (ownName) {
  var define = Object.defineProperty, defineAll = Object.defineProperties;
  var reflectDefine = Reflect.defineProperty, describe = Object.getOwnPropertyDescriptor;
  var apply = Reflect.apply, hasOwn = Object.prototype.hasOwnProperty;
  var keep = function (target) {
    if (typeof target !== 'function' || target[ownName] !== undefined) return;
    var name = describe(target, 'name');
    var text = name !== undefined && apply(hasOwn, name, ['value']) ? name.value : '';
    try {
      define(target, ownName, {value: typeof text === 'string' ? text : ''});
    } catch (ignored) {
      // A frozen function cannot be renamed either.
    }
  };
  var replace = function (holder, key, method) {
    define(holder, key, {value: method, writable: true, enumerable: false, configurable: true});
  };
  replace(Object, 'defineProperty', function defineProperty(o, key, attributes) {
    keep(o);
    return define(o, key, attributes);
  });
  replace(Object, 'defineProperties', function defineProperties(o, properties) {
    keep(o);
    return defineAll(o, properties);
  });
  replace(Reflect, 'defineProperty', function defineProperty(o, key, attributes) {
    keep(o);
    return reflectDefine(o, key, attributes);
  });
}))";

// A page's global object is its window: the names a browser gives it.
// `window` and `top` cannot be replaced; `self`, `frames` and `parent` can,
// by assignment.
constexpr char kWindow[] = R"((function (global) {
  var define = Object.defineProperty;
  var fixed = ['window', 'top'], replaceable = ['self', 'frames', 'parent'];
  var get = function () { return global; };
  for (var i = 0; i < fixed.length; ++i) {
    define(global, fixed[i], {get: get, enumerable: true, configurable: false});
  }
  for (var j = 0; j < replaceable.length; ++j) {
    (function (name) {
      define(global, name, {
        get: get,
        set: function (value) {
          define(global, name, {value: value, writable: true, enumerable: true, configurable: true});
        },
        enumerable: true,
        configurable: true
      });
    })(replaceable[j]);
  }
}))";

constexpr char kHelpersKey[] = "emuHelpers";

// Duktape gives a thrown value that is no Error object no position: the
// throw hook records where each throw happened, read from the call stack (the
// innermost script function with a file name: the emulator's own scripts
// have none), for DescribeThrown. A page cannot replace the hook.
constexpr char kThrowHook[] = R"((function (duktape, last) {
  var act = duktape.act;
  Object.defineProperty(duktape, 'errThrow', {
    value: function (thrown) {
      last.found = false;
      try {
        for (var level = -3; ; --level) {
          var a = act(level);
          if (!a) break;
          var f = a['function'];
          var file = f ? f.fileName : undefined;
          if (typeof file === 'string' && file !== '' && a.lineNumber > 0) {
            last.value = thrown;
            last.line = a.lineNumber;
            last.file = file;
            last.found = true;
            break;
          }
        }
      } catch (ignored) {
      }
      return thrown;
    },
    writable: false, enumerable: false, configurable: false
  });
}))";

constexpr char kLastThrowKey[] = "emuLastThrow";
constexpr char kRethrowKey[] = "emuRethrow";

UncaughtListener& Listener() {
  static UncaughtListener listener;
  return listener;
}

// V8's legacy accessor methods as the runtime's engine has them: a null or
// undefined receiver means the global object, so that an extension's plain
// call __defineGetter__('name', f) defines a global (Duktape's built-ins throw).
// Sloppy functions see the global for such a receiver. Like the engine's own
// methods they use the built-ins as they were, whatever a script later puts
// in the global's `Object` or `TypeError`.
constexpr char kLegacyAccessors[] = R"((function () {
  var ObjectOf = Object, TypeErrorOf = TypeError;
  var proto = Object.prototype, define = Object.defineProperty;
  var protoOf = Object.getPrototypeOf, describe = Object.getOwnPropertyDescriptor;
  var find = function (object, name, kind) {
    for (var o = ObjectOf(object); o !== null; o = protoOf(o)) {
      var d = describe(o, name);
      if (d) return d[kind];
    }
  };
  var methods = {
    __defineGetter__: function (name, getter) {
      if (typeof getter !== 'function') throw new TypeErrorOf('getter is not a function');
      define(ObjectOf(this), name, {get: getter, enumerable: true, configurable: true});
    },
    __defineSetter__: function (name, setter) {
      if (typeof setter !== 'function') throw new TypeErrorOf('setter is not a function');
      define(ObjectOf(this), name, {set: setter, enumerable: true, configurable: true});
    },
    __lookupGetter__: function (name) { return find(this, name, 'get'); },
    __lookupSetter__: function (name) { return find(this, name, 'set'); }
  };
  for (var key in methods) {
    define(proto, key, {value: methods[key], writable: true, enumerable: false, configurable: true});
  }
})())";

// [thrown] -> [line file]: where the value was thrown, as the throw hook
// recorded it (a rethrow moves it), else an Error object's own position.
duk_ret_t ReadPlace(duk_context* c, void*) {
  duk_push_heap_stash(c);
  duk_get_prop_string(c, -1, kLastThrowKey);
  duk_get_prop_string(c, -1, "found");
  duk_get_prop_string(c, -2, "value");
  const bool found = duk_get_boolean(c, -2) && duk_strict_equals(c, -1, 0);
  duk_pop_2(c);
  if (found) {
    duk_get_prop_string(c, -1, "line");
    duk_get_prop_string(c, -2, "file");
    return 2;
  }
  if (duk_is_error(c, 0)) {
    duk_get_prop_string(c, 0, "lineNumber");
    duk_get_prop_string(c, 0, "fileName");
    return 2;
  }
  duk_push_undefined(c);
  duk_push_undefined(c);
  return 2;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r';
}

// Duktape records lines, not columns: the columns are those of the line's
// text without its surrounding blanks, or, where the line has a throw
// statement, where its `throw` begins.
void PlaceInSource(std::u16string_view source, ExceptionInfo& info) {
  size_t start = 0;
  for (int line = 1; line < info.lineNumber; ++line) {
    const size_t end = source.find(u'\n', start);
    if (end == std::u16string_view::npos) return;
    start = end + 1;
  }
  const size_t end = std::min(source.find(u'\n', start), source.size());
  std::u16string_view text = source.substr(start, end - start);
  if (!text.empty() && text.back() == u'\r') text.remove_suffix(1);
  info.sourceLine = std::u16string(text);
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  if (const size_t statement = text.find(u"throw", first); statement < last) first = statement;
  info.startColumn = static_cast<int>(first);
  info.endColumn = static_cast<int>(last);
  info.startPosition = static_cast<int>(start + first);
  info.endPosition = static_cast<int>(start + last);
}

class Exception final : public Object<cef_v8exception_t> {
 public:
  explicit Exception(ExceptionInfo info) : FInfo(std::move(info)) {
    cef_v8exception_t* r = Record();
    r->get_message = &Thunk<&Exception::GetMessage>::Call;
    r->get_source_line = &Thunk<&Exception::GetSourceLine>::Call;
    r->get_script_resource_name = &Thunk<&Exception::GetScriptResourceName>::Call;
    r->get_line_number = &Thunk<&Exception::GetLineNumber>::Call;
    r->get_start_position = &Thunk<&Exception::GetStartPosition>::Call;
    r->get_end_position = &Thunk<&Exception::GetEndPosition>::Call;
    r->get_start_column = &Thunk<&Exception::GetStartColumn>::Call;
    r->get_end_column = &Thunk<&Exception::GetEndColumn>::Call;
  }

 private:
  cef_string_userfree_t GetMessage() { return NewUserFreeString(FInfo.message); }
  cef_string_userfree_t GetSourceLine() { return NewUserFreeString(FInfo.sourceLine); }
  cef_string_userfree_t GetScriptResourceName() { return NewUserFreeString(FInfo.resourceName); }
  int GetLineNumber() { return FInfo.lineNumber; }
  int GetStartPosition() { return FInfo.startPosition; }
  int GetEndPosition() { return FInfo.endPosition; }
  int GetStartColumn() { return FInfo.startColumn; }
  int GetEndColumn() { return FInfo.endColumn; }

  ExceptionInfo FInfo;
};

}  // namespace

std::string ToCesu8(std::u16string_view text) {
  // Sized first and written through a pointer: texts of many MiB come here,
  // and a debug build calls out for every append.
  const char16_t* units = text.data();
  const size_t count = text.size();
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) size += units[i] < 0x80 ? 1 : units[i] < 0x800 ? 2 : 3;
  std::string out(size, '\0');
  char* p = out.data();
  for (size_t i = 0; i < count; ++i) {
    const auto u = static_cast<uint32_t>(units[i]);
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *p++ = static_cast<char>(0xC0 | (u >> 6));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (u >> 12));
      *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::u16string FromCesu8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII, most of what pages hold, needs no decoding.
    size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
    if (end > i) {
      const size_t at = out.size();
      out.resize(at + (end - i));
      std::copy(text.begin() + static_cast<ptrdiff_t>(i),
                text.begin() + static_cast<ptrdiff_t>(end),
                out.begin() + static_cast<ptrdiff_t>(at));
      i = end;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    bool valid = length != 0 && i + length <= text.size();
    uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid || code > 0x10FFFF) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

bool Protected(duk_context* ctx, duk_safe_call_function body, duk_idx_t nargs, duk_idx_t nrets,
               void* data) {
  // Duktape leaves the thrown value in the first result's place: with no
  // result asked for it would be lost, so one is asked for and dropped.
  const duk_idx_t asked = nrets > 0 ? nrets : 1;
  if (duk_safe_call(ctx, body, data, nargs, asked) != DUK_EXEC_SUCCESS) {
    duk_pop_n(ctx, asked - 1);
    return false;
  }
  if (nrets == 0) duk_pop(ctx);
  return true;
}

namespace {

// Pushes the completion value of one of the emulator's own scripts, whose
// functions have an empty file name.
void RunOwnScript(duk_context* c, const char* source) {
  duk_push_string(c, source);
  duk_push_string(c, "");
  if (duk_pcompile(c, DUK_COMPILE_EVAL) != 0 || duk_pcall(c, 0) != 0) {
    Fatal(nullptr, duk_safe_to_string(c, -1));
  }
}

// Calls the function on top of the stack with the `nargs` values above it,
// which it replaces with nothing.
void CallOwnFunction(duk_context* c, duk_idx_t nargs) {
  if (duk_pcall(c, nargs) != 0) Fatal(nullptr, duk_safe_to_string(c, -1));
  duk_pop(c);
}

}  // namespace

Heap::Heap() : FCtx(duk_create_heap(nullptr, nullptr, nullptr, this, &Fatal)) {
  if (FCtx == nullptr) throw std::bad_alloc();
  duk_push_heap_stash(FCtx);
  RunOwnScript(FCtx, kHelpers);
  duk_put_prop_string(FCtx, -2, kHelpersKey);
  duk_pop(FCtx);
  RunOwnScript(FCtx, kLegacyAccessors);
  duk_pop(FCtx);
  duk_push_heap_stash(FCtx);
  duk_push_bare_object(FCtx);
  duk_put_prop_string(FCtx, -2, kLastThrowKey);
  RunOwnScript(FCtx, kThrowHook);
  duk_get_global_string(FCtx, "Duktape");
  duk_get_prop_string(FCtx, -3, kLastThrowKey);
  CallOwnFunction(FCtx, 2);
  duk_pop(FCtx);
  RunOwnScript(FCtx, kWindow);
  duk_push_global_object(FCtx);
  CallOwnFunction(FCtx, 1);
  RunOwnScript(FCtx, kOwnNames);
  duk_push_string(FCtx, kOwnNameKey);
  CallOwnFunction(FCtx, 1);
}

Heap::~Heap() {
  duk_destroy_heap(FCtx);
}

uint32_t Heap::Keep(duk_idx_t index) {
  index = duk_normalize_index(FCtx, index);
  uint32_t slot = FNextSlot;
  if (!FFreeSlots.empty()) {
    slot = FFreeSlots.back();
    FFreeSlots.pop_back();
  } else {
    ++FNextSlot;
  }
  // The stash keeps the value reachable, so its heap pointer stays valid.
  if (slot >= FPointers.size()) FPointers.resize(slot + 1);
  FPointers[slot] = duk_get_heapptr(FCtx, index);
  duk_push_heap_stash(FCtx);
  duk_dup(FCtx, index);
  duk_put_prop_index(FCtx, -2, slot);
  duk_pop(FCtx);
  return slot;
}

void Heap::Push(uint32_t slot) const {
  if (void* pointer = FPointers[slot]) {
    duk_push_heapptr(FCtx, pointer);
    return;
  }
  // Values that are no heap object (light functions) only live in the stash.
  duk_push_heap_stash(FCtx);
  duk_get_prop_index(FCtx, -1, slot);
  duk_remove(FCtx, -2);
}

void Heap::Drop(uint32_t slot) noexcept {
  FPointers[slot] = nullptr;
  duk_push_heap_stash(FCtx);
  duk_del_prop_index(FCtx, -1, slot);
  duk_pop(FCtx);
  try {
    FFreeSlots.push_back(slot);
  } catch (...) {
    // The slot is only lost for reuse.
  }
}

bool Heap::CallHelper(const char* name, duk_idx_t nargs) {
  duk_push_heap_stash(FCtx);
  duk_get_prop_string(FCtx, -1, kHelpersKey);
  duk_get_prop_string(FCtx, -1, name);
  duk_insert(FCtx, -(nargs + 3));  // [helper arguments... stash helpers]
  duk_pop_2(FCtx);
  return duk_pcall(FCtx, nargs) == DUK_EXEC_SUCCESS;
}

void Heap::ScheduleRethrow() {
  // Only a script that called a native function is there to take it.
  duk_inspect_callstack_entry(FCtx, -1);
  const bool calling = !duk_is_undefined(FCtx, -1);
  duk_pop(FCtx);
  if (!calling) return;
  duk_push_heap_stash(FCtx);
  duk_dup(FCtx, -2);
  duk_put_prop_string(FCtx, -2, kRethrowKey);
  duk_pop(FCtx);
}

bool Heap::PushScheduledRethrow() {
  duk_push_heap_stash(FCtx);
  if (!duk_has_prop_string(FCtx, -1, kRethrowKey)) {
    duk_pop(FCtx);
    return false;
  }
  duk_get_prop_string(FCtx, -1, kRethrowKey);
  duk_del_prop_string(FCtx, -2, kRethrowKey);
  duk_remove(FCtx, -2);
  return true;
}

void SetUncaughtListener(UncaughtListener listener) {
  Listener() = std::move(listener);
}

void ReportUncaught(const Heap& heap, const ExceptionInfo& info) {
  // A copy: the listener may stop listening while it runs.
  const UncaughtListener listener = Listener();
  if (listener && heap.owner != nullptr) listener(heap.owner, info);
}

Heap& HeapOf(duk_context* ctx) {
  // The heap's user data, given at its creation, is the Heap.
  duk_memory_functions functions{};
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<Heap*>(functions.udata);
}

bool Compiles(std::u16string_view code) {
  Heap heap;
  duk_context* c = heap.ctx();
  const std::string source = ToCesu8(code);
  duk_push_lstring(c, source.data(), source.size());
  duk_push_string(c, "extension");
  return duk_pcompile(c, 0) == 0;
}

void Heap::SetSource(const std::u16string& name, std::u16string text) {
  FSources[name] = std::move(text);
}

const std::u16string* Heap::Source(const std::u16string& name) const {
  const auto found = FSources.find(name);
  return found != FSources.end() ? &found->second : nullptr;
}

ExceptionInfo DescribeThrown(const Heap& heap) {
  duk_context* c = heap.ctx();
  const duk_idx_t thrown = duk_get_top_index(c);
  ExceptionInfo info;
  duk_size_t length = 0;
  duk_dup(c, thrown);
  const char* text = duk_safe_to_lstring(c, -1, &length);
  info.text = FromCesu8(std::string_view(text, length));
  info.message = u"Uncaught " + info.text;
  duk_pop(c);
  duk_dup(c, thrown);
  if (Protected(c, &ReadPlace, 1, 2)) {
    if (duk_is_number(c, -2)) info.lineNumber = duk_get_int(c, -2);
    if (duk_is_string(c, -1)) {
      const char* name = duk_get_lstring(c, -1, &length);
      info.resourceName = FromCesu8(std::string_view(name, length));
    }
    duk_pop(c);
  }
  duk_pop(c);
  if (const std::u16string* source = heap.Source(info.resourceName)) {
    PlaceInSource(*source, info);
  }
  return info;
}

cef_v8exception_t* NewException(ExceptionInfo info) {
  return (new Exception(std::move(info)))->Record();
}

}  // namespace emu::v8
