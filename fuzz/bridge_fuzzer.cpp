// Feeds arbitrary process messages to the bridge's parser and to the render
// handler's message callback, in-process on the emulator, and checks what
// must hold for every message: the parser never throws and reads it as the
// runtime reads its arguments; a served request gets exactly one well-formed
// reply carrying its identifier (a structured request from the browser
// process always, whatever it holds), anything else gets none; the handled flag
// follows the name and source; no context stays entered; every reference is
// given back, the emulator's and ours.
//
// The page also holds a host's script extensions, registered as a renderer
// registers them when its script engine starts: a native object (accessors
// and methods served by native code) and a function served by a handler.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "bridge/protocol.h"
#include "core/VezaV.Core.App.h"
#include "emulator/emulator_api.h"
#include "fuzz/bridge_input.h"
#include "harness/product_on_emulator.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.NativeValue.h"
#include "render/VezaV.ScriptTree.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_implements.h"
#include "tools/host_messages.h"

namespace {

// Globals of every kind the conversion meets, including those it refuses:
// shapes that only a budget stops (shared sub-structures, claimed lengths),
// proxies whose traps throw (a has trap on the global's prototype chain
// among them) or lie (listing names that do not exist, inventing
// properties, answering an endless prototype chain), dates whose number
// conversion throws, objects of many function-valued members, read-only and
// throwing properties, globals that refuse a write, and what else an ES2015
// page holds (class instances, Symbol keys and values, collections, a
// generator, typed arrays and views). Each is small to build. The emulator ends the process
// where the runtime would end the renderer, so any such call of ours is a
// finding.
constexpr char kPage[] = R"(
var text = 'abc';
var num = 5;
var ratio = 1.5;
var big = 4294967296;
var yes = true;
var nothing = null;
var undef = undefined;
var odd = ['\uD800', -0, NaN, 2147483648, [], {}];
var obj = {a: 1, b: 'b', c: [1, 2.5, 'x']};
var arr = [1, 2, [3, [4]]];
var when = new Date(0);
var inDeep = {list: [new Date(0)]};
var nested = {inner: {deep: 7, list: [{a: 1}]}};
var cyclic = {a: 1}; cyclic.self = cyclic;
var cyclicList = [1]; cyclicList.push(cyclicList);
var shared = {k: 1}; var twice = [shared, shared];
var deepest = []; (function (d) { var p = deepest; for (var i = 0; i < d; ++i) { var n = []; p.push(n); p = n; } })(120);
var throwing = {ok: 1}; Object.defineProperty(throwing, 'bad', {enumerable: true, get: function () { throw new Error('no'); }});
function named() {}
var sharedDeep = 1, sharedWide = 1, sharedObj = {k: 1};
(function () {
  for (var i = 0; i < 40; ++i) sharedDeep = [sharedDeep, sharedDeep];
  for (i = 0; i < 8; ++i) { var w = sharedWide; sharedWide = [w, w, w, w, w, w, w, w]; }
  for (i = 0; i < 30; ++i) sharedObj = {l: sharedObj, r: sharedObj};
})();
var sparseHuge = []; sparseHuge.length = 4294967295;
var sparseBig = []; sparseBig.length = 2147483647;
var sparseOk = []; sparseOk.length = 10000; sparseOk[9999] = 'end';
var holder = {deep: sharedDeep, sparse: sparseHuge, ok: 1};
var proxyLen = new Proxy([1, 2], {get: function (t, k) { if (k === 'length') throw new Error('len'); return t[k]; }});
var proxyKeys = new Proxy({a: 1}, {ownKeys: function () { throw new Error('keys'); }});
var proxyGet = new Proxy({a: 1}, {get: function () { throw new Error('get'); }});
var proxies = [1, proxyLen, {p: proxyKeys}, proxyGet];
var frozen = Object.freeze({a: 1, list: Object.freeze([1, 2])});
Object.defineProperty(this, 'fixed', {value: 7, writable: false, enumerable: true});
Object.defineProperty(this, 'locked', {enumerable: true, get: function () { return 1; }, set: function () { throw new Error('locked'); }});
Object.defineProperty(this, 'broken', {enumerable: true, get: function () { throw new Error('broken'); }});
var badDate = new Date(0); badDate.valueOf = function () { throw new Error('date'); };
var badDates = {list: [1, badDate], proto: Object.create({d: badDate})};
var methods = {}; (function () { for (var i = 0; i < 1000; ++i) methods['m' + i] = function () {}; })();
var methodRefs = []; (function () { for (var i = 0; i < 10000; ++i) methodRefs.push(methods); })();
var derived = Object.create(gauge);
var gauges = {g: gauge, list: [gauge, derived], raise: gauge.raise};
function Sub() {} Sub.prototype = Object.create(Date.prototype);
Sub.prototype.valueOf = function () { throw new Error('sub'); };
var subDate = Object.setPrototypeOf(new Date(0), Sub.prototype);
function setGauge(v) { gauge = v; return gauge; }
function setLevel(v, r) { Object.getOwnPropertyDescriptor(gauge, 'level').set.call(r || gauge, v); }
function levelOf(r) { return Object.getOwnPropertyDescriptor(gauge, 'level').get.call(r); }
class Shape { constructor() { this.side = 2; } get area() { throw new Error('area'); } }
var shape = new Shape();
class Solid { constructor() { this.side = 3; } get area() { return 9; } }
Object.freeze(Solid.prototype);
var solid = Object.freeze(new Solid());
var keyed = {a: 1, [Symbol('hidden')]: 2, sym: Symbol('v')};
var maps = [new Map([[1, 'one']]), new Set(['s']), new WeakMap(), new WeakSet()];
var steps = (function* () { yield 1; })();
var typedList = new Int16Array([1, -2]);
var viewed = new DataView(new ArrayBuffer(4));
var allTraps = {};
['getPrototypeOf', 'setPrototypeOf', 'isExtensible', 'preventExtensions', 'getOwnPropertyDescriptor',
 'defineProperty', 'has', 'get', 'set', 'deleteProperty', 'ownKeys', 'apply', 'construct'].forEach(
  function (t) { allTraps[t] = function () { throw new Error(t); }; });
var trapAll = new Proxy({a: 1}, allTraps);
var trapCall = new Proxy(function called() {}, allTraps);
var lying = new Proxy({a: 1}, {ownKeys: function () { return ['ghost', 'a']; },
  has: function () { return true; },
  getOwnPropertyDescriptor: function (t, k) {
    return k === 'ghost' ? {value: 1, enumerable: true, configurable: true} : Reflect.getOwnPropertyDescriptor(t, k); }});
var loopA, loopB;
loopA = new Proxy({}, {getPrototypeOf: function () { return loopB; }});
loopB = new Proxy({k: 1}, {getPrototypeOf: function () { return loopA; }});
var freshHandler = {getPrototypeOf: function () { return new Proxy({}, freshHandler); }};
var freshChain = new Proxy({}, freshHandler);
var endless = {}; Object.defineProperty(endless, 'next', {enumerable: true, get: function () { return new Proxy(endless, {}); }});
var es2015 = [shape, solid, keyed, maps, steps, typedList, viewed, lying];
Object.setPrototypeOf(this, new Proxy(Object.getPrototypeOf(this), {has: function (t, k) {
  if (k === 'trapped') throw new Error('has'); return k in t; }}));
)";

// Script texts a get or an evaluation may run: every run of identifier
// characters must be one of these names, and no assignment or backslash
// may appear. Without loop keywords, eval, Function, escapes or assignment,
// every script ends soon and nothing grows from message to message; the
// length bound keeps each script small.
constexpr std::u16string_view kScriptNames[] = {
    u"text",     u"num",       u"ratio",     u"big",     u"yes",        u"nothing",    u"undef",
    u"odd",      u"obj",       u"arr",       u"when",    u"inDeep",     u"nested",     u"inner",
    u"deep",     u"list",      u"cyclic",    u"self",    u"cyclicList", u"shared",     u"twice",
    u"deepest",  u"throwing",  u"bad",       u"ok",      u"named",      u"a",          u"b",
    u"c",        u"k",         u"length",    u"JSON",    u"stringify",  u"parse",      u"Date",
    u"new",      u"null",      u"undefined", u"true",    u"false",      u"typeof",     u"void",
    u"delete",   u"this",      u"throw",     u"Error",   u"in",         u"instanceof", u"NaN",
    u"Infinity", u"missing",   u"Math",      u"max",     u"min",        u"getTime",    u"toString",
    u"proxyLen", u"proxyKeys", u"proxyGet",  u"proxies", u"frozen",     u"fixed",      u"locked",
    u"broken",   u"sparseOk",  u"p",         u"l",       u"r",          u"sparse",     u"badDate",
    u"badDates", u"proto",     u"d",         u"methods", u"trapped",    u"valueOf",    u"gauge",
    u"gauges",   u"derived",   u"g",         u"level",   u"limit",      u"label",      u"raise",
    u"rename",   u"twin",      u"greet",     u"call",    u"subDate",    u"setGauge",   u"setLevel",
    u"levelOf",  u"apply",     u"shape",     u"side",    u"area",       u"solid",      u"keyed",
    u"sym",      u"maps",      u"steps",     u"next",    u"typedList",  u"viewed",     u"trapAll",
    u"trapCall", u"lying",     u"ghost",     u"es2015"};

// Values whose text form or copy is enormous (a shared structure of 2^40
// leaves, an array claiming 2^32-1 elements), prototype chains without end
// (which the engine's own for-in and instanceof would follow for ever), a
// getter answering a new proxy at every read (JSON.stringify would nest
// until the stack ends) and what reaches them. Only the bridge's conversion may meet them: a script
// naming one holds nothing that converts, compares, indexes or calls (no
// operator but `.` and `,`), so the engine never walks them itself.
constexpr std::u16string_view kHugeNames[] = {
    u"sharedDeep", u"sharedWide", u"sharedObj", u"sparseHuge", u"sparseBig",  u"holder",
    u"this",       u"methodRefs", u"loopA",     u"loopB",      u"freshChain", u"endless"};
// The words such a script may hold besides them: none converts a value.
constexpr std::u16string_view kInertNames[] = {
    u"deep", u"sparse", u"ok",   u"l",    u"r",         u"k",   u"length", u"typeof",
    u"void", u"delete", u"null", u"true", u"undefined", u"NaN", u"text",   u"num"};
constexpr size_t kMaxScriptLength = 128;

bool IsIdentifierUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'$' || c >= 0x80;
}

template <size_t N>
bool IsOneOf(std::u16string_view word, const std::u16string_view (&names)[N]) {
  for (const std::u16string_view name : names) {
    if (word == name) return true;
  }
  return false;
}

bool IsSafeScript(std::u16string_view text) {
  if (text.size() > kMaxScriptLength) return false;
  if (text.find_first_of(u"=\\") != std::u16string_view::npos) return false;
  bool huge = false, convertingWord = false;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsIdentifierUnit(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && IsIdentifierUnit(text[end])) ++end;
    const std::u16string_view word = text.substr(i, end - i);
    // A number is no name (an identifier never starts with a digit).
    if (word[0] < u'0' || word[0] > u'9') {
      if (IsOneOf(word, kHugeNames)) {
        huge = true;
      } else if (!IsOneOf(word, kScriptNames)) {
        return false;
      } else if (!IsOneOf(word, kInertNames)) {
        convertingWord = true;
      }
    }
    i = end;
  }
  if (!huge) return true;
  if (convertingWord) return false;
  for (const char16_t c : text) {
    if (!IsIdentifierUnit(c) && c != u'.' && c != u',' && c != u' ' && c != u'(' && c != u')') {
      return false;
    }
  }
  return true;
}

// A host's native object. Its sums wrap, as unsigned ones do: no input may
// overflow it.
class TGauge {
 public:
  int32_t GetLevel() const { return FLevel; }
  void SetLevel(int32_t level) { FLevel = level; }
  uint32_t GetLimit() const { return FLimit; }
  void SetLimit(uint32_t limit) { FLimit = limit; }
  std::u16string GetLabel() const { return FLabel; }
  int32_t Raise(int32_t by) {
    FLevel = static_cast<int32_t>(static_cast<uint32_t>(FLevel) + static_cast<uint32_t>(by));
    return FLevel;
  }
  void Rename(std::u16string label) { FLabel = std::move(label); }
  // A native object made by a call, which the page then holds.
  std::shared_ptr<TGauge> Twin() const { return std::make_shared<TGauge>(*this); }

  static VezaV::TNativeClassRef NativeClass() {
    static const VezaV::TNativeClassRef described =
        VezaV::TNativeClass::Describe<TGauge>(u"TGauge")
            .Property(u"level", &TGauge::GetLevel, &TGauge::SetLevel)
            .Property(u"limit", &TGauge::GetLimit, &TGauge::SetLimit)
            .Property(u"label", &TGauge::GetLabel)
            .Method(u"raise", &TGauge::Raise)
            .Method(u"rename", &TGauge::Rename)
            .Method(u"twin", &TGauge::Twin);
    return described;
  }

 private:
  int32_t FLevel = 0;
  uint32_t FLimit = 0;
  std::u16string FLabel;
};

// greet(who), served by a handler: a text for one argument, an exception
// otherwise.
class TGreeter final
    : public cef::Implements<TGreeter, cef::TSlots<cef::CefV8Handler, cef::slot::Execute>> {
 public:
  bool Execute(const std::u16string& name, const cef::CefV8Value& /*object*/,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception) {
    if (name != u"Greet") return false;
    if (arguments.size() != 1 || !arguments[0].IsString()) {
      exception = u"greet takes one string";
      return true;
    }
    retval = cef::CefV8Value::CreateString(u"Hello, " + arguments[0].GetStringValue());
    return true;
  }
};

// Behind the native guard, as a host's natives should be.
constexpr char16_t kGreeterCode[] =
    u"var greet = (function () { native function Greet(); return VezaVGuard.native(Greet); })();";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bridge fuzzer: %s\n", what);
  std::abort();
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// A host's callback for run-in-render, registered for the whole run.
class CountingCallback final : public VezaV::TRunInRenderCallback {
 public:
  void Execute(void*, const cef::CefV8Context&, int32_t) override { ++calls; }
  int References() const { return FCount.load(); }
  int calls = 0;
};

constexpr uint32_t kCallbackIdentity = 0xC0FFEE;
constexpr uint32_t kDataIdentity = 0xDA7A;
int gData = 0;

struct Fuzzer {
  // The modules run for the whole run; every input starts from a reset.
  vezav_harness::ProductOnEmulator product{vezav_harness::ProductOnEmulator::Binding::kBindHere};
  const vezav_harness::EmulatorLibrary& emulator = product.Emulator();
  emu_create_browser_fn createBrowser =
      emulator.Lookup<emu_create_browser_fn>("emu_create_browser");
  emu_take_sent_message_fn takeSent =
      emulator.Lookup<emu_take_sent_message_fn>("emu_take_sent_message");
  emu_begin_extension_registration_fn beginRegistration =
      emulator.Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration");
  emu_end_extension_registration_fn endRegistration =
      emulator.Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration");
  CountingCallback* callback = nullptr;
  std::shared_ptr<TGauge> gauge = std::make_shared<TGauge>();
};

Fuzzer* gFuzzer = nullptr;

// A text as the runtime's lists keep it: in UTF-8, where a lone surrogate
// has no form, so it reads back as U+FFFD.
std::u16string Stored(std::u16string_view text) {
  return utf::ToUtf16(utf::ToUtf8(text));
}

// What the runtime reads from an entry as text or as an integer: other
// types read as empty text and 0.
std::u16string TextOf(const channel::List& arguments, size_t index) {
  if (index >= arguments.size()) return {};
  const auto* text = std::get_if<std::u16string>(&arguments[index].Data);
  return text != nullptr ? Stored(*text) : std::u16string();
}

bool IsStructuredRequest(const channel::Message& message, cef_process_id_t source) {
  return source == PID_BROWSER && message.Name == bridge::kScriptRequestName;
}

bool IsServedRequest(const channel::Message& message, cef_process_id_t source) {
  if (source != PID_BROWSER || message.Name != bridge::kBridgeRequestName) return false;
  const channel::List& arguments = message.Arguments;
  const auto* kind = arguments.size() > 1 ? std::get_if<int32_t>(&arguments[1].Data) : nullptr;
  return kind == nullptr || (*kind & 0xFF) <= static_cast<int>(bridge::TBridgeKind::Evaluate);
}

// The low 32 bits of one or more hexadecimal digits of at most 64 bits; none
// for any other text. Written apart from the renderer's reading, to check it.
std::optional<uint32_t> HexIdentity(const std::u16string& text) {
  if (text.empty() || text.find_first_not_of(u"0123456789abcdefABCDEF") != std::u16string::npos) {
    return std::nullopt;
  }
  const size_t first = text.find_first_not_of(u'0');
  if (first != std::u16string::npos && text.size() - first > 16) return std::nullopt;
  uint32_t low = 0;
  for (const char16_t c : text) {
    const unsigned digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
    low = low << 4 | digit;
  }
  return low;
}

// The parser on its own: it decides what the message asks as the runtime
// reads it, and a parsed request carries only what its kind has.
void CheckParsed(const channel::Message& message, cef_process_id_t source,
                 const cef::CefProcessMessage& request) {
  using VezaV::TBridgeStatus;
  const VezaV::TBridgeRequest parsed =
      VezaV::ParseBridgeMessage(message.Name, source, request.GetArgumentList());
  const channel::List& arguments = message.Arguments;
  VezaV::TBridgeRequest expected;
  const bool fromBrowser = source == PID_BROWSER;
  if (fromBrowser && message.Name == bridge::kBridgeRequestName) {
    if (!IsServedRequest(message, source)) {
      expected.Status = TBridgeStatus::RequestOfOtherKind;
    } else {
      expected.Status = TBridgeStatus::Request;
      const auto* kind = arguments.size() > 1 ? std::get_if<int32_t>(&arguments[1].Data) : nullptr;
      expected.Kind = static_cast<bridge::TBridgeKind>(kind != nullptr ? *kind & 0xFF : 0);
      expected.Id = TextOf(arguments, 0);
      expected.Text = TextOf(arguments, 2);
      if (expected.Kind == bridge::TBridgeKind::Set && arguments.size() == 4) {
        const channel::Value& value = arguments[3];
        if (const auto* b = std::get_if<bool>(&value.Data)) {
          expected.Value = VezaV::TPlainValue(*b);
        } else if (const auto* i = std::get_if<int32_t>(&value.Data)) {
          expected.Value = VezaV::TPlainValue(*i);
        } else if (const auto* d = std::get_if<double>(&value.Data)) {
          expected.Value = VezaV::TPlainValue(*d);
        } else if (const auto* t = std::get_if<std::u16string>(&value.Data)) {
          expected.Value = VezaV::TPlainValue(Stored(*t));
        } else {
          expected.Value = VezaV::TPlainValue();
        }
      }
    }
  } else if (fromBrowser && message.Name == bridge::kRunInRenderName) {
    std::optional<uint32_t> numbers[3];
    for (size_t i = 0; i < 3; ++i) numbers[i] = HexIdentity(TextOf(arguments, i));
    if (numbers[0] && numbers[1] && numbers[2]) {
      expected.Status = TBridgeStatus::RunInRender;
      expected.DataIdentity = *numbers[0];
      expected.CallbackIdentity = *numbers[1];
      expected.Number = static_cast<int32_t>(*numbers[2]);
    } else {
      expected.Status = TBridgeStatus::RunInRenderNotHexadecimal;
    }
  }
  // A double's NaN is no value equal to itself: compare it apart.
  const auto* parsedDouble = parsed.Value ? std::get_if<double>(&parsed.Value->Data) : nullptr;
  const auto* expectedDouble =
      expected.Value ? std::get_if<double>(&expected.Value->Data) : nullptr;
  if (parsedDouble != nullptr && expectedDouble != nullptr && std::isnan(*parsedDouble) &&
      std::isnan(*expectedDouble)) {
    expected.Value = parsed.Value;
  }
  Require(parsed == expected, "the parser read a message otherwise than the runtime reads it");
}

// A structured reply: its identifier, a known status, a value node exactly
// when answered (which decodes), the path and detail as text, an exception
// list exactly when the page threw.
void CheckStructuredReply(const channel::Message& message, const cef::CefListValue& arguments) {
  Require(arguments.GetSize() == bridge::kScriptReplyArguments,
          "a structured reply has another count of arguments");
  const auto* id =
      message.Arguments.empty() ? nullptr : std::get_if<std::u16string>(&message.Arguments[0].Data);
  Require(arguments.GetType(bridge::kScriptReplyId) == VTYPE_STRING &&
              arguments.GetString(bridge::kScriptReplyId) ==
                  VezaV::CutEchoedText(id != nullptr ? Stored(*id) : std::u16string()),
          "a structured reply's identifier is not the request's");
  Require(arguments.GetType(bridge::kScriptReplyStatus) == VTYPE_INT,
          "a structured reply's status is no int");
  const int status = arguments.GetInt(bridge::kScriptReplyStatus);
  Require(status >= 0 && status < bridge::kScriptStatusCount,
          "a structured reply's status is unknown");
  const bool answered = status == static_cast<int>(bridge::TScriptStatus::Answered);
  if (answered) {
    VezaV::TScriptTreeBudget budget;
    Require(
        VezaV::DecodeScriptTree(arguments, bridge::kScriptReplyValue, u"", budget).Tree.has_value(),
        "a structured reply's value does not decode");
  } else {
    Require(arguments.GetType(bridge::kScriptReplyValue) == VTYPE_NULL,
            "a refused structured reply carries a value");
  }
  Require(arguments.GetType(bridge::kScriptReplyPath) == VTYPE_STRING &&
              arguments.GetType(bridge::kScriptReplyDetail) == VTYPE_STRING,
          "a structured reply's path or detail is not text");
  const bool threw = status == static_cast<int>(bridge::TScriptStatus::Threw);
  Require(arguments.GetType(bridge::kScriptReplyException) == (threw ? VTYPE_LIST : VTYPE_NULL),
          "a structured reply's exception does not follow its status");
}

// Checks the messages the browser sent while one message was handled, and
// gives them back.
void CheckSent(const channel::Message& message, cef_process_id_t source) {
  int target = -1;
  cef::CefProcessMessage reply(cef::kAdopt, gFuzzer->takeSent(&target));
  if (IsStructuredRequest(message, source)) {
    Require(static_cast<bool>(reply), "a structured request got no reply");
    Require(target == PID_BROWSER, "a reply went elsewhere than to the browser process");
    Require(reply.GetName() == bridge::kScriptReplyName, "a structured reply has another name");
    CheckStructuredReply(message, reply.GetArgumentList());
    reply.reset();
    Require(gFuzzer->takeSent(nullptr) == nullptr, "a request got more than one reply");
    return;
  }
  if (!IsServedRequest(message, source)) {
    Require(!reply, "a message that is no served request got a reply");
    return;
  }
  Require(static_cast<bool>(reply), "a served request got no reply");
  Require(target == PID_BROWSER, "a reply went elsewhere than to the browser process");
  Require(reply.GetName() == bridge::kBridgeReplyName, "a reply has another name");
  const cef::CefListValue arguments = reply.GetArgumentList();
  Require(arguments.GetSize() == 3, "a reply has other than three arguments");
  Require(arguments.GetType(0) == VTYPE_STRING &&
              arguments.GetString(0) == VezaV::CutEchoedText(TextOf(message.Arguments, 0)),
          "a reply's identifier is not the request's identifier read as text");
  const cef_value_type_t result = arguments.GetType(1);
  Require(result == VTYPE_NULL || result == VTYPE_BOOL || result == VTYPE_INT ||
              result == VTYPE_DOUBLE || result == VTYPE_STRING,
          "a reply's result is of a type a reply never carries");
  Require(arguments.GetType(2) == VTYPE_STRING, "a reply's error is not text");
  reply.reset();
  Require(gFuzzer->takeSent(nullptr) == nullptr, "a request got more than one reply");
}

void Deliver(const cef::CefBrowser& browser, const channel::Message& message,
             cef_process_id_t source) {
  const cef::CefProcessMessage request = host::NewProcessMessage(message);
  // A message the runtime refuses to make (an empty name) never arrives.
  if (!request) return;
  CountingCallback& callback = *gFuzzer->callback;
  const bool runInRender = message.Name == bridge::kRunInRenderName;
  const int calls = callback.calls;
  // The sender's reference for the message, which only a call gives up.
  if (runInRender) callback.AddRef();

  CheckParsed(message, source, request);

  cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
  const bool handled =
      handler->on_process_message_received(handler, browser.share(), source, request.share()) != 0;

  const bool fromBrowser = source == PID_BROWSER;
  Require(handled == (fromBrowser && (message.Name == bridge::kBridgeRequestName || runInRender ||
                                      message.Name == bridge::kScriptRequestName)),
          "the handled flag does not follow the message's name and source");
  Require(cefapi::cef_v8context_in_context() == 0, "a script context was left entered");
  Require(callback.calls - calls <= 1, "a run-in-render message ran its callback twice");
  if (runInRender && callback.calls == calls) callback.Release();
  Require(callback.References() == 1, "a run-in-render message kept or lost a reference");
  CheckSent(message, source);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFuzzer = new Fuzzer;  // for the whole run
  gFuzzer->callback = new CountingCallback;
  VezaV::RegisterRunInRenderCallback(kCallbackIdentity, gFuzzer->callback);
  gFuzzer->callback->Release();  // the registry's reference is the one left
  VezaV::RegisterRunInRenderData(kDataIdentity, &gData);
  VezaV::VezaVApp->RegisterClasses(
      {{u"gauge", u"", {}, VezaV::TNativeObject(gFuzzer->gauge, TGauge::NativeClass())},
       {u"fuzz/greeter", kGreeterCode, cef::MakeCefObject<TGreeter>(), {}}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vezav_fuzz::Input input = vezav_fuzz::DecodeInput(data, size);
  for (const channel::Message& message : input.messages) {
    // Only a request runs script; its text is argument 2 (a structured
    // call's path, which names the function it calls, too).
    if ((message.Name == bridge::kBridgeRequestName ||
         message.Name == bridge::kScriptRequestName) &&
        !IsSafeScript(TextOf(message.Arguments, 2))) {
      return -1;
    }
  }
  // Frees what earlier inputs released; this input starts from nothing.
  gFuzzer->emulator.Reset();
  *gFuzzer->gauge = TGauge();
  cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
  // The reset released the runtime's extensions: registered again as a
  // renderer registers them when its script engine starts.
  gFuzzer->beginRegistration();
  handler->on_web_kit_initialized(handler);
  gFuzzer->endRegistration();
  const emu_audit_t registered = gFuzzer->emulator.Audit();
  // The runtime holds the handler of each extension.
  Require(registered.held_references == 2, "the host's extensions were not registered");
  const long callbackObjects = cef::LiveCallbackObjects();
  const int mode = input.options & vezav_fuzz::kContextModeBits;
  const int contextMode = mode == 1   ? EMU_CONTEXT_NONE
                          : mode == 2 ? EMU_CONTEXT_NO_ENTRY
                                      : EMU_CONTEXT_PAGE;
  const cef_process_id_t source =
      (input.options & vezav_fuzz::kFromRendererBit) != 0 ? PID_RENDERER : PID_BROWSER;
  {
    const cef::CefBrowser browser(cef::kAdopt, gFuzzer->createBrowser(kPage, contextMode));
    Require(static_cast<bool>(browser), "the emulator made no browser");
    // Announced as the runtime announces a main frame's context, and
    // released at the end. A frame whose context was never made still
    // answers one (wrapping nothing), but the runtime announces none.
    const cef::CefFrame frame = browser.GetMainFrame();
    const cef::CefV8Context context =
        contextMode != EMU_CONTEXT_NONE ? frame.GetV8Context() : cef::CefV8Context();
    if (context) {
      handler->on_context_created(handler, browser.share(), frame.share(), context.share());
    }
    for (const channel::Message& message : input.messages) Deliver(browser, message, source);
    if (context) {
      handler->on_context_released(handler, browser.share(), frame.share(), context.share());
    }
  }
  const emu_audit_t audit = gFuzzer->emulator.Audit();
  Require(audit.live_objects == registered.live_objects, "an emulator object was leaked");
  Require(audit.held_references == registered.held_references,
          "the emulator still holds a reference of ours");
  Require(audit.over_releases == 0, "an emulator object was released too often");
  Require(cef::LiveCallbackObjects() == callbackObjects,
          "a callback object of ours was leaked or freed");
  return 0;
}
