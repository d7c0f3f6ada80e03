/*
 * Starts the product on the emulator before a test, ends it afterwards and checks what it left,
 * and reads the emulator's trace back for the tests. SetUp has to run first: it creates FProduct,
 * through which Emulator() is reached, and names the trace file that Trace and Registered read.
 */
#include "tests/app_fixture.h"

#include "render/VezaV.Handler.RenderProcess.h"

namespace vezav_test {

void AppOnEmulator::SetUp() {
  // The product loads the runtime itself (Init), as in a host's process.
  FProduct.emplace(ProductOnEmulator::Binding::kByTheProduct);
  Emulator().SetTraceFile(FTemp.path() / "trace.jsonl");
  Emulator().SetRendererInputClosed(true);
}

void AppOnEmulator::TearDown() {
  // googletest calls TearDown even after a failed SetUp, when there may be no product to finish.
  if (!FProduct) return;
  EXPECT_EQ(FProduct->Finish(), std::vector<std::string>()) << "what the modules left behind";
  FProduct.reset();
}

std::vector<nlohmann::json> AppOnEmulator::Trace(const std::string& event) const {
  return ReadTrace(FTemp.path() / "trace.jsonl", event);
}

void AppOnEmulator::LoadRuntime() const {
  Emulator().SetCommandLine("vezav-subprocess");
  ASSERT_TRUE(VezaV::VezaVApp->Init());
}

std::vector<std::pair<std::string, bool>> AppOnEmulator::Registered() const {
  std::vector<std::pair<std::string, bool>> registered;
  for (const auto& event : Trace("extension_registered")) {
    if (event["name"] == "vezav/guard") continue;
    registered.emplace_back(event["name"], event["accepted"]);
  }
  return registered;
}

void AppOnEmulator::StartScriptEngine() const {
  // The handler registers its extensions between these two calls, so the emulator sees one
  // complete pass.
  Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
  handler->on_web_kit_initialized(handler);
  Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
}

}  // namespace vezav_test
