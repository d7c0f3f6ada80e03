#include "render/VezaV.Handler.RenderProcess.h"

#include <exception>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "base/utf.h"
#include "platform/platform.h"
#include "render/VezaV.Utils.h"

namespace VezaV {

namespace {

struct TRunInRenderRegistry {
  platform::Lock lock;
  std::map<uint32_t, void*> data;
  std::map<uint32_t, TRunInRenderCallback*> callbacks;
};

TRunInRenderRegistry& RunInRenderRegistry() {
  static TRunInRenderRegistry registry;
  return registry;
}

}  // namespace

void RegisterRunInRenderData(uint32_t identity, void* data) {
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.lock);
  registry.data[identity] = data;
}

void UnregisterRunInRenderData(uint32_t identity) {
  TRunInRenderRegistry& registry = RunInRenderRegistry();
  platform::ScopedLock lock(registry.lock);
  registry.data.erase(identity);
}

void RegisterRunInRenderCallback(uint32_t identity, TRunInRenderCallback* callback) {
  if (callback == nullptr) return UnregisterRunInRenderCallback(identity);
  callback->AddRef();
  TRunInRenderCallback* previous = nullptr;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    auto& slot = registry.callbacks[identity];
    previous = std::exchange(slot, callback);
  }
  if (previous != nullptr) previous->Release();
}

void UnregisterRunInRenderCallback(uint32_t identity) {
  TRunInRenderCallback* previous = nullptr;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    if (const auto it = registry.callbacks.find(identity); it != registry.callbacks.end()) {
      previous = it->second;
      registry.callbacks.erase(it);
    }
  }
  if (previous != nullptr) previous->Release();
}

TVezaVRenderProcessHandler::TVezaVRenderProcessHandler() {
  using Self = TVezaVRenderProcessHandler;
  cef_render_process_handler_t* record = Record();
  record->on_render_thread_created = &Thunk<&Self::OnRenderThreadCreatedCallback>::Call;
  record->on_web_kit_initialized = &Thunk<&Self::OnWebKitInitializedCallback>::Call;
  record->on_browser_created = &Thunk<&Self::OnBrowserCreatedCallback>::Call;
  record->on_browser_destroyed = &Thunk<&Self::OnBrowserDestroyedCallback>::Call;
  record->get_load_handler = &Thunk<&Self::GetLoadHandler>::Call;
  record->on_before_navigation = &Thunk<&Self::OnBeforeNavigationCallback>::Call;
  record->on_context_created = &Thunk<&Self::OnContextCreatedCallback>::Call;
  record->on_context_released = &Thunk<&Self::OnContextReleasedCallback>::Call;
  record->on_uncaught_exception = &Thunk<&Self::OnUncaughtExceptionCallback>::Call;
  record->on_focused_node_changed = &Thunk<&Self::OnFocusedNodeChangedCallback>::Call;
  record->on_process_message_received = &Thunk<&Self::OnProcessMessageReceivedCallback>::Call;
}

void TVezaVRenderProcessHandler::OnRenderThreadCreatedCallback(const CefListValue& extraInfo) {
  if (const auto event = FOnRenderThreadCreated) event(extraInfo);
}

void TVezaVRenderProcessHandler::OnWebKitInitializedCallback() {
  RunExtensionRegistrationPass();
  if (const auto event = FOnWebKitInitialized) event();
}

void TVezaVRenderProcessHandler::OnBrowserCreatedCallback(const CefBrowser& browser) {
  if (const auto event = FOnBrowserCreated) event(browser);
}

void TVezaVRenderProcessHandler::OnBrowserDestroyedCallback(const CefBrowser& browser) {
  FBridge.BrowserDestroyed(browser);
  if (const auto event = FOnBrowserDestroyed) event(browser);
}

bool TVezaVRenderProcessHandler::OnBeforeNavigationCallback(const CefBrowser&, const CefFrame&,
                                                            const CefRequest&,
                                                            cef_navigation_type_t, bool) {
  // Navigation always proceeds; the event is stored but not offered it.
  return false;
}

void TVezaVRenderProcessHandler::OnContextCreatedCallback(const CefBrowser& browser,
                                                          const CefFrame& frame,
                                                          const CefV8Context& context) {
  // Before the event, so that nothing a handler of the host does with the
  // page runs before the reader has kept the engine's built-ins.
  FBridge.ContextCreated(browser, frame, context);
  if (const auto event = FOnContextCreated) event(browser, frame, context);
}

void TVezaVRenderProcessHandler::OnContextReleasedCallback(const CefBrowser& browser,
                                                           const CefFrame& frame,
                                                           const CefV8Context& context) {
  if (const auto event = FOnContextReleased) event(browser, frame, context);
  FBridge.ContextReleased(browser, frame, context);
}

void TVezaVRenderProcessHandler::OnUncaughtExceptionCallback(const CefBrowser& browser,
                                                             const CefFrame& frame,
                                                             const CefV8Context& context,
                                                             const CefV8Exception& exception,
                                                             const CefV8StackTrace& stackTrace) {
  if (const auto event = FOnUncaughtException)
    event(browser, frame, context, exception, stackTrace);
}

void TVezaVRenderProcessHandler::OnFocusedNodeChangedCallback(const CefBrowser& browser,
                                                              const CefFrame& frame,
                                                              const CefDOMNode& node) {
  if (const auto event = FOnFocusedNodeChanged) event(browser, frame, node);
}

bool TVezaVRenderProcessHandler::OnProcessMessageReceivedCallback(
    const CefBrowser& browser, cef_process_id_t sourceProcess, const CefProcessMessage& message) {
  const TBridgeRequest request =
      ParseBridgeMessage(message.GetName(), sourceProcess, message.GetArgumentList());
  bool Cancel = true;
  switch (request.status) {
    case TBridgeStatus::Foreign:
      Cancel = false;
      break;
    case TBridgeStatus::Request:
      // Only building or sending the reply itself can fail here; the message
      // was still served, and the event still sees it.
      try {
        FBridge.HandleJsExtention(browser, request);
      } catch (const std::exception&) {
      }
      break;
    case TBridgeStatus::RunInRender:
      HandleRunInRender(browser, request);
      break;
    case TBridgeStatus::RequestWithoutArguments:
    case TBridgeStatus::RequestOfOtherKind:
    case TBridgeStatus::RequestUnreadable:
      break;
    case TBridgeStatus::RunInRenderWithoutArguments:
    case TBridgeStatus::RunInRenderNotHexadecimal:
      // An abandoned message is not offered to the event.
      return true;
    case TBridgeStatus::RunInRenderUnreadable:
      return false;
  }
  if (const auto event = FOnProcessMessageReceived) event(browser, sourceProcess, message, Cancel);
  return Cancel;
}

void TVezaVRenderProcessHandler::HandleRunInRender(const CefBrowser& browser,
                                                   const TBridgeRequest& request) const {
  const uint32_t dataIdentity = request.dataIdentity;
  const uint32_t callbackIdentity = request.callbackIdentity;
  if (callbackIdentity == 0) return;

  TRunInRenderCallback* callback = nullptr;
  void* data = nullptr;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    const auto found = registry.callbacks.find(callbackIdentity);
    const auto foundData = registry.data.find(dataIdentity);
    // Nothing unregistered is ever taken for an object; no data is allowed.
    if (found == registry.callbacks.end()) return;
    if (dataIdentity != 0 && foundData == registry.data.end()) return;
    data = dataIdentity != 0 ? foundData->second : nullptr;
    callback = found->second;
    callback->AddRef();
  }
  struct TCallbackHold {
    TRunInRenderCallback* callback;
    ~TCallbackHold() {
      // Ours, then the one the message brought.
      callback->Release();
      callback->Release();
    }
  } hold{callback};
  // Null unless the main frame's context was announced and not yet released.
  const CefV8Context context = FBridge.MainFrameContext(browser);
  callback->Execute(data, context, request.number);
}

std::vector<TRegExtentionPar> RegExtentionParList;

namespace {
// Given at module start; empty before it and after module end.
TExtensionRegistrar ExtensionRegistrar;

void AppendUnicodeEscape(std::u16string& out, char16_t unit) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  out += u"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}
}  // namespace

std::u16string ScriptStringLiteral(std::u16string_view text) {
  std::u16string out(1, u'\'');
  for (const char16_t c : text) {
    const bool plain = c >= 0x20 && c < 0x7F && c != u'\'' && c != u'"' && c != u'\\' &&
                       c != u'<' && c != u'>' && c != u'&' && c != u'/';
    if (plain) {
      out += c;
    } else {
      AppendUnicodeEscape(out, c);
    }
  }
  out += u'\'';
  return out;
}

std::u16string ValueExtensionCode(const std::u16string& name) {
  if (name == u"__defineSetter__" || name == u"__defineGetter__") return {};
  const std::u16string literal = ScriptStringLiteral(name);
  return u"__defineSetter__(" + literal + u", function(v){native function $s();$s(v)});" +
         u"__defineGetter__(" + literal + u", function(){native function $g();return $g()});";
}

std::u16string AsciiExtensionCode(std::u16string_view code) {
  std::u16string out;
  out.reserve(code.size());
  size_t backslashes = 0;  // the run right before the current unit
  for (const char16_t c : code) {
    if (c == 0x2028 || c == 0x2029) {
      out += u'\n';
    } else if (c > 0x7F) {
      if (backslashes % 2 == 1) out.pop_back();
      AppendUnicodeEscape(out, c);
    } else {
      out += c;
    }
    backslashes = c == u'\\' ? backslashes + 1 : 0;
  }
  return out;
}

std::u16string AsciiExtensionName(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (const char16_t c : name) {
    if (c > 0x7F || c == u'\\') {
      AppendUnicodeEscape(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

void RunExtensionRegistrationPass() {
  // A copy, so that a module end during a registration leaves the pass's
  // callables alive.
  const TExtensionRegistrar registrar = ExtensionRegistrar;
  if (!registrar.RegisterCode || !registrar.RegisterValue) return;
  // Entries added meanwhile wait for the next renderer.
  const size_t count = RegExtentionParList.size();
  for (size_t i = 0; i < count; ++i) {
    const TRegExtentionPar entry = RegExtentionParList[i];
    if (!entry.code.empty() || entry.Handler) {
      registrar.RegisterCode(entry.name, entry.code, entry.Handler);
    } else {
      registrar.RegisterValue(entry.name, entry.value);
    }
  }
}

void InitializeRenderProcessModule(TExtensionRegistrar registrar) {
  ExtensionRegistrar = std::move(registrar);
}

void FinalizeRenderProcessModule() {
  ExtensionRegistrar = {};
  // Releases every pending extension's handler and value.
  std::vector<TRegExtentionPar>().swap(RegExtentionParList);
  std::map<uint32_t, TRunInRenderCallback*> callbacks;
  {
    TRunInRenderRegistry& registry = RunInRenderRegistry();
    platform::ScopedLock lock(registry.lock);
    callbacks.swap(registry.callbacks);
    registry.data.clear();
  }
  for (const auto& [identity, callback] : callbacks) callback->Release();
}

}  // namespace VezaV
