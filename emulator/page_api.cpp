// The page's window API: the script of page_api_script.h, run in each new
// main-frame context through the runtime's own script interface, and the
// one native function it asks for what only the emulator knows (storage,
// dialogs, navigation). Its script matches with the engine's own RegExp exec, so
// that no call of it changes the page's RegExp.$1 and the other legacy statics.
#include "emulator/page_api.h"

#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "emulator/browser.h"
#include "emulator/command_line.h"
#include "emulator/exports.h"
#include "emulator/object.h"
#include "emulator/page_api_script.h"
#include "emulator/page_storage.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "emulator/v8_context.h"
#include "platform/platform.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"

namespace emu {
namespace {

using Value = cef::CefRef<cef_v8value_t>;

// The user agent of the Chrome the runtime of this branch builds on
// (49.0.2623.110) for this platform; on Windows as on Windows 7, whatever
// the system's version.
std::u16string DefaultUserAgent() {
  const bool windows = platform::kPathSeparator == u'\\';
  return std::u16string(u"Mozilla/5.0 (") + (windows ? u"Windows NT 6.1" : u"X11; Linux x86_64") +
         u") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/49.0.2623.110 Safari/537.36";
}

std::u16string PlatformName() {
  return platform::kPathSeparator == u'\\' ? u"Win32" : u"Linux x86_64";
}

// A switch of the renderer's command line, as the browser process gave it;
// empty when absent.
std::u16string SwitchValue(std::u16string_view name) {
  const cef::CefRef<cef_command_line_t> line(cef::kAdopt, cef_command_line_get_global());
  if (!line) return {};
  const std::u16string* value = CommandLine::From(line.get())->FindSwitch(name);
  return value != nullptr ? *value : std::u16string();
}

struct AcceptLanguages {
  std::mutex mutex;
  std::map<int, std::u16string> byBrowser;
};

AcceptLanguages& Languages() {
  static AcceptLanguages languages;
  return languages;
}

std::u16string LanguagesOf(int browser) {
  {
    AcceptLanguages& languages = Languages();
    std::lock_guard lock(languages.mutex);
    const auto found = languages.byBrowser.find(browser);
    if (found != languages.byBrowser.end() && !found->second.empty()) return found->second;
  }
  const std::u16string locale = SwitchValue(u"lang");
  return locale.empty() ? u"en-US" : locale;
}

// The browser of the context whose script runs.
cef::CefRef<cef_browser_t> CurrentBrowser() {
  const cef::CefRef<cef_v8context_t> context(cef::kAdopt, cef_v8context_get_current_context());
  if (!context) return {};
  return cef::CefRef<cef_browser_t>(cef::kAdopt, context->get_browser(context.get()));
}

Value String(std::u16string_view text) {
  const cef_string_t record{reinterpret_cast<char16*>(const_cast<char16_t*>(text.data())),
                            text.size(), nullptr};
  return Value(cef::kAdopt, cef_v8value_create_string(&record));
}

Value Optional(const std::optional<std::u16string>& text) {
  return text.has_value() ? String(*text) : Value(cef::kAdopt, cef_v8value_create_null());
}

std::u16string TextOf(cef_v8value_t* value) {
  if (value == nullptr || value->is_string(value) == 0) return {};
  return TakeString(value->get_string_value(value));
}

// The one native function of the page's script: host(operation, ...).
// Called only by that script, with the arguments it promises.
class PageHost final : public Object<cef_v8handler_t> {
 public:
  explicit PageHost(int browser) : FBrowser(browser) {
    Record()->execute = &Thunk<&PageHost::Execute>::Call;
  }

 private:
  int Execute(const cef_string_t*, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    const Value receiver(cef::kAdopt, object);
    std::vector<Value> given;
    for (size_t i = 0; i < count; ++i) given.emplace_back(cef::kAdopt, arguments[i]);
    std::vector<std::u16string> texts;
    for (const Value& value : given) texts.push_back(TextOf(value.get()));
    texts.resize(5);
    const std::u16string& operation = texts[0];
    Value result;
    if (operation == u"dialog") {
      result = Dialog(texts[1], texts[2], texts[3], texts[4]);
    } else if (operation == u"navigate") {
      Navigate(texts[1], texts[2]);
    } else if (operation == u"hash") {
      SetPageUrl(CurrentBrowser().get(), texts[1]);
    } else if (operation == u"random" && count > 1) {
      result = RandomBytes(given[1]->get_uint_value(given[1].get()));
    } else if (operation == u"storage_open") {
      FAreas.push_back(texts[1] == u"local" ? &page_storage::LocalArea(texts[2])
                                            : &page_storage::SessionArea(FBrowser, texts[2]));
      result = Value(cef::kAdopt, cef_v8value_create_int(static_cast<int32_t>(FAreas.size() - 1)));
    } else if (page_storage::Area* area = AreaOf(given)) {
      result = Storage(*area, operation, given, texts);
    }
    *retval = result ? result.detach() : cef_v8value_create_undefined();
    return 1;
  }

  page_storage::Area* AreaOf(const std::vector<Value>& given) const {
    if (given.size() < 2 || given[1]->is_int(given[1].get()) == 0) return nullptr;
    const int index = given[1]->get_int_value(given[1].get());
    return index >= 0 && static_cast<size_t>(index) < FAreas.size()
               ? FAreas[static_cast<size_t>(index)]
               : nullptr;
  }

  static Value Storage(page_storage::Area& area, const std::u16string& operation,
                       const std::vector<Value>& given, const std::vector<std::u16string>& texts) {
    if (operation == u"storage_get") return Optional(area.Get(texts[2]));
    if (operation == u"storage_set") {
      return Value(cef::kAdopt, cef_v8value_create_bool(area.Set(texts[2], texts[3]) ? 1 : 0));
    }
    if (operation == u"storage_remove") area.Remove(texts[2]);
    if (operation == u"storage_clear") area.Clear();
    if (operation == u"storage_length") {
      return Value(cef::kAdopt, cef_v8value_create_int(static_cast<int32_t>(area.Length())));
    }
    if (operation == u"storage_key" && given.size() > 2) {
      const double index = given[2]->get_double_value(given[2].get());
      return Optional(area.Key(static_cast<size_t>(index)));
    }
    return {};
  }

  // `count` bytes of the system's entropy, each a character of the string.
  static Value RandomBytes(uint32_t count) {
    thread_local std::random_device source;
    std::u16string bytes(count, u'\0');
    for (char16_t& byte : bytes) byte = static_cast<char16_t>(source() & 0xFF);
    return String(bytes);
  }

  // A local document (a file, or the empty page) loads when the emulator's
  // browser process serves the page; anything else, or without one, the
  // page stays where it is.
  void Navigate(const std::u16string& url, const std::u16string& by) const {
    std::u16string scheme = url.substr(0, 5);
    for (char16_t& c : scheme) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    const bool local = scheme == u"file:" || url == u"about:blank";
    const char* refusal = !local                                       ? "not_local"
                          : !NavigatePage(CurrentBrowser().get(), url) ? "no_browser_process"
                                                                       : nullptr;
    Json fields = {{"browser", FBrowser}, {"url", utf::ToUtf8(url)}, {"by", utf::ToUtf8(by)}};
    if (refusal == nullptr) return Trace("navigation_requested", fields);
    fields["reason"] = refusal;
    Trace("navigation_refused", fields);
  }

  // The browser process's client answers, the page waiting; with no window
  // to show, a dialog nobody answers is dismissed at once: alert returns,
  // confirm answers false, prompt null.
  Value Dialog(const std::u16string& type, const std::u16string& message,
               const std::u16string& defaultText, const std::u16string& origin) const {
    const int kind = type == u"prompt" ? 2 : type == u"confirm" ? 1 : 0;
    const DialogAnswer answer =
        RunPageDialog(CurrentBrowser().get(), kind, message, defaultText, origin)
            .value_or(DialogAnswer{});
    Json fields = {
        {"browser", FBrowser}, {"type", utf::ToUtf8(type)}, {"message", utf::ToUtf8(message)}};
    if (kind == 2) fields["default_prompt_text"] = utf::ToUtf8(defaultText);
    fields["answer"] = answer.byHandler ? "handler" : "dismissed";
    if (answer.byHandler) fields["success"] = answer.success;
    if (answer.byHandler && kind == 2) fields["user_input"] = utf::ToUtf8(answer.input);
    Trace("javascript_dialog", fields);
    const bool accepted = answer.byHandler && answer.success;
    if (kind == 1) return Value(cef::kAdopt, cef_v8value_create_bool(accepted ? 1 : 0));
    if (kind == 2) {
      return accepted ? String(answer.input) : Value(cef::kAdopt, cef_v8value_create_null());
    }
    return {};
  }

  const int FBrowser;
  std::vector<page_storage::Area*> FAreas;
};

Value NewHostFunction(int browser) {
  const cef::CefStringIn name(u"host");
  return Value(cef::kAdopt, cef_v8value_create_function(
                                name.get(), cef::MakeCefObject<PageHost>(browser).detach()));
}

void Failed(const char* step, std::u16string message = {}) {
  Trace("page_api_failed", {{"step", step}, {"message", utf::ToUtf8(message)}});
}

void Install(cef_v8context_t* context, int browser, const std::u16string& url) {
  const cef::CefStringIn code(kPageApiScript);
  cef_v8value_t* made = nullptr;
  cef_v8exception_t* thrown = nullptr;
  if (context->eval(context, code.get(), &made, &thrown) == 0) {
    const cef::CefRef<cef_v8exception_t> exception(cef::kAdopt, thrown);
    Failed("compile", TakeString(exception ? exception->get_message(exception.get()) : nullptr));
    return;
  }
  const Value installer(cef::kAdopt, made);
  const Value global(cef::kAdopt, context->get_global(context));
  const std::u16string agent = SwitchValue(u"user-agent");
  std::vector<Value> arguments{global,
                               String(url),
                               String(agent.empty() ? DefaultUserAgent() : agent),
                               String(LanguagesOf(browser)),
                               String(PlatformName()),
                               NewHostFunction(browser),
                               Value(cef::kAdopt, OwnRegExpExec(context))};
  std::vector<cef_v8value_t*> handedOver;
  for (const Value& argument : arguments) {
    if (!argument) return Failed("arguments");
  }
  for (const Value& argument : arguments) handedOver.push_back(argument.share());
  const Value result(
      cef::kAdopt,
      installer->execute_function(installer.get(), nullptr, handedOver.size(), handedOver.data()));
  if (!result) Failed("install");
}

}  // namespace

void InstallPageApi(cef_v8context_t* context, cef_browser_t* browser, cef_frame_t* frame) {
  if (context->enter(context) == 0) return Failed("enter");
  std::u16string text = TakeString(frame->get_url(frame));
  if (text.empty()) text = u"about:blank";
  Install(context, browser->get_identifier(browser), text);
  context->exit(context);
}

void SetAcceptLanguages(int browser, std::u16string languages) {
  AcceptLanguages& all = Languages();
  std::lock_guard lock(all.mutex);
  all.byBrowser[browser] = std::move(languages);
}

}  // namespace emu
