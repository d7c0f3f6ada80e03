// The runtime emulator in-process, for the tests, benchmarks and fuzzers
// alike: loaded from the executable's folder, our entry-point table bound to
// it, and runtime messages built from the channel's plain values. Needs no
// test framework.
#pragma once

#include <stdexcept>
#include <string>

#include "channel/channel.h"
#include "runtime/cef_wrappers.h"

namespace vezav_harness {

// Where the emulator library (or its incomplete build) is looked for: beside
// the executable.
std::u16string EmulatorPath(bool incomplete = false);

// The emulator loaded and bound for the lifetime of the object; construction
// throws std::runtime_error when the library is missing.
class EmulatorSession {
 public:
  EmulatorSession();
  ~EmulatorSession();
  EmulatorSession(const EmulatorSession&) = delete;
  EmulatorSession& operator=(const EmulatorSession&) = delete;

  // An export as a function pointer; throws when it is missing.
  template <class F>
  F Lookup(const char* name) const {
    return reinterpret_cast<F>(Find(name));
  }

 private:
  void* Find(const char* name) const;
  void* FLibrary;
};

// Writes a channel value into a runtime list entry, nested containers and
// binaries included.
void SetListEntry(const cef::CefListValue& list, size_t index, const channel::Value& value);

// A new runtime process message with the message's name and arguments; empty
// when the runtime makes none (for an empty name).
cef::CefProcessMessage NewProcessMessage(const channel::Message& message);

}  // namespace vezav_harness
