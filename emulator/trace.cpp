// The trace: one JSON line per event, appended to the file named by
// VEZAV_EMU_TRACE (or by emu_set_trace_file).
#include "emulator/trace.h"

#include <cstdio>
#include <cstdlib>

#include "base/utf.h"
#include "emulator/emulator_api.h"
#include "emulator/process_state.h"
#include "platform/process.h"

namespace emu {

namespace {

std::u16string TraceFile() {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    if (s.traceFileOverride.has_value()) return *s.traceFileOverride;
  }
  // The process environment itself, not the C runtime's copy of it, which a
  // Windows host may not keep in step.
  return platform::EnvironmentValue(u"VEZAV_EMU_TRACE");
}

}  // namespace

bool Tracing() noexcept {
  State& s = S();
  {
    std::lock_guard lock(s.mutex);
    if (s.traceFileOverride.has_value()) return !s.traceFileOverride->empty();
  }
  return platform::EnvironmentHasValue("VEZAV_EMU_TRACE");
}

void Trace(const char* event, const Json& fields) noexcept {
  try {
    const std::u16string file = TraceFile();
    if (file.empty()) return;
    Json line = {{"event", event}, {"pid", platform::CurrentProcessId()}};
    for (const auto& [key, value] : fields.items()) line[key] = value;
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    // Opened and closed per event, so that nothing is lost when the process
    // ends abruptly.
    std::lock_guard lock(S().traceMutex);
    platform::AppendToFile(file, text);
  } catch (...) {
    // The trace never changes what the emulator answers.
  }
}

namespace {

[[noreturn]] void EndAs(const char* event, const char* entry, const char* reason,
                        const char* what) noexcept {
  Trace(event, {{"entry", entry}, {"reason", reason}});
  std::fprintf(stderr, "runtime emulator: %s: %s: %s\n", entry, reason, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void RuntimeCrash(const char* entry, const char* reason) noexcept {
  EndAs("runtime_crash", entry, reason, "the runtime ends the process here");
}

void RuntimeHang(const char* entry, const char* reason) noexcept {
  EndAs("runtime_hang", entry, reason, "the runtime never returns here");
}

}  // namespace emu

void emu_set_trace_file(const char* utf8_path_or_null) {
  emu::State& s = emu::S();
  std::lock_guard lock(s.mutex);
  if (utf8_path_or_null == nullptr) {
    s.traceFileOverride.reset();
  } else {
    s.traceFileOverride = utf::ToUtf16(utf8_path_or_null);
  }
}
