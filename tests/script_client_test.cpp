// The script client's logic in-process: the emulator makes the messages and
// their lists, a browser of the test's records what goes out, and the UI
// thread's delayed tasks wait in the test's queue until it runs them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "core/VezaV.Client.h"
#include "core/VezaV.ScriptClient.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace vezav_test {
namespace {

using VezaV::TPlainValue;
using VezaV::TScriptClient;
using VezaV::TScriptRequestId;
using VezaV::TScriptResult;
using VezaV::TScriptStatus;

// Requests go out under the first name and replies come back under the second. Both are spelled
// out here, so a client that sends or listens under another name fails the tests that compare or
// use them.
constexpr char16_t kRequestName[] = u"@virozidadev_torender_jsextention";
constexpr char16_t kReplyName[] = u"@virozidadev_tobrowser_jsextention";

// A browser that keeps what is sent to it.
class TTestBrowser final : public cef::CefCallbackObject<cef_browser_t> {
 public:
  // The client reaches a browser through its C record, so each entry it calls must point at a
  // thunk that leads back to the member. Only these two slots are filled here; a test whose client
  // needs another browser call must add its slot too.
  explicit TTestBrowser(int id) : FId(id) {
    Record()->get_identifier = &Thunk<&TTestBrowser::GetIdentifier>::Call;
    Record()->send_process_message = &Thunk<&TTestBrowser::SendProcessMessage>::Call;
  }
  // Kept in the order of sending, across all kinds of request. Tests use the position as the
  // request's index, so index 0 is the first message this browser accepted.
  std::vector<std::pair<cef_process_id_t, cef::CefProcessMessage>> FSent;
  bool FRefuse = false;

 private:
  int GetIdentifier() { return FId; }
  bool SendProcessMessage(cef_process_id_t target, const cef::CefProcessMessage& message) {
    // A refused message is not recorded, so the size of FSent counts accepted messages only, and
    // the index of the next accepted one does not shift.
    if (FRefuse) return false;
    FSent.emplace_back(target, message);
    return true;
  }
  int FId;
};

// A posted task with the delay it was posted with. The delay is a label that RunTasksUpTo
// compares; it is not counted down as other tasks run.
struct TQueuedTask {
  cef::CefRef<cef_task_t> Task;
  int64_t DelayMs;
};
// The queue and the switches below are globals because the runtime's entry points are plain
// function pointers, which have no place for a pointer to the running test.
std::vector<TQueuedTask> GQueued;
bool GOnUi = true;
bool GRefuseTasks = false;
int GLoopTurns = 0;

// Stands in for the runtime's delayed post and keeps its ownership rule: the caller's reference to
// the task passes to this function whether the post is accepted (1) or refused (0). The thread
// asked for is ignored.
int QueueDelayed(cef_thread_id_t, cef_task_t* task, int64_t delayMs) {
  if (GRefuseTasks) {
    // Adopting the reference and dropping it at once releases the refused task. Returning 0
    // without this would leak it, since the caller has given its reference away.
    cef::CefRef<cef_task_t>(cef::kAdopt, task).reset();
    return 0;
  }
  GQueued.push_back({cef::CefRef<cef_task_t>(cef::kAdopt, task), delayMs});
  return 1;
}
// Answers 1 for the UI thread alone, and only while GOnUi is set. A question about another thread
// gets 0 in either state.
int CurrentlyOn(cef_thread_id_t threadId) {
  return GOnUi && threadId == TID_UI ? 1 : 0;
}

// detach() gives up the new object's one reference and kAdopt takes it over without adding
// another, so dropping the returned handle's last copy frees the browser.
cef::CefBrowser NewBrowser(int id) {
  return cef::CefBrowser(cef::kAdopt, cef::MakeCefObject<TTestBrowser>(id).detach());
}

// Swaps three runtime entry points for the test's own around each test, and offers two browsers
// and a list of results. Delayed tasks land in GQueued, where they run only when a test calls
// RunTasksUpTo, so timeouts are exercised without real waiting.
class ScriptClientTest : public EmulatorTestBase {
 public:
  void SetUp() override {
    // The base goes first, so the pointers saved below are those in place once it is set up.
    // TearDown puts the same ones back before the base's TearDown runs.
    EmulatorTestBase::SetUp();
    FSavedPost = std::exchange(cefapi::cef_post_delayed_task, &QueueDelayed);
    FSavedOn = std::exchange(cefapi::cef_currently_on, &CurrentlyOn);
    // Tests of the waits put their own function here later. They need not restore it, because
    // TearDown writes back the pointer saved on this line.
    FSavedWork = std::exchange(cefapi::cef_do_message_loop_work, FLoopWork);
    // These globals outlive a test, and some tests end with one changed, for instance with
    // GRefuseTasks still true. Setting them here makes each test start from the same state.
    GOnUi = true;
    GRefuseTasks = false;
    GLoopTurns = 0;
  }
  void TearDown() override {
    // Drops tasks that no test ran, without executing them. Their references go while the base's
    // environment is still up.
    GQueued.clear();
    cefapi::cef_post_delayed_task = FSavedPost;
    cefapi::cef_currently_on = FSavedOn;
    cefapi::cef_do_message_loop_work = FSavedWork;
    // As members the browsers would otherwise live until the fixture's destructor, which runs
    // after the base's TearDown.
    FBrowser.reset();
    FOther.reset();
    EmulatorTestBase::TearDown();
  }

  // Goes from the C record back to the object around it. This holds only for browsers made by
  // NewBrowser; another browser's record is not embedded in a TTestBrowser.
  TTestBrowser& Browser(const cef::CefBrowser& browser) {
    return *TTestBrowser::FromRecord<TTestBrowser>(browser.get());
  }
  // Runs the queued tasks whose delay is `delayMs` or less, in order.
  void RunTasksUpTo(int64_t delayMs) {
    // The due tasks are picked out before the first one runs, because a running task may post
    // another. That one goes into GQueued and waits for the next call, even when its delay would
    // fit this one. Order means order of posting, so a 250 ms task posted before a 100 ms one runs
    // first.
    std::vector<TQueuedTask> due;
    std::vector<TQueuedTask> later;
    for (TQueuedTask& task : GQueued) (task.DelayMs <= delayMs ? due : later).push_back(task);
    GQueued = std::move(later);
    for (TQueuedTask& task : due) task.Task->execute(task.Task.get());
  }
  // Builds a reply as the list of identifier, value and error. A size below 3 leaves out the
  // entries from the end, so size 2 gives a reply with no error entry, which tests a message of
  // the wrong length.
  cef::CefProcessMessage Reply(const std::u16string& id, const TPlainValue& value,
                               const std::u16string& error, size_t size = 3) {
    cef::CefProcessMessage message = cef::CefProcessMessage::Create(kReplyName);
    cef::CefListValue args = message.GetArgumentList();
    args.SetSize(size);
    if (size > 0) args.SetString(0, id);
    if (size > 1) VezaV::TVezaVUtils::PlainValueToListEntry(args, 1, value);
    if (size > 2) args.SetString(2, error);
    return message;
  }
  // The identifier a sent request carries.
  std::u16string SentId(const cef::CefBrowser& browser, size_t index) {
    // The index counts the messages this browser accepted, from 0. at() throws when there is no
    // such message, so a request that was not sent fails the test here instead of reading past the
    // end.
    return Browser(browser).FSent.at(index).second.GetArgumentList().GetString(0);
  }
  // The pages of both browsers have loaded: requests go out at once.
  void Loaded(TScriptClient& client) {
    client.OnLoadEnd(FBrowser);
    client.OnLoadEnd(FOther);
  }
  // A completion that appends to FResults.
  VezaV::TScriptCompletion Collect() {
    // Results are appended as requests complete, which need not be the order they were sent in.
    // The lambda holds the fixture, so a client using it must be gone before the fixture is.
    return [this](const TScriptResult& result) { FResults.push_back(result); };
  }

  // The two identifiers must differ: the tests rely on the client keeping one browser's requests,
  // loads and ends apart from the other's. The 7 and 8 also appear in the event log's texts.
  cef::CefBrowser FBrowser = NewBrowser(7);
  cef::CefBrowser FOther = NewBrowser(8);
  std::vector<TScriptResult> FResults;
  // A lambda without captures converts to the plain function pointer the entry point needs. Being
  // a member initialiser, it is ready before SetUp installs it.
  cefapi::cef_do_message_loop_work_t* FLoopWork = [] { ++GLoopTurns; };

 private:
  cefapi::cef_post_delayed_task_t* FSavedPost = nullptr;
  cefapi::cef_currently_on_t* FSavedOn = nullptr;
  cefapi::cef_do_message_loop_work_t* FSavedWork = nullptr;
};

// Fixes the plain request's layout: identifier, kind, text and, for a set alone, the value as a
// fourth entry. The kinds are 0 for get, 1 for set, 2 for has and 3 for evaluate, so the calls
// below, made in another order, expect 0, 2, 3, 1.
TEST_F(ScriptClientTest, EachKindGoesOutInTheBridgesLayoutToTheRenderer) {
  TScriptClient client;
  Loaded(client);
  client.Get(FBrowser, u"title", Collect());
  client.Has(FBrowser, u"missing", Collect());
  client.Evaluate(FBrowser, u"1 + 1", Collect());
  client.Set(FBrowser, u"count", int32_t{5}, Collect());
  const auto& sent = Browser(FBrowser).FSent;
  ASSERT_EQ(sent.size(), 4u);
  const struct {
    int kind;
    std::u16string text;
    size_t size;
  } expected[] = {{0, u"title", 3}, {2, u"missing", 3}, {3, u"1 + 1", 3}, {1, u"count", 4}};
  std::vector<std::u16string> ids;
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].first, PID_RENDERER);
    EXPECT_EQ(sent[i].second.GetName(), kRequestName);
    const cef::CefListValue args = sent[i].second.GetArgumentList();
    // An assertion rather than an expectation, because the lines after it read entries 0 to 2 and
    // mean nothing on a list of another length.
    ASSERT_EQ(args.GetSize(), expected[i].size);
    EXPECT_EQ(args.GetType(0), VTYPE_STRING);
    EXPECT_EQ(args.GetType(1), VTYPE_INT);
    EXPECT_EQ(args.GetInt(1), expected[i].kind);
    EXPECT_EQ(args.GetString(2), expected[i].text);
    ids.push_back(args.GetString(0));
  }
  // Numbers start at 1 for a new client and rise by one per request, with one sequence shared by
  // the kinds.
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"VezaV.ScriptClient:1", u"VezaV.ScriptClient:2",
                                              u"VezaV.ScriptClient:3", u"VezaV.ScriptClient:4"}));
  EXPECT_EQ(client.Stats().Sent, 4u);
  // Sending completes nothing. A result comes only with a reply or with one of the ways a request
  // ends without one.
  EXPECT_TRUE(FResults.empty());
}

// What a reply's identifier names: only the texts the client writes.
TEST(ScriptClientIdentifiersTest, OnlyTheClientsOwnIdentifiersNameARequest) {
  // An identifier of 0 means the text names no request. The limit is on digits, not on value:
  // 10000000000000000000 would still fit 64 unsigned bits, whose largest number is
  // 18446744073709551615, but it has 20 digits and is refused, while nineteen nines pass. Refusing
  // a leading zero leaves each number a single text.
  const struct {
    std::u16string text;
    TScriptRequestId id;
  } cases[] = {
      {u"VezaV.ScriptClient:1", 1},
      {u"VezaV.ScriptClient:42", 42},
      {u"VezaV.ScriptClient:9999999999999999999", 9999999999999999999u},
      {u"VezaV.ScriptClient:10000000000000000000", 0},  // 20 digits
      {u"VezaV.ScriptClient:0", 0},
      {u"VezaV.ScriptClient:01", 0},
      {u"VezaV.ScriptClient:", 0},
      {u"VezaV.ScriptClient:1 ", 0},
      {u"VezaV.ScriptClient:-1", 0},
      {u"VezaV.ScriptClient:\uff11", 0},  // a fullwidth digit
      {u"vezav.scriptclient:1", 0},
      {u" VezaV.ScriptClient:1", 0},
      {u"1", 0},
      {u"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TScriptClient::RequestIdOf(c.text), c.id) << utf::ToUtf8(c.text);
    // Accepted texts must also come back unchanged from the writing side, which shows that reading
    // and writing agree on one form. The refused rows have no number to write.
    if (c.id != 0) {
      EXPECT_EQ(TScriptClient::RequestIdText(c.id), c.text);
    }
  }
}

// The entry's type follows from the value's range as well as its own type. An unsigned 7 fits a
// 32-bit integer and goes as one; 3000000000 is above 2147483647 and goes as a double, which holds
// it exactly. An int64_t of 2147483647 is the largest that still goes as an integer.
TEST_F(ScriptClientTest, ASetsValueIsWrittenAsTheTypeTheRendererReads) {
  const struct {
    TPlainValue value;
    cef_value_type_t type;
  } cases[] = {
      {true, VTYPE_BOOL},
      {int32_t{-3}, VTYPE_INT},
      {int64_t{2147483647}, VTYPE_INT},
      {uint32_t{7}, VTYPE_INT},
      {uint32_t{3000000000u}, VTYPE_DOUBLE},
      {1.5, VTYPE_DOUBLE},
      {std::u16string(u"x\u00e9"), VTYPE_STRING},
  };
  TScriptClient client;
  Loaded(client);
  // Both pages have loaded, so each set goes out within its call. That is why message i below
  // belongs to case i.
  for (const auto& c : cases) client.Set(FBrowser, u"v", c.value, Collect());
  const auto& sent = Browser(FBrowser).FSent;
  ASSERT_EQ(sent.size(), std::size(cases));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const cef::CefListValue args = sent[i].second.GetArgumentList();
    ASSERT_EQ(args.GetType(3), cases[i].type);
  }
  EXPECT_TRUE(sent[0].second.GetArgumentList().GetBool(3));
  EXPECT_EQ(sent[1].second.GetArgumentList().GetInt(3), -3);
  EXPECT_EQ(sent[2].second.GetArgumentList().GetInt(3), 2147483647);
  EXPECT_EQ(sent[3].second.GetArgumentList().GetInt(3), 7);
  EXPECT_EQ(sent[4].second.GetArgumentList().GetDouble(3), 3000000000.0);
  EXPECT_EQ(sent[5].second.GetArgumentList().GetDouble(3), 1.5);
  EXPECT_EQ(sent[6].second.GetArgumentList().GetString(3), u"x\u00e9");
  EXPECT_TRUE(FResults.empty());
}

// The int64_t here is 2147483648, one above the largest 32-bit integer. It is refused, not turned
// into a double as a large uint32_t is. Null, a default-made value and an array are refused as
// well.
TEST_F(ScriptClientTest, ASetsValueTheRendererCannotStoreIsNotSent) {
  const TPlainValue refused[] = {TPlainValue::TNull{}, TPlainValue{}, int64_t{2147483648LL},
                                 VezaV::TPlainArray{int32_t{1}}};
  TScriptClient client;
  Loaded(client);
  for (const TPlainValue& value : refused) client.Set(FBrowser, u"v", value, Collect());
  EXPECT_TRUE(Browser(FBrowser).FSent.empty());
  // The results are there although no task has run and no reply has come: a refused value
  // completes its request inside the call to Set.
  ASSERT_EQ(FResults.size(), std::size(refused));
  for (const TScriptResult& result : FResults) {
    EXPECT_EQ(result.Status, TScriptStatus::NotSent);
    EXPECT_EQ(result.Error,
              u"a set's value must be a boolean, a string, a double or a 32-bit integer (an "
              u"int64_t within int32_t's range)");
    EXPECT_EQ(result.Value, TPlainValue(TPlainValue::TNull{}));
  }
  // A refused set leaves no trace among the pending requests and is counted as failed but not as
  // sent.
  EXPECT_EQ(client.PendingCount(), 0u);
  EXPECT_EQ(client.Stats().Sent, 0u);
  EXPECT_EQ(client.Stats().Failed, std::size(refused));
}

// A reply completes a request only when its identifier is pending, its browser is the one asked
// and its list has the full length. The return value tells the host whether the client took the
// message, so a false here means the request was left as it was.
TEST_F(ScriptClientTest, RepliesAreMatchedByIdentifierAndBrowserAndCompleteOnce) {
  TScriptClient client;
  Loaded(client);
  std::vector<std::pair<int, TScriptResult>> results;
  // The tag is captured by value and the list by reference, so each completion records which
  // request it belonged to. The results alone could not show that a reply reached the right one.
  auto tagged = [&](int tag) {
    return VezaV::TScriptCompletion(
        [&results, tag](const TScriptResult& r) { results.emplace_back(tag, r); });
  };
  client.Get(FBrowser, u"a", tagged(1));
  client.Evaluate(FBrowser, u"throw 1", tagged(2));
  client.Has(FOther, u"c", tagged(3));
  const std::u16string first = SentId(FBrowser, 0);
  const std::u16string second = SentId(FBrowser, 1);
  const std::u16string third = SentId(FOther, 0);

  // Out of order, each to its own request.
  EXPECT_TRUE(client.OnProcessMessageReceived(
      FBrowser, Reply(second, TPlainValue::TNull{}, u"\u6267\u884c error")));
  EXPECT_TRUE(client.OnProcessMessageReceived(FOther, Reply(third, true, u"")));
  EXPECT_TRUE(client.OnProcessMessageReceived(FBrowser, Reply(first, std::u16string(u"abc"), u"")));
  // Again: nothing is pending under them any more, so the reply is left to
  // the host.
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, Reply(first, int32_t{1}, u"")));
  // Another browser's identifier, a number never used, the pending
  // request's number without the prefix (a host's own request, numbered as
  // the client numbers), and no number at all.
  client.Get(FBrowser, u"d", tagged(4));
  // This is the third message FBrowser accepted, after the two above; the one sent to FOther does
  // not count in its list.
  const std::u16string fourth = SentId(FBrowser, 2);
  const std::u16string prefix = VezaV::kScriptRequestIdPrefix;
  ASSERT_TRUE(fourth.starts_with(prefix)) << utf::ToUtf8(fourth);
  const std::u16string fourthsNumber = fourth.substr(prefix.size());
  EXPECT_FALSE(client.OnProcessMessageReceived(FOther, Reply(fourth, int32_t{1}, u"")));
  // No request has reached 999, so the text is well formed but nothing is pending under it.
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, Reply(prefix + u"999", int32_t{1}, u"")));
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, Reply(fourthsNumber, int32_t{1}, u"")));
  EXPECT_FALSE(client.OnProcessMessageReceived(
      FBrowser, Reply(prefix + u"0" + fourthsNumber, int32_t{1}, u"")));
  // Identifier and browser are both right here, and only the length of 2 is wrong. The request
  // must survive this, since it is answered properly further down.
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, Reply(fourth, int32_t{1}, u"", 2)));

  // The completions ran in the order of the replies: tags 2, 3 and 1.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, 2);
  // A script that threw still counts as Answered, because the renderer did reply. The caller finds
  // the failure in the error text, with null as the value.
  EXPECT_EQ(results[0].second.Status, TScriptStatus::Answered);
  EXPECT_EQ(results[0].second.Value, TPlainValue(TPlainValue::TNull{}));
  EXPECT_EQ(results[0].second.Error, u"\u6267\u884c error");
  EXPECT_EQ(results[1].first, 3);
  EXPECT_EQ(results[1].second.Value, TPlainValue(true));
  EXPECT_EQ(results[2].first, 1);
  EXPECT_EQ(results[2].second.Value, TPlainValue(std::u16string(u"abc")));
  EXPECT_EQ(results[2].second.Error, u"");
  EXPECT_EQ(client.Stats().Answered, 3u);
  // The six are the repeated first reply and the five wrong ones for the fourth request: the other
  // browser's, number 999, the bare number, the number with a leading zero and the one cut to two
  // entries.
  EXPECT_EQ(client.Stats().UnknownReplies, 6u);
  EXPECT_EQ(client.PendingCount(), 1u);

  // The values a reply carries, each as its plain kind.
  client.OnProcessMessageReceived(FBrowser, Reply(fourth, 2.5, u""));
  // The fourth request could still be answered, so none of the refused replies had used it up.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[3].second.Value, TPlainValue(2.5));
  client.Get(FBrowser, u"e", tagged(5));
  // Index 3 is the request for e: FBrowser has accepted four messages by now, and FOther's is not
  // among them.
  client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 3), int32_t{-9}, u""));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[4].second.Value, TPlainValue(int32_t{-9}));
}

// The message's name is looked at before its contents. A foreign name, or the request's own name
// coming back, is passed over without being counted as an unknown reply, so that counter covers
// only messages bearing a reply's name.
TEST_F(ScriptClientTest, OtherMessagesAreNotTheClients) {
  TScriptClient client;
  Loaded(client);
  client.Get(FBrowser, u"a", Collect());
  const cef::CefProcessMessage other = cef::CefProcessMessage::Create(u"my_message");
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, other));
  const cef::CefProcessMessage request = cef::CefProcessMessage::Create(kRequestName);
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, request));
  EXPECT_EQ(client.Stats().UnknownReplies, 0u);
  EXPECT_EQ(client.PendingCount(), 1u);
}

// Each request posts its own task, with 30000 ms when the caller names no timeout. The tasks are
// not withdrawn when a request ends sooner; they run later and find nothing to do.
TEST_F(ScriptClientTest, ARequestTimesOutAfterItsDelayOnce) {
  TScriptClient client;
  Loaded(client);
  client.Get(FBrowser, u"slow", Collect());
  client.Get(FBrowser, u"quick", Collect(), 250);
  client.Get(FBrowser, u"answered", Collect(), 100);
  ASSERT_EQ(GQueued.size(), 3u);
  EXPECT_EQ(GQueued[0].DelayMs, 30000);
  EXPECT_EQ(GQueued[1].DelayMs, 250);
  EXPECT_EQ(GQueued[2].DelayMs, 100);
  client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 2), std::u16string(u"ok"), u""));
  // Two tasks are due, those of 250 and 100 ms. The second belongs to the request answered just
  // before, so only the first adds a result and the total is two.
  RunTasksUpTo(250);
  ASSERT_EQ(FResults.size(), 2u);
  EXPECT_EQ(FResults[0].Status, TScriptStatus::Answered);
  EXPECT_EQ(FResults[1].Status, TScriptStatus::TimedOut);
  EXPECT_EQ(FResults[1].Error, u"the renderer did not reply in time");
  EXPECT_EQ(FResults[1].Value, TPlainValue(TPlainValue::TNull{}));
  // A reply after the timeout is no longer awaited.
  client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 1), int32_t{1}, u""));
  EXPECT_EQ(FResults.size(), 2u);
  EXPECT_EQ(client.Stats().UnknownReplies, 1u);
  // What is left in the queue is the 30000 ms task of the first request, which was neither
  // answered nor timed out before.
  RunTasksUpTo(30000);
  ASSERT_EQ(FResults.size(), 3u);
  EXPECT_EQ(FResults[2].Status, TScriptStatus::TimedOut);
  EXPECT_EQ(client.PendingCount(), 0u);
  // The two timeouts count as failed; the answered request does not, although its task ran too.
  EXPECT_EQ(client.Stats().Failed, 2u);
}

// A posted delay stays within a 32-bit integer, so a longer timeout is waited out in pieces. For 2
// * 2147483647 + 5 ms the tasks are 2147483647, 2147483647 and 5, each posted when the one before
// it runs, and only the last ends the request.
TEST_F(ScriptClientTest, AHugeTimeoutWaitsInPiecesAndNoneMeansNoTask) {
  const int64_t max32 = std::numeric_limits<int32_t>::max();
  TScriptClient client;
  Loaded(client);
  client.Get(FBrowser, u"a", Collect(), 2 * max32 + 5);
  client.Get(FBrowser, u"b", Collect(), VezaV::kScriptNoTimeout);
  // One task for two requests: the one with kScriptNoTimeout posts none, so it can end only by a
  // reply, a cancel or the end of its renderer, browser or client.
  ASSERT_EQ(GQueued.size(), 1u);
  EXPECT_EQ(GQueued[0].DelayMs, max32);
  RunTasksUpTo(max32);
  ASSERT_EQ(GQueued.size(), 1u);
  EXPECT_EQ(GQueued[0].DelayMs, max32);
  RunTasksUpTo(max32);
  ASSERT_EQ(GQueued.size(), 1u);
  EXPECT_EQ(GQueued[0].DelayMs, 5);
  // Two pieces have run and the request is still open. A piece that expires must not be taken for
  // the timeout itself.
  EXPECT_TRUE(FResults.empty());
  RunTasksUpTo(5);
  ASSERT_EQ(FResults.size(), 1u);
  EXPECT_EQ(FResults[0].Status, TScriptStatus::TimedOut);
  // The request without a timeout is the one still pending.
  EXPECT_EQ(client.PendingCount(), 1u);

  // Seconds become milliseconds within the range of int64_t. 0.0004 s is 0.4 ms and gives 1, so a
  // short positive wait does not shrink to 0. 1e300 and infinity stop at the largest value instead
  // of overflowing the conversion, and a negative number or a NaN gives 0.
  const struct {
    double seconds;
    int64_t ms;
  } seconds[] = {{30, 30000},
                 {0.0004, 1},
                 {1e10, 10'000'000'000'000},
                 {1e300, std::numeric_limits<int64_t>::max()},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
                 {-1, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : seconds) {
    EXPECT_EQ(TScriptClient::TimeoutFromSeconds(c.seconds), c.ms) << c.seconds;
  }
}

// Cancel returns true only when it ended a request, so the second call and the call with a number
// not yet given out both return false and complete nothing.
TEST_F(ScriptClientTest, CancelCompletesOnceAndOnlyAPendingRequest) {
  TScriptClient client;
  Loaded(client);
  const TScriptRequestId id = client.Get(FBrowser, u"a", Collect());
  EXPECT_TRUE(client.Cancel(id));
  EXPECT_FALSE(client.Cancel(id));
  EXPECT_FALSE(client.Cancel(id + 1));
  ASSERT_EQ(FResults.size(), 1u);
  EXPECT_EQ(FResults[0].Status, TScriptStatus::Cancelled);
  EXPECT_EQ(FResults[0].Error, u"the request was cancelled");
  // Both late arrivals for a cancelled request are tried, the reply and then the timeout task.
  // Neither completes it again; the reply is counted as unknown.
  client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 0), int32_t{1}, u""));
  RunTasksUpTo(30000);
  EXPECT_EQ(FResults.size(), 1u);
  EXPECT_EQ(client.Stats().UnknownReplies, 1u);
}

// The end of a renderer is remembered for its browser. Pending requests fail with the reason, and
// later ones fail at once with the same text until a page loads in that browser again.
TEST_F(ScriptClientTest, ARendererThatEndsFailsItsBrowsersRequestsAndLaterOnesAtOnce) {
  const struct {
    cef_termination_status_t status;
    std::u16string text;
  } cases[] = {
      {TS_ABNORMAL_TERMINATION, u"the browser's renderer ended: abnormal termination"},
      {TS_PROCESS_WAS_KILLED, u"the browser's renderer ended: killed"},
      {TS_PROCESS_CRASHED, u"the browser's renderer ended: crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Results of the round before must go, including those that its last run of the tasks added
    // after its checks.
    FResults.clear();
    TScriptClient client;
    Loaded(client);
    client.Get(FBrowser, u"a", Collect());
    client.Evaluate(FBrowser, u"b", Collect());
    client.Get(FOther, u"c", Collect());
    client.OnRenderProcessTerminated(FBrowser, c.status);
    ASSERT_EQ(FResults.size(), 2u);
    for (const TScriptResult& result : FResults) {
      EXPECT_EQ(result.Status, TScriptStatus::RendererEnded);
      EXPECT_EQ(result.Error, c.text);
    }
    EXPECT_EQ(client.PendingCount(), 1u);  // the other browser's
    // The browser is shared by the rounds and its list keeps growing by three messages a round, so
    // the count is 2, then 5, then 8 at this point. Comparing with the count before avoids a fixed
    // number.
    const size_t sentBefore = Browser(FBrowser).FSent.size();
    client.Has(FBrowser, u"d", Collect());
    EXPECT_EQ(Browser(FBrowser).FSent.size(), sentBefore);
    ASSERT_EQ(FResults.size(), 3u);
    EXPECT_EQ(FResults[2].Status, TScriptStatus::RendererEnded);
    EXPECT_EQ(FResults[2].Error, c.text);
    // A page loaded again has a renderer again.
    client.OnLoadEnd(FBrowser);
    client.Has(FBrowser, u"e", Collect());
    EXPECT_EQ(Browser(FBrowser).FSent.size(), sentBefore + 1);
    // Times out the round's open requests while its client still exists. The queue is then emptied
    // so that the next round starts with its own tasks only.
    RunTasksUpTo(30000);
    GQueued.clear();
  }
}

// Before its page's load a request waits with its timeout running; the load
// sends the waiting ones in order, and a refusal then completes one at once.
TEST_F(ScriptClientTest, RequestsBeforeTheLoadWaitForItWithTheirTimeoutsRunning) {
  // No load is reported at first, so the four requests below are held by the client. Their timeout
  // tasks are posted by the calls themselves, which is why four tasks are queued while nothing has
  // been sent.
  TScriptClient client;
  client.Get(FBrowser, u"a", Collect(), 100);
  client.Evaluate(FBrowser, u"b", Collect(), 5000);
  client.Get(FBrowser, u"c", Collect(), 50);
  client.Has(FOther, u"d", Collect(), 5000);
  EXPECT_TRUE(Browser(FBrowser).FSent.empty());
  EXPECT_EQ(GQueued.size(), 4u);
  EXPECT_EQ(client.Stats().Sent, 0u);
  // Only the request for c has a delay within 50 ms. It ends while still waiting and must then be
  // missing from what the load sends.
  RunTasksUpTo(50);
  ASSERT_EQ(FResults.size(), 1u);
  EXPECT_EQ(FResults[0].Status, TScriptStatus::TimedOut);
  EXPECT_EQ(FResults[0].Error, u"the renderer did not reply in time");

  client.OnLoadEnd(FBrowser);
  // A reference to the browser's own list, not a copy, so the later check for three messages sees
  // the one sent after the load.
  const auto& sent = Browser(FBrowser).FSent;
  ASSERT_EQ(sent.size(), 2u);
  // Numbers are given out at the call, not when the message leaves. The first two calls hold 1 and
  // 2 whatever happened to the others in the meantime.
  EXPECT_EQ(SentId(FBrowser, 0), u"VezaV.ScriptClient:1");
  EXPECT_EQ(sent[0].second.GetArgumentList().GetString(2), u"a");
  EXPECT_EQ(SentId(FBrowser, 1), u"VezaV.ScriptClient:2");
  EXPECT_EQ(sent[1].second.GetArgumentList().GetString(2), u"b");
  EXPECT_EQ(client.Stats().Sent, 2u);
  // Loaded: the next one goes at once.
  client.Get(FBrowser, u"e", Collect(), 5000);
  EXPECT_EQ(sent.size(), 3u);
  // Index 1 is the request for b, which waited for the load and is now answered like one sent
  // directly.
  EXPECT_TRUE(client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 1), 2.5, u"")));
  ASSERT_EQ(FResults.size(), 2u);
  EXPECT_EQ(FResults[1].Status, TScriptStatus::Answered);
  EXPECT_EQ(FResults[1].Value, TPlainValue(2.5));
  // The timeout ran from the send, not from the load.
  RunTasksUpTo(100);
  // The task of 100 ms was posted by the first call, before the load, and ends that request now
  // although its message has been sent.
  ASSERT_EQ(FResults.size(), 3u);
  EXPECT_EQ(FResults[2].Status, TScriptStatus::TimedOut);

  // The refusal must be in place before the load is reported, because the load itself sends the
  // waiting request and so meets it.
  Browser(FOther).FRefuse = true;
  client.OnLoadEnd(FOther);
  ASSERT_EQ(FResults.size(), 4u);
  EXPECT_EQ(FResults[3].Status, TScriptStatus::NotSent);
  EXPECT_EQ(FResults[3].Error, u"the request could not be sent to the renderer");
  EXPECT_EQ(client.PendingCount(), 1u);  // "e"
}

// A renderer reported ended fails the requests still waiting for the load
// too; the page must load again before new ones wait or go.
TEST_F(ScriptClientTest, ARendererEndBeforeTheLoadFailsTheWaitingRequests) {
  // The page has not loaded, so this request is held and not sent. The renderer's end must reach
  // held requests as well as those already out.
  TScriptClient client;
  client.Get(FBrowser, u"a", Collect());
  client.OnRenderProcessTerminated(FBrowser, TS_PROCESS_CRASHED);
  ASSERT_EQ(FResults.size(), 1u);
  EXPECT_EQ(FResults[0].Status, TScriptStatus::RendererEnded);
  EXPECT_EQ(FResults[0].Error, u"the browser's renderer ended: crashed");
  client.OnLoadEnd(FBrowser);
  // The request that failed is gone from the waiting ones, so the load finds nothing to send and
  // cannot complete it a second time.
  EXPECT_TRUE(Browser(FBrowser).FSent.empty());
  EXPECT_EQ(client.PendingCount(), 0u);
}

// Closing ends the requests of the closed browser alone. The other browser's request goes on and
// later times out as usual.
TEST_F(ScriptClientTest, ABrowserThatClosesFailsItsPendingRequests) {
  TScriptClient client;
  Loaded(client);
  client.Get(FBrowser, u"a", Collect());
  client.Set(FBrowser, u"b", 1.0, Collect());
  client.Get(FOther, u"c", Collect());
  client.OnBeforeClose(FBrowser);
  ASSERT_EQ(FResults.size(), 2u);
  for (const TScriptResult& result : FResults) {
    EXPECT_EQ(result.Status, TScriptStatus::BrowserClosed);
    EXPECT_EQ(result.Error, u"the browser closed");
  }
  EXPECT_EQ(client.PendingCount(), 1u);
  // All three tasks run here. Two belong to requests the close has ended and add nothing, so the
  // total grows by one, from two to three.
  RunTasksUpTo(30000);
  ASSERT_EQ(FResults.size(), 3u);
  EXPECT_EQ(FResults[2].Status, TScriptStatus::TimedOut);
}

// Each switch is set for one request and put back before the next, so each result has a single
// cause: the wrong thread, a browser that refuses, no browser, and a timeout that cannot be
// posted. The results stand in the order of the calls because each completes inside its own.
TEST_F(ScriptClientTest, WhatCannotGoOutCompletesBeforeSendReturns) {
  TScriptClient client;
  Loaded(client);
  GOnUi = false;
  client.Get(FBrowser, u"a", Collect());
  GOnUi = true;
  Browser(FBrowser).FRefuse = true;
  client.Get(FBrowser, u"b", Collect());
  Browser(FBrowser).FRefuse = false;
  client.Get(cef::CefBrowser(), u"c", Collect());
  // A request whose timeout cannot be posted is ended at once. Left pending, it could wait without
  // limit for a renderer that does not reply.
  GRefuseTasks = true;
  client.Get(FBrowser, u"d", Collect());
  ASSERT_EQ(FResults.size(), 4u);
  const std::u16string texts[] = {u"requests are sent on the runtime's UI thread only",
                                  u"the request could not be sent to the renderer",
                                  u"the request could not be sent to the renderer",
                                  u"the runtime refused the request's timeout task"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(FResults[i].Status, TScriptStatus::NotSent) << i;
    EXPECT_EQ(FResults[i].Error, texts[i]) << i;
  }
  EXPECT_EQ(client.PendingCount(), 0u);
}

// A completion may call back into the client that is running it, both to end another request and
// to start a new one. The client's destructor completes what is still open, so a completion must
// be ready to run then too.
TEST_F(ScriptClientTest, ACompletionMaySendAndCancelAndADestroyedClientCancelsTheRest) {
  // Declared outside the client's block because the destructor runs a completion that appends to
  // it. It has to outlive the client.
  std::vector<TScriptResult> late;
  {
    TScriptClient client;
    Loaded(client);
    // Captured by reference and filled in by the second request further down. The first completion
    // does not run before the reply, by which time the number is there.
    TScriptRequestId victim = 0;
    client.Get(FBrowser, u"a", [&](const TScriptResult& r) {
      FResults.push_back(r);
      client.Cancel(victim);
      // This inner completion runs from the client's destructor. It touches only the outer list,
      // not the client.
      client.Get(FBrowser, u"again", [&](const TScriptResult& l) { late.push_back(l); });
    });
    victim = client.Get(FBrowser, u"b", Collect());
    client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 0), int32_t{1}, u""));
    // The order shows the nesting: the first completion records Answered and then cancels the
    // other request, whose Cancelled is recorded before Cancel returns.
    ASSERT_EQ(FResults.size(), 2u);
    EXPECT_EQ(FResults[0].Status, TScriptStatus::Answered);
    EXPECT_EQ(FResults[1].Status, TScriptStatus::Cancelled);
    // The request started inside the completion is the one still pending. It was sent after a and
    // b had both ended.
    EXPECT_EQ(client.PendingCount(), 1u);
  }
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].Status, TScriptStatus::Cancelled);
  EXPECT_EQ(late[0].Error, u"the script client was destroyed");
  // Its timeout tasks find no client.
  RunTasksUpTo(30000);
  EXPECT_EQ(late.size(), 1u);
}

// The wait keeps turning the message loop until the request completes, and the reply arrives from
// inside one of those turns, as it would from the runtime.
TEST_F(ScriptClientTest, SendAndWaitPumpsTheLoopUntilTheRequestCompletes) {
  TScriptClient client;
  Loaded(client);
  // The loop function must be a plain function pointer, so its lambda cannot capture. Statics are
  // visible in it without a capture. They are assigned on separate lines because a static's
  // initialiser runs only the first time through.
  static TScriptClient* waiting = nullptr;
  static ScriptClientTest* test = nullptr;
  waiting = &client;
  test = this;
  // The third turn of the loop brings the reply.
  cefapi::cef_do_message_loop_work = [] {
    // Turns 1 and 2 do nothing, so the wait has to go round again. On turn 3 the reply is made
    // from the identifier of the first message FBrowser accepted, the one the wait sent.
    if (++GLoopTurns == 3) {
      waiting->OnProcessMessageReceived(test->FBrowser,
                                        test->Reply(test->SentId(test->FBrowser, 0), 4.5, u"warn"));
    }
  };
  const TScriptResult result = client.SendAndWait(FBrowser, {bridge::TBridgeKind::Evaluate, u"x"});
  // Exactly three: the wait stops at the turn that completed the request and takes no further one.
  EXPECT_EQ(GLoopTurns, 3);
  EXPECT_EQ(result.Status, TScriptStatus::Answered);
  EXPECT_EQ(result.Value, TPlainValue(4.5));
  EXPECT_EQ(result.Error, u"warn");
}

// Inside a runtime callback the runtime runs no task, so no wait could end:
// both waits answer at once, sending nothing and turning no loop, inside a
// host's own scope, a completion and a timeout's; outside, they wait.
TEST_F(ScriptClientTest, WaitsInsideARuntimeCallbackAreRefusedAtOnce) {
  // Three places are tried with two waits each: a scope the test opens itself, a completion run by
  // a reply, and one run by a timeout. In the last two the test opens no scope, so a refusal there
  // shows that the completion ran inside one.
  TScriptClient client;
  Loaded(client);
  int doneCalls = 0;
  std::vector<TScriptResult> refused;
  const auto tryBoth = [&] {
    refused.push_back(client.SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"title"}));
    // The condition would be true the first time it is asked. A count still at 0 at the end
    // therefore shows that the refusal came before the condition was looked at.
    refused.push_back(VezaV::DoMessageLoopWorkUntil([&] { return ++doneCalls > 0; }));
  };
  {
    // The scope lasts as long as this object, so the check after the block sees the state
    // restored.
    const VezaV::TRuntimeCallbackScope hostsTask;
    EXPECT_TRUE(VezaV::TRuntimeCallbackScope::Inside());
    tryBoth();
  }
  EXPECT_FALSE(VezaV::TRuntimeCallbackScope::Inside());
  client.Get(FBrowser, u"answered", [&](const TScriptResult&) { tryBoth(); });
  client.OnProcessMessageReceived(FBrowser, Reply(SentId(FBrowser, 0), 1.0, u""));
  client.Get(
      FBrowser, u"timed out", [&](const TScriptResult&) { tryBoth(); }, 5);
  RunTasksUpTo(5);
  // Two refusals from each of the three places.
  ASSERT_EQ(refused.size(), 6u);
  for (const TScriptResult& result : refused) {
    EXPECT_EQ(result.Status, TScriptStatus::WaitRefused);
    EXPECT_EQ(result.Value, TPlainValue(TPlainValue::TNull{}));
    EXPECT_EQ(result.Error,
              u"a wait inside a runtime callback never ends: the runtime runs no task there");
  }
  EXPECT_EQ(doneCalls, 0);
  EXPECT_EQ(GLoopTurns, 0);
  EXPECT_EQ(Browser(FBrowser).FSent.size(), 2u) << "only the two requests of the test";
  // A refused wait leaves no request behind, and the two the test sent have completed by reply and
  // timeout.
  EXPECT_EQ(client.PendingCount(), 0u);
  // Outside a scope the same function waits. The condition holds after the third turn, and a
  // condition that is met is reported as Answered with no error text.
  const TScriptResult waited = VezaV::DoMessageLoopWorkUntil([] { return GLoopTurns == 3; });
  EXPECT_EQ(waited.Status, TScriptStatus::Answered);
  EXPECT_EQ(waited.Error, u"");
  EXPECT_EQ(GLoopTurns, 3);
}

// The client object: its handlers reach the script client and the events.
struct TEventLog {
  // Each event becomes one line of text, so the test can compare the whole sequence, its order and
  // its arguments at once. An event that is missing, extra or misplaced changes the list.
  std::vector<std::string> FEvents;
  // Events heard outside a runtime callback's scope, where a wait would not
  // be refused.
  int FUnscoped = 0;
  void Note(std::string event) {
    if (!VezaV::TRuntimeCallbackScope::Inside()) ++FUnscoped;
    FEvents.push_back(std::move(event));
  }
  void AfterCreated(const cef::CefBrowser& b) {
    Note("created " + std::to_string(b.GetIdentifier()));
  }
  void BeforeClose(const cef::CefBrowser& b) { Note("close " + std::to_string(b.GetIdentifier())); }
  void LoadEnd(const cef::CefBrowser& b, const cef::CefFrame& f, int status) {
    // The frame is written as 1 or 0, since the load handler is also called with no frame at all.
    Note("load " + std::to_string(b.GetIdentifier()) + " " + std::to_string(f ? 1 : 0) + " " +
         std::to_string(status));
  }
  void Terminated(const cef::CefBrowser& b, cef_termination_status_t status) {
    Note("ended " + std::to_string(b.GetIdentifier()) + " " +
         std::to_string(static_cast<int>(status)));
  }
  void LoadError(const cef::CefBrowser& b, const cef::CefFrame&, int code,
                 const std::u16string& text, const std::u16string& url) {
    Note("error " + std::to_string(b.GetIdentifier()) + " " + std::to_string(code) + " " +
         std::string(text.begin(), text.end()) + " " + std::string(url.begin(), url.end()));
  }
  // Handles only what says so.
  void Console(const cef::CefBrowser& b, const std::u16string& message,
               const std::u16string& source, int line, bool& handled) {
    // The flag is written down as it came in, before it is overwritten below. The 0 at the end of
    // each console line shows that the event starts with the line not handled.
    Note("console " + std::to_string(b.GetIdentifier()) + " " + utf::ToUtf8(message) + " " +
         utf::ToUtf8(source) + ":" + std::to_string(line) + " " + (handled ? "1" : "0"));
    handled = message.starts_with(u"handled");
  }
  void Message(const cef::CefBrowser&, cef_process_id_t source, const cef::CefProcessMessage& m,
               bool& handled) {
    std::string name;
    // Narrows unit by unit, which is enough for the ASCII names used here; other characters would
    // be mangled.
    for (char16_t c : m.GetName()) name += static_cast<char>(c);
    Note("message " + std::to_string(static_cast<int>(source)) + " " + name + " " +
         (handled ? "1" : "0"));
    // Each message that reaches this event is claimed, so the caller gets 1 for it. A return of 1
    // alone does not tell whether the script client or this event took the message; the log does.
    handled = true;
  }
};

// Drives the client object through its C records, as the runtime would, and checks two things
// together: that events reach the host's methods and that the same calls steer the script client.
// The comparison of the log near the end ties the order of both.
TEST_F(ScriptClientTest, TheClientObjectWiresTheScriptClientAndItsEvents) {
  cef::CefObject<VezaV::TVezaVClient> record = cef::MakeCefObject<VezaV::TVezaVClient>();
  VezaV::TVezaVClient& client = *record;
  cef_client_t* c = record.Record();
  // The getters return a reference that belongs to the caller, so each is adopted and not counted
  // again. These four references matter at the end of the test, where they keep the client alive.
  cef::CefRef<cef_life_span_handler_t> life(cef::kAdopt, c->get_life_span_handler(c));
  cef::CefRef<cef_load_handler_t> load(cef::kAdopt, c->get_load_handler(c));
  cef::CefRef<cef_request_handler_t> request(cef::kAdopt, c->get_request_handler(c));
  cef::CefRef<cef_display_handler_t> display(cef::kAdopt, c->get_display_handler(c));
  ASSERT_TRUE(life && load && request && display);
  const cef::CefStringIn handledText(u"handled by the host"), loggedText(u"left to the log");
  const cef::CefStringIn source(u"file:///page.html");
  // The handler itself is passed as a plain pointer, but the browser goes in through share():
  // under the C API the callee takes over a reference to each object argument and releases it.
  const auto console = [&](const cef::CefStringIn& text, int line) {
    return display->on_console_message(display.get(), FBrowser.share(), text.get(), source.get(),
                                       line);
  };

  // Without events: a foreign message is not handled, nor is a console
  // line; the close goes on.
  const cef::CefProcessMessage other = cef::CefProcessMessage::Create(u"host_message");
  EXPECT_EQ(c->on_process_message_received(c, FBrowser.share(), PID_RENDERER, other.share()), 0);
  EXPECT_EQ(life->do_close(life.get(), FBrowser.share()), 0);
  EXPECT_EQ(console(handledText, 1), 0);

  TEventLog log;
  client.SetOnAfterCreated(VezaV::TOnAfterCreated::Bind<&TEventLog::AfterCreated>(&log));
  client.SetOnBeforeClose(VezaV::TOnBeforeClose::Bind<&TEventLog::BeforeClose>(&log));
  client.SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TEventLog::LoadEnd>(&log));
  client.SetOnLoadError(VezaV::TOnLoadError::Bind<&TEventLog::LoadError>(&log));
  client.SetOnRenderProcessTerminated(
      VezaV::TOnRenderProcessTerminated::Bind<&TEventLog::Terminated>(&log));
  client.SetOnProcessMessageReceived(
      VezaV::TOnClientProcessMessageReceived::Bind<&TEventLog::Message>(&log));
  client.SetOnConsoleMessage(VezaV::TOnConsoleMessage::Bind<&TEventLog::Console>(&log));
  // Reading a property back must give the binding that was set. Two bindings are equal here when
  // they name the same method on the same object.
  EXPECT_EQ(client.OnLoadEnd(), VezaV::TOnLoadEnd::Bind<&TEventLog::LoadEnd>(&log));
  EXPECT_EQ(client.OnConsoleMessage(), VezaV::TOnConsoleMessage::Bind<&TEventLog::Console>(&log));

  life->on_after_created(life.get(), FBrowser.share());
  // The event's answer is the display handler's.
  EXPECT_EQ(console(handledText, 3), 1);
  EXPECT_EQ(console(loggedText, 4), 0);
  // Only the main frame's load lets requests go: b waits for FOther's.
  client.ScriptClient().Get(FBrowser, u"a", Collect());
  load->on_load_end(load.get(), FBrowser.share(), nullptr, 200);
  // The load without a frame reached the host's event but released nothing, so the request is
  // still held.
  EXPECT_TRUE(Browser(FBrowser).FSent.empty());
  const cef::CefBrowser page(cef::kAdopt, FEmulator.Lookup<emu_create_browser_fn>(
                                              "emu_create_browser")(nullptr, EMU_CONTEXT_NONE));
  ASSERT_TRUE(page);
  // FBrowser's record has no main frame to offer, so the emulator's browser lends one. The load
  // counts for the browser passed with it, FBrowser, and not for the one the frame came from.
  load->on_load_end(load.get(), FBrowser.share(), page.GetMainFrame().share(), 200);
  EXPECT_EQ(Browser(FBrowser).FSent.size(), 1u);
  // No load is reported for FOther in this test, so this request waits until that browser closes.
  client.ScriptClient().Get(FOther, u"b", Collect());
  // A reply is the script client's; the event does not see it.
  const cef::CefProcessMessage reply = Reply(SentId(FBrowser, 0), int32_t{3}, u"");
  EXPECT_EQ(c->on_process_message_received(c, FBrowser.share(), PID_RENDERER, reply.share()), 1);
  EXPECT_EQ(c->on_process_message_received(c, FBrowser.share(), PID_RENDERER, other.share()), 1);
  ASSERT_EQ(FResults.size(), 1u);
  EXPECT_EQ(FResults[0].Value, TPlainValue(int32_t{3}));
  // The same reply again answers nothing pending: the host's event has it.
  EXPECT_EQ(c->on_process_message_received(c, FBrowser.share(), PID_RENDERER, reply.share()), 1);
  // The repeated reply added no result. The 1 returned for it came from the host's event, which
  // claims what it is given, and it appears in the log under the reply's name.
  ASSERT_EQ(FResults.size(), 1u);
  const cef::CefStringIn errorText(u"ERR_FILE_NOT_FOUND");
  const cef::CefStringIn failedUrl(u"/gone.js");
  load->on_load_error(load.get(), FBrowser.share(), nullptr, -6, errorText.get(), failedUrl.get());

  // FBrowser counts as loaded by now, so this request goes straight out and is pending when the
  // renderer's end is reported.
  client.ScriptClient().Get(FBrowser, u"c", Collect());
  request->on_render_process_terminated(request.get(), FBrowser.share(), TS_PROCESS_CRASHED);
  ASSERT_EQ(FResults.size(), 2u);
  EXPECT_EQ(FResults[1].Error, u"the browser's renderer ended: crashed");
  load->on_load_end(load.get(), FBrowser.share(), nullptr, 200);
  life->on_before_close(life.get(), FOther.share());
  // The request for FOther was still held, not sent, and the close ends it all the same.
  ASSERT_EQ(FResults.size(), 3u);
  EXPECT_EQ(FResults[2].Error, u"the browser closed");
  // Eleven entries. The first reply is absent because the script client took it; the second
  // message line is its repetition. The messages and console line sent before the events were set
  // are absent too.
  EXPECT_EQ(log.FEvents, (std::vector<std::string>{
                             "created 7",
                             "console 7 handled by the host file:///page.html:3 0",
                             "console 7 left to the log file:///page.html:4 0",
                             "load 7 0 200",
                             "load 7 1 200",
                             "message 1 host_message 0",
                             "message 1 @virozidadev_tobrowser_jsextention 0",
                             "error 7 -6 ERR_FILE_NOT_FOUND /gone.js",
                             "ended 7 2",
                             "load 7 0 200",
                             "close 8",
                         }));
  EXPECT_EQ(log.FUnscoped, 0);

  // The handlers are the client itself, with one count: the runtime's
  // references to them keep it serving past the host's own, and the last
  // one, of any record, frees it once.
  const long liveBefore = cef::LiveCallbackObjects();
  // Drops the test's own reference. The raw pointers taken from it earlier stay good only because
  // the four handlers still hold the same object.
  record.reset();
  EXPECT_EQ(console(handledText, 5), 1);
  EXPECT_EQ(log.FEvents.size(), 12u);
  life.reset();
  load.reset();
  request.reset();
  // Three of the four references are gone and the count of live objects has not moved, since the
  // display handler still holds the client.
  EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore);
  display.reset();
  // The count falls by one, not by four: the handlers are records of a single object, freed with
  // the last of its references.
  EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore - 1);
}

// ---------------------------------------------------------------- structured

using VezaV::TScriptTree;
using VezaV::TScriptTreeResult;
using VezaV::TScriptTreeStatus;

// The structured exchange has message names of its own, so a reply's name tells which of the two
// layouts its list should have.
constexpr char16_t kTreeRequestName[] = u"vezav.script.request";
constexpr char16_t kTreeReplyName[] = u"vezav.script.reply";

// One thrown exception's place and stack, as a reply's exception list.
struct TThrown {
  // The fields stand in the order in which the reply's exception list carries them, with the
  // frames last. Tests fill the struct by position, so a change of order here changes what they
  // mean.
  std::u16string Message;
  int Line, StartColumn, EndColumn;
  std::u16string SourceLine, ScriptName;
  std::vector<VezaV::TScriptFrame> Frames;
};

// Adds the structured replies and a second list of results to the plain fixture. Keeping the two
// lists apart lets a test with both sorts of request see which sort completed.
class ScriptClientTreeTest : public ScriptClientTest {
 public:
  // A structured reply: `value` at its place when given (null otherwise),
  // the exception when given.
  static cef::CefProcessMessage TreeReply(const std::u16string& id, int status,
                                          const TScriptTree* value = nullptr,
                                          const std::u16string& path = u"",
                                          const TThrown* thrown = nullptr,
                                          const std::u16string& detail = u"") {
    // The reply has six entries: identifier, status, value, path, exception and detail. Entries 2
    // and 4 are written only when given and otherwise stay null, which is how a reply without a
    // value or an exception looks to the client.
    cef::CefProcessMessage message = cef::CefProcessMessage::Create(kTreeReplyName);
    const cef::CefListValue args = message.GetArgumentList();
    args.SetSize(6);
    args.SetString(0, id);
    args.SetInt(1, status);
    if (value != nullptr) {
      VezaV::TScriptTreeBudget budget;
      // Encoding returns a refusal when the value does not fit, so no value here means success. A
      // test value that could not be encoded fails at this point and not later as a puzzling
      // reply.
      EXPECT_FALSE(VezaV::EncodeScriptTree(args, 2, *value, u"", budget).has_value());
    }
    args.SetString(3, path);
    if (thrown != nullptr) {
      const cef::CefListValue exception = cef::CefListValue::Create();
      // Seven entries, the last a list with one entry per frame. Each frame is in turn a list of
      // function, script, line and column.
      exception.SetSize(7);
      exception.SetString(0, thrown->Message);
      exception.SetInt(1, thrown->Line);
      exception.SetInt(2, thrown->StartColumn);
      exception.SetInt(3, thrown->EndColumn);
      exception.SetString(4, thrown->SourceLine);
      exception.SetString(5, thrown->ScriptName);
      const cef::CefListValue frames = cef::CefListValue::Create();
      frames.SetSize(thrown->Frames.size());
      for (size_t i = 0; i < thrown->Frames.size(); ++i) {
        const cef::CefListValue frame = cef::CefListValue::Create();
        frame.SetSize(4);
        frame.SetString(0, thrown->Frames[i].Function);
        frame.SetString(1, thrown->Frames[i].Script);
        frame.SetInt(2, thrown->Frames[i].Line);
        frame.SetInt(3, thrown->Frames[i].Column);
        frames.SetList(i, frame);
      }
      exception.SetList(6, frames);
      args.SetList(4, exception);
    }
    args.SetString(5, detail);
    return message;
  }
  VezaV::TScriptTreeCompletion CollectTree() {
    return [this](const TScriptTreeResult& result) { FTrees.push_back(result); };
  }
  // The tree a sent request carries at `index` of its arguments (or of the
  // list there, `element`).
  TScriptTree SentTree(size_t request, size_t index) {
    // Reads from FBrowser only. When decoding is refused the expectation reports the path, and
    // null is returned so that the test can go on to its own comparison.
    VezaV::TScriptTreeBudget budget;
    const cef::CefListValue args = Browser(FBrowser).FSent.at(request).second.GetArgumentList();
    VezaV::TScriptTreeDecoding decoded = VezaV::DecodeScriptTree(args, index, u"", budget);
    EXPECT_TRUE(decoded.Tree.has_value()) << utf::ToUtf8(decoded.Refusal.Path);
    return decoded.Tree.value_or(VezaV::TNull{});
  }

  std::vector<TScriptTreeResult> FTrees;
};

// Wraps the number 1 in that many arrays: depth 0 gives 1 and depth 2 gives [[1]]. The depth is
// thus the count of arrays, the quantity the nesting limit is about.
TScriptTree Nested(int depth) {
  TScriptTree tree = int32_t{1};
  for (int i = 0; i < depth; ++i) tree = VezaV::TScriptArray{{tree}};
  return tree;
}

// The structured layout shares its first three entries with the plain one and adds kind 4, a call.
// A set carries its value as the fourth entry and a call carries the list of its arguments there.
TEST_F(ScriptClientTreeTest, EachStructuredKindGoesOutInItsLayoutToTheRenderer) {
  TScriptClient client;
  Loaded(client);
  const TScriptTree settings =
      VezaV::TScriptObject{{{u"width", int32_t{800}},
                            {u"tags", VezaV::TScriptArray{{std::u16string(u"a"), VezaV::TNull{}}}},
                            {u"big", uint32_t{3000000000u}}}};
  client.GetTree(FBrowser, u"title", CollectTree());
  client.SetTree(FBrowser, u"settings", settings, CollectTree());
  client.HasTree(FBrowser, u"missing", CollectTree());
  client.EvaluateTree(FBrowser, u"1 + 1", CollectTree());
  client.Call(FBrowser, u"app.api.sum", {int32_t{1}, settings, VezaV::TUndefined{}}, CollectTree());
  client.Call(FBrowser, u"app.now", {}, CollectTree());
  const auto& sent = Browser(FBrowser).FSent;
  ASSERT_EQ(sent.size(), 6u);
  const struct {
    int kind;
    std::u16string text;
    size_t size;
  } expected[] = {{0, u"title", 3}, {1, u"settings", 4},    {2, u"missing", 3},
                  {3, u"1 + 1", 3}, {4, u"app.api.sum", 4}, {4, u"app.now", 4}};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].first, PID_RENDERER);
    EXPECT_EQ(sent[i].second.GetName(), kTreeRequestName);
    const cef::CefListValue args = sent[i].second.GetArgumentList();
    ASSERT_EQ(args.GetSize(), expected[i].size);
    // The identifiers have the same prefix and numbering as the plain requests, so the number
    // alone does not tell the two sorts apart.
    EXPECT_EQ(args.GetString(0), u"VezaV.ScriptClient:" + utf::Decimal(i + 1));
    EXPECT_EQ(args.GetType(1), VTYPE_INT);
    EXPECT_EQ(args.GetInt(1), expected[i].kind);
    EXPECT_EQ(args.GetString(2), expected[i].text);
  }
  EXPECT_EQ(SentTree(1, 3), settings);
  // A call's arguments: one list of nodes, in order; empty for none.
  const cef::CefListValue arguments = sent[4].second.GetArgumentList().GetList(3);
  ASSERT_TRUE(arguments);
  ASSERT_EQ(arguments.GetSize(), 3u);
  VezaV::TScriptTreeBudget budget;
  EXPECT_EQ(VezaV::DecodeScriptTree(arguments, 0, u"", budget).Tree, TScriptTree(int32_t{1}));
  EXPECT_EQ(VezaV::DecodeScriptTree(arguments, 1, u"", budget).Tree, settings);
  EXPECT_EQ(VezaV::DecodeScriptTree(arguments, 2, u"", budget).Tree,
            TScriptTree(VezaV::TUndefined{}));
  // A call without arguments still carries the fourth entry, as an empty list and not as null or a
  // shorter message. That is why its expected size above is 4.
  const cef::CefListValue none = sent[5].second.GetArgumentList().GetList(3);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.GetSize(), 0u);
  EXPECT_EQ(client.Stats().Sent, 6u);
  EXPECT_TRUE(FTrees.empty());
}

// Every status of the renderer's, each field at its place; the value only
// when answered.
TEST_F(ScriptClientTreeTest, ARepliesStatusAndItsFieldsMakeTheResult) {
  // Chosen for what a careless conversion would lose: the sign of -0.0, a date and a function as
  // kinds of their own, a key outside ASCII, and a character that takes two UTF-16 units.
  const TScriptTree object = VezaV::TScriptObject{
      {{u"z", -0.0},
       {u"a", VezaV::TScriptArray{{VezaV::TScriptDate{1.5e12}, VezaV::TScriptFunction{u"f"}}}},
       {u"\u4e2d", std::u16string(u"\U0001F600")}}};
  const TThrown thrown{u"Uncaught Error: boom",
                       3,
                       10,
                       15,
                       u"  throw new Error('boom');",
                       u"file:///page.js",
                       {{u"f", u"file:///page.js", 3, 10}, {u"", u"file:///page.js", 7, 1}}};
  struct Case {
    int status;
    const TScriptTree* value;
    std::u16string path;
    const TThrown* thrown;
    std::u16string detail;
    TScriptTreeStatus expected;
  };
  // The renderer's status numbers run from 0 to 7 and each maps to its own result. Only 0 comes
  // with a value and only 1 with an exception.
  const Case cases[] = {
      {0, &object, u"", nullptr, u"", TScriptTreeStatus::Answered},
      {1, nullptr, u"", &thrown, u"", TScriptTreeStatus::Threw},
      {2, nullptr, u"api", nullptr, u"", TScriptTreeStatus::NotFound},
      {3, nullptr, u"settings.items[3]", nullptr, u"a cycle", TScriptTreeStatus::NotConvertible},
      {4, nullptr, u"big[7]", nullptr, u"too many values", TScriptTreeStatus::OverBudget},
      {5, nullptr, u"", nullptr, u"the page has no context", TScriptTreeStatus::NoContext},
      {6, nullptr, u"sum", nullptr, u"", TScriptTreeStatus::NotAFunction},
      {7, nullptr, u"", nullptr, u"an unknown kind", TScriptTreeStatus::BadRequest},
  };
  TScriptClient client;
  Loaded(client);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    client.GetTree(FBrowser, u"v", CollectTree());
    // One request goes out per case, so i is both the case's number and the index of its message
    // in the browser's list.
    EXPECT_TRUE(client.OnProcessMessageReceived(
        FBrowser, TreeReply(SentId(FBrowser, i), c.status, c.value, c.path, c.thrown, c.detail)));
    ASSERT_EQ(FTrees.size(), i + 1);
    const TScriptTreeResult& result = FTrees[i];
    EXPECT_EQ(result.Error.Status, c.expected);
    EXPECT_EQ(result.Answered(), c.status == 0);
    EXPECT_EQ(result.Value, c.value != nullptr ? *c.value : TScriptTree(VezaV::TNull{}));
    EXPECT_EQ(result.Error.Path, c.path);
    EXPECT_EQ(result.Error.Detail, c.detail);
    // Made with empty braces, so its texts are empty and its numbers 0. Cases without an exception
    // are compared with it, which checks that nothing leaks into those fields.
    const TThrown none{};
    const TThrown& t = c.thrown != nullptr ? *c.thrown : none;
    EXPECT_EQ(result.Error.Message, t.Message);
    EXPECT_EQ(result.Error.Line, t.Line);
    EXPECT_EQ(result.Error.StartColumn, t.StartColumn);
    EXPECT_EQ(result.Error.EndColumn, t.EndColumn);
    EXPECT_EQ(result.Error.SourceLine, t.SourceLine);
    EXPECT_EQ(result.Error.ScriptName, t.ScriptName);
    EXPECT_EQ(result.Error.Frames, t.Frames);
  }
  // Answered in the statistics means that a reply came, whatever its status. Failed stays at 0
  // even though seven of the eight replies report a failure.
  EXPECT_EQ(client.Stats().Answered, std::size(cases));
  EXPECT_EQ(client.Stats().TreeReplies, std::size(cases));
  EXPECT_EQ(client.Stats().Failed, 0u);
  EXPECT_EQ(client.PendingCount(), 0u);
}

// A reply is a request's only when it is of the request's sort, from its
// browser, of the reply's size; one that is so but malformed ends the
// request with NotConvertible, saying so.
TEST_F(ScriptClientTreeTest, RepliesOfTheOtherSortOrLayoutAreNotTheRequests) {
  // One request of each sort is open, and each gets the other sort's reply under its own
  // identifier. Both must stay pending, since the reply's layout would not fit the result the
  // caller expects.
  TScriptClient client;
  Loaded(client);
  client.GetTree(FBrowser, u"tree", CollectTree());
  client.Get(FBrowser, u"seed", Collect());
  const std::u16string tree = SentId(FBrowser, 0);
  const std::u16string seed = SentId(FBrowser, 1);
  const TScriptTree one = int32_t{1};
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, Reply(tree, int32_t{1}, u"")));
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, TreeReply(seed, 0, &one)));
  EXPECT_FALSE(client.OnProcessMessageReceived(FOther, TreeReply(tree, 0, &one)));
  cef::CefProcessMessage shorter = TreeReply(tree, 0, &one);
  // Cut from six entries to five, the reply is passed over and its request stays open. This
  // differs from a reply of full length with bad contents, which ends the request further down.
  shorter.GetArgumentList().SetSize(5);
  EXPECT_FALSE(client.OnProcessMessageReceived(FBrowser, shorter));
  EXPECT_FALSE(
      client.OnProcessMessageReceived(FBrowser, cef::CefProcessMessage::Create(kTreeRequestName)));
  // Five messages were turned away but four are counted: the last bore the request's name, so it
  // was not a reply at all.
  EXPECT_EQ(client.Stats().UnknownReplies, 4u);
  EXPECT_TRUE(FTrees.empty());
  EXPECT_TRUE(FResults.empty());

  // Malformed: an unknown status, a threw without its exception, a value
  // that is no node (an untagged list inside an array), a path that is no
  // string.
  cef::CefProcessMessage unknownStatus = TreeReply(tree, 8);
  // 8 is the first number past the known statuses. The next one claims a thrown exception while
  // its exception entry is null.
  cef::CefProcessMessage noException = TreeReply(tree, 1);
  const TScriptTree array = VezaV::TScriptArray{{int32_t{1}, int32_t{2}}};
  cef::CefProcessMessage noNode = TreeReply(tree, 0, &array);
  // Walks from the value's node to its list of elements and replaces the second element with an
  // empty list, which has no tag to say what it is. The decoder then names [1] as the place of the
  // trouble.
  noNode.GetArgumentList().GetList(2).GetList(1).SetList(1, cef::CefListValue::Create());
  cef::CefProcessMessage pathless = TreeReply(tree, 2);
  pathless.GetArgumentList().SetInt(3, 1);
  const struct {
    cef::CefProcessMessage message;
    std::u16string path;
  } malformed[] = {{unknownStatus, u""}, {noException, u""}, {noNode, u"[1]"}, {pathless, u""}};
  for (size_t i = 0; i < std::size(malformed); ++i) {
    SCOPED_TRACE(i);
    client.GetTree(FBrowser, u"again", CollectTree());
    // The two requests from the start hold indexes 0 and 1, so the first of this loop is at 2.
    const std::u16string id = SentId(FBrowser, 2 + i);
    // The messages were built under the first request's identifier. Each is readdressed to a fresh
    // request, because a malformed reply ends the one it names.
    malformed[i].message.GetArgumentList().SetString(0, id);
    // Taken by the client although it cannot be read: the request ends here with an error instead
    // of waiting for its timeout.
    EXPECT_TRUE(client.OnProcessMessageReceived(FBrowser, malformed[i].message));
    ASSERT_EQ(FTrees.size(), i + 1);
    EXPECT_EQ(FTrees[i].Error.Status, TScriptTreeStatus::NotConvertible);
    EXPECT_EQ(FTrees[i].Error.Path, malformed[i].path);
    EXPECT_EQ(FTrees[i].Error.Detail,
              u"the renderer's reply is not of the structured reply's layout");
    EXPECT_EQ(FTrees[i].Value, TScriptTree(VezaV::TNull{}));
  }
  EXPECT_EQ(client.PendingCount(), 2u);  // the first two
}

// Each way a request ends without the renderer's reply, for the structured
// sort: its status of the client's own and the client's text as detail.
TEST_F(ScriptClientTreeTest, TheClientsOwnEndsCompleteAStructuredRequestOnce) {
  struct Case {
    const char* name;
    // Each way of ending gets the fixture, the client and the request's number and uses what it
    // needs, so the checks after it can be the same for all four.
    std::function<void(ScriptClientTreeTest&, TScriptClient&, TScriptRequestId)> end;
    TScriptTreeStatus status;
    std::u16string detail;
  };
  const Case cases[] = {
      {"timeout", [](auto& t, auto&, auto) { t.RunTasksUpTo(250); }, TScriptTreeStatus::TimedOut,
       u"the renderer did not reply in time"},
      {"cancel", [](auto&, auto& c, auto id) { EXPECT_TRUE(c.Cancel(id)); },
       TScriptTreeStatus::Cancelled, u"the request was cancelled"},
      {"renderer end",
       [](auto& t, auto& c, auto) {
         c.OnRenderProcessTerminated(t.FBrowser, TS_PROCESS_WAS_KILLED);
       },
       TScriptTreeStatus::RendererEnded, u"the browser's renderer ended: killed"},
      {"browser close", [](auto& t, auto& c, auto) { c.OnBeforeClose(t.FBrowser); },
       TScriptTreeStatus::BrowserClosed, u"the browser closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client of the round before is destroyed at the end of that round and then completes the
    // other browser's request into this list, so the list has to be emptied here.
    FTrees.clear();
    GQueued.clear();
    TScriptClient client;
    Loaded(client);
    const TScriptRequestId id = client.Call(FBrowser, u"app.f", {int32_t{1}}, CollectTree(), 250);
    // A request to the other browser with a longer timeout. It has to outlast the end being tested
    // and the run of tasks up to 250 ms.
    client.EvaluateTree(FOther, u"other", CollectTree(), 5000);
    c.end(*this, client, id);
    ASSERT_EQ(FTrees.size(), 1u);
    EXPECT_EQ(FTrees[0].Error.Status, c.status);
    EXPECT_EQ(FTrees[0].Error.Detail, c.detail);
    EXPECT_EQ(FTrees[0].Error.Message, u"");
    EXPECT_EQ(FTrees[0].Value, TScriptTree(VezaV::TNull{}));
    // Nothing completes it again: not its reply, nor its timeout.
    const TScriptTree one = int32_t{1};
    EXPECT_FALSE(
        client.OnProcessMessageReceived(FBrowser, TreeReply(SentId(FBrowser, 0), 0, &one)));
    // For three of the four ways the 250 ms task is still queued and runs now for the first time.
    // It must find its request gone.
    RunTasksUpTo(250);
    EXPECT_EQ(FTrees.size(), 1u);
    EXPECT_EQ(client.PendingCount(), 1u);  // the other browser's
    EXPECT_EQ(client.Stats().Failed, 1u);
    // The browser is shared by the rounds, so its list is emptied to make index 0 the next round's
    // request.
    Browser(FBrowser).FSent.clear();
  }
}

// Covers the ends that come before anything is awaited: four failures of sending, two values
// nested too deeply and a renderer already gone. The seven results appear in call order, since
// each request completes inside its own call.
TEST_F(ScriptClientTreeTest, WhatCannotGoOutCompletesWithNotSentBeforeSendReturns) {
  TScriptClient client;
  Loaded(client);
  // Each way for one request: off the UI thread, the browser refusing, no
  // browser, the timeout's task refused.
  const struct {
    // A switch to flip for the one request, the value to give it, and whether to pass no browser.
    // Putting back the opposite value is right because each switch normally has it.
    bool* flag;
    bool value;
    bool toNoBrowser;
  } ways[] = {{&GOnUi, false, false},
              {&Browser(FBrowser).FRefuse, true, false},
              {nullptr, false, true},
              {&GRefuseTasks, true, false}};
  for (const auto& way : ways) {
    if (way.flag != nullptr) *way.flag = way.value;
    client.GetTree(way.toNoBrowser ? cef::CefBrowser() : FBrowser, u"a", CollectTree());
    if (way.flag != nullptr) *way.flag = !way.value;
  }
  // Values beyond the depth limit, at the set's name or the call's argument.
  client.SetTree(FBrowser, u"deep", Nested(VezaV::kMaxScriptTreeDepth + 1), CollectTree());
  // The object is level 1 and the 30 arrays are levels 2 to 31, one more than the limit. The path
  // names the array at level 31: the second argument, its x and then 29 steps of [0]. For the set
  // above, with 31 arrays, it takes 30 steps.
  client.Call(FBrowser, u"f", {int32_t{0}, VezaV::TScriptObject{{{u"x", Nested(30)}}}},
              CollectTree());
  // FOther had loaded, so only this report makes the next request fail, and it fails as
  // RendererEnded rather than NotSent.
  client.OnRenderProcessTerminated(FOther, TS_PROCESS_CRASHED);
  client.HasTree(FOther, u"e", CollectTree());
  const struct {
    TScriptTreeStatus status;
    std::u16string detail;
    std::u16string path;
  } expected[] = {
      {TScriptTreeStatus::NotSent, u"requests are sent on the runtime's UI thread only", u""},
      {TScriptTreeStatus::NotSent, u"the request could not be sent to the renderer", u""},
      {TScriptTreeStatus::NotSent, u"the request could not be sent to the renderer", u""},
      {TScriptTreeStatus::NotSent, u"the runtime refused the request's timeout task", u""},
      {TScriptTreeStatus::NotSent,
       u"the value nests deeper than the bridge carries (30 arrays or objects)",
       u"deep[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
       u"[0][0]"},
      {TScriptTreeStatus::NotSent,
       u"the value nests deeper than the bridge carries (30 arrays or objects)",
       u"arguments[1].x[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
       u"[0][0][0][0]"},
      {TScriptTreeStatus::RendererEnded, u"the browser's renderer ended: crashed", u""},
  };
  ASSERT_EQ(FTrees.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FTrees[i].Error.Status, expected[i].status);
    EXPECT_EQ(FTrees[i].Error.Detail, expected[i].detail);
    EXPECT_EQ(FTrees[i].Error.Path, expected[i].path);
  }
  EXPECT_EQ(client.PendingCount(), 0u);
  // Only the last way's went out, before its timeout was refused.
  EXPECT_EQ(Browser(FBrowser).FSent.size(), 1u);
}

// Before the load the structured requests wait with the seed's, in the
// order sent; the wait and the destroyed client end them as the seed's.
TEST_F(ScriptClientTreeTest, StructuredRequestsWaitForTheLoadAmongTheSeedsAndEndWithTheClient) {
  // Outlives the client's block, because the completion of the last request runs while the client
  // is being destroyed.
  std::vector<TScriptResult> seedGone;
  {
    TScriptClient client;
    // Plain and structured requests are mixed on purpose. If the sorts waited in separate queues,
    // the message names below would come out in another order than the calls.
    client.GetTree(FBrowser, u"a", CollectTree());
    client.Get(FBrowser, u"b", Collect());
    client.Call(FBrowser, u"c", {}, CollectTree());
    EXPECT_TRUE(Browser(FBrowser).FSent.empty());
    client.OnLoadEnd(FBrowser);
    const auto& sent = Browser(FBrowser).FSent;
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].second.GetName(), kTreeRequestName);
    EXPECT_EQ(sent[1].second.GetName(), kRequestName);
    EXPECT_EQ(sent[2].second.GetName(), kTreeRequestName);
    EXPECT_EQ(sent[2].second.GetArgumentList().GetString(2), u"c");
    // Sent after the load and not answered, so at the end of the block the client closes four open
    // requests, each through the completion of its own sort.
    client.Get(FBrowser, u"d", [&](const TScriptResult& r) { seedGone.push_back(r); });
  }
  ASSERT_EQ(FTrees.size(), 2u);
  for (const TScriptTreeResult& result : FTrees) {
    EXPECT_EQ(result.Error.Status, TScriptTreeStatus::Cancelled);
    EXPECT_EQ(result.Error.Detail, u"the script client was destroyed");
  }
  ASSERT_EQ(FResults.size(), 1u);
  EXPECT_EQ(FResults[0].Error, u"the script client was destroyed");
  ASSERT_EQ(seedGone.size(), 1u);
  EXPECT_EQ(seedGone[0].Status, TScriptStatus::Cancelled);
}

TEST_F(ScriptClientTreeTest, SendAndWaitPumpsUntilTheTreeArrivesAndIsRefusedInACallback) {
  TScriptClient client;
  Loaded(client);
  static TScriptClient* waiting = nullptr;
  static ScriptClientTreeTest* test = nullptr;
  waiting = &client;
  test = this;
  cefapi::cef_do_message_loop_work = [] {
    // The first turn passes without a reply. The second answers the request with a tree, and the
    // wait ends there.
    if (++GLoopTurns == 2) {
      const TScriptTree answer = VezaV::TScriptArray{{std::u16string(u"x"), 2.5}};
      waiting->OnProcessMessageReceived(
          test->FBrowser, test->TreeReply(test->SentId(test->FBrowser, 0), 0, &answer));
    }
  };
  const TScriptTreeResult result =
      client.SendAndWait(FBrowser, {bridge::TScriptKind::Call, u"app.pair", {}, {true}});
  EXPECT_EQ(GLoopTurns, 2);
  EXPECT_TRUE(result.Answered());
  EXPECT_EQ(result.Value, TScriptTree(VezaV::TScriptArray{{std::u16string(u"x"), 2.5}}));

  // The scope stays open until the end of the test, so the wait after it is refused. The loop
  // count of 2 and the one message sent both belong to the first wait.
  const VezaV::TRuntimeCallbackScope hostsTask;
  const TScriptTreeResult refused = client.SendAndWait(FBrowser, {bridge::TScriptKind::Get, u"a"});
  EXPECT_EQ(refused.Error.Status, TScriptTreeStatus::WaitRefused);
  EXPECT_EQ(refused.Error.Detail,
            u"a wait inside a runtime callback never ends: the runtime runs no task there");
  EXPECT_EQ(GLoopTurns, 2);
  EXPECT_EQ(Browser(FBrowser).FSent.size(), 1u);
}

// The plain-text rendering for logs, written out.
TEST(ScriptTreeResultTextTest, EachStatusRendersAsOneLine) {
  // Builds a result of the given status with only its path and detail set; the exception's fields
  // keep their defaults.
  const auto result = [](TScriptTreeStatus status, std::u16string path = u"",
                         std::u16string detail = u"") {
    TScriptTreeResult r;
    r.Error.Status = status;
    r.Error.Path = std::move(path);
    r.Error.Detail = std::move(detail);
    return r;
  };
  TScriptTreeResult answered;
  answered.Value = VezaV::TScriptObject{
      {{u"name", std::u16string(u"panel")},
       {u"size", VezaV::TScriptArray{{int32_t{800}, -0.0, VezaV::TUndefined{}}}}}};
  TScriptTreeResult threw = result(TScriptTreeStatus::Threw);
  threw.Error.Message = u"Uncaught Error: boom";
  threw.Error.ScriptName = u"file:///page.js";
  threw.Error.Line = 3;
  threw.Error.StartColumn = 10;
  threw.Error.EndColumn = 15;
  threw.Error.SourceLine = u"  throw new Error('boom');";
  // The second frame has no function name and is written as (anonymous). A frame is shown with its
  // line and column, while the place of the throw has a range of columns.
  threw.Error.Frames = {{u"f", u"file:///page.js", 3, 10}, {u"", u"file:///page.js", 7, 1}};
  // An exception with only a message. Its lone surrogate cannot be written as UTF-8 and becomes
  // U+FFFD, the bytes EF BF BD. The empty place is still written, as :0:0-0, but the source line
  // and stack are left out.
  TScriptTreeResult bare = result(TScriptTreeStatus::Threw);
  bare.Error.Message = u"Uncaught 1 \xD800";
  const struct {
    TScriptTreeResult result;
    std::string text;
  } cases[] = {
      {answered, "answered: {name: \"panel\", size: [800, -0, undefined]}"},
      {result(TScriptTreeStatus::Answered), "answered: null"},
      {threw,
       "threw: Uncaught Error: boom at file:///page.js:3:10-15 `  throw new Error('boom');` "
       "stack: f (file:///page.js:3:10), (anonymous) (file:///page.js:7:1)"},
      {bare, "threw: Uncaught 1 \xEF\xBF\xBD at :0:0-0"},
      {result(TScriptTreeStatus::NotFound, u"api"), "not found: api"},
      {result(TScriptTreeStatus::NotAFunction, u"sum", u"a number"),
       "not a function: sum (a number)"},
      {result(TScriptTreeStatus::NotConvertible, u"settings.items[3]", u"a cycle"),
       "not convertible at settings.items[3]: a cycle"},
      {result(TScriptTreeStatus::OverBudget, u"big[7]", u"too many values"),
       "over budget at big[7]: too many values"},
      {result(TScriptTreeStatus::NoContext, u"", u"no context"), "no context: no context"},
      {result(TScriptTreeStatus::BadRequest, u"", u"an unknown kind"),
       "bad request: an unknown kind"},
      {result(TScriptTreeStatus::TimedOut, u"", u"the renderer did not reply in time"),
       "timed out: the renderer did not reply in time"},
      {result(TScriptTreeStatus::Cancelled), "cancelled"},
      {result(TScriptTreeStatus::RendererEnded, u"", u"x"), "renderer ended: x"},
      {result(TScriptTreeStatus::BrowserClosed, u"", u"x"), "browser closed: x"},
      {result(TScriptTreeStatus::NotSent, u"deep[0]", u"too deep"),
       "not sent at deep[0]: too deep"},
      {result(TScriptTreeStatus::WaitRefused, u"", u"x"), "wait refused: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VezaV::ScriptTreeResultText(c.result), c.text);
    // For a result without an answer both functions give the same text.
    if (!c.result.Answered()) {
      EXPECT_EQ(VezaV::ScriptErrorText(c.result.Error), c.text);
    }
  }
  // The error part holds no value, so an answered result's error can only be written as the bare
  // word.
  EXPECT_EQ(VezaV::ScriptErrorText(answered.Error), "answered");
}

}  // namespace
}  // namespace vezav_test
