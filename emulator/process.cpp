// Processes: cef_execute_process (command-line hook, process types),
// cef_initialize and cef_shutdown.
#include "platform/process.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "base/utf.h"
#include "emulator/browser_channel.h"
#include "emulator/browser_process.h"
#include "emulator/command_line.h"
#include "emulator/emulator_api.h"
#include "emulator/exports.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/process_state.h"
#include "emulator/renderer.h"
#include "emulator/strings.h"
#include "emulator/trace.h"

namespace emu {

namespace {

// argc/argv where the main arguments carry them (Linux); elsewhere
// (Windows) the platform asks the system for the process's command line.
template <class Args>
std::vector<std::u16string> MainArguments(const Args* args) {
  if constexpr (requires { args->argv; }) {
    if (args == nullptr) return {};
    return platform::ProcessArguments(args->argc, args->argv);
  } else {
    return platform::ProcessArguments(0, nullptr);
  }
}

std::vector<std::u16string> ProcessArgv(const cef_main_args_t* args) {
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (s.commandLineOverride.has_value()) return *s.commandLineOverride;
  }
  return MainArguments(args);
}

// The emulator's own switch; 0 when absent or not a number.
int ExitCode(const CommandLine& commandLine) {
  const std::u16string* text = commandLine.FindSwitch(u"emu-exit-code");
  if (text == nullptr) return 0;
  try {
    return std::stoi(utf::ToUtf8(*text));
  } catch (...) {
    return 0;
  }
}

// The settings the runtime passes on as switches of the browser process's
// command line (and so of its renderers'), before the application's hook
// sees it: a user agent and a locale, when given and the command line has
// none of its own.
void PutSettingsSwitches(CommandLine& commandLine, const cef_settings_t* settings) {
  if (settings == nullptr) return;
  const auto put = [&commandLine](std::u16string_view name, const cef_string_t& value) {
    if (value.length == 0 || commandLine.FindSwitch(name) != nullptr) return;
    const cef_string_t nameRecord{reinterpret_cast<char16*>(const_cast<char16_t*>(name.data())),
                                  name.size(), nullptr};
    cef_command_line_t* record = commandLine.Record();
    record->append_switch_with_value(record, &nameRecord, &value);
  };
  if (offsetof(cef_settings_t, user_agent) + sizeof(settings->user_agent) <= settings->size) {
    put(u"user-agent", settings->user_agent);
  }
  if (offsetof(cef_settings_t, locale) + sizeof(settings->locale) <= settings->size) {
    put(u"lang", settings->locale);
  }
}

// Builds the process's command line, hands it to the app's hook with the
// process type (the --type value, or none for the browser process), traces it
// and makes it the global one; a browser process's carries the
// settings' switches first. The caller owns the answer's reference.
CommandLine* PrepareCommandLine(const cef_main_args_t* args, cef_app_t* app, bool browser,
                                std::u16string& processType,
                                const cef_settings_t* settings = nullptr) {
  auto* commandLine = new CommandLine(ProcessArgv(args), false);
  PutSettingsSwitches(*commandLine, settings);
  const std::u16string* type = browser ? nullptr : commandLine->FindSwitch(u"type");
  processType = type != nullptr ? *type : std::u16string();
  if (auto hook = Slot(app, &cef_app_t::on_before_command_line_processing)) {
    // The process type is borrowed, and none (the browser's) is the empty
    // record; the command line carries a reference that the hook releases.
    const cef_string_t typeRecord{
        processType.empty() ? nullptr : const_cast<char16*>(processType.c_str()),
        processType.size(), nullptr};
    hook(app, &typeRecord, Share(commandLine->Record()));
  }
  Json switches = Json::object();
  for (const auto& [name, value] : commandLine->Switches()) {
    switches[utf::ToUtf8(name)] = utf::ToUtf8(value);
  }
  Json arguments = Json::array();
  for (const std::u16string& argument : commandLine->Arguments()) {
    arguments.push_back(utf::ToUtf8(argument));
  }
  Trace("command_line", {{"process_type", utf::ToUtf8(processType)},
                         {"program", utf::ToUtf8(commandLine->Program())},
                         {"switches", switches},
                         {"arguments", arguments}});
  std::vector<std::u16string> argv = commandLine->Argv();
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.globalArgv = std::move(argv);
  if (browser) s.browserSwitches = commandLine->Switches();
  return commandLine;
}

void AskLocalizedString(cef_app_t* app) {
  auto getter = Slot(app, &cef_app_t::get_resource_bundle_handler);
  if (getter == nullptr) return;
  const Held<cef_resource_bundle_handler_t> handler(cef::kAdopt, getter(app));
  auto get = Slot(handler.get(), &cef_resource_bundle_handler_t::get_localized_string);
  if (get == nullptr) return;
  cef_string_t value{};
  AssignString(&value, u"emulator-default");
  const int handled = get(handler.get(), 1, &value);
  Trace("get_localized_string", {{"id", 1}, {"handled", handled != 0}, {"value", ToUtf8(&value)}});
  cef_string_utf16_clear(&value);
}

void TraceCallback(const char* event, const char* callback) {
  Trace(event, {{"callback", callback}});
}

template <class T>
Json SettingValue(const T& value) {
  if constexpr (std::is_same_v<T, cef_string_t>) {
    return ToUtf8(&value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<int>(value);
  } else {
    return value;
  }
}

// Every member of the settings record that lies within the size the caller
// gives, by the runtime's names.
Json SettingsJson(const cef_settings_t* settings) {
  if (settings == nullptr) return nullptr;
  Json out = {{"size", settings->size}};
#define EMU_SETTING(member)                                                            \
  if (offsetof(cef_settings_t, member) + sizeof(settings->member) <= settings->size) { \
    out[#member] = SettingValue(settings->member);                                     \
  }
  EMU_SETTING(single_process)
  EMU_SETTING(no_sandbox)
  EMU_SETTING(browser_subprocess_path)
  EMU_SETTING(multi_threaded_message_loop)
  EMU_SETTING(windowless_rendering_enabled)
  EMU_SETTING(command_line_args_disabled)
  EMU_SETTING(cache_path)
  EMU_SETTING(user_data_path)
  EMU_SETTING(persist_session_cookies)
  EMU_SETTING(persist_user_preferences)
  EMU_SETTING(user_agent)
  EMU_SETTING(product_version)
  EMU_SETTING(locale)
  EMU_SETTING(log_file)
  EMU_SETTING(log_severity)
  EMU_SETTING(javascript_flags)
  EMU_SETTING(resources_dir_path)
  EMU_SETTING(locales_dir_path)
  EMU_SETTING(pack_loading_disabled)
  EMU_SETTING(remote_debugging_port)
  EMU_SETTING(uncaught_exception_stack_size)
  EMU_SETTING(context_safety_implementation)
  EMU_SETTING(ignore_certificate_errors)
  EMU_SETTING(background_color)
  EMU_SETTING(accept_language_list)
#undef EMU_SETTING
  return out;
}

// The sandbox information is opaque to everyone but the runtime: the trace
// shows which address arrived.
Json SandboxInfoJson(const void* info) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info));
}

}  // namespace

void ReleaseInitializedApp() {
  Held<cef_app_t> app;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    app = std::move(s.initializedApp);
    s.initialized = false;
  }
}

}  // namespace emu

// The app arrives with a reference for the runtime, as every object passed
// to it: it is released when the call returns.
int cef_execute_process(const cef_main_args_t* args, cef_app_t* application,
                        void* windows_sandbox_info) {
  using namespace emu;
  const Held<cef_app_t> app(cef::kAdopt, application);
  try {
    std::u16string processType;
    CommandLine* commandLine = PrepareCommandLine(args, app.get(), false, processType);
    const int exitCode = ExitCode(*commandLine);
    const bool browserChannel = commandLine->FindSwitch(browser_channel::kSwitch) != nullptr;
    std::optional<std::u16string> pageScript;
    if (const std::u16string* path = commandLine->FindSwitch(u"emu-page-script")) {
      pageScript = *path;
    }
    commandLine->Release();
    AskLocalizedString(app.get());
    // No type: the browser process, which goes on to cef_initialize.
    int result = -1;
    if (processType == u"renderer") {
      RunRenderer(app.get(), pageScript.has_value() ? &*pageScript : nullptr, browserChannel);
      result = exitCode;
    } else if (!processType.empty()) {
      result = exitCode;
    }
    Trace("cef_execute_process", {{"process_type", utf::ToUtf8(processType)},
                                  {"exit_code", result},
                                  {"windows_sandbox_info", SandboxInfoJson(windows_sandbox_info)}});
    return result;
  } catch (...) {
    return -1;
  }
}

// The app's reference (passed for the runtime) is kept until cef_shutdown.
int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings,
                   cef_app_t* application, void* windows_sandbox_info) {
  using namespace emu;
  Held<cef_app_t> app(cef::kAdopt, application);
  try {
    Trace("cef_initialize", {{"settings", SettingsJson(settings)},
                             {"windows_sandbox_info", SandboxInfoJson(windows_sandbox_info)}});
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      // As the runtime's: a context that exists already is reported started.
      if (std::exchange(s.initialized, true)) return 1;
    }
    std::u16string processType;
    PrepareCommandLine(args, app.get(), true, processType, settings)->Release();
    {
      // The browser process's handler may launch renderers from the start.
      State& s = S();
      std::lock_guard lock(s.mutex);
      // The application object is optional, here as in the runtime.
      s.initializedApp = app;
    }
    StartBrowserProcess(settings);
    if (auto getter = Slot(app.get(), &cef_app_t::get_browser_process_handler)) {
      const Held<cef_browser_process_handler_t> handler(cef::kAdopt, getter(app.get()));
      if (auto initialized =
              Slot(handler.get(), &cef_browser_process_handler_t::on_context_initialized)) {
        TraceCallback("browser_process_handler", "on_context_initialized");
        initialized(handler.get());
      }
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

void cef_shutdown() {
  emu::Trace("cef_shutdown");
  try {
    // The runtime's shutdown on another thread than cef_initialize's only
    // asserts in a debug build: the runtime goes on running.
    if (!emu::OnUiThreadIfRunning("cef_shutdown")) return;
    emu::StopBrowserProcess(true);
  } catch (...) {
  }
  emu::ReleaseInitializedApp();
  emu::ReleaseKeptObjects();
}

void emu_set_command_line(const char* utf8_command_line_or_null) {
  emu::State& s = emu::S();
  std::lock_guard lock(s.mutex);
  if (utf8_command_line_or_null == nullptr) {
    s.commandLineOverride.reset();
  } else {
    s.commandLineOverride = emu::SplitCommandLine(utf::ToUtf16(utf8_command_line_or_null));
  }
}

void emu_set_renderer_input_closed(int closed) {
  emu::State& s = emu::S();
  std::lock_guard lock(s.mutex);
  s.rendererInputClosed = closed != 0;
}

void emu_set_renderer_channel(const char* utf8_input_path_or_null,
                              const char* utf8_output_path_or_null) {
  emu::State& s = emu::S();
  std::lock_guard lock(s.mutex);
  const auto path = [](const char* utf8) -> std::optional<std::u16string> {
    if (utf8 == nullptr) return std::nullopt;
    return utf::ToUtf16(utf8);
  };
  s.rendererInputPath = path(utf8_input_path_or_null);
  s.rendererOutputPath = path(utf8_output_path_or_null);
}
