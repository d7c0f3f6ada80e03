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
      return cef::CefV8Value::CreateBool(std::get<bool>(value.Data));
    case TPlainKind::Integer:
      return cef::CefV8Value::CreateInt(std::get<int32_t>(value.Data));
    case TPlainKind::Double:
      return cef::CefV8Value::CreateDouble(std::get<double>(value.Data));
    case TPlainKind::String:
      return cef::CefV8Value::CreateString(std::get<std::u16string>(value.Data));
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
struct TJsExtensionOutcome {
  TPlainValue Result;
  std::u16string Error;

  // A value that cannot be converted still gets its reply: null, with the
  // conversion's reason as the error.
  void Convert(const CefV8Value& value, const TPageReader& reader) {
    try {
      Result = TVezaVUtils::V8ValueToPlainValue(value, reader);
    } catch (const Exception& e) {
      Result = TPlainValue();
      Error = e.Message();
    }
  }
};

// E2 of what the page threw, or the text of a failure without exception.
std::u16string ScriptErrorText(const CefV8Exception& exception) {
  if (!exception) return kScriptFailedWithoutExceptionText;
  return JsExtensionScriptErrorText(CutEchoedText(exception.GetMessage()),
                                    exception.GetLineNumber(), exception.GetStartColumn(),
                                    CutEchoedText(exception.GetSourceLine()));
}

// E1, with the name as far as a reply carries it.
std::u16string UnknownVariableText(const std::u16string& name) {
  return JsExtensionUnknownVariableText(CutEchoedText(name));
}

// Get: the global's property; when it is undefined, the name evaluated as a
// script (a path, or a variable that is no property of the global).
void ServeGet(const TPageReader& reader, const std::u16string& name, TJsExtensionOutcome& outcome) {
  const TGlobalRead read = reader.Get(name);
  switch (read.State) {
    case TGlobalRead::TState::Value:
      if (read.Value && read.Value.IsValid()) {
        outcome.Convert(read.Value, reader);
      } else {
        outcome.Error = UnknownVariableText(name);
      }
      return;
    case TGlobalRead::TState::Date:
      outcome.Error = kNotConvertibleText;
      return;
    case TGlobalRead::TState::Unreadable:
      outcome.Error = UnknownVariableText(name);
      return;
    case TGlobalRead::TState::Undefined:
      break;
  }
  // The runtime evaluates no empty code.
  if (name.empty()) {
    outcome.Error = UnknownVariableText(name);
    return;
  }
  const TEvaluation evaluation = reader.Evaluate(name);
  if (evaluation.State == TEvaluation::TState::Value && evaluation.Value) {
    outcome.Convert(evaluation.Value, reader);
  } else if (evaluation.State == TEvaluation::TState::Date) {
    outcome.Error = kNotConvertibleText;
  } else {
    outcome.Error = UnknownVariableText(name);
  }
}

void ServeEvaluate(const TPageReader& reader, const std::u16string& code,
                   TJsExtensionOutcome& outcome) {
  if (code.empty()) {
    outcome.Error = kScriptFailedWithoutExceptionText;
    return;
  }
  const TEvaluation evaluation = reader.Evaluate(code);
  switch (evaluation.State) {
    case TEvaluation::TState::Value:
      if (evaluation.Value) {
        outcome.Convert(evaluation.Value, reader);
      } else {
        outcome.Error = kScriptFailedWithoutExceptionText;
      }
      return;
    case TEvaluation::TState::Date:
      outcome.Error = kNotConvertibleText;
      return;
    case TEvaluation::TState::NoEval:
      outcome.Error = kScriptFailedWithoutExceptionText;
      return;
    case TEvaluation::TState::Threw:
      outcome.Error = ScriptErrorText(evaluation.Exception);
      return;
  }
}

// Set reports what was not stored: a value of a type without script
// counterpart, or a write that threw. A write the engine declines without
// throwing (a read-only property) is reported done, as the runtime reports
// it.
void ServeSet(const CefV8Context& context, const std::u16string& name, const TPlainValue& value,
              TJsExtensionOutcome& outcome) {
  const CefV8Value written = NewScriptValue(value);
  if (!written) {
    outcome.Error = kUnwritableValueText;
    return;
  }
  const CefV8Value global = context.GetGlobal();
  if (!global) return;
  if (!global.SetValue(name, written, V8_PROPERTY_ATTRIBUTE_NONE) && global.HasException()) {
    outcome.Error = ScriptErrorText(global.GetException());
  }
}

void ServeHas(const TPageReader& reader, const std::u16string& name, TJsExtensionOutcome& outcome) {
  // A test that threw has no answer: "absent" would be a guess.
  const THasAnswer has = reader.Has(name);
  if (has.Answer) {
    outcome.Result = *has.Answer;
  } else {
    outcome.Error = ScriptErrorText(has.Exception);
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
TBridgeRequest ParseJsExtension(const CefListValue& arguments) {
  TBridgeRequest request;
  if (!arguments) {
    request.Status = TBridgeStatus::RequestWithoutArguments;
    return request;
  }
  const int kind = arguments.GetInt(bridge::kBridgeRequestKind) & bridge::kBridgeKindMask;
  if (kind > static_cast<int>(bridge::TBridgeKind::Evaluate)) {
    request.Status = TBridgeStatus::RequestOfOtherKind;
    return request;
  }
  request.Status = TBridgeStatus::Request;
  request.Kind = static_cast<bridge::TBridgeKind>(kind);
  request.Id = arguments.GetString(bridge::kBridgeRequestId);
  request.Text = arguments.GetString(bridge::kBridgeRequestText);
  if (request.Kind == bridge::TBridgeKind::Set &&
      arguments.GetSize() == bridge::kBridgeSetArguments) {
    request.Value = SetValueOf(arguments, bridge::kBridgeRequestValue);
  }
  return request;
}

// Run-in-render's arguments; throws when one cannot be read.
TBridgeRequest ParseRunInRender(const CefListValue& arguments) {
  TBridgeRequest request;
  if (!arguments) {
    request.Status = TBridgeStatus::RunInRenderWithoutArguments;
    return request;
  }
  uint64_t numbers[bridge::kRunInRenderArguments];
  for (size_t i = 0; i < bridge::kRunInRenderArguments; ++i) {
    const std::optional<uint64_t> number = ParseHexadecimal(arguments.GetString(i));
    if (!number) {
      request.Status = TBridgeStatus::RunInRenderNotHexadecimal;
      return request;
    }
    numbers[i] = *number;
  }
  request.Status = TBridgeStatus::RunInRender;
  request.DataIdentity = static_cast<uint32_t>(numbers[bridge::kRunInRenderData]);
  request.CallbackIdentity = static_cast<uint32_t>(numbers[bridge::kRunInRenderCallback]);
  request.Number = static_cast<int32_t>(static_cast<uint32_t>(numbers[bridge::kRunInRenderNumber]));
  return request;
}

}  // namespace

std::u16string JsExtensionUnknownVariableText(std::u16string_view name) {
  return u"变量 " + std::u16string(name) + u" 不存在或类型不匹配";
}

std::u16string JsExtensionScriptErrorText(std::u16string_view message, int lineNumber,
                                          int startColumn, std::u16string_view sourceLine) {
  return u"执行脚本时发生异常：\r\n信息：" + std::u16string(message) + u"\r\n位置:第 " +
         Decimal(lineNumber) + u" 行 " + Decimal(startColumn) + u" 列\r\n脚本:\r\n" +
         std::u16string(sourceLine);
}

std::u16string JsExtensionFailureText(const std::exception& failure) {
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
  if (name == bridge::kBridgeRequestName) {
    try {
      return ParseJsExtension(arguments);
    } catch (...) {
      other.Status = TBridgeStatus::RequestUnreadable;
    }
  } else if (name == bridge::kRunInRenderName) {
    try {
      return ParseRunInRender(arguments);
    } catch (...) {
      other.Status = TBridgeStatus::RunInRenderUnreadable;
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
    if (entered) page->Reader = TPageReader::Create(context);
  }
  FPages[browser.GetIdentifier()] = std::move(page);
}

void TBridge::ContextReleased(const CefBrowser& browser, const CefFrame& frame,
                              const CefV8Context& context) {
  if (!frame || !frame.IsMain() || !context) return;
  const auto found = FPages.find(browser.GetIdentifier());
  if (found != FPages.end() && found->second->Context.IsSame(context)) FPages.erase(found);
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
  return page != nullptr ? page->Context : CefV8Context();
}

void TBridge::HandleJsExtention(const CefBrowser& browser, const TBridgeRequest& request) {
  TJsExtensionOutcome outcome;
  // Whatever fails while serving (memory included) is answered: the partly
  // built result is gone by now and the context left.
  try {
    // A set stores only a request of exactly four arguments.
    const bool served = !(request.Kind == bridge::TBridgeKind::Set && !request.Value);
    const std::shared_ptr<const TPage> page = served ? ServedPage(browser) : nullptr;
    if (page != nullptr && page->Reader) {
      const TEnteredContext entered(page->Context);
      if (entered) {
        const TPageReader& reader = *page->Reader;
        switch (request.Kind) {
          case bridge::TBridgeKind::Get:
            ServeGet(reader, request.Text, outcome);
            break;
          case bridge::TBridgeKind::Set:
            ServeSet(page->Context, request.Text, *request.Value, outcome);
            break;
          case bridge::TBridgeKind::Has:
            ServeHas(reader, request.Text, outcome);
            break;
          case bridge::TBridgeKind::Evaluate:
            ServeEvaluate(reader, request.Text, outcome);
            break;
        }
      }
    }
  } catch (const std::exception& e) {
    outcome = TJsExtensionOutcome();
    outcome.Error = JsExtensionFailureText(e);
  }

  const CefProcessMessage reply = CefProcessMessage::Create(bridge::kBridgeReplyName);
  if (!reply) return;
  const CefListValue replyArguments = reply.GetArgumentList();
  replyArguments.SetSize(bridge::kBridgeReplyArguments);
  replyArguments.SetString(bridge::kBridgeReplyId, CutEchoedText(request.Id));
  TVezaVUtils::PlainValueToListEntry(replyArguments, bridge::kBridgeReplyResult, outcome.Result);
  replyArguments.SetString(bridge::kBridgeReplyError, outcome.Error);
  browser.SendProcessMessage(PID_BROWSER, reply);
}

}  // namespace VezaV
