// The product's application modules on the emulator loaded in-process, set up
// one way for the tests, the benchmarks and the fuzzer: the emulator reset,
// the core module started with the emulator as its runtime library; at the
// end both modules finished and what they left behind reported.
#pragma once

#include <string>
#include <vector>

#include "harness/emulator_library.h"

namespace vezav_harness {

class ProductOnEmulator {
 public:
  // How our entry-point table reaches the emulator: bound here (a program
  // that calls the runtime's entry points itself), or left to the product's
  // own loading (`TVezaVApp::Init`), as in a host's process.
  enum class Binding { kBindHere, kByTheProduct };

  // Throws std::runtime_error when the emulator library is missing.
  explicit ProductOnEmulator(Binding binding);
  // Finishes, unless Finish ran.
  ~ProductOnEmulator();
  ProductOnEmulator(const ProductOnEmulator&) = delete;
  ProductOnEmulator& operator=(const ProductOnEmulator&) = delete;

  const EmulatorLibrary& Emulator() const { return FEmulator; }

  // Finishes both modules, then answers what they left behind (empty when
  // nothing): callback objects of ours still alive, emulator objects alive or
  // holding a reference of ours, over-releases. Then the emulator forgets
  // everything and our entry points are unbound.
  std::vector<std::string> Finish();

 private:
  EmulatorLibrary FEmulator;
  bool FFinished = false;
};

}  // namespace vezav_harness
