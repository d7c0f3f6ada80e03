// Script heaps (one engine each, with the emulator's own scripts), and the
// exceptions the runtime reports: text, place and source line.
#include "emulator/v8_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/utf.h"
#include "emulator/page_timers.h"
#include "emulator/v8_language.h"

namespace emu::v8 {

namespace {

// The emulator's own scripts failing is a bug of the emulator: stop.
[[noreturn]] void Fatal(const std::u16string& message) {
  std::fprintf(stderr, "emulator script engine: fatal error: %s\n", utf::ToUtf8(message).c_str());
  std::fflush(stderr);
  std::abort();
}

// Operations that must use the built-ins as they were before any page ran.
constexpr char16_t kHelpers[] =
    uR"((function () {
  var define = Object.defineProperty, freeze = Object.freeze, apply = Reflect.apply;
  var describe = Object.getOwnPropertyDescriptor, hasOwn = Object.prototype.hasOwnProperty;
  var names = new WeakMap(), weakGet = WeakMap.prototype.get, weakHas = WeakMap.prototype.has;
  var weakSet = WeakMap.prototype.set, exec = RegExp.prototype.exec;
  var nameOf = function (f) {
    var name = describe(f, 'name');
    var text = name !== undefined && apply(hasOwn, name, ['value']) ? name.value : '';
    return typeof text === 'string' ? text : '';
  };
  return {
    // The runtime lists what for-in visits: the enumerable names of the
    // object and of its prototype chain, each proxy there asked through its
    // traps. Written by definition: no setter of Array.prototype runs.
    forInKeys: function (o) {
      var keys = [], count = 0;
      for (var key in o) {
        define(keys, count++, {value: key, writable: true, enumerable: true, configurable: true});
      }
      return keys;
    },
    freeze: freeze,
    // RegExp.prototype.exec before the page's language made it keep the
    // legacy statics: the emulator's own scripts match with it, so that
    // what they match is not the page's RegExp.$1.
    ownRegExpExec: function () { return exec; },
    // The name a function was given, kept by keepName before a definition
    // could replace its `name` property.
    ownName: function (f) {
      return apply(weakHas, names, [f]) ? apply(weakGet, names, [f]) : nameOf(f);
    },
    keepName: function (f) {
      if (typeof f === 'function' && !apply(weakHas, names, [f])) {
        apply(weakSet, names, [f, nameOf(f)]);
      }
    }
  };
})())";

// The engine keeps a function's own name apart from its `name` property: a
// definition that may replace that property first keeps the name it had,
// which get_function_name reads.
constexpr char16_t kOwnNames[] =
    uR"((function (keep) {
  var define = Object.defineProperty, defineAll = Object.defineProperties;
  var reflectDefine = Reflect.defineProperty;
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
constexpr char16_t kWindow[] =
    uR"((function (global) {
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

// V8's legacy accessor methods as the runtime's engine has them: a null or
// undefined receiver means the global object, so that an extension's plain
// call __defineGetter__('name', f) defines a global (the engine's built-ins
// throw). Sloppy functions see the global for such a receiver. Like the
// engine's own methods they use the built-ins as they were, whatever a
// script later puts in the global's `Object` or `TypeError`.
constexpr char16_t kLegacyAccessors[] =
    uR"((function () {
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

// Runs one of the emulator's own scripts: its completion value.
Handle RunOwnScript(engine::Engine& js, std::u16string_view source) {
  Result result = js.Run(kEmulatorScriptName, source);
  if (!result.ok) Fatal(js.StringOf(js.ToString(result.value).value));
  return std::move(result.value);
}

// Calls one of the emulator's own functions.
void CallOwnFunction(engine::Engine& js, const Handle& function, const Handle& argument) {
  const Result result = js.Call(function, js.Undefined(), std::span(&argument, 1));
  if (!result.ok) Fatal(js.StringOf(js.ToString(result.value).value));
}

// The heaps alive, for the checkpoint, and how many runs and calls from
// outside are under way in any of them. Only the renderer's main thread runs
// script.
std::vector<Heap*> gHeaps;
int gOutsideCalls = 0;

UncaughtListener& Listener() {
  static UncaughtListener listener;
  return listener;
}

// The engine's text of a thrown value, as the runtime's message shows it;
// what converting it throws is converted instead, once.
std::u16string TextOf(engine::Engine& js, const Handle& thrown) {
  Result text = js.ToString(thrown);
  if (!text.ok) text = js.ToString(text.value);
  return text.ok ? js.StringOf(text.value) : std::u16string();
}

// Where the engine placed an Error: the index of its first place in the
// page's script (a SyntaxError's own place comes first), passing over the
// engine's built-ins and the emulator's own scripts; none for values of other
// kinds.
std::optional<size_t> PlaceIn(const std::vector<engine::Frame>& places) {
  for (size_t i = 0; i < places.size(); ++i) {
    const engine::Frame& frame = places[i];
    if (!frame.native && frame.line >= 1 && frame.script != kEmulatorScriptName) return i;
  }
  return std::nullopt;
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

Heap::Heap()
    : FEngine(
          engine::Engine::Create(this, [this](std::span<const engine::Frame> frames, size_t index) {
            return SourceOf(frames, index);
          })) {
  engine::Engine& js = *FEngine;
  FHelpers = RunOwnScript(js, kHelpers);
  RunOwnScript(js, kLegacyAccessors);
  const Handle global = js.Global();
  CallOwnFunction(js, RunOwnScript(js, kWindow), global);
  const Result keep = js.Get(FHelpers, js.String(u"keepName"));
  CallOwnFunction(js, RunOwnScript(js, kOwnNames), keep.value);
  // The page speaks the runtime's language: what V8 4.9 lacks goes, after
  // the emulator's own scripts took what they need.
  const std::string_view language = Chrome49GlobalScript();
  CallOwnFunction(js, RunOwnScript(js, std::u16string(language.begin(), language.end())), global);
  gHeaps.push_back(this);
}

Heap::~Heap() {
  std::erase(gHeaps, this);
  // Every handle goes before the engine.
  DropPageTimers(*this);
  FHelpers.reset();
  FRethrow.reset();
  FEngine.reset();
}

Result Heap::CallHelper(const char* name, std::span<const Handle> arguments) {
  engine::Engine& js = *FEngine;
  const Result helper = js.Get(FHelpers, js.String(utf::ToUtf16(name)));
  return js.Call(helper.value, js.Undefined(), arguments);
}

void Heap::ScheduleRethrow(const Handle& thrown) {
  // Only a script that called a native function is there to take it.
  if (nativeCalls > 0) FRethrow = thrown;
}

Handle Heap::TakeScheduledRethrow() {
  return std::exchange(FRethrow, Handle());
}

namespace {

// A run or call from outside script: the checkpoint follows it, unless it
// is itself inside another.
template <class Body>
Result FromOutside(Body body) {
  ++gOutsideCalls;
  Result result = body();
  --gOutsideCalls;
  MicrotaskCheckpoint();
  return result;
}

}  // namespace

Result Heap::Run(const std::u16string& name, std::u16string code) {
  FSources[name] = std::move(code);
  return FromOutside([&] { return FEngine->Run(name, FSources[name]); });
}

Result Heap::RunCompiled(std::span<const unsigned char> program) {
  return FromOutside([&] { return FEngine->RunCompiled(program); });
}

Result Heap::Call(const Handle& function, const Handle& receiver,
                  std::span<const Handle> arguments) {
  return FromOutside([&] { return FEngine->Call(function, receiver, arguments); });
}

void MicrotaskCheckpoint() {
  if (gOutsideCalls != 0) return;
  // A job may end a heap (its last value let go) or make one.
  std::vector<std::shared_ptr<Heap>> live;
  for (Heap* heap : gHeaps) {
    if (std::shared_ptr<Heap> held = heap->weak_from_this().lock()) live.push_back(std::move(held));
  }
  // A job's own calls from outside make no checkpoint inside this one.
  ++gOutsideCalls;
  for (const std::shared_ptr<Heap>& heap : live) {
    if (!heap->released) heap->js().RunJobs();
  }
  --gOutsideCalls;
}

const std::u16string* Heap::SourceOf(std::span<const engine::Frame> frames, size_t index) const {
  const engine::Frame& frame = frames[index];
  if (frame.eval) {
    for (size_t outer = index + 1; outer < frames.size(); ++outer) {
      if (frames[outer].eval && frames[outer].topLevel) return nullptr;
    }
    return FEvalSource ? &*FEvalSource : nullptr;
  }
  const auto found = FSources.find(frame.script);
  return found != FSources.end() ? &found->second : nullptr;
}

void SetUncaughtListener(UncaughtListener listener) {
  Listener() = std::move(listener);
}

void ReportUncaught(const Heap& heap, const ExceptionInfo& info) {
  // A copy: the listener may stop listening while it runs.
  const UncaughtListener listener = Listener();
  if (listener && heap.owner != nullptr) listener(heap.owner, info);
}

ExceptionInfo DescribeThrown(const Heap& heap, const Handle& thrown) {
  engine::Engine& js = heap.js();
  ExceptionInfo info;
  info.text = TextOf(js, thrown);
  info.message = u"Uncaught " + info.text;
  const std::vector<engine::Frame> places = js.ErrorPlaces(thrown);
  const std::optional<size_t> at = PlaceIn(places);
  if (!at) return info;
  const engine::Frame* place = &places[*at];
  // The runtime names no script for eval'd code.
  info.resourceName = place->script;
  info.lineNumber = place->line;
  // V8 marks one character: where it placed the error.
  const std::optional<LinePlace> where =
      PlaceInSource(heap.SourceOf(places, *at), place->line, place->column, true);
  info.startColumn = where ? where->column : std::max(place->column - 1, 0);
  info.endColumn = info.startColumn + 1;
  if (!where) return info;
  info.sourceLine = where->text;
  info.startPosition = static_cast<int>(where->lineStart) + info.startColumn;
  info.endPosition = info.startPosition + 1;
  return info;
}

cef_v8exception_t* NewException(ExceptionInfo info) {
  return (new Exception(std::move(info)))->Record();
}

}  // namespace emu::v8
