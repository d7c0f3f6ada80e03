// VezaV.Core.App: the runtime's global operations on the application object,
// the resource-handler class behind scheme-handler factories, and the
// callback objects made for a host's callables.
#include "core/VezaV.Core.App.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace VezaV {

namespace {

// Text(x).get(): a borrowed runtime string, alive until the end of the call.
using Text = cef::CefStringIn;

// The runtime's C entry points take int where this class takes bool: true becomes 1, false becomes
// 0.
int Flag(bool value) {
  return value ? 1 : 0;
}

// Adding and removing a whitelist entry take the same arguments.
bool WhitelistEntry(cefapi::cef_add_cross_origin_whitelist_entry_t* entry,
                    const std::u16string& sourceOrigin, const std::u16string& targetProtocol,
                    const std::u16string& targetDomain, bool allowTargetSubdomains) {
  return entry(Text(sourceOrigin).get(), Text(targetProtocol).get(), Text(targetDomain).get(),
               Flag(allowTargetSubdomains)) != 0;
}

// Asks the handler class for a new handler for every request of the scheme.
class TSchemeHandlerFactory final
    : public cef::Implements<TSchemeHandlerFactory,
                             cef::TSlots<cef::CefSchemeHandlerFactory, cef::slot::Create>> {
 public:
  explicit TSchemeHandlerFactory(TCefResourceHandlerClass handlerClass)
      : FHandlerClass(handlerClass) {}

  // The new handler goes straight back to the runtime and no reference is kept here, so requests
  // share nothing through the factory.
  cef::CefResourceHandler Create(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                                 const std::u16string& schemeName, const cef::CefRequest& request) {
    return FHandlerClass.Create(browser, frame, schemeName, request);
  }

 private:
  // Held by value: it is a single function pointer, so there is nothing to release.
  TCefResourceHandlerClass FHandlerClass;
};

class TWebPluginInfoVisitor final
    : public cef::Implements<TWebPluginInfoVisitor,
                             cef::TSlots<cef::CefWebPluginInfoVisitor, cef::slot::Visit>> {
 public:
  explicit TWebPluginInfoVisitor(TCefWebPluginInfoVisitorProc proc) : FProc(std::move(proc)) {}

  bool Visit(const cef::CefWebPluginInfo& info, int count, int total) {
    // The `count` received here is the position that the callable's type calls `index`. The answer
    // passes through unchanged: true goes on to the next plug-in, false ends the visit. The
    // callable must not be empty, since calling an empty std::function throws.
    return FProc(info, count, total);
  }

 private:
  TCefWebPluginInfoVisitorProc FProc;
};

class TWebPluginUnstableCallback final
    : public cef::Implements<
          TWebPluginUnstableCallback,
          cef::TSlots<cef::CefWebPluginUnstableCallback, cef::slot::IsUnstable>> {
 public:
  explicit TWebPluginUnstableCallback(TCefWebPluginIsUnstableProc proc) : FProc(std::move(proc)) {}

  void IsUnstable(const std::u16string& path, bool unstable) { FProc(path, unstable); }

 private:
  TCefWebPluginIsUnstableProc FProc;
};

}  // namespace

// --- TCefResourceHandler ------------------------------------------------------

TCefResourceHandler::TCefResourceHandler(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                                         const std::u16string& schemeName,
                                         const cef::CefRequest& request)
    : FBrowser(browser), FFrame(frame), FSchemeName(schemeName), FRequest(request) {}

// False tells the runtime that the request is not handled; a host that serves content has to
// override this.
bool TCefResourceHandler::ProcessRequest(const cef::CefRequest&, const cef::CefCallback&) {
  return false;
}

// Leaves the length and the redirect URL as they arrived.
void TCefResourceHandler::GetResponseHeaders(const cef::CefResponse&, int64_t&, std::u16string&) {}

bool TCefResourceHandler::ReadResponse(void*, int32_t, int32_t& bytesRead,
                                       const cef::CefCallback&) {
  bytesRead = 0;
  return false;
}

bool TCefResourceHandler::CanGetCookie(const cef_cookie_t*) {
  return true;
}

bool TCefResourceHandler::CanSetCookie(const cef_cookie_t*) {
  return true;
}

// Nothing to stop by default; an override that starts work of its own ends it here.
void TCefResourceHandler::Cancel() {}

cef::CefResourceHandler TCefResourceHandlerClass::Create(const cef::CefBrowser& browser,
                                                         const cef::CefFrame& frame,
                                                         const std::u16string& schemeName,
                                                         const cef::CefRequest& request) const {
  return cef::CefObject<TCefResourceHandler>(cef::kAdopt,
                                             FConstruct(browser, frame, schemeName, request));
}

// --- TVezaVApp: global operations ---------------------------------------------

void TVezaVApp::RequireLib() const {
  // A refused library may lack the very entry point about to be called.
  if (!IsLibUsable()) throw Exception(kLoadLibFirst);
}

bool TVezaVApp::CefBrowserHostCreate(const cef_window_info_t* windowInfo,
                                     const cef::CefClient& client, const std::u16string& url,
                                     const cef_browser_settings_t* settings,
                                     const cef::CefRequestContext& requestContext) {
  RequireLib();
  return cefapi::cef_browser_host_create_browser(windowInfo, client.share(), Text(url).get(),
                                                 settings, requestContext.share()) != 0;
}

cef::CefBrowser TVezaVApp::CefBrowserHostCreateSync(const cef_window_info_t* windowInfo,
                                                    const cef::CefClient& client,
                                                    const std::u16string& url,
                                                    const cef_browser_settings_t* settings,
                                                    const cef::CefRequestContext& requestContext) {
  RequireLib();
  return cef::CefBrowser(cef::kAdopt, cefapi::cef_browser_host_create_browser_sync(
                                          windowInfo, client.share(), Text(url).get(), settings,
                                          requestContext.share()));
}

void TVezaVApp::CefDoMessageLoopWork() {
  // Tolerates a missing library so that a host may call it from an idle loop that already ticks
  // before Init or still ticks after CefShutDown.
  if (IsLibUsable()) cefapi::cef_do_message_loop_work();
}

void TVezaVApp::CefRunMessageLoop() {
  // Blocks until CefQuitMessageLoop is called. Without a usable library it returns at once, so a
  // host must not count on it to hold the thread before Init has succeeded.
  if (IsLibUsable()) cefapi::cef_run_message_loop();
}

void TVezaVApp::CefQuitMessageLoop() {
  RequireLib();
  cefapi::cef_quit_message_loop();
}

void TVezaVApp::CefSetOsModalLoop(bool loop) {
  RequireLib();
  cefapi::cef_set_osmodal_loop(Flag(loop));
}

void TVezaVApp::CefEnableHighDpiSupport() {
  RequireLib();
  cefapi::cef_enable_highdpi_support();
}

bool TVezaVApp::CefRegisterSchemeHandlerFactory(const std::u16string& schemeName,
                                                const std::u16string& hostName,
                                                TCefResourceHandlerClass handler) {
  RequireLib();
  return CefRegisterSchemeHandlerFactory(schemeName, hostName,
                                         cef::MakeCefObject<TSchemeHandlerFactory>(handler));
}

bool TVezaVApp::CefRegisterSchemeHandlerFactory(const std::u16string& schemeName,
                                                const std::u16string& hostName,
                                                const cef::CefSchemeHandlerFactory& factory) {
  RequireLib();
  return cefapi::cef_register_scheme_handler_factory(Text(schemeName).get(), Text(hostName).get(),
                                                     factory.share()) != 0;
}

bool TVezaVApp::CefClearSchemeHandlerFactories() {
  RequireLib();
  return cefapi::cef_clear_scheme_handler_factories() != 0;
}

bool TVezaVApp::CefAddCrossOriginWhitelistEntry(const std::u16string& sourceOrigin,
                                                const std::u16string& targetProtocol,
                                                const std::u16string& targetDomain,
                                                bool allowTargetSubdomains) {
  RequireLib();
  return WhitelistEntry(cefapi::cef_add_cross_origin_whitelist_entry, sourceOrigin, targetProtocol,
                        targetDomain, allowTargetSubdomains);
}

bool TVezaVApp::CefRemoveCrossOriginWhitelistEntry(const std::u16string& sourceOrigin,
                                                   const std::u16string& targetProtocol,
                                                   const std::u16string& targetDomain,
                                                   bool allowTargetSubdomains) {
  RequireLib();
  return WhitelistEntry(cefapi::cef_remove_cross_origin_whitelist_entry, sourceOrigin,
                        targetProtocol, targetDomain, allowTargetSubdomains);
}

bool TVezaVApp::CefClearCrossOriginWhitelist() {
  RequireLib();
  return cefapi::cef_clear_cross_origin_whitelist() != 0;
}

void TVezaVApp::CefVisitWebPluginInfo(const cef::CefWebPluginInfoVisitor& visitor) {
  RequireLib();
  cefapi::cef_visit_web_plugin_info(visitor.share());
}

void TVezaVApp::CefVisitWebPluginInfoProc(TCefWebPluginInfoVisitorProc visitor) {
  RequireLib();
  // The callable moves into the visitor object and can be called after this function has returned,
  // so it must not capture the caller's local variables by reference.
  CefVisitWebPluginInfo(cef::MakeCefObject<TWebPluginInfoVisitor>(std::move(visitor)));
}

void TVezaVApp::CefRefreshWebPlugins() {
  RequireLib();
  cefapi::cef_refresh_web_plugins();
}

// The plug-in operations that take one path and answer nothing.
#define VEZAV_PATH_OPERATION(Operation, entry)            \
  void TVezaVApp::Operation(const std::u16string& path) { \
    RequireLib();                                         \
    cefapi::entry(Text(path).get());                      \
  }
// Each line defines one member. The first becomes CefAddWebPluginPath(path), which runs RequireLib
// and then cefapi::cef_add_web_plugin_path with the borrowed text. A new operation also needs its
// declaration in the class.
VEZAV_PATH_OPERATION(CefAddWebPluginPath, cef_add_web_plugin_path)
VEZAV_PATH_OPERATION(CefAddWebPluginDirectory, cef_add_web_plugin_directory)
VEZAV_PATH_OPERATION(CefRemoveWebPluginPath, cef_remove_web_plugin_path)
VEZAV_PATH_OPERATION(CefUnregisterInternalWebPlugin, cef_unregister_internal_web_plugin)
VEZAV_PATH_OPERATION(CefForceWebPluginShutdown, cef_force_web_plugin_shutdown)
VEZAV_PATH_OPERATION(CefRegisterWebPluginCrash, cef_register_web_plugin_crash)
#undef VEZAV_PATH_OPERATION

void TVezaVApp::CefIsWebPluginUnstable(const std::u16string& path,
                                       const cef::CefWebPluginUnstableCallback& callback) {
  RequireLib();
  cefapi::cef_is_web_plugin_unstable(Text(path).get(), callback.share());
}

void TVezaVApp::CefIsWebPluginUnstableProc(const std::u16string& path,
                                           TCefWebPluginIsUnstableProc callback) {
  RequireLib();
  // The path is only borrowed for the call, while the callable is moved into an object that can
  // answer later. The check above comes first so that no callback object is made for a call that
  // throws.
  CefIsWebPluginUnstable(path, cef::MakeCefObject<TWebPluginUnstableCallback>(std::move(callback)));
}

}  // namespace VezaV
