// The emulator's trace (one JSON line per event, in the file VEZAV_EMU_TRACE
// names) and the two ends it reports where the runtime would crash or hang.
#pragma once

#include <nlohmann/json.hpp>

namespace emu {

// Trace events are ordered objects, so that "event" and "pid" come first.
using Json = nlohmann::ordered_json;

// Appends {"event": event, "pid": ..., fields...} to the trace file, if any.
// Never throws.
void Trace(const char* event, const Json& fields = Json::object()) noexcept;

// Whether a trace file is named now: an event on every message builds its
// fields only then, since building them costs more than the message itself.
bool Tracing() noexcept;

// Where the runtime itself would end the process (an unchecked engine result,
// a missing manager, a fatal engine check): traces "runtime_crash" with the
// entry point and the reason, then aborts (not with the state's mutex held:
// the trace takes it). Never returns, so no test can pass
// on an answer the runtime would never give.
[[noreturn]] void RuntimeCrash(const char* entry, const char* reason) noexcept;

// Where the runtime would never return (a wait nothing can end): traces
// "runtime_hang" with the entry point and the reason, then aborts, so that a
// test ends with the cause instead of spinning until it is killed.
[[noreturn]] void RuntimeHang(const char* entry, const char* reason) noexcept;

}  // namespace emu
