/*
 * Loads the emulator's shared library and turns its test exports into typed calls. A failed load
 * raises nothing in the library object: symbol lookups then yield null, and the wrappers throw at
 * their first use. The session object is stricter, throwing at construction, and it keeps the
 * entry-point table bound for as long as it lives. Trace files are read separately, as JSON lines.
 */
#include "harness/emulator_library.h"

#include <fstream>

#include "base/utf.h"
#include "platform/process.h"
#include "runtime/cef_entry_points.h"

namespace vezav_harness {

std::u16string EmulatorLibrary::Path(bool incomplete) {
  const std::u16string separator(1, platform::kPathSeparator);
  return platform::ExecutableDirectory() + separator +
         (incomplete ? u"incomplete" + separator : u"") + platform::kDefaultRuntimeLibrary;
}

bool RunningUnderWine() {
  return !platform::EnvironmentValue(u"WINEPREFIX").empty();
}

EmulatorLibrary::EmulatorLibrary(bool incomplete)
    : FLibrary(platform::OpenLibrary(Path(incomplete))) {}

EmulatorLibrary::~EmulatorLibrary() {
  platform::CloseLibrary(FLibrary);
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
  const std::u8string text = file.u8string();
  // The path crosses as UTF-8, copied byte by byte because u8string yields char8_t. The temporary
  // string lives until the call returns; an empty path arrives as "".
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
  // The first call passes no buffer and only asks for the length, without the terminator. The
  // second may also write the terminator, hence the extra one: for "[]" the text holds 2
  // characters and the call is told 3.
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

// Lines keep their file order and empty ones are skipped. A file that cannot be opened gives an
// empty result, while a malformed line throws from the parser.
std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& file, const std::string& event) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    nlohmann::json entry = nlohmann::json::parse(line);
    // An entry without an "event" key counts as "", so it passes only when no filter is given.
    if (event.empty() || entry.value("event", "") == event) lines.push_back(std::move(entry));
  }
  return lines;
}

EmulatorSession::EmulatorSession() {
  if (!FLibrary.IsLoaded()) {
    throw std::runtime_error("the emulator library must be built beside the program: " +
                             utf::ToUtf8(platform::LastLoadError().Text));
  }
  FLibrary.BindEntryPoints();
}

// The body runs before the member library is destroyed, so the table is cleared while its
// functions are still loaded.
EmulatorSession::~EmulatorSession() {
  cefapi::ClearEntryPoints();
}

}  // namespace vezav_harness
