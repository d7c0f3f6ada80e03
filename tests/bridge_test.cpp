// The render handler's process-message callback in-process on the emulator:
// the bridge's requests against a page's script context, their replies, the
// hook, the source check and run-in-render, with the reference audit clean
// after every case.
#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "channel/channel.h"
#include "core/VezaV.Core.App.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.Utils.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"
#include "tests/app_fixture.h"
#include "tools/host_messages.h"

namespace vezav_test {
namespace {

using channel::Value;

// The bridge's message names, as the host sends and awaits them.
constexpr char16_t kRequestName[] = u"@virozidadev_torender_jsextention";
constexpr char16_t kReplyName[] = u"@virozidadev_tobrowser_jsextention";
constexpr char16_t kRunInRenderName[] = u"@virozidadev_runinrender";

constexpr char kPage[] = R"(
var text = 'abc';
var num = 5;
var ratio = 1.5;
var yes = true;
var nothing = null;
var undef = undefined;
var obj = {a: 1};
var arr = [1, 2];
var when = new Date(0);
var inDeep = {list: [new Date(0)]};
var nested = {inner: {deep: 7}};
var cyclic = {}; cyclic.self = cyclic;
function named() {}
var big = 4294967295;
var mid = 3000000000;
var sparse = []; sparse.length = 4294967295;
var doubled = 1; for (var level = 0; level < 40; level++) doubled = [doubled, doubled];
)";

Value Null() {
  return Value{};
}
Value Str(std::u16string text) {
  return Value{std::move(text)};
}
Value Int(int32_t i) {
  return Value{i};
}

// The simple entries of a reply; other types are not expected there.
Value Entry(const cef::CefListValue& list, size_t index) {
  switch (list.GetType(index)) {
    case VTYPE_NULL:
      return Null();
    case VTYPE_BOOL:
      return Value{list.GetBool(index)};
    case VTYPE_INT:
      return Int(list.GetInt(index));
    case VTYPE_DOUBLE:
      return Value{list.GetDouble(index)};
    case VTYPE_STRING:
      return Str(list.GetString(index));
    default:
      ADD_FAILURE() << "unexpected entry type " << list.GetType(index);
      return Null();
  }
}

struct Sent {
  int target;
  channel::Message message;
};

// Counts the hook's calls and sets its flag when asked to.
struct Hook {
  int calls = 0;
  bool cancelOnEntry = false;
  std::optional<bool> answer;
  cef_process_id_t source = PID_BROWSER;
  void OnMessage(const cef::CefBrowser&, cef_process_id_t sourceProcess,
                 const cef::CefProcessMessage&, bool& Cancel) {
    ++calls;
    source = sourceProcess;
    cancelOnEntry = Cancel;
    if (answer) Cancel = *answer;
  }
};

class BridgeTest : public AppOnEmulator {
 protected:
  void SetUp() override {
    AppOnEmulator::SetUp();
    Emulator().BindEntryPoints();
  }
  void TearDown() override {
    for (const cef::CefBrowser& browser : FAnnounced) Release(browser);
    FAnnounced.clear();
    EXPECT_TRUE(TakeSent().empty()) << "every reply is checked";
    if (Emulator().IsLoaded()) {
      EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
    }
    AppOnEmulator::TearDown();
  }

  // A browser whose page has run, its main-frame context announced to the
  // handler as the runtime announces one (unless `announce` is false).
  cef::CefBrowser NewBrowser(int contextMode = EMU_CONTEXT_PAGE, bool announce = true,
                             const char* page = kPage) {
    const auto create = Emulator().Lookup<emu_create_browser_fn>("emu_create_browser");
    cef::CefBrowser browser(cef::kAdopt, create(page, contextMode));
    if (announce) Announce(browser);
    return browser;
  }

  // A browser whose page has no script: its main frame's context is made,
  // and announced to the product's handler, when the frame is first asked.
  // `kept` when the test's end is to release that context.
  cef::CefBrowser NewBrowserWithoutScript(bool kept = true) {
    const auto create = Emulator().Lookup<emu_create_browser_without_script_fn>(
        "emu_create_browser_without_script");
    cef::CefBrowser browser(cef::kAdopt, create(VezaV::VezaVRenderProcessHandler.share()));
    if (kept) FAnnounced.push_back(browser);
    return browser;
  }

  // An extension that throws, handed to the runtime directly: every
  // context's creation fails from now on.
  void BreakContextCreation() const {
    Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
    const cef::CefStringIn name(u"broken"), code(u"throw new Error('broken');");
    EXPECT_EQ(cefapi::cef_register_extension(name.get(), code.get(), nullptr), 1);
    Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  }

  void Announce(const cef::CefBrowser& browser) {
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
    const cef::CefFrame frame = browser.GetMainFrame();
    const cef::CefV8Context context = frame.GetV8Context();
    if (!context) return;
    handler->on_context_created(handler, browser.share(), frame.share(), context.share());
    FAnnounced.push_back(browser);
  }

  // The runtime's release of the browser's main-frame context.
  static void Release(const cef::CefBrowser& browser) {
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
    const cef::CefFrame frame = browser.GetMainFrame();
    const cef::CefV8Context context = frame.GetV8Context();
    if (!context) return;
    handler->on_context_released(handler, browser.share(), frame.share(), context.share());
  }

  static cef::CefProcessMessage NewMessage(std::u16string_view name,
                                           const channel::List& arguments) {
    return host::NewProcessMessage({std::u16string(name), arguments});
  }

  static cef::CefProcessMessage Request(const channel::List& arguments) {
    return NewMessage(kRequestName, arguments);
  }

  // The handled flag the callback answers.
  static bool Deliver(const cef::CefBrowser& browser, const cef::CefProcessMessage& message,
                      cef_process_id_t source = PID_BROWSER) {
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
    return handler->on_process_message_received(handler, browser.share(), source,
                                                message.share()) != 0;
  }

  std::vector<Sent> TakeSent() const {
    std::vector<Sent> sent;
    if (!Emulator().IsLoaded()) return sent;
    const auto take = Emulator().Lookup<emu_take_sent_message_fn>("emu_take_sent_message");
    int target = -1;
    while (cef_process_message_t* raw = take(&target)) {
      const cef::CefProcessMessage message(cef::kAdopt, raw);
      const cef::CefListValue list = message.GetArgumentList();
      Sent item{target, {message.GetName(), {}}};
      for (size_t i = 0; i < list.GetSize(); ++i) item.message.arguments.push_back(Entry(list, i));
      sent.push_back(std::move(item));
    }
    return sent;
  }

  // The one reply a request got: its result and error text, after checking
  // its name, target, size and identifier.
  std::pair<Value, std::u16string> Reply(const std::u16string& identifier) {
    const std::vector<Sent> sent = TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {Null(), u"(no reply)"};
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    const channel::Message& reply = sent[0].message;
    EXPECT_EQ(reply.name, kReplyName);
    EXPECT_EQ(reply.arguments.size(), 3u);
    if (reply.arguments.size() != 3) return {Null(), u"(malformed reply)"};
    EXPECT_EQ(reply.arguments[0], Str(identifier));
    const auto* error = std::get_if<std::u16string>(&reply.arguments[2].data);
    EXPECT_NE(error, nullptr);
    return {reply.arguments[1], error != nullptr ? *error : u""};
  }

  // Serves one request and answers its reply.
  std::pair<Value, std::u16string> Ask(const cef::CefBrowser& browser, int kind,
                                       const std::u16string& text) {
    EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(kind), Str(text)})));
    return Reply(u"id");
  }

  Value Get(const cef::CefBrowser& browser, const std::u16string& name) {
    return Ask(browser, 0, name).first;
  }

  std::vector<cef::CefBrowser> FAnnounced;
};

TEST_F(BridgeTest, GetAndEvaluateReplyWithTheConvertedValueOrTheirError) {
  const std::u16string notConvertible = u"指定的JavaScript变量无法转换为 Variant";
  struct Case {
    int kind;
    std::u16string text;
    Value result;
    std::u16string error;
  };
  const Case cases[] = {
      {0, u"text", Str(u"abc"), u""},
      {0, u"num", Int(5), u""},
      {0, u"ratio", Value{1.5}, u""},
      {0, u"yes", Value{true}, u""},
      {0, u"named", Str(u"named"), u""},
      // Not a property of the global object, but it evaluates.
      {0, u"nested.inner.deep", Int(7), u""},
      {0, u"text.length", Int(3), u""},
      {0, u"missing", Null(), u"变量 missing 不存在或类型不匹配"},
      {0, u"nested.none.deep", Null(), u"变量 nested.none.deep 不存在或类型不匹配"},
      // Kinds without a list entry reply null.
      {0, u"nothing", Null(), u""},
      {0, u"undef", Null(), u""},
      {0, u"obj", Null(), u""},
      {0, u"arr", Null(), u""},
      // Whole numbers from 2^31 to 2^32-1 are unsigned: null, never wrapped.
      {0, u"4294967295", Null(), u""},
      {0, u"big", Null(), u""},
      {0, u"mid", Null(), u""},
      {3, u"big", Null(), u""},
      {3, u"3000000000", Null(), u""},
      {3, u"big - 4294967296", Int(-1), u""},
      {3, u"mid - 852516353", Int(2147483647), u""},
      {3, u"-mid", Value{-3000000000.0}, u""},
      // A value that does not convert still gets its reply, with the reason.
      {0, u"when", Null(), notConvertible},
      {0, u"inDeep", Null(), notConvertible},
      {0, u"cyclic", Null(), u"指定的JavaScript变量包含循环引用，无法转换为 Variant"},
      {3, u"1 + 1", Int(2), u""},
      // The reply's list keeps text as UTF-8: a lone surrogate arrives as U+FFFD.
      {3, u"text + '\\uD83D\\uDE00\\uDC00'", Str(u"abc\U0001F600\xFFFD"), u""},
      {3, u"new Date(0)", Null(), notConvertible},
      {3, u"undefined", Null(), u""},
  };
  const cef::CefBrowser browser = NewBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.text));
    const auto [result, error] = Ask(browser, c.kind, c.text);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(BridgeTest, AThrowingEvaluationRepliesE2WithTheExceptionsDetails) {
  const cef::CefBrowser browser = NewBrowser();
  const std::u16string code = u"var first = 1;\n  throw new Error('boom');";
  // What the engine reports for the same script, directly.
  const cef::CefV8Context context = browser.GetMainFrame().GetV8Context();
  ASSERT_TRUE(context.Enter());
  cef::CefV8Value ignored;
  cef::CefV8Exception exception;
  EXPECT_FALSE(context.Eval(code, ignored, exception));
  ASSERT_TRUE(exception);
  const std::u16string expected =
      u"执行脚本时发生异常：\r\n信息：Uncaught Error: boom\r\n位置:第 2 行 2 列\r\n脚本:\r\n"
      u"  throw new Error('boom');";
  EXPECT_TRUE(context.Exit());
  EXPECT_EQ(exception.GetLineNumber(), 2);
  EXPECT_EQ(exception.GetSourceLine(), u"  throw new Error('boom');");

  const auto [result, error] = Ask(browser, 3, code);
  EXPECT_EQ(result, Null());
  EXPECT_EQ(error, expected);
  const std::u16string start = u"执行脚本时发生异常：\r\n信息：";
  EXPECT_EQ(error.substr(0, start.size()), start);
  EXPECT_NE(error.find(u"boom"), std::u16string::npos);
  EXPECT_NE(error.find(u"\r\n位置:第 2 行 "), std::u16string::npos);
  const std::u16string end = u" 列\r\n脚本:\r\n  throw new Error('boom');";
  EXPECT_EQ(error.substr(error.size() - end.size()), end);
}

// What the page holds cannot keep a request from its reply: the conversion's
// budget refuses it, and the request is served as any other.
TEST_F(BridgeTest, ShapesBeyondTheBudgetGetTheNormalReplyWithTheLimit) {
  Hook hook;
  VezaV::VezaVApp->SetOnProcessMessageReceived(
      VezaV::TOnProcessMessageReceived::Bind<&Hook::OnMessage>(&hook));
  const std::u16string tooManyValues =
      u"指定的JavaScript变量包含超过 500000 个值，无法转换为 Variant";
  struct Case {
    int kind;
    std::u16string text;
    std::u16string error;
  };
  const Case cases[] = {
      {0, u"sparse", tooManyValues},
      {3, u"var a = []; a.length = 2147483647; a", tooManyValues},
      {0, u"doubled", tooManyValues},
      // Refused before their keys are listed.
      {3, u"new Uint8Array(10000000)", tooManyValues},
      {3, u"new Float64Array(2000000)", tooManyValues},
      {3, u"new String(new Array(2000001).join('x'))", tooManyValues},
      {3,
       u"(function () { for (var i = 0; i < 300000; i++) arguments[i] = i; arguments.length = "
       u"300000; return arguments; })()",
       tooManyValues},
      {3, u"var t = 'abcdefgh'; for (var i = 0; i < 22; i++) t = t + t; [t, '!']",
       u"指定的JavaScript变量的文本超过 67108864 字节，无法转换为 Variant"},
      {3, u"new Proxy({}, {ownKeys: function () { throw new Error('keys'); }})",
       u"指定的JavaScript变量的属性无法列出，无法转换为 Variant"},
  };
  const cef::CefBrowser browser = NewBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.text));
    hook = Hook{};
    EXPECT_EQ(Ask(browser, c.kind, c.text), std::make_pair(Null(), c.error));
    EXPECT_EQ(hook.calls, 1);
    EXPECT_TRUE(hook.cancelOnEntry);
    EXPECT_EQ(cefapi::cef_v8context_in_context(), 0) << "the context is left";
  }
  // The renderer goes on serving.
  EXPECT_EQ(Get(browser, u"text"), Str(u"abc"));
  VezaV::VezaVApp->SetOnProcessMessageReceived({});
}

TEST_F(BridgeTest, AFailureWhileServingIsTheErrorTextOfItsReply) {
  struct Case {
    std::exception_ptr failure;
    std::u16string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(VezaV::Exception(u"自己的")), u"自己的"},
      {std::make_exception_ptr(std::bad_alloc()), u"处理请求时发生异常：内存不足"},
      {std::make_exception_ptr(std::length_error("basic_string::_M_create")),
       u"处理请求时发生异常：basic_string::_M_create"},
      {std::make_exception_ptr(std::runtime_error("\xE5\x87\xBA\xFF")),
       u"处理请求时发生异常：出\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.text));
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(VezaV::JsExtentionFailureText(e), c.text);
    }
  }
}

TEST_F(BridgeTest, AnExceptionsMessageIsCutSoTheReplyStaysBounded) {
  const cef::CefBrowser browser = NewBrowser();
  const cef::CefV8Context context = browser.GetMainFrame().GetV8Context();
  ASSERT_TRUE(context.Enter());
  // What the engine puts before an error's own text.
  cef::CefV8Value ignored;
  cef::CefV8Exception exception;
  EXPECT_FALSE(context.Eval(u"throw new Error('x')", ignored, exception));
  ASSERT_TRUE(exception);
  const size_t prefix = exception.GetMessage().size() - 1;
  // A message of some 70,000 units, a character outside the basic plane
  // straddling the cut at 65,536 units.
  const std::u16string code = u"var m = new Array(" + utf::Decimal(65535 - prefix + 1) +
                              u").join('m') + '\\uD83D\\uDE00';\n"
                              u"throw new Error(m + new Array(5000).join('z'));";
  EXPECT_FALSE(context.Eval(code, ignored, exception));
  ASSERT_TRUE(exception);
  const std::u16string message = exception.GetMessage();
  EXPECT_TRUE(context.Exit());
  ASSERT_EQ(message.find(u"\U0001F600"), 65535u) << "the fixture puts the pair across the cut";

  const auto [result, error] = Ask(browser, 3, code);
  EXPECT_EQ(result, Null());
  EXPECT_EQ(error, u"执行脚本时发生异常：\r\n信息：Uncaught Error: " +
                       std::u16string(65535 - 16, u'm') +
                       u"…\r\n位置:第 2 行 0 列\r\n脚本:\r\n"
                       u"throw new Error(m + new Array(5000).join('z'));");
}

// A 64 Mi-unit identifier, and a name E1 repeats, would each make a reply of
// some 128 MiB, past what the runtime carries in one message: the reply cuts
// what it echoes, fits, and the next request is answered as usual.
TEST_F(BridgeTest, RepliesToHugeIdentifiersAndNamesFitTheRuntimesMessageLimit) {
  constexpr size_t kRuntimeMessageLimit = 128u * 1024 * 1024;
  constexpr size_t kHuge = 64u << 20;
  const std::u16string cut = std::u16string(65536, u'x') + u"\u2026";
  const cef::CefBrowser browser = NewBrowser();
  // Each reply alone, taken from what the browser sent. The requests are
  // made in statements of their own, so that only the message keeps their
  // text.
  const auto expectReply = [&](const cef::CefProcessMessage& request,
                               const channel::Message& expected) {
    EXPECT_TRUE(Deliver(browser, request));
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "exactly one reply";
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    EXPECT_EQ(channel::Check(sent[0].message, kRuntimeMessageLimit), channel::Refusal::kNone);
    EXPECT_TRUE(sent[0].message == expected);
  };
  {
    SCOPED_TRACE("a huge identifier");
    const cef::CefProcessMessage request =
        Request({Str(std::u16string(kHuge, u'x')), Int(0), Str(u"text")});
    expectReply(request, {kReplyName, {Str(cut), Str(u"abc"), Str(u"")}});
  }
  {
    SCOPED_TRACE("a huge name");
    // The leading ')' keeps the evaluation fallback from compiling it all.
    const cef::CefProcessMessage request =
        Request({Str(u"name"), Int(0), Str(u")" + std::u16string(kHuge - 1, u'x'))});
    expectReply(request,
                {kReplyName,
                 {Str(u"name"), Null(), Str(u"变量 )" + cut.substr(1) + u" 不存在或类型不匹配")}});
  }
  expectReply(Request({Str(u"after"), Int(0), Str(u"text")}),
              {kReplyName, {Str(u"after"), Str(u"abc"), Str(u"")}});
}

// The runtime's eval of empty code fails and delivers no exception object.
TEST_F(BridgeTest, EvaluatingEmptyCodeRepliesTheNoExceptionText) {
  const cef::CefBrowser browser = NewBrowser();
  EXPECT_EQ(Ask(browser, 3, u""),
            std::make_pair(
                Null(), std::u16string(u"执行脚本时发生异常：\r\n信息：脚本引擎没有提供异常信息")));
}

// A thrown value that is no Error object reports the place the runtime gives
// it: the emulator's engine records none (line 0, no script line), where V8
// reports the throw statement's.
TEST_F(BridgeTest, ThrowingANumberReportsTheRuntimesPlace) {
  const cef::CefBrowser browser = NewBrowser();
  const auto [result, error] = Ask(browser, 3, u"var a = 1;\nvar b = 2;\n  throw 1;\n");
  EXPECT_EQ(result, Null());
  EXPECT_EQ(error, u"执行脚本时发生异常：\r\n信息：Uncaught 1\r\n位置:第 0 行 0 列\r\n脚本:\r\n");
}

// The runtime never takes a Proxy for an array, so a proxied array whose
// length read throws converts as an object (no list form: null, no error),
// and the renderer goes on.
TEST_F(BridgeTest, AProxiedArrayWhoseLengthReadThrowsConvertsAsAnObject) {
  const cef::CefBrowser browser = NewBrowser();
  const auto [result, error] =
      Ask(browser, 3,
          u"new Proxy([1, 2], {get: function (t, k) { if (k === 'length') throw new Error('len');"
          u" return t[k]; }})");
  EXPECT_EQ(result, Null());
  EXPECT_EQ(error, u"");
  EXPECT_EQ(Get(browser, u"text"), Str(u"abc"));
}

// A proxy as the global's prototype, every one of its 13 traps throwing:
// each kind of request that reaches a trap replies with what it threw (a get
// that cannot read the property, E1), the listing of the global is refused,
// and what the global holds itself is served as before.
TEST_F(BridgeTest, AProxyWhoseEveryTrapThrowsAsTheGlobalsPrototypeIsAnswered) {
  const cef::CefBrowser browser = NewBrowser(
      EMU_CONTEXT_PAGE, true,
      "var n = 42, traps = {};\n"
      "['getPrototypeOf', 'setPrototypeOf', 'isExtensible', 'preventExtensions',\n"
      " 'getOwnPropertyDescriptor', 'defineProperty', 'has', 'get', 'set', 'deleteProperty',\n"
      " 'ownKeys', 'apply', 'construct'].forEach(function (t) {\n"
      "  traps[t] = function () { throw new Error('trap'); }; });\n"
      "Object.setPrototypeOf(this, new Proxy(Object.getPrototypeOf(this), traps));\n");
  const std::u16string trapped =
      u"执行脚本时发生异常：\r\n信息：Uncaught Error: trap\r\n位置:第 5 行 27 列\r\n脚本:\r\n"
      u"  traps[t] = function () { throw new Error('trap'); }; });";
  struct Case {
    channel::List request;
    Value result;
    std::u16string error;
  };
  const Case cases[] = {
      {{Str(u"id"), Int(0), Str(u"n")}, Int(42), u""},
      {{Str(u"id"), Int(0), Str(u"absent")}, Null(), u"变量 absent 不存在或类型不匹配"},
      {{Str(u"id"), Int(2), Str(u"n")}, Value{true}, u""},
      {{Str(u"id"), Int(2), Str(u"absent")}, Null(), trapped},
      {{Str(u"id"), Int(1), Str(u"absent"), Int(1)}, Null(), trapped},
      {{Str(u"id"), Int(1), Str(u"n"), Int(7)}, Null(), u""},
      {{Str(u"id"), Int(3), Str(u"absent")}, Null(), trapped},
      {{Str(u"id"), Int(3), Str(u"n + 1")}, Int(8), u""},
      {{Str(u"id"), Int(3), Str(u"this")},
       Null(),
       u"指定的JavaScript变量的属性无法列出，无法转换为 Variant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(std::get<std::u16string>(c.request[2].data)));
    EXPECT_TRUE(Deliver(browser, Request(c.request)));
    EXPECT_EQ(Reply(u"id"), std::make_pair(c.result, c.error));
  }
}

TEST_F(BridgeTest, SetStoresTheFourValueTypesOnlyAndReportsWhatItCouldNotStore) {
  const std::u16string unwritable = u"设置的值类型无法写入：只能写入布尔值、整数、浮点数或字符串";
  struct Case {
    channel::List arguments;
    Value stored;  // the global's value afterwards, as a get reads it
    std::u16string error;
  };
  const Case cases[] = {
      {{Str(u"s"), Int(1), Str(u"target"), Str(u"new")}, Str(u"new"), u""},
      {{Str(u"s"), Int(1), Str(u"target"), Int(-3)}, Int(-3), u""},
      {{Str(u"s"), Int(1), Str(u"target"), Value{0.5}}, Value{0.5}, u""},
      {{Str(u"s"), Int(1), Str(u"target"), Value{true}}, Value{true}, u""},
      // Other types store nothing, and say so.
      {{Str(u"s"), Int(1), Str(u"target"), Null()}, Str(u"old"), unwritable},
      {{Str(u"s"), Int(1), Str(u"target"), Value{channel::Binary{1, 2}}}, Str(u"old"), unwritable},
      {{Str(u"s"), Int(1), Str(u"target"), Value{channel::Dictionary{{u"k", Str(u"v")}}}},
       Str(u"old"),
       unwritable},
      {{Str(u"s"), Int(1), Str(u"target"), Value{channel::List{Int(1)}}}, Str(u"old"), unwritable},
      // Other lengths store nothing, as the runtime's contract says.
      {{Str(u"s"), Int(1), Str(u"target")}, Str(u"old"), u""},
      {{Str(u"s"), Int(1), Str(u"target"), Str(u"new"), Str(u"extra")}, Str(u"old"), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    const cef::CefBrowser browser = NewBrowser();
    ASSERT_EQ(Ask(browser, 3, u"target = 'old'").first, Str(u"old"));
    EXPECT_TRUE(Deliver(browser, Request(c.arguments)));
    EXPECT_EQ(Reply(u"s"), std::make_pair(Null(), c.error));
    EXPECT_EQ(Get(browser, u"target"), c.stored);
  }
}

// A setter that throws stored nothing: E2 of what it threw. A read-only
// property declines the write without a throw, which the runtime reports as
// done.
TEST_F(BridgeTest, ASetWhoseSetterThrowsRepliesE2) {
  const cef::CefBrowser browser =
      NewBrowser(EMU_CONTEXT_PAGE, true,
                 "Object.defineProperty(this, 'guarded', {set: function (v) {\n"
                 "  throw new Error('no ' + v); }});\n"
                 "Object.defineProperty(this, 'fixed', {value: 1, writable: false});\n");
  EXPECT_TRUE(Deliver(browser, Request({Str(u"s"), Int(1), Str(u"guarded"), Str(u"way")})));
  EXPECT_EQ(
      Reply(u"s"),
      std::make_pair(Null(), std::u16string(u"执行脚本时发生异常：\r\n信息：Uncaught Error: no way"
                                            u"\r\n位置:第 2 行 2 列\r\n脚本:\r\n"
                                            u"  throw new Error('no ' + v); }});")));
  EXPECT_TRUE(Deliver(browser, Request({Str(u"s"), Int(1), Str(u"fixed"), Int(2)})));
  EXPECT_EQ(Reply(u"s"), std::make_pair(Null(), std::u16string()));
  EXPECT_EQ(Get(browser, u"fixed"), Int(1));
}

TEST_F(BridgeTest, HasTestsTheGlobalObjectWithoutEvaluating) {
  const cef::CefBrowser browser = NewBrowser();
  EXPECT_EQ(Ask(browser, 2, u"text"), std::make_pair(Value{true}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"undef"), std::make_pair(Value{true}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"missing"), std::make_pair(Value{false}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"nested.inner"), std::make_pair(Value{false}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"(sideEffect = 1)").first, Value{false});
  EXPECT_EQ(Ask(browser, 2, u"sideEffect").first, Value{false});
}

TEST_F(BridgeTest, TheKindIsTheLowEightBitsAndOtherKindsGetNoReply) {
  const cef::CefBrowser browser = NewBrowser();
  struct Case {
    int kind;
    std::optional<Value> result;  // none: no reply
  };
  const Case cases[] = {
      {256, Str(u"abc")}, {-256, Str(u"abc")}, {258, Value{true}},
      {4, std::nullopt},  {255, std::nullopt}, {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_TRUE(Deliver(browser, Request({Str(u"k"), Int(c.kind), Str(u"text")})));
    if (c.result) {
      EXPECT_EQ(Reply(u"k").first, *c.result);
    } else {
      EXPECT_TRUE(TakeSent().empty());
    }
  }
}

TEST_F(BridgeTest, MalformedRequestsAreReadAsTheRuntimeReadsThem) {
  const cef::CefBrowser browser = NewBrowser();
  struct Case {
    channel::List arguments;
    std::u16string identifier;
    Value result;
    std::u16string error;
  };
  const Case cases[] = {
      // No arguments: identifier and name empty, kind 0: a get of "", whose
      // evaluation of empty code fails.
      {{}, u"", Null(), u"变量  不存在或类型不匹配"},
      {{Str(u"only")}, u"only", Null(), u"变量  不存在或类型不匹配"},
      // An integer identifier reads as empty text, a text kind as 0.
      {{Int(7), Int(0), Str(u"text")}, u"", Str(u"abc"), u""},
      {{Str(u"x"), Str(u"3"), Str(u"text")}, u"x", Str(u"abc"), u""},
      {{Str(u"x"), Value{2.9}, Str(u"text")}, u"x", Str(u"abc"), u""},
      // A name that is no text reads as "".
      {{Str(u"x"), Null(), Value{channel::List{Str(u"text")}}},
       u"x",
       Null(),
       u"变量  不存在或类型不匹配"},
      {{Value{channel::Binary{0xFF}}, Int(0), Value{channel::Dictionary{}}},
       u"",
       Null(),
       u"变量  不存在或类型不匹配"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    EXPECT_TRUE(Deliver(browser, Request(c.arguments)));
    EXPECT_EQ(Reply(c.identifier), std::make_pair(c.result, c.error));
  }
}

// Only a context the runtime announced, and has not released, is served.
TEST_F(BridgeTest, WithoutAnAnnouncedEnterableContextEveryKindRepliesNullAndNoError) {
  struct Case {
    const char* what;
    int mode;
    bool announce;
    bool release;
  };
  const Case cases[] = {
      // The runtime announces no context whose creation failed.
      {"no context", EMU_CONTEXT_NONE, false, false},
      {"a context that cannot be entered", EMU_CONTEXT_NO_ENTRY, true, false},
      {"a context never announced", EMU_CONTEXT_PAGE, false, false},
      {"a context released", EMU_CONTEXT_PAGE, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cef::CefBrowser browser = NewBrowser(c.mode, c.announce);
    if (c.release) Release(browser);
    for (const int kind : {0, 2, 3}) {
      EXPECT_EQ(Ask(browser, kind, u"text"), std::make_pair(Null(), std::u16string()));
    }
    EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"text"), Str(u"v")})));
    EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
    EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"text"), Null()})));
    EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
  }
}

// The host's OnContextCreated event: how often it ran, and a request it
// serves itself from inside, once, when asked to.
struct ContextEvent {
  ContextEvent() {
    VezaV::VezaVApp->SetOnContextCreated(
        VezaV::TOnContextCreated::Bind<&ContextEvent::OnCreated>(this));
  }
  ~ContextEvent() { VezaV::VezaVApp->SetOnContextCreated({}); }
  ContextEvent(const ContextEvent&) = delete;
  ContextEvent& operator=(const ContextEvent&) = delete;

  int calls = 0;
  std::optional<cef::CefProcessMessage> nested;
  bool nestedHandled = false;
  void OnCreated(const cef::CefBrowser& browser, const cef::CefFrame&, const cef::CefV8Context&) {
    ++calls;
    if (!nested) return;
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
    nestedHandled = handler->on_process_message_received(handler, browser.share(), PID_BROWSER,
                                                         nested->share()) != 0;
    nested.reset();
  }
};

// A page without script has no context until the bridge asks its main frame:
// the runtime makes it inside that call and announces it, and the request is
// served against it; later requests find it announced.
TEST_F(BridgeTest, ARequestOnAPageWithoutScriptAsksTheFrameAndIsServedInTheContextMadeThen) {
  ContextEvent event;
  const cef::CefBrowser browser = NewBrowserWithoutScript();
  EXPECT_TRUE(Trace("script_context_created").empty());
  EXPECT_EQ(Ask(browser, 3, u"1 + 1"), std::make_pair(Int(2), std::u16string()));
  EXPECT_EQ(event.calls, 1) << "announced inside the request";
  const std::vector<nlohmann::json> created = Trace("script_context_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["by"], "get_v8context");
  EXPECT_EQ(Ask(browser, 0, u"missing"),
            std::make_pair(Null(), std::u16string(u"变量 missing 不存在或类型不匹配")));
  EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"stored"), Str(u"v")})));
  EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
  EXPECT_EQ(Ask(browser, 0, u"stored"), std::make_pair(Str(u"v"), std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"stored"), std::make_pair(Value{true}, std::u16string()));
  EXPECT_EQ(event.calls, 1);
  EXPECT_EQ(Trace("script_context_created").size(), 1u) << "made once";
}

// The announcement comes inside the bridge's own ask: a request the host
// serves from its OnContextCreated event is served against the new context
// too, and the outer request after it.
TEST_F(BridgeTest, ARequestServedInsideTheAnnouncementOfTheContextAskedForIsServedToo) {
  ContextEvent event;
  event.nested = Request({Str(u"inner"), Int(3), Str(u"'in' + 'ner'")});
  const cef::CefBrowser browser = NewBrowserWithoutScript();
  EXPECT_TRUE(Deliver(browser, Request({Str(u"outer"), Int(3), Str(u"'out' + 'er'")})));
  EXPECT_EQ(event.calls, 1);
  EXPECT_TRUE(event.nestedHandled);
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message.arguments, (channel::List{Str(u"inner"), Str(u"inner"), Str(u"")}));
  EXPECT_EQ(sent[1].message.arguments, (channel::List{Str(u"outer"), Str(u"outer"), Str(u"")}));
}

// A native function that releases the main frame's context of the script
// that calls it, as the runtime announces a release, from inside the script
// of a request; it returns 7.
class ReleasingFunction final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  ReleasingFunction() { Record()->execute = &Thunk<&ReleasingFunction::Execute>::Call; }

 private:
  int Execute(const cef_string_t*, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    const cef::CefV8Value receiver(cef::kAdopt, object);
    for (size_t i = 0; i < count; ++i) cef::CefV8Value(cef::kAdopt, arguments[i]);
    cef_v8context_t* current = cefapi::cef_v8context_get_current_context();
    const cef::CefBrowser browser(cef::kAdopt, current->get_browser(current));
    const cef::CefV8Context context(cef::kAdopt, current);
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
    handler->on_context_released(handler, browser.share(), browser.GetMainFrame().share(),
                                 context.share());
    *retval = cef::CefV8Value::CreateInt(7).detach();
    return 1;
  }
};

// The reader a request is served with stays whole when its context is
// released in the middle of the request; the next request finds no context
// announced, and the frame's, which was not announced again, is not used.
TEST_F(BridgeTest, AContextReleasedWhileItsRequestRunsLeavesThatRequestWhole) {
  const cef::CefBrowser browser = NewBrowser();
  const cef::CefV8Context context = browser.GetMainFrame().GetV8Context();
  ASSERT_TRUE(context.Enter());
  const cef::CefV8Value function = cef::CefV8Value::CreateFunction(
      u"releaseContext", cef::CefV8Handler(cef::MakeCefObject<ReleasingFunction>()));
  EXPECT_TRUE(
      context.GetGlobal().SetValue(u"releaseContext", function, V8_PROPERTY_ATTRIBUTE_NONE));
  ASSERT_TRUE(context.Exit());
  EXPECT_EQ(Ask(browser, 3, u"releaseContext() + text.length"),
            std::make_pair(Int(10), std::u16string()));
  EXPECT_EQ(Ask(browser, 0, u"text"), std::make_pair(Null(), std::u16string()));
}

// An extension that throws breaks every context's creation: the frame the
// bridge asks answers a context that wraps nothing, which is never used (it
// ends the renderer), and every request is answered null with no error.
TEST_F(BridgeTest, AFrameWhoseContextCannotBeMadeIsAnsweredNullWithoutUsingItsAnswer) {
  BreakContextCreation();
  ContextEvent event;
  const cef::CefBrowser browser = NewBrowserWithoutScript(false);
  for (const int kind : {0, 2, 3}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Ask(browser, kind, u"1 + 1"), std::make_pair(Null(), std::u16string()));
  }
  EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"text"), Str(u"v")})));
  EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
  EXPECT_EQ(event.calls, 0);
  EXPECT_EQ(Trace("context_creation_failed").size(), 4u) << "each request asked";
  EXPECT_TRUE(Trace("runtime_crash").empty());
}

// A value form named as the page's global will not have redefined, or as
// what the runtime's evaluation and our scripts read from the global,
// registers nothing, with the refused names before it: the next context is
// made with its reader, and requests that need the reader's built-ins (a
// date, a listing of members) are answered. A value listed after it is
// registered and read.
TEST_F(BridgeTest, RefusedValueFormNamesLeaveTheNextContextAndItsRequestsWhole) {
  LoadRuntime();
  const std::u16string notConvertible = u"指定的JavaScript变量无法转换为 Variant";
  size_t passes = 0;
  for (const std::u16string_view refused : VezaV::kRefusedValueNames) {
    const std::u16string name(refused);
    SCOPED_TRACE(utf::ToUtf8(name));
    VezaV::VezaVApp->RegisterClasses({{name, u"", {}, VezaV::TNativeValue(int32_t{424242})},
                                      {u"app", u"", {}, VezaV::TNativeValue(int32_t{5})}});
    StartScriptEngine();
    ++passes;
    EXPECT_EQ(Registered(), (std::vector<std::pair<std::string, bool>>(passes, {"app", true})));
    // The runtime announces no context whose creation failed.
    const cef::CefBrowser browser = NewBrowser(EMU_CONTEXT_PAGE, false);
    ASSERT_TRUE(Trace("context_creation_failed").empty());
    Announce(browser);
    EXPECT_EQ(Ask(browser, 3, u"1 + 1"), std::make_pair(Int(2), std::u16string()));
    EXPECT_EQ(Ask(browser, 0, u"app"), std::make_pair(Int(5), std::u16string()));
    EXPECT_EQ(Ask(browser, 3, u"this[" + VezaV::ScriptStringLiteral(name) + u"] !== 424242"),
              std::make_pair(Value{true}, std::u16string()));
    EXPECT_EQ(Ask(browser, 0, u"obj"), std::make_pair(Null(), std::u16string()));
    EXPECT_EQ(Ask(browser, 3, u"({list: [1.5, 'two', true, null, {three: 3}]})"),
              std::make_pair(Null(), std::u16string()));
    EXPECT_EQ(Ask(browser, 0, u"inDeep"), std::make_pair(Null(), notConvertible));
    EXPECT_EQ(Ask(browser, 0, u"cyclic").second,
              u"指定的JavaScript变量包含循环引用，无法转换为 Variant");
  }
}

// Names that merely resemble refused ones are the host's to take.
TEST_F(BridgeTest, ValueFormNamesResemblingRefusedOnesAreRegisteredAndRead) {
  LoadRuntime();
  const std::u16string names[] = {u"Window", u"evaluate", u"object", u"Top", u"vezavGuard"};
  std::vector<VezaV::TRegExtentionPar> entries;
  std::vector<std::pair<std::string, bool>> expected;
  for (size_t i = 0; i < std::size(names); ++i) {
    entries.push_back({names[i], u"", {}, VezaV::TNativeValue(static_cast<int32_t>(i + 10))});
    expected.emplace_back(utf::ToUtf8(names[i]), true);
  }
  VezaV::VezaVApp->RegisterClasses(entries);
  StartScriptEngine();
  EXPECT_EQ(Registered(), expected);
  const cef::CefBrowser browser = NewBrowser();
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(utf::ToUtf8(names[i]));
    EXPECT_EQ(Ask(browser, 0, names[i]),
              std::make_pair(Int(static_cast<int32_t>(i + 10)), std::u16string()));
  }
  EXPECT_EQ(Ask(browser, 3, u"1 + 1"), std::make_pair(Int(2), std::u16string()));
}

TEST_F(BridgeTest, TheHookSeesEveryMessageWithTheHandledFlag) {
  Hook hook;
  VezaV::VezaVApp->SetOnProcessMessageReceived(
      VezaV::TOnProcessMessageReceived::Bind<&Hook::OnMessage>(&hook));
  const cef::CefBrowser browser = NewBrowser();
  struct Case {
    std::u16string name;
    cef_process_id_t source;
    std::optional<bool> answer;
    bool cancelOnEntry;
    bool handled;
    bool replied;
  };
  const std::u16string request(kRequestName);
  const Case cases[] = {
      {request, PID_BROWSER, std::nullopt, true, true, true},
      {request, PID_BROWSER, false, true, false, true},
      {u"host-message", PID_BROWSER, std::nullopt, false, false, false},
      {u"host-message", PID_BROWSER, true, false, true, false},
      // Names compare exactly.
      {u"@VIROZIDADEV_TORENDER_JSEXTENTION", PID_BROWSER, std::nullopt, false, false, false},
      // Another renderer is not served; the hook still sees it.
      {request, PID_RENDERER, std::nullopt, false, false, false},
      {kRunInRenderName, PID_RENDERER, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.name) + " from " + std::to_string(c.source));
    hook = Hook{};
    hook.answer = c.answer;
    const cef::CefProcessMessage message =
        NewMessage(c.name, {Str(u"h"), Int(0), Str(u"text"), Str(u"0")});
    EXPECT_EQ(Deliver(browser, message, c.source), c.handled);
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.source, c.source);
    EXPECT_EQ(hook.cancelOnEntry, c.cancelOnEntry);
    if (c.replied) {
      EXPECT_EQ(Reply(u"h").first, Str(u"abc"));
    } else {
      EXPECT_TRUE(TakeSent().empty());
    }
  }
  VezaV::VezaVApp->SetOnProcessMessageReceived({});
}

// The parser alone: what a message asks of the bridge, its arguments read as
// the runtime reads them, before anything is served.
TEST_F(BridgeTest, ParsingDecidesWhatEachMessageAsks) {
  using VezaV::TBridgeRequest;
  using VezaV::TBridgeStatus;
  using VezaV::TPlainValue;
  using Kind = VezaV::TJsExtentionKind;
  const auto request = [](Kind kind, std::u16string id, std::u16string text,
                          std::optional<TPlainValue> value = std::nullopt) {
    TBridgeRequest parsed;
    parsed.status = TBridgeStatus::Request;
    parsed.kind = kind;
    parsed.id = std::move(id);
    parsed.text = std::move(text);
    parsed.value = std::move(value);
    return parsed;
  };
  const auto runInRender = [](uint32_t data, uint32_t callback, int32_t number) {
    TBridgeRequest parsed;
    parsed.status = TBridgeStatus::RunInRender;
    parsed.dataIdentity = data;
    parsed.callbackIdentity = callback;
    parsed.number = number;
    return parsed;
  };
  const auto only = [](TBridgeStatus status) {
    TBridgeRequest parsed;
    parsed.status = status;
    return parsed;
  };
  const std::u16string req = kRequestName;
  const std::u16string rir = kRunInRenderName;
  struct Case {
    const char* what;
    std::u16string name;
    cef_process_id_t source;
    std::optional<channel::List> arguments;  // none: no argument list
    TBridgeRequest expected;
  };
  const Case cases[] = {
      {"a get", req, PID_BROWSER, channel::List{Str(u"1"), Int(0), Str(u"text")},
       request(Kind::Get, u"1", u"text")},
      {"the kind's low 8 bits", req, PID_BROWSER,
       channel::List{Str(u"2"), Int(0x7F03), Str(u"1 + 1")},
       request(Kind::Evaluate, u"2", u"1 + 1")},
      {"-254 is a has", req, PID_BROWSER, channel::List{Str(u"h"), Int(-254), Str(u"x")},
       request(Kind::Has, u"h", u"x")},
      {"only a set has a value", req, PID_BROWSER,
       channel::List{Str(u"h"), Int(2), Str(u"x"), Str(u"v")}, request(Kind::Has, u"h", u"x")},
      {"a set of text", req, PID_BROWSER, channel::List{Str(u"s"), Int(1), Str(u"x"), Str(u"v")},
       request(Kind::Set, u"s", u"x", TPlainValue(std::u16string(u"v")))},
      {"a set of an integer", req, PID_BROWSER,
       channel::List{Str(u"s"), Int(1), Str(u"x"), Int(-3)},
       request(Kind::Set, u"s", u"x", TPlainValue(int32_t{-3}))},
      {"a set of a double", req, PID_BROWSER,
       channel::List{Str(u"s"), Int(257), Str(u"x"), Value{0.5}},
       request(Kind::Set, u"s", u"x", TPlainValue(0.5))},
      {"a set of a boolean", req, PID_BROWSER,
       channel::List{Str(u"s"), Int(1), Str(u"x"), Value{false}},
       request(Kind::Set, u"s", u"x", TPlainValue(false))},
      {"a set of null stores nothing", req, PID_BROWSER,
       channel::List{Str(u"s"), Int(1), Str(u"x"), Null()},
       request(Kind::Set, u"s", u"x", TPlainValue())},
      {"a set of a list stores nothing", req, PID_BROWSER,
       channel::List{Str(u"s"), Int(1), Str(u"x"), Value{channel::List{Int(1)}}},
       request(Kind::Set, u"s", u"x", TPlainValue())},
      {"a set of three arguments", req, PID_BROWSER, channel::List{Str(u"s"), Int(1), Str(u"x")},
       request(Kind::Set, u"s", u"x")},
      {"a set of five arguments", req, PID_BROWSER,
       channel::List{Str(u"s"), Int(1), Str(u"x"), Str(u"v"), Str(u"w")},
       request(Kind::Set, u"s", u"x")},
      {"no arguments: a get of nothing", req, PID_BROWSER, channel::List{},
       request(Kind::Get, u"", u"")},
      {"mistyped arguments read as empty text and 0", req, PID_BROWSER,
       channel::List{Int(7), Str(u"3"), Value{channel::List{Str(u"text")}}},
       request(Kind::Get, u"", u"")},
      {"a double kind reads as 0", req, PID_BROWSER,
       channel::List{Str(u"x"), Value{2.9}, Str(u"t")}, request(Kind::Get, u"x", u"t")},
      {"kind 4", req, PID_BROWSER, channel::List{Str(u"k"), Int(4), Str(u"t")},
       only(TBridgeStatus::RequestOfOtherKind)},
      {"kind -1", req, PID_BROWSER, channel::List{Str(u"k"), Int(-1), Str(u"t")},
       only(TBridgeStatus::RequestOfOtherKind)},
      {"a request without an argument list", req, PID_BROWSER, std::nullopt,
       only(TBridgeStatus::RequestWithoutArguments)},
      {"a request from another renderer", req, PID_RENDERER,
       channel::List{Str(u"1"), Int(0), Str(u"text")}, only(TBridgeStatus::Foreign)},
      {"names compare exactly", u"@VIROZIDADEV_TORENDER_JSEXTENTION", PID_BROWSER,
       channel::List{Str(u"1"), Int(0), Str(u"text")}, only(TBridgeStatus::Foreign)},
      {"a reply is no request", u"@virozidadev_tobrowser_jsextention", PID_BROWSER,
       channel::List{Str(u"1"), Int(0), Str(u"text")}, only(TBridgeStatus::Foreign)},
      {"run-in-render", rir, PID_BROWSER, channel::List{Str(u"DA7A"), Str(u"c0ffee"), Str(u"2a")},
       runInRender(0xDA7A, 0xC0FFEE, 42)},
      {"run-in-render's low 32 bits", rir, PID_BROWSER,
       channel::List{Str(u"100000000DA7A"), Str(u"0000000000000000000100c0ffee"),
                     Str(u"FFFFFFFFFFFFFFFF")},
       runInRender(0xDA7A, 0xC0FFEE, -1)},
      {"a fourth argument is not read", rir, PID_BROWSER,
       channel::List{Str(u"0"), Str(u"1"), Str(u"2"), Int(3)}, runInRender(0, 1, 2)},
      {"beyond 64 bits", rir, PID_BROWSER,
       channel::List{Str(u"0"), Str(u"10000000000000000"), Str(u"1")},
       only(TBridgeStatus::RunInRenderNotHexadecimal)},
      {"a prefix", rir, PID_BROWSER, channel::List{Str(u"0"), Str(u"0x1"), Str(u"1")},
       only(TBridgeStatus::RunInRenderNotHexadecimal)},
      {"a sign", rir, PID_BROWSER, channel::List{Str(u"-1"), Str(u"1"), Str(u"1")},
       only(TBridgeStatus::RunInRenderNotHexadecimal)},
      {"a space", rir, PID_BROWSER, channel::List{Str(u"0"), Str(u"1"), Str(u"1 ")},
       only(TBridgeStatus::RunInRenderNotHexadecimal)},
      {"an integer identity", rir, PID_BROWSER, channel::List{Str(u"0"), Int(1), Str(u"1")},
       only(TBridgeStatus::RunInRenderNotHexadecimal)},
      {"two arguments", rir, PID_BROWSER, channel::List{Str(u"0"), Str(u"1")},
       only(TBridgeStatus::RunInRenderNotHexadecimal)},
      {"run-in-render without an argument list", rir, PID_BROWSER, std::nullopt,
       only(TBridgeStatus::RunInRenderWithoutArguments)},
      {"run-in-render from another renderer", rir, PID_RENDERER,
       channel::List{Str(u"0"), Str(u"not hex"), Str(u"1")}, only(TBridgeStatus::Foreign)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message is kept: its argument list is valid only as long.
    const cef::CefProcessMessage message =
        c.arguments ? NewMessage(c.name, *c.arguments) : cef::CefProcessMessage();
    const cef::CefListValue arguments = message ? message.GetArgumentList() : cef::CefListValue();
    ASSERT_EQ(static_cast<bool>(arguments), c.arguments.has_value());
    const TBridgeRequest parsed = VezaV::ParseBridgeMessage(c.name, c.source, arguments);
    EXPECT_EQ(static_cast<int>(parsed.status), static_cast<int>(c.expected.status));
    EXPECT_EQ(parsed.kind, c.expected.kind);
    EXPECT_EQ(parsed.id, c.expected.id);
    EXPECT_EQ(parsed.text, c.expected.text);
    EXPECT_EQ(parsed.value.has_value(), c.expected.value.has_value());
    EXPECT_TRUE(parsed.value == c.expected.value) << "the set's value";
    EXPECT_EQ(parsed.dataIdentity, c.expected.dataIdentity);
    EXPECT_EQ(parsed.callbackIdentity, c.expected.callbackIdentity);
    EXPECT_EQ(parsed.number, c.expected.number);
  }
}

// A host's callback registered for run-in-render.
class RecordingCallback final : public VezaV::TRunInRenderCallback {
 public:
  void Execute(void* data, const cef::CefV8Context& context, int32_t number) override {
    ++calls;
    lastData = data;
    hadContext = static_cast<bool>(context);
    lastNumber = number;
  }
  int Count() const { return FCount.load(); }

  int calls = 0;
  void* lastData = nullptr;
  bool hadContext = false;
  int32_t lastNumber = 0;
};

TEST_F(BridgeTest, RunInRenderCallsOnlyRegisteredCallbacks) {
  Hook hook;
  VezaV::VezaVApp->SetOnProcessMessageReceived(
      VezaV::TOnProcessMessageReceived::Bind<&Hook::OnMessage>(&hook));
  int payload = 0;
  auto* callback = new RecordingCallback;  // our reference
  VezaV::RegisterRunInRenderCallback(0xC0FFEEu, callback);
  VezaV::RegisterRunInRenderData(0xDA7Au, &payload);
  ASSERT_EQ(callback->Count(), 2);

  struct Case {
    channel::List arguments;
    int calls;       // of the callback
    void* data;      // it received
    int32_t number;  // it received
    bool hooked;     // the hook saw the message
  };
  const Case cases[] = {
      {{Str(u"DA7A"), Str(u"c0ffee"), Str(u"2a")}, 1, &payload, 42, true},
      // The low 32 bits count.
      {{Str(u"100000000DA7A"), Str(u"100c0ffee"), Str(u"1FFFFFFFF")}, 1, &payload, -1, true},
      {{Str(u"0"), Str(u"C0FFEE"), Str(u"0")}, 1, nullptr, 0, true},
      // A callback of 0, an unregistered callback or data: nothing happens.
      {{Str(u"DA7A"), Str(u"0"), Str(u"1")}, 0, nullptr, 0, true},
      {{Str(u"DA7A"), Str(u"BAD"), Str(u"1")}, 0, nullptr, 0, true},
      {{Str(u"BAD"), Str(u"C0FFEE"), Str(u"1")}, 0, nullptr, 0, true},
      // Not hexadecimal: abandoned, the hook does not see it.
      {{Str(u"DA7A"), Str(u"0xC0FFEE"), Str(u"1")}, 0, nullptr, 0, false},
      {{Str(u"DA7A"), Str(u"C0FFEE"), Str(u"")}, 0, nullptr, 0, false},
      {{Str(u"DA7A"), Str(u" C0FFEE"), Str(u"1")}, 0, nullptr, 0, false},
      {{Str(u"DA7A"), Str(u"-1"), Str(u"1")}, 0, nullptr, 0, false},
      {{Str(u"DA7A"), Str(u"10000000000000000"), Str(u"1")}, 0, nullptr, 0, false},
      {{Str(u"DA7A"), Int(1), Str(u"1")}, 0, nullptr, 0, false},
      {{Str(u"DA7A"), Str(u"C0FFEE")}, 0, nullptr, 0, false},
  };
  const cef::CefBrowser browser = NewBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments.size()) + " " +
                 utf::ToUtf8(std::get_if<std::u16string>(&c.arguments[1].data) != nullptr
                                 ? std::get<std::u16string>(c.arguments[1].data)
                                 : u"(not text)"));
    callback->calls = 0;
    hook = Hook{};
    callback->AddRef();  // the sender's, for the message
    EXPECT_TRUE(Deliver(browser, NewMessage(kRunInRenderName, c.arguments)));
    EXPECT_EQ(callback->calls, c.calls);
    EXPECT_EQ(hook.calls, c.hooked ? 1 : 0);
    if (c.calls == 1) {
      EXPECT_EQ(callback->lastData, c.data);
      EXPECT_EQ(callback->lastNumber, c.number);
      EXPECT_TRUE(callback->hadContext);
    } else {
      callback->Release();  // nothing took the sender's reference
    }
    EXPECT_EQ(callback->Count(), 2) << "exactly the message's reference is given up";
    EXPECT_TRUE(TakeSent().empty());
  }

  // Once released, the context is no longer handed out.
  Release(browser);
  callback->AddRef();
  EXPECT_TRUE(
      Deliver(browser, NewMessage(kRunInRenderName, {Str(u"0"), Str(u"C0FFEE"), Str(u"7")})));
  EXPECT_EQ(callback->calls, 1);
  EXPECT_FALSE(callback->hadContext);

  VezaV::UnregisterRunInRenderCallback(0xC0FFEEu);
  VezaV::UnregisterRunInRenderData(0xDA7Au);
  EXPECT_EQ(callback->Count(), 1);
  callback->Release();
  VezaV::VezaVApp->SetOnProcessMessageReceived({});
}

// Run-in-render on a page without script asks the frame as a request does:
// the callback gets the context made then, or none when it cannot be made,
// never the frame's context that wraps nothing.
TEST_F(BridgeTest, RunInRenderOnAPageWithoutScriptGetsTheContextMadeWhenAsked) {
  auto* callback = new RecordingCallback;  // our reference
  VezaV::RegisterRunInRenderCallback(0xC0FFEEu, callback);
  const cef::CefBrowser browser = NewBrowserWithoutScript();
  callback->AddRef();  // the sender's, for the message
  EXPECT_TRUE(
      Deliver(browser, NewMessage(kRunInRenderName, {Str(u"0"), Str(u"C0FFEE"), Str(u"1")})));
  EXPECT_EQ(callback->calls, 1);
  EXPECT_TRUE(callback->hadContext);
  EXPECT_EQ(Trace("script_context_created").size(), 1u);

  // The next browser has the same identifier.
  Release(browser);
  BreakContextCreation();
  const cef::CefBrowser broken = NewBrowserWithoutScript(false);
  callback->AddRef();
  EXPECT_TRUE(
      Deliver(broken, NewMessage(kRunInRenderName, {Str(u"0"), Str(u"C0FFEE"), Str(u"2")})));
  EXPECT_EQ(callback->calls, 2);
  EXPECT_FALSE(callback->hadContext);
  EXPECT_EQ(Trace("context_creation_failed").size(), 1u);
  EXPECT_TRUE(TakeSent().empty());

  VezaV::UnregisterRunInRenderCallback(0xC0FFEEu);
  EXPECT_EQ(callback->Count(), 1);
  callback->Release();
}

TEST_F(BridgeTest, ModuleEndReleasesRegisteredCallbacks) {
  auto* callback = new RecordingCallback;
  VezaV::RegisterRunInRenderCallback(1, callback);
  VezaV::RegisterRunInRenderCallback(1, callback);  // replacing keeps one reference
  EXPECT_EQ(callback->Count(), 2);
  callback->Release();
  // The fixture's module end releases the registry's reference; its check of
  // live callback objects fails otherwise.
}

}  // namespace
}  // namespace vezav_test
