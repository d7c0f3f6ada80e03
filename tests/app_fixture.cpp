/*
 * Brackets each test with the start and end of the application modules on a freshly reset
 * emulator, then checks that nothing is left over.
 */
#include "tests/app_fixture.h"

#include "render/VezaV.Handler.RenderProcess.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"

namespace vezav_test {

void AppOnEmulator::SetUp() {
  ASSERT_TRUE(FEmulator.IsLoaded()) << "the emulator library must be built beside the tests";
  FEmulator.Reset();
  FEmulator.SetTraceFile(FTemp.path() / "trace.jsonl");
  FEmulator.SetRendererInputClosed(true);
  VezaV::InitializeCoreAppModule();
  VezaV::VezaVApp->SetCefLibrary(EmulatorLibrary::Path());
}

void AppOnEmulator::TearDown() {
  VezaV::FinalizeCoreAppModule();
  VezaV::FinalizeRenderProcessModule();
  EXPECT_EQ(cef::LiveCallbackObjects(), 0) << "a callback object of ours outlived its references";
  // TearDown also runs after a fatal failure in SetUp, when there may be no emulator to audit.
  if (!FEmulator.IsLoaded()) return;
  ExpectCleanAudit(FEmulator);
  FEmulator.Reset();
  FEmulator.SetTraceFile({});
  // Comes last, since the audit should see the emulator as the modules left it.
  cefapi::ClearEntryPoints();
}

std::vector<nlohmann::json> AppOnEmulator::Trace(const std::string& event) const {
  return ReadTrace(FTemp.path() / "trace.jsonl", event);
}

}  // namespace vezav_test
