// The runtime's global operations: each call is recorded with its arguments
// and answers the result a test set. The system's objects that the runtime
// keeps (scheme-handler factories, plug-in visitors and stability callbacks)
// are called back as the runtime would when a test export asks for it.
#include <algorithm>
#include <cstring>

#include "base/utf.h"
#include "emulator/browser_process.h"
#include "emulator/emulator_api.h"
#include "emulator/exports.h"
#include "emulator/extensions.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/process_state.h"
#include "emulator/strings.h"
#include "emulator/trace.h"

namespace emu {

namespace {

// Keeps the parts that the text alone would hide: a null pointer becomes JSON null, while a record
// without characters still gives an object, as {"text": "", "length": 0, "str_null": true}. A test
// can thus tell a missing argument from an empty one.
Json Text(const cef_string_t* text) {
  if (text == nullptr) return nullptr;
  return {{"text", ToUtf8(text)}, {"length", text->length}, {"str_null", text->str == nullptr}};
}

// The number serves to compare identities between records and is not dereferenced here. Null
// becomes JSON null instead of 0.
Json Address(const void* pointer) {
  if (pointer == nullptr) return nullptr;
  return reinterpret_cast<uintptr_t>(pointer);
}

// Records the call and answers the result set for the entry point.
long Call(const char* name, Json args = Json::object()) noexcept {
  // Nothing may be thrown past here, as the callers are C entry points. A failure answers 0, the
  // same as an entry point for which no result was set.
  try {
    Json call = {{"name", name}, {"args", std::move(args)}};
    // Traced before the move below empties `call`, and before the mutex is taken.
    Trace("call", call);
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.calls.push_back(std::move(call));
    const auto result = s.results.find(std::string_view(name));
    // A result set to 0 and no result at all look alike here; callers that must tell them apart
    // ask HasResult.
    return result != s.results.end() ? result->second : 0;
  } catch (...) {
    return 0;
  }
}

// A result set by emu_set_result: the entry point is only recorded, even in a
// browser process.
bool HasResult(const char* name) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.results.find(std::string_view(name)) != s.results.end();
}

// Apart from the URL, the arguments are noted by address only, so the raw pointers may still be
// passed after a Held has adopted them.
Json BrowserArguments(const cef_window_info_t* windowInfo, cef_client_t* client,
                      const cef_string_t* url, const cef_browser_settings_t* settings,
                      cef_request_context_t* request_context) {
  return {{"window_info", Address(windowInfo)},
          {"client", Address(client)},
          {"url", Text(url)},
          {"settings", Address(settings)},
          {"request_context", Address(request_context)}};
}

// No browser is made: the client and the request context are released.
long RecordBrowserCreation(const char* name, const cef_window_info_t* windowInfo,
                           cef_client_t* client, const cef_string_t* url,
                           const cef_browser_settings_t* settings,
                           cef_request_context_t* request_context) noexcept {
  // Each object argument arrives with one reference that the callee owns. Adopting both first
  // releases them on every way out, and only after the call is recorded. Null is allowed.
  const Held<cef_client_t> clientHeld(cef::kAdopt, client);
  const Held<cef_request_context_t> contextHeld(cef::kAdopt, request_context);
  // Call throws nothing, but building the arguments allocates and may; an exception leaving this
  // noexcept function would end the process.
  try {
    return Call(name, BrowserArguments(windowInfo, client, url, settings, request_context));
  } catch (...) {
    return 0;
  }
}

// The runtime makes no browser without window information and settings: it
// answers 0 at once (its debug builds stop on the check). The objects passed
// with the call are released.
bool RefusedForMissingRecord(const char* name, const cef_window_info_t* windowInfo,
                             cef_client_t* client, const cef_browser_settings_t* settings,
                             cef_request_context_t* request_context) noexcept {
  // With false nothing has been adopted and the caller still owns both references; with true they
  // are gone. Adopting before this test would release them twice, once here and once in the
  // caller.
  if (windowInfo != nullptr && settings != nullptr) return false;
  const Held<cef_client_t> clientHeld(cef::kAdopt, client);
  const Held<cef_request_context_t> contextHeld(cef::kAdopt, request_context);
  try {
    // Only the trace shows a refusal: it does not enter the call record, and a result set for the
    // entry point is not consulted. When both records are null, window_info is the one named.
    Trace("browser_refused",
          {{"entry", name}, {"missing", windowInfo == nullptr ? "window_info" : "settings"}});
  } catch (...) {
    // The answer stands without its trace.
  }
  return true;
}

// Adding and removing an entry differ only in the name recorded. No whitelist is kept, so neither
// call changes what a later one answers.
long WhitelistCall(const char* name, const cef_string_t* source_origin,
                   const cef_string_t* target_protocol, const cef_string_t* target_domain,
                   int allow_target_subdomains) noexcept {
  return Call(name, {{"source_origin", Text(source_origin)},
                     {"target_protocol", Text(target_protocol)},
                     {"target_domain", Text(target_domain)},
                     {"allow_target_subdomains", allow_target_subdomains}});
}

// Takes `kept` out of the state, so that the system's code runs unlocked.
template <class T>
std::vector<T> TakeKept(std::vector<T> State::*kept) {
  // The list left behind is empty, so what a callback registers during a walk over the taken one
  // waits for the next request. Dropping the returned vector releases its references in the
  // caller, after the lock is gone; a release may run code that enters an entry point taking this
  // same mutex.
  State& s = S();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.*kept, {});
}

// `value` owns its reference until it is moved into the list. If the list cannot grow, the
// parameter's destructor releases it once the lock is gone.
template <class T>
void Keep(std::vector<T> State::*kept, T value) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  (s.*kept).push_back(std::move(value));
}

// A view without ownership: the null destructor tells the receiver that there is nothing to free,
// and `text` must outlive the record unchanged. The cast only satisfies the field's type. For
// u"app" the length is 3, the terminator not counted.
cef_string_t Borrowed(const std::u16string& text) {
  return {const_cast<char16*>(text.c_str()), text.size(), nullptr};
}

}  // namespace

// Each discarded vector dies at the end of its own statement, so the factories are released first,
// then the visitors, then the callbacks, each group outside the lock.
void ReleaseKeptObjects() {
  TakeKept(&State::schemeFactories);
  TakeKept(&State::pluginVisitors);
  TakeKept(&State::unstableQueries);
  ReleaseExtensions();
}

// detach gives up the pointer without releasing it, so none of the system's code runs here and the
// references stay uncounted for on the objects. Use ReleaseKeptObjects while those objects can
// still be called.
void AbandonKeptObjects() {
  for (auto& [scheme, factory] : TakeKept(&State::schemeFactories)) (void)factory.detach();
  for (auto& visitor : TakeKept(&State::pluginVisitors)) (void)visitor.detach();
  for (auto& [path, callback] : TakeKept(&State::unstableQueries)) (void)callback.detach();
  AbandonExtensions();
}

}  // namespace emu

using emu::Address;
using emu::Call;
using emu::Held;
using emu::Text;

// In a browser process (after cef_initialize) browsers are made; before, or
// with a result set, a call is only recorded and answers that result.
int cef_browser_host_create_browser(const cef_window_info_t* windowInfo, cef_client_t* client,
                                    const cef_string_t* url, const cef_browser_settings_t* settings,
                                    cef_request_context_t* request_context) {
  // This must come before any adoption. Each of the three ways through the function consumes the
  // client and the context exactly once: here, in the branch below, or in RecordBrowserCreation.
  if (emu::RefusedForMissingRecord("cef_browser_host_create_browser", windowInfo, client, settings,
                                   request_context)) {
    return 0;
  }
  // A result of 0 counts as set: after emu_set_result with 0 even a running browser process makes
  // no browser and answers 0.
  if (emu::BrowserProcessRunning() && !emu::HasResult("cef_browser_host_create_browser")) {
    // Not const, unlike the context's holder, because the client's reference moves on to
    // CreateBrowser. The context goes no further and is released on return.
    Held<cef_client_t> held(cef::kAdopt, client);
    const Held<cef_request_context_t> contextHeld(cef::kAdopt, request_context);
    // Recorded before the browser is made, so this call precedes whatever calls its creation
    // causes. The answer is dropped, since no result was set.
    emu::Call("cef_browser_host_create_browser",
              emu::BrowserArguments(windowInfo, client, url, settings, request_context));
    try {
      return emu::CreateBrowser(std::move(held), url, false) != nullptr ? 1 : 0;
    } catch (...) {
      return 0;
    }
  }
  return static_cast<int>(emu::RecordBrowserCreation("cef_browser_host_create_browser", windowInfo,
                                                     client, url, settings, request_context));
}

cef_browser_t* cef_browser_host_create_browser_sync(const cef_window_info_t* windowInfo,
                                                    cef_client_t* client, const cef_string_t* url,
                                                    const cef_browser_settings_t* settings,
                                                    cef_request_context_t* request_context) {
  if (emu::RefusedForMissingRecord("cef_browser_host_create_browser_sync", windowInfo, client,
                                   settings, request_context)) {
    return nullptr;
  }
  if (emu::BrowserProcessRunning() && !emu::HasResult("cef_browser_host_create_browser_sync")) {
    Held<cef_client_t> held(cef::kAdopt, client);
    const Held<cef_request_context_t> contextHeld(cef::kAdopt, request_context);
    emu::Call("cef_browser_host_create_browser_sync",
              emu::BrowserArguments(windowInfo, client, url, settings, request_context));
    try {
      // The new browser itself is the answer here, where the asynchronous entry point reduces it
      // to 1 or 0.
      return emu::CreateBrowser(std::move(held), url, true);
    } catch (...) {
      return nullptr;
    }
  }
  if (emu::RecordBrowserCreation("cef_browser_host_create_browser_sync", windowInfo, client, url,
                                 settings, request_context) == 0) {
    return nullptr;
  }
  // A number cannot stand for a browser, so any result other than 0 answers a new object without
  // behaviour. Its one reference belongs to the caller, who must release it.
  return (new emu::PlainObject<cef_browser_t>)->Record();
}

// The loop operations work in a browser process; elsewhere, or with a result
// set, they return at once.
void cef_do_message_loop_work() {
  // Read once, so that both decisions below agree. With a result set the call is recorded and no
  // work is done; without one, work is always requested, and the call is recorded only outside a
  // browser process.
  const bool resultSet = emu::HasResult("cef_do_message_loop_work");
  // In a running browser process the work shows in what it runs: a host that
  // pumps the loop thousands of times a second would fill the call record.
  if (!resultSet && emu::BrowserProcessRunning()) {
    emu::DoMessageLoopWork();
    return;
  }
  Call("cef_do_message_loop_work");
  if (!resultSet) emu::DoMessageLoopWork();
}
void cef_run_message_loop() {
  if (emu::HasResult("cef_run_message_loop")) {
    Call("cef_run_message_loop");
    return;
  }
  // Recorded before the loop is entered, so the call can already be read while the loop runs.
  Call("cef_run_message_loop");
  emu::RunMessageLoop();
}
void cef_quit_message_loop() {
  if (emu::HasResult("cef_quit_message_loop")) {
    Call("cef_quit_message_loop");
    return;
  }
  Call("cef_quit_message_loop");
  emu::QuitMessageLoop();
}

// Stringizing the name makes the recorded name, which is also the key for emu_set_result, match
// the exported function exactly.
#define EMU_RECORDED_ENTRY_POINT(name) \
  void name() {                        \
    Call(#name);                       \
  }
EMU_RECORDED_ENTRY_POINT(cef_enable_highdpi_support)
EMU_RECORDED_ENTRY_POINT(cef_refresh_web_plugins)
#undef EMU_RECORDED_ENTRY_POINT

#define EMU_RECORDED_PATH_ENTRY_POINT(name, parameter) \
  void name(const cef_string_t* parameter) {           \
    Call(#name, {{#parameter, Text(parameter)}});      \
  }
EMU_RECORDED_PATH_ENTRY_POINT(cef_add_web_plugin_path, path)
EMU_RECORDED_PATH_ENTRY_POINT(cef_add_web_plugin_directory, dir)
EMU_RECORDED_PATH_ENTRY_POINT(cef_remove_web_plugin_path, path)
EMU_RECORDED_PATH_ENTRY_POINT(cef_unregister_internal_web_plugin, path)
EMU_RECORDED_PATH_ENTRY_POINT(cef_force_web_plugin_shutdown, path)
EMU_RECORDED_PATH_ENTRY_POINT(cef_register_web_plugin_crash, path)
#undef EMU_RECORDED_PATH_ENTRY_POINT

void cef_set_osmodal_loop(int osModalLoop) {
  Call("cef_set_osmodal_loop", {{"os_modal_loop", osModalLoop}});
}

int cef_register_scheme_handler_factory(const cef_string_t* scheme_name,
                                        const cef_string_t* domain_name,
                                        cef_scheme_handler_factory_t* factory) {
  Held<cef_scheme_handler_factory_t> held(cef::kAdopt, factory);
  const long result =
      Call("cef_register_scheme_handler_factory", {{"scheme_name", Text(scheme_name)},
                                                   {"domain_name", Text(domain_name)},
                                                   {"factory", Address(factory)}});
  try {
    // The factory is kept only if a test has set a result other than 0; by default the call
    // answers 0 and `held` releases it on return. Registering a scheme again adds a second entry
    // and replaces nothing, and the domain is recorded but not kept with the factory.
    if (result != 0 && held) {
      emu::Keep(&emu::State::schemeFactories,
                std::pair(emu::CopyString(scheme_name), std::move(held)));
    }
  } catch (...) {
  }
  return static_cast<int>(result);
}

int cef_clear_scheme_handler_factories() {
  // The factories go whatever result is set, and their releases run before the call is recorded.
  emu::TakeKept(&emu::State::schemeFactories);
  return static_cast<int>(Call("cef_clear_scheme_handler_factories"));
}

int cef_add_cross_origin_whitelist_entry(const cef_string_t* source_origin,
                                         const cef_string_t* target_protocol,
                                         const cef_string_t* target_domain,
                                         int allow_target_subdomains) {
  return static_cast<int>(emu::WhitelistCall("cef_add_cross_origin_whitelist_entry", source_origin,
                                             target_protocol, target_domain,
                                             allow_target_subdomains));
}

int cef_remove_cross_origin_whitelist_entry(const cef_string_t* source_origin,
                                            const cef_string_t* target_protocol,
                                            const cef_string_t* target_domain,
                                            int allow_target_subdomains) {
  return static_cast<int>(emu::WhitelistCall("cef_remove_cross_origin_whitelist_entry",
                                             source_origin, target_protocol, target_domain,
                                             allow_target_subdomains));
}

int cef_clear_cross_origin_whitelist() {
  return static_cast<int>(Call("cef_clear_cross_origin_whitelist"));
}

// The visitor waits for emu_report_web_plugins.
void cef_visit_web_plugin_info(cef_web_plugin_info_visitor_t* visitor) {
  Held<cef_web_plugin_info_visitor_t> held(cef::kAdopt, visitor);
  Call("cef_visit_web_plugin_info", {{"visitor", Address(visitor)}});
  try {
    // There is no result to decide acceptance, so each visitor other than null is kept. If that
    // fails, its reference is released and the call stays recorded.
    if (held) emu::Keep(&emu::State::pluginVisitors, std::move(held));
  } catch (...) {
  }
}

// The callback waits for emu_answer_web_plugin_unstable.
void cef_is_web_plugin_unstable(const cef_string_t* path,
                                cef_web_plugin_unstable_callback_t* callback) {
  Held<cef_web_plugin_unstable_callback_t> held(cef::kAdopt, callback);
  Call("cef_is_web_plugin_unstable", {{"path", Text(path)}, {"callback", Address(callback)}});
  try {
    // The path is copied because the caller's string need not outlive this call, while the answer
    // comes later.
    if (held)
      emu::Keep(&emu::State::unstableQueries, std::pair(emu::CopyString(path), std::move(held)));
  } catch (...) {
  }
}

// Answers the full length without the terminator, so a caller can ask with a null buffer and then
// pass one a byte larger. With 10 bytes of text and a size of 4, 3 bytes and the terminator are
// written and 10 is answered. The cut counts bytes and may split a character.
size_t emu_calls_json(char* buffer, size_t size) {
  try {
    emu::State& s = emu::S();
    std::string text;
    {
      std::lock_guard lock(s.mutex);
      // Invalid UTF-8 is replaced in the output; the default handler would throw and lose the
      // whole record.
      text = emu::Json(s.calls).dump(-1, ' ', false, emu::Json::error_handler_t::replace);
    }
    if (buffer != nullptr && size > 0) {
      const size_t copied = std::min(size - 1, text.size());
      std::memcpy(buffer, text.data(), copied);
      buffer[copied] = '\0';
    }
    return text.size();
  } catch (...) {
    return 0;
  }
}

// Results set and objects kept are left as they are.
void emu_clear_calls(void) {
  emu::State& s = emu::S();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
}

void emu_set_result(const char* entry_name, long value) {
  if (entry_name == nullptr) return;
  try {
    emu::State& s = emu::S();
    std::lock_guard lock(s.mutex);
    // Setting a name again replaces its value. The entry's mere presence also matters: HasResult
    // then stops browsers from being made and the loop operations from running, even for 0.
    s.results[entry_name] = value;
  } catch (...) {
  }
}

int emu_request_scheme_handlers(const char* utf8_scheme_name, int count) {
  using namespace emu;
  try {
    const std::u16string scheme = utf::ToUtf16(utf8_scheme_name != nullptr ? utf8_scheme_name : "");
    // Copies with references of their own let `create` run unlocked, and keep a factory alive if
    // it clears the registrations meanwhile. The originals stay registered for further requests.
    std::vector<Held<cef_scheme_handler_factory_t>> factories;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      for (const auto& [name, factory] : s.schemeFactories) {
        if (name == scheme) factories.push_back(factory);
      }
    }
    // All handlers are alive together, so that two requests can be told apart.
    std::vector<Held<cef_resource_handler_t>> handlers;
    const cef_string_t schemeName = Borrowed(scheme);
    for (const auto& factory : factories) {
      const auto create = Slot(factory.get(), &cef_scheme_handler_factory_t::create);
      for (int i = 0; create != nullptr && i < count; ++i) {
        // Each object starts with one reference, kept here until the trace is written; Share adds
        // the one that `create` must release. Passing the first reference itself could leave a
        // dead object to trace.
        auto* browser = new PlainObject<cef_browser_t>;
        auto* frame = new PlainObject<cef_frame_t>;
        auto* request = new PlainObject<cef_request_t>;
        Held<cef_resource_handler_t> handler(
            cef::kAdopt, create(factory.get(), Share(browser->Record()), Share(frame->Record()),
                                &schemeName, Share(request->Record())));
        Trace("scheme_handler_created", {{"factory", Address(factory.get())},
                                         {"browser", Address(browser->Record())},
                                         {"frame", Address(frame->Record())},
                                         {"request", Address(request->Record())},
                                         {"handler", Address(handler.get())}});
        browser->Release();
        frame->Release();
        request->Release();
        // A null answer is traced but not counted. With two matching factories and a count of 3,
        // `create` runs six times, and one null among the answers gives 5.
        if (handler) handlers.push_back(std::move(handler));
      }
    }
    // The handlers are released on return, before the factories that made them, as locals are
    // destroyed in reverse order.
    return static_cast<int>(handlers.size());
  } catch (...) {
    return 0;
  }
}

int emu_report_web_plugins(int count) {
  using namespace emu;
  try {
    int reports = 0;
    // Taking the visitors makes each report their last: one without a `visit` slot, or any with a
    // count of 0, is released without being called.
    for (auto& visitor : TakeKept(&State::pluginVisitors)) {
      const auto visit = Slot(visitor.get(), &cef_web_plugin_info_visitor_t::visit);
      for (int i = 0; visit != nullptr && i < count; ++i) {
        auto* info = new PlainObject<cef_web_plugin_info_t>;
        const int answer = visit(visitor.get(), Share(info->Record()), i, count);
        Trace("web_plugin_visited", {{"visitor", Address(visitor.get())},
                                     {"info", Address(info->Record())},
                                     {"index", i},
                                     {"total", count},
                                     {"answer", answer}});
        info->Release();
        ++reports;
        // Ends this visitor's walk only, after the refused report was counted. With a count of 3,
        // a first visitor that stops at index 1 and a second that goes on to the end give 2 + 3 =
        // 5.
        if (answer == 0) break;
      }
      // Releases this visitor before the next one is called; otherwise all would live until the
      // loop ends.
      visitor.reset();
    }
    return reports;
  } catch (...) {
    return 0;
  }
}

int emu_answer_web_plugin_unstable(int unstable) {
  using namespace emu;
  try {
    int answers = 0;
    for (auto& [path, callback] : TakeKept(&State::unstableQueries)) {
      if (const auto answer =
              Slot(callback.get(), &cef_web_plugin_unstable_callback_t::is_unstable)) {
        // Points into the kept path, so it is valid only during the callback.
        const cef_string_t pathRecord = Borrowed(path);
        answer(callback.get(), &pathRecord, unstable);
        Trace("web_plugin_unstable_answered", {{"callback", Address(callback.get())},
                                               {"path", utf::ToUtf8(path)},
                                               {"unstable", unstable}});
        // Counts the callbacks actually called; one with an empty slot is still released below.
        ++answers;
      }
      callback.reset();
    }
    return answers;
  } catch (...) {
    return 0;
  }
}
