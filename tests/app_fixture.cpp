#include "tests/app_fixture.h"

namespace vezav_test {

void AppOnEmulator::SetUp() {
  // The product loads the runtime itself (Init), as in a host's process.
  FProduct.emplace(ProductOnEmulator::Binding::kByTheProduct);
  Emulator().SetTraceFile(FTemp.path() / "trace.jsonl");
  Emulator().SetRendererInputClosed(true);
}

void AppOnEmulator::TearDown() {
  if (!FProduct) return;
  EXPECT_EQ(FProduct->Finish(), std::vector<std::string>()) << "what the modules left behind";
  FProduct.reset();
}

std::vector<nlohmann::json> AppOnEmulator::Trace(const std::string& event) const {
  return ReadTrace(FTemp.path() / "trace.jsonl", event);
}

}  // namespace vezav_test
