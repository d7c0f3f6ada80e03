// Engine::Compile and the run of its programs on QuickJS: the engine's
// bytecode, written with the places of the code (lines and columns) but
// without its text.
#include "emulator/engine/quickjs_bytecode.h"

// The header's value macros are C compound literals (see quickjs.cpp).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wc99-extensions"
#endif

#include <new>
#include <string>

#include "emulator/engine/engine.h"

namespace emu::engine {

namespace {

// QuickJS's own name for eval'd code, which the backend reads as such: a
// program compiled without a name shows as eval'd code.
constexpr char kEvalScript[] = "<input>";

// What compiling threw, as text.
std::string ExceptionText(JSContext* ctx) {
  const JSValue exception = JS_GetException(ctx);
  const char* text = JS_ToCString(ctx, exception);
  std::string out = text != nullptr ? text : "the program could not be compiled";
  if (text != nullptr) JS_FreeCString(ctx, text);
  JS_FreeValue(ctx, exception);
  return out;
}

Engine::Compiled CompileIn(JSContext* ctx, std::string_view name, std::string_view code) {
  const std::string source(code);
  const std::string script = name.empty() ? std::string(kEvalScript) : std::string(name);
  const JSValue function = JS_Eval(ctx, source.c_str(), source.size(), script.c_str(),
                                   JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(function)) return {false, {}, ExceptionText(ctx)};
  size_t size = 0;
  uint8_t* bytes = JS_WriteObject(ctx, &size, function, JS_WRITE_OBJ_BYTECODE);
  JS_FreeValue(ctx, function);
  if (bytes == nullptr) return {false, {}, ExceptionText(ctx)};
  Engine::Compiled compiled{true, std::vector<unsigned char>(bytes, bytes + size), {}};
  js_free(ctx, bytes);
  return compiled;
}

}  // namespace

Engine::Compiled Engine::Compile(std::string_view name, std::string_view code) {
  JSRuntime* runtime = JS_NewRuntime();
  if (runtime == nullptr) throw std::bad_alloc();
  // Functions' text stays out of the bytecode; their places stay in it.
  JS_SetStripInfo(runtime, JS_STRIP_SOURCE);
  JSContext* context = JS_NewContext(runtime);
  if (context == nullptr) {
    JS_FreeRuntime(runtime);
    throw std::bad_alloc();
  }
  Compiled compiled = CompileIn(context, name, code);
  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
  return compiled;
}

JSValue RunBytecode(JSContext* ctx, std::span<const unsigned char> program) {
  const JSValue function = JS_ReadObject(ctx, program.data(), program.size(), JS_READ_OBJ_BYTECODE);
  if (JS_IsException(function)) return function;
  if (JS_VALUE_GET_TAG(function) != JS_TAG_FUNCTION_BYTECODE) {
    JS_FreeValue(ctx, function);
    return JS_ThrowTypeError(ctx, "not a compiled program");
  }
  return JS_EvalFunction(ctx, function);
}

}  // namespace emu::engine
