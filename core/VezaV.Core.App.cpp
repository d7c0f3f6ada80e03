#include "core/VezaV.Core.App.h"

#include <string>
#include <utility>

#include "render/VezaV.Handler.RenderProcess.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace VezaV {

TVezaVApp* VezaVApp = nullptr;
cef::CefObject<TVezaVResourceBundleHandler> VezaVResourceBundleHandler;
cef::CefObject<TVezaVBrowserProcessHandler> VezaVBrowserProcessHandler;
cef::CefObject<TVezaVRenderProcessHandler> VezaVRenderProcessHandler;
// The hooks are globals because TInternalApp has no link to the TVezaVApp object through which
// they are set.
TOnBeforeCommandLineProcessing GlobalOnBeforeCommandLineProcessing;
TOnRegisterCustomSchemes GlobalOnRegisterCustomSchemes;

namespace {

// The one main-arguments record of the process, passed by address to both
// runtime start calls.
cef_main_args_t MainArgs{};

}  // namespace

// --- TInternalApp -----------------------------------------------------------

void TInternalApp::OnBeforeCommandLineProcessing(const std::u16string& processType,
                                                 const cef::CefCommandLine& commandLine) {
  // Works on a copy, so a hook that replaces or clears the global while it runs does not destroy
  // the callable being executed. With no hook set, the command line stays as it is.
  if (const TOnBeforeCommandLineProcessing hook = GlobalOnBeforeCommandLineProcessing) {
    hook(processType, commandLine);
  }
}

void TInternalApp::OnRegisterCustomSchemes(const cef::CefSchemeRegistrar& registrar) {
  if (const TOnRegisterCustomSchemes hook = GlobalOnRegisterCustomSchemes) hook(registrar);
}

// Returns a further counted reference, so the runtime's use does not depend on the global. Once
// FinalizeCoreAppModule has reset the global, the answer is empty.
cef::CefRef<cef_resource_bundle_handler_t> TInternalApp::GetResourceBundleHandler() {
  return VezaVResourceBundleHandler;
}

cef::CefRef<cef_browser_process_handler_t> TInternalApp::GetBrowserProcessHandler() {
  return VezaVBrowserProcessHandler;
}

cef::CefRef<cef_render_process_handler_t> TInternalApp::GetRenderProcessHandler() {
  return VezaVRenderProcessHandler;
}

// --- TVezaVApp --------------------------------------------------------------

TVezaVApp::TVezaVApp() : FCefLibrary(platform::kDefaultRuntimeLibrary) {}

// Does not shut the runtime down: CefShutDown has to come first, as in FinalizeCoreAppModule.
TVezaVApp::~TVezaVApp() = default;

bool TVezaVApp::Init() {
  // The arguments are matched by position alone, and many neighbours share a type. Two swapped
  // strings or flags would still compile, so keep this order equal to LoadLib's parameters.
  return LoadLib(FCefCache, FCefUserDataPath, FCefUserAgent, FCefProductVersion, FCefLocale,
                 FCefLogFile, FCefBrowserSubprocessPath, FCefLogSeverity, FCefJavaScriptFlags,
                 FCefResourcesDirPath, FCefLocalesDirPath, FCefSingleProcess, FCefNoSandbox,
                 FCefCommandLineArgsDisabled, FCefPackLoadingDisabled, FCefRemoteDebuggingPort,
                 FCefUncaughtExceptionStackSize, FCefContextSafetyImplementation,
                 FCefPersistSessionCookies, FCefIgnoreCertificateErrors, FCefBackgroundColor,
                 FCefAcceptLanguageList, FCefWindowsSandboxInfo, FCefWindowlessRenderingEnabled);
}

bool TVezaVApp::LoadLib(const std::u16string& cachePath, const std::u16string& userDataPath,
                        const std::u16string& userAgent, const std::u16string& productVersion,
                        const std::u16string& locale, const std::u16string& logFile,
                        const std::u16string& browserSubprocessPath, uint8_t logSeverity,
                        const std::u16string& javaScriptFlags,
                        const std::u16string& resourcesDirPath,
                        const std::u16string& localesDirPath, bool singleProcess, bool noSandbox,
                        bool commandLineArgsDisabled, bool packLoadingDisabled,
                        int32_t remoteDebuggingPort, int32_t uncaughtExceptionStackSize,
                        int32_t contextSafetyImplementation, bool persistSessionCookies,
                        bool ignoreCertificateErrors, cef_color_t backgroundColor,
                        const std::u16string& acceptLanguageList, void* windowsSandboxInfo,
                        bool windowlessRenderingEnabled) {
  if (FLibHandle != nullptr) {
    // A refused library stays loaded until CefShutDown; it is refused again
    // rather than reported as started.
    if (FLibRefused) throw ECefException(kInvalidLibraryVersion);
    return true;
  }

  platform::MaskFloatingPointExceptions();

  FLibHandle = platform::OpenLibrary(FCefLibrary);
  if (FLibHandle == nullptr) throw EOSError(platform::LastLoadError());

  const platform::LibraryHandle library = FLibHandle;
  cefapi::BindEntryPoints(
      [library](const char* name) { return platform::FindSymbol(library, name); });
  if (!cefapi::AllEntryPointsBound()) {
    FLibRefused = true;
    throw ECefException(kInvalidLibraryVersion);
  }

  // The strings borrow the settings' texts for the duration of the calls.
  const cef::CefStringIn browserSubprocessPathIn(browserSubprocessPath);
  const cef::CefStringIn cachePathIn(cachePath);
  const cef::CefStringIn userDataPathIn(userDataPath);
  const cef::CefStringIn userAgentIn(userAgent);
  const cef::CefStringIn productVersionIn(productVersion);
  const cef::CefStringIn localeIn(locale);
  const cef::CefStringIn logFileIn(logFile);
  const cef::CefStringIn javaScriptFlagsIn(javaScriptFlags);
  const cef::CefStringIn resourcesDirPathIn(resourcesDirPath);
  const cef::CefStringIn localesDirPathIn(localesDirPath);
  const cef::CefStringIn acceptLanguageListIn(acceptLanguageList);

  cef_settings_t settings{};
  settings.size = sizeof(cef_settings_t);
  settings.single_process = singleProcess ? 1 : 0;
  settings.no_sandbox = noSandbox ? 1 : 0;
  settings.browser_subprocess_path = browserSubprocessPathIn.Record();
  settings.multi_threaded_message_loop = 0;
  settings.windowless_rendering_enabled = windowlessRenderingEnabled ? 1 : 0;
  settings.command_line_args_disabled = commandLineArgsDisabled ? 1 : 0;
  settings.cache_path = cachePathIn.Record();
  settings.user_data_path = userDataPathIn.Record();
  settings.persist_session_cookies = persistSessionCookies ? 1 : 0;
  settings.persist_user_preferences = 0;
  settings.user_agent = userAgentIn.Record();
  settings.product_version = productVersionIn.Record();
  settings.locale = localeIn.Record();
  settings.log_file = logFileIn.Record();
  settings.log_severity = static_cast<cef_log_severity_t>(logSeverity);
  settings.javascript_flags = javaScriptFlagsIn.Record();
  settings.resources_dir_path = resourcesDirPathIn.Record();
  settings.locales_dir_path = localesDirPathIn.Record();
  settings.pack_loading_disabled = packLoadingDisabled ? 1 : 0;
  settings.remote_debugging_port = remoteDebuggingPort;
  settings.uncaught_exception_stack_size = uncaughtExceptionStackSize;
  settings.context_safety_implementation = contextSafetyImplementation;
  settings.ignore_certificate_errors = ignoreCertificateErrors ? 1 : 0;
  settings.background_color = backgroundColor;
  settings.accept_language_list = acceptLanguageListIn.Record();

  const cef::CefRef<cef_app_t> app = cef::MakeCefObject<TInternalApp>();
  if (cefapi::cef_execute_process(&MainArgs, app.share(), windowsSandboxInfo) >= 0) {
    return false;  // a sub-process, finished; its exit code is not ours
  }
  cefapi::cef_initialize(&MainArgs, &settings, app.share(), windowsSandboxInfo);
  FCefIsMainProcess = true;
  FInitThread = platform::CurrentThreadId();
  return true;
}

// Single-process mode is the default, so a fresh object answers false until
// SetCefSingleProcess(false) is called.
bool TVezaVApp::IsNeedInitInMainProcess() const {
  return !FCefSingleProcess && FLibHandle == nullptr;
}

void TVezaVApp::CefShutDown() {
  if (FLibHandle == nullptr) return;
  if (FCefIsMainProcess) {
    // Unloading a runtime that goes on running would pull its code from
    // under its own threads.
    if (platform::CurrentThreadId() != FInitThread) throw ECefException(kShutDownOnInitThread);
    cefapi::cef_shutdown();
  }
  if (const long held = cef::HeldReferences(); held != 0) {
    // Their release calls into the library: it stays loaded.
    platform::DebugComplaint(
        "VezaV: CefShutDown: references to runtime objects still held: " + std::to_string(held) +
        "; the runtime library stays loaded. Release them before CefShutDown.");
  } else {
    platform::CloseLibrary(FLibHandle);
  }
  FLibHandle = nullptr;
  FLibRefused = false;
  cefapi::ClearEntryPoints();
}

TOnBeforeCommandLineProcessing TVezaVApp::OnBeforeCommandLineProcessing() const {
  return GlobalOnBeforeCommandLineProcessing;
}

void TVezaVApp::SetOnBeforeCommandLineProcessing(TOnBeforeCommandLineProcessing value) {
  GlobalOnBeforeCommandLineProcessing = std::move(value);
}

TOnRegisterCustomSchemes TVezaVApp::OnRegisterCustomSchemes() const {
  return GlobalOnRegisterCustomSchemes;
}

void TVezaVApp::SetOnRegisterCustomSchemes(TOnRegisterCustomSchemes value) {
  GlobalOnRegisterCustomSchemes = std::move(value);
}

TVezaVResourceBundleHandler* TVezaVApp::ResourceBundle() {
  return VezaVResourceBundleHandler.get();
}

TVezaVBrowserProcessHandler* TVezaVApp::BrowserProcess() {
  return VezaVBrowserProcessHandler.get();
}

TVezaVRenderProcessHandler* TVezaVApp::RenderProcess() {
  return VezaVRenderProcessHandler.get();
}

#define VEZAV_RENDER_EVENT(Name)                   \
  T##Name TVezaVApp::Name() const {                \
    return std::as_const(*RenderProcess()).Name(); \
  }                                                \
  void TVezaVApp::Set##Name(T##Name value) {       \
    RenderProcess()->Set##Name(value);             \
  }
VEZAV_RENDER_EVENTS
#undef VEZAV_RENDER_EVENT

// --- Module start and end ---------------------------------------------------

void SetMainArguments(int argc, char** argv) {
  MainArgs = MakeCefMainArgs(argc, argv, platform::ExecutableInstance());
}

// Call once per FinalizeCoreAppModule: a second call would overwrite the pointer to the first
// application object.
void InitializeCoreAppModule() {
  VezaVApp = new TVezaVApp();
  VezaVResourceBundleHandler = cef::MakeCefObject<TVezaVResourceBundleHandler>();
  VezaVBrowserProcessHandler = cef::MakeCefObject<TVezaVBrowserProcessHandler>();
  VezaVRenderProcessHandler = cef::MakeCefObject<TVezaVRenderProcessHandler>();
  InitializeRenderProcessModule();
}

void FinalizeCoreAppModule() {
  VezaVResourceBundleHandler.reset();
  VezaVBrowserProcessHandler.reset();
  VezaVRenderProcessHandler.reset();
  GlobalOnBeforeCommandLineProcessing = {};
  GlobalOnRegisterCustomSchemes = {};
  if (VezaVApp != nullptr) {
    try {
      VezaVApp->CefShutDown();
    } catch (const ECefException&) {
      // Module end on another thread than Init's: the runtime runs on, and
      // its library stays loaded under it.
    }
  }
  delete VezaVApp;
  VezaVApp = nullptr;
}

TVezaVModules::TVezaVModules(int argc, char** argv) {
  SetMainArguments(argc, argv);
  InitializeCoreAppModule();
}

TVezaVModules::~TVezaVModules() {
  // This order matters in single-process mode, where the renderer runs inside this process:
  // CefShutDown must finish before the render-process module is taken down.
  FinalizeCoreAppModule();
  FinalizeRenderProcessModule();
}

}  // namespace VezaV
