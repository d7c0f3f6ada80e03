// Runs the application modules in-process on the runtime emulator.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/VezaV.Core.App.h"
#include "harness/product_on_emulator.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_callback_object.h"

namespace vezav_test {

// A runtime object of any kind, made by the test in place of the runtime's.
template <class TRecord>
class FakeObject final : public cef::CefCallbackObject<TRecord> {};

// A reference handed to a callback, as the runtime hands one over.
template <class TRecord>
TRecord* HandOver(const cef::CefRef<TRecord>& object) {
  return object.share();
}

template <class TRecord>
cef::CefRef<TRecord> MakeFake() {
  return cef::MakeCefObject<FakeObject<TRecord>>();
}

// Module start before each test and module end after it, with the emulator
// loaded, tracing to a private file, and renderers that never block. After
// module end the emulator must hold nothing, have nothing alive and have seen
// no over-release, and no callback object of ours may be alive.
class AppOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<nlohmann::json> Trace(const std::string& event = {}) const;
  // The library loaded by the product, as in a renderer; module end shuts
  // the runtime down, which lets go of what it was handed.
  void LoadRuntime() const;
  // The host's extensions the runtime was handed, in order: name and
  // whether it accepted each. The native guard's, which each pass hands over
  // first, are left out.
  std::vector<std::pair<std::string, bool>> Registered() const;
  // The registration pass as a renderer's script engine starts, on the
  // renderer's thread.
  void StartScriptEngine() const;
  const EmulatorLibrary& Emulator() const { return FProduct->Emulator(); }
  const TempFolder& Temp() const { return FTemp; }

 private:
  TempFolder FTemp;
  std::optional<vezav_harness::ProductOnEmulator> FProduct;
};

}  // namespace vezav_test
