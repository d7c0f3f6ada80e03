// The emulator's script engine: Duktape behind the runtime's records for
// script contexts, values and exceptions. Everything here runs on the
// renderer's main thread, as the runtime's script engine does.
#pragma once

#include <duktape.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulator.h"

namespace emu::v8 {

// Duktape keeps text as CESU-8 (a surrogate is three bytes of its own) mixed
// with plain UTF-8 for text pushed from C: converting unit by unit keeps lone
// surrogates and non-BMP characters exact.
std::string ToCesu8(std::u16string_view text);
std::u16string FromCesu8(std::string_view text);

// The hidden property where a function keeps its own name once a definition
// could have replaced its `name` property.
inline constexpr const char* kOwnNameKey = DUK_HIDDEN_SYMBOL("emuOwnName");

// One Duktape heap: a context and every value taken from it share it, and it
// lives until the last of them is released.
class Heap : public std::enable_shared_from_this<Heap> {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  duk_context* ctx() const noexcept { return FCtx; }

  // The context whose heap this is (its record), while that context lives:
  // the current context while the heap's script runs.
  cef_v8context_t* owner = nullptr;
  // Set when the page released the context: its objects are invalid.
  bool released = false;
  // The objects that carry the system's handlers, accessors or user data, by
  // heap pointer, until finalized or released (v8_native.cpp).
  std::set<void*> tracked;

  // Keeps the value at `index` reachable (in the heap stash) until Drop.
  uint32_t Keep(duk_idx_t index);
  void Push(uint32_t slot) const;
  void Drop(uint32_t slot) noexcept;

  // Calls the helper `name` (captured from the pristine built-ins, so that a
  // page cannot redefine it) on the `nargs` values on top of the stack,
  // replacing them with the result. False when the call threw.
  bool CallHelper(const char* name, duk_idx_t nargs = 1);

  // The value thrown on top of the stack (left there) goes back to the
  // script whose native call is running once that call returns, as the
  // runtime's rethrow does; nothing when no script is calling.
  void ScheduleRethrow();
  // Pushes the value ScheduleRethrow kept and forgets it: false, nothing
  // pushed, when there is none.
  bool PushScheduledRethrow();

  // The text of every compiled source by its file name, for exceptions'
  // source lines.
  void SetSource(const std::u16string& name, std::u16string text);
  const std::u16string* Source(const std::u16string& name) const;

 private:
  duk_context* FCtx;
  std::vector<uint32_t> FFreeSlots;
  // The kept values' heap pointers by slot: pushing by pointer is far
  // cheaper than a stash lookup.
  std::vector<void*> FPointers;
  uint32_t FNextSlot = 0;
  std::map<std::u16string, std::u16string> FSources;
};

// Runs `body` as a protected call over the top `nargs` values: true when it
// returned `nrets` results, false when it threw (then the thrown value alone
// takes the place of the arguments, even when `nrets` is 0). A body longjmps out on a throw, so it
// must not own anything with a destructor.
bool Protected(duk_context* ctx, duk_safe_call_function body, duk_idx_t nargs, duk_idx_t nrets,
               void* data = nullptr);

// What an exception object reports. `message` is the runtime's text:
// "Uncaught " and the engine's text of the thrown value (`text`).
struct ExceptionInfo {
  std::u16string text;
  std::u16string message;
  std::u16string sourceLine;
  std::u16string resourceName;
  int lineNumber = 0;
  int startPosition = 0;
  int endPosition = 0;
  int startColumn = 0;
  int endColumn = 0;
};

// Describes the value thrown, on top of the heap's stack (left there).
ExceptionInfo DescribeThrown(const Heap& heap);

// Told of every exception the runtime reports as uncaught: a page script's
// own, and each one its calls catch in verbose mode (get, set, delete,
// evaluation, function calls). The renderer listens while its page lives and
// the command line asks for it; null stops listening.
using UncaughtListener = std::function<void(cef_v8context_t* context, const ExceptionInfo& info)>;
void SetUncaughtListener(UncaughtListener listener);
// Tells the listener, if any, of an exception caught in `heap`'s context.
void ReportUncaught(const Heap& heap, const ExceptionInfo& info);

// A new exception object; the caller owns its reference.
cef_v8exception_t* NewException(ExceptionInfo info);

// A new value object for the value at `index` of the heap's stack; the
// caller owns its reference. A date is taken as its number, converted as the
// engine converts it: where that throws, the runtime ends the process, with
// `entry` named as the entry point that met it.
cef_v8value_t* WrapValue(const std::shared_ptr<Heap>& heap, duk_idx_t index,
                         const char* entry = "native handler or accessor");

// The heap of the context entered last, or null outside every context.
std::shared_ptr<Heap> EnteredHeap();

// The heap the engine is in now: the one whose script runs (a page script, an
// evaluation, a function called from outside), unless a context was entered
// since; else the entered one; null outside both. Objects are made there.
std::shared_ptr<Heap> CurrentHeap();

// Marks the heap's script as running for the object's lifetime.
class RunningScope {
 public:
  explicit RunningScope(std::shared_ptr<Heap> heap);
  ~RunningScope();
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

// A new stack trace (the caller owns its reference) of the script calls on
// `ctx`'s call stack, innermost first, at most `limit` (none below 1).
cef_v8stack_trace_t* NewStackTrace(duk_context* ctx, int limit);

// The heap a Duktape context belongs to.
Heap& HeapOf(duk_context* ctx);

// Whether `code` compiles as a program.
bool Compiles(std::u16string_view code);

// Pushes the value onto `heap`'s stack; false (nothing pushed) for a value of
// another heap or origin.
bool PushValue(cef_v8value_t* value, Heap& heap);

// Native functions and objects (v8_native.cpp). Each script object keeps its
// own counted reference on the system's handler, accessor or user data,
// released by the object's finalizer: when it is collected or its heap dies.

// Pushes a function named `name` that calls the handler's execute; takes
// over the reference (null allowed: the function answers undefined).
void PushNativeFunction(duk_context* ctx, Held<cef_v8handler_t> handler, std::u16string_view name);
// The handler behind a native function (a new reference), or null.
cef_v8handler_t* NativeFunctionHandler(duk_context* ctx, duk_idx_t index);
// Pushes a new object that takes user data, and whose properties set by
// accessor go through `accessor` (null allowed: none can be set).
void PushUserObject(duk_context* ctx, Held<cef_v8accessor_t> accessor);
// Defines `key` on an object of PushUserObject through its accessor; false
// for another object, one without accessor, or when the definition throws.
bool DefineAccessorProperty(duk_context* ctx, duk_idx_t object, std::u16string_view key,
                            int attribute);
// User data of an object of PushUserObject: false for another object (the
// data is released then). Null data removes the previous one.
bool SetUserData(duk_context* ctx, duk_idx_t object, Held<cef_base_t> data);
// A new reference on the object's user data, or null.
cef_base_t* GetUserData(duk_context* ctx, duk_idx_t object);
// At the context's release: releases every handler, accessor and user data
// of the heap's objects. Reaching one afterwards ends the process, as the
// runtime's use of a freed tracker would.
void ReleaseTrackers(duk_context* ctx) noexcept;

}  // namespace emu::v8
