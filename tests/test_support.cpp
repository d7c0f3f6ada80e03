/*
 * Loads the emulator library into the test process, turns its C exports into C++ calls, and
 * supplies the fixture, temporary folders and trace reader the suites share. Wrapped calls look
 * their export up by name each time and throw if it is missing. The fixture checks that the
 * library loaded, resets it and binds the entry points; afterwards it audits, resets and clears
 * the bindings, and the library handle goes last, with the fixture object.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "runtime/cef_entry_points.h"
#include "tests/emulator_session.h"

namespace vezav_test {

bool RunningUnderWine() {
  return !platform::GetEnvironmentVariable(u"WINEPREFIX").empty();
}

EmulatorLibrary::EmulatorLibrary(bool incomplete)
    : FLibrary(platform::LoadLibrary(Path(incomplete))) {}

EmulatorLibrary::~EmulatorLibrary() {
  platform::FreeLibrary(FLibrary);
}

std::u16string EmulatorLibrary::Path(bool incomplete) {
  return vezav_harness::EmulatorPath(incomplete);
}

void* EmulatorLibrary::Find(const char* name) const {
  return FLibrary != nullptr ? platform::FindSymbol(FLibrary, name) : nullptr;
}

void EmulatorLibrary::BindEntryPoints() const {
  cefapi::BindEntryPoints([this](const char* name) { return Find(name); });
}

emu_audit_t EmulatorLibrary::Audit() const {
  emu_audit_t audit{};
  Lookup<emu_audit_fn>("emu_audit")(&audit);
  return audit;
}

void EmulatorLibrary::Reset() const {
  Lookup<emu_reset_fn>("emu_reset")();
}

void EmulatorLibrary::SetTraceFile(const std::filesystem::path& file) const {
  // u8string() may yield char8_t, which the export does not take, so the bytes are copied. The
  // temporary string lives only until the call returns.
  const std::u8string text = file.u8string();
  Lookup<emu_set_trace_file_fn>("emu_set_trace_file")(
      std::string(text.begin(), text.end()).c_str());
}

void EmulatorLibrary::SetCommandLine(const char* commandLine) const {
  Lookup<emu_set_command_line_fn>("emu_set_command_line")(commandLine);
}

void EmulatorLibrary::SetRendererInputClosed(bool closed) const {
  Lookup<emu_set_renderer_input_closed_fn>("emu_set_renderer_input_closed")(closed ? 1 : 0);
}

nlohmann::json EmulatorLibrary::Calls() const {
  const auto calls = Lookup<emu_calls_json_fn>("emu_calls_json");
  // The first call passes no buffer and just asks for the length. The second passes one more than
  // the size, to count the terminator std::string keeps: for a text of 2 characters it passes 3.
  std::string text(calls(nullptr, 0), '\0');
  calls(text.data(), text.size() + 1);
  return nlohmann::json::parse(text);
}

void EmulatorLibrary::ClearCalls() const {
  Lookup<emu_clear_calls_fn>("emu_clear_calls")();
}

void EmulatorLibrary::SetResult(const char* entryName, long value) const {
  Lookup<emu_set_result_fn>("emu_set_result")(entryName, value);
}

int EmulatorLibrary::RequestSchemeHandlers(const char* schemeName, int count) const {
  return Lookup<emu_request_scheme_handlers_fn>("emu_request_scheme_handlers")(schemeName, count);
}

int EmulatorLibrary::ReportWebPlugins(int count) const {
  return Lookup<emu_report_web_plugins_fn>("emu_report_web_plugins")(count);
}

int EmulatorLibrary::AnswerWebPluginUnstable(int unstable) const {
  return Lookup<emu_answer_web_plugin_unstable_fn>("emu_answer_web_plugin_unstable")(unstable);
}

void ExpectCleanAudit(const EmulatorLibrary& emulator) {
  const emu_audit_t audit = emulator.Audit();
  EXPECT_EQ(audit.live_objects, 0) << "an emulator object was leaked";
  EXPECT_EQ(audit.held_references, 0) << "the emulator still holds a reference of ours";
  EXPECT_EQ(audit.over_releases, 0) << "an emulator object was released too often";
}

void EmulatorTestBase::SetUp() {
  ASSERT_TRUE(FEmulator.IsLoaded()) << "the emulator library must be built beside the tests";
  FEmulator.Reset();
  FEmulator.BindEntryPoints();
}

void EmulatorTestBase::TearDown() {
  // Google Test runs TearDown even after a fatal failure in SetUp, so the library may be absent
  // here.
  if (!FEmulator.IsLoaded()) return;
  // The audit comes before the reset, so it sees what the test left. A derived fixture must drop
  // its own references before calling this.
  if (FAuditAfterEachTest) ExpectCleanAudit(FEmulator);
  FEmulator.Reset();
  cefapi::ClearEntryPoints();
}

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // The random number separates test processes running at once; the counter separates folders
  // within one process.
  static const unsigned run = std::random_device{}();
  std::string name = "vezav-test-" + std::to_string(run) + "-" + std::to_string(counter++);
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("-") + info->name();
  }
  // Parameterized test names contain slashes, which would otherwise make nested folders.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  FPath = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(FPath);
  std::filesystem::create_directories(FPath);
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, error);
}

std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& file, const std::string& event) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    nlohmann::json entry = nlohmann::json::parse(line);
    // An entry without an "event" member reads as "", so it is returned only when no event is
    // asked for. A file that cannot be opened gives an empty list.
    if (event.empty() || entry.value("event", "") == event) lines.push_back(std::move(entry));
  }
  return lines;
}

}  // namespace vezav_test
