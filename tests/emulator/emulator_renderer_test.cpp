// The emulator's browser, main frame and renderer in-process: the browser's
// and frame's answers for each kind of script context, messages sent and
// taken, and whole renderers run over a channel of files, with the reference
// audit clean after every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf.h"
#include "channel/channel.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "tests/emulator/runtime_crash.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Browser = cef::CefRef<cef_browser_t>;
using Frame = cef::CefRef<cef_frame_t>;
using Context = cef::CefRef<cef_v8context_t>;
using Message = cef::CefRef<cef_process_message_t>;

// The runtime hands over a userfree string, so the text is spent after this call and must not be
// read or freed again. Use it once per returned string.
std::string Utf8(cef_string_userfree_t text) {
  return utf::ToUtf8(cef::TakeUserFreeString(text));
}

// u8string gives UTF-8 on every platform, where string() on Windows would use the narrow code
// page. Its characters are char8_t, which std::string does not accept directly, so they are copied
// one by one through the iterators.
std::string Utf8Path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The result of a script in the context, as a string; "<threw>" when it threw.
std::string EvalToString(cef_v8context_t* context, const std::u16string& code) {
  // The code becomes the argument of String(...), so it must be an expression: statements need a
  // function called on the spot, and an assignment such as fromHandler = 'handler' will do.
  // undefined comes back as the text "undefined", and a value whose conversion to a string throws
  // counts as a throw too.
  const std::u16string wrapped = u"String(" + code + u")";
  const cef::CefStringIn text(wrapped);
  cef_v8value_t* result = nullptr;
  cef_v8exception_t* exception = nullptr;
  context->eval(context, text.get(), &result, &exception);
  // Both results are adopted before the first return, so the exception's reference is released on
  // the throwing path as well. Returning earlier would leave a reference behind.
  const cef::CefRef<cef_v8exception_t> dropped(cef::kAdopt, exception);
  const cef::CefRef<cef_v8value_t> value(cef::kAdopt, result);
  if (!value) return "<threw>";
  return Utf8(value->get_string_value(value.get()));
}

// A message object of the test's own with none of its functions filled in. It stands for one the
// runtime did not make, which send_process_message has to turn down without calling into it.
class ForeignMessage final : public cef::CefCallbackObject<cef_process_message_t> {};

// Sets the entries of a runtime list as a sender sets them: integers,
// strings, binaries and lists.
void FillList(cef_list_value_t* list, const channel::List& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& data = items[i].Data;
    if (const int32_t* value = std::get_if<int32_t>(&data)) {
      list->set_int(list, i, *value);
    } else if (const std::u16string* text = std::get_if<std::u16string>(&data)) {
      list->set_string(list, i, cef::CefStringIn(*text).get());
    } else if (const channel::Binary* bytes = std::get_if<channel::Binary>(&data)) {
      // The new binary goes straight into the list without a CefRef, because the call takes over
      // the reference that the create function returned. Adopting it here as well would release it
      // twice.
      list->set_binary(list, i, cefapi::cef_binary_value_create(bytes->data(), bytes->size()));
    } else if (const channel::List* inner = std::get_if<channel::List>(&data)) {
      // The inner list is filled while this function still holds its reference; set_list then
      // gives that reference away, so made is not touched afterwards. The recursion goes as deep
      // as the content nests.
      cef_list_value_t* made = cefapi::cef_list_value_create();
      FillList(made, *inner);
      list->set_list(list, i, made);
    } else {
      // Null, bool, double and dictionary entries end here. The failure does not stop the test, so
      // the entry is simply not set; content such as that of EveryValueType has to be sent as an
      // encoded frame instead.
      ADD_FAILURE() << "the helper sets integers, strings, binaries and lists only";
    }
  }
}

// A message made by the runtime, its arguments set as a sender sets them.
Message NewMessage(const channel::Message& content) {
  const cef::CefStringIn name(content.Name);
  Message message(cef::kAdopt, cefapi::cef_process_message_create(name.get()));
  // The argument list is the message's own, not a copy: what FillList writes into it is what the
  // message carries when it is sent.
  const cef::CefRef<cef_list_value_t> arguments(cef::kAdopt,
                                                message->get_argument_list(message.get()));
  FillList(arguments.get(), content.Arguments);
  return message;
}

// `depth` lists, one in the other, the innermost empty; or dictionaries,
// each under the key "k".
channel::Value Nested(int depth, bool dictionaries = false) {
  // The value starts as one empty list, which is why the loop counts from 1: Nested(3) wraps twice
  // and gives a list in a list in a list. With dictionaries the innermost value is still a list,
  // so Nested(64, true) is 63 dictionaries around one empty list. A depth of 0 gives the same as
  // 1.
  channel::Value value{channel::List{}};
  for (int i = 1; i < depth; ++i) {
    if (dictionaries) {
      value = channel::Value{channel::Dictionary{{u"k", std::move(value)}}};
    } else {
      value = channel::Value{channel::List{std::move(value)}};
    }
  }
  return value;
}

// Every value type, nested, with strings that UTF-8 could not carry. The
// runtime keeps a message's text as UTF-8: `asDelivered` gives the message as
// a handler reads it, each lone surrogate U+FFFD.
channel::Message EveryValueType(bool asDelivered = false) {
  using channel::Value;
  // One half of a surrogate pair at a time: the first has no second half after it, the other no
  // first half before it. Each is valid as a 16-bit unit but has no UTF-8 form, so only the
  // delivered message differs from the one encoded.
  const char16_t lone = asDelivered ? u'\xFFFD' : u'\xD800';
  const char16_t trailing = asDelivered ? u'\xFFFD' : u'\xDC00';
  // The entries sit at the edges of each type: both ends of int32_t, an empty string, bytes above
  // 0x7F and a zero byte, an empty dictionary and an empty list. The comparison is exact, so a
  // change of type, such as false read back as 0, shows as a difference.
  return {
      u"types",
      {Value{}, Value{true}, Value{false}, Value{int32_t{0}},
       Value{std::numeric_limits<int32_t>::min()}, Value{std::numeric_limits<int32_t>::max()},
       Value{2.5}, Value{-1e308}, Value{std::u16string()},
       Value{u"lone " + std::u16string(1, lone) + u" surrogate"},
       Value{std::u16string(u"non-BMP \U0001F600")}, Value{channel::Binary{0, 1, 0x7F, 0x80, 0xFF}},
       // Keys in the runtime's order, which a dictionary keeps.
       Value{channel::Dictionary{{u"a", Value{int32_t{1}}},
                                 {u"b", Value{channel::List{Value{channel::Dictionary{
                                            {u"c", Value{std::u16string(1, trailing)}}}}}}},
                                 {u"empty", Value{channel::Dictionary{}}}}},
       Value{channel::List{Value{channel::List{}}, Value{channel::List{Value{}}},
                           Value{channel::Binary{42}}}}}};
}

// Shared ground for the tests that drive a browser directly. The helpers look up the emulator's
// exports by name and wrap what they return, so a reference is dropped at the end of the caller's
// scope and the audit after the case finds nothing left.
class EmulatorRendererTest : public EmulatorTestBase {
 protected:
  // The page script may be null. The result may be null too, since a mode the emulator does not
  // know makes no browser, so check it before use where the mode is in question.
  Browser NewBrowser(const char* pageScript, int mode) const {
    auto create = FEmulator.Lookup<emu_create_browser_fn>("emu_create_browser");
    return Browser(cef::kAdopt, create(pageScript, mode));
  }
  // Takes the oldest message still waiting and removes it; the result is empty when none waits.
  // target receives the process the message was sent to and may be null when the caller does not
  // care.
  Message TakeSent(int* target) const {
    auto take = FEmulator.Lookup<emu_take_sent_message_fn>("emu_take_sent_message");
    return Message(cef::kAdopt, take(target));
  }
};

// The content of a runtime message, in the channel's terms, read through the
// runtime's interface only.
channel::Value ReadEntry(cef_list_value_t* list, size_t index);

// Works with ReadEntry by mutual recursion: a list's entries go through ReadEntry, which comes
// back here with the value of each. Together they turn a whole tree into channel values that can
// be compared with the content sent.
channel::Value ReadValue(cef_value_t* value) {
  switch (value->get_type(value)) {
    case VTYPE_BOOL:
      // The comparison with 0 turns the runtime's int into a bool. Without it the value would be
      // stored as an integer and would no longer equal the bool that was sent.
      return {value->get_bool(value) != 0};
    case VTYPE_INT:
      return {static_cast<int32_t>(value->get_int(value))};
    case VTYPE_DOUBLE:
      return {value->get_double(value)};
    case VTYPE_STRING:
      return {cef::TakeUserFreeString(value->get_string(value))};
    case VTYPE_BINARY: {
      const cef::CefRef<cef_binary_value_t> binary(cef::kAdopt, value->get_binary(value));
      // The buffer is given its full size first, then filled in one read from offset 0, since
      // get_data writes no more than the size it is told.
      channel::Binary bytes(binary->get_size(binary.get()));
      binary->get_data(binary.get(), bytes.data(), bytes.size(), 0);
      return {bytes};
    }
    case VTYPE_DICTIONARY: {
      const cef::CefRef<cef_dictionary_value_t> dictionary(cef::kAdopt,
                                                           value->get_dictionary(value));
      // The key list is a plain handle with no owner object around it, so it has to be freed by
      // hand below. Do not add a return between the two calls.
      cef_string_list_t keys = cefapi::cef_string_list_alloc();
      dictionary->get_keys(dictionary.get(), keys);
      channel::Dictionary out;
      for (int i = 0; i < cefapi::cef_string_list_size(keys); ++i) {
        // A fresh key for each round: its text is used both to look up the value and as the
        // entry's name. Entries are appended in the order the runtime lists its keys, and that
        // order counts when two dictionaries are compared.
        cef::CefStringOut key;
        cefapi::cef_string_list_value(keys, i, key.get());
        const cef::CefRef<cef_value_t> item(cef::kAdopt,
                                            dictionary->get_value(dictionary.get(), key.get()));
        out.emplace_back(key.str(), ReadValue(item.get()));
      }
      cefapi::cef_string_list_free(keys);
      return {out};
    }
    case VTYPE_LIST: {
      const cef::CefRef<cef_list_value_t> list(cef::kAdopt, value->get_list(value));
      channel::List out;
      for (size_t i = 0; i < list->get_size(list.get()); ++i) {
        out.push_back(ReadEntry(list.get(), i));
      }
      return {out};
    }
    default:
      // Null arrives here and becomes the empty value, the same as the Value{} that opens
      // EveryValueType. A type with no case of its own would look like null as well, so a new
      // value type needs its own case above.
      return {};
  }
}

channel::Value ReadEntry(cef_list_value_t* list, size_t index) {
  const cef::CefRef<cef_value_t> value(cef::kAdopt, list->get_value(list, index));
  return ReadValue(value.get());
}

// The reverse of NewMessage: name and arguments are read back into plain content, so a round trip
// can be checked with one comparison.
channel::Message ReadMessage(const Message& message) {
  channel::Message out{cef::TakeUserFreeString(message->get_name(message.get())), {}};
  const cef::CefRef<cef_list_value_t> arguments(cef::kAdopt,
                                                message->get_argument_list(message.get()));
  for (size_t i = 0; i < arguments->get_size(arguments.get()); ++i) {
    out.Arguments.push_back(ReadEntry(arguments.get(), i));
  }
  return out;
}

// The runtime's channel takes at most 128 MiB per message: a larger one is
// not sent, nor one nesting deeper than the renderer channel carries.
TEST_F(EmulatorRendererTest, AMessageTheRuntimeCannotCarryIsNotSent) {
  TempFolder temp;
  // Set before the browser is made, so that the event of every send below ends up in this file.
  FEmulator.SetTraceFile(temp.path() / "trace.jsonl");
  // 128 MiB is 134,217,728 bytes. Less the 19 bytes of overhead, the largest binary that still
  // fits is 134,217,709 bytes, and one byte more is refused.
  constexpr size_t kLimit = 128u * 1024 * 1024;
  // Besides the data: the name "big" (4 + 6), the count (4), the type (1)
  // and the size (4).
  constexpr size_t kOverhead = 19;
  struct Case {
    const char* what;
    size_t binarySize;
    int depth;  // of nested lists instead, when not 0
    int sent;
    const char* refused;
  };
  // Each limit is tried from both sides, the last content that passes and the first that does not.
  // The message's own argument list does not count towards the depth: 64 lists inside it still
  // pass.
  const Case cases[] = {
      {"at the limit", kLimit - kOverhead, 0, 1, nullptr},
      {"one byte over", kLimit - kOverhead + 1, 0, 0, "too_large"},
      {"64 lists deep", 0, 64, 1, nullptr},
      {"65 lists deep", 0, 65, 0, "too_deep"},
  };
  const Browser browser = NewBrowser(nullptr, EMU_CONTEXT_NONE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    channel::Message content{u"big", {}};
    if (c.depth == 0) {
      content.Arguments.push_back({channel::Binary(c.binarySize, 7)});
    } else {
      content.Arguments.push_back(Nested(c.depth));
    }
    // detach gives up the only reference to the message, so the runtime has to release it whether
    // it sends or refuses. A refusal that kept it would show in the reference audit.
    EXPECT_EQ(
        browser->send_process_message(browser.get(), PID_BROWSER, NewMessage(content).detach()),
        c.sent);
    const Message taken = TakeSent(nullptr);
    // A refusal must also leave nothing waiting, not just answer 0; otherwise the next case would
    // take this case's message.
    EXPECT_EQ(static_cast<bool>(taken), c.sent == 1);
    if (taken) {
      EXPECT_TRUE(ReadMessage(taken) == content);
    }
    // The file gathers the events of the cases so far, so the last one belongs to the send just
    // made.
    const std::vector<json> events = ReadTrace(temp.path() / "trace.jsonl", "process_message_sent");
    ASSERT_FALSE(events.empty());
    // The defaults are chosen to catch a missing field: a refused send without "sent" reads as
    // true and fails, and one without "refused" reads as empty and fails too.
    EXPECT_EQ(events.back().value("sent", true), c.sent == 1);
    EXPECT_EQ(events.back().value("refused", ""), c.refused != nullptr ? c.refused : "");
  }
}

TEST_F(EmulatorRendererTest, BrowserAndMainFrameAnswerForEachContextMode) {
  struct Case {
    int mode;
    bool hasContext;
    int enterAnswer;
  };
  // The third mode has a context that can be evaluated in but not entered, so having a context and
  // being able to enter it are checked separately.
  const Case cases[] = {
      {EMU_CONTEXT_NONE, false, 0}, {EMU_CONTEXT_PAGE, true, 1}, {EMU_CONTEXT_NO_ENTRY, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Browser browser = NewBrowser("var pageValue = 6 * 7;", c.mode);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->get_identifier(browser.get()), 1);
    EXPECT_EQ(browser->has_document(browser.get()), 1);
    // share hands over a reference of its own, because a runtime call releases the objects passed
    // to it as arguments. Passing get() instead would cost the test's own reference. The first
    // argument, the object called on, is only borrowed.
    EXPECT_EQ(browser->is_same(browser.get(), browser.share()), 1);
    // A second browser of the same mode shows that is_same compares the browsers themselves and
    // does not answer yes for just any browser.
    const Browser other = NewBrowser(nullptr, c.mode);
    EXPECT_EQ(browser->is_same(browser.get(), other.share()), 0);
    EXPECT_TRUE(browser->get_focused_frame == nullptr) << "unimplemented slots stay empty";

    const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->is_valid(frame.get()), 1);
    EXPECT_EQ(frame->is_main(frame.get()), 1);
    EXPECT_EQ(frame->get_identifier(frame.get()), 2);
    // An absent name is a null string and not an empty one, so the pointer is compared directly.
    EXPECT_EQ(frame->get_name(frame.get()), nullptr);
    EXPECT_EQ(Utf8(frame->get_url(frame.get())), "about:blank");
    EXPECT_TRUE(frame->get_parent == nullptr);
    const Browser frameBrowser(cef::kAdopt, frame->get_browser(frame.get()));
    EXPECT_EQ(browser->is_same(browser.get(), frameBrowser.share()), 1);
    EXPECT_EQ(other->is_same(other.get(), frameBrowser.share()), 0);

    // Never null for a live frame.
    const Context context(cef::kAdopt, frame->get_v8context(frame.get()));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->is_valid(context.get()), 1);
    // In the mode without a context the answer still exists and still calls itself valid, but
    // entering it or evaluating in it would end the renderer. The remaining checks therefore apply
    // to the other two modes only.
    if (!c.hasContext) continue;
    EXPECT_EQ(EvalToString(context.get(), u"pageValue"), "42") << "the page script ran";
    // The evaluation above needed no enter. Here enter's answer and the current-context state have
    // to agree: 1 and 1 for a page, 0 and 0 where entry fails.
    EXPECT_EQ(context->enter(context.get()), c.enterAnswer);
    EXPECT_EQ(cefapi::cef_v8context_in_context(), c.enterAnswer);
    if (c.enterAnswer != 0) {
      // Only a successful enter is paired with an exit. Leaving one out would keep the context
      // current for the cases that follow.
      EXPECT_EQ(context->exit(context.get()), 1);
    }
    // Two asks may return different wrapper objects, so sameness is judged by is_same and not by
    // comparing pointers.
    const Context again(cef::kAdopt, frame->get_v8context(frame.get()));
    EXPECT_EQ(context->is_same(context.get(), again.share()), 1);
    const Browser contextBrowser(cef::kAdopt, context->get_browser(context.get()));
    ASSERT_TRUE(contextBrowser);
    EXPECT_EQ(browser->is_same(browser.get(), contextBrowser.share()), 1);
    const Frame contextFrame(cef::kAdopt, context->get_frame(context.get()));
    ASSERT_TRUE(contextFrame);
    EXPECT_EQ(contextFrame->get_identifier(contextFrame.get()), 2);
  }
  // Mode 3 is none of those used above, and the answer is no browser at all rather than one with
  // some default behaviour.
  EXPECT_FALSE(NewBrowser(nullptr, 3));
}

// A frame whose context could not be made (an extension broke its creation)
// answers one that wraps nothing: asking is fine, using it ends the
// renderer.
TEST_F(EmulatorRendererTest, TheContextOfAFrameWithoutOneEndsTheRendererWhenUsed) {
  const Browser browser = NewBrowser(nullptr, EMU_CONTEXT_NONE);
  const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
  const Context context(cef::kAdopt, frame->get_v8context(frame.get()));
  ASSERT_TRUE(context);
  // Validity does not tell an empty context from a real one: both answer 1. What does tell them
  // apart without ending the renderer is get_browser, which answers null here.
  EXPECT_EQ(context->is_valid(context.get()), 1);
  EXPECT_EQ(context->is_same(context.get(), context.share()), 1);
  // Leaving a context that was never entered is merely answered with 0, unlike the enter,
  // get_global and eval below.
  EXPECT_EQ(context->exit(context.get()), 0);
  EXPECT_EQ(context->get_browser(context.get()), nullptr);
  EXPECT_EQ(context->get_frame(context.get()), nullptr);
  EXPECT_RUNTIME_CRASH(FEmulator, context->enter(context.get()), "cef_v8context_t.enter",
                       "no_context");
  // The result is wrapped so that, should the call return after all, its reference is still
  // released and the failure stays limited to the missing crash.
  EXPECT_RUNTIME_CRASH(FEmulator,
                       cef::CefRef<cef_v8value_t>(cef::kAdopt, context->get_global(context.get())),
                       "cef_v8context_t.get_global", "no_context");
  EXPECT_RUNTIME_CRASH(FEmulator, EvalToString(context.get(), u"1"), "cef_v8context_t.eval",
                       "no_context");
}

// Counts on_context_created and notes whether each came from inside the
// caller's own get_v8context, and whether the frame's context it asks for
// there is the one announced.
class AnnouncedHandler final : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  AnnouncedHandler() {
    // Only this one slot is filled; the other callbacks of the record are left as the base class
    // made them. The thunk leads from the C function pointer back to the member function.
    Record()->on_context_created = &Thunk<&AnnouncedHandler::OnContextCreated>::Call;
  }
  int created = 0;
  // Both flags describe the latest announcement only, so read them together with created, which
  // shows whether there was more than one.
  bool insideAsk = false;
  bool sameAsFrames = false;
  // Set by the test around its own get_v8context.
  bool asking = false;

 private:
  void OnContextCreated(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context) {
    // The callback's arguments arrive with references that belong to the receiver. They are
    // adopted first, so each is released however the function ends.
    const Browser b(cef::kAdopt, browser);
    const Frame f(cef::kAdopt, frame);
    const Context c(cef::kAdopt, context);
    ++created;
    insideAsk = asking;
    // Asks the frame again while the outer get_v8context is still running. The answer has to be
    // the context just announced; a second creation from here would show as created going above 1.
    const Context ofFrame(cef::kAdopt, f->get_v8context(f.get()));
    sameAsFrames = c->is_same(c.get(), ofFrame.share()) != 0;
  }
};

TEST_F(EmulatorRendererTest, APageWithoutScriptMakesItsContextInsideTheFramesFirstAsk) {
  const auto create =
      FEmulator.Lookup<emu_create_browser_without_script_fn>("emu_create_browser_without_script");
  // The handler is made outside the inner block so that it outlives the browser and the wrappers
  // taken from it. The audit after the block can then show that the runtime let go of it.
  const cef::CefObject<AnnouncedHandler> handler = cef::MakeCefObject<AnnouncedHandler>();
  {
    const Browser browser(cef::kAdopt, create(handler.share()));
    ASSERT_TRUE(browser);
    // The one reference is the runtime's hold on the handler passed with share; the test's own is
    // not counted there.
    EXPECT_EQ(FEmulator.Audit().held_references, 1);
    const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    EXPECT_EQ(handler->created, 0) << "nothing before the frame is asked";
    // Raised only around this one call. A context made earlier, by the browser's creation or by
    // get_main_frame, would leave insideAsk false.
    handler->asking = true;
    const Context context(cef::kAdopt, frame->get_v8context(frame.get()));
    handler->asking = false;
    ASSERT_TRUE(context);
    EXPECT_EQ(handler->created, 1);
    EXPECT_TRUE(handler->insideAsk);
    EXPECT_TRUE(handler->sameAsFrames);
    EXPECT_EQ(EvalToString(context.get(), u"6 * 7"), "42");
    const Browser contextBrowser(cef::kAdopt, context->get_browser(context.get()));
    EXPECT_EQ(browser->is_same(browser.get(), contextBrowser.share()), 1);
    // The second ask has to find the context made by the first. If it made another, is_same would
    // fail and the handler would have counted 2.
    const Context again(cef::kAdopt, frame->get_v8context(frame.get()));
    EXPECT_EQ(context->is_same(context.get(), again.share()), 1);
    EXPECT_EQ(handler->created, 1) << "made once";
  }
  EXPECT_EQ(FEmulator.Audit().held_references, 0) << "the handler goes with the page";
}

// When an extension breaks the creation, every ask tries again, announces
// nothing and answers a context that wraps nothing.
TEST_F(EmulatorRendererTest, AFailedCreationAnswersAContextThatWrapsNothingEachTime) {
  TempFolder temp;
  FEmulator.SetTraceFile(temp.path() / "trace.jsonl");
  FEmulator.Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  // The extension throws as soon as its code runs, and it runs whenever a context is made, so
  // every creation fails until the extension is gone.
  const cef::CefStringIn name(u"thrower"), code(u"throw new Error('no');");
  ASSERT_EQ(cefapi::cef_register_extension(name.get(), code.get(), nullptr), 1);
  const auto create =
      FEmulator.Lookup<emu_create_browser_without_script_fn>("emu_create_browser_without_script");
  const cef::CefObject<AnnouncedHandler> handler = cef::MakeCefObject<AnnouncedHandler>();
  const Browser browser(cef::kAdopt, create(handler.share()));
  const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
  // Two rounds show that a failure is not remembered: the second ask makes a new attempt instead
  // of repeating the first answer.
  for (int ask = 1; ask <= 2; ++ask) {
    SCOPED_TRACE(ask);
    const Context context(cef::kAdopt, frame->get_v8context(frame.get()));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->is_valid(context.get()), 1);
    EXPECT_EQ(context->get_browser(context.get()), nullptr) << "it wraps nothing";
    EXPECT_RUNTIME_CRASH(FEmulator, context->enter(context.get()), "cef_v8context_t.enter",
                         "no_context");
    // The count equals the number of asks so far, 1 and then 2. A creation tried again by the
    // enter above, or none tried by the second ask, would break it.
    EXPECT_EQ(ReadTrace(temp.path() / "trace.jsonl", "context_creation_failed").size(),
              static_cast<size_t>(ask));
  }
  EXPECT_EQ(handler->created, 0);
  EXPECT_TRUE(ReadTrace(temp.path() / "trace.jsonl", "script_context_created").empty());
  FEmulator.Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
}

// A native function that asks a frame for its context and notes whether the
// answer wraps nothing (it answers no browser).
class AskingFunction final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  AskingFunction() { Record()->execute = &Thunk<&AskingFunction::Execute>::Call; }
  // Not counted as a reference: the test sets it once the frame exists and clears it before the
  // frame goes. Execute uses it without a check, so no script may call the function while it is
  // null.
  cef_frame_t* frame = nullptr;  // borrowed
  // One entry per call, in order, so the list shows both how often the function was called and
  // what it saw each time.
  std::vector<bool> wrappedNothing;

 private:
  int Execute(const cef_string_t*, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t**, cef_string_t*) {
    const cef::CefRef<cef_v8value_t> receiver(cef::kAdopt, object);
    // Each argument comes with a reference of its own. The unnamed CefRef adopts it and drops it
    // at once, since the arguments are not used.
    for (size_t i = 0; i < count; ++i) cef::CefRef<cef_v8value_t>(cef::kAdopt, arguments[i]);
    const Context context(cef::kAdopt, frame->get_v8context(frame));
    const Browser browser(cef::kAdopt, context->get_browser(context.get()));
    wrappedNothing.push_back(!browser);
    // 1 tells the runtime that the call was handled; no result and no exception are set.
    return 1;
  }
};

// An extension that asks the frame for its context while that context is
// being made gets one that wraps nothing, and no second creation starts.
TEST_F(EmulatorRendererTest, AskingTheFrameFromInsideItsContextsCreationMakesNoSecondOne) {
  const cef::CefObject<AskingFunction> asking = cef::MakeCefObject<AskingFunction>();
  FEmulator.Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  // The script declares the native function and calls it right away, so Execute runs during the
  // loading of the extension, in the middle of the context's creation.
  const cef::CefStringIn name(u"asker"), code(u"native function ask(); ask();");
  ASSERT_EQ(cefapi::cef_register_extension(name.get(), code.get(), asking.share()), 1);
  // Registration is closed before the browser is made. The extension stays registered and holds
  // the function object from here until the Reset at the end.
  FEmulator.Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  const auto create =
      FEmulator.Lookup<emu_create_browser_without_script_fn>("emu_create_browser_without_script");
  const cef::CefObject<AnnouncedHandler> handler = cef::MakeCefObject<AnnouncedHandler>();
  {
    const Browser browser(cef::kAdopt, create(handler.share()));
    const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    asking->frame = frame.get();
    const Context context(cef::kAdopt, frame->get_v8context(frame.get()));
    // Exactly one entry: ask ran once, and at that moment the frame could only offer an empty
    // context. Two entries would mean that the ask had started another creation.
    EXPECT_EQ(asking->wrappedNothing, std::vector<bool>{true});
    EXPECT_EQ(handler->created, 1);
    EXPECT_TRUE(handler->sameAsFrames);
    const Browser contextBrowser(cef::kAdopt, context->get_browser(context.get()));
    EXPECT_TRUE(contextBrowser) << "the context made is the page's";
    // Cleared while the frame is still held, so the function object, which outlives this block, is
    // not left pointing at a frame that is gone.
    asking->frame = nullptr;
  }
  // The extension holds its handler until the runtime lets go of it.
  FEmulator.Reset();
}

TEST_F(EmulatorRendererTest, ContextsOfNoPageAnswerNoBrowserOrFrame) {
  // Declared outside the block so that it is the only thing left once the browser and the frame
  // have been released.
  Context context;
  {
    Browser browser = NewBrowser(nullptr, EMU_CONTEXT_PAGE);
    const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    // A real page context, so the null answers below come from the page having gone and not from
    // the context being an empty one.
    context = Context(cef::kAdopt, frame->get_v8context(frame.get()));
  }
  EXPECT_EQ(context->get_browser(context.get()), nullptr);
  EXPECT_EQ(context->get_frame(context.get()), nullptr);
  // A context made without any browser gives the same answers as one that has lost its page.
  const Context standalone(cef::kAdopt,
                           FEmulator.Lookup<emu_create_context_fn>("emu_create_context")(nullptr));
  EXPECT_EQ(standalone->get_browser(standalone.get()), nullptr);
  EXPECT_EQ(standalone->get_frame(standalone.get()), nullptr);
}

TEST_F(EmulatorRendererTest, SentMessagesWaitWithTheirTargetUntilTaken) {
  struct Case {
    cef_process_id_t target;
    channel::Message content;
  };
  // Both targets alternate and the last message has no arguments, so a mixed-up target, a changed
  // order or an invented argument would each show in the second loop.
  const Case cases[] = {
      {PID_BROWSER, {u"first", {channel::Value{int32_t{7}}}}},
      {PID_RENDERER, {u"second", {channel::Value{std::u16string(u"x\U0001F600")}}}},
      {PID_BROWSER, {u"third", {}}},
  };
  const Browser browser = NewBrowser(nullptr, EMU_CONTEXT_NONE);
  for (const Case& c : cases) {
    const Message message = NewMessage(c.content);
    // share keeps the test's own reference, which is needed to change the message after it has
    // been sent.
    EXPECT_EQ(browser->send_process_message(browser.get(), c.target, message.share()), 1);
    // The message travels by value: later changes stay with the sender.
    const cef::CefRef<cef_list_value_t> arguments(cef::kAdopt,
                                                  message->get_argument_list(message.get()));
    // For "first" this replaces the 7 by -1, and for "third" it writes to a list that was sent
    // empty. The messages taken below must still show 7 and no arguments.
    arguments->set_int(arguments.get(), 0, -1);
  }
  for (const Case& c : cases) {
    // Starts at a value that is no process id, so a target that was never written cannot pass for
    // a right answer.
    int target = -1;
    const Message taken = TakeSent(&target);
    ASSERT_TRUE(taken);
    EXPECT_EQ(target, c.target);
    // Taking in the order of the cases shows that the messages wait in one queue, first in, first
    // out, whichever process they are meant for.
    EXPECT_EQ(ReadMessage(taken), c.content);
  }
  EXPECT_FALSE(TakeSent(nullptr));

  // A message the runtime did not make is refused, and released.
  const Message foreign = cef::MakeCefObject<ForeignMessage>();
  EXPECT_EQ(browser->send_process_message(browser.get(), PID_BROWSER, foreign.share()), 0);
  // Only the test's reference is left, so the shared one was released even though the message was
  // refused. The sender need not clean up after a refusal.
  EXPECT_EQ(foreign->base.has_one_ref(&foreign->base), 1);
  EXPECT_FALSE(TakeSent(nullptr));
}

// What the echoing handler saw, in order, one line per callback.
struct RendererLog {
  std::vector<std::string> callbacks;
  // Null until RunRenderer fills it in; an "advance" message calls it without a check.
  emu_advance_clock_fn advanceClock = nullptr;
};

// Echoes every message back to the browser process (answering "handled"
// unless it is named "unhandled"), and says "ready" when the page's context
// is created. On a message named "throw" it first evaluates code that throws
// in the page's context, then reads the page's global "bad"; on one named
// "ask" it asks the main frame for its context; on one named "advance" it
// moves the virtual clock by the message's integer, and on one named "read"
// it reads the page's "pageValue".
class EchoHandler final : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  // The handler keeps a reference to the log and not a copy, so the entries are still there after
  // the runtime has released the handler.
  explicit EchoHandler(RendererLog& log) : FLog(log) {
    cef_render_process_handler_t* r = Record();
    r->on_browser_created = &Thunk<&EchoHandler::OnBrowserCreated>::Call;
    r->on_browser_destroyed = &Thunk<&EchoHandler::OnBrowserDestroyed>::Call;
    r->on_context_created = &Thunk<&EchoHandler::OnContextCreated>::Call;
    r->on_context_released = &Thunk<&EchoHandler::OnContextReleased>::Call;
    r->on_process_message_received = &Thunk<&EchoHandler::OnProcessMessageReceived>::Call;
    r->on_uncaught_exception = &Thunk<&EchoHandler::OnUncaughtException>::Call;
  }

 private:
  void OnBrowserCreated(cef_browser_t* browser) {
    const Browser b(cef::kAdopt, browser);
    // The log's wording is compared literally by the tests, so a change to one of these texts has
    // to be made in the expected lists too.
    Log("browser_created " + std::to_string(b->get_identifier(b.get())));
  }
  void OnBrowserDestroyed(cef_browser_t* browser) {
    const Browser b(cef::kAdopt, browser);
    Log("browser_destroyed " + std::to_string(b->get_identifier(b.get())));
  }
  void OnContextCreated(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context) {
    const Browser b(cef::kAdopt, browser);
    const Frame f(cef::kAdopt, frame);
    const Context c(cef::kAdopt, context);
    // Inside the callback the frame already answers the context being announced. The result goes
    // into the log as "same 1".
    const Context ofFrame(cef::kAdopt, f->get_v8context(f.get()));
    const bool same = c->is_same(c.get(), ofFrame.share()) != 0;
    // The context is the current one: objects are made without an enter.
    const cef::CefRef<cef_v8value_t> made(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr));
    // The full line reads "context_created frame 2 same 1 made 1 page none". The page value is
    // "none" because the page script has not run yet; any other text would mean that it ran too
    // early.
    Log("context_created frame " + std::to_string(f->get_identifier(f.get())) + " same " +
        std::to_string(same) + " made " + std::to_string(made && made->is_object(made.get())) +
        " page " + PageValue(c.get()));
    // For the page script, which runs next.
    EvalToString(c.get(), u"fromHandler = 'handler'");
    // Says "ready" from within the callback, so it is the first message written in runs that make
    // their context at the start. On a closed channel the answer is 0.
    const int sent =
        b->send_process_message(b.get(), PID_BROWSER, NewMessage({u"ready", {}}).detach());
    Log("ready sent " + std::to_string(sent));
  }
  void OnContextReleased(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context) {
    const Browser b(cef::kAdopt, browser);
    const Frame f(cef::kAdopt, frame);
    const Context c(cef::kAdopt, context);
    // Logged in this callback to show that the page is still whole when its context is released:
    // the frame is valid and the context can still be evaluated in. The value is the last state
    // the page reached.
    Log("context_released valid " + std::to_string(f->is_valid(f.get())) + " page " +
        PageValue(c.get()));
  }
  int OnProcessMessageReceived(cef_browser_t* browser, cef_process_id_t source,
                               cef_process_message_t* message) {
    const Browser b(cef::kAdopt, browser);
    const Message m(cef::kAdopt, message);
    const std::string name = Utf8(m->get_name(m.get()));
    if (name == "ask") {
      // The two entries stand on either side of the ask. A context_created line between them
      // proves that the context was made inside get_v8context and not before or after it.
      Log("asking");
      const Frame f(cef::kAdopt, b->get_main_frame(b.get()));
      const Context c(cef::kAdopt, f->get_v8context(f.get()));
      Log("asked page " + PageValue(c.get()));
    }
    if (name == "advance") {
      const cef::CefRef<cef_list_value_t> arguments(cef::kAdopt, m->get_argument_list(m.get()));
      // Moves the clock by the first argument while the message is being handled; the number
      // logged is what the clock function returned. Timers that come due are seen by the next
      // "read" message.
      Log("advanced " + std::to_string(FLog.advanceClock(arguments->get_int(arguments.get(), 0))));
    }
    if (name == "read") {
      const Frame f(cef::kAdopt, b->get_main_frame(b.get()));
      const Context c(cef::kAdopt, f->get_v8context(f.get()));
      Log("read " + PageValue(c.get()));
    }
    if (name == "throw") {
      const Frame f(cef::kAdopt, b->get_main_frame(b.get()));
      const Context c(cef::kAdopt, f->get_v8context(f.get()));
      EvalToString(c.get(), u"(function () {\n  throw new Error('from host');\n})()");
      // Getting the global and reading from it happen inside the context, unlike the evaluation
      // above, which needs no enter. The exit below has to match it, or the context would stay
      // current.
      EXPECT_EQ(c->enter(c.get()), 1);
      const cef::CefRef<cef_v8value_t> global(cef::kAdopt, c->get_global(c.get()));
      const cef::CefStringIn bad(u"bad");
      // Reading "bad" runs the page's getter, which throws. The error arises in a call of the
      // runtime and not in an evaluated script, so it is a third source of uncaught errors next to
      // the page script and eval.
      const cef::CefRef<cef_v8value_t> read(cef::kAdopt,
                                            global->get_value_bykey(global.get(), bad.get()));
      EXPECT_EQ(c->exit(c.get()), 1);
    }
    // A copy is sent, since m stays in this handler's hands and is released when the function
    // ends. The copy's reference goes to the runtime with the call.
    const int sent = b->send_process_message(b.get(), PID_BROWSER, m->copy(m.get()));
    Log("message " + name + " from " + std::to_string(source) + " echoed " + std::to_string(sent));
    // The answer does not affect the echo, which has been sent by now. It shows up as "handled" in
    // the trace.
    return name != "unhandled";
  }
  void OnUncaughtException(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context,
                           cef_v8exception_t* exception, cef_v8stack_trace_t* stackTrace) {
    const Browser b(cef::kAdopt, browser);
    const Frame f(cef::kAdopt, frame);
    const Context c(cef::kAdopt, context);
    const cef::CefRef<cef_v8exception_t> e(cef::kAdopt, exception);
    const cef::CefRef<cef_v8stack_trace_t> trace(cef::kAdopt, stackTrace);
    const Context ofFrame(cef::kAdopt, f->get_v8context(f.get()));
    Log("uncaught " + Utf8(e->get_message(e.get())) + " line " +
        std::to_string(e->get_line_number(e.get())) + " same " +
        std::to_string(c->is_same(c.get(), ofFrame.share())) + " trace " +
        std::to_string(trace && trace->is_valid(trace.get())));
  }
  void Log(std::string line) { FLog.callbacks.push_back(std::move(line)); }
  static std::string PageValue(cef_v8context_t* context) {
    // typeof does not throw for a name that was never declared, so a page without the variable
    // gives "none". Reading the name directly would give "<threw>" there.
    return EvalToString(context, u"typeof pageValue == 'undefined' ? 'none' : pageValue");
  }

  RendererLog& FLog;
};

class EchoApp final : public cef::CefCallbackObject<cef_app_t> {
 public:
  explicit EchoApp(RendererLog& log) : FLog(log) {
    Record()->get_render_process_handler = &Thunk<&EchoApp::GetRenderProcessHandler>::Call;
  }

 private:
  cef_render_process_handler_t* GetRenderProcessHandler() {
    // Each request makes a new handler and gives its only reference to the runtime. The app keeps
    // none, so the handler lives just as long as the runtime holds it.
    return cef::MakeCefObject<EchoHandler>(FLog).detach();
  }
  RendererLog& FLog;
};

std::string FrameOf(const channel::Message& message) {
  // The frame is the payload with its length in front. EncodeFrame throws std::length_error for a
  // message the reader would refuse, so broken input has to be put together by hand with Header or
  // AppendFrame.
  return channel::EncodeFrame(message);
}

// A frame header announcing `length` bytes.
std::string Header(uint32_t length) {
  std::string header;
  // Lowest byte first: Header(5) is 05 00 00 00 and Header(258) is 02 01 00 00. The cast keeps
  // only the low eight bits of each shifted value.
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<char>(length >> shift));
  return header;
}

// The encoder refuses what the reader refuses, and measures without writing
// what it would write.
TEST(ChannelTest, CheckRefusesExactlyWhatTheReaderRefuses) {
  // The two deep shapes stand exactly at the limit of 64 levels, one made of lists and one of
  // dictionaries, so both kinds of container have to be counted in the same way.
  const channel::Message shapes[] = {
      EveryValueType(),
      {u"n", {}},
      {u"lists", {Nested(64)}},
      {u"dictionaries", {Nested(64, true), Nested(3)}},
  };
  for (const channel::Message& message : shapes) {
    SCOPED_TRACE(utf::ToUtf8(message.Name));
    const std::string payload = channel::EncodePayload(message);
    EXPECT_EQ(channel::Check(message), channel::Refusal::None);
    // The payload's real size passes as the limit and one byte less does not, so the size that
    // Check measures is exactly the size the encoder writes.
    EXPECT_EQ(channel::Check(message, payload.size()), channel::Refusal::None);
    EXPECT_EQ(channel::Check(message, payload.size() - 1), channel::Refusal::TooLarge);
    EXPECT_EQ(channel::DecodePayload(payload), message);
    // The header is built here independently of the encoder, which pins down the frame format:
    // four bytes of length, lowest first, then the payload.
    EXPECT_EQ(channel::EncodeFrame(message),
              Header(static_cast<uint32_t>(payload.size())) + payload);
  }
  for (const bool dictionaries : {false, true}) {
    SCOPED_TRACE(dictionaries ? "dictionaries" : "lists");
    const channel::Message deep{u"deep", {Nested(65, dictionaries)}};
    EXPECT_EQ(channel::Check(deep), channel::Refusal::TooDeep);
    // EncodePayload writes the message in spite of its depth, and only the reader turns it down.
    // EncodeFrame does check, and throws, so a frame of this kind is never produced.
    EXPECT_EQ(channel::DecodePayload(channel::EncodePayload(deep)), std::nullopt);
    EXPECT_THROW(channel::EncodeFrame(deep), std::length_error);
  }
}

TEST(ChannelTest, TheDefaultLimitIsTheReadersLongestPayload) {
  // Besides the data: the name "b" (4 + 2), the count (4), the type (1) and
  // the size (4).
  constexpr size_t kOverhead = 15;
  // With extra 0 the payload comes to exactly kMaxPayload bytes and passes; with extra 1 it is one
  // byte longer and is too large.
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    const channel::Message message{
        u"b", {channel::Value{channel::Binary(channel::kMaxPayload - kOverhead + extra)}}};
    EXPECT_EQ(channel::Check(message),
              extra == 0 ? channel::Refusal::None : channel::Refusal::TooLarge);
  }
  // 268,435,456 bytes, twice what the runtime's own messages may hold. The number is fixed here so
  // that a change of the constant does not go unnoticed.
  EXPECT_EQ(channel::kMaxPayload, 256u * 1024 * 1024);
}

// Whole renderers, each reading a channel file and writing another, tracing
// to a third.
class RendererRunTest : public EmulatorRendererTest {
 protected:
  struct Run {
    // Starts at a value that is not success, so a run that never got as far as the renderer cannot
    // look like a clean exit.
    int exitCode = -1;
    RendererLog log;
    std::vector<channel::Message> written;
    // Set when the output holds a frame the reader calls bad or a payload that cannot be decoded.
    // The messages read before that point are still in written.
    bool outputBroken = false;
  };

  // Runs a renderer on `input`, with the page script of that file when given.
  Run RunRenderer(const std::string& input, const fs::path* pageScript = nullptr,
                  const std::string& switches = {}) const {
    { std::ofstream(InputFile(), std::ios::binary) << input; }
    // The input file's stream has been closed by the end of its own block, so its bytes are on
    // disk before the renderer opens it. The files have fixed names, so a second run in the same
    // test writes to the same ones.
    FEmulator.SetTraceFile(TraceFile());
    FEmulator.Lookup<emu_set_renderer_channel_fn>("emu_set_renderer_channel")(
        Utf8Path(InputFile()).c_str(), Utf8Path(OutputFile()).c_str());
    // Switches are given with their leading space, such as " --name=1". The page script's switch
    // is quoted as a whole, because the path may contain spaces, as the script files named after
    // test cases do.
    std::string commandLine = "vezav-subprocess --type=renderer" + switches;
    if (pageScript != nullptr)
      commandLine += " \"--emu-page-script=" + Utf8Path(*pageScript) + "\"";
    FEmulator.SetCommandLine(commandLine.c_str());
    Run run;
    run.log.advanceClock = FEmulator.Lookup<emu_advance_clock_fn>("emu_advance_clock");
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<EchoApp>(run.log);
    // Runs the whole renderer, from the browser's creation to its end, and returns only then.
    // share gives the call a reference of its own, and the test keeps the one in app.
    run.exitCode = cefapi::cef_execute_process(nullptr, app.share(), nullptr);
    // The test's own reference goes first; otherwise the count below would never reach 0. Once it
    // is 0, no handler can write to the log any more, and the Run can be returned.
    app.reset();
    EXPECT_EQ(cef::LiveCallbackObjects(), 0) << "the renderer kept a reference of ours";

    std::ifstream out(OutputFile(), std::ios::binary);
    channel::FrameReader reader;
    // Reads the output as a whole. When the renderer never made the file, the stream yields
    // nothing and written stays empty.
    reader.Append(std::string(std::istreambuf_iterator<char>(out), {}));
    bool bad = false;
    // Next gives no payload both when the data is used up and when a frame is bad; only the flag
    // tells the two apart, and it is added to outputBroken after the loop.
    while (const std::optional<std::string> payload = reader.Next(bad)) {
      const std::optional<channel::Message> message = channel::DecodePayload(*payload);
      if (!message.has_value()) {
        run.outputBroken = true;
        break;
      }
      run.written.push_back(*message);
    }
    run.outputBroken = run.outputBroken || bad;
    return run;
  }

  std::vector<json> Trace(const std::string& event) const { return ReadTrace(TraceFile(), event); }
  json ChannelClosed() const {
    const std::vector<json> closed = Trace("renderer_channel_closed");
    // Exactly one closing event per trace file. Tests that run several renderers therefore remove
    // the file before each run.
    EXPECT_EQ(closed.size(), 1u);
    // Without an event the expectation above has failed already; the empty value only keeps
    // closed[0] from reaching into an empty list.
    return closed.empty() ? json() : closed[0];
  }
  // The page script's file, for a renderer whose clock is virtual.
  fs::path OnTheVirtualClock(const char* pageScript) const {
    // Has to come before RunRenderer, so that the renderer's timers are on the virtual clock from
    // the start. After that, time moves only when an "advance" message moves it.
    FEmulator.Lookup<emu_use_virtual_clock_fn>("emu_use_virtual_clock")(1);
    const fs::path script = FTemp.path() / "page.js";
    std::ofstream(script, std::ios::binary) << pageScript;
    return script;
  }
  fs::path InputFile() const { return FTemp.path() / "in.bin"; }
  fs::path OutputFile() const { return FTemp.path() / "out.bin"; }
  fs::path TraceFile() const { return FTemp.path() / "trace.jsonl"; }

  // One folder for the whole test, shared by its runs: input, output, trace and page scripts lie
  // side by side in it.
  TempFolder FTemp;
};

// A page without script: no context is made, and none is announced.
TEST_F(RendererRunTest, EchoesEveryValueTypeAndEveryNameExactlyAndSkipsBadPayloads) {
  const channel::Message types = EveryValueType();
  const channel::Message second{u"second", {}};
  const channel::Message unhandled{u"unhandled", {channel::Value{1.5}}};
  // A whole frame with a right header but only two bytes of payload, too short even for the
  // four-byte length of the name. The framing stays intact, so the reader can skip it and go on
  // with the next frame.
  std::string badPayload;
  channel::AppendFrame(badPayload, "\x01\x02");
  const std::string input =
      FrameOf(types) + badPayload + FrameOf(second) + FrameOf({u"", {}}) + FrameOf(unhandled);

  const Run run = RunRenderer(input);

  EXPECT_EQ(run.exitCode, 0);
  // The bad payload leaves no entry between "types" and "second", and the message with the empty
  // name shows as two spaces in a row. "from 0" is the browser process, the source of everything
  // that comes in through the channel.
  EXPECT_EQ(run.log.callbacks, (std::vector<std::string>{
                                   "browser_created 1",
                                   "message types from 0 echoed 1",
                                   "message second from 0 echoed 1",
                                   "message  from 0 echoed 1",
                                   "message unhandled from 0 echoed 1",
                                   "browser_destroyed 1",
                               }));
  EXPECT_FALSE(run.outputBroken);
  // The echo carries the message as the handler read it, so the lone surrogates come back as
  // U+FFFD. Everything else is equal to what was sent.
  EXPECT_EQ(run.written,
            (std::vector<channel::Message>{EveryValueType(true), second, {u"", {}}, unhandled}));
  EXPECT_TRUE(Trace("script_context_created").empty());

  std::vector<std::pair<std::string, bool>> received;
  for (const json& event : Trace("process_message_received")) {
    received.emplace_back(event.at("name").get<std::string>(), event.at("handled").get<bool>());
  }
  EXPECT_EQ(received, (std::vector<std::pair<std::string, bool>>{
                          {"types", true}, {"second", true}, {"", true}, {"unhandled", false}}));
  std::vector<std::string> badReasons;
  for (const json& event : Trace("renderer_bad_frame"))
    badReasons.push_back(event.at("reason").get<std::string>());
  EXPECT_EQ(badReasons, (std::vector<std::string>{"undecodable"}));
  const json closed = ChannelClosed();
  // The undecodable frame is not counted as a message, but its bytes are counted: the sum covers
  // the whole input.
  EXPECT_EQ(closed.value("messages", -1), 4);
  EXPECT_EQ(closed.value("bytes", -1), static_cast<long long>(input.size()));
  EXPECT_EQ(closed.value("end", ""), "end_of_input");
}

TEST_F(RendererRunTest, ABrokenFrameEndsTheChannel) {
  const std::string first = FrameOf({u"first", {}});
  struct Case {
    const char* name;
    std::string tail;
    const char* end;
  };
  // The last two cases mark the limit: kMaxPayload + 1 is refused by its header alone, although
  // more data follows, while kMaxPayload itself is an allowed length whose payload merely never
  // comes.
  const Case cases[] = {
      {"nothing more", "", "end_of_input"},
      {"half a header", Header(5).substr(0, 2), "truncated_frame"},
      {"short payload", Header(10) + "abc", "truncated_frame"},
      {"oversized", Header(channel::kMaxPayload + 1) + first, "oversized_frame"},
      {"largest length announced", Header(channel::kMaxPayload), "truncated_frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace of the case before has to go, since ChannelClosed expects a single closing event.
    fs::remove(TraceFile());
    const Run run = RunRenderer(first + c.tail);
    EXPECT_EQ(run.written.size(), 1u) << "one echo, nothing after the break";
    const json closed = ChannelClosed();
    EXPECT_EQ(closed.value("messages", -1), 1);
    EXPECT_EQ(closed.value("end", ""), c.end);
    // A broken channel still ends with an orderly close: the browser's destruction is the last
    // thing the handler hears.
    EXPECT_EQ(run.log.callbacks.back(), "browser_destroyed 1");
  }
}

TEST_F(RendererRunTest, APageScriptRunsAfterOnContextCreatedAndFailuresAreTraced) {
  struct Case {
    const char* name;
    const char* script;     // null: no such file
    const char* pageValue;  // null: the page has no script, hence no context
    const char* failure;    // the reason traced, or null
  };
  // The throwing script sets its variable before it throws, so the value shows that the part up to
  // the throw took effect and that the page lives on. The last case reads "loading" while the
  // script runs and adds "complete" from the load event.
  const Case cases[] = {
      {"script", "var pageValue = 'from \u00e9 page, ' + fromHandler;", "from \u00e9 page, handler",
       nullptr},
      {"throwing script", "var pageValue = fromHandler; throw new Error('boom');", "handler",
       "threw"},
      {"missing file", nullptr, nullptr, "unreadable"},
      // The page's empty document loads after its script.
      {"script of a document",
       "var pageValue = document.readyState + ' ' + document.URL;\n"
       "window.addEventListener('load', function () { pageValue += ' ' + document.readyState; });",
       "loading about:blank complete", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(TraceFile());
    const fs::path script = FTemp.path() / (std::string(c.name) + ".js");
    // For the missing file nothing is written, yet its path is still passed on, so the renderer
    // finds a switch that names no file.
    if (c.script != nullptr) std::ofstream(script, std::ios::binary) << c.script;
    const Run run = RunRenderer(FrameOf({u"after", {}}), &script);
    if (c.pageValue != nullptr) {
      // The page's final value is read from the context_released entry, the last point at which
      // the script's work and that of its load listener can both be seen.
      EXPECT_EQ(
          run.log.callbacks,
          (std::vector<std::string>{
              "browser_created 1", "context_created frame 2 same 1 made 1 page none",
              "ready sent 1", "message after from 0 echoed 1",
              std::string("context_released valid 1 page ") + c.pageValue, "browser_destroyed 1"}));
    } else {
      EXPECT_EQ(run.log.callbacks,
                (std::vector<std::string>{"browser_created 1", "message after from 0 echoed 1",
                                          "browser_destroyed 1"}));
    }
    // Two messages are "ready" and the echo. Without a context nobody says "ready", and the echo
    // alone remains.
    EXPECT_EQ(run.written.size(), c.pageValue != nullptr ? 2u : 1u) << "the renderer goes on";
    const std::vector<json> created = Trace("script_context_created");
    ASSERT_EQ(created.size(), c.pageValue != nullptr ? 1u : 0u);
    if (c.pageValue != nullptr) {
      // Tells a context made for the page script from one made because the frame was asked, which
      // is traced as "get_v8context".
      EXPECT_EQ(created[0].value("by", ""), "page_script");
    }
    const std::vector<json> failed = Trace("page_script_failed");
    ASSERT_EQ(failed.size(), c.failure != nullptr ? 1u : 0u);
    if (c.failure != nullptr) {
      EXPECT_EQ(failed[0].value("reason", ""), c.failure);
    }
  }
}

// An extension that throws leaves the page without a script context: no
// on_context_created, no page script, but messages still arrive.
TEST_F(RendererRunTest, ABrokenExtensionLeavesThePageWithoutScript) {
  FEmulator.Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  const cef::CefStringIn name(u"thrower"), code(u"throw new Error('no');");
  ASSERT_EQ(cefapi::cef_register_extension(name.get(), code.get(), nullptr), 1);
  const fs::path script = FTemp.path() / "page.js";
  // A sound script, so that it is not run only because there is no context. The failure is traced
  // as "no_context", not as "threw" or "unreadable".
  std::ofstream(script, std::ios::binary) << "var pageValue = 1;";

  const Run run = RunRenderer(FrameOf({u"first", {}}), &script);

  EXPECT_EQ(run.log.callbacks,
            (std::vector<std::string>{"browser_created 1", "message first from 0 echoed 1",
                                      "browser_destroyed 1"}));
  EXPECT_EQ(run.written, (std::vector<channel::Message>{{u"first", {}}}));
  const std::vector<json> failed = Trace("context_creation_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The trace names the extension that broke the creation, not just the fact that it failed.
  EXPECT_EQ(failed[0].value("extension", ""), "thrower");
  const std::vector<json> page = Trace("page_script_failed");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].value("reason", ""), "no_context");
}

// A page without script gets its context when its frame is first asked for
// it: on_context_created runs inside that get_v8context, whose answer the
// handler's own get_v8context there is already; later asks answer the same.
TEST_F(RendererRunTest, APageWithoutScriptMakesItsContextWhenTheFrameIsAsked) {
  // Two asks in a row: the first makes the context, and the second must find it without another
  // context_created between its "asking" and "asked".
  const Run run = RunRenderer(FrameOf({u"ask", {}}) + FrameOf({u"ask", {}}));
  EXPECT_EQ(run.log.callbacks, (std::vector<std::string>{
                                   "browser_created 1",
                                   "asking",
                                   "context_created frame 2 same 1 made 1 page none",
                                   "ready sent 1",
                                   "asked page none",
                                   "message ask from 0 echoed 1",
                                   "asking",
                                   "asked page none",
                                   "message ask from 0 echoed 1",
                                   "context_released valid 1 page none",
                                   "browser_destroyed 1",
                               }));
  // "ready" comes before the echo of the first "ask", because the context is made, and announced,
  // while that message is still being handled.
  EXPECT_EQ(run.written,
            (std::vector<channel::Message>{{u"ready", {}}, {u"ask", {}}, {u"ask", {}}}));
  const std::vector<json> created = Trace("script_context_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].value("by", ""), "get_v8context");
  EXPECT_EQ(created[0].value("browser", 0), 1);
}

TEST_F(RendererRunTest, AClosedChannelStillCreatesAndDestroysThePage) {
  // Set before the run, so the renderer finds its channel closed from the start. The message put
  // into the input file is there to show that it is never read.
  FEmulator.SetRendererInputClosed(true);
  const fs::path script = FTemp.path() / "page.js";
  std::ofstream(script, std::ios::binary) << "var pageValue = 1;";
  const Run run = RunRenderer(FrameOf({u"never read", {}}), &script);
  // The page script has run, as "page 1" shows, so the page does not depend on the channel. Only
  // the sending fails: "ready sent 0".
  EXPECT_EQ(run.log.callbacks, (std::vector<std::string>{
                                   "browser_created 1",
                                   "context_created frame 2 same 1 made 1 page none",
                                   "ready sent 0",
                                   "context_released valid 1 page 1",
                                   "browser_destroyed 1",
                               }));
  EXPECT_TRUE(run.written.empty());
  EXPECT_FALSE(fs::exists(OutputFile())) << "a closed channel opens nothing";
  const json closed = ChannelClosed();
  EXPECT_EQ(closed.value("messages", -1), 0);
  EXPECT_EQ(closed.value("end", ""), "closed");
}

// The page's errors, and those the runtime's own calls catch, go to
// on_uncaught_exception only when the command line asks for stack frames.
TEST_F(RendererRunTest, UncaughtExceptionsAreReportedWhenTheCommandLineAsks) {
  const fs::path script = FTemp.path() / "page.js";
  std::ofstream(script, std::ios::binary)
      << "var pageValue = 1; Object.defineProperty(window, 'bad',"
         " {get: function () { throw new Error('getter'); }});\n"
         "throw new Error('page');";
  struct Case {
    const char* switches;
    bool reported;
  };
  // A stack size of 0 counts as not asking, just like the missing switch.
  const Case cases[] = {
      {"", false},
      {" --uncaught-exception-stack-size=0", false},
      {" --uncaught-exception-stack-size=10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    fs::remove(TraceFile());
    const Run run = RunRenderer(FrameOf({u"throw", {}}), &script, c.switches);
    std::vector<std::string> uncaught;
    for (const std::string& line : run.log.callbacks) {
      if (line.starts_with("uncaught ")) uncaught.push_back(line);
    }
    // The order is that of the run: the page script throws when the context is made, then the
    // "throw" message brings the evaluated code and after it the getter.
    const std::vector<std::string> expected = {
        "uncaught Uncaught Error: page line 2 same 1 trace 1",
        "uncaught Uncaught Error: from host line 2 same 1 trace 1",
        "uncaught Uncaught Error: getter line 1 same 1 trace 1"};
    EXPECT_EQ(uncaught, c.reported ? expected : std::vector<std::string>{});
    // The trace must list the callback as often as the handler heard it, 3 times or not at all, so
    // a report is neither traced without being made nor made without being traced.
    size_t traced = 0;
    for (const json& line : Trace("render_process_handler")) {
      traced += line.value("callback", "") == "on_uncaught_exception";
    }
    EXPECT_EQ(traced, uncaught.size());
    EXPECT_EQ(run.written.size(), 2u) << "the renderer goes on";
  }
}

// Without a browser process to hear it (a page of the test exports), a
// page's console says its lines in the trace only. A value whose string
// conversion throws says nothing, and the throw reaches the console's caller.
TEST_F(EmulatorRendererTest, AConsoleWithoutABrowserProcessTracesItsLinesAsUnsent) {
  TempFolder temp;
  FEmulator.SetTraceFile(temp.path() / "trace.jsonl");
  const auto create =
      FEmulator.Lookup<emu_create_browser_without_script_fn>("emu_create_browser_without_script");
  {
    const Browser browser(cef::kAdopt, create(nullptr));
    ASSERT_TRUE(browser);
    const Frame frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    const Context context(cef::kAdopt, frame->get_v8context(frame.get()));
    // Of the two arguments only the first becomes the message, as the traced event shows. The call
    // itself gives undefined, which EvalToString returns as text.
    EXPECT_EQ(EvalToString(context.get(), u"console.info('unheard', 'rest')"), "undefined");
    // The try statement is packed into a function because EvalToString takes expressions only. Had
    // console.log swallowed the error, the answer would be "said".
    EXPECT_EQ(EvalToString(context.get(),
                           u"(function () { try {\n"
                           u"  console.log({toString: function () { throw new Error('no'); }});\n"
                           u"  return 'said'; } catch (e) { return e.message; } })()"),
              "no");
  }
  const std::vector<json> unsent = ReadTrace(temp.path() / "trace.jsonl", "console_message_unsent");
  // One event for two calls: the console.log whose argument could not be converted left no line
  // behind.
  ASSERT_EQ(unsent.size(), 1u);
  // The whole object is compared, so an additional or missing field fails. The process id differs
  // from run to run and is therefore taken from the event itself.
  EXPECT_EQ(unsent[0], json({{"event", "console_message_unsent"},
                             {"pid", unsent[0].at("pid")},
                             {"level", "info"},
                             {"message", "unheard"},
                             {"source", ""},
                             {"line", 1}}));
  EXPECT_EQ(FEmulator.Audit().held_references, 0) << "the console goes with the page";
}

// On the virtual clock, moved by the messages themselves: a message is
// served after the timers that fell due before it arrived and before those
// due later; at the channel's end the page closes in order.
TEST_F(RendererRunTest, AMessageIsServedBetweenTwoTimers) {
  // The timers are due at 10 and 20, and each "advance" moves the clock by 10. After the first the
  // clock stands at 10 and only the first timer is due; after the second it stands at 20.
  const fs::path script = OnTheVirtualClock(
      "var pageValue = 'none yet';\n"
      "setTimeout(function () { pageValue = 'first'; }, 10);\n"
      "setTimeout(function () { pageValue = 'second'; }, 20);\n");
  const std::string advance = FrameOf({u"advance", {channel::Value{int32_t{10}}}});
  const std::string read = FrameOf({u"read", {}});

  // Each "read" follows the "advance" that made a timer due, so it has to see that timer's value:
  // "first", then "second". "none yet" would mean that the message overtook the timer, and
  // "second" at the first read that a timer ran too early.
  const Run run = RunRenderer(advance + read + advance + read, &script);

  EXPECT_EQ(run.log.callbacks, (std::vector<std::string>{
                                   "browser_created 1",
                                   "context_created frame 2 same 1 made 1 page none",
                                   "ready sent 1",
                                   "advanced 0",
                                   "message advance from 0 echoed 1",
                                   "read first",
                                   "message read from 0 echoed 1",
                                   "advanced 0",
                                   "message advance from 0 echoed 1",
                                   "read second",
                                   "message read from 0 echoed 1",
                                   "context_released valid 1 page second",
                                   "browser_destroyed 1",
                               }));
  EXPECT_EQ(ChannelClosed().value("end", ""), "end_of_input");
}

// What a timer throws is the page's uncaught error, reported only when the
// command line asks for stack frames; the other timers run all the same.
TEST_F(RendererRunTest, AnErrorInATimerIsUncaughtAndStopsNoOtherTimer) {
  // Both timers are due at the same moment and the throwing one was set first, so "went on" can
  // appear only if the error did not stop the one behind it. The throw is on the third line of the
  // script, which the reported line number has to match.
  const fs::path script = OnTheVirtualClock(
      "var pageValue = 'waiting';\n"
      "setTimeout(function () {\n"
      "  throw new Error('in a timer');\n"
      "}, 1);\n"
      "setTimeout(function () { pageValue = 'went on'; }, 1);\n");
  struct Case {
    const char* switches;
    bool reported;
  };
  const Case cases[] = {{"", false}, {" --uncaught-exception-stack-size=10", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    fs::remove(TraceFile());
    // One step of 1 makes both timers due, and the "read" after it looks at the page once they
    // have had their turn.
    const Run run =
        RunRenderer(FrameOf({u"advance", {channel::Value{int32_t{1}}}}) + FrameOf({u"read", {}}),
                    &script, c.switches);
    std::vector<std::string> uncaught;
    for (const std::string& line : run.log.callbacks) {
      if (line.starts_with("uncaught ")) uncaught.push_back(line);
    }
    EXPECT_EQ(uncaught, c.reported ? std::vector<std::string>{"uncaught Uncaught Error: in a "
                                                              "timer line 3 same 1 trace 1"}
                                   : std::vector<std::string>{});
    // Checked with and without the switch: whether the error is reported has no influence on the
    // second timer.
    EXPECT_NE(std::find(run.log.callbacks.begin(), run.log.callbacks.end(), "read went on"),
              run.log.callbacks.end());
  }
}

}  // namespace
}  // namespace vezav_test
