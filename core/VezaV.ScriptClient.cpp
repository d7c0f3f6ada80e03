#include "core/VezaV.ScriptClient.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf.h"
#include "core/VezaV.ScriptTreeMessage.h"
#include "platform/platform.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_implements.h"

namespace VezaV {

namespace {

// The longest delay posted at once: the runtime and the emulator take an
// int64, but a delay past the 32-bit range has come back as "now" before.
constexpr int64_t kMaxPostedDelayMs = std::numeric_limits<int32_t>::max();

// How long DoMessageLoopWorkUntil turns the loop without pausing between
// rounds.
constexpr uint64_t kEagerWaitMicroseconds = 2000;

// Runtime callbacks the calling thread is inside.
thread_local int GCallbackDepth = 0;

TScriptResult WaitRefused() {
  return {TScriptStatus::WaitRefused, TPlainValue::TNull{}, kScriptWaitRefusedText};
}

// A structured request's end of the client's own: the status as the
// structured one, the text as its detail.
TScriptTreeResult TreeFailure(TScriptStatus status, const std::u16string& text) {
  static_assert(static_cast<int>(TScriptTreeStatus::WaitRefused) - kScriptTreeRendererStatuses ==
                    static_cast<int>(TScriptStatus::WaitRefused) - 1,
                "The client's own statuses follow the renderer's in the order TScriptStatus has "
                "them after Answered.");
  TScriptTreeResult result;
  result.Error.Status =
      static_cast<TScriptTreeStatus>(kScriptTreeRendererStatuses - 1 + static_cast<int>(status));
  result.Error.Detail = text;
  return result;
}

// Sends and pumps the loop until the completion has run; refused inside a
// runtime callback, where no wait ends.
template <class TRequest, class TResult>
TResult SendAndWaitFor(TScriptClient& client, const cef::CefBrowser& browser, TRequest request,
                       TResult refused) {
  if (TRuntimeCallbackScope::Inside()) return refused;
  auto result = std::make_shared<std::optional<TResult>>();
  client.Send(browser, std::move(request), [result](const TResult& r) { *result = r; });
  // Not inside a callback: the wait is not refused.
  (void)DoMessageLoopWorkUntil([&] { return result->has_value(); });
  return std::move(**result);
}

// The renderer stores a bool, int, double or string entry; a value it cannot
// store gets no message at all.
bool WriteSetValue(const cef::CefListValue& list, size_t index, const TPlainValue& value) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return list.SetBool(index, v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return list.SetInt(index, v);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          if (v <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
            return list.SetInt(index, static_cast<int>(v));
          }
          return list.SetDouble(index, static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, int64_t>) {
          if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            return false;  // a double would round it
          }
          return list.SetInt(index, static_cast<int>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return list.SetDouble(index, v);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return list.SetString(index, v);
        } else {
          return false;
        }
      },
      value.Data);
}

TPlainValue ReadReplyValue(const cef::CefListValue& list, size_t index) {
  switch (list.GetType(index)) {
    case VTYPE_BOOL:
      return list.GetBool(index);
    case VTYPE_INT:
      return list.GetInt(index);
    case VTYPE_DOUBLE:
      return list.GetDouble(index);
    case VTYPE_STRING:
      return list.GetString(index);
    default:
      return TPlainValue::TNull{};
  }
}

}  // namespace

// Runs on the UI thread when a request's delay is up; a request answered or
// failed in the meantime is simply no longer pending.
class TScriptClient::TTimeoutTask final
    : public cef::Implements<TTimeoutTask,
                             cef::TSlots<cef::CefRef<cef_task_t>, cef::slot::Execute>> {
 public:
  TTimeoutTask(std::weak_ptr<TLife> life, TScriptRequestId id) : FLife(std::move(life)), FId(id) {}

  void Execute() {
    const TRuntimeCallbackScope inTask;
    if (const std::shared_ptr<TLife> life = FLife.lock()) life->Client->TimeoutFired(FId);
  }

 private:
  std::weak_ptr<TLife> FLife;
  TScriptRequestId FId;
};

TRuntimeCallbackScope::TRuntimeCallbackScope() noexcept {
  ++GCallbackDepth;
}

TRuntimeCallbackScope::~TRuntimeCallbackScope() {
  --GCallbackDepth;
}

bool TRuntimeCallbackScope::Inside() noexcept {
  return GCallbackDepth > 0;
}

TScriptClient::TScriptClient() : FLife(std::make_shared<TLife>(TLife{this})) {}

TScriptClient::~TScriptClient() {
  FLife.reset();
  std::vector<std::variant<TScriptCompletion, TScriptTreeCompletion>> completions;
  for (auto& [id, pending] : FPending) completions.push_back(std::move(pending.Completion));
  FPending.clear();
  const TRuntimeCallbackScope inCompletions;
  const TScriptResult gone{TScriptStatus::Cancelled, TPlainValue::TNull{}, kScriptClientGoneText};
  const TScriptTreeResult treeGone = TreeFailure(TScriptStatus::Cancelled, kScriptClientGoneText);
  for (const auto& completion : completions) {
    try {
      if (const auto* seed = std::get_if<TScriptCompletion>(&completion)) {
        if (*seed) (*seed)(gone);
      } else if (const auto& tree = std::get<TScriptTreeCompletion>(completion)) {
        tree(treeGone);
      }
    } catch (...) {
      // A destructor reports nothing; the other requests still complete.
    }
  }
}

TScriptRequestId TScriptClient::Start(
    const cef::CefBrowser& browser,
    std::variant<TScriptCompletion, TScriptTreeCompletion> completion, std::u16string_view name,
    int64_t timeoutMs, const TWriteArguments& write) {
  const TScriptRequestId id = FNextId++;
  const int browserId = browser ? browser.GetIdentifier() : 0;
  FPending.emplace(id, TPending{browserId, std::move(completion), 0, {}, {}});
  if (cefapi::cef_currently_on == nullptr || cefapi::cef_currently_on(TID_UI) == 0) {
    Fail(id, TScriptStatus::NotSent, kScriptNotOnUiThreadText);
    return id;
  }
  if (!browser) {
    Fail(id, TScriptStatus::NotSent, kScriptNotSentText);
    return id;
  }
  if (const auto ended = FEndedRenderers.find(browserId); ended != FEndedRenderers.end()) {
    Fail(id, TScriptStatus::RendererEnded, TerminationText(ended->second));
    return id;
  }
  const cef::CefProcessMessage message = cef::CefProcessMessage::Create(name);
  if (!message) {
    Fail(id, TScriptStatus::NotSent, kScriptNotSentText);
    return id;
  }
  if (write(id, message.GetArgumentList())) Dispatch(id, browser, message, timeoutMs);
  return id;
}

TScriptRequestId TScriptClient::Send(const cef::CefBrowser& browser, TScriptRequest request,
                                     TScriptCompletion completion) {
  const auto write = [&](TScriptRequestId id, const cef::CefListValue& arguments) {
    const bool isSet = request.Kind == bridge::TBridgeKind::Set;
    arguments.SetSize(isSet ? bridge::kBridgeSetArguments : bridge::kBridgeRequestValue);
    arguments.SetString(bridge::kBridgeRequestId, RequestIdText(id));
    arguments.SetInt(bridge::kBridgeRequestKind, static_cast<int>(request.Kind));
    arguments.SetString(bridge::kBridgeRequestText, request.Text);
    if (isSet && !WriteSetValue(arguments, bridge::kBridgeRequestValue, request.Value)) {
      Fail(id, TScriptStatus::NotSent, kScriptBadValueText);
      return false;
    }
    return true;
  };
  return Start(browser, std::move(completion), bridge::kBridgeRequestName, request.TimeoutMs,
               write);
}

TScriptRequestId TScriptClient::Send(const cef::CefBrowser& browser, TScriptTreeRequest request,
                                     TScriptTreeCompletion completion) {
  const auto write = [&](TScriptRequestId id, const cef::CefListValue& arguments) {
    const auto refusal = WriteScriptTreeRequest(arguments, RequestIdText(id), request);
    if (!refusal) return true;
    TScriptTreeResult result = TreeFailure(TScriptStatus::NotSent, ScriptTreeRefusalText(*refusal));
    result.Error.Path = refusal->Path;
    Complete<TScriptTreeCompletion>(id, result, false);
    return false;
  };
  return Start(browser, std::move(completion), bridge::kScriptRequestName, request.TimeoutMs,
               write);
}

void TScriptClient::Dispatch(TScriptRequestId id, const cef::CefBrowser& browser,
                             const cef::CefProcessMessage& message, int64_t timeoutMs) {
  if (FLoadedBrowsers.count(browser.GetIdentifier()) == 0) {
    // Before its page loaded, the runtime would hand the request to a page
    // without a context: it waits for OnLoadEnd, its timeout running.
    TPending& pending = FPending.at(id);
    pending.WaitingBrowser = browser;
    pending.WaitingMessage = message;
  } else if (!GoOut(id, browser, message)) {
    return;
  }
  if (timeoutMs >= 0) {
    const int64_t first = std::min(timeoutMs, kMaxPostedDelayMs);
    FPending.at(id).RemainingMs = timeoutMs - first;
    PostTimeout(id, first);
  }
}

bool TScriptClient::GoOut(TScriptRequestId id, const cef::CefBrowser& browser,
                          const cef::CefProcessMessage& message) {
  if (!browser.SendProcessMessage(PID_RENDERER, message)) {
    Fail(id, TScriptStatus::NotSent, kScriptNotSentText);
    return false;
  }
  ++FStats.Sent;
  return true;
}

TScriptRequestId TScriptClient::Get(const cef::CefBrowser& browser, std::u16string_view name,
                                    TScriptCompletion completion, int64_t timeoutMs) {
  return Send(browser, {bridge::TBridgeKind::Get, std::u16string(name), {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::Set(const cef::CefBrowser& browser, std::u16string_view name,
                                    const TPlainValue& value, TScriptCompletion completion,
                                    int64_t timeoutMs) {
  return Send(browser, {bridge::TBridgeKind::Set, std::u16string(name), value, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::Has(const cef::CefBrowser& browser, std::u16string_view name,
                                    TScriptCompletion completion, int64_t timeoutMs) {
  return Send(browser, {bridge::TBridgeKind::Has, std::u16string(name), {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::Evaluate(const cef::CefBrowser& browser, std::u16string_view code,
                                         TScriptCompletion completion, int64_t timeoutMs) {
  return Send(browser, {bridge::TBridgeKind::Evaluate, std::u16string(code), {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::GetTree(const cef::CefBrowser& browser, std::u16string_view name,
                                        TScriptTreeCompletion completion, int64_t timeoutMs) {
  return Send(browser,
              {bridge::TScriptKind::Get, std::u16string(name), TUndefined{}, {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::SetTree(const cef::CefBrowser& browser, std::u16string_view name,
                                        TScriptTree value, TScriptTreeCompletion completion,
                                        int64_t timeoutMs) {
  return Send(browser,
              {bridge::TScriptKind::Set, std::u16string(name), std::move(value), {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::HasTree(const cef::CefBrowser& browser, std::u16string_view name,
                                        TScriptTreeCompletion completion, int64_t timeoutMs) {
  return Send(browser,
              {bridge::TScriptKind::Has, std::u16string(name), TUndefined{}, {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::EvaluateTree(const cef::CefBrowser& browser,
                                             std::u16string_view code,
                                             TScriptTreeCompletion completion, int64_t timeoutMs) {
  return Send(browser,
              {bridge::TScriptKind::Evaluate, std::u16string(code), TUndefined{}, {}, timeoutMs},
              std::move(completion));
}

TScriptRequestId TScriptClient::Call(const cef::CefBrowser& browser, std::u16string_view path,
                                     std::vector<TScriptTree> arguments,
                                     TScriptTreeCompletion completion, int64_t timeoutMs) {
  return Send(browser,
              {bridge::TScriptKind::Call, std::u16string(path), TUndefined{}, std::move(arguments),
               timeoutMs},
              std::move(completion));
}

TScriptResult DoMessageLoopWorkUntil(const std::function<bool()>& done) {
  if (TRuntimeCallbackScope::Inside()) return WaitRefused();
  // The runtime's loop work never blocks and tells nothing of when work is
  // due. A reply mostly comes within a fraction of a millisecond, which a
  // pause of a millisecond per round would multiply: the rounds only yield
  // for a short while, then pause, so that a long wait does not take a whole
  // processor.
  const uint64_t eagerUntil = platform::SteadyMicroseconds() + kEagerWaitMicroseconds;
  while (true) {
    cefapi::cef_do_message_loop_work();
    if (done()) return {};
    if (platform::SteadyMicroseconds() < eagerUntil) {
      platform::YieldThread();
    } else {
      platform::SleepMilliseconds(1);
    }
  }
}

TScriptResult TScriptClient::SendAndWait(const cef::CefBrowser& browser, TScriptRequest request) {
  return SendAndWaitFor(*this, browser, std::move(request), WaitRefused());
}

TScriptTreeResult TScriptClient::SendAndWait(const cef::CefBrowser& browser,
                                             TScriptTreeRequest request) {
  return SendAndWaitFor(*this, browser, std::move(request),
                        TreeFailure(TScriptStatus::WaitRefused, kScriptWaitRefusedText));
}

bool TScriptClient::Cancel(TScriptRequestId id) {
  if (FPending.count(id) == 0) return false;
  Fail(id, TScriptStatus::Cancelled, kScriptCancelledText);
  return true;
}

bool TScriptClient::OnProcessMessageReceived(const cef::CefBrowser& browser,
                                             const cef::CefProcessMessage& message) {
  if (!message) return false;
  const std::u16string name = message.GetName();
  if (name == bridge::kBridgeReplyName) return ReceiveReply(browser, message.GetArgumentList());
  if (name == bridge::kScriptReplyName) return ReceiveTreeReply(browser, message.GetArgumentList());
  return false;
}

TScriptClient::TPending* TScriptClient::Match(const cef::CefBrowser& browser,
                                              const cef::CefListValue& arguments, size_t size,
                                              size_t completionIndex, TScriptRequestId& id) {
  // A reply is ours only when it names one of our identifiers exactly, comes
  // from the browser the request went to and is of the request's sort.
  id = 0;
  if (arguments && arguments.GetSize() == size && arguments.GetType(0) == VTYPE_STRING) {
    id = RequestIdOf(arguments.GetString(0));
  }
  const auto found = FPending.find(id);
  if (found == FPending.end() || !browser || found->second.BrowserId != browser.GetIdentifier() ||
      found->second.Completion.index() != completionIndex) {
    ++FStats.UnknownReplies;
    return nullptr;
  }
  return &found->second;
}

bool TScriptClient::ReceiveReply(const cef::CefBrowser& browser,
                                 const cef::CefListValue& arguments) {
  static_assert(bridge::kBridgeReplyId == 0, "Both replies carry the identifier first.");
  TScriptRequestId id = 0;
  if (Match(browser, arguments, bridge::kBridgeReplyArguments, 0, id) == nullptr) return false;
  TScriptResult result;
  result.Value = ReadReplyValue(arguments, bridge::kBridgeReplyResult);
  if (arguments.GetType(bridge::kBridgeReplyError) == VTYPE_STRING) {
    result.Error = arguments.GetString(bridge::kBridgeReplyError);
  }
  Complete<TScriptCompletion>(id, result, true);
  return true;
}

bool TScriptClient::ReceiveTreeReply(const cef::CefBrowser& browser,
                                     const cef::CefListValue& arguments) {
  TScriptRequestId id = 0;
  if (Match(browser, arguments, bridge::kScriptReplyArguments, 1, id) == nullptr) return false;
  ++FStats.TreeReplies;
  Complete<TScriptTreeCompletion>(id, ReadScriptTreeReply(arguments), true);
  return true;
}

void TScriptClient::OnRenderProcessTerminated(const cef::CefBrowser& browser,
                                              cef_termination_status_t status) {
  if (!browser) return;
  const int browserId = browser.GetIdentifier();
  FEndedRenderers[browserId] = status;
  FLoadedBrowsers.erase(browserId);
  FailBrowser(browserId, TScriptStatus::RendererEnded, TerminationText(status));
}

void TScriptClient::OnBeforeClose(const cef::CefBrowser& browser) {
  if (!browser) return;
  const int browserId = browser.GetIdentifier();
  FEndedRenderers.erase(browserId);
  FLoadedBrowsers.erase(browserId);
  FailBrowser(browserId, TScriptStatus::BrowserClosed, kScriptBrowserClosedText);
}

void TScriptClient::OnLoadEnd(const cef::CefBrowser& browser) {
  if (!browser) return;
  const int browserId = browser.GetIdentifier();
  FEndedRenderers.erase(browserId);
  FLoadedBrowsers.insert(browserId);
  std::vector<TScriptRequestId> waiting;
  for (const auto& [id, pending] : FPending) {
    if (pending.BrowserId == browserId && pending.WaitingMessage) waiting.push_back(id);
  }
  // In the order they were sent; a completion of one that cannot go out may
  // have ended others meanwhile.
  for (const TScriptRequestId id : waiting) {
    const auto found = FPending.find(id);
    if (found == FPending.end()) continue;
    const cef::CefBrowser target = std::move(found->second.WaitingBrowser);
    const cef::CefProcessMessage message = std::move(found->second.WaitingMessage);
    GoOut(id, target, message);
  }
}

std::u16string TScriptClient::RequestIdText(TScriptRequestId id) {
  return kScriptRequestIdPrefix + utf::Decimal(id);
}

TScriptRequestId TScriptClient::RequestIdOf(std::u16string_view text) {
  const std::u16string_view prefix = kScriptRequestIdPrefix;
  if (!text.starts_with(prefix)) return 0;
  const std::u16string_view number = text.substr(prefix.size());
  // 19 digits stay below 2^64.
  if (number.empty() || number.size() > 19 || number[0] == u'0') return 0;
  TScriptRequestId id = 0;
  for (const char16_t c : number) {
    if (c < u'0' || c > u'9') return 0;
    id = id * 10 + static_cast<TScriptRequestId>(c - u'0');
  }
  return id;
}

std::u16string TScriptClient::TerminationText(cef_termination_status_t status) {
  switch (status) {
    case TS_ABNORMAL_TERMINATION:
      return kScriptRendererEndedText + std::u16string(u"abnormal termination");
    case TS_PROCESS_WAS_KILLED:
      return kScriptRendererEndedText + std::u16string(u"killed");
    case TS_PROCESS_CRASHED:
      return kScriptRendererEndedText + std::u16string(u"crashed");
  }
  const std::string number = std::to_string(static_cast<int>(status));
  return kScriptRendererEndedText + std::u16string(u"status ") +
         std::u16string(number.begin(), number.end());
}

int64_t TScriptClient::TimeoutFromSeconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  const double ms = std::ceil(seconds * 1000.0);
  // 2^63 as a double; anything from it on is no longer an int64.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ms);
}

template <class TCompletion, class TResult>
void TScriptClient::Complete(TScriptRequestId id, const TResult& result, bool answered) {
  const auto found = FPending.find(id);
  if (found == FPending.end()) return;
  // Out of the table before the call, so that the completion may send,
  // cancel or wait without seeing itself pending.
  const TCompletion completion = std::get<TCompletion>(std::move(found->second.Completion));
  FPending.erase(found);
  if (answered) {
    ++FStats.Answered;
  } else {
    ++FStats.Failed;
  }
  const TRuntimeCallbackScope inCompletion;
  if (completion) completion(result);
}

void TScriptClient::Fail(TScriptRequestId id, TScriptStatus status, const std::u16string& text) {
  const auto found = FPending.find(id);
  if (found == FPending.end()) return;
  if (std::holds_alternative<TScriptTreeCompletion>(found->second.Completion)) {
    Complete<TScriptTreeCompletion>(id, TreeFailure(status, text), false);
  } else {
    Complete<TScriptCompletion>(id, TScriptResult{status, TPlainValue::TNull{}, text}, false);
  }
}

void TScriptClient::FailBrowser(int browserId, TScriptStatus status, const std::u16string& text) {
  std::vector<TScriptRequestId> ids;
  for (const auto& [id, pending] : FPending) {
    if (pending.BrowserId == browserId) ids.push_back(id);
  }
  // Every request completes even when one completion throws; the first
  // exception goes on afterwards.
  std::exception_ptr first;
  for (const TScriptRequestId id : ids) {
    try {
      Fail(id, status, text);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TScriptClient::PostTimeout(TScriptRequestId id, int64_t delayMs) {
  cef::CefRef<cef_task_t> task = cef::MakeCefObject<TTimeoutTask>(FLife, id);
  // The runtime takes the task's reference with the call.
  if (cefapi::cef_post_delayed_task(TID_UI, task.detach(), delayMs) == 0) {
    // Nothing would ever end the wait: the request is withdrawn, and a late
    // reply counts as unknown.
    Fail(id, TScriptStatus::NotSent, kScriptNoTimerText);
  }
}

void TScriptClient::TimeoutFired(TScriptRequestId id) {
  const auto found = FPending.find(id);
  if (found == FPending.end()) return;
  if (found->second.RemainingMs > 0) {
    const int64_t next = std::min(found->second.RemainingMs, kMaxPostedDelayMs);
    found->second.RemainingMs -= next;
    PostTimeout(id, next);
    return;
  }
  Fail(id, TScriptStatus::TimedOut, kScriptTimedOutText);
}

}  // namespace VezaV
