// The application object: the runtime's settings, the state of the runtime
// library, the event properties, and the start and end of the runtime.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/VezaV.Handler.BrowserProcess.h"
#include "core/VezaV.Handler.ResourceBundle.h"
#include "platform/platform.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "runtime/callables.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// Failures inside the application object; the message is the system's exact
// text.
class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 private:
  std::u16string FMessage;
  std::string FMessageUtf8;
};

class ECefException : public Exception {
 public:
  using Exception::Exception;
};

// The operating system's error: its code and "System Error.  Code: %d.\r\n%s".
class EOSError : public Exception {
 public:
  explicit EOSError(const platform::OsError& error);
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

inline constexpr char16_t kInvalidLibraryVersion[] = u"Invalid CEF Library version";
inline constexpr char16_t kLoadLibFirst[] = u"TVezaVApp.LoadLib must be called first";

using TOnBeforeCommandLineProcessing =
    cef::TClosure<void(const std::u16string& processType, const cef::CefCommandLine& commandLine)>;
using TOnRegisterCustomSchemes = cef::TClosure<void(const cef::CefSchemeRegistrar& registrar)>;

// The application callback object handed to the runtime for each start. It
// holds no state: it reaches the process-wide hooks and handler instances.
class TInternalApp final : public cef::CefCallbackObject<cef_app_t> {
 public:
  TInternalApp();

 private:
  void OnBeforeCommandLineProcessing(const cef_string_t* process_type,
                                     cef_command_line_t* command_line);
  void OnRegisterCustomSchemes(cef_scheme_registrar_t* registrar);
  cef_resource_bundle_handler_t* GetResourceBundleHandler();
  cef_browser_process_handler_t* GetBrowserProcessHandler();
  cef_render_process_handler_t* GetRenderProcessHandler();
};

class TVezaVApp {
 public:
  TVezaVApp();
  virtual ~TVezaVApp();
  TVezaVApp(const TVezaVApp&) = delete;
  TVezaVApp& operator=(const TVezaVApp&) = delete;

  // Loads and starts the runtime with the current settings. True: the library
  // is loaded and this process runs as the browser process (or was started
  // already); false: this process ran as a runtime sub-process, now finished.
  bool Init();
  // True exactly in multi-process mode with no runtime library loaded.
  bool IsNeedInitInMainProcess() const;
  // Shuts the runtime down (only if this process initialized it) and releases
  // the library.
  void CefShutDown();

  // Settings: read once by Init.
#define VEZAV_SETTING(Type, Name)     \
  Type const& Name() const noexcept { \
    return F##Name;                   \
  }                                   \
  void Set##Name(Type value) {        \
    F##Name = std::move(value);       \
  }
  VEZAV_SETTING(std::u16string, CefLibrary)
  VEZAV_SETTING(std::u16string, CefCache)
  VEZAV_SETTING(std::u16string, CefUserAgent)
  VEZAV_SETTING(std::u16string, CefProductVersion)
  VEZAV_SETTING(std::u16string, CefLocale)
  VEZAV_SETTING(std::u16string, CefLogFile)
  VEZAV_SETTING(std::u16string, CefJavaScriptFlags)
  VEZAV_SETTING(std::u16string, CefResourcesDirPath)
  VEZAV_SETTING(std::u16string, CefLocalesDirPath)
  VEZAV_SETTING(bool, CefPackLoadingDisabled)
  VEZAV_SETTING(bool, CefSingleProcess)
  VEZAV_SETTING(bool, CefNoSandbox)
  VEZAV_SETTING(std::u16string, CefBrowserSubprocessPath)
  VEZAV_SETTING(bool, CefCommandLineArgsDisabled)
  VEZAV_SETTING(int32_t, CefRemoteDebuggingPort)
  VEZAV_SETTING(int32_t, CefUncaughtExceptionStackSize)
  VEZAV_SETTING(int32_t, CefContextSafetyImplementation)
  VEZAV_SETTING(bool, CefPersistSessionCookies)
  VEZAV_SETTING(bool, CefIgnoreCertificateErrors)
  VEZAV_SETTING(cef_color_t, CefBackgroundColor)
  VEZAV_SETTING(std::u16string, CefAcceptLanguageList)
  VEZAV_SETTING(void*, CefWindowsSandboxInfo)
  VEZAV_SETTING(bool, CefWindowlessRenderingEnabled)
#undef VEZAV_SETTING

  // Read-only state, for hosts and tests.
  platform::LibraryHandle LibHandle() const noexcept {
    return FLibHandle;
  }
  bool CefIsMainProcess() const noexcept {
    return FCefIsMainProcess;
  }
  uint8_t CefLogSeverity() const noexcept {
    return FCefLogSeverity;
  }
  const std::u16string& CefUserDataPath() const noexcept {
    return FCefUserDataPath;
  }

  // The two process-wide hooks.
  TOnBeforeCommandLineProcessing OnBeforeCommandLineProcessing() const;
  void SetOnBeforeCommandLineProcessing(TOnBeforeCommandLineProcessing value);
  TOnRegisterCustomSchemes OnRegisterCustomSchemes() const;
  void SetOnRegisterCustomSchemes(TOnRegisterCustomSchemes value);

  // Events held by the handler objects: no copy is kept here.
#define VEZAV_HANDLER_EVENT(Name, Handler) \
  T##Name Name() const {                   \
    return Handler()->Name();              \
  }                                        \
  void Set##Name(T##Name value) {          \
    Handler()->Set##Name(value);           \
  }
  VEZAV_HANDLER_EVENT(OnGetDataResource, ResourceBundle)
  VEZAV_HANDLER_EVENT(OnGetLocalizedString, ResourceBundle)
  VEZAV_HANDLER_EVENT(OnGetDataResourceForScale, ResourceBundle)
  VEZAV_HANDLER_EVENT(OnContextInitialized, BrowserProcess)
  VEZAV_HANDLER_EVENT(OnBeforeChildProcessLaunch, BrowserProcess)
  VEZAV_HANDLER_EVENT(OnRenderProcessThreadCreated, BrowserProcess)
  VEZAV_HANDLER_EVENT(OnRenderThreadCreated, RenderProcess)
  VEZAV_HANDLER_EVENT(OnWebKitInitialized, RenderProcess)
  VEZAV_HANDLER_EVENT(OnBrowserCreated, RenderProcess)
  VEZAV_HANDLER_EVENT(OnBrowserDestroyed, RenderProcess)
  VEZAV_HANDLER_EVENT(OnBeforeNavigation, RenderProcess)
  VEZAV_HANDLER_EVENT(OnContextCreated, RenderProcess)
  VEZAV_HANDLER_EVENT(OnContextReleased, RenderProcess)
  VEZAV_HANDLER_EVENT(OnUncaughtException, RenderProcess)
  VEZAV_HANDLER_EVENT(OnFocusedNodeChanged, RenderProcess)
  VEZAV_HANDLER_EVENT(OnProcessMessageReceived, RenderProcess)
#undef VEZAV_HANDLER_EVENT

 private:
  static TVezaVResourceBundleHandler* ResourceBundle();
  static TVezaVBrowserProcessHandler* BrowserProcess();
  static TVezaVRenderProcessHandler* RenderProcess();

  bool LoadLib(const std::u16string& cachePath, const std::u16string& userDataPath,
               const std::u16string& userAgent, const std::u16string& productVersion,
               const std::u16string& locale, const std::u16string& logFile,
               const std::u16string& browserSubprocessPath, uint8_t logSeverity,
               const std::u16string& javaScriptFlags, const std::u16string& resourcesDirPath,
               const std::u16string& localesDirPath, bool singleProcess, bool noSandbox,
               bool commandLineArgsDisabled, bool packLoadingDisabled, int32_t remoteDebuggingPort,
               int32_t uncaughtExceptionStackSize, int32_t contextSafetyImplementation,
               bool persistSessionCookies, bool ignoreCertificateErrors,
               cef_color_t backgroundColor, const std::u16string& acceptLanguageList,
               void* windowsSandboxInfo, bool windowlessRenderingEnabled);

  platform::LibraryHandle FLibHandle = nullptr;
  bool FCefIsMainProcess = false;
  // The loaded library lacked an entry point: it stays loaded until
  // CefShutDown but is never called.
  bool FLibRefused = false;
  std::u16string FCefLibrary;
  std::u16string FCefCache;
  std::u16string FCefUserDataPath;
  std::u16string FCefUserAgent;
  std::u16string FCefProductVersion;
  std::u16string FCefLocale;
  std::u16string FCefLogFile;
  uint8_t FCefLogSeverity = LOGSEVERITY_DISABLE;
  std::u16string FCefJavaScriptFlags;
  std::u16string FCefResourcesDirPath;
  std::u16string FCefLocalesDirPath;
  bool FCefPackLoadingDisabled = false;
  bool FCefSingleProcess = true;
  bool FCefNoSandbox = false;
  std::u16string FCefBrowserSubprocessPath;
  bool FCefCommandLineArgsDisabled = false;
  int32_t FCefRemoteDebuggingPort = 0;
  int32_t FCefUncaughtExceptionStackSize = 0;
  int32_t FCefContextSafetyImplementation = 0;
  bool FCefPersistSessionCookies = false;
  bool FCefIgnoreCertificateErrors = false;
  cef_color_t FCefBackgroundColor = 0;
  std::u16string FCefAcceptLanguageList;
  void* FCefWindowsSandboxInfo = nullptr;
  bool FCefWindowlessRenderingEnabled = false;
};

// Module state of VezaV.Core.App, valid between module start and end.
extern TVezaVApp* VezaVApp;
extern cef::CefRef<cef_resource_bundle_handler_t> VezaVResourceBundleHandler;
extern cef::CefRef<cef_browser_process_handler_t> VezaVBrowserProcessHandler;
extern cef::CefRef<cef_render_process_handler_t> VezaVRenderProcessHandler;
extern TOnBeforeCommandLineProcessing GlobalOnBeforeCommandLineProcessing;
extern TOnRegisterCustomSchemes GlobalOnRegisterCustomSchemes;

// The process's arguments, handed to the runtime as its main arguments where
// the platform's main arguments are argc/argv.
void SetMainArguments(int argc, char** argv);

// Module start and end of VezaV.Core.App.
void InitializeCoreAppModule();
void FinalizeCoreAppModule();

// The life of the modules, in order: construction starts them, destruction
// ends the application module and then the render-process module.
class TVezaVModules {
 public:
  TVezaVModules(int argc, char** argv);
  ~TVezaVModules();
  TVezaVModules(const TVezaVModules&) = delete;
  TVezaVModules& operator=(const TVezaVModules&) = delete;
};

}  // namespace VezaV
