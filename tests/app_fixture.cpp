#include "tests/app_fixture.h"

#include <atomic>
#include <fstream>
#include <random>

#include "platform/platform.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"

namespace vezav_test {

namespace {

template <class F>
F Lookup(platform::LibraryHandle library, const char* name) {
  void* symbol = platform::FindSymbol(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("emulator lacks ") + name);
  return reinterpret_cast<F>(symbol);
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::u16string EmulatorLibraryPath(bool incomplete) {
  const std::u16string separator(1, platform::kPathSeparator);
  return platform::ExecutableDirectory() + separator + (incomplete ? u"incomplete" + separator : u"") +
         platform::kDefaultRuntimeLibrary;
}

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  static const unsigned run = std::random_device{}();
  std::string name = "vezav-test-" + std::to_string(run) + "-" + std::to_string(counter++);
  if (info != nullptr) name += std::string("-") + info->name();
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  FPath = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(FPath);
  std::filesystem::create_directories(FPath);
}

TempFolder::~TempFolder() {
  std::error_code error;
  std::filesystem::remove_all(FPath, error);
}

std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& file, const std::string& event) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    nlohmann::json entry = nlohmann::json::parse(line);
    if (event.empty() || entry.value("event", "") == event) lines.push_back(std::move(entry));
  }
  return lines;
}

void AppOnEmulator::SetUp() {
  FEmulator = platform::LoadLibrary(EmulatorLibraryPath());
  ASSERT_NE(FEmulator, nullptr) << "the emulator library must be built beside the tests";
  FAudit = Lookup<emu_audit_fn>(FEmulator, "emu_audit");
  FSetCommandLine = Lookup<emu_set_command_line_fn>(FEmulator, "emu_set_command_line");
  Lookup<emu_reset_fn>(FEmulator, "emu_reset")();
  Lookup<emu_set_trace_file_fn>(FEmulator, "emu_set_trace_file")(
      Utf8Path(FTemp.path() / "trace.jsonl").c_str());
  Lookup<emu_set_renderer_input_closed_fn>(FEmulator, "emu_set_renderer_input_closed")(1);
  VezaV::InitializeCoreAppModule();
  VezaV::VezaVApp->SetCefLibrary(EmulatorLibraryPath());
}

void AppOnEmulator::TearDown() {
  VezaV::FinalizeCoreAppModule();
  VezaV::FinalizeRenderProcessModule();
  EXPECT_EQ(cef::LiveCallbackObjects(), 0) << "a callback object of ours outlived its references";
  if (FEmulator == nullptr) return;
  const emu_audit_t audit = Audit();
  EXPECT_EQ(audit.live_objects, 0) << "an emulator object was leaked";
  EXPECT_EQ(audit.held_references, 0) << "the emulator still holds a reference of ours";
  EXPECT_EQ(audit.over_releases, 0) << "an emulator object was released too often";
  Lookup<emu_reset_fn>(FEmulator, "emu_reset")();
  Lookup<emu_set_trace_file_fn>(FEmulator, "emu_set_trace_file")(nullptr);
  cefapi::ClearEntryPoints();
  platform::FreeLibrary(FEmulator);
}

void AppOnEmulator::SetCommandLine(const char* commandLine) { FSetCommandLine(commandLine); }

std::vector<nlohmann::json> AppOnEmulator::Trace(const std::string& event) const {
  return ReadTrace(FTemp.path() / "trace.jsonl", event);
}

emu_audit_t AppOnEmulator::Audit() const {
  emu_audit_t audit{};
  FAudit(&audit);
  return audit;
}

void AppOnEmulator::BindEmulatorEntryPoints() const {
  const platform::LibraryHandle library = FEmulator;
  cefapi::BindEntryPoints([library](const char* name) { return platform::FindSymbol(library, name); });
}

}  // namespace vezav_test
