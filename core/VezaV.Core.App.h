// The application object: the runtime's settings, the state of the runtime
// library, the event properties, and the start and end of the runtime.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/VezaV.Exceptions.h"
#include "core/VezaV.Handler.BrowserProcess.h"
#include "core/VezaV.Handler.ResourceBundle.h"
#include "platform/platform.h"
#include "render/VezaV.Handler.RenderProcess.Events.h"
#include "runtime/callables.h"
#include "runtime/cef_implements.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

inline constexpr char16_t kInvalidLibraryVersion[] = u"Invalid CEF Library version";
inline constexpr char16_t kLoadLibFirst[] = u"TVezaVApp.LoadLib must be called first";
inline constexpr char16_t kShutDownOnInitThread[] =
    u"TVezaVApp.CefShutDown must be called on the thread that called Init";

using TOnBeforeCommandLineProcessing =
    cef::TClosure<void(const std::u16string& processType, const cef::CefCommandLine& commandLine)>;
using TOnRegisterCustomSchemes = cef::TClosure<void(const cef::CefSchemeRegistrar& registrar)>;

// The application callback object handed to the runtime for each start. It
// holds no state: it reaches the process-wide hooks and handler instances.
class TInternalApp final
    : public cef::Implements<
          TInternalApp,
          cef::TSlots<cef::CefRef<cef_app_t>, cef::slot::OnBeforeCommandLineProcessing,
                      cef::slot::OnRegisterCustomSchemes, cef::slot::GetResourceBundleHandler,
                      cef::slot::GetBrowserProcessHandler, cef::slot::GetRenderProcessHandler>> {
 private:
  friend cef::SlotAccess;

  void OnBeforeCommandLineProcessing(const std::u16string& processType,
                                     const cef::CefCommandLine& commandLine);
  void OnRegisterCustomSchemes(const cef::CefSchemeRegistrar& registrar);
  cef::CefRef<cef_resource_bundle_handler_t> GetResourceBundleHandler();
  cef::CefRef<cef_browser_process_handler_t> GetBrowserProcessHandler();
  cef::CefRef<cef_render_process_handler_t> GetRenderProcessHandler();
};

// A resource handler of the host's, with the runtime's resource-handler table
// behind it. A host derives from it and overrides what it serves; the other
// questions get the runtime's defaults: not handled, no headers, nothing to
// read, cookies allowed.
class TCefResourceHandler
    : public cef::Implements<
          TCefResourceHandler,
          cef::TSlots<cef::CefResourceHandler, cef::slot::ProcessRequest,
                      cef::slot::GetResponseHeaders, cef::slot::ReadResponse,
                      cef::slot::CanGetCookie, cef::slot::CanSetCookie, cef::slot::Cancel>> {
 public:
  // What the runtime's factory was asked with.
  TCefResourceHandler(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                      const std::u16string& schemeName, const cef::CefRequest& request);

  const cef::CefBrowser& Browser() const noexcept { return FBrowser; }
  const cef::CefFrame& Frame() const noexcept { return FFrame; }
  const std::u16string& SchemeName() const noexcept { return FSchemeName; }
  const cef::CefRequest& Request() const noexcept { return FRequest; }

 protected:
  friend cef::SlotAccess;

  virtual bool ProcessRequest(const cef::CefRequest& request, const cef::CefCallback& callback);
  virtual void GetResponseHeaders(const cef::CefResponse& response, int64_t& responseLength,
                                  std::u16string& redirectUrl);
  // The default reads nothing: bytesRead 0, and false.
  virtual bool ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                            const cef::CefCallback& callback);
  virtual bool CanGetCookie(const cef_cookie_t* cookie);
  virtual bool CanSetCookie(const cef_cookie_t* cookie);
  virtual void Cancel();

 private:
  cef::CefBrowser FBrowser;
  cef::CefFrame FFrame;
  std::u16string FSchemeName;
  cef::CefRequest FRequest;
};

// A class of resource handlers, as a value: TCefResourceHandlerClass::Of<T>()
// constructs handlers of T, a class derived from TCefResourceHandler.
class TCefResourceHandlerClass {
 public:
  template <std::derived_from<TCefResourceHandler> T>
  static TCefResourceHandlerClass Of() noexcept {
    return TCefResourceHandlerClass(&Construct<T>);
  }

  // A new handler of the class; the caller owns its first reference.
  cef::CefResourceHandler Create(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                                 const std::u16string& schemeName,
                                 const cef::CefRequest& request) const;
  bool operator==(const TCefResourceHandlerClass&) const = default;

 private:
  using Constructor = TCefResourceHandler* (*)(const cef::CefBrowser&, const cef::CefFrame&,
                                               const std::u16string&, const cef::CefRequest&);
  explicit TCefResourceHandlerClass(Constructor construct) noexcept : FConstruct(construct) {}
  template <class T>
  static TCefResourceHandler* Construct(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                                        const std::u16string& schemeName,
                                        const cef::CefRequest& request) {
    return new T(browser, frame, schemeName, request);
  }

  Constructor FConstruct;
};

// Extension registration and the render-process handler
// (VezaV.ExtensionRegistration, VezaV.Handler.RenderProcess, VezaV.NativeValue).
class TVezaVRenderProcessHandler;
struct TRegExtentionPar;
class TNativeValue;
class TNativeClass;
using TNativeClassRef = std::shared_ptr<const TNativeClass>;

// Told of one plug-in of `total`; answers whether to go on.
using TCefWebPluginInfoVisitorProc =
    std::function<bool(const cef::CefWebPluginInfo& info, int32_t index, int32_t total)>;
// Told whether the plug-in at `path` is unstable.
using TCefWebPluginIsUnstableProc = std::function<void(const std::u16string& path, bool unstable)>;

// The events of the render-process handler that the application object
// carries, as VEZAV_RENDER_EVENT(Name) items.
#define VEZAV_RENDER_EVENTS                 \
  VEZAV_RENDER_EVENT(OnRenderThreadCreated) \
  VEZAV_RENDER_EVENT(OnWebKitInitialized)   \
  VEZAV_RENDER_EVENT(OnBrowserCreated)      \
  VEZAV_RENDER_EVENT(OnBrowserDestroyed)    \
  VEZAV_RENDER_EVENT(OnBeforeNavigation)    \
  VEZAV_RENDER_EVENT(OnContextCreated)      \
  VEZAV_RENDER_EVENT(OnContextReleased)     \
  VEZAV_RENDER_EVENT(OnUncaughtException)   \
  VEZAV_RENDER_EVENT(OnFocusedNodeChanged)  \
  VEZAV_RENDER_EVENT(OnProcessMessageReceived)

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
  // the library. In the browser process only the thread that called Init
  // may: on another, it raises kShutDownOnInitThread and the runtime goes on
  // running, as the runtime itself ignores a shutdown from another thread.
  // A reference to a runtime object still held here (a cef::CefBrowser kept
  // too long) keeps the library loaded for the rest of the process, so that
  // its late release is harmless; a debug build says so on standard error.
  void CefShutDown();

  // Global operations of the runtime, for a host's browser process. Those
  // returning bool answer whether the runtime's result was non-zero. Each
  // raises kLoadLibFirst unless a valid library is loaded, except the two
  // message-loop operations, which then do nothing. Objects are passed with a
  // reference for the runtime; the callback objects made for a callable or a
  // handler class belong to the runtime alone.
  // A browser's `url` is the runtime's to read: one without a scheme gets
  // "http://" in front, so a local file goes by platform::FileUrl(path), and
  // its script runs only from an HTML document's script elements.
  bool CefBrowserHostCreate(const cef_window_info_t* windowInfo, const cef::CefClient& client,
                            const std::u16string& url, const cef_browser_settings_t* settings,
                            const cef::CefRequestContext& requestContext);
  cef::CefBrowser CefBrowserHostCreateSync(const cef_window_info_t* windowInfo,
                                           const cef::CefClient& client, const std::u16string& url,
                                           const cef_browser_settings_t* settings,
                                           const cef::CefRequestContext& requestContext);
  // Inside a task or a runtime callback (every callback, event and
  // completion arrives in a task) the runtime's loop runs nothing: a host's
  // own task or callback must not wait there with either, as no wait there
  // ever ends.
  void CefDoMessageLoopWork();
  void CefRunMessageLoop();
  void CefQuitMessageLoop();
  void CefSetOsModalLoop(bool loop);
  void CefEnableHighDpiSupport();
  bool CefRegisterSchemeHandlerFactory(const std::u16string& schemeName,
                                       const std::u16string& hostName,
                                       TCefResourceHandlerClass handler);
  bool CefRegisterSchemeHandlerFactory(const std::u16string& schemeName,
                                       const std::u16string& hostName,
                                       const cef::CefSchemeHandlerFactory& factory);
  bool CefClearSchemeHandlerFactories();
  bool CefAddCrossOriginWhitelistEntry(const std::u16string& sourceOrigin,
                                       const std::u16string& targetProtocol,
                                       const std::u16string& targetDomain,
                                       bool allowTargetSubdomains);
  bool CefRemoveCrossOriginWhitelistEntry(const std::u16string& sourceOrigin,
                                          const std::u16string& targetProtocol,
                                          const std::u16string& targetDomain,
                                          bool allowTargetSubdomains);
  bool CefClearCrossOriginWhitelist();
  void CefVisitWebPluginInfo(const cef::CefWebPluginInfoVisitor& visitor);
  void CefVisitWebPluginInfoProc(TCefWebPluginInfoVisitorProc visitor);
  void CefRefreshWebPlugins();
  void CefAddWebPluginPath(const std::u16string& path);
  void CefAddWebPluginDirectory(const std::u16string& dir);
  void CefRemoveWebPluginPath(const std::u16string& path);
  void CefUnregisterInternalWebPlugin(const std::u16string& path);
  void CefForceWebPluginShutdown(const std::u16string& path);
  void CefRegisterWebPluginCrash(const std::u16string& path);
  void CefIsWebPluginUnstable(const std::u16string& path,
                              const cef::CefWebPluginUnstableCallback& callback);
  void CefIsWebPluginUnstableProc(const std::u16string& path, TCefWebPluginIsUnstableProc callback);

  // Script extensions for every renderer of this process, registered when its
  // script engine starts. Call during start-up, before the runtime starts.
  // An entry equal to a listed one in name and code (exactly) is dropped;
  // new entries follow in input order.
  void RegisterClasses(const std::vector<TRegExtentionPar>& entries);
  // One entry per class: its name, no code, no handler, the class as value.
  void RegisterClasses(const std::vector<TNativeClassRef>& classes);
  // Hands an extension to the runtime: true when it accepted it. Raises
  // kLoadLibFirst unless a valid library is loaded. Refused (false, nothing
  // registered) where the runtime would end the renderer: in a renderer
  // before its script engine started, and code declaring a native function
  // without a handler (VezaV.ExtensionRegistration).
  bool CefRegisterExtension(const std::u16string& name, const std::u16string& code,
                            const cef::CefV8Handler& handler);
  // Exposes `Value` as the global script property `name`, through a
  // TCefRTTIExtension bound to a copy of it. The same guard and refusals.
  void CefRegisterExtension(const std::u16string& name, const TNativeValue& value);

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

  // Events held by the handler objects: no copy is kept here. A handler's
  // runtime method of an event's name is not const; its getter is.
#define VEZAV_HANDLER_EVENT(Name, Handler)   \
  T##Name Name() const {                     \
    return std::as_const(*Handler()).Name(); \
  }                                          \
  void Set##Name(T##Name value) {            \
    Handler()->Set##Name(value);             \
  }
  VEZAV_HANDLER_EVENT(OnGetDataResource, ResourceBundle)
  VEZAV_HANDLER_EVENT(OnGetLocalizedString, ResourceBundle)
  VEZAV_HANDLER_EVENT(OnGetDataResourceForScale, ResourceBundle)
  VEZAV_HANDLER_EVENT(OnContextInitialized, BrowserProcess)
  VEZAV_HANDLER_EVENT(OnBeforeChildProcessLaunch, BrowserProcess)
  VEZAV_HANDLER_EVENT(OnRenderProcessThreadCreated, BrowserProcess)
#undef VEZAV_HANDLER_EVENT
  // Those of the render-process handler, defined where its class is known.
#define VEZAV_RENDER_EVENT(Name) \
  T##Name Name() const;          \
  void Set##Name(T##Name value);
  VEZAV_RENDER_EVENTS
#undef VEZAV_RENDER_EVENT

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

  // A library is loaded and was not refused: its entry points are bound.
  bool IsLibUsable() const noexcept {
    return FLibHandle != nullptr && !FLibRefused;
  }
  // Raises kLoadLibFirst unless IsLibUsable.
  void RequireLib() const;

  platform::LibraryHandle FLibHandle = nullptr;
  bool FCefIsMainProcess = false;
  // The thread that called cef_initialize: the runtime's UI thread.
  uint64_t FInitThread = 0;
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
extern cef::CefObject<TVezaVResourceBundleHandler> VezaVResourceBundleHandler;
extern cef::CefObject<TVezaVBrowserProcessHandler> VezaVBrowserProcessHandler;
extern cef::CefObject<TVezaVRenderProcessHandler> VezaVRenderProcessHandler;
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
