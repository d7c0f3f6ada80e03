// The browser side of the script bridge: a host's browser process asks a
// browser's renderer to get, set or test a global of its page, or to evaluate
// a script, and hears back exactly once per request, with the converted value
// and the page's error text, or with a failure of the client's own (timed
// out, cancelled, renderer ended, browser closed, not sent, wait refused).
// Structured requests (TScriptTreeRequest) do the same and call a page
// function with arguments, with values as trees both ways (objects and
// arrays included, every kind kept apart) and errors as data
// (TScriptTreeResult); they share the seed's requests' numbering, timeouts,
// cancellation, waits and ends.
//
// Everything runs on the runtime's UI thread: requests are sent there,
// replies, loads and renderer or browser ends arrive there (through
// TVezaVClient, or the host's own client calling the four On... operations),
// and every completion is called there. A completion is a closure
// (TScriptCompletion): a lambda, called once, whose captures must outlive
// that call (Cancel a request whose captures end first); the client's
// events, by contrast, are bound member functions (core/VezaV.Client.h).
//
// A timeout ends the request, not the page's script: a script that runs on
// keeps its renderer busy, later requests to the browser wait behind it, and
// its late reply is counted (UnknownReplies) and completes nothing. The
// runtime's shutdown ends a renderer that is still busy.
//
// The runtime's message loop runs no task inside another task, and every
// runtime callback arrives in a task: inside one, loop work runs nothing, and
// replies, renderer ends and timeouts arrive only once it has returned. So
// nothing may wait inside a runtime callback, an event or completion of
// ours, or a host's own task: the client refuses its waits there
// (WaitRefused), and a host's own loop of CefDoMessageLoopWork there never
// ends.
//
// A request to a browser whose page has not loaded yet (no OnLoadEnd since
// its creation, or since its renderer was reported ended) waits, its timeout
// running, and goes out at the page's OnLoadEnd: the runtime would hand it to
// the renderer before the page has a script context. A host need not wait
// for the load itself; a host's own client that never calls OnLoadEnd leaves
// every request waiting. A failed load ends with OnLoadEnd too (after
// OnLoadError): the waiting requests then go to the page the runtime shows
// for the failure.
//
// The runtime reports only a renderer that ends abnormally (killed, crashed,
// a non-zero exit code); one that exits normally (exit code 0) is never
// reported, and the runtime keeps what is sent to its browsers for the next
// renderer. Requests to it are then ended by their timeouts only, and a
// request without a timeout (kScriptNoTimeout) waits for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/protocol.h"
#include "core/VezaV.ScriptTreeResult.h"
#include "render/VezaV.Utils.h"
#include "runtime/callables.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// How a request ended. Answered: the renderer replied (Value and Error are its
// reply); any other status is the client's own, with a text of its own.
// WaitRefused: a wait was asked for inside a runtime callback, where it would
// never end; nothing was sent.
enum class TScriptStatus {
  Answered,
  TimedOut,
  Cancelled,
  RendererEnded,
  BrowserClosed,
  NotSent,
  WaitRefused
};

// The client's own failure texts.
inline constexpr char16_t kScriptTimedOutText[] = u"the renderer did not reply in time";
inline constexpr char16_t kScriptCancelledText[] = u"the request was cancelled";
inline constexpr char16_t kScriptClientGoneText[] = u"the script client was destroyed";
// Followed by the termination: "abnormal termination", "killed" or "crashed".
inline constexpr char16_t kScriptRendererEndedText[] = u"the browser's renderer ended: ";
inline constexpr char16_t kScriptBrowserClosedText[] = u"the browser closed";
inline constexpr char16_t kScriptNotSentText[] = u"the request could not be sent to the renderer";
inline constexpr char16_t kScriptNoTimerText[] = u"the runtime refused the request's timeout task";
inline constexpr char16_t kScriptNotOnUiThreadText[] =
    u"requests are sent on the runtime's UI thread only";
// A number the renderer would not keep exactly is refused too: an int64_t
// beyond int32_t's range (a double would round it).
inline constexpr char16_t kScriptBadValueText[] =
    u"a set's value must be a boolean, a string, a double or a 32-bit integer (an int64_t within "
    u"int32_t's range)";
inline constexpr char16_t kScriptWaitRefusedText[] =
    u"a wait inside a runtime callback never ends: the runtime runs no task there";

struct TScriptResult {
  TScriptStatus Status = TScriptStatus::Answered;
  // Answered: the reply's value (null where the renderer wrote none: an
  // undefined, null, array or object value, a set, a failed get). Otherwise
  // null.
  TPlainValue Value = TPlainValue::TNull{};
  // Answered: the renderer's error text, empty when none. Otherwise the
  // client's text for the status.
  std::u16string Error;
};

// Called once per request, on the UI thread.
using TScriptCompletion = cef::TClosure<void(const TScriptResult& result)>;
using TScriptTreeCompletion = cef::TClosure<void(const TScriptTreeResult& result)>;

// 0 is no request.
using TScriptRequestId = uint64_t;

// A request goes out under this prefix and its number in decimal from 1
// ("VezaV.ScriptClient:1"). The renderer echoes whatever identifier it is
// given, and a host may send requests of its own to the same browser: under
// the prefix, its own numbering never meets the client's.
inline constexpr char16_t kScriptRequestIdPrefix[] = u"VezaV.ScriptClient:";

inline constexpr int64_t kScriptDefaultTimeoutMs = 30'000;
// A request without a timeout waits until it is answered or fails otherwise.
inline constexpr int64_t kScriptNoTimeout = -1;

struct TScriptRequest {
  bridge::TBridgeKind Kind = bridge::TBridgeKind::Get;
  // get, set, has: the global's name; evaluate: the code.
  std::u16string Text;
  // set only: a boolean, an integer or double that fits the renderer's
  // integer or double, or a string.
  TPlainValue Value{};
  // Milliseconds; 0 times out at the next turn of the message loop, and any
  // length is waited for in full (the runtime's delay is posted in pieces).
  int64_t TimeoutMs = kScriptDefaultTimeoutMs;
};

// A structured request: the kinds of the seed's requests and a call.
struct TScriptTreeRequest {
  bridge::TScriptKind Kind = bridge::TScriptKind::Get;
  // get, set, has: the global's name; evaluate: the code; call: a dotted
  // path from the global object to the function ("app.api.sum"), read member
  // by member, never evaluated.
  std::u16string Text;
  // set only: the value; arrays and objects become the page's own.
  TScriptTree Value = TScriptTree(TUndefined{});
  // call only, in order.
  std::vector<TScriptTree> Arguments{};
  int64_t TimeoutMs = kScriptDefaultTimeoutMs;
};

struct TScriptClientStats {
  uint64_t Sent = 0;
  // Requests the renderer replied to; a structured reply of any of the
  // renderer's statuses (a thrown exception too) counts here.
  uint64_t Answered = 0;
  uint64_t Failed = 0;  // every status of the client's own
  // Structured replies that completed a request (counted in Answered too).
  uint64_t TreeReplies = 0;
  // Bridge replies that matched no pending request of their browser (late,
  // cancelled, or never asked) and were ignored.
  uint64_t UnknownReplies = 0;
};

// Held for the length of a runtime callback on the thread it runs on: the
// client object holds one around each of its events, the script client around
// each completion and timeout. A host's own client, or a host's own task, may
// hold one too, so that the waits below are refused inside it as well.
class TRuntimeCallbackScope {
 public:
  TRuntimeCallbackScope() noexcept;
  ~TRuntimeCallbackScope();
  TRuntimeCallbackScope(const TRuntimeCallbackScope&) = delete;
  TRuntimeCallbackScope& operator=(const TRuntimeCallbackScope&) = delete;

  // Whether the calling thread is inside one.
  static bool Inside() noexcept;
};

// Runs the runtime's message-loop work (cef_do_message_loop_work) on the UI
// thread until `done` answers true, for hosts that drive the loop themselves,
// and answers Answered then. The runtime's call does not block: the first
// 2 ms of the wait only yield between rounds, later rounds pause 1 ms each.
// Inside a runtime callback (TRuntimeCallbackScope) it answers WaitRefused
// with kScriptWaitRefusedText at once, without a round or a call of `done`.
[[nodiscard]] TScriptResult DoMessageLoopWorkUntil(const std::function<bool()>& done);

class TScriptClient {
 public:
  TScriptClient();
  // Fails every pending request with Cancelled and kScriptClientGoneText.
  ~TScriptClient();
  TScriptClient(const TScriptClient&) = delete;
  TScriptClient& operator=(const TScriptClient&) = delete;

  // Sends the request to the browser's renderer, or keeps it until the
  // browser's page has loaded, and answers its identifier. A request that
  // cannot go out (not on the UI thread, a set's value the renderer cannot
  // store, the browser's renderer known to have ended, the runtime refusing
  // the message) completes with NotSent or RendererEnded before this returns
  // (a refusal met at the load, during OnLoadEnd), and the answer is still
  // its identifier.
  TScriptRequestId Send(const cef::CefBrowser& browser, TScriptRequest request,
                        TScriptCompletion completion);
  TScriptRequestId Get(const cef::CefBrowser& browser, std::u16string_view name,
                       TScriptCompletion completion, int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId Set(const cef::CefBrowser& browser, std::u16string_view name,
                       const TPlainValue& value, TScriptCompletion completion,
                       int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId Has(const cef::CefBrowser& browser, std::u16string_view name,
                       TScriptCompletion completion, int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId Evaluate(const cef::CefBrowser& browser, std::u16string_view code,
                            TScriptCompletion completion,
                            int64_t timeoutMs = kScriptDefaultTimeoutMs);

  // A structured request, sent, kept or failed as Send above; a value or an
  // argument that cannot be written (nested beyond the tree's depth limit)
  // completes with NotSent and the reason as its detail.
  TScriptRequestId Send(const cef::CefBrowser& browser, TScriptTreeRequest request,
                        TScriptTreeCompletion completion);
  TScriptRequestId GetTree(const cef::CefBrowser& browser, std::u16string_view name,
                           TScriptTreeCompletion completion,
                           int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId SetTree(const cef::CefBrowser& browser, std::u16string_view name,
                           TScriptTree value, TScriptTreeCompletion completion,
                           int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId HasTree(const cef::CefBrowser& browser, std::u16string_view name,
                           TScriptTreeCompletion completion,
                           int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId EvaluateTree(const cef::CefBrowser& browser, std::u16string_view code,
                                TScriptTreeCompletion completion,
                                int64_t timeoutMs = kScriptDefaultTimeoutMs);
  TScriptRequestId Call(const cef::CefBrowser& browser, std::u16string_view path,
                        std::vector<TScriptTree> arguments, TScriptTreeCompletion completion,
                        int64_t timeoutMs = kScriptDefaultTimeoutMs);

  // Sends and pumps the runtime's message loop until the request completes
  // (DoMessageLoopWorkUntil); before the page's load, the wait includes it.
  // Inside a runtime callback it sends nothing and answers WaitRefused with
  // kScriptWaitRefusedText at once.
  TScriptResult SendAndWait(const cef::CefBrowser& browser, TScriptRequest request);
  TScriptTreeResult SendAndWait(const cef::CefBrowser& browser, TScriptTreeRequest request);

  // Completes a pending request with Cancelled; false when none is pending
  // under the identifier.
  bool Cancel(TScriptRequestId id);

  // The host's client hands over what the runtime reports. A bridge reply
  // (of the seed's or the structured reply's name) that completes a pending
  // request of its own sort answers true; one that matches none is counted
  // and answers false, as any other message, so that it reaches the host (a
  // reply to a request the host sent itself).
  bool OnProcessMessageReceived(const cef::CefBrowser& browser,
                                const cef::CefProcessMessage& message);
  // Fails the browser's pending requests; later requests to it fail at once
  // until its page loads again (OnLoadEnd).
  void OnRenderProcessTerminated(const cef::CefBrowser& browser, cef_termination_status_t status);
  void OnBeforeClose(const cef::CefBrowser& browser);
  // The browser's main frame has loaded: the requests waiting for it go out,
  // in the order they were sent.
  void OnLoadEnd(const cef::CefBrowser& browser);

  size_t PendingCount() const { return FPending.size(); }
  const TScriptClientStats& Stats() const { return FStats; }

  // The identifier text a request goes out with.
  static std::u16string RequestIdText(TScriptRequestId id);
  // The request an identifier text names, as a reply is matched: 0 when the
  // text is none the client makes (the prefix, then a number without leading
  // zeros).
  static TScriptRequestId RequestIdOf(std::u16string_view text);

  // The failure text of requests whose renderer ended so.
  static std::u16string TerminationText(cef_termination_status_t status);

  // Seconds as the timeout's milliseconds, saturated: a huge or infinite
  // length waits, a negative or NaN one times out at once.
  static int64_t TimeoutFromSeconds(double seconds);

 private:
  struct TPending {
    int BrowserId;
    // Which sort of request it is, and so which reply answers it.
    std::variant<TScriptCompletion, TScriptTreeCompletion> Completion;
    int64_t RemainingMs;  // of the timeout, beyond the delay posted last
    // Until the browser's page has loaded: where the request goes and what.
    cef::CefBrowser WaitingBrowser;
    cef::CefProcessMessage WaitingMessage;
  };
  // What a timeout task finds of the client: nothing once it is destroyed.
  struct TLife {
    TScriptClient* Client;
  };
  class TTimeoutTask;

  // Writes a request's arguments under its identifier; a request it does
  // not write has completed when it answers false.
  using TWriteArguments =
      std::function<bool(TScriptRequestId id, const cef::CefListValue& arguments)>;
  // Registers a request and makes its message of `name` (a request that
  // cannot go out at all, not on the UI thread, to no browser, to an ended
  // renderer, completes at once), writes it and dispatches it.
  TScriptRequestId Start(const cef::CefBrowser& browser,
                         std::variant<TScriptCompletion, TScriptTreeCompletion> completion,
                         std::u16string_view name, int64_t timeoutMs, const TWriteArguments& write);
  // Sends the request's message now or at the page's load, and starts its
  // timeout.
  void Dispatch(TScriptRequestId id, const cef::CefBrowser& browser,
                const cef::CefProcessMessage& message, int64_t timeoutMs);
  // The pending request a reply names, from the browser it went to and of
  // the completion's sort; null, and counted as unknown, when none.
  TPending* Match(const cef::CefBrowser& browser, const cef::CefListValue& arguments, size_t size,
                  size_t completionIndex, TScriptRequestId& id);
  bool ReceiveReply(const cef::CefBrowser& browser, const cef::CefListValue& arguments);
  bool ReceiveTreeReply(const cef::CefBrowser& browser, const cef::CefListValue& arguments);
  template <class TCompletion, class TResult>
  void Complete(TScriptRequestId id, const TResult& result, bool answered);
  // Completes a request of either sort with a status of the client's own.
  void Fail(TScriptRequestId id, TScriptStatus status, const std::u16string& text);
  // Sends a request; one the runtime refuses completes with NotSent.
  bool GoOut(TScriptRequestId id, const cef::CefBrowser& browser,
             const cef::CefProcessMessage& message);
  void FailBrowser(int browserId, TScriptStatus status, const std::u16string& text);
  void PostTimeout(TScriptRequestId id, int64_t delayMs);
  void TimeoutFired(TScriptRequestId id);

  std::map<TScriptRequestId, TPending> FPending;
  // Browsers whose renderer ended, by identifier, with how it ended.
  std::map<int, cef_termination_status_t> FEndedRenderers;
  // Browsers whose page has loaded (OnLoadEnd) and whose renderer was not
  // reported ended since.
  std::set<int> FLoadedBrowsers;
  TScriptRequestId FNextId = 1;
  TScriptClientStats FStats;
  std::shared_ptr<TLife> FLife;
};

}  // namespace VezaV
