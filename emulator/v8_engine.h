// The runtime's script semantics behind its records for script contexts,
// values and exceptions, written against the engine interface
// (emulator/engine/engine.h). Everything here runs on the renderer's main
// thread, as the runtime's script engine does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/engine/engine.h"

namespace emu::v8 {

using Handle = engine::Value;
using engine::Result;

// The file name of the emulator's own scripts: their frames are no script
// of the page.
inline constexpr char16_t kEmulatorScriptName[] = u"<emulator>";

// A page's timers and animation frames (page_timers.cpp).
struct PageTimers;

// One engine per script context: a context and every value taken from it
// share it, and it lives until the last of them is released.
class Heap : public std::enable_shared_from_this<Heap> {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  engine::Engine& js() const noexcept { return *FEngine; }

  // The objects that carry the system's handlers, accessors or user data,
  // until collected or released (v8_native.cpp). Declared before the engine:
  // its end finalizes them.
  std::set<engine::Payload*> tracked;
  // The context whose heap this is (its record), while that context lives:
  // the current context while the heap's script runs.
  cef_v8context_t* owner = nullptr;
  // Set when the page released the context: its objects are invalid.
  bool released = false;
  // How many native functions of this heap script is calling now.
  int nativeCalls = 0;
  // The page's timers and animation frames, while its context lives; their
  // handles go before the engine.
  std::shared_ptr<PageTimers> timers;

  // Calls the helper `name` (captured from the pristine built-ins, so that a
  // page cannot redefine it) with `arguments`.
  Result CallHelper(const char* name, std::span<const Handle> arguments);

  // The value thrown goes back to the script whose native call is running
  // once that call returns, as the runtime's rethrow does; nothing when no
  // script is calling.
  void ScheduleRethrow(const Handle& thrown);
  // What ScheduleRethrow kept, forgotten here: empty when there is none.
  Handle TakeScheduledRethrow();

  // Runs `code` as a program named `name`, its text kept for exceptions'
  // source lines, then, unless script of any heap still runs, a microtask
  // checkpoint.
  Result Run(const std::u16string& name, std::u16string code);
  // Runs a program of engine::Engine::Compile (no text kept: it has none),
  // then, as Run, a checkpoint.
  Result RunCompiled(std::span<const unsigned char> program);
  // Calls `function` from outside script, then, as Run, a checkpoint.
  Result Call(const Handle& function, const Handle& receiver, std::span<const Handle> arguments);

  // The text of the code of frames[index] (innermost first), or null when it
  // is not known. The engine names all eval'd code alike: while the eval
  // entry point runs, eval'd code is taken for its code unless it runs
  // inside the top level of other eval'd code (the page's own eval'd code is
  // not kept).
  const std::u16string* SourceOf(std::span<const engine::Frame> frames, size_t index) const;

 private:
  std::unique_ptr<engine::Engine> FEngine;
  Handle FHelpers;
  Handle FRethrow;
  std::map<std::u16string, std::u16string> FSources;
  std::optional<std::u16string> FEvalSource;
  friend class EvalSourceScope;
};

// The code the runtime's eval entry point evaluates, for the object's
// lifetime (nested evaluations keep their own).
class EvalSourceScope {
 public:
  EvalSourceScope(Heap& heap, std::u16string text)
      : FHeap(heap), FOuter(std::exchange(heap.FEvalSource, std::move(text))) {}
  ~EvalSourceScope() { FHeap.FEvalSource = std::move(FOuter); }
  EvalSourceScope(const EvalSourceScope&) = delete;
  EvalSourceScope& operator=(const EvalSourceScope&) = delete;

 private:
  Heap& FHeap;
  std::optional<std::u16string> FOuter;
};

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

// A microtask checkpoint: the jobs queued (Promise reactions) of every live
// context run, the ones they queue included, unless script runs now (then
// the end of the outermost run or call from outside makes it).
void MicrotaskCheckpoint();

// Describes the value thrown.
ExceptionInfo DescribeThrown(const Heap& heap, const Handle& thrown);

// A place in a script's text as V8 reports it (v8_position.cpp).
struct LinePlace {
  // Where the line starts in the text, and the line without its break.
  size_t lineStart = 0;
  std::u16string text;
  // 0-based, in UTF-16 units.
  int column = 0;
  // The place is a call by `new` of a name.
  bool constructed = false;
};
// The place of the engine's 1-based `line` and `column` (in code points) in
// `source`: V8's column for the call or error there (`thrown`: an error's).
// None where the text is not known or has no such line.
std::optional<LinePlace> PlaceInSource(const std::u16string* source, int line, int column,
                                       bool thrown);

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

// A new value object for `value` of `heap`; the caller owns its reference.
// A date is taken as its number, converted as the engine converts it: where
// that throws, the runtime ends the process, with `entry` named as the entry
// point that met it.
cef_v8value_t* WrapValue(const std::shared_ptr<Heap>& heap, const Handle& value,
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
// `heap`'s stack, innermost first, at most `limit` (none below 1).
cef_v8stack_trace_t* NewStackTrace(const Heap& heap, int limit);

// The value in `heap`; false for a value of another heap or origin.
bool ValueIn(cef_v8value_t* value, Heap& heap, Handle& out);

// Native functions and objects (v8_native.cpp). Each script object keeps its
// own counted reference on the system's handler, accessor or user data,
// released when it is collected, its heap ends or its context is released.

// A function named `name` that calls the handler's execute; takes over the
// reference (null allowed: the function answers undefined).
Handle NewNativeFunction(Heap& heap, Held<cef_v8handler_t> handler, std::u16string_view name);
// A `native function` declared with no handler: reading it (where the
// declaration is reached) ends the process.
Handle NewHandlerlessNative(Heap& heap);
// The handler behind a native function (a new reference), or null.
cef_v8handler_t* NativeFunctionHandler(Heap& heap, const Handle& function);
// A new object that takes user data, and whose properties set by accessor
// go through `accessor` (null allowed: none can be set).
Handle NewUserObject(Heap& heap, Held<cef_v8accessor_t> accessor);
// Defines `key` on an object of NewUserObject through its accessor; false
// for another object, one without accessor, or when the definition throws.
bool DefineAccessorProperty(Heap& heap, const Handle& object, std::u16string_view key,
                            int attribute);
// User data of an object of NewUserObject: false for another object (the
// data is released then). Null data removes the previous one.
bool SetUserData(Heap& heap, const Handle& object, Held<cef_base_t> data);
// A new reference on the object's user data, or null.
cef_base_t* GetUserData(Heap& heap, const Handle& object);
// At the context's release: releases every handler, accessor and user data
// of the heap's objects. Reaching one afterwards ends the process, as the
// runtime's use of a freed tracker would.
void ReleaseTrackers(Heap& heap) noexcept;

}  // namespace emu::v8
