// The script engine behind the emulator's runtime semantics, as an interface
// of our own: what the semantic layer (emulator/v8_*.cpp) needs of an engine,
// in no engine's terms. One backend implements it (emulator/engine/quickjs.cpp,
// quickjs_bytecode.cpp for compiled programs); nothing else includes an
// engine's header.
//
// An Engine is one script context: its own global object and built-ins, used
// on one thread. Calls that can run script answer a Result: the value, or
// the value thrown. Nothing here throws a C++ exception but std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emu::engine {

class Engine;

// A counted handle on one value of one engine: a copy holds a reference of
// its own, destruction lets it go. Every handle must be gone before its
// engine. A default handle is of no engine and reads as undefined.
class Value {
 public:
  Value() noexcept = default;
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  bool empty() const noexcept { return FEngine == nullptr; }
  void reset() noexcept { *this = Value(); }

  // The engine's own handle, opaque here: room for the largest one a
  // backend keeps (checked there).
  struct Raw {
    alignas(8) unsigned char bytes[16];
  };

 private:
  friend class Engine;
  Engine* FEngine = nullptr;
  Raw FRaw{};
};

// What a call that can throw answers: ok with its value, or not ok with the
// value thrown.
struct Result {
  bool ok = false;
  Value value;
};

// The language's types of a value; BigInt and the like are Other.
enum class Type { Undefined, Null, Boolean, Number, String, Symbol, Object, Other };

// Our data carried by a native function or native object, deleted by the
// engine when the script object goes (collected, or its engine ends).
class Payload {
 public:
  virtual ~Payload() = default;
};

// What a native function does when script calls it. `data` is the
// function's own payload. Answers the result, or not ok with the value the
// script gets thrown.
using NativeCall = Result (*)(Engine& engine, Payload& data, const Value& receiver,
                              std::span<const Value> arguments);

// A property's definition: a data property when `accessor` is false, else
// one with the getter and setter given (undefined for none).
struct Descriptor {
  bool accessor = false;
  Value value;
  Value getter;
  Value setter;
  bool writable = false;
  bool enumerable = false;
  bool configurable = false;
};

// A call on the engine's stack, or the place where an error was found.
struct Frame {
  // Empty for top-level code and for a function with no name.
  std::u16string function;
  // The name the code was run under; empty for eval'd code.
  std::u16string script;
  // 1-based; 0 where unknown.
  int line = 0;
  // 1-based, in code points; 0 where unknown.
  int column = 0;
  // A built-in or native function, which has no place.
  bool native = false;
  // Code run by `eval` or made by the Function constructor.
  bool eval = false;
  // The top level of a program or of eval'd code, not a function's.
  bool topLevel = false;
};

class Engine {
 public:
  // The text of the code of frames[index] (innermost first) as the semantic
  // layer kept it, or null: the engine words some error messages from the
  // code that raised them.
  using SourceLookup =
      std::function<const std::u16string*(std::span<const Frame> frames, size_t index)>;

  // A new engine, with the standard built-ins and nothing of its own on the
  // global. `host` is the semantic layer's object, answered by host().
  static std::unique_ptr<Engine> Create(void* host, SourceLookup sources);

  // A program compiled ahead of time, for RunCompiled in any engine of the
  // same backend build; or not ok, with what compiling threw as text.
  struct Compiled {
    bool ok = false;
    std::vector<unsigned char> bytes;
    std::string error;
  };
  // Compiles `code` (UTF-8) as a program named `name` without running it,
  // for a build tool. The bytes keep the places of the code (lines and
  // columns: errors and stack traces read as Run's) but not its text, so its
  // functions' `toString` shows none (`function f() { [native code] }`). A
  // program compiled without a name shows as eval'd code.
  static Compiled Compile(std::string_view name, std::string_view code);
  virtual ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void* host() const noexcept { return FHost; }

  // New values.
  virtual Value Undefined() = 0;
  virtual Value Null() = 0;
  virtual Value Boolean(bool value) = 0;
  virtual Value Number(double value) = 0;
  virtual Value String(std::u16string_view text) = 0;
  virtual Value Global() = 0;
  virtual Value NewObject() = 0;
  virtual Value NewArray() = 0;
  virtual Value NewDate(double time) = 0;
  // An Error object with `message`, made by the engine's own constructor.
  virtual Value NewError(std::u16string_view message) = 0;
  // A function named `name` that runs `call` with `data`, which it owns.
  virtual Value NewFunction(std::unique_ptr<Payload> data, NativeCall call,
                            std::u16string_view name) = 0;
  // A plain object that owns `data`.
  virtual Value NewObjectWith(std::unique_ptr<Payload> data) = 0;
  // The payload of a native function or object itself (never one of its
  // prototype chain), or null.
  virtual Payload* PayloadOf(const Value& value) = 0;

  // What a value is; none of these runs script.
  virtual Type TypeOf(const Value& value) = 0;
  // An array object itself (a Proxy is none, whatever its target).
  virtual bool IsPlainArray(const Value& value) = 0;
  virtual bool IsDate(const Value& value) = 0;
  virtual bool IsFunction(const Value& value) = 0;
  virtual bool IsProxy(const Value& value) = 0;
  // The contents of a Boolean, Number or String value (false, 0, empty for
  // another type).
  virtual bool BooleanOf(const Value& value) = 0;
  virtual double NumberOf(const Value& value) = 0;
  virtual std::u16string StringOf(const Value& value) = 0;
  // `===`, which runs no script.
  virtual bool StrictEquals(const Value& a, const Value& b) = 0;

  // The language's conversions, which may run script (valueOf, toString,
  // Symbol.toPrimitive) and throw. ToString answers a String value.
  virtual Result ToNumber(const Value& value) = 0;
  virtual Result ToString(const Value& value) = 0;

  // Properties of an object. A key is a String or an index Number value.
  virtual Result Get(const Value& object, const Value& key) = 0;
  // An assignment as Reflect.set makes it: Boolean false, nothing thrown,
  // where it does not take; what a setter throws is thrown.
  virtual Result Set(const Value& object, const Value& key, const Value& value) = 0;
  // Throws where the definition is refused.
  virtual Result Define(const Value& object, const Value& key, const Descriptor& descriptor) = 0;
  // Boolean: whether the property is gone.
  virtual Result Delete(const Value& object, const Value& key) = 0;
  // Boolean: `key in object`, every object of the prototype chain asked (a
  // Proxy's trap included).
  virtual Result Has(const Value& object, const Value& key) = 0;

  virtual Result Call(const Value& function, const Value& receiver,
                      std::span<const Value> arguments) = 0;
  // Compiles `code` as a program named `name` and runs it: its completion
  // value, or what compiling or running threw.
  virtual Result Run(std::u16string_view name, std::u16string_view code) = 0;
  // Runs a program of Compile as Run runs one: its completion value, or
  // what running threw (an error where the bytes are no program of this
  // backend's build).
  virtual Result RunCompiled(std::span<const unsigned char> program) = 0;
  // Runs the jobs queued (Promise reactions) until none is left, the ones
  // they queue included. A job that throws is dropped.
  virtual void RunJobs() = 0;

  // The script calls on the engine's stack now, innermost first.
  virtual std::vector<Frame> CurrentStack() = 0;
  // Where the engine placed an Error object, innermost first: a
  // SyntaxError's own place, then the calls on the stack when the error was
  // made. Empty for another value.
  virtual std::vector<Frame> ErrorPlaces(const Value& error) = 0;

 protected:
  Engine(void* host, SourceLookup sources) noexcept : FHost(host), FSources(std::move(sources)) {}
  // The text of the code of frames[index], or null.
  const std::u16string* SourceOf(std::span<const Frame> frames, size_t index) const {
    return FSources ? FSources(frames, index) : nullptr;
  }

  // For backends: a handle's storage and engine.
  static Value::Raw& RawOf(Value& value) noexcept { return value.FRaw; }
  static const Value::Raw& RawOf(const Value& value) noexcept { return value.FRaw; }
  static Engine* EngineOf(const Value& value) noexcept { return value.FEngine; }
  // Takes the handle's reference out of it, leaving it empty.
  static Value::Raw Detach(Value& value) noexcept {
    value.FEngine = nullptr;
    return value.FRaw;
  }
  static Value Adopt(Engine* engine, const Value::Raw& raw) noexcept {
    Value value;
    value.FEngine = engine;
    value.FRaw = raw;
    return value;
  }
  // Lets the handle's reference go (backends implement).
  virtual void Free(Value::Raw& raw) noexcept = 0;
  virtual void Dup(const Value::Raw& raw) noexcept = 0;

 private:
  friend class Value;
  void* FHost;
  SourceLookup FSources;
};

inline Value::Value(const Value& other) noexcept : FEngine(other.FEngine), FRaw(other.FRaw) {
  if (FEngine != nullptr) FEngine->Dup(FRaw);
}

inline Value::Value(Value&& other) noexcept : FEngine(other.FEngine), FRaw(other.FRaw) {
  other.FEngine = nullptr;
}

inline Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) *this = Value(other);
  return *this;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  if (FEngine != nullptr) FEngine->Free(FRaw);
  FEngine = other.FEngine;
  FRaw = other.FRaw;
  other.FEngine = nullptr;
  return *this;
}

inline Value::~Value() {
  if (FEngine != nullptr) FEngine->Free(FRaw);
}

}  // namespace emu::engine
