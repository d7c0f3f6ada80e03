#include "render/VezaV.Handler.RenderProcess.h"

#include <exception>
#include <new>
#include <optional>

#include "base/utf.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.Utils.h"

namespace VezaV {

namespace {

using utf::Decimal;

// The main frame's script context; empty when there is none.
CefV8Context MainFrameContext(const CefBrowser& browser) {
  const cef::CefFrame frame = browser.GetMainFrame();
  return frame ? frame.GetV8Context() : CefV8Context();
}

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
  void Convert(const cef::CefV8Value& value) {
    try {
      result = TVezaVUtils::V8ValueToPlainValue(value);
    } catch (const Exception& e) {
      result = TPlainValue();
      error = e.Message();
    }
  }
};

// The page decides how long an exception's message and source line are; the
// reply keeps their beginning, whole characters only, so it stays within the
// message limit.
std::u16string ErrorDetail(std::u16string text) {
  if (text.size() <= kMaxErrorDetailUnits) return text;
  size_t keep = kMaxErrorDetailUnits;
  if ((text[keep - 1] & 0xFC00) == 0xD800) --keep;  // half of a pair
  text.resize(keep);
  return text + u"…";
}

TJsExtentionOutcome Serve(const TBridgeRequest& request, const CefV8Context& context) {
  TJsExtentionOutcome outcome;
  const std::u16string& text = request.text;
  // A set stores only a request of exactly four arguments.
  if (request.kind == TJsExtentionKind::Set && !request.value) return outcome;
  const TEnteredContext entered(context);
  if (!entered) return outcome;
  cef::CefV8Value retval;
  CefV8Exception exception;
  switch (request.kind) {
    case TJsExtentionKind::Get: {
      const cef::CefV8Value value = context.GetGlobal().GetValue(text);
      if (!value || !value.IsValid()) {
        outcome.error = JsExtentionUnknownVariableText(text);
      } else if (!value.IsUndefined()) {
        outcome.Convert(value);
      } else if (context.Eval(text, retval, exception) && retval) {
        // Not a property of the global object, but perhaps a path or a
        // variable the script can reach.
        outcome.Convert(retval);
      } else {
        outcome.error = JsExtentionUnknownVariableText(text);
      }
      break;
    }
    case TJsExtentionKind::Set:
      if (const cef::CefV8Value value = NewScriptValue(*request.value)) {
        context.GetGlobal().SetValue(text, value, V8_PROPERTY_ATTRIBUTE_NONE);
      }
      break;
    case TJsExtentionKind::Has:
      outcome.result = context.GetGlobal().HasValue(text);
      break;
    case TJsExtentionKind::Evaluate:
      if (context.Eval(text, retval, exception) && retval) {
        outcome.Convert(retval);
      } else if (exception) {
        outcome.error = JsExtentionScriptErrorText(
            ErrorDetail(exception.GetMessage()), exception.GetLineNumber(),
            exception.GetStartColumn(), ErrorDetail(exception.GetSourceLine()));
      } else {
        outcome.error = kScriptFailedWithoutExceptionText;
      }
      break;
  }
  return outcome;
}

// One or more hexadecimal digits and nothing else, read as a 64-bit number.
std::optional<uint64_t> ParseHexadecimal(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char16_t c : text) {
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value >> 60 != 0) return std::nullopt;  // beyond 64 bits
    value = value << 4 | digit;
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
  const int kind = arguments.GetInt(channel::kBridgeRequestKind) & channel::kBridgeKindMask;
  if (kind > static_cast<int>(TJsExtentionKind::Evaluate)) {
    request.status = TBridgeStatus::RequestOfOtherKind;
    return request;
  }
  request.status = TBridgeStatus::Request;
  request.kind = static_cast<TJsExtentionKind>(kind);
  request.id = arguments.GetString(channel::kBridgeRequestId);
  request.text = arguments.GetString(channel::kBridgeRequestText);
  if (request.kind == TJsExtentionKind::Set &&
      arguments.GetSize() == channel::kBridgeSetArguments) {
    request.value = SetValueOf(arguments, channel::kBridgeRequestValue);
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
  uint64_t numbers[channel::kRunInRenderArguments];
  for (size_t i = 0; i < channel::kRunInRenderArguments; ++i) {
    const std::optional<uint64_t> number = ParseHexadecimal(arguments.GetString(i));
    if (!number) {
      request.status = TBridgeStatus::RunInRenderNotHexadecimal;
      return request;
    }
    numbers[i] = *number;
  }
  request.status = TBridgeStatus::RunInRender;
  request.dataIdentity = static_cast<uint32_t>(numbers[channel::kRunInRenderData]);
  request.callbackIdentity = static_cast<uint32_t>(numbers[channel::kRunInRenderCallback]);
  request.number =
      static_cast<int32_t>(static_cast<uint32_t>(numbers[channel::kRunInRenderNumber]));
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
  // Registrations from now until the engine starts would end the renderer.
  NoteRenderThreadCreated();
  if (const auto event = FOnRenderThreadCreated) event(extraInfo);
}

void TVezaVRenderProcessHandler::OnWebKitInitializedCallback() {
  NoteScriptEngineStarting();
  RunExtensionRegistrationPass();
  if (const auto event = FOnWebKitInitialized) event();
}

void TVezaVRenderProcessHandler::OnBrowserCreatedCallback(const CefBrowser& browser) {
  if (const auto event = FOnBrowserCreated) event(browser);
}

void TVezaVRenderProcessHandler::OnBrowserDestroyedCallback(const CefBrowser& browser) {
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
  if (const auto event = FOnContextCreated) event(browser, frame, context);
}

void TVezaVRenderProcessHandler::OnContextReleasedCallback(const CefBrowser& browser,
                                                           const CefFrame& frame,
                                                           const CefV8Context& context) {
  if (const auto event = FOnContextReleased) event(browser, frame, context);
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
        HandleJsExtention(browser, request);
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

void TVezaVRenderProcessHandler::HandleJsExtention(const CefBrowser& browser,
                                                   const TBridgeRequest& request) {
  const CefV8Context context = MainFrameContext(browser);
  // Whatever fails while serving (memory included) is answered: the partly
  // built result is gone by now and the context left.
  TJsExtentionOutcome outcome;
  try {
    outcome = Serve(request, context);
  } catch (const std::exception& e) {
    outcome = TJsExtentionOutcome();
    outcome.error = JsExtentionFailureText(e);
  }

  const CefProcessMessage reply = CefProcessMessage::Create(kJsExtentionReplyName);
  if (!reply) return;
  const CefListValue replyArguments = reply.GetArgumentList();
  replyArguments.SetSize(channel::kBridgeReplyArguments);
  replyArguments.SetString(channel::kBridgeReplyId, request.id);
  TVezaVUtils::PlainValueToListEntry(replyArguments, channel::kBridgeReplyResult, outcome.result);
  replyArguments.SetString(channel::kBridgeReplyError, outcome.error);
  browser.SendProcessMessage(PID_BROWSER, reply);
}

void TVezaVRenderProcessHandler::HandleRunInRender(const CefBrowser& browser,
                                                   const TBridgeRequest& request) {
  TRunInRenderCall call = FindRunInRender(request.dataIdentity, request.callbackIdentity);
  if (!call) return;
  call.Execute(MainFrameContext(browser), request.number);
}

void InitializeRenderProcessModule() {
  StartExtensionRegistration();
}

void FinalizeRenderProcessModule() {
  EndExtensionRegistration();
  ClearRunInRenderRegistry();
}

}  // namespace VezaV
