// Stack traces: the script calls on the engine's call stack, innermost first,
// copied into frame objects when the trace is taken.
#include <algorithm>
#include <string>
#include <vector>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

// File names Duktape gives the code it compiles itself: `eval`'s code and the
// Function constructor's are the page's eval'd code; the emulator's own
// helpers (compiled with an empty file name) are no script of the page.
constexpr char kEvalFile[] = "input";
constexpr char kFunctionConstructorFile[] = "compile";
constexpr char kEmulatorFile[] = "";

// The names Duktape gives a program's and eval'd code's top level, which the
// runtime reports as no function at all.
constexpr char kProgramName[] = "global";
constexpr char kEvalCodeName[] = "eval";

// An activation's flags sit above its 32-bit program counter in Duktape's
// traceback data; this one marks a call by `new`.
constexpr double kFlagsScale = 4294967296.0;
constexpr unsigned kConstructFlag = 1u << 2;

// Places of a frame's fields in the arrays CollectFrames makes.
enum FrameField : duk_uarridx_t { kFunctionName, kFileName, kLine, kConstructor };

// [... object ...] -> [... value]: the object's own data property `key` when
// it is a string, else undefined; no getter of the page runs.
void PushOwnString(duk_context* c, duk_idx_t object, const char* key) {
  object = duk_normalize_index(c, object);
  duk_push_string(c, key);
  duk_get_prop_desc(c, object, 0);
  if (duk_is_object(c, -1)) {
    // Only the descriptor's own `value`: nothing inherited is read.
    duk_push_undefined(c);
    duk_set_prototype(c, -2);
    duk_get_prop_string(c, -1, "value");
    duk_remove(c, -2);
  }
  if (!duk_is_string(c, -1)) {
    duk_pop(c);
    duk_push_undefined(c);
  }
}

bool StringIs(duk_context* c, duk_idx_t index, const char* text) {
  const char* value = duk_get_string(c, index);
  return value != nullptr && std::string_view(value) == text;
}

// Duktape tells whether a call was made by `new` only in the traceback an
// Error object gets when it is made: the innermost DUK_USE_TRACEBACK_DEPTH
// activations, natives included, each as its function and a number holding
// its flags. [] -> [traceback data or undefined]; `first` is the index of the
// innermost activation's function there. A page's own Duktape.errCreate hook
// runs then, as for any error the engine makes.
void PushTraceData(duk_context* c, duk_uarridx_t& first) {
  duk_push_error_object(c, DUK_ERR_ERROR, "stack");
  duk_get_prop_string(c, -1, DUK_INTERNAL_SYMBOL("Tracedata"));
  duk_remove(c, -2);
  first = 0;
  if (!duk_is_array(c, -1)) return;
  const auto length = static_cast<duk_uarridx_t>(duk_get_length(c, -1));
  // File names and lines of C code come first, as string and number pairs.
  for (; first < length; first += 2) {
    duk_get_prop_index(c, -1, first);
    const bool function = duk_is_function(c, -1);
    duk_pop(c);
    if (function) break;
  }
}

// Whether the activation at `level`, whose function is at `function`, was a
// call by `new`, as far as the traceback data at `traceData` knows: false
// beyond it.
bool IsConstructCall(duk_context* c, duk_idx_t traceData, duk_uarridx_t first, int level,
                     duk_idx_t function) {
  if (!duk_is_array(c, traceData)) return false;
  const duk_uarridx_t at = first + 2 * static_cast<duk_uarridx_t>(-1 - level);
  if (at + 1 >= duk_get_length(c, traceData)) return false;
  duk_get_prop_index(c, traceData, at);
  const bool same = duk_strict_equals(c, -1, function);
  duk_get_prop_index(c, traceData, at + 1);
  const double number = duk_get_number(c, -1);
  duk_pop_2(c);
  const auto flags = static_cast<unsigned>(number / kFlagsScale);
  return same && (flags & kConstructFlag) != 0;
}

// [] -> [frames]: one array per script call on the call stack, innermost
// first, at most *data: [function name, file name, line, constructor], the
// function name empty for anonymous functions and top-level code. Native
// functions (the engine's built-ins, the emulator's, the system's handlers)
// and the emulator's own helpers are left out. Owns nothing with a
// destructor: a throw leaves by longjmp.
duk_ret_t CollectFrames(duk_context* c, void* data) {
  const int limit = *static_cast<const int*>(data);
  duk_push_array(c);
  const duk_idx_t frames = duk_get_top_index(c);
  duk_uarridx_t first = 0;
  PushTraceData(c, first);
  const duk_idx_t traceData = duk_get_top_index(c);
  duk_uarridx_t count = 0;
  for (int level = -1; static_cast<int>(count) < limit; --level) {
    duk_inspect_callstack_entry(c, level);
    if (duk_is_undefined(c, -1)) {
      duk_pop(c);
      break;
    }
    duk_get_prop_string(c, -1, "function");
    const duk_idx_t function = duk_get_top_index(c);
    if (!duk_is_ecmascript_function(c, function)) {
      duk_pop_2(c);
      continue;
    }
    PushOwnString(c, function, "fileName");
    if (duk_is_undefined(c, -1) || StringIs(c, -1, kEmulatorFile)) {
      duk_pop_3(c);
      continue;
    }
    // [entry function file]
    const bool eval = StringIs(c, -1, kEvalFile) || StringIs(c, -1, kFunctionConstructorFile);
    const bool constructor = IsConstructCall(c, traceData, first, level, function);
    PushOwnString(c, function, "name");
    const bool topLevel =
        !duk_is_constructable(c, function) && StringIs(c, -1, eval ? kEvalCodeName : kProgramName);
    if (topLevel || duk_is_undefined(c, -1)) {
      duk_pop(c);
      duk_push_string(c, "");
    }
    duk_push_array(c);
    duk_swap_top(c, -2);
    duk_put_prop_index(c, -2, kFunctionName);
    duk_swap_top(c, -2);
    duk_put_prop_index(c, -2, kFileName);
    // [entry function frame]
    duk_get_prop_string(c, -3, "lineNumber");
    duk_put_prop_index(c, -2, kLine);
    duk_push_boolean(c, constructor);
    duk_put_prop_index(c, -2, kConstructor);
    duk_put_prop_index(c, frames, count++);
    duk_pop_2(c);
  }
  duk_pop(c);
  return 1;
}

std::u16string TextAt(duk_context* c, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(c, index, &length);
  return text != nullptr ? FromCesu8(std::string_view(text, length)) : std::u16string();
}

// Duktape records lines, not columns: a frame's column is that of its line's
// first non-blank character (1-based, as the runtime counts frame columns), or
// 0, the runtime's "no column", where the line's text is not known.
int ColumnOf(const std::u16string* source, int line) {
  if (source == nullptr || line < 1) return 0;
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    start = source->find(u'\n', start);
    if (start == std::u16string::npos) return 0;
    ++start;
  }
  const size_t end = std::min(source->find(u'\n', start), source->size());
  for (size_t at = start; at < end; ++at) {
    const char16_t unit = (*source)[at];
    if (unit != u' ' && unit != u'\t' && unit != u'\r') return static_cast<int>(at - start) + 1;
  }
  return 0;
}

// What a frame reports, copied when the trace is taken.
struct FrameInfo {
  std::u16string scriptName;
  std::u16string functionName;
  int line = 0;
  int column = 0;
  bool isEval = false;
  bool isConstructor = false;
};

class StackFrame final : public Object<cef_v8stack_frame_t> {
 public:
  explicit StackFrame(FrameInfo info) : FInfo(std::move(info)) {
    cef_v8stack_frame_t* r = Record();
    r->is_valid = &Thunk<&StackFrame::IsValid>::Call;
    r->get_script_name = &Thunk<&StackFrame::GetScriptName>::Call;
    r->get_script_name_or_source_url = &Thunk<&StackFrame::GetScriptNameOrSourceUrl>::Call;
    r->get_function_name = &Thunk<&StackFrame::GetFunctionName>::Call;
    r->get_line_number = &Thunk<&StackFrame::GetLineNumber>::Call;
    r->get_column = &Thunk<&StackFrame::GetColumn>::Call;
    r->is_eval = &Thunk<&StackFrame::IsEval>::Call;
    r->is_constructor = &Thunk<&StackFrame::IsConstructor>::Call;
  }

 private:
  int IsValid() { return 1; }
  cef_string_userfree_t GetScriptName() { return NewUserFreeString(FInfo.scriptName); }
  // No `//# sourceURL=` comment is read: the script name.
  cef_string_userfree_t GetScriptNameOrSourceUrl() { return NewUserFreeString(FInfo.scriptName); }
  cef_string_userfree_t GetFunctionName() { return NewUserFreeString(FInfo.functionName); }
  int GetLineNumber() { return FInfo.line; }
  int GetColumn() { return FInfo.column; }
  int IsEval() { return FInfo.isEval; }
  int IsConstructor() { return FInfo.isConstructor; }

  FrameInfo FInfo;
};

class StackTrace final : public Object<cef_v8stack_trace_t> {
 public:
  explicit StackTrace(const std::vector<FrameInfo>& frames) {
    cef_v8stack_trace_t* r = Record();
    r->is_valid = &Thunk<&StackTrace::IsValid>::Call;
    r->get_frame_count = &Thunk<&StackTrace::GetFrameCount>::Call;
    r->get_frame = &Thunk<&StackTrace::GetFrame>::Call;
    for (const FrameInfo& frame : frames) {
      FFrames.emplace_back(cef::kAdopt, (new StackFrame(frame))->Record());
    }
  }

  // The frames go with the last reference; the shell stays for the audit.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FFrames.clear();
    return true;
  }

 private:
  int IsValid() { return 1; }
  int GetFrameCount() { return static_cast<int>(FFrames.size()); }
  // The same frame object for an index each time; null out of range.
  cef_v8stack_frame_t* GetFrame(int index) {
    if (index < 0 || static_cast<size_t>(index) >= FFrames.size()) return nullptr;
    return FFrames[static_cast<size_t>(index)].share();
  }

  std::vector<cef::CefRef<cef_v8stack_frame_t>> FFrames;
};

}  // namespace

cef_v8stack_trace_t* NewStackTrace(duk_context* ctx, int limit) {
  limit = std::max(limit, 0);
  std::vector<FrameInfo> frames;
  const duk_idx_t top = duk_get_top(ctx);
  if (Protected(ctx, &CollectFrames, 0, 1, &limit)) {
    const Heap& heap = HeapOf(ctx);
    const auto count = static_cast<duk_uarridx_t>(duk_get_length(ctx, -1));
    for (duk_uarridx_t i = 0; i < count; ++i) {
      duk_get_prop_index(ctx, -1, i);
      duk_get_prop_index(ctx, -1, kFunctionName);
      duk_get_prop_index(ctx, -2, kFileName);
      duk_get_prop_index(ctx, -3, kLine);
      duk_get_prop_index(ctx, -4, kConstructor);
      FrameInfo frame;
      frame.isEval = StringIs(ctx, -3, kEvalFile) || StringIs(ctx, -3, kFunctionConstructorFile);
      // The runtime names no script for eval'd code.
      if (!frame.isEval) frame.scriptName = TextAt(ctx, -3);
      frame.functionName = TextAt(ctx, -4);
      frame.line = duk_get_int(ctx, -2);
      frame.isConstructor = duk_get_boolean(ctx, -1) != 0;
      duk_pop_n(ctx, 5);
      // Eval'd code keeps no text the emulator could read: no column.
      if (!frame.isEval) frame.column = ColumnOf(heap.Source(frame.scriptName), frame.line);
      frames.push_back(std::move(frame));
    }
  }
  duk_set_top(ctx, top);
  return (new StackTrace(frames))->Record();
}

}  // namespace emu::v8

// Null outside every context, as the runtime answers; inside one, the calls
// of the script running there (each context has its own engine).
cef_v8stack_trace_t* cef_v8stack_trace_get_current(int frame_limit) {
  const std::shared_ptr<emu::v8::Heap> heap = emu::v8::CurrentHeap();
  if (heap == nullptr) return nullptr;
  try {
    return emu::v8::NewStackTrace(heap->ctx(), frame_limit);
  } catch (...) {
    return nullptr;
  }
}
