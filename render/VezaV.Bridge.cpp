#include "render/VezaV.Bridge.h"

#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "base/hex.h"
#include "base/utf.h"
#include "render/VezaV.Utils.h"

namespace VezaV {

using cef::CefBrowser;
using cef::CefFrame;
using cef::CefListValue;
using cef::CefProcessMessage;
using cef::CefV8Context;
using cef::CefV8Exception;
using cef::CefV8Value;

namespace {

using utf::Decimal;

// Enters a script context for the lifetime of a request, if it can.
class TEnteredContext {
 public:
  explicit TEnteredContext(const CefV8Context& context)
      : FContext(context), FEntered(context && context.Enter()) {}
  ~TEnteredContext() {
    if (FEntered) FContext.Exit();
  }
  TEnteredContext(const TEnteredContext&) = delete;
  TEnteredContext& operator=(const TEnteredContext&) = delete;

  explicit operator bool() const { return FEntered; }

 private:
  const CefV8Context& FContext;
  bool FEntered;
};

// The script value a set stores; empty for the types that store nothing.
cef::CefV8Value NewScriptValue(const TPlainValue& value) {
  switch (value.Kind()) {
    case TPlainKind::Boolean:
      return cef::CefV8Value::CreateBool(std::get<bool>(value.data));
    case TPlainKind::Integer:
      return cef::CefV8Value::CreateInt(std::get<int32_t>(value.data));
    case TPlainKind::Double:
      return cef::CefV8Value::CreateDouble(std::get<double>(value.data));
    case TPlainKind::String:
      return cef::CefV8Value::CreateString(std::get<std::u16string>(value.data));
    default:
      return {};
  }
}

// A set's value argument as the plain value it stores, if any.
TPlainValue SetValueOf(const CefListValue& arguments, size_t index) {
  switch (arguments.GetType(index)) {
    case VTYPE_BOOL:
      return arguments.GetBool(index);
    case VTYPE_INT:
      return int32_t{arguments.GetInt(index)};
    case VTYPE_DOUBLE:
      return arguments.GetDouble(index);
    case VTYPE_STRING:
      return arguments.GetString(index);
    default:
      return {};
  }
}

// The result and error text of a request.
struct TJsExtentionOutcome {
  TPlainValue result;
  std::u16string error;

  // A value that cannot be converted still gets its reply: null, with the
  // conversion's reason as the error.
  void Convert(const CefV8Value& value, const TPageReader& reader) {
    try {
      result = TVezaVUtils::V8ValueToPlainValue(value, reader);
    } catch (const Exception& e) {
      result = TPlainValue();
      error = e.Message();
    }
  }
};

// E2 of what the page threw, or the text of a failure without exception.
std::u16string ScriptErrorText(const CefV8Exception& exception) {
  if (!exception) return kScriptFailedWithoutExceptionText;
  return JsExtentionScriptErrorText(CutEchoedText(exception.GetMessage()),
                                    exception.GetLineNumber(), exception.GetStartColumn(),
                                    CutEchoedText(exception.GetSourceLine()));
}

// E1, with the name as far as a reply carries it.
std::u16string UnknownVariableText(const std::u16string& name) {
  return JsExtentionUnknownVariableText(CutEchoedText(name));
}

// Get: the global's property; when it is undefined, the name evaluated as a
// script (a path, or a variable that is no property of the global).
void ServeGet(const TPageReader& reader, const std::u16string& name, TJsExtentionOutcome& outcome) {
  const TGlobalRead read = reader.Get(name);
  switch (read.state) {
    case TGlobalRead::TState::Value:
      if (read.value && read.value.IsValid()) {
        outcome.Convert(read.value, reader);
      } else {
        outcome.error = UnknownVariableText(name);
      }
      return;
    case TGlobalRead::TState::Date:
      outcome.error = kNotConvertibleText;
      return;
    case TGlobalRead::TState::Unreadable:
      outcome.error = UnknownVariableText(name);
      return;
    case TGlobalRead::TState::Undefined:
      break;
  }
  // The runtime evaluates no empty code.
  if (name.empty()) {
    outcome.error = UnknownVariableText(name);
    return;
  }
  const TEvaluation evaluation = reader.Evaluate(name);
  if (evaluation.state == TEvaluation::TState::Value && evaluation.value) {
    outcome.Convert(evaluation.value, reader);
  } else if (evaluation.state == TEvaluation::TState::Date) {
    outcome.error = kNotConvertibleText;
  } else {
    outcome.error = UnknownVariableText(name);
  }
}

void ServeEvaluate(const TPageReader& reader, const std::u16string& code,
                   TJsExtentionOutcome& outcome) {
  if (code.empty()) {
    outcome.error = kScriptFailedWithoutExceptionText;
    return;
  }
  const TEvaluation evaluation = reader.Evaluate(code);
  switch (evaluation.state) {
    case TEvaluation::TState::Value:
      if (evaluation.value) {
        outcome.Convert(evaluation.value, reader);
      } else {
        outcome.error = kScriptFailedWithoutExceptionText;
      }
      return;
    case TEvaluation::TState::Date:
      outcome.error = kNotConvertibleText;
      return;
    case TEvaluation::TState::NoEval:
      outcome.error = kScriptFailedWithoutExceptionText;
      return;
    case TEvaluation::TState::Threw:
      outcome.error = ScriptErrorText(evaluation.exception);
      return;
  }
}

// Set reports what was not stored: a value of a type without script
// counterpart, or a write that threw. A write the engine declines without
// throwing (a read-only property) is reported done, as the runtime reports
// it.
void ServeSet(const CefV8Context& context, const std::u16string& name, const TPlainValue& value,
              TJsExtentionOutcome& outcome) {
  const CefV8Value written = NewScriptValue(value);
  if (!written) {
    outcome.error = kUnwritableValueText;
    return;
  }
  const CefV8Value global = context.GetGlobal();
  if (!global) return;
  if (!global.SetValue(name, written, V8_PROPERTY_ATTRIBUTE_NONE) && global.HasException()) {
    outcome.error = ScriptErrorText(global.GetException());
  }
}

void ServeHas(const TPageReader& reader, const std::u16string& name, TJsExtentionOutcome& outcome) {
  // A test that threw has no answer: "absent" would be a guess.
  const THasAnswer has = reader.Has(name);
  if (has.answer) {
    outcome.result = *has.answer;
  } else {
    outcome.error = ScriptErrorText(has.exception);
  }
}

// One or more hexadecimal digits and nothing else, read as a 64-bit number.
std::optional<uint64_t> ParseHexadecimal(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char16_t c : text) {
    const int digit = hex::DigitValue(c);
    if (digit < 0) return std::nullopt;
    if (value >> 60 != 0) return std::nullopt;  // beyond 64 bits
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value;
}

// A request's arguments; throws when one cannot be read.
TBridgeRequest ParseJsExtention(const CefListValue& arguments) {
  TBridgeRequest request;
  if (!arguments) {
    request.status = TBridgeStatus::RequestWithoutArguments;
    return request;
  }
  const int kind = arguments.GetInt(bridge::kBridgeRequestKind) & bridge::kBridgeKindMask;
  if (kind > static_cast<int>(TJsExtentionKind::Evaluate)) {
    request.status = TBridgeStatus::RequestOfOtherKind;
    return request;
  }
  request.status = TBridgeStatus::Request;
  request.kind = static_cast<TJsExtentionKind>(kind);
  request.id = arguments.GetString(bridge::kBridgeRequestId);
  request.text = arguments.GetString(bridge::kBridgeRequestText);
  if (request.kind == TJsExtentionKind::Set && arguments.GetSize() == bridge::kBridgeSetArguments) {
    request.value = SetValueOf(arguments, bridge::kBridgeRequestValue);
  }
  return request;
}

// Run-in-render's arguments; throws when one cannot be read.
TBridgeRequest ParseRunInRender(const CefListValue& arguments) {
  TBridgeRequest request;
  if (!arguments) {
    request.status = TBridgeStatus::RunInRenderWithoutArguments;
    return request;
  }
  uint64_t numbers[bridge::kRunInRenderArguments];
  for (size_t i = 0; i < bridge::kRunInRenderArguments; ++i) {
    const std::optional<uint64_t> number = ParseHexadecimal(arguments.GetString(i));
    if (!number) {
      request.status = TBridgeStatus::RunInRenderNotHexadecimal;
      return request;
    }
    numbers[i] = *number;
  }
  request.status = TBridgeStatus::RunInRender;
  request.dataIdentity = static_cast<uint32_t>(numbers[bridge::kRunInRenderData]);
  request.callbackIdentity = static_cast<uint32_t>(numbers[bridge::kRunInRenderCallback]);
  request.number = static_cast<int32_t>(static_cast<uint32_t>(numbers[bridge::kRunInRenderNumber]));
  return request;
}

}  // namespace

std::u16string JsExtentionUnknownVariableText(std::u16string_view name) {
  return u"变量 " + std::u16string(name) + u" 不存在或类型不匹配";
}

std::u16string JsExtentionScriptErrorText(std::u16string_view message, int lineNumber,
                                          int startColumn, std::u16string_view sourceLine) {
  return u"执行脚本时发生异常：\r\n信息：" + std::u16string(message) + u"\r\n位置:第 " +
         Decimal(lineNumber) + u" 行 " + Decimal(startColumn) + u" 列\r\n脚本:\r\n" +
         std::u16string(sourceLine);
}

std::u16string JsExtentionFailureText(const std::exception& failure) {
  if (const auto* own = dynamic_cast<const Exception*>(&failure)) return own->Message();
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    return std::u16string(kRequestFailedText) + kOutOfMemoryText;
  }
  return kRequestFailedText + utf::ToUtf16(failure.what());
}

TBridgeRequest ParseBridgeMessage(std::u16string_view name, cef_process_id_t sourceProcess,
                                  const CefListValue& arguments) noexcept {
  TBridgeRequest other;
  // Only the host's browser process may ask a renderer to serve it.
  if (sourceProcess != PID_BROWSER) return other;
  if (name == kJsExtentionRequestName) {
    try {
      return ParseJsExtention(arguments);
    } catch (...) {
      other.status = TBridgeStatus::RequestUnreadable;
    }
  } else if (name == kRunInRenderName) {
    try {
      return ParseRunInRender(arguments);
    } catch (...) {
      other.status = TBridgeStatus::RunInRenderUnreadable;
    }
  }
  return other;
}

void TBridge::ContextCreated(const CefBrowser& browser, const CefFrame& frame,
                             const CefV8Context& context) {
  if (!frame || !frame.IsMain() || !context) return;
  auto page = std::make_shared<TPage>(TPage{context, std::nullopt});
  {
    const TEnteredContext entered(context);
    if (entered) page->reader = TPageReader::Create(context);
  }
  FPages[browser.GetIdentifier()] = std::move(page);
}

void TBridge::ContextReleased(const CefBrowser& browser, const CefFrame& frame,
                              const CefV8Context& context) {
  if (!frame || !frame.IsMain() || !context) return;
  const auto found = FPages.find(browser.GetIdentifier());
  if (found != FPages.end() && found->second->context.IsSame(context)) FPages.erase(found);
}

void TBridge::BrowserDestroyed(const CefBrowser& browser) {
  FPages.erase(browser.GetIdentifier());
}

std::shared_ptr<const TBridge::TPage> TBridge::ServedPage(const CefBrowser& browser) {
  const int identifier = browser.GetIdentifier();
  if (const auto found = FPages.find(identifier); found != FPages.end()) return found->second;
  // The runtime creates the context inside this call and announces it
  // (OnContextCreated, which may serve requests of its own), so nothing of
  // FPages is held across it; the answer itself is released unused.
  if (const CefFrame frame = browser.GetMainFrame()) static_cast<void>(frame.GetV8Context());
  const auto found = FPages.find(identifier);
  return found != FPages.end() ? found->second : nullptr;
}

CefV8Context TBridge::MainFrameContext(const CefBrowser& browser) {
  const std::shared_ptr<const TPage> page = ServedPage(browser);
  return page != nullptr ? page->context : CefV8Context();
}

void TBridge::HandleJsExtention(const CefBrowser& browser, const TBridgeRequest& request) {
  TJsExtentionOutcome outcome;
  // Whatever fails while serving (memory included) is answered: the partly
  // built result is gone by now and the context left.
  try {
    // A set stores only a request of exactly four arguments.
    const bool served = !(request.kind == TJsExtentionKind::Set && !request.value);
    const std::shared_ptr<const TPage> page = served ? ServedPage(browser) : nullptr;
    if (page != nullptr && page->reader) {
      const TEnteredContext entered(page->context);
      if (entered) {
        const TPageReader& reader = *page->reader;
        switch (request.kind) {
          case TJsExtentionKind::Get:
            ServeGet(reader, request.text, outcome);
            break;
          case TJsExtentionKind::Set:
            ServeSet(page->context, request.text, *request.value, outcome);
            break;
          case TJsExtentionKind::Has:
            ServeHas(reader, request.text, outcome);
            break;
          case TJsExtentionKind::Evaluate:
            ServeEvaluate(reader, request.text, outcome);
            break;
        }
      }
    }
  } catch (const std::exception& e) {
    outcome = TJsExtentionOutcome();
    outcome.error = JsExtentionFailureText(e);
  }

  const CefProcessMessage reply = CefProcessMessage::Create(kJsExtentionReplyName);
  if (!reply) return;
  const CefListValue replyArguments = reply.GetArgumentList();
  replyArguments.SetSize(bridge::kBridgeReplyArguments);
  replyArguments.SetString(bridge::kBridgeReplyId, CutEchoedText(request.id));
  TVezaVUtils::PlainValueToListEntry(replyArguments, bridge::kBridgeReplyResult, outcome.result);
  replyArguments.SetString(bridge::kBridgeReplyError, outcome.error);
  browser.SendProcessMessage(PID_BROWSER, reply);
}

}  // namespace VezaV
