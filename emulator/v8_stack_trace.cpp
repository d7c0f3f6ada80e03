// Stack traces: the script calls on the engine's call stack, innermost first,
// copied into frame objects when the trace is taken.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

class StackFrame final : public Object<cef_v8stack_frame_t> {
 public:
  // The frame's column is 1-based in UTF-16 units, as the runtime counts.
  StackFrame(engine::Frame frame, bool constructor)
      : FInfo(std::move(frame)), FConstructor(constructor) {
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
  cef_string_userfree_t GetScriptName() { return NewUserFreeString(FInfo.script); }
  // No `//# sourceURL=` comment is read: the script name.
  cef_string_userfree_t GetScriptNameOrSourceUrl() { return NewUserFreeString(FInfo.script); }
  cef_string_userfree_t GetFunctionName() { return NewUserFreeString(FInfo.function); }
  int GetLineNumber() { return FInfo.line; }
  int GetColumn() { return FInfo.column; }
  int IsEval() { return FInfo.eval; }
  int IsConstructor() { return FConstructor; }

  engine::Frame FInfo;
  bool FConstructor;
};

class StackTrace final : public Object<cef_v8stack_trace_t> {
 public:
  // Each frame with whether it is a call by `new`.
  explicit StackTrace(const std::vector<std::pair<engine::Frame, bool>>& frames) {
    cef_v8stack_trace_t* r = Record();
    r->is_valid = &Thunk<&StackTrace::IsValid>::Call;
    r->get_frame_count = &Thunk<&StackTrace::GetFrameCount>::Call;
    r->get_frame = &Thunk<&StackTrace::GetFrame>::Call;
    for (const auto& [frame, constructor] : frames) {
      FFrames.emplace_back(cef::kAdopt, (new StackFrame(frame, constructor))->Record());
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

cef_v8stack_trace_t* NewStackTrace(const Heap& heap, int limit) {
  limit = std::max(limit, 0);
  std::vector<std::pair<engine::Frame, bool>> frames;
  // Native functions (the engine's built-ins, the system's handlers) and
  // the emulator's own scripts are no script calls of the page.
  const std::vector<engine::Frame> calls = heap.js().CurrentStack();
  std::vector<std::optional<LinePlace>> places;
  for (size_t i = 0; i < calls.size(); ++i) {
    places.push_back(PlaceInSource(heap.SourceOf(calls, i), calls[i].line, calls[i].column, false));
  }
  for (size_t i = 0; i < calls.size() && static_cast<int>(frames.size()) < limit; ++i) {
    if (calls[i].native || calls[i].script == kEmulatorScriptName) continue;
    engine::Frame frame = calls[i];
    if (places[i]) frame.column = places[i]->column + 1;
    // The engine does not tell a call by `new`: its caller's place does,
    // when a script made the call.
    const bool constructed = i + 1 < calls.size() && places[i + 1] && places[i + 1]->constructed;
    frames.emplace_back(std::move(frame), constructed);
  }
  return (new StackTrace(frames))->Record();
}

}  // namespace emu::v8

// Null outside every context, as the runtime answers; inside one, the calls
// of the script running there (each context has its own engine).
cef_v8stack_trace_t* cef_v8stack_trace_get_current(int frame_limit) {
  const std::shared_ptr<emu::v8::Heap> heap = emu::v8::CurrentHeap();
  if (heap == nullptr) return nullptr;
  try {
    return emu::v8::NewStackTrace(*heap, frame_limit);
  } catch (...) {
    return nullptr;
  }
}
