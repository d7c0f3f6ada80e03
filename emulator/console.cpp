// A page's console, built on the runtime's own script interface (a function
// per method, one handler behind them), so that it needs nothing of the
// engine. Its text is what Chrome 49's console hands the browser process:
// the first argument's string conversion (the developer tools' formatting of
// the rest, %s and the like, happens in their window, never reaches the
// host), and the call's script and line.
#include "emulator/console.h"

#include <charconv>
#include <chrono>
#include <map>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "emulator/browser.h"
#include "emulator/exports.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "emulator/v8_context.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"

namespace emu {

namespace {

using Value = cef::CefRef<cef_v8value_t>;
using Clock = std::chrono::steady_clock;

// What a method makes of its arguments.
enum class Kind {
  // The first argument's text; a call without arguments says nothing.
  kText,
  // The same, an empty text for a call without arguments.
  kTextOrEmpty,
  // When the first argument is falsy, the second's text (or an empty one).
  kAssert,
  // "TITLE: N", counted per title, or per call site without one.
  kCount,
  // timeEnd says "TITLE: N.NNNms" since the title's time; both need a
  // title that is neither null nor undefined.
  kTime,
  kTimeEnd,
  kNothing,
};

struct Method {
  const char16_t* name;
  Kind kind;
  const char* level;
};

// Chrome 49's console methods, with the level each gives its line.
constexpr Method kMethods[] = {
    {u"log", Kind::kText, "log"},
    {u"info", Kind::kText, "info"},
    {u"warn", Kind::kText, "warning"},
    {u"error", Kind::kText, "error"},
    {u"debug", Kind::kText, "debug"},
    {u"dir", Kind::kText, "log"},
    {u"dirxml", Kind::kText, "log"},
    {u"table", Kind::kText, "log"},
    {u"trace", Kind::kTextOrEmpty, "log"},
    {u"group", Kind::kTextOrEmpty, "log"},
    {u"groupCollapsed", Kind::kTextOrEmpty, "log"},
    {u"assert", Kind::kAssert, "error"},
    {u"count", Kind::kCount, "debug"},
    {u"time", Kind::kTime, "debug"},
    {u"timeEnd", Kind::kTimeEnd, "debug"},
    {u"groupEnd", Kind::kNothing, "log"},
    {u"clear", Kind::kNothing, "log"},
    {u"markTimeline", Kind::kNothing, "log"},
    {u"profile", Kind::kNothing, "log"},
    {u"profileEnd", Kind::kNothing, "log"},
    {u"timeStamp", Kind::kNothing, "log"},
    {u"timeline", Kind::kNothing, "log"},
    {u"timelineEnd", Kind::kNothing, "log"},
};

bool IsNullish(cef_v8value_t* value) {
  return value->is_undefined(value) || value->is_null(value);
}

// The value's ToBoolean.
bool Truthy(cef_v8value_t* value) {
  if (IsNullish(value)) return false;
  if (value->is_bool(value)) return value->get_bool_value(value) != 0;
  if (value->is_double(value)) {
    const double number = value->get_double_value(value);
    return number != 0 && number == number;
  }
  if (value->is_string(value)) return !TakeString(value->get_string_value(value)).empty();
  return true;
}

// The value's string conversion, as the page's String gives it; none when
// the conversion threw, which goes on to the console's caller.
std::optional<std::u16string> Text(cef_v8value_t* value) {
  if (value->is_string(value)) return TakeString(value->get_string_value(value));
  const cef::CefRef<cef_v8context_t> context(cef::kAdopt, cef_v8context_get_current_context());
  if (!context) return std::u16string();
  const Value global(cef::kAdopt, context->get_global(context.get()));
  const cef::CefStringIn name(u"String");
  const Value convert(cef::kAdopt, global->get_value_bykey(global.get(), name.get()));
  if (!convert || !convert->is_function(convert.get())) return std::u16string();
  convert->set_rethrow_exceptions(convert.get(), 1);
  cef_v8value_t* argument = Share(value);
  const Value text(cef::kAdopt, convert->execute_function(convert.get(), nullptr, 1, &argument));
  if (!text) return std::nullopt;
  return text->is_string(text.get()) ? TakeString(text->get_string_value(text.get()))
                                     : std::u16string();
}

// Every method of one page's console; its timers and counts are the page's.
class Console final : public Object<cef_v8handler_t> {
 public:
  explicit Console(std::weak_ptr<Page> page) : FPage(std::move(page)) {
    Record()->execute = &Thunk<&Console::Execute>::Call;
  }

 private:
  bool Execute(const std::u16string& name, const Value&, const std::vector<Value>& arguments,
               Value&, std::u16string&) {
    for (const Method& method : kMethods) {
      if (name == method.name) Call(method, arguments);
    }
    return true;
  }

  void Call(const Method& method, const std::vector<Value>& arguments) {
    cef_v8value_t* first = arguments.empty() ? nullptr : arguments[0].get();
    switch (method.kind) {
      case Kind::kText:
        if (first != nullptr) SayTextOf(method, first);
        return;
      case Kind::kTextOrEmpty:
        SayTextOrEmpty(method, first);
        return;
      case Kind::kAssert:
        if (first != nullptr && Truthy(first)) return;
        SayTextOrEmpty(method, arguments.size() > 1 ? arguments[1].get() : nullptr);
        return;
      case Kind::kCount:
        Count(method, first);
        return;
      case Kind::kTime:
        if (const std::optional<std::u16string> title = Title(first)) {
          // A timer running keeps its start.
          FTimers.emplace(*title, Clock::now());
        }
        return;
      case Kind::kTimeEnd:
        TimeEnd(method, first);
        return;
      case Kind::kNothing:
        return;
    }
  }

  // A timer's or count's title: none for none, null or undefined, or
  // when its conversion threw.
  static std::optional<std::u16string> Title(cef_v8value_t* value) {
    if (value == nullptr || IsNullish(value)) return std::nullopt;
    return Text(value);
  }

  void Count(const Method& method, cef_v8value_t* first) {
    std::u16string title;
    if (first != nullptr && !IsNullish(first)) {
      const std::optional<std::u16string> text = Text(first);
      if (!text) return;
      title = *text;
    }
    std::u16string key = title + u"@";
    if (title.empty()) {
      const std::shared_ptr<Page> page = FPage.lock();
      const ConsoleMessage where = Caller(page.get());
      key = where.source + u":" + utf::Decimal(where.line);
    }
    const long count = ++FCounts[key];
    Say(method, title + u": " + utf::Decimal(count));
  }

  void TimeEnd(const Method& method, cef_v8value_t* first) {
    const std::optional<std::u16string> title = Title(first);
    if (!title) return;
    const auto found = FTimers.find(*title);
    if (found == FTimers.end()) return;
    const double elapsed =
        std::chrono::duration<double, std::milli>(Clock::now() - found->second).count();
    FTimers.erase(found);
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, elapsed, std::chars_format::fixed, 3);
    Say(method, *title + u": " + utf::ToUtf16(std::string(digits, written.ptr)) + u"ms");
  }

  void SayTextOf(const Method& method, cef_v8value_t* value) {
    if (const std::optional<std::u16string> text = Text(value)) Say(method, *text);
  }
  // `value` may be none.
  void SayTextOrEmpty(const Method& method, cef_v8value_t* value) {
    if (value == nullptr) {
      Say(method, u"");
    } else {
      SayTextOf(method, value);
    }
  }

  void Say(const Method& method, const std::u16string& text) {
    const std::shared_ptr<Page> page = FPage.lock();
    ConsoleMessage message = Caller(page.get());
    message.level = method.level;
    message.message = text;
    // A copy: the sink may close the page.
    const ConsoleSink sink = page != nullptr ? IdentityOf(*page).console : nullptr;
    if (sink && sink(message)) return;
    Trace("console_message_unsent", {{"level", message.level},
                                     {"message", utf::ToUtf8(message.message)},
                                     {"source", utf::ToUtf8(message.source)},
                                     {"line", message.line}});
  }

  // The script and line of the call; nothing when no script called. `page`
  // may be none.
  static ConsoleMessage Caller(const Page* page) {
    ConsoleMessage where;
    const cef::CefRef<cef_v8stack_trace_t> trace(cef::kAdopt, cef_v8stack_trace_get_current(1));
    if (!trace || trace->get_frame_count(trace.get()) < 1) return where;
    const cef::CefRef<cef_v8stack_frame_t> frame(cef::kAdopt, trace->get_frame(trace.get(), 0));
    if (!frame) return where;
    where.source = TakeString(frame->get_script_name(frame.get()));
    // The runtime reports the document's URL for a page script.
    if (where.source == kPageScriptName && page != nullptr) where.source = IdentityOf(*page).url;
    where.line = frame->get_line_number(frame.get());
    return where;
  }

  const std::weak_ptr<Page> FPage;
  std::map<std::u16string, Clock::time_point> FTimers;
  std::map<std::u16string, long> FCounts;
};

enum Field : size_t { kLevel, kMessage, kSource, kLine, kFields };

}  // namespace

void DefineConsole(cef_v8context_t* context, std::weak_ptr<Page> page) {
  const CurrentContextScope current(context);
  const cef::CefRef<cef_v8handler_t> handler(cef::kAdopt, (new Console(std::move(page)))->Record());
  const Value console(cef::kAdopt, cef_v8value_create_object(nullptr));
  if (!console) return;
  for (const Method& method : kMethods) {
    const cef::CefStringIn name(method.name);
    const Value function(cef::kAdopt, cef_v8value_create_function(name.get(), handler.share()));
    console->set_value_bykey(console.get(), name.get(), function.share(),
                             V8_PROPERTY_ATTRIBUTE_NONE);
  }
  const Value global(cef::kAdopt, context->get_global(context));
  const cef::CefStringIn name(u"console");
  global->set_value_bykey(global.get(), name.get(), console.share(), V8_PROPERTY_ATTRIBUTE_NONE);
}

channel::Message ConsoleFrame(const ConsoleMessage& message) {
  channel::List fields(kFields);
  fields[kLevel].Data = utf::ToUtf16(message.level);
  fields[kMessage].Data = message.message;
  fields[kSource].Data = message.source;
  fields[kLine].Data = int32_t{message.line};
  return {u"", std::move(fields)};
}

std::optional<ConsoleMessage> ReadConsoleFrame(const channel::Message& frame) {
  if (frame.Arguments.size() != kFields) return std::nullopt;
  const auto* level = std::get_if<std::u16string>(&frame.Arguments[kLevel].Data);
  const auto* text = std::get_if<std::u16string>(&frame.Arguments[kMessage].Data);
  const auto* source = std::get_if<std::u16string>(&frame.Arguments[kSource].Data);
  const auto* line = std::get_if<int32_t>(&frame.Arguments[kLine].Data);
  if (level == nullptr || text == nullptr || source == nullptr || line == nullptr) {
    return std::nullopt;
  }
  return ConsoleMessage{utf::ToUtf8(*level), *text, *source, *line};
}

void DeliverConsoleMessage(cef_client_t* client, cef_browser_t* browser, int id,
                           const ConsoleMessage& message) {
  Held<cef_display_handler_t> display;
  if (auto get = Slot(client, &cef_client_t::get_display_handler)) {
    display = Held<cef_display_handler_t>(cef::kAdopt, get(client));
  }
  int handled = 0;
  if (auto hear = Slot(display.get(), &cef_display_handler_t::on_console_message)) {
    const cef::CefStringIn text(message.message);
    const cef::CefStringIn source(message.source);
    // The browser carries a reference that the handler releases.
    handled = hear(display.get(), Share(browser), text.get(), source.get(), message.line);
  }
  Trace("console_message", {{"browser", id},
                            {"level", message.level},
                            {"message", utf::ToUtf8(message.message)},
                            {"source", utf::ToUtf8(message.source)},
                            {"line", message.line},
                            {"handled", handled != 0}});
}

}  // namespace emu
