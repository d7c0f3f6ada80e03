// The engine interface on QuickJS: one JSRuntime and one JSContext per
// Engine. With quickjs_bytecode.cpp, the only code that includes quickjs.h.
#include <quickjs.h>

// The header's value macros (JS_UNDEFINED, JS_NULL) are C compound literals,
// which C++ accepts as an extension; clang warns where they are expanded.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "emulator/engine/engine.h"
#include "emulator/engine/quickjs_bytecode.h"
#include "emulator/engine/quickjs_messages.h"
#include "emulator/engine/quickjs_stack_text.h"

namespace emu::engine {

namespace {

static_assert(sizeof(JSValue) <= sizeof(Value::Raw),
              "A QuickJS value must fit in the room a handle keeps for it.");
static_assert(alignof(JSValue) <= alignof(Value::Raw),
              "A QuickJS value must be no more aligned than a handle's room.");

// QuickJS takes and gives text as UTF-8, and CESU-8 (a surrogate as three
// bytes of its own) where asked: converting unit by unit keeps lone
// surrogates and non-BMP characters exact both ways.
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
    const size_t length = lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    bool valid = length != 0 && i + length <= text.size();
    uint32_t code = lead & (0x3F >> (length > 0 ? length - 1 : 0));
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

// The names QuickJS writes in a stack text for eval'd code's script, for a
// program's (or eval'd code's) top level, and for a function with no name.
constexpr char16_t kEvalScript[] = u"<input>";
constexpr char16_t kTopLevelName[] = u"<eval>";
constexpr char16_t kNoName[] = u"<anonymous>";

// What a native function or object carries as its opaque pointer.
struct Carried {
  std::unique_ptr<Payload> data;
  NativeCall call = nullptr;
};

// The classes of our native functions and objects, numbered once for the
// process and registered in each runtime.
JSClassID gFunctionClass = 0;
JSClassID gObjectClass = 0;

// Enough room for the script calls of a page, well within the smallest
// thread stack the emulator runs script on (Windows' 1 MiB main thread).
constexpr size_t kStackSize = 512 * 1024;

class QuickJs;

QuickJs& Of(JSContext* ctx) {
  return *static_cast<QuickJs*>(JS_GetContextOpaque(ctx));
}

void Finalize(JSRuntime*, JSValue object) {
  const JSClassID id = JS_GetClassID(object);
  delete static_cast<Carried*>(JS_GetOpaque(object, id));
}

JSValue CallNative(JSContext* ctx, JSValueConst function, JSValueConst receiver, int argc,
                   JSValueConst* argv, int flags);

class QuickJs final : public Engine {
 public:
  QuickJs(void* host, SourceLookup sources) : Engine(host, std::move(sources)) {
    static std::once_flag numbered;
    std::call_once(numbered, [] {
      JS_NewClassID(&gFunctionClass);
      JS_NewClassID(&gObjectClass);
    });
    FRuntime = JS_NewRuntime();
    if (FRuntime == nullptr) throw std::bad_alloc();
    JS_SetMaxStackSize(FRuntime, kStackSize);
    JSClassDef function{};
    function.class_name = "Function";
    function.finalizer = &Finalize;
    function.call = &CallNative;
    JSClassDef object{};
    object.class_name = "Object";
    object.finalizer = &Finalize;
    FContext = JS_NewContext(FRuntime);
    if (FContext == nullptr || JS_NewClass(FRuntime, gFunctionClass, &function) != 0 ||
        JS_NewClass(FRuntime, gObjectClass, &object) != 0) {
      if (FContext != nullptr) JS_FreeContext(FContext);
      JS_FreeRuntime(FRuntime);
      throw std::bad_alloc();
    }
    JS_SetContextOpaque(FContext, this);
    // The built-in classes by their own objects: the header names no class
    // numbers.
    const JSValue array = JS_NewArray(FContext);
    const JSValue date = JS_NewDate(FContext, 0);
    const JSValue error = JS_NewError(FContext);
    const JSValue proxy = Eval("new Proxy({}, {})", "<engine>");
    FArrayClass = JS_GetClassID(array);
    FDateClass = JS_GetClassID(date);
    FErrorClass = JS_GetClassID(error);
    FProxyClass = JS_GetClassID(proxy);
    for (const JSValue v : {array, date, error, proxy}) JS_FreeValue(FContext, v);
    const JSValue global = JS_GetGlobalObject(FContext);
    FErrorConstructor = JS_GetPropertyStr(FContext, global, "Error");
    FFunctionPrototype = Eval("Function.prototype", "<engine>");
    JS_FreeValue(FContext, global);
  }

  ~QuickJs() override {
    JS_FreeValue(FContext, FErrorConstructor);
    JS_FreeValue(FContext, FFunctionPrototype);
    JS_FreeContext(FContext);
    JS_FreeRuntime(FRuntime);
  }

  Value Undefined() override { return Take(JS_UNDEFINED); }
  Value Null() override { return Take(JS_NULL); }
  Value Boolean(bool value) override { return Take(JS_NewBool(FContext, value)); }
  Value Number(double value) override { return Take(JS_NewFloat64(FContext, value)); }
  Value String(std::u16string_view text) override {
    const std::string bytes = ToCesu8(text);
    return Checked(JS_NewStringLen(FContext, bytes.data(), bytes.size()));
  }
  Value Global() override { return Take(JS_GetGlobalObject(FContext)); }
  Value NewObject() override { return Checked(JS_NewObject(FContext)); }
  Value NewArray() override { return Checked(JS_NewArray(FContext)); }
  Value NewDate(double time) override { return Checked(JS_NewDate(FContext, time)); }
  Value NewError(std::u16string_view message) override {
    const Value text = String(message);
    JSValue argument = Raw(text);
    return Checked(JS_CallConstructor(FContext, FErrorConstructor, 1, &argument));
  }

  Value NewFunction(std::unique_ptr<Payload> data, NativeCall call,
                    std::u16string_view name) override {
    Value function = Carrying(JS_NewObjectProtoClass(FContext, FFunctionPrototype, gFunctionClass),
                              std::move(data), call);
    JS_SetConstructorBit(FContext, Raw(function), 1);
    const Value text = String(name);
    JS_DefinePropertyValueStr(FContext, Raw(function), "name", JS_DupValue(FContext, Raw(text)),
                              JS_PROP_CONFIGURABLE);
    return function;
  }

  Value NewObjectWith(std::unique_ptr<Payload> data) override {
    return Carrying(JS_NewObjectClass(FContext, static_cast<int>(gObjectClass)), std::move(data),
                    nullptr);
  }

  Payload* PayloadOf(const Value& value) override {
    const JSValue v = Raw(value);
    const JSClassID id = JS_GetClassID(v);
    if (id != gFunctionClass && id != gObjectClass) return nullptr;
    auto* carried = static_cast<Carried*>(JS_GetOpaque(v, id));
    return carried != nullptr ? carried->data.get() : nullptr;
  }

  Type TypeOf(const Value& value) override {
    const JSValue v = Raw(value);
    switch (JS_VALUE_GET_NORM_TAG(v)) {
      case JS_TAG_UNDEFINED:
        return Type::Undefined;
      case JS_TAG_NULL:
        return Type::Null;
      case JS_TAG_BOOL:
        return Type::Boolean;
      case JS_TAG_INT:
      case JS_TAG_FLOAT64:
        return Type::Number;
      case JS_TAG_STRING:
      case JS_TAG_STRING_ROPE:
        return Type::String;
      case JS_TAG_SYMBOL:
        return Type::Symbol;
      case JS_TAG_OBJECT:
        return Type::Object;
      default:
        return Type::Other;
    }
  }
  bool IsPlainArray(const Value& value) override {
    return JS_GetClassID(Raw(value)) == FArrayClass;
  }
  bool IsDate(const Value& value) override { return JS_GetClassID(Raw(value)) == FDateClass; }
  bool IsFunction(const Value& value) override { return JS_IsFunction(FContext, Raw(value)); }
  bool IsProxy(const Value& value) override { return JS_GetClassID(Raw(value)) == FProxyClass; }

  bool BooleanOf(const Value& value) override {
    const JSValue v = Raw(value);
    return JS_VALUE_GET_NORM_TAG(v) == JS_TAG_BOOL && JS_VALUE_GET_BOOL(v) != 0;
  }
  double NumberOf(const Value& value) override {
    const JSValue v = Raw(value);
    switch (JS_VALUE_GET_NORM_TAG(v)) {
      case JS_TAG_INT:
        return JS_VALUE_GET_INT(v);
      case JS_TAG_FLOAT64:
        return JS_VALUE_GET_FLOAT64(v);
      default:
        return 0;
    }
  }
  std::u16string StringOf(const Value& value) override {
    const JSValue v = Raw(value);
    if (!JS_IsString(v)) return {};
    size_t length = 0;
    const char* text = JS_ToCStringLen2(FContext, &length, v, 1);
    if (text == nullptr) {
      ClearException();
      throw std::bad_alloc();
    }
    std::u16string out = FromCesu8(std::string_view(text, length));
    JS_FreeCString(FContext, text);
    return out;
  }
  bool StrictEquals(const Value& a, const Value& b) override {
    return JS_StrictEq(FContext, Raw(a), Raw(b));
  }

  Result ToNumber(const Value& value) override {
    const Outermost entry(*this);
    double number = 0;
    if (JS_ToFloat64(FContext, &number, Raw(value)) < 0) return Thrown();
    return {true, Number(number)};
  }
  Result ToString(const Value& value) override {
    const Outermost entry(*this);
    return Outcome(JS_ToString(FContext, Raw(value)));
  }

  Result Get(const Value& object, const Value& key) override {
    const Outermost entry(*this);
    const Atom atom(FContext, Raw(key));
    if (!atom) return Thrown();
    return Outcome(JS_GetProperty(FContext, Raw(object), atom.id));
  }
  Result Set(const Value& object, const Value& key, const Value& value) override {
    const Outermost entry(*this);
    const Atom atom(FContext, Raw(key));
    if (!atom) return Thrown();
    // Without JS_PROP_THROW a refused write answers false, as Reflect.set.
    return Answer(JS_SetPropertyInternal(FContext, Raw(object), atom.id,
                                         JS_DupValue(FContext, Raw(value)), Raw(object), 0));
  }
  Result Define(const Value& object, const Value& key, const Descriptor& d) override {
    const Outermost entry(*this);
    const Atom atom(FContext, Raw(key));
    if (!atom) return Thrown();
    int flags = JS_PROP_THROW | JS_PROP_HAS_ENUMERABLE | JS_PROP_HAS_CONFIGURABLE;
    if (d.enumerable) flags |= JS_PROP_ENUMERABLE;
    if (d.configurable) flags |= JS_PROP_CONFIGURABLE;
    if (d.accessor) {
      flags |= JS_PROP_HAS_GET | JS_PROP_HAS_SET;
    } else {
      flags |= JS_PROP_HAS_VALUE | JS_PROP_HAS_WRITABLE;
      if (d.writable) flags |= JS_PROP_WRITABLE;
    }
    const int done = JS_DefineProperty(FContext, Raw(object), atom.id, Raw(d.value), Raw(d.getter),
                                       Raw(d.setter), flags);
    if (done < 0) return Thrown();
    return {true, Undefined()};
  }
  Result Delete(const Value& object, const Value& key) override {
    const Outermost entry(*this);
    const Atom atom(FContext, Raw(key));
    if (!atom) return Thrown();
    return Answer(JS_DeleteProperty(FContext, Raw(object), atom.id, 0));
  }
  Result Has(const Value& object, const Value& key) override {
    const Outermost entry(*this);
    const Atom atom(FContext, Raw(key));
    if (!atom) return Thrown();
    return Answer(JS_HasProperty(FContext, Raw(object), atom.id));
  }
  // The value of the object's own data property `key`, or an empty Value
  // when it has none (no getter runs; a Proxy's trap does).
  Result OwnData(const Value& object, const Value& key) {
    const Atom atom(FContext, Raw(key));
    if (!atom) return Thrown();
    JSPropertyDescriptor descriptor{};
    const int found = JS_GetOwnProperty(FContext, &descriptor, Raw(object), atom.id);
    if (found < 0) return Thrown();
    if (found == 0) return {true, Value()};
    JS_FreeValue(FContext, descriptor.getter);
    JS_FreeValue(FContext, descriptor.setter);
    if (descriptor.flags & JS_PROP_GETSET) {
      JS_FreeValue(FContext, descriptor.value);
      return {true, Value()};
    }
    return {true, Take(descriptor.value)};
  }

  Result Call(const Value& function, const Value& receiver,
              std::span<const Value> arguments) override {
    // A call from outside rarely passes more than a few: those take no
    // allocation.
    constexpr size_t kInline = 8;
    JSValue few[kInline];
    std::vector<JSValue> many(arguments.size() > kInline ? arguments.size() : 0);
    JSValue* argv = many.empty() ? few : many.data();
    for (size_t i = 0; i < arguments.size(); ++i) argv[i] = Raw(arguments[i]);
    const Outermost entry(*this);
    return Outcome(
        JS_Call(FContext, Raw(function), Raw(receiver), static_cast<int>(arguments.size()), argv));
  }

  Result Run(std::u16string_view name, std::u16string_view code) override {
    const std::string source = ToCesu8(code);
    const Outermost entry(*this);
    return Outcome(Eval(source.c_str(), ToCesu8(name).c_str(), source.size()));
  }

  Result RunCompiled(std::span<const unsigned char> program) override {
    const Outermost entry(*this);
    return Outcome(RunBytecode(FContext, program));
  }

  void RunJobs() override {
    const Outermost entry(*this);
    while (JS_IsJobPending(FRuntime)) {
      JSContext* where = nullptr;
      if (JS_ExecutePendingJob(FRuntime, &where) < 0 && where != nullptr) {
        JS_FreeValue(where, JS_GetException(where));
      }
    }
  }

  std::vector<Frame> CurrentStack() override {
    const JSValue error = JS_CallConstructor(FContext, FErrorConstructor, 0, nullptr);
    if (JS_IsException(error)) {
      ClearException();
      return {};
    }
    const Value held = Take(error);
    return ErrorPlaces(held);
  }

  std::vector<Frame> ErrorPlaces(const Value& error) override {
    if (!IsError(error)) return {};
    const Result stack = OwnData(error, String(u"stack"));
    if (!stack.ok || stack.value.empty()) return {};
    std::vector<Frame> frames;
    for (StackTextFrame& line : ParseStackText(StringOf(stack.value))) {
      Frame frame;
      frame.eval = line.script == kEvalScript;
      if (!frame.eval) frame.script = std::move(line.script);
      frame.topLevel = line.function == kTopLevelName;
      if (!frame.topLevel && line.function != kNoName) frame.function = std::move(line.function);
      frame.line = line.line;
      frame.column = line.column;
      frame.native = line.native;
      frames.push_back(std::move(frame));
    }
    return frames;
  }

  JSContext* context() const noexcept { return FContext; }

  // For the native call trampoline.
  Value Borrow(JSValueConst v) { return Take(JS_DupValue(FContext, v)); }
  static JSValue Raw(const Value& value) noexcept {
    if (EngineOf(value) == nullptr) return JS_UNDEFINED;
    JSValue v;
    std::memcpy(&v, &RawOf(value), sizeof v);
    return v;
  }
  // Hands the handle's reference to the engine.
  static JSValue Release(Value& value) noexcept {
    if (EngineOf(value) == nullptr) return JS_UNDEFINED;
    const Value::Raw raw = Detach(value);
    JSValue v;
    std::memcpy(&v, &raw, sizeof v);
    return v;
  }

 private:
  bool IsError(const Value& value) const { return JS_GetClassID(Raw(value)) == FErrorClass; }

  // A property key as the engine's atom, freed at the end of the scope.
  struct Atom {
    Atom(JSContext* c, JSValueConst key) : ctx(c), id(JS_ValueToAtom(c, key)) {}
    ~Atom() {
      if (id != JS_ATOM_NULL) JS_FreeAtom(ctx, id);
    }
    Atom(const Atom&) = delete;
    Atom& operator=(const Atom&) = delete;
    explicit operator bool() const { return id != JS_ATOM_NULL; }
    JSContext* ctx;
    JSAtom id;
  };

  // The engine measures its stack from the top recorded last: each call
  // that can run script is an entry, and the outermost records the top, so
  // that nested entries keep the same limit.
  class Outermost {
   public:
    explicit Outermost(QuickJs& engine) : FEngine(engine) {
      if (FEngine.FDepth++ == 0) JS_UpdateStackTop(FEngine.FRuntime);
    }
    ~Outermost() { --FEngine.FDepth; }
    Outermost(const Outermost&) = delete;
    Outermost& operator=(const Outermost&) = delete;

   private:
    QuickJs& FEngine;
  };

  JSValue Eval(const char* source, const char* name, size_t length = std::string::npos) {
    if (length == std::string::npos) length = std::strlen(source);
    return JS_Eval(FContext, source, length, name, JS_EVAL_TYPE_GLOBAL);
  }

  Value Take(JSValue v) {
    Value::Raw raw{};
    std::memcpy(&raw, &v, sizeof v);
    return Adopt(this, raw);
  }
  // A new value, or std::bad_alloc where the engine could not make it.
  Value Checked(JSValue v) {
    if (JS_IsException(v)) {
      ClearException();
      throw std::bad_alloc();
    }
    return Take(v);
  }
  Value Carrying(JSValue object, std::unique_ptr<Payload> data, NativeCall call) {
    Value held = Checked(object);
    auto* carried = new Carried{std::move(data), call};
    JS_SetOpaque(Raw(held), carried);
    return held;
  }
  void ClearException() { JS_FreeValue(FContext, JS_GetException(FContext)); }
  Result Thrown() {
    Value thrown = Take(JS_GetException(FContext));
    InV8Words(thrown);
    return {false, std::move(thrown)};
  }
  // The message in V8's words; a callee V8 names is read from the source
  // line of the error's innermost frame, when that is a script's.
  std::u16string V8Words(const std::u16string& message, const Value& error) {
    const std::vector<Frame> places = ErrorPlaces(error);
    if (places.empty() || places[0].native || places[0].line < 1) {
      return V8MessageText(message, u"", 0);
    }
    const std::u16string* source = SourceOf(places, 0);
    if (source == nullptr) return V8MessageText(message);
    size_t start = 0;
    for (int line = 1; line < places[0].line && start != std::u16string::npos; ++line) {
      start = source->find(u'\n', start);
      if (start != std::u16string::npos) ++start;
    }
    if (start == std::u16string::npos) return V8MessageText(message);
    const size_t end = std::min(source->find(u'\n', start), source->size());
    std::u16string_view line = std::u16string_view(*source).substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    return V8MessageText(message, line, places[0].column);
  }

  // An Error's message in V8 4.9's words where QuickJS's differ, so that
  // the page and the runtime's reports read what Chrome 49 writes.
  void InV8Words(const Value& thrown) {
    if (!IsError(thrown)) return;
    const JSAtom key = JS_NewAtom(FContext, "message");
    JSPropertyDescriptor descriptor{};
    const int found = JS_GetOwnProperty(FContext, &descriptor, Raw(thrown), key);
    JS_FreeAtom(FContext, key);
    if (found <= 0) {
      if (found < 0) ClearException();
      return;
    }
    const Value message = Take(descriptor.value);
    JS_FreeValue(FContext, descriptor.getter);
    JS_FreeValue(FContext, descriptor.setter);
    if ((descriptor.flags & JS_PROP_GETSET) || !JS_IsString(Raw(message))) return;
    const std::u16string text = StringOf(message);
    const std::u16string words = V8Words(text, thrown);
    if (words == text) return;
    const Value mapped = String(words);
    if (JS_DefinePropertyValueStr(FContext, Raw(thrown), "message",
                                  JS_DupValue(FContext, Raw(mapped)),
                                  JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE) < 0) {
      ClearException();
    }
  }
  Result Outcome(JSValue v) { return JS_IsException(v) ? Thrown() : Result{true, Take(v)}; }
  Result Answer(int answer) {
    if (answer < 0) return Thrown();
    return {true, Boolean(answer != 0)};
  }

  void Free(Value::Raw& raw) noexcept override {
    JSValue v;
    std::memcpy(&v, &raw, sizeof v);
    JS_FreeValueRT(FRuntime, v);
  }
  void Dup(const Value::Raw& raw) noexcept override {
    JSValue v;
    std::memcpy(&v, &raw, sizeof v);
    JS_DupValueRT(FRuntime, v);
  }

  JSRuntime* FRuntime = nullptr;
  JSContext* FContext = nullptr;
  JSClassID FArrayClass = 0;
  JSClassID FDateClass = 0;
  JSClassID FErrorClass = 0;
  JSClassID FProxyClass = 0;
  JSValue FErrorConstructor = JS_UNDEFINED;
  JSValue FFunctionPrototype = JS_UNDEFINED;
  int FDepth = 0;
};

JSValue CallNative(JSContext* ctx, JSValueConst function, JSValueConst receiver, int argc,
                   JSValueConst* argv, int flags) {
  QuickJs& engine = Of(ctx);
  auto* carried = static_cast<Carried*>(JS_GetOpaque(function, gFunctionClass));
  try {
    if (carried == nullptr || carried->call == nullptr || carried->data == nullptr) {
      return JS_UNDEFINED;
    }
    // Called by `new`, the receiver is new.target: the call gets a new
    // object instead, and answers it unless it answers an object.
    const bool constructing = (flags & JS_CALL_FLAG_CONSTRUCTOR) != 0;
    const Value self = constructing ? engine.NewObject() : engine.Borrow(receiver);
    std::vector<Value> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(engine.Borrow(argv[i]));
    Result result = carried->call(engine, *carried->data, self, arguments);
    if (!result.ok) return JS_Throw(ctx, QuickJs::Release(result.value));
    if (constructing && !JS_IsObject(QuickJs::Raw(result.value))) {
      return JS_DupValue(ctx, QuickJs::Raw(self));
    }
    return QuickJs::Release(result.value);
  } catch (...) {
    return JS_ThrowOutOfMemory(ctx);
  }
}

}  // namespace

std::unique_ptr<Engine> Engine::Create(void* host, SourceLookup sources) {
  return std::make_unique<QuickJs>(host, std::move(sources));
}

}  // namespace emu::engine
