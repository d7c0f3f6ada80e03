// The render handler's process-message callback in-process on the emulator:
// the bridge's requests against a page's script context, their replies, the
// hook, the source check and run-in-render, with the reference audit clean
// after every case.
#include <gtest/gtest.h>

#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "channel/channel.h"
#include "core/VezaV.Core.App.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.ScriptBridge.h"
#include "render/VezaV.ScriptTree.h"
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
// Reply holds each plain reply to this name, while the structured bridge answers under a name of
// its own, so the two kinds of reply are told apart by name alone.
constexpr char16_t kReplyName[] = u"@virozidadev_tobrowser_jsextention";
// A message of this name carries three hexadecimal texts, in order the data identity, the callback
// identity and the number: "DA7A", "c0ffee", "2a" asks for the callback 0xC0FFEE with the data
// 0xDA7A and the number 42.
constexpr char16_t kRunInRenderName[] = u"@virozidadev_runinrender";

// The globals the cases ask for by name. Two are cheap to hold but enormous to walk: `sparse`
// claims 4294967295 elements and stores none, and `doubled` nests 40 pairs that share one array
// per level, so a walk without a limit would meet 2^40 leaves. `mid` and `big` lie between the
// largest int32, 2147483647, and 2^32.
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

// A Value made from nothing is the null of these tables. Entry returns the same for a VTYPE_NULL
// entry, so an expected and a received null compare equal.
Value Null() {
  return Value{};
}
// The text is taken by value and moved on, so a temporary of 64 Mi units, as the huge-identifier
// case passes, is not copied a second time here.
Value Str(std::u16string text) {
  return Value{std::move(text)};
}
// The int32_t parameter fixes which alternative the Value holds. Fractions and booleans are
// written as Value{1.5} and Value{true} in the tables, so that an expected type is as strict as an
// expected number.
Value Int(int32_t i) {
  return Value{i};
}

// The simple entries of a reply; other types are not expected there.
Value Entry(const cef::CefListValue& list, size_t index) {
  // The type is asked first because each getter reads one type; the tests expect a mistyped read
  // to give an empty default, which would pass here for a real value.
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
      // ADD_FAILURE records the failure and goes on, so a value still has to be returned. Lists,
      // binaries and dictionaries end up here, which is why the structured replies have a reader
      // of their own, TakeScriptReply.
      ADD_FAILURE() << "unexpected entry type " << list.GetType(index);
      return Null();
  }
}

// One message the renderer sent, copied out of the runtime's objects so that it can be compared
// after those are given back. The target is the process it was addressed to.
struct Sent {
  int target;
  channel::Message message;
};

// Counts the hook's calls and sets its flag when asked to.
struct Hook {
  // The cases reset a hook by assigning Hook{} to it. The object keeps its address that way, and
  // the binding made to it with Bind stays good.
  int calls = 0;
  // The flag as the handler passed it in: true when the bridge had already handled the message
  // before the hook was called.
  bool cancelOnEntry = false;
  // Empty leaves the handler's flag as it came. A value overwrites it, so false on a served
  // request makes the callback answer 0 although the reply has gone out.
  std::optional<bool> answer;
  cef_process_id_t source = PID_BROWSER;
  void OnMessage(const cef::CefBrowser&, cef_process_id_t sourceProcess,
                 const cef::CefProcessMessage&, bool& Cancel) {
    ++calls;
    source = sourceProcess;
    // The incoming flag has to be read before the next line may overwrite it, since Cancel is a
    // reference used in both directions.
    cancelOnEntry = Cancel;
    if (answer) Cancel = *answer;
  }
};

// Plays the runtime's part towards the product's render handler: it makes browsers on the
// emulator, announces and releases their contexts, delivers messages through the handler's C
// record and collects what was sent back. A test delivers a request, then has to take its reply,
// because TearDown fails on any message left over.
class BridgeTest : public AppOnEmulator {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so that the emulator is there for
    // everything this class does in between.
    AppOnEmulator::SetUp();
    Emulator().BindEntryPoints();
  }
  void TearDown() override {
    // Contexts are released while the runtime is still up, as it would do itself before a
    // shutdown. A test that called Release on its own leaves its browser in the list, so the
    // handler can be told of the same release twice.
    for (const cef::CefBrowser& browser : FAnnounced) Release(browser);
    // The list holds browser references. It is emptied before the base teardown so that none of
    // them is still held when the references are audited.
    FAnnounced.clear();
    // Taking drains the queue, so whatever is found here is a reply the test did not look at, for
    // example a second answer to one request.
    EXPECT_TRUE(TakeSent().empty()) << "every reply is checked";
    // The entry point is asked only while the runtime is loaded. An answer of 0 means that each
    // context entered during the test was left again, including on the paths where a request was
    // refused or threw.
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
    // kAdopt takes over the reference that `create` hands out. Adding one instead would leave a
    // reference over at the end of the test.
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
    // The emulator is given the handler here because it makes the announcement itself, later, from
    // inside the frame's GetV8Context. Announce is not called for such a browser.
    cef::CefBrowser browser(cef::kAdopt, create(VezaV::VezaVRenderProcessHandler.share()));
    // The browser is listed before it has a context; Release asks the frame for it at the end.
    // Where creation is broken the frame answers a context that wraps nothing, which Release would
    // take for a real one and pass on, so those tests ask for `kept` false.
    if (kept) FAnnounced.push_back(browser);
    return browser;
  }

  // An extension that throws, handed to the runtime directly: every
  // context's creation fails from now on.
  void BreakContextCreation() const {
    // The registration has to stand between the begin and the end call.
    Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
    // The two strings are named objects, not temporaries, because get() hands out pointers into
    // them that must last until the registration call returns.
    const cef::CefStringIn name(u"broken"), code(u"throw new Error('broken');");
    // Registering succeeds although the code throws: the code first runs when a context is made,
    // and it is that creation which fails.
    EXPECT_EQ(cefapi::cef_register_extension(name.get(), code.get(), nullptr), 1);
    Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  }

  // Tells the handler of the browser's main-frame context and remembers the browser for TearDown.
  // It is separate from NewBrowser so that a test can first check that the context was made at
  // all, or leave the announcement out.
  void Announce(const cef::CefBrowser& browser) {
    // Record gives the handler's C structure. The tests call through its function pointers, the
    // way the runtime does, so the wrapping of arguments is exercised too.
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
    const cef::CefFrame frame = browser.GetMainFrame();
    const cef::CefV8Context context = frame.GetV8Context();
    // A browser whose context creation failed has nothing to announce. It is not listed either, so
    // TearDown does not try to release it.
    if (!context) return;
    // Each share() passes on a reference of its own, which the callback gives up, as the runtime's
    // convention for object arguments has it. The local wrappers keep theirs.
    handler->on_context_created(handler, browser.share(), frame.share(), context.share());
    FAnnounced.push_back(browser);
  }

  // The runtime's release of the browser's main-frame context.
  static void Release(const cef::CefBrowser& browser) {
    // Only the handler is told: the frame keeps its context and can still answer it. That lets the
    // tests show that a released context is no longer used although the frame still has one.
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
    const cef::CefFrame frame = browser.GetMainFrame();
    const cef::CefV8Context context = frame.GetV8Context();
    if (!context) return;
    handler->on_context_released(handler, browser.share(), frame.share(), context.share());
  }

  // The name is copied into a string because the host's message owns its text; a view of a
  // constant would not fit there.
  static cef::CefProcessMessage NewMessage(std::u16string_view name,
                                           const channel::List& arguments) {
    return host::NewProcessMessage({std::u16string(name), arguments});
  }

  // Wraps the arguments as they are, without a check of count or type, so malformed requests can
  // be built the same way as good ones.
  static cef::CefProcessMessage Request(const channel::List& arguments) {
    return NewMessage(kRequestName, arguments);
  }

  // The handled flag the callback answers.
  static bool Deliver(const cef::CefBrowser& browser, const cef::CefProcessMessage& message,
                      cef_process_id_t source = PID_BROWSER) {
    // The message is passed with a reference of its own, so the caller's stays valid and the same
    // message could be delivered again. The call is synchronous: when it returns, any reply is
    // already waiting for TakeSent.
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
    return handler->on_process_message_received(handler, browser.share(), source,
                                                message.share()) != 0;
  }

  // Empties the emulator's queue, oldest message first. The nested-request test relies on that
  // order to see that the inner reply went out before the outer one.
  std::vector<Sent> TakeSent() const {
    std::vector<Sent> sent;
    // TearDown calls this for each test, also when the runtime is no longer loaded; there is then
    // no queue to ask.
    if (!Emulator().IsLoaded()) return sent;
    const auto take = Emulator().Lookup<emu_take_sent_message_fn>("emu_take_sent_message");
    int target = -1;
    // A null message ends the queue. Each call sets `target` afresh for the message it returns.
    while (cef_process_message_t* raw = take(&target)) {
      // The wrapper takes over the reference and gives it back at the end of each round. The name
      // and all entries must therefore be copied into `item` before that.
      const cef::CefProcessMessage message(cef::kAdopt, raw);
      const cef::CefListValue list = message.GetArgumentList();
      Sent item{target, {message.GetName(), {}}};
      for (size_t i = 0; i < list.GetSize(); ++i) item.message.Arguments.push_back(Entry(list, i));
      sent.push_back(std::move(item));
    }
    return sent;
  }

  // The one reply a request got: its result and error text, after checking
  // its name, target, size and identifier.
  std::pair<Value, std::u16string> Reply(const std::u16string& identifier) {
    // Takes all that was sent, so a test with two replies pending cannot use this; it would fail
    // on the count and lose both.
    const std::vector<Sent> sent = TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    // Reply returns a value, so the ASSERT macros, which return nothing, cannot be used. The
    // placeholder text keeps the indexing below from running on an empty list and shows up in the
    // caller's comparison.
    if (sent.size() != 1) return {Null(), u"(no reply)"};
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    const channel::Message& reply = sent[0].message;
    EXPECT_EQ(reply.Name, kReplyName);
    EXPECT_EQ(reply.Arguments.size(), 3u);
    if (reply.Arguments.size() != 3) return {Null(), u"(malformed reply)"};
    EXPECT_EQ(reply.Arguments[0], Str(identifier));
    // get_if answers null when the third entry is not text. That is reported as a failure, and an
    // empty error text is returned in its place instead of dereferencing it.
    const auto* error = std::get_if<std::u16string>(&reply.Arguments[2].Data);
    EXPECT_NE(error, nullptr);
    return {reply.Arguments[1], error != nullptr ? *error : u""};
  }

  // Serves one request and answers its reply.
  std::pair<Value, std::u16string> Ask(const cef::CefBrowser& browser, int kind,
                                       const std::u16string& text) {
    // Sends three arguments, which suits get (0), has (2) and evaluate (3). A set needs a fourth,
    // the value, and is built with Request where it is tested.
    EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(kind), Str(text)})));
    return Reply(u"id");
  }

  // Drops the error text. It suits checks where the value alone decides, such as whether the page
  // is still served or what a set left behind.
  Value Get(const cef::CefBrowser& browser, const std::u16string& name) {
    return Ask(browser, 0, name).first;
  }

  // Holds a reference to each browser so that its context can still be released in TearDown, after
  // the test's own variable has gone out of scope.
  std::vector<cef::CefBrowser> FAnnounced;
};

// Runs a table of gets (kind 0) and evaluations (kind 3) against one page. The error text
// separates the outcomes that share a null result: a missing name and a value that does not
// convert each have a text, while null, undefined, objects and arrays come back with none.
TEST_F(BridgeTest, GetAndEvaluateReplyWithTheConvertedValueOrTheirError) {
  const std::u16string notConvertible = u"指定的JavaScript变量无法转换为 Variant";
  struct Case {
    int kind;
    std::u16string text;
    Value result;
    std::u16string error;
  };
  // The sums are chosen to land on the edges of int32: 4294967295 - 4294967296 is -1 and
  // 3000000000 - 852516353 is 2147483647, both integers again. -3000000000 lies below -2147483648
  // and arrives as a double.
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
  // One page serves the whole table, so each case also shows that the refusals before it left the
  // context usable.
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
  // A context must be entered before script runs in it and left afterwards; the matching Exit
  // stands before the request, so the bridge starts from no entered context.
  ASSERT_TRUE(context.Enter());
  cef::CefV8Value ignored;
  cef::CefV8Exception exception;
  EXPECT_FALSE(context.Eval(code, ignored, exception));
  ASSERT_TRUE(exception);
  // The text the bridge builds from an exception: the message, then line and column, then the
  // script line it happened on, each on lines separated by CR LF.
  const std::u16string expected =
      u"执行脚本时发生异常：\r\n信息：Uncaught Error: boom\r\n位置:第 2 行 2 列\r\n脚本:\r\n"
      u"  throw new Error('boom');";
  EXPECT_TRUE(context.Exit());
  EXPECT_EQ(exception.GetLineNumber(), 2);
  EXPECT_EQ(exception.GetSourceLine(), u"  throw new Error('boom');");

  // The same code runs a second time, now through the bridge. Declaring `first` again does no
  // harm, since it is a var.
  const auto [result, error] = Ask(browser, 3, code);
  EXPECT_EQ(result, Null());
  EXPECT_EQ(error, expected);
  // The fixed parts are checked once more one by one, so that a failure of the whole comparison
  // shows which part is off.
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
  // The hook is a local that the application calls through a bound pointer. It has to outlive the
  // binding, which is taken off in the last statement of the test.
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
  // The text case hits the limit exactly and then passes it: 8 characters doubled 22 times are
  // 33554432 units, which is 67108864 bytes as UTF-16, and the extra '!' goes beyond. `doubled`
  // and the sparse arrays are refused by what a walk would meet, not by the memory they take.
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
    // Clears the count and flag of the case before. The assignment keeps the object in place, so
    // the binding need not be made again.
    hook = Hook{};
    EXPECT_EQ(Ask(browser, c.kind, c.text), std::make_pair(Null(), c.error));
    EXPECT_EQ(hook.calls, 1);
    // The hook runs after the request was dealt with, and a refused conversion counts as handled
    // just as a good one does.
    EXPECT_TRUE(hook.cancelOnEntry);
    EXPECT_EQ(cefapi::cef_v8context_in_context(), 0) << "the context is left";
  }
  // The renderer goes on serving.
  EXPECT_EQ(Get(browser, u"text"), Str(u"abc"));
  // The hook is about to go out of scope, so the application must not keep a pointer to it.
  VezaV::VezaVApp->SetOnProcessMessageReceived({});
}

// Calls the function that words a failure directly, with no browser. Exceptions of different types
// share one table by being held as exception_ptr.
TEST_F(BridgeTest, AFailureWhileServingIsTheErrorTextOfItsReply) {
  struct Case {
    std::exception_ptr failure;
    std::u16string text;
  };
  // The bridge's own exception gives its text as it is, and the others get a prefix. In the last
  // case the first three bytes are one UTF-8 character, while 0xFF cannot occur in UTF-8 and is
  // replaced by U+FFFD, so bytes that are not valid text still give a valid reply.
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
      // Rethrowing restores the original type, and catching by reference keeps it, so the function
      // under test can tell the types apart through the base class.
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(VezaV::JsExtensionFailureText(e), c.text);
    }
  }
}

// Builds a message whose surrogate pair lies exactly across the cut and checks that the reply
// drops the whole pair. Half a pair would be a lone surrogate, which could not be carried as valid
// text.
TEST_F(BridgeTest, AnExceptionsMessageIsCutSoTheReplyStaysBounded) {
  const cef::CefBrowser browser = NewBrowser();
  const cef::CefV8Context context = browser.GetMainFrame().GetV8Context();
  ASSERT_TRUE(context.Enter());
  // What the engine puts before an error's own text.
  cef::CefV8Value ignored;
  cef::CefV8Exception exception;
  EXPECT_FALSE(context.Eval(u"throw new Error('x')", ignored, exception));
  ASSERT_TRUE(exception);
  // The message of an error whose text is the single unit 'x' is that text behind the engine's
  // prefix, so the prefix is the size less one. For "Uncaught Error: " that is 16. Measuring it
  // lets the next script be built to the unit.
  const size_t prefix = exception.GetMessage().size() - 1;
  // A message of some 70,000 units, a character outside the basic plane
  // straddling the cut at 65,536 units.
  const std::u16string code = u"var m = new Array(" + utf::Decimal(65535 - prefix + 1) +
                              u").join('m') + '\\uD83D\\uDE00';\n"
                              u"throw new Error(m + new Array(5000).join('z'));";
  // Joining an array of n empty slots gives n - 1 separators, which is why the length above has
  // one added. With a prefix of 16 the array has 65520 slots, the text 65519 'm's, and the pair
  // begins at 16 + 65519 = 65535.
  EXPECT_FALSE(context.Eval(code, ignored, exception));
  ASSERT_TRUE(exception);
  const std::u16string message = exception.GetMessage();
  EXPECT_TRUE(context.Exit());
  // The pair fills units 65535 and 65536, counted from 0, so keeping 65536 units would keep its
  // first half alone. If this does not hold, the comparison below tests nothing.
  ASSERT_EQ(message.find(u"\U0001F600"), 65535u) << "the fixture puts the pair across the cut";

  const auto [result, error] = Ask(browser, 3, code);
  EXPECT_EQ(result, Null());
  // What remains is 65535 units, the 16 of the prefix and 65519 'm's, one fewer than the limit
  // because the split pair was left out, and then the ellipsis.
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
  // In UTF-16 each unit takes two bytes, so 64 Mi units alone already fill the 128 MiB a message
  // may have, before the rest of the reply is counted.
  constexpr size_t kHuge = 64u << 20;
  // The form of echoed text that is too long: its first 65536 units and one ellipsis.
  const std::u16string cut = std::u16string(65536, u'x') + u"\u2026";
  const cef::CefBrowser browser = NewBrowser();
  // Each reply alone, taken from what the browser sent. The requests are
  // made in statements of their own, so that only the message keeps their
  // text.
  const auto expectReply = [&](const cef::CefProcessMessage& request,
                               const channel::Message& expected) {
    EXPECT_TRUE(Deliver(browser, request));
    const std::vector<Sent> sent = TakeSent();
    // ASSERT in a lambda leaves only the lambda. It still has to stop here, since the next lines
    // index the first message.
    ASSERT_EQ(sent.size(), 1u) << "exactly one reply";
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    EXPECT_EQ(channel::Check(sent[0].message, kRuntimeMessageLimit), channel::Refusal::None);
    // Compared as a plain bool, so a mismatch does not print two texts of tens of thousands of
    // units.
    EXPECT_TRUE(sent[0].message == expected);
  };
  {
    // The braces end the life of the request before the next one is made, so the two messages of
    // about 128 MiB are not held at the same time.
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
    // The name begins with ')', which takes one of the 65536 units that are kept. One 'x' fewer
    // survives, hence the cut text without its first unit behind the bracket.
    expectReply(request,
                {kReplyName,
                 {Str(u"name"), Null(), Str(u"变量 )" + cut.substr(1) + u" 不存在或类型不匹配")}});
  }
  expectReply(Request({Str(u"after"), Int(0), Str(u"text")}),
              {kReplyName, {Str(u"after"), Str(u"abc"), Str(u"")}});
}

// The runtime's eval of empty code fails and delivers no exception object.
TEST_F(BridgeTest, EvaluatingEmptyCodeRepliesTheNoExceptionText) {
  // Empty code takes the path where evaluation fails and there is nothing to report line, column
  // or source from. The reply then carries a fixed sentence in place of the details and is still a
  // failure.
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
  // Null with an empty error is what a plain object gets from this bridge. An error text here
  // would mean that the throwing length read had been reached and reported.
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
  // The order matters, because the cases share one page: `n` is read as 42, then set to 7, and the
  // later `n + 1` gives 8. The names the global holds itself do not reach the prototype, whereas
  // `absent` does and so springs a trap.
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
    // The name is used to label the case. std::get would throw on anything but text, so each
    // request in this table needs text as its third argument.
    SCOPED_TRACE(utf::ToUtf8(std::get<std::u16string>(c.request[2].Data)));
    EXPECT_TRUE(Deliver(browser, Request(c.request)));
    EXPECT_EQ(Reply(u"id"), std::make_pair(c.result, c.error));
  }
}

// A set answers null whether it stored or not. What tells the outcomes apart is the error text
// and, since a wrong number of arguments has no error text either, a get of the variable
// afterwards.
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
    // Each case starts from a new page with the variable holding 'old', so a write that did not
    // happen is seen as 'old' and not as the value of the case before.
    const cef::CefBrowser browser = NewBrowser();
    // The code assigns to an undeclared name, which in sloppy script makes a property of the
    // global object, the thing a get and a set work on.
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
  // Reading the value back is what shows that nothing was written, since the reply to the set
  // reports no error.
  EXPECT_EQ(Get(browser, u"fixed"), Int(1));
}

// A has asks whether the global object has a property of exactly this name. A variable holding
// undefined exists and answers true; `nested.inner` is taken as one name with a dot in it and
// answers false, although a get of it would find the value by evaluating.
TEST_F(BridgeTest, HasTestsTheGlobalObjectWithoutEvaluating) {
  const cef::CefBrowser browser = NewBrowser();
  EXPECT_EQ(Ask(browser, 2, u"text"), std::make_pair(Value{true}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"undef"), std::make_pair(Value{true}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"missing"), std::make_pair(Value{false}, std::u16string()));
  EXPECT_EQ(Ask(browser, 2, u"nested.inner"), std::make_pair(Value{false}, std::u16string()));
  // Evaluating this text would create the global `sideEffect`. The next request finds no such
  // property, which shows that the text was not run.
  EXPECT_EQ(Ask(browser, 2, u"(sideEffect = 1)").first, Value{false});
  EXPECT_EQ(Ask(browser, 2, u"sideEffect").first, Value{false});
}

// In two's complement 256 and -256 both end in a zero byte and are gets, and 258 ends in 2 and is
// a has. 255 and -1 both end in 0xFF, which is no kind. A message of another kind still counts as
// handled, but nothing is sent for it.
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
      // No reply at all is expected, not an error reply, so the queue itself is looked at; Reply
      // would fail on the missing message.
      EXPECT_TRUE(TakeSent().empty());
    }
  }
}

// A missing or mistyped argument is read as the empty default of the type wanted, and the request
// goes on from there: empty text for identifier and name, 0 for the kind. So each of these
// messages gets a reply, under an empty identifier if that was the argument at fault.
TEST_F(BridgeTest, MalformedRequestsAreReadAsTheRuntimeReadsThem) {
  const cef::CefBrowser browser = NewBrowser();
  struct Case {
    channel::List arguments;
    std::u16string identifier;
    Value result;
    std::u16string error;
  };
  // The double 2.9 shows that the kind is not rounded or cut: as 2 it would be a has and answer
  // true, but it is read as 0 and the get answers 'abc'.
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
  // `announce` says whether the handler is told of the context and `release` whether it is told of
  // its end before any request is made. `what` only labels the case.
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
    // Without a context a has answers null, not false, so "cannot tell" stays apart from "is not
    // there". For a get the missing-variable text is left out in the same way.
    for (const int kind : {0, 2, 3}) {
      EXPECT_EQ(Ask(browser, kind, u"text"), std::make_pair(Null(), std::u16string()));
    }
    EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"text"), Str(u"v")})));
    EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
    // With a context this set is refused because null cannot be written. Here it replies without
    // an error, so the missing context is noticed before the value's type is.
    EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"text"), Null()})));
    EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
  }
}

// The host's OnContextCreated event: how often it ran, and a request it
// serves itself from inside, once, when asked to.
struct ContextEvent {
  // Binds itself to the application for as long as it lives, and the destructor takes the binding
  // off. A test that declares one need not clean up, even when an ASSERT leaves it early.
  ContextEvent() {
    VezaV::VezaVApp->SetOnContextCreated(
        VezaV::TOnContextCreated::Bind<&ContextEvent::OnCreated>(this));
  }
  ~ContextEvent() { VezaV::VezaVApp->SetOnContextCreated({}); }
  // The application holds this object's address. A copy would not be the one bound, and its
  // destructor would remove the binding of the original.
  ContextEvent(const ContextEvent&) = delete;
  ContextEvent& operator=(const ContextEvent&) = delete;

  int calls = 0;
  // A message to deliver from inside the event, or none to have the event only counted.
  std::optional<cef::CefProcessMessage> nested;
  // What the callback answered for the nested message, kept so that the test can check it after
  // the outer request has returned.
  bool nestedHandled = false;
  void OnCreated(const cef::CefBrowser& browser, const cef::CefFrame&, const cef::CefV8Context&) {
    ++calls;
    if (!nested) return;
    // Deliver belongs to the fixture, so the event calls the handler's record itself. This happens
    // while the outer request is still waiting for its frame to answer a context.
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
    nestedHandled = handler->on_process_message_received(handler, browser.share(), PID_BROWSER,
                                                         nested->share()) != 0;
    // Given up once served, so a later announcement only counts. This also drops the message's
    // reference before the test ends.
    nested.reset();
  }
};

// A page without script has no context until the bridge asks its main frame:
// the runtime makes it inside that call and announces it, and the request is
// served against it; later requests find it announced.
TEST_F(BridgeTest, ARequestOnAPageWithoutScriptAsksTheFrameAndIsServedInTheContextMadeThen) {
  ContextEvent event;
  const cef::CefBrowser browser = NewBrowserWithoutScript();
  // Making the browser alone creates no context. Without this check the test could not tell that
  // the request was what caused the creation.
  EXPECT_TRUE(Trace("script_context_created").empty());
  EXPECT_EQ(Ask(browser, 3, u"1 + 1"), std::make_pair(Int(2), std::u16string()));
  EXPECT_EQ(event.calls, 1) << "announced inside the request";
  const std::vector<nlohmann::json> created = Trace("script_context_created");
  ASSERT_EQ(created.size(), 1u);
  // The emulator notes which call made the context. This one shows that it was the bridge's
  // question to the frame and not some earlier step.
  EXPECT_EQ(created[0]["by"], "get_v8context");
  EXPECT_EQ(Ask(browser, 0, u"missing"),
            std::make_pair(Null(), std::u16string(u"变量 missing 不存在或类型不匹配")));
  // A set followed by a get and a has of the same name: the value is only found if all three
  // requests are served in the one context made above.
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
  // Built before the browser, because the event fires during the first request and must find the
  // nested message in place by then.
  event.nested = Request({Str(u"inner"), Int(3), Str(u"'in' + 'ner'")});
  const cef::CefBrowser browser = NewBrowserWithoutScript();
  EXPECT_TRUE(Deliver(browser, Request({Str(u"outer"), Int(3), Str(u"'out' + 'er'")})));
  EXPECT_EQ(event.calls, 1);
  EXPECT_TRUE(event.nestedHandled);
  // The outer request was delivered first but is answered second: it is still asking the frame for
  // its context when the event serves the inner one to the end.
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message.Arguments, (channel::List{Str(u"inner"), Str(u"inner"), Str(u"")}));
  EXPECT_EQ(sent[1].message.Arguments, (channel::List{Str(u"outer"), Str(u"outer"), Str(u"")}));
}

// A native function that releases the main frame's context of the script
// that calls it, as the runtime announces a release, from inside the script
// of a request; it returns 7.
class ReleasingFunction final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  // The runtime sees only the C record. Its `execute` pointer is set to a static function that
  // finds the object again and calls the member below.
  ReleasingFunction() { Record()->execute = &Thunk<&ReleasingFunction::Execute>::Call; }

 private:
  int Execute(const cef_string_t*, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    // The receiver and each argument arrive with a reference that the function called has to give
    // up, so they are adopted even though their values are not used.
    const cef::CefV8Value receiver(cef::kAdopt, object);
    // Each argument becomes a temporary that gives its reference back at once.
    for (size_t i = 0; i < count; ++i) cef::CefV8Value(cef::kAdopt, arguments[i]);
    // Asks for the context of the running script, so the function needs no knowledge of the test's
    // browser.
    cef_v8context_t* current = cefapi::cef_v8context_get_current_context();
    const cef::CefBrowser browser(cef::kAdopt, current->get_browser(current));
    // Adopted after the browser was read from the raw pointer; both then stay alive through the
    // release call below, which is given references of its own.
    const cef::CefV8Context context(cef::kAdopt, current);
    cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
    handler->on_context_released(handler, browser.share(), browser.GetMainFrame().share(),
                                 context.share());
    *retval = cef::CefV8Value::CreateInt(7).detach();
    // 1 tells the runtime that the call was handled and that the return value set above is to be
    // used. That value was detached from its wrapper, so its reference passes to the runtime.
    return 1;
  }
};

// The reader a request is served with stays whole when its context is
// released in the middle of the request; the next request finds no context
// announced, and the frame's, which was not announced again, is not used.
TEST_F(BridgeTest, AContextReleasedWhileItsRequestRunsLeavesThatRequestWhole) {
  // This browser's page has already run, and its context is announced as usual. The function is
  // then added to the global by hand, since the page text cannot define a native one.
  const cef::CefBrowser browser = NewBrowser();
  const cef::CefV8Context context = browser.GetMainFrame().GetV8Context();
  // Values and functions can be made only inside an entered context, so the whole installation
  // stands between Enter and Exit.
  ASSERT_TRUE(context.Enter());
  const cef::CefV8Value function = cef::CefV8Value::CreateFunction(
      u"releaseContext", cef::CefV8Handler(cef::MakeCefObject<ReleasingFunction>()));
  EXPECT_TRUE(
      context.GetGlobal().SetValue(u"releaseContext", function, V8_PROPERTY_ATTRIBUTE_NONE));
  ASSERT_TRUE(context.Exit());
  // The sum has two halves on purpose: 7 comes from the function that releases the context, and 3
  // from reading `text.length` after the release. 10 shows that the script and the conversion of
  // its result both went on to the end.
  EXPECT_EQ(Ask(browser, 3, u"releaseContext() + text.length"),
            std::make_pair(Int(10), std::u16string()));
  EXPECT_EQ(Ask(browser, 0, u"text"), std::make_pair(Null(), std::u16string()));
}

// An extension that throws breaks every context's creation: the frame the
// bridge asks answers a context that wraps nothing, which is never used (it
// ends the renderer), and every request is answered null with no error.
TEST_F(BridgeTest, AFrameWhoseContextCannotBeMadeIsAnsweredNullWithoutUsingItsAnswer) {
  // Has to come before the browser's context is made; a context that already exists would not be
  // affected.
  BreakContextCreation();
  ContextEvent event;
  const cef::CefBrowser browser = NewBrowserWithoutScript(false);
  // The same text serves as a name for get and has and as code for evaluate. With a context at
  // least the evaluation would answer 2, so null in each case shows that nothing ran.
  for (const int kind : {0, 2, 3}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Ask(browser, kind, u"1 + 1"), std::make_pair(Null(), std::u16string()));
  }
  EXPECT_TRUE(Deliver(browser, Request({Str(u"id"), Int(1), Str(u"text"), Str(u"v")})));
  EXPECT_EQ(Reply(u"id"), std::make_pair(Null(), std::u16string()));
  EXPECT_EQ(event.calls, 0);
  // Three requests from the loop and the set make four. A failed creation is not remembered: each
  // request asks the frame anew.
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
  // Registrations add up in the emulator over the passes, so the expected list grows by one "app"
  // with each refused name.
  size_t passes = 0;
  for (const std::u16string_view refused : VezaV::kRefusedValueNames) {
    const std::u16string name(refused);
    SCOPED_TRACE(utf::ToUtf8(name));
    // 424242 marks the refused entry. It is listed first, so that the test also sees the valid
    // entry behind it being registered.
    VezaV::VezaVApp->RegisterClasses({{name, u"", {}, VezaV::TNativeValue(int32_t{424242})},
                                      {u"app", u"", {}, VezaV::TNativeValue(int32_t{5})}});
    StartScriptEngine();
    ++passes;
    EXPECT_EQ(Registered(), (std::vector<std::pair<std::string, bool>>(passes, {"app", true})));
    // The runtime announces no context whose creation failed.
    const cef::CefBrowser browser = NewBrowser(EMU_CONTEXT_PAGE, false);
    // Checked before the announcement, because Announce passes over a missing context in silence
    // and the failure would surface later as null replies.
    ASSERT_TRUE(Trace("context_creation_failed").empty());
    Announce(browser);
    EXPECT_EQ(Ask(browser, 3, u"1 + 1"), std::make_pair(Int(2), std::u16string()));
    EXPECT_EQ(Ask(browser, 0, u"app"), std::make_pair(Int(5), std::u16string()));
    // The name is written as a quoted literal and read as a member of the global, so it need not
    // be usable as an identifier. Many of these names exist there anyway; what matters is that the
    // marker is not their value.
    EXPECT_EQ(Ask(browser, 3, u"this[" + VezaV::ScriptStringLiteral(name) + u"] !== 424242"),
              std::make_pair(Value{true}, std::u16string()));
    EXPECT_EQ(Ask(browser, 0, u"obj"), std::make_pair(Null(), std::u16string()));
    // Makes the reader list members and elements of several types. The plain reply has no form for
    // the result, so null without an error means that the walk itself went through.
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
  // These differ from refused names in capitals or by a few letters more or less, which shows that
  // the refusal compares whole names exactly.
  const std::u16string names[] = {u"Window", u"evaluate", u"object", u"Top", u"vezavGuard"};
  std::vector<VezaV::TRegExtentionPar> entries;
  std::vector<std::pair<std::string, bool>> expected;
  for (size_t i = 0; i < std::size(names); ++i) {
    // Each name gets a number of its own, 10 to 14, so that a get answered from the wrong entry
    // would be noticed.
    entries.push_back({names[i], u"", {}, VezaV::TNativeValue(static_cast<int32_t>(i + 10))});
    expected.emplace_back(utf::ToUtf8(names[i]), true);
  }
  VezaV::VezaVApp->RegisterClasses(entries);
  StartScriptEngine();
  // Both the order and the outcome must match: the registrations are expected one by one, in the
  // order in which the entries were passed.
  EXPECT_EQ(Registered(), expected);
  const cef::CefBrowser browser = NewBrowser();
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(utf::ToUtf8(names[i]));
    EXPECT_EQ(Ask(browser, 0, names[i]),
              std::make_pair(Int(static_cast<int32_t>(i + 10)), std::u16string()));
  }
  EXPECT_EQ(Ask(browser, 3, u"1 + 1"), std::make_pair(Int(2), std::u16string()));
}

// The hook has the last word on the flag but not on the reply: the request is served and answered
// first, then the hook is called with the flag, and what it leaves there becomes the callback's
// answer.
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
  // In the second case the hook answers false to a served request: the callback says unhandled,
  // yet the reply is there. In the fourth it claims a host message that the bridge passed over.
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
    // One argument list does for all names. For the request it is a get of `text`, which does not
    // mind the fourth entry; that entry would count for a set.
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
  using Kind = bridge::TBridgeKind;
  // Builds the expected result of a request. The value tells two things apart: no value at all
  // means that the message was no set or had another number of arguments, while an empty
  // TPlainValue means a set whose fourth argument is of a type that cannot be stored.
  const auto request = [](Kind kind, std::u16string id, std::u16string text,
                          std::optional<TPlainValue> value = std::nullopt) {
    TBridgeRequest parsed;
    parsed.Status = TBridgeStatus::Request;
    parsed.Kind = kind;
    parsed.Id = std::move(id);
    parsed.Text = std::move(text);
    parsed.Value = std::move(value);
    return parsed;
  };
  const auto runInRender = [](uint32_t data, uint32_t callback, int32_t number) {
    TBridgeRequest parsed;
    parsed.Status = TBridgeStatus::RunInRender;
    parsed.DataIdentity = data;
    parsed.CallbackIdentity = callback;
    parsed.Number = number;
    return parsed;
  };
  // For messages that are not served. The other fields keep their defaults and are compared as
  // well, so the parser must not leave half-read arguments behind in a refused result.
  const auto only = [](TBridgeStatus status) {
    TBridgeRequest parsed;
    parsed.Status = status;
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
  // Worked kinds: 0x7F03 has the low byte 3, -254 is 0xFFFFFF02 with the low byte 2, and 257 has
  // the low byte 1. For run-in-render the value must fit 64 bits, not 16 digits: 28 digits with
  // leading zeros are accepted, whereas "10000000000000000" is 2^64 and refused. Of an accepted
  // value the low 32 bits are kept, so sixteen Fs give -1.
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
    // An empty message stands for the case without an argument list, and the parser gets an empty
    // list object for it. The check below makes sure that the case was set up as its row says.
    const cef::CefListValue arguments = message ? message.GetArgumentList() : cef::CefListValue();
    ASSERT_EQ(static_cast<bool>(arguments), c.arguments.has_value());
    // Called with name, source and arguments only: no browser, context or hook takes part, so what
    // is compared is the reading of the message alone.
    const TBridgeRequest parsed = VezaV::ParseBridgeMessage(c.name, c.source, arguments);
    // Compared as integers, which a failure can print. All fields are compared for each status,
    // not just those that the status uses.
    EXPECT_EQ(static_cast<int>(parsed.Status), static_cast<int>(c.expected.Status));
    EXPECT_EQ(parsed.Kind, c.expected.Kind);
    EXPECT_EQ(parsed.Id, c.expected.Id);
    EXPECT_EQ(parsed.Text, c.expected.Text);
    EXPECT_EQ(parsed.Value.has_value(), c.expected.Value.has_value());
    EXPECT_TRUE(parsed.Value == c.expected.Value) << "the set's value";
    EXPECT_EQ(parsed.DataIdentity, c.expected.DataIdentity);
    EXPECT_EQ(parsed.CallbackIdentity, c.expected.CallbackIdentity);
    EXPECT_EQ(parsed.Number, c.expected.Number);
  }
}

// A host's callback registered for run-in-render.
class RecordingCallback final : public VezaV::TRunInRenderCallback {
 public:
  // Keeps only whether there was a context, not the context itself, so that no reference to it is
  // left over after the call.
  void Execute(void* data, const cef::CefV8Context& context, int32_t number) override {
    ++calls;
    lastData = data;
    hadContext = static_cast<bool>(context);
    lastNumber = number;
  }
  // Makes the reference count of the base visible. It starts at 1 for the creator, and the tests
  // follow it to see who has taken or given up a reference.
  int Count() const { return FCount.load(); }

  int calls = 0;
  void* lastData = nullptr;
  bool hadContext = false;
  int32_t lastNumber = 0;
};

// Follows the callback's reference count through each outcome. The identities in a message are
// looked up in the registered callbacks and data and are not used as pointers, so an unknown one
// has no effect.
TEST_F(BridgeTest, RunInRenderCallsOnlyRegisteredCallbacks) {
  Hook hook;
  VezaV::VezaVApp->SetOnProcessMessageReceived(
      VezaV::TOnProcessMessageReceived::Bind<&Hook::OnMessage>(&hook));
  // Its address alone matters: the callback must be handed this very pointer for the data identity
  // 0xDA7A.
  int payload = 0;
  auto* callback = new RecordingCallback;  // our reference
  VezaV::RegisterRunInRenderCallback(0xC0FFEEu, callback);
  VezaV::RegisterRunInRenderData(0xDA7Au, &payload);
  // One reference is the test's and one the registry's. The data is only a pointer and adds none
  // to the callback.
  ASSERT_EQ(callback->Count(), 2);

  struct Case {
    channel::List arguments;
    int calls;       // of the callback
    void* data;      // it received
    int32_t number;  // it received
    bool hooked;     // the hook saw the message
  };
  // The numbers are cut to their low 32 bits: 1FFFFFFFF leaves FFFFFFFF, which is -1 as an int32.
  // A data identity of 0 is allowed and gives a null pointer, while an unregistered one, BAD,
  // keeps the callback from being run.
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
    // The label shows the second argument, which in one case is an integer; it is therefore tested
    // with get_if before being read as text.
    SCOPED_TRACE(testing::PrintToString(c.arguments.size()) + " " +
                 utf::ToUtf8(std::get_if<std::u16string>(&c.arguments[1].Data) != nullptr
                                 ? std::get<std::u16string>(c.arguments[1].Data)
                                 : u"(not text)"));
    callback->calls = 0;
    hook = Hook{};
    // Whoever sends such a message adds a reference for it. If the callback runs, the handler
    // gives that reference up, and if not, it stays and the test takes it back below.
    callback->AddRef();  // the sender's, for the message
    EXPECT_TRUE(Deliver(browser, NewMessage(kRunInRenderName, c.arguments)));
    EXPECT_EQ(callback->calls, c.calls);
    // A message that cannot be read as hexadecimal is dropped before the hook. One that reads well
    // but names nothing registered still reaches it.
    EXPECT_EQ(hook.calls, c.hooked ? 1 : 0);
    if (c.calls == 1) {
      EXPECT_EQ(callback->lastData, c.data);
      EXPECT_EQ(callback->lastNumber, c.number);
      EXPECT_TRUE(callback->hadContext);
    } else {
      callback->Release();  // nothing took the sender's reference
    }
    EXPECT_EQ(callback->Count(), 2) << "exactly the message's reference is given up";
    // Run-in-render has no reply; its effect is the call alone.
    EXPECT_TRUE(TakeSent().empty());
  }

  // Once released, the context is no longer handed out.
  Release(browser);
  // Again the sender's reference, this time given up by the handler after the call.
  callback->AddRef();
  EXPECT_TRUE(
      Deliver(browser, NewMessage(kRunInRenderName, {Str(u"0"), Str(u"C0FFEE"), Str(u"7")})));
  // The last case of the table set the count to 0 and did not run the callback, so this is the one
  // call after the release. It still happens, only without a context.
  EXPECT_EQ(callback->calls, 1);
  EXPECT_FALSE(callback->hadContext);

  // Gives up the registry's reference, leaving the test's. Both entries have to go, since
  // `payload` is a local of this test.
  VezaV::UnregisterRunInRenderCallback(0xC0FFEEu);
  VezaV::UnregisterRunInRenderData(0xDA7Au);
  EXPECT_EQ(callback->Count(), 1);
  // The last reference: the callback deletes itself here and must not be touched afterwards.
  callback->Release();
  VezaV::VezaVApp->SetOnProcessMessageReceived({});
}

// Run-in-render on a page without script asks the frame as a request does:
// the callback gets the context made then, or none when it cannot be made,
// never the frame's context that wraps nothing.
TEST_F(BridgeTest, RunInRenderOnAPageWithoutScriptGetsTheContextMadeWhenAsked) {
  // Registered without any data, so the messages below use the data identity 0.
  auto* callback = new RecordingCallback;  // our reference
  VezaV::RegisterRunInRenderCallback(0xC0FFEEu, callback);
  const cef::CefBrowser browser = NewBrowserWithoutScript();
  callback->AddRef();  // the sender's, for the message
  EXPECT_TRUE(
      Deliver(browser, NewMessage(kRunInRenderName, {Str(u"0"), Str(u"C0FFEE"), Str(u"1")})));
  EXPECT_EQ(callback->calls, 1);
  // No request came before this message, so the context was made for the callback itself.
  EXPECT_TRUE(callback->hadContext);
  EXPECT_EQ(Trace("script_context_created").size(), 1u);

  // The next browser has the same identifier.
  Release(browser);
  // Broken only now, so that the first half of the test could still have its context made.
  BreakContextCreation();
  // Not kept for TearDown, because asking this frame again would give the context that wraps
  // nothing.
  const cef::CefBrowser broken = NewBrowserWithoutScript(false);
  callback->AddRef();
  EXPECT_TRUE(
      Deliver(broken, NewMessage(kRunInRenderName, {Str(u"0"), Str(u"C0FFEE"), Str(u"2")})));
  // The callback still runs, told that there is no context, so a host waiting for its callback is
  // not left without one. The count goes on from the first half.
  EXPECT_EQ(callback->calls, 2);
  EXPECT_FALSE(callback->hadContext);
  EXPECT_EQ(Trace("context_creation_failed").size(), 1u);
  EXPECT_TRUE(TakeSent().empty());

  VezaV::UnregisterRunInRenderCallback(0xC0FFEEu);
  // Both messages gave up their references, and unregistering gave up the registry's, so only the
  // test's own remains.
  EXPECT_EQ(callback->Count(), 1);
  callback->Release();
}

// Leaves the callback registered on purpose, so that the registry's reference is the last one when
// the module ends.
TEST_F(BridgeTest, ModuleEndReleasesRegisteredCallbacks) {
  auto* callback = new RecordingCallback;
  VezaV::RegisterRunInRenderCallback(1, callback);
  // The same callback under the same identity: the new reference is taken and the old one dropped,
  // leaving the test's and the registry's, 2 in all.
  VezaV::RegisterRunInRenderCallback(1, callback);  // replacing keeps one reference
  EXPECT_EQ(callback->Count(), 2);
  // From here on the registry alone keeps the callback alive, and the pointer is not used again.
  callback->Release();
  // The fixture's module end releases the registry's reference; its check of
  // live callback objects fails otherwise.
}

// The structured bridge: requests of kinds get, set, has, evaluate and call
// whose values travel as trees and whose failures as data, served through
// the same guarded reader.

// As the script client sends and awaits them.
constexpr char16_t kScriptRequestName[] = u"vezav.script.request";
// TakeScriptReply requires this name. A message that arrives under it is foreign to the renderer,
// as the hook test shows.
constexpr char16_t kScriptReplyName[] = u"vezav.script.reply";

using VezaV::TScriptArray;
using VezaV::TScriptObject;
using VezaV::TScriptTree;
// Leaves.
using VezaV::TNull;
using VezaV::TScriptDate;
using VezaV::TScriptFunction;
using VezaV::TUndefined;
// The first four numbers agree with the plain bridge, and call is new. Here the whole number
// counts: 256 is an unknown kind and not a get.
constexpr int kGet = 0, kSet = 1, kHas = 2, kEvaluate = 3, kCall = 4;
// The outcomes as the second entry of a reply carries them. Only Answered comes with a value and
// only Threw with an exception; TakeScriptReply checks both.
constexpr int Answered = 0, Threw = 1, NotFound = 2, NotConvertible = 3, OverBudget = 4,
              NoContext = 5, NotAFunction = 6, BadRequest = 7;

constexpr char kTreePage[] = R"(
var text = 'abc';
var app = {api: {base: 10, sum: function (a, b) { return this.base + a + b; },
                 make: function () { return {list: [1, 'two', null], when: new Date(1500)}; },
                 fail: function () {
  throw new Error('boom'); },
                 echo: function () { return Array.prototype.slice.call(arguments); },
                 count: 3}};
function kinds(v) {
  return [Array.isArray(v), v != null && Object.getPrototypeOf(v) === Object.prototype,
          v instanceof Date, typeof v];
}
var many = {rows: []}; for (var r = 0; r < 1000; r++) many.rows.push(new Array(600).fill(0));
var hit = false;
Object.defineProperty(Object.prototype, 'trap', {set: function () { hit = true; },
                                                 configurable: true});
Object.defineProperty(Array.prototype, '0', {set: function () { hit = true; },
                                             configurable: true});
var hostileDate = new Date(0);
hostileDate.valueOf = function () { throw new Error('valueOf'); };
var cyclic = {a: {b: {}}}; cyclic.a.b.back = cyclic.a;
var deep = {}; (function () { var at = deep; for (var i = 0; i < 30; i++) { at.next = {}; at = at.next; } })();
)";

// A reply as the script client reads it.
struct ScriptReply {
  // -1 is no status of the bridge. It remains when no reply could be read, so the comparison in
  // the test fails as well.
  int status = -1;
  std::optional<TScriptTree> value;  // Answered only
  // Where a refusal happened: the member path at which a conversion stopped, or the name or
  // segment that was not found. Empty for answers.
  std::u16string path;
  std::optional<VezaV::TStructuredException> exception;
  // A sentence for people, shown with a failed status check. It is empty when the request was
  // answered.
  std::u16string detail;
};

// An expected reply: status, value (Answered) and path.
struct Expected {
  // The value is compared for Answered alone, so rows that expect another status can leave it as
  // {}.
  int status;
  TScriptTree value;
  std::u16string path;
};

// Adds the structured messages to the plain fixture: a writer that encodes trees into a request
// and a reader that checks the form of a reply before decoding it. Browsers, delivery and the
// checks at the end are those of the base class.
class ScriptBridgeTest : public BridgeTest {
 protected:
  cef::CefBrowser NewTreeBrowser(const char* page = kTreePage) {
    return NewBrowser(EMU_CONTEXT_PAGE, true, page);
  }

  // A request "id" of `kind` and `text`, with a value node (set) or a list
  // of argument nodes (call).
  static cef::CefProcessMessage ScriptRequest(int kind, std::u16string_view text,
                                              const std::optional<TScriptTree>& value = {},
                                              const std::vector<TScriptTree>* arguments = nullptr) {
    // The entries are the identifier, the kind, the text and, for a set or a call, a fourth that
    // holds the value node or the list of argument nodes.
    const cef::CefProcessMessage message = cef::CefProcessMessage::Create(kScriptRequestName);
    const cef::CefListValue list = message.GetArgumentList();
    list.SetString(0, u"id");
    list.SetInt(1, kind);
    list.SetString(2, text);
    VezaV::TScriptTreeBudget budget;
    if (value) {
      // The encoder answers a refusal or nothing, so an empty optional means that the node was
      // written. One budget is shared by all that goes into the message.
      EXPECT_FALSE(VezaV::EncodeScriptTree(list, 3, *value, u"", budget).has_value());
    }
    // A null pointer leaves the fourth entry out and an empty vector sends an empty list. A call
    // takes both as no arguments, and the tests send both forms.
    if (arguments != nullptr) {
      const cef::CefListValue nodes = cef::CefListValue::Create();
      for (size_t i = 0; i < arguments->size(); ++i) {
        EXPECT_FALSE(VezaV::EncodeScriptTree(nodes, i, (*arguments)[i], u"", budget).has_value());
      }
      // The nodes are written before the list is handed over, because setting a list that has no
      // owner moves it into the message and makes the old reference invalid.
      list.SetList(3, nodes);
    }
    return message;
  }

  // The one reply sent, checked for its name, target, size and identifier.
  ScriptReply TakeScriptReply(const std::u16string& identifier = u"id") const {
    // Reads the reply straight from the runtime's list and not through TakeSent, since the value
    // is a nested list and the plain reader takes simple entries only.
    ScriptReply reply;
    const auto take = Emulator().Lookup<emu_take_sent_message_fn>("emu_take_sent_message");
    int target = -1;
    cef_process_message_t* raw = take(&target);
    EXPECT_NE(raw, nullptr) << "a reply";
    // Nothing to read further. The reply goes back with status -1, which no test expects.
    if (raw == nullptr) return reply;
    const cef::CefProcessMessage message(cef::kAdopt, raw);
    EXPECT_EQ(take(&target), nullptr) << "one reply only";
    EXPECT_EQ(target, PID_BROWSER);
    EXPECT_EQ(message.GetName(), kScriptReplyName);
    // Within the runtime's 128 MiB a message and its nesting.
    EXPECT_EQ(channel::Check(host::ReadProcessMessage(message), 128u * 1024 * 1024),
              channel::Refusal::None);
    // The six entries are the identifier, the status, the value, the path, the exception and the
    // detail. The count does not change with the outcome: what does not apply is null or empty.
    const cef::CefListValue list = message.GetArgumentList();
    EXPECT_EQ(list.GetSize(), 6u);
    EXPECT_EQ(list.GetString(0), identifier);
    EXPECT_EQ(list.GetType(1), VTYPE_INT);
    reply.status = list.GetInt(1);
    if (reply.status == Answered) {
      // Decoding has a budget of its own, so a reply has to fit the same limits when it is read as
      // when it was written.
      VezaV::TScriptTreeBudget budget;
      VezaV::TScriptTreeDecoding decoded = VezaV::DecodeScriptTree(list, 2, u"", budget);
      EXPECT_TRUE(decoded.Tree.has_value()) << utf::ToUtf8(decoded.Refusal.Path);
      reply.value = std::move(decoded.Tree);
    } else {
      EXPECT_EQ(list.GetType(2), VTYPE_NULL);
    }
    reply.path = list.GetString(3);
    if (list.GetType(4) == VTYPE_LIST) {
      // The seven entries are the message, the line, the start and end column, the source line,
      // the script name and the list of stack frames.
      const cef::CefListValue e = list.GetList(4);
      EXPECT_EQ(e.GetSize(), 7u);
      reply.exception =
          VezaV::TStructuredException{e.GetString(0), e.GetInt(1),    e.GetInt(2), e.GetInt(3),
                                      e.GetString(4), e.GetString(5), {}};
      EXPECT_EQ(e.GetType(6), VTYPE_LIST);
      EXPECT_EQ(e.GetList(6).GetSize(), 0u) << "the runtime gives no frames";
    } else {
      EXPECT_EQ(list.GetType(4), VTYPE_NULL);
    }
    // An exception comes with Threw and with no other status, and Threw does not come without one.
    EXPECT_EQ(reply.status == Threw, reply.exception.has_value());
    reply.detail = list.GetString(5);
    return reply;
  }

  // TakeScriptReply expects the identifier "id" by default, so the message has to carry it, as
  // ScriptRequest's do.
  ScriptReply AskTree(const cef::CefBrowser& browser, const cef::CefProcessMessage& message) {
    EXPECT_TRUE(Deliver(browser, message));
    return TakeScriptReply();
  }
  // For requests of three entries: get, has and evaluate.
  ScriptReply AskTree(const cef::CefBrowser& browser, int kind, std::u16string_view text) {
    return AskTree(browser, ScriptRequest(kind, text));
  }

  static void ExpectReply(const ScriptReply& reply, const Expected& expected) {
    EXPECT_EQ(reply.status, expected.status) << utf::ToUtf8(reply.detail);
    // A missing value was already reported while the reply was read. The trees are compared as a
    // bool and printed in text form, which shows where they differ.
    if (expected.status == Answered && reply.value) {
      EXPECT_TRUE(*reply.value == expected.value)
          << utf::ToUtf8(VezaV::ScriptTreeText(*reply.value)) << " is not "
          << utf::ToUtf8(VezaV::ScriptTreeText(expected.value));
    }
    EXPECT_EQ(reply.path, expected.path);
  }
};

// A NaN is not equal to itself as a double. The cases that expect one rely on the comparison of
// trees treating two NaNs as the same value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values that the plain bridge answers as a bare null arrive here as themselves: null,
// undefined, unsigned numbers, dates, arrays, objects and functions each have a form in the tree.
TEST_F(ScriptBridgeTest, GetAndEvaluateAnswerEveryKindApartAsTrees) {
  struct Case {
    int kind;
    std::u16string text;
    TScriptTree value;
  };
  // Whole numbers take the narrowest form that holds them: int32 up to 2147483647, unsigned from
  // 2147483648 to 4294967295, and a double from 4294967296 on. Negative zero stays a double, as an
  // integer would lose its sign. In the text case the first two escapes form a pair, and the
  // third, alone, becomes U+FFFD.
  const Case cases[] = {
      {kGet, u"text", u"abc"},
      {kEvaluate, u"undefined", TUndefined{}},
      {kEvaluate, u"null", TNull{}},
      {kEvaluate, u"true", true},
      {kEvaluate, u"-5", int32_t{-5}},
      {kEvaluate, u"2147483648", uint32_t{2147483648u}},
      {kEvaluate, u"4294967295", uint32_t{4294967295u}},
      {kEvaluate, u"4294967296", 4294967296.0},
      {kEvaluate, u"1.5", 1.5},
      {kEvaluate, u"-0", -0.0},
      {kEvaluate, u"NaN", kNaN},
      {kEvaluate, u"-Infinity", -kInf},
      {kEvaluate, u"'\\uD83D\\uDE00\\uDC00中'", std::u16string(u"\U0001F600\xFFFD中")},
      {kEvaluate, u"new Date(1500)", TScriptDate{1500}},
      {kEvaluate, u"new Date(NaN)", TScriptDate{kNaN}},
      // A date whose number conversion throws is read by its time value.
      {kGet, u"hostileDate", TScriptDate{0}},
      {kEvaluate, u"[hostileDate]", TScriptArray{{TScriptDate{0}}}},
      {kGet, u"kinds", TScriptFunction{u"kinds"}},
      {kEvaluate, u"[]", TScriptArray{}},
      {kEvaluate, u"({})", TScriptObject{}},
      {kEvaluate, u"[1, , 'x']", TScriptArray{{int32_t{1}, TUndefined{}, u"x"}}},
      // Members in for-in order: integer keys first, then as created; a
      // function or undefined member is kept.
      {kEvaluate, u"({z: 1, a: [true, {b: null}], 7: undefined, f: function g() {}})",
       TScriptObject{{{u"7", TUndefined{}},
                      {u"z", int32_t{1}},
                      {u"a", TScriptArray{{true, TScriptObject{{{u"b", TNull{}}}}}}},
                      {u"f", TScriptFunction{u"g"}}}}},
      {kEvaluate, u"({'a b': {'\\u4e2d': new Date(2)}})",
       TScriptObject{{{u"a b", TScriptObject{{{u"中", TScriptDate{2}}}}}}}},
      // Not a property of the global object, but it evaluates, as the seed's get.
      {kGet, u"app.api.count", int32_t{3}},
      {kHas, u"app", true},
      {kHas, u"absent", false},
  };
  const cef::CefBrowser browser = NewTreeBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.text));
    ExpectReply(AskTree(browser, c.kind, c.text), {Answered, c.value, u""});
  }
}

// Each value makes a round trip: it is set as `v`, read back by a get, and looked at by the page's
// own `kinds`, so a wrong form on the page side is noticed even if the reader were to accept it.
TEST_F(ScriptBridgeTest, SetMakesArraysPlainObjectsAndDatesWithoutThePagesSetters) {
  struct Case {
    TScriptTree value;
    // What a get of it answers: numbers by their exact value.
    TScriptTree read;
    // The four answers of the page's `kinds`, joined by commas: whether it is an array, whether
    // its prototype is Object.prototype, whether it is a Date, and its typeof.
    std::u16string kinds;
  };
  // Three members that plain assignment would lead astray: `trap` and the array's element 0 would
  // run the page's setters, and `__proto__` would go to the accessor on Object.prototype and not
  // become a member.
  const TScriptTree object = TScriptObject{{{u"trap", int32_t{1}},
                                            {u"list", TScriptArray{{u"x", TNull{}}}},
                                            {u"__proto__", int32_t{2}}}};
  // The unsigned 5 is read back as a signed one, because script has a single number type and the
  // reader picks the form by value. The object has to stay the last case, as the prototype check
  // after the loop still looks at `v`.
  const Case cases[] = {
      {TUndefined{}, TUndefined{}, u"false,false,false,undefined"},
      {TNull{}, TNull{}, u"false,false,false,object"},
      {uint32_t{4294967295u}, uint32_t{4294967295u}, u"false,false,false,number"},
      {uint32_t{5}, int32_t{5}, u"false,false,false,number"},
      {-0.0, -0.0, u"false,false,false,number"},
      {kNaN, kNaN, u"false,false,false,number"},
      {kInf, kInf, u"false,false,false,number"},
      {std::u16string(u"中\U0001F600"), std::u16string(u"中\U0001F600"),
       u"false,false,false,string"},
      {TScriptDate{1500}, TScriptDate{1500}, u"false,false,true,object"},
      {TScriptArray{{int32_t{1}, TScriptArray{}}}, TScriptArray{{int32_t{1}, TScriptArray{}}},
       u"true,false,false,object"},
      {object, object, u"false,true,false,object"},
  };
  const cef::CefBrowser browser = NewTreeBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(VezaV::ScriptTreeText(c.value)));
    // A set that worked answers undefined, not null as the plain bridge does.
    ExpectReply(AskTree(browser, ScriptRequest(kSet, u"v", c.value)),
                {Answered, TUndefined{}, u""});
    ExpectReply(AskTree(browser, kGet, u"v"), {Answered, c.read, u""});
    ExpectReply(AskTree(browser, kEvaluate, u"kinds(v).join()"), {Answered, c.kinds, u""});
  }
  // Members were defined, not assigned: neither prototype's setter ran, and
  // `__proto__` is a member of its own.
  ExpectReply(AskTree(browser, kEvaluate, u"hit"), {Answered, false, u""});
  ExpectReply(AskTree(browser, kEvaluate, u"Object.getPrototypeOf(v) === Object.prototype"),
              {Answered, true, u""});
}

// The path is split at its dots and followed member by member, and the function runs with the
// object that holds it as `this`.
TEST_F(ScriptBridgeTest, ACallOfADottedPathRunsOnItsHolderWithTheDecodedArguments) {
  const cef::CefBrowser browser = NewTreeBrowser();
  const std::vector<TScriptTree> numbers{int32_t{1}, 2.5};
  // 13.5 is 10 + 1 + 2.5. The 10 is `this.base`, so the sum comes out right only if the function
  // ran on `app.api`.
  ExpectReply(AskTree(browser, ScriptRequest(kCall, u"app.api.sum", {}, &numbers)),
              {Answered, 13.5, u""});
  const std::vector<TScriptTree> none;
  ExpectReply(AskTree(browser, ScriptRequest(kCall, u"app.api.make", {}, &none)),
              {Answered,
               TScriptObject{{{u"list", TScriptArray{{int32_t{1}, u"two", TNull{}}}},
                              {u"when", TScriptDate{1500}}}},
               u""});
  // Without an argument list: no arguments.
  ExpectReply(AskTree(browser, ScriptRequest(kCall, u"app.api.echo")),
              {Answered, TScriptArray{}, u""});
  // An undefined, a nested date and an unsigned number: `echo` gives its arguments back as an
  // array, so encoding, the call and the conversion of the result are checked in one comparison.
  const std::vector<TScriptTree> trees{
      TUndefined{}, TScriptObject{{{u"a", TScriptArray{{TScriptDate{3}}}}}}, uint32_t{3000000000u}};
  ExpectReply(AskTree(browser, ScriptRequest(kCall, u"app.api.echo", {}, &trees)),
              {Answered, TScriptArray{trees}, u""});
  // The one argument is itself an array. `kinds` has to see that array as its first parameter,
  // which shows that the list of arguments is unpacked just once.
  const std::vector<TScriptTree> one{TScriptArray{{int32_t{1}}}};
  ExpectReply(AskTree(browser, ScriptRequest(kCall, u"kinds", {}, &one)),
              {Answered, TScriptArray{{true, false, false, u"object"}}, u""});
  // The path is read, never evaluated.
  ExpectReply(AskTree(browser, ScriptRequest(kCall, u"app.api.sum(1, 2)", {}, &none)),
              {NotFound, {}, u"sum(1, 2)"});

  // `segment` is the part of the path where the search ended, not the whole path.
  struct Case {
    std::u16string path;
    int status;
    std::u16string segment;
  };
  // `app.api.count` and `text` are found but cannot be called. In `app.none.sum` the search ends
  // at `none` and does not look for `sum`. A trailing dot and an empty path both leave an empty
  // segment, which is not found.
  const Case cases[] = {
      {u"app.api.count", NotAFunction, u"count"},
      {u"text", NotAFunction, u"text"},
      {u"app.none.sum", NotFound, u"none"},
      {u"absent", NotFound, u"absent"},
      {u"app.api.", NotFound, u""},
      {u"", NotFound, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.path));
    ExpectReply(AskTree(browser, ScriptRequest(kCall, c.path, {}, &numbers)),
                {c.status, {}, c.segment});
  }
}

// The parts that the plain bridge joins into one text come here as separate fields, so a client
// need not parse them out again.
TEST_F(ScriptBridgeTest, WhatThePageThrowsIsAnsweredAsData) {
  const cef::CefBrowser browser = NewTreeBrowser();
  const std::vector<TScriptTree> none;
  // The empty vector makes a call with no arguments. `fail` takes none and throws.
  const ScriptReply call = AskTree(browser, ScriptRequest(kCall, u"app.api.fail", {}, &none));
  EXPECT_EQ(call.status, Threw);
  ASSERT_TRUE(call.exception.has_value());
  // Where the page's function threw, as the runtime reports it.
  EXPECT_EQ(call.exception->Message, u"Uncaught Error: boom");
  // Counted in the page's text, whose first line is empty because the literal starts with a line
  // break.
  EXPECT_EQ(call.exception->Line, 6);
  EXPECT_EQ(call.exception->SourceLine, u"  throw new Error('boom'); },");
  EXPECT_EQ(call.exception->StartColumn, 2);
  EXPECT_EQ(call.exception->EndColumn, 3);
  EXPECT_EQ(call.exception->ScriptName, u"page");
  EXPECT_EQ(call.path, u"");

  // An evaluation's exception, as the runtime's own evaluation reports it.
  const std::u16string code = u"var first = 1;\n  throw new TypeError('bad');";
  const ScriptReply evaluation = AskTree(browser, kEvaluate, code);
  EXPECT_EQ(evaluation.status, Threw);
  ASSERT_TRUE(evaluation.exception.has_value());
  // Evaluated code has no script name, whereas the page's function above reports "page". The line
  // is counted within the code sent.
  EXPECT_EQ(*evaluation.exception,
            (VezaV::TStructuredException{
                u"Uncaught TypeError: bad", 2, 2, 3, u"  throw new TypeError('bad');", u"", {}}));
  EXPECT_EQ(evaluation.exception->Message, u"Uncaught TypeError: bad");
  EXPECT_EQ(evaluation.exception->Line, 2);
  EXPECT_EQ(evaluation.exception->SourceLine, u"  throw new TypeError('bad');");

  // A set whose setter throws, and a has whose test throws.
  const ScriptReply set =
      AskTree(browser, ScriptRequest(kEvaluate,
                                     u"Object.defineProperty(this, 'guarded', {set: function "
                                     u"(v) { throw new Error('no ' + v); }}); 0"));
  // The code ends in `0` so that the answer is a number. defineProperty returns the object it was
  // given, here the global, and the reply would have to convert all of that.
  EXPECT_EQ(set.status, Answered);
  const ScriptReply refused = AskTree(browser, ScriptRequest(kSet, u"guarded", u"way"));
  EXPECT_EQ(refused.status, Threw);
  ASSERT_TRUE(refused.exception.has_value());
  // The setter received the value: 'no ' and the text sent, "way", form the message.
  EXPECT_EQ(refused.exception->Message, u"Uncaught Error: no way");
}

// The path leads to the member at which the walk gave up. For a get it begins with the name asked
// for; an evaluation has no name, so its path begins at the value, as in `[0].a.b.back`.
TEST_F(ScriptBridgeTest, CyclesBudgetsAndDepthsAreRefusedWithTheMemberPathWhereTheWalkStopped) {
  struct Case {
    int kind;
    std::u16string text;
    int status;
    std::u16string path;
  };
  // The object 30 levels below `deep` is the one refused. Asking for `deep.next` starts one level
  // further down, so the same object is then 29 levels deep and is accepted.
  std::u16string deepPath = u"deep";
  for (int i = 0; i < 30; ++i) deepPath += u".next";
  // The counts include containers. `many` and `rows` are 2, and each row is 601, so 831 rows make
  // 499433 and row 831 would pass 500000. 499999 zeros and their array are exactly 500000; the
  // next case pushes one more onto the same `z`, so the two must stay in this order. 33554433
  // characters are 67108866 bytes, 2 more than the text limit.
  const Case cases[] = {
      {kGet, u"cyclic", NotConvertible, u"cyclic.a.b.back"},
      {kEvaluate, u"[cyclic]", NotConvertible, u"[0].a.b.back"},
      {kEvaluate, u"var loop = [1, 2]; loop[1] = loop; loop", NotConvertible, u"[1]"},
      {kGet, u"deep", OverBudget, deepPath},
      // Within the depth: one level less.
      {kGet, u"deep.next", Answered, u""},
      {kGet, u"many", OverBudget, u"many.rows[831]"},
      {kEvaluate, u"var z = []; for (var i = 0; i < 499999; i++) z.push(0); z", Answered, u""},
      {kEvaluate, u"z.push(0); z", OverBudget, u""},
      {kEvaluate,
       u"({big: {list: (function () { var a = []; a.length = 4294967295; "
       u"return a; })()}})",
       OverBudget, u"big.list"},
      {kEvaluate, u"[{a: 1}, {'t x': 'x'.repeat(33554433)}]", OverBudget, u"[1][\"t x\"]"},
      // A member whose reading throws, an unlistable object.
      {kEvaluate, u"({ok: 1, get bad() { throw new Error('no'); }})", NotConvertible, u"bad"},
      {kEvaluate, u"({p: new Proxy({}, {ownKeys: function () { throw new Error('keys'); }})})",
       NotConvertible, u"p"},
  };
  const cef::CefBrowser browser = NewTreeBrowser();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.text));
    const ScriptReply reply = AskTree(browser, c.kind, c.text);
    EXPECT_EQ(reply.status, c.status) << utf::ToUtf8(reply.detail);
    EXPECT_EQ(reply.path, c.path);
    // There is a detail exactly when the request was not answered.
    EXPECT_EQ(reply.detail.empty(), c.status == Answered);
  }
  // After all the refusals the page is still served.
  ExpectReply(AskTree(browser, kGet, u"text"), {Answered, u"abc", u""});
}

// Where the plain bridge answers null without an error, this one has a status of its own, so a
// client can tell a missing context from a value of null.
TEST_F(ScriptBridgeTest, WithoutAContextEveryKindAnswersNoContext) {
  // No context (its creation failed, so none was announced), one that
  // cannot be entered, one never announced, one released.
  const std::tuple<int, bool, bool> contexts[] = {{EMU_CONTEXT_NONE, false, false},
                                                  {EMU_CONTEXT_NO_ENTRY, true, false},
                                                  {EMU_CONTEXT_PAGE, false, false},
                                                  {EMU_CONTEXT_PAGE, true, true}};
  const std::vector<TScriptTree> none;
  for (const auto& [mode, announce, release] : contexts) {
    SCOPED_TRACE(mode);
    const cef::CefBrowser browser = NewBrowser(mode, announce);
    if (release) Release(browser);
    // One request of each kind, well formed throughout, so that the missing context is the one
    // thing that can be wrong with them.
    for (const cef::CefProcessMessage& message :
         {ScriptRequest(kGet, u"text"), ScriptRequest(kHas, u"text"),
          ScriptRequest(kEvaluate, u"1"), ScriptRequest(kSet, u"v", int32_t{1}),
          ScriptRequest(kCall, u"f", {}, &none)}) {
      const ScriptReply reply = AskTree(browser, message);
      EXPECT_EQ(reply.status, NoContext);
      EXPECT_EQ(reply.detail, u"the page has no script context");
    }
  }
}

// The structured bridge does not read a mistyped argument as a default, as the plain one does.
// Each message is still answered, and the path names the node at fault within the value or the
// arguments.
TEST_F(ScriptBridgeTest, BadRequestsAreAnsweredWithWhatIsWrong) {
  const cef::CefBrowser browser = NewTreeBrowser();
  // Builds the message from bare entries, going round ScriptRequest, whose encoder would not write
  // such nodes.
  const auto message = [](const channel::List& arguments) {
    return NewMessage(kScriptRequestName, arguments);
  };
  // A node is a list with a type number in front. In the cases below 5 is followed by a list of
  // element nodes and 6 by a list of names and a list of nodes, as the paths `arguments[0][0]` and
  // `v.a` show; 9 is no known type.
  const auto node = [](const channel::List& entries) { return Value{entries}; };
  struct Case {
    cef::CefProcessMessage request;
    std::u16string id;
    int status;
    std::u16string path;
    std::u16string detail;
  };
  // An identifier that is not text cannot be echoed, so the reply carries an empty one. Otherwise
  // the identifier comes back even when the rest is unusable, and the client can match the refusal
  // to its request.
  const Case cases[] = {
      {message({}), u"", BadRequest, u"", u"the identifier is no string"},
      {message({Int(1), Int(0), Str(u"text")}), u"", BadRequest, u"",
       u"the identifier is no string"},
      {message({Str(u"id"), Int(0)}), u"id", BadRequest, u"", u"too few arguments"},
      {message({Str(u"id"), Int(5), Str(u"text")}), u"id", BadRequest, u"",
       u"the kind is no known kind"},
      {message({Str(u"id"), Int(-1), Str(u"text")}), u"id", BadRequest, u"",
       u"the kind is no known kind"},
      // The kind is the whole number, not its low eight bits.
      {message({Str(u"id"), Int(256), Str(u"text")}), u"id", BadRequest, u"",
       u"the kind is no known kind"},
      {message({Str(u"id"), Str(u"0"), Str(u"text")}), u"id", BadRequest, u"",
       u"the kind is no known kind"},
      {message({Str(u"id"), Int(0), Int(7)}), u"id", BadRequest, u"", u"the text is no string"},
      {message({Str(u"id"), Int(0), Str(u"text"), Int(1)}), u"id", BadRequest, u"",
       u"arguments of another count"},
      {message({Str(u"id"), Int(1), Str(u"v")}), u"id", BadRequest, u"",
       u"arguments of another count"},
      {message({Str(u"id"), Int(4), Str(u"f"), Int(1), Int(2)}), u"id", BadRequest, u"",
       u"arguments of another count"},
      {message({Str(u"id"), Int(3), Str(u"")}), u"id", BadRequest, u"", u"no code"},
      {message({Str(u"id"), Int(1), Str(u"v"), node({Int(9)})}), u"id", BadRequest, u"v",
       u"an entry that is no value node"},
      {message({Str(u"id"), Int(1), Str(u"v"),
                node({Int(6), node({Str(u"a")}), node({node({Int(4), Str(u"f")})})})}),
       u"id", BadRequest, u"v.a", u"a function cannot be made from its name"},
      {message({Str(u"id"), Int(4), Str(u"f"), Int(1)}), u"id", BadRequest, u"",
       u"the arguments are no list"},
      {message({Str(u"id"), Int(4), Str(u"f"), node({Int(1), node({Int(5)})})}), u"id", BadRequest,
       u"arguments[1]", u"an entry that is no value node"},
      {message({Str(u"id"), Int(4), Str(u"f"), node({node({Int(5), node({node({})})})})}), u"id",
       BadRequest, u"arguments[0][0]", u"an entry that is no value node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.detail + u" " + c.path));
    EXPECT_TRUE(Deliver(browser, c.request));
    const ScriptReply reply = TakeScriptReply(c.id);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.path, c.path);
    EXPECT_EQ(reply.detail, c.detail);
  }
  // A set's value deeper than the limit, refused before anything is made.
  TScriptTree tree = int32_t{1};
  // Runs once more than the limit, since it starts at 0 and includes it. The number ends up inside
  // kMaxScriptTreeDepth + 1 arrays.
  for (int i = 0; i <= VezaV::kMaxScriptTreeDepth; ++i) tree = TScriptArray{{tree}};
  const cef::CefListValue list = cef::CefListValue::Create();
  VezaV::TScriptTreeBudget budget;
  ASSERT_TRUE(VezaV::EncodeScriptTree(list, 0, tree, u"", budget).has_value())
      << "the codec refuses to write it";
  // Written by hand instead: one level beyond.
  Value beyond = Int(1);
  // The same nesting as above, written as raw lists because the codec has just declined to encode
  // it.
  for (int level = 0; level <= VezaV::kMaxScriptTreeDepth; ++level) {
    beyond = Value{channel::List{Int(5), Value{channel::List{beyond}}}};
  }
  std::u16string path = u"v";
  // As many steps as the limit: the path ends at the innermost array, the first node that lies too
  // deep.
  for (int i = 0; i < VezaV::kMaxScriptTreeDepth; ++i) path += u"[0]";
  const ScriptReply reply =
      AskTree(browser, NewMessage(kScriptRequestName, {Str(u"id"), Int(kSet), Str(u"v"), beyond}));
  EXPECT_EQ(reply.status, OverBudget);
  EXPECT_EQ(reply.path, path);
  // The refused set left no variable behind, not even an outer part of the value.
  ExpectReply(AskTree(browser, kHas, u"v"), {Answered, false, u""});
}

// Structured requests pass the same hook and source check as the plain ones, in the same order:
// served and answered first, then shown to the hook.
TEST_F(ScriptBridgeTest, TheHookSeesTheStructuredRequestAsHandledAndOnlyTheBrowserIsServed) {
  Hook hook;
  VezaV::VezaVApp->SetOnProcessMessageReceived(
      VezaV::TOnProcessMessageReceived::Bind<&Hook::OnMessage>(&hook));
  const cef::CefBrowser browser = NewTreeBrowser();
  const channel::List arguments{Str(u"id"), Int(kGet), Str(u"text")};
  // From the browser process: served and answered, offered as handled; the
  // hook's answer is the callback's.
  for (const std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
    hook = Hook{};
    hook.answer = answer;
    // Without an answer the flag stays true. With false the callback reports the message as
    // unhandled, although the reply checked below was sent.
    EXPECT_EQ(Deliver(browser, NewMessage(kScriptRequestName, arguments)), answer.value_or(true));
    EXPECT_EQ(hook.calls, 1);
    EXPECT_TRUE(hook.cancelOnEntry);
    ExpectReply(TakeScriptReply(), {Answered, u"abc", u""});
  }
  // From another renderer, our reply's name, the name in capitals: foreign.
  const std::pair<std::u16string, cef_process_id_t> foreign[] = {
      {kScriptRequestName, PID_RENDERER},
      {kScriptReplyName, PID_BROWSER},
      {u"VEZAV.SCRIPT.REQUEST", PID_BROWSER}};
  for (const auto& [name, source] : foreign) {
    SCOPED_TRACE(utf::ToUtf8(name));
    hook = Hook{};
    // A foreign message is neither served nor answered, but the hook still sees it, with its true
    // source and the flag unset.
    EXPECT_FALSE(Deliver(browser, NewMessage(name, arguments), source));
    EXPECT_EQ(hook.source, source);
    EXPECT_FALSE(hook.cancelOnEntry);
    EXPECT_TRUE(TakeSent().empty());
  }
  // Takes the binding off before the local hook goes out of scope.
  VezaV::VezaVApp->SetOnProcessMessageReceived({});
}

// Three texts that the other side controls come back in a reply: the identifier, the name and the
// exception's message. Each is cut to the same length, so the reply keeps within what one message
// may carry.
TEST_F(ScriptBridgeTest, RepliesToHugeIdentifiersNamesAndExceptionsFitTheRuntimesLimit) {
  const cef::CefBrowser browser = NewTreeBrowser();
  const std::u16string huge(1 << 20, u'n');
  const std::u16string cut = bridge::CutEchoedText(huge);
  // Makes sure that the text is long enough to be cut at all; otherwise the checks below would
  // compare it with itself.
  ASSERT_LT(cut.size(), huge.size());
  // The same long text serves as identifier and as name, so one reply shows both cuts:
  // TakeScriptReply compares the identifier, and the path is the name.
  EXPECT_TRUE(Deliver(browser, NewMessage(kScriptRequestName, {Str(huge), Int(kGet), Str(huge)})));
  const ScriptReply reply = TakeScriptReply(cut);
  EXPECT_EQ(reply.status, NotFound);
  EXPECT_EQ(reply.path, cut);
  const ScriptReply thrown = AskTree(browser, kEvaluate, u"throw new Error('m'.repeat(1 << 20))");
  ASSERT_TRUE(thrown.exception.has_value());
  // The size alone is compared. It equals that of the cut name, so the limit and the mark at the
  // end are the same for both.
  EXPECT_EQ(thrown.exception->Message.size(), cut.size());
  // A value at the edge of the text budget: 64 MiB of UTF-16, with its
  // member's name.
  const ScriptReply edge = AskTree(browser, kEvaluate, u"({t: 'x'.repeat(33554432 - 1)})");
  // The member's name counts towards the text: 33554431 characters and the name `t` are 33554432
  // units, which is 67108864 bytes and just fits. The two-letter name `tx` in the next request
  // adds one unit and is refused at that member.
  EXPECT_EQ(edge.status, Answered);
  EXPECT_EQ(AskTree(browser, kEvaluate, u"({tx: 'x'.repeat(33554432 - 1)})").path, u"tx");
}

// The hostile shapes the seed's bridge survives, through the new kinds:
// each is answered, and the renderer goes on.
TEST_F(ScriptBridgeTest, HostilePagesAreAnsweredThroughEveryKind) {
  // Each global breaks one thing that a reader might rely on: a conversion that throws, a type
  // that is only claimed, keys that cannot be listed, prototypes that form a circle, a getter that
  // gives a new object each time. The last statement puts a proxy behind the global itself, which
  // throws for a few names and passes the others on.
  constexpr char kHostile[] = R"(var n = 42;
var hostileDate = new Date(0);
hostileDate.valueOf = function () { throw new Error('valueOf'); };
var inheritedDate = new Date(0);
Object.setPrototypeOf(inheritedDate, Object.create(Date.prototype,
    {valueOf: {value: function () { throw new Error('inherited'); }}}));
var fakeDate = {}; fakeDate[Symbol.toStringTag] = 'Date';
var onPrototype = Object.create({d: hostileDate});
var keyless = new Proxy({a: 1}, {ownKeys: function () { throw new Error('keys'); }});
var keylessInside = {a: [1, {p: keyless}]};
var methods = {};
for (var i = 0; i < 1000; i++) methods['m' + i] = function () {};
var methodRefs = [];
for (var j = 0; j < 1000; j++) methodRefs.push(methods);
// Reflect has a method for each of the 13 traps.
var traps = {};
Object.getOwnPropertyNames(Reflect).forEach(function (t) {
  traps[t] = function () { throw new Error(t); }; });
var allThrow = new Proxy({a: 1}, traps);
var allThrowFunction = new Proxy(function f() {}, traps);
var holder = {get f() { throw new Error('getter'); }, p: new Proxy({}, traps)};
var p1, p2;
p1 = new Proxy({}, {getPrototypeOf: function () { return p2; }});
p2 = new Proxy({}, {getPrototypeOf: function () { return p1; }});
var endless = {};
Object.defineProperty(endless, 'next', {enumerable: true, get: function () {
  return new Proxy(endless, {}); }});
var sym = Symbol('s');
var collections = [new Map([[1, 2]]), new Set([1]), new Uint8Array([1, 2])];
class Frozen { constructor() { this.k = 1; } get g() { return 2; } }
Object.freeze(Frozen.prototype);
var frozen = Object.freeze(new Frozen());
Object.setPrototypeOf(this, new Proxy(Object.getPrototypeOf(this), {
  get: function (t, k, r) { if (k === 'getTrapped') throw new Error('get ' + k);
    return Reflect.get(t, k, r); },
  set: function (t, k, v, r) { if (k === 'setTrapped') throw new Error('set ' + k);
    return Reflect.set(t, k, v, r); },
  has: function (t, k) { if (k === 'hasTrapped') throw new Error('has ' + k);
    return Reflect.has(t, k); },
  ownKeys: function () { throw new Error('keys'); }}));
)";
  struct Case {
    cef::CefProcessMessage request;
    int status;
    std::u16string path;
    // When answered.
    std::optional<TScriptTree> value = {};
  };
  const std::vector<TScriptTree> none;
  // Arguments for a call of the built-in `Object.keys`: a date has no enumerable members of its
  // own, so the answer is an empty array, and the second argument is ignored by it.
  const std::vector<TScriptTree> hostileArguments{TScriptDate{0},
                                                  TScriptObject{{{u"d", TScriptDate{1}}}}};
  // Each read of `next` gives a new proxy, so the check for cycles does not see the same object
  // twice, and it is the depth limit that ends the walk after this many steps.
  std::u16string endlessPath = u"endless";
  for (int i = 0; i < VezaV::kMaxScriptTreeDepth; ++i) endlessPath += u".next";
  // The first case replaces getTime and slice for all that follow, so the dates read after it show
  // that the reader does not go through the page's versions. A Map and a Set have no enumerable
  // members and come back as empty objects, whereas a typed array lists its indexes. The function
  // whose traps all throw is answered with an empty name.
  const Case cases[] = {
      // The page changes built-ins after the reader kept its own.
      {ScriptRequest(kEvaluate,
                     u"Object.defineProperty(Date.prototype, 'getTime', {value: function () {"
                     u" throw new Error('t'); }}); Array.prototype.slice = null; 0"),
       Answered, u"", int32_t{0}},
      {ScriptRequest(kGet, u"hostileDate"), Answered, u"", TScriptDate{0}},
      {ScriptRequest(kGet, u"inheritedDate"), Answered, u"", TScriptDate{0}},
      {ScriptRequest(kGet, u"onPrototype"), Answered, u"", TScriptObject{{{u"d", TScriptDate{0}}}}},
      {ScriptRequest(kGet, u"fakeDate"), NotConvertible, u"fakeDate"},
      {ScriptRequest(kEvaluate, u"[1, {x: fakeDate}]"), NotConvertible, u"[1].x"},
      {ScriptRequest(kGet, u"keyless"), NotConvertible, u"keyless"},
      {ScriptRequest(kGet, u"keylessInside"), NotConvertible, u"keylessInside.a[1].p"},
      {ScriptRequest(kGet, u"methodRefs"), OverBudget, u"methodRefs[249]"},
      {ScriptRequest(kGet, u"allThrow"), NotConvertible, u"allThrow"},
      {ScriptRequest(kGet, u"allThrowFunction"), Answered, u"", TScriptFunction{u""}},
      {ScriptRequest(kEvaluate, u"({inside: [allThrow]})"), NotConvertible, u"inside[0]"},
      {ScriptRequest(kGet, u"p1"), NotConvertible, u"p1"},
      // A new proxy at every level: never the same object, so too deep.
      {ScriptRequest(kGet, u"endless"), OverBudget, endlessPath},
      {ScriptRequest(kGet, u"sym"), NotConvertible, u"sym"},
      {ScriptRequest(kGet, u"collections"), Answered, u"",
       TScriptArray{{TScriptObject{}, TScriptObject{},
                     TScriptObject{{{u"0", int32_t{1}}, {u"1", int32_t{2}}}}}}},
      {ScriptRequest(kGet, u"frozen"), Answered, u"", TScriptObject{{{u"k", int32_t{1}}}}},
      // Traps of the global's prototype chain.
      {ScriptRequest(kGet, u"getTrapped"), NotFound, u"getTrapped"},
      {ScriptRequest(kCall, u"getTrapped", {}, &none), NotFound, u"getTrapped"},
      {ScriptRequest(kSet, u"setTrapped", int32_t{1}), Threw, u""},
      {ScriptRequest(kHas, u"hasTrapped"), Threw, u""},
      {ScriptRequest(kEvaluate, u"this"), NotConvertible, u""},
      {ScriptRequest(kCall, u"holder.f", {}, &none), NotFound, u"f"},
      {ScriptRequest(kCall, u"holder.p.x", {}, &none), NotFound, u"x"},
      {ScriptRequest(kCall, u"allThrowFunction", {}, &none), Threw, u""},
      {ScriptRequest(kCall, u"Object.keys", {}, &hostileArguments), Answered, u"", TScriptArray{}},
      {ScriptRequest(kSet, u"made", TScriptArray{{TScriptDate{0}}}), Answered, u"", TUndefined{}},
      {ScriptRequest(kGet, u"made"), Answered, u"", TScriptArray{{TScriptDate{0}}}},
      {ScriptRequest(kHas, u"n"), Answered, u"", true},
  };
  const cef::CefBrowser browser = NewTreeBrowser(kHostile);
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.request.GetArgumentList().GetString(2)));
    const ScriptReply reply = AskTree(browser, c.request);
    EXPECT_EQ(reply.status, c.status) << utf::ToUtf8(reply.detail);
    EXPECT_EQ(reply.path, c.path);
    // Cases that expect a value are compared in full. For the others, status and path have been
    // checked above.
    if (c.value) ExpectReply(reply, {c.status, *c.value, c.path});
    // Asked after each case, so a renderer or context left unusable is reported at the case that
    // caused it. `n` is the global's own property, and reading it does not go through the proxy
    // behind the global.
    ExpectReply(AskTree(browser, kGet, u"n"), {Answered, int32_t{42}, u""});
  }
  // The emulator notes a crash in its trace, so a use that would end a real renderer is found here
  // even if the replies looked right.
  EXPECT_TRUE(Trace("runtime_crash").empty());
}

}  // namespace
}  // namespace vezav_test
