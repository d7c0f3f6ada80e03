// The runtime emulator in-process: its exports, strings, command lines,
// process types, cef_initialize and the reference audit.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_string.h"
#include "runtime/cef_wrappers.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the test app and its handlers were asked.
struct AppLog {
  // One entry for each call of the command line hook, so comparing it with a one-element list also
  // shows that the hook ran exactly once.
  std::vector<std::u16string> hookTypes;
  // Whether each process type arrived with a buffer.
  std::vector<bool> hookTypeBuffers;
  // Callback names in the order they arrived. The tests compare the whole list, so a swapped or
  // repeated callback fails too.
  std::vector<std::string> renderCallbacks;
  // Stays false both when the callback did not run and when it got a null list; the renderer cases
  // expect true, the others false.
  bool extraInfoGiven = false;
  // A count and not a flag, so that a second call would show.
  int contextInitialized = 0;
};

// Answers one string, id 1, and reports every other id as not handled. This lets the tests tell an
// answer of the app's from the emulator's default.
class TestResourceBundleHandler : public cef::CefCallbackObject<cef_resource_bundle_handler_t> {
 public:
  // A null answer leaves the string as it is and says "not handled".
  explicit TestResourceBundleHandler(const char16_t* answer) : FAnswer(answer) {
    Record()->get_localized_string = &Thunk<&TestResourceBundleHandler::GetLocalizedString>::Call;
  }

 private:
  // Returns 1 only when it has written `text`. On 0 the caller's string is untouched, and the
  // trace then shows the caller's default, "emulator-default".
  int GetLocalizedString(int id, cef_string_t* text) {
    if (FAnswer == nullptr || id != 1) return 0;
    cef::AssignCefString(text, FAnswer);
    return 1;
  }
  // Borrowed, not copied: the text must outlive the handler. The tests pass string literals, which
  // do.
  const char16_t* FAnswer;
};

// Records the renderer's start-up callbacks in the AppLog it refers to. The log must outlive the
// handler, so the tests declare the log before the app that hands the handler out.
class TestRenderHandler : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  explicit TestRenderHandler(AppLog& log) : FLog(log) {
    Record()->on_render_thread_created = &Thunk<&TestRenderHandler::OnRenderThreadCreated>::Call;
    Record()->on_web_kit_initialized = &Thunk<&TestRenderHandler::OnWebKitInitialized>::Call;
  }

 private:
  // The list arrives with a reference that belongs to this callback. Adopting it releases that
  // reference on return; without this the list would stay a live object in the audit.
  void OnRenderThreadCreated(cef_list_value_t* extraInfo) {
    const cef::CefListValue info(cef::kAdopt, extraInfo);
    // Tests the pointer, not the contents: an empty list still counts as given.
    FLog.extraInfoGiven = static_cast<bool>(info);
    FLog.renderCallbacks.push_back("on_render_thread_created");
  }
  void OnWebKitInitialized() { FLog.renderCallbacks.push_back("on_web_kit_initialized"); }
  AppLog& FLog;
};

// Counts on_context_initialized. cef_initialize is expected to have made that call by the time it
// returns, and to have made it once.
class TestBrowserHandler : public cef::CefCallbackObject<cef_browser_process_handler_t> {
 public:
  explicit TestBrowserHandler(AppLog& log) : FLog(log) {
    Record()->on_context_initialized = &Thunk<&TestBrowserHandler::OnContextInitialized>::Call;
  }

 private:
  void OnContextInitialized() { ++FLog.contextInitialized; }
  AppLog& FLog;
};

// An app whose hook adds --from-hook=yes and whose getters hand out a new
// handler each (or null without handlers).
class TestApp : public cef::CefCallbackObject<cef_app_t> {
 public:
  // Fills in the record's callbacks before any reference is handed out. Both the log and the
  // answer are kept by reference, so they must outlive the app and every handler it makes.
  TestApp(AppLog& log, bool withHandlers, const char16_t* localizedAnswer)
      : FLog(log), FWithHandlers(withHandlers), FLocalizedAnswer(localizedAnswer) {
    cef_app_t* record = Record();
    record->on_before_command_line_processing = &Thunk<&TestApp::OnBeforeCommandLine>::Call;
    record->get_resource_bundle_handler = &Thunk<&TestApp::GetResourceBundleHandler>::Call;
    record->get_browser_process_handler = &Thunk<&TestApp::GetBrowserProcessHandler>::Call;
    record->get_render_process_handler = &Thunk<&TestApp::GetRenderProcessHandler>::Call;
  }

 private:
  // Runs before the command line is final, so the switch added here has to appear in the traced
  // line and in the global one.
  void OnBeforeCommandLine(const cef_string_t* processType, cef_command_line_t* commandLine) {
    FLog.hookTypes.push_back(cef::CopyCefString(processType));
    // Noted apart from the text because a record without a buffer and one with an empty buffer
    // both copy to an empty string.
    FLog.hookTypeBuffers.push_back(processType != nullptr && processType->str != nullptr);
    // Takes over the reference passed in, which is released when the hook returns. Keeping it
    // would leave a live object for ExpectCleanAudit to find.
    const cef::CefCommandLine line(cef::kAdopt, commandLine);
    if (line) line.AppendSwitchWithValue(u"from-hook", u"yes");
  }
  cef_resource_bundle_handler_t* GetResourceBundleHandler() {
    if (!FWithHandlers) return nullptr;
    // The new handler starts with one reference, and detach passes it to the caller without
    // releasing it. The emulator must therefore release it, or LiveCallbackObjects stays above
    // zero after the app is gone.
    return cef::MakeCefObject<TestResourceBundleHandler>(FLocalizedAnswer).detach();
  }
  cef_browser_process_handler_t* GetBrowserProcessHandler() {
    // Same ownership as the resource bundle handler: the caller owns the one reference. Null means
    // there is no such handler, and the caller must skip its callbacks.
    return FWithHandlers ? cef::MakeCefObject<TestBrowserHandler>(FLog).detach() : nullptr;
  }
  cef_render_process_handler_t* GetRenderProcessHandler() {
    return FWithHandlers ? cef::MakeCefObject<TestRenderHandler>(FLog).detach() : nullptr;
  }

  // Shared with the handlers made by the getters, so one log gathers what the app and its handlers
  // saw.
  AppLog& FLog;
  bool FWithHandlers;
  const char16_t* FLocalizedAnswer;
};

std::u16string ListItem(cef_string_list_t list, int index) {
  cef::CefStringOut value;
  if (cefapi::cef_string_list_value(list, index, value.get()) == 0) return u"<none>";
  return value.str();
}

// Reads the items in index order, so a comparison with the result checks the list's order as well
// as its contents.
std::vector<std::u16string> ListItems(cef_string_list_t list) {
  std::vector<std::u16string> items;
  for (int i = 0; i < cefapi::cef_string_list_size(list); ++i) items.push_back(ListItem(list, i));
  return items;
}

using SwitchList = std::vector<std::pair<std::u16string, std::u16string>>;

// Reads keys and values by index, without sorting them here: the order of the result is the map's
// own. The results of the two calls are not checked because the index stays below the size.
SwitchList MapItems(cef_string_map_t map) {
  SwitchList items;
  for (int i = 0; i < cefapi::cef_string_map_size(map); ++i) {
    cef::CefStringOut key;
    cef::CefStringOut value;
    cefapi::cef_string_map_key(map, i, key.get());
    cefapi::cef_string_map_value(map, i, value.get());
    items.emplace_back(key.str(), value.str());
  }
  return items;
}

// The audit is checked where a test expects it clean: one test counts a
// deliberate over-release.
class EmulatorTest : public EmulatorTestBase {
 protected:
  EmulatorTest() : EmulatorTestBase(/*auditAfterEachTest=*/false) {}
  // The base must set up first, as it provides the loaded emulator used here. With the renderer's
  // input already closed, a run with --type=renderer is expected to trace renderer_channel_closed
  // and return instead of waiting.
  void SetUp() override {
    EmulatorTestBase::SetUp();
    FEmulator.SetTraceFile(TraceFile());
    FEmulator.SetRendererInputClosed(true);
  }

  // Lies in the fixture's own temporary folder, so tests do not read each other's events. Tests
  // that loop over cases remove the file themselves before each case.
  fs::path TraceFile() const { return FTemp.path() / "trace.jsonl"; }
  std::vector<json> Trace(const std::string& event = {}) const {
    return ReadTrace(TraceFile(), event);
  }
  // The qualified name is needed: inside the class the member hides the free function, and an
  // unqualified call with an argument would not compile.
  void ExpectCleanAudit() const { vezav_test::ExpectCleanAudit(FEmulator); }

  TempFolder FTemp;
};

// Checks two routes to the same functions: the pointers bound in cefapi, and a lookup of each name
// in the loaded library, which names the missing one on failure.
TEST_F(EmulatorTest, ExportsEveryEntryPoint) {
  EXPECT_TRUE(cefapi::AllEntryPointsBound());
  for (const char* name : cefapi::kEntryPointNames) {
    EXPECT_NE(FEmulator.Find(name), nullptr) << name;
  }
}

// Loads the incomplete build as a second library beside the fixture's and compares its exports
// name by name, so that one extra missing export fails as well.
TEST_F(EmulatorTest, IncompleteBuildLacksOnlyCreateContextShared) {
  const EmulatorLibrary incomplete(/*incomplete=*/true);
  ASSERT_TRUE(incomplete.IsLoaded());
  for (const char* name : cefapi::kEntryPointNames) {
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    const bool expected = std::string_view(name) != "create_context_shared";
    EXPECT_EQ(incomplete.Find(name) != nullptr, expected) << name;
  }
  // The entry point is present under another name, so what callers meet is a failed lookup of the
  // name they expect.
  EXPECT_NE(incomplete.Find("create_context_shared_unbound"), nullptr);
}

// The destructor pointer in the record tells who owns the buffer: null for a borrowed one, set for
// a copy. Clearing must follow it, freeing the copy and leaving the caller's text alone.
TEST_F(EmulatorTest, SetBorrowsOrCopiesAndClearReleases) {
  const std::u16string text = u"abc";
  cef_string_t borrowed{};
  // With a last argument of 0 the record points into `text` itself, so `text` has to outlive it.
  ASSERT_EQ(cefapi::cef_string_utf16_set(text.data(), text.size(), &borrowed, 0), 1);
  EXPECT_EQ(borrowed.str, text.data());
  EXPECT_EQ(borrowed.dtor, nullptr);

  cef_string_t copied{};
  ASSERT_EQ(cefapi::cef_string_utf16_set(text.data(), text.size(), &copied, 1), 1);
  EXPECT_NE(copied.str, text.data());
  EXPECT_NE(copied.dtor, nullptr);
  EXPECT_EQ(std::u16string(copied.str, copied.length), text);
  // The copy is terminated one unit past its length, and the length does not count the terminator:
  // 3 for "abc", with the zero at index 3.
  EXPECT_EQ(copied.str[copied.length], u'\0');
  // Setting a string to its own text keeps the text.
  ASSERT_EQ(cefapi::cef_string_utf16_set(copied.str, copied.length, &copied, 1), 1);
  // Here the source is the very buffer the record owns. Freeing the old buffer before copying
  // would read freed memory, so the copy has to come first, or the call has to notice the overlap.
  EXPECT_EQ(std::u16string(copied.str, copied.length), text);

  cefapi::cef_string_utf16_clear(&copied);
  cefapi::cef_string_utf16_clear(&borrowed);
  EXPECT_EQ(copied.str, nullptr);
  EXPECT_EQ(copied.length, 0u);
  EXPECT_EQ(copied.dtor, nullptr);
  EXPECT_EQ(borrowed.str, nullptr);
  // Clearing the borrowed record only forgets the pointer; the caller's text is still intact.
  EXPECT_EQ(text, u"abc");
}

// Runs each pair through the UTF-16, UTF-8 and wide comparisons and expects the same order from
// all three.
TEST_F(EmulatorTest, CompareOrdersByCodeUnitsInEveryEncoding) {
  struct Case {
    std::u16string a, b;
    int sign;
  };
  // The pair U+00E9 and "z" needs unsigned comparison. In UTF-8 it starts with byte 0xC3, 195
  // against 122 for "z"; read as a signed char it would be -61 and sort first. A prefix sorts
  // before the longer string.
  const Case cases[] = {{u"", u"", 0},    {u"a", u"a", 0},   {u"a", u"b", -1},     {u"b", u"a", 1},
                        {u"ab", u"a", 1}, {u"a", u"ab", -1}, {u"\u00e9", u"z", 1}, {u"", u"a", -1}};
  // Only the sign of a comparison is checked, so any magnitude is reduced to -1, 0 or 1: for -25
  // this gives 0 - 1 = -1.
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.a) + " vs " + utf::ToUtf8(c.b));
    // The record's pointer is not const, though the comparison takes the record as const. The null
    // destructor marks it as a view: the text stays owned by the case.
    const cef_string_utf16_t a16{const_cast<char16*>(c.a.data()), c.a.size(), nullptr};
    const cef_string_utf16_t b16{const_cast<char16*>(c.b.data()), c.b.size(), nullptr};
    EXPECT_EQ(sign(cefapi::cef_string_utf16_cmp(&a16, &b16)), c.sign);
    std::string a8 = utf::ToUtf8(c.a);
    std::string b8 = utf::ToUtf8(c.b);
    const cef_string_utf8_t a8s{a8.data(), a8.size(), nullptr};
    const cef_string_utf8_t b8s{b8.data(), b8.size(), nullptr};
    EXPECT_EQ(sign(cefapi::cef_string_utf8_cmp(&a8s, &b8s)), c.sign);
    // Copying unit by unit is a correct conversion here because no case holds a surrogate pair.
    std::wstring aw(c.a.begin(), c.a.end());
    std::wstring bw(c.b.begin(), c.b.end());
    const cef_string_wide_t aws{aw.data(), aw.size(), nullptr};
    const cef_string_wide_t bws{bw.data(), bw.size(), nullptr};
    EXPECT_EQ(sign(cefapi::cef_string_wide_cmp(&aws, &bws)), c.sign);
  }
}

// Sends one text of one-, two-, three- and four-byte UTF-8 characters through all six directions
// between the three encodings, then checks malformed input and the ASCII conversions.
TEST_F(EmulatorTest, ConvertsBetweenEncodingsIncludingNonBmp) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € U+1F600
  const std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
  const std::wstring wide = L"a\u00e9\u20ac\U0001F600";
  // Three characters take one unit each and U+1F600 takes a surrogate pair, hence 3 + 2 = 5.
  ASSERT_EQ(utf16.size(), 5u);
  // Where wchar_t has 4 bytes the last character is one unit, giving 4; with 2 bytes it is a pair,
  // giving 5 as in UTF-16.
  ASSERT_EQ(wide.size(), sizeof(wchar_t) == 4 ? 4u : 5u);

  // The records start zeroed and are then reused without clearing, so each conversion must also
  // replace and release the text an earlier one left there.
  cef_string_utf8_t out8{};
  cef_string_utf16_t out16{};
  cef_string_wide_t outWide{};
  EXPECT_EQ(cefapi::cef_string_utf8_to_utf16(utf8.data(), utf8.size(), &out16), 1);
  EXPECT_EQ(std::u16string(out16.str, out16.length), utf16);
  EXPECT_EQ(cefapi::cef_string_utf16_to_utf8(utf16.data(), utf16.size(), &out8), 1);
  EXPECT_EQ(std::string(out8.str, out8.length), utf8);
  EXPECT_EQ(cefapi::cef_string_utf8_to_wide(utf8.data(), utf8.size(), &outWide), 1);
  EXPECT_EQ(std::wstring(outWide.str, outWide.length), wide);
  EXPECT_EQ(cefapi::cef_string_wide_to_utf8(wide.data(), wide.size(), &out8), 1);
  EXPECT_EQ(std::string(out8.str, out8.length), utf8);
  EXPECT_EQ(cefapi::cef_string_utf16_to_wide(utf16.data(), utf16.size(), &outWide), 1);
  EXPECT_EQ(std::wstring(outWide.str, outWide.length), wide);
  EXPECT_EQ(cefapi::cef_string_wide_to_utf16(wide.data(), wide.size(), &out16), 1);
  EXPECT_EQ(std::u16string(out16.str, out16.length), utf16);

  // Invalid input converts with U+FFFD and says so.
  const char16_t loneSurrogate[] = {u'x', 0xD800};
  // 0xD800 is the first half of a pair with no second half. A result of 0 does not mean no output:
  // "x" is kept and the bad unit becomes U+FFFD, EF BF BD in UTF-8.
  EXPECT_EQ(cefapi::cef_string_utf16_to_utf8(loneSurrogate, 2, &out8), 0);
  EXPECT_EQ(std::string(out8.str, out8.length), "x\xEF\xBF\xBD");
  const char overlong[] = "\xC0\x80";
  // C0 80 is a two-byte form of zero that UTF-8 forbids. Each of the two bytes gets its own
  // U+FFFD, not one for the pair. The length 2 leaves out the literal's terminator.
  EXPECT_EQ(cefapi::cef_string_utf8_to_utf16(overlong, 2, &out16), 0);
  EXPECT_EQ(std::u16string(out16.str, out16.length), u"\uFFFD\uFFFD");

  EXPECT_EQ(cefapi::cef_string_ascii_to_utf16("Az09", 4, &out16), 1);
  EXPECT_EQ(std::u16string(out16.str, out16.length), u"Az09");
  EXPECT_EQ(cefapi::cef_string_ascii_to_wide("Az09", 4, &outWide), 1);
  EXPECT_EQ(std::wstring(outWide.str, outWide.length), L"Az09");

  cefapi::cef_string_utf8_clear(&out8);
  cefapi::cef_string_utf16_clear(&out16);
  cefapi::cef_string_wide_clear(&outWide);
}

// These strings have two allocations, the record and its text, and one free must release both.
TEST_F(EmulatorTest, UserFreeStringsStartEmptyAndFreeTheirText) {
  cef_string_userfree_utf16_t text16 = cefapi::cef_string_userfree_utf16_alloc();
  cef_string_userfree_utf8_t text8 = cefapi::cef_string_userfree_utf8_alloc();
  cef_string_userfree_wide_t textWide = cefapi::cef_string_userfree_wide_alloc();
  ASSERT_NE(text16, nullptr);
  ASSERT_NE(text8, nullptr);
  ASSERT_NE(textWide, nullptr);
  EXPECT_EQ(text16->str, nullptr);
  EXPECT_EQ(text8->length, 0u);
  EXPECT_EQ(textWide->dtor, nullptr);
  cef::AssignCefString(text16, u"kept until free");
  // The last argument asks for a copy, so the record owns its text and freeing the record has
  // something to release.
  cefapi::cef_string_utf8_set("x", 1, text8, 1);
  cefapi::cef_string_wide_set(L"y", 1, textWide, 1);
  // The sanitizer build reports the text if a free leaks it.
  EXPECT_EQ(cef::TakeUserFreeString(text16), u"kept until free");
  cefapi::cef_string_userfree_utf8_free(text8);
  cefapi::cef_string_userfree_wide_free(textWide);
  // Freeing null is allowed, so callers need not check first; the next test relies on this too.
  cefapi::cef_string_userfree_utf16_free(nullptr);
}

// The runtime hands out an empty string as null where the caller frees it,
// and as the empty record (no buffer, length 0) where it fills the caller's,
// whatever the record held before.
TEST_F(EmulatorTest, AnEmptyStringIsHandedOutWithoutABuffer) {
  // The empty string is stored in every container first, so the lookups below find an entry that
  // is empty, not one that is missing.
  const cef::CefStringIn empty(u"");
  const cef::CefStringIn key(u"k");
  cef_string_list_t list = cefapi::cef_string_list_alloc();
  cefapi::cef_string_list_append(list, empty.get());
  cef_string_map_t map = cefapi::cef_string_map_alloc();
  // The key is empty as well, so the find and key cases below cover an empty key as well as an
  // empty value.
  cefapi::cef_string_map_append(map, empty.get(), empty.get());
  const cef::CefRef<cef_list_value_t> values(cef::kAdopt, cefapi::cef_list_value_create());
  values->set_string(values.get(), 0, empty.get());
  const cef::CefRef<cef_dictionary_value_t> dictionary(cef::kAdopt,
                                                       cefapi::cef_dictionary_value_create());
  dictionary->set_string(dictionary.get(), key.get(), empty.get());
  const cef::CefRef<cef_value_t> value(cef::kAdopt, cefapi::cef_value_create());
  value->set_string(value.get(), empty.get());
  const cef::CefCommandLine line(cef::kAdopt, cefapi::cef_command_line_create());
  line.AppendSwitchWithValue(u"s", u"");

  // Getters whose result the caller must free. Null is a normal answer from them, so callers have
  // to check before reading the text.
  const std::pair<const char*, cef_string_userfree_t> userFree[] = {
      {"list value", values->get_string(values.get(), 0)},
      {"dictionary value", dictionary->get_string(dictionary.get(), key.get())},
      {"value", value->get_string(value.get())},
      {"command line program", line->get_program(line.get())},
      {"switch value", line->get_switch_value(line.get(), cef::CefStringIn(u"s").get())},
  };
  for (const auto& [name, text] : userFree) {
    EXPECT_EQ(text, nullptr) << name;
    // Frees null when the expectation holds; if a string did come back, it is released here and
    // not leaked on top of the failure.
    cefapi::cef_string_userfree_utf16_free(text);
  }

  // Calls that write into a record of the caller's, wrapped to one signature so that the same
  // checks run on each. The conversions get a length of 0 with a non-empty source, so the length
  // alone must decide.
  const std::pair<const char*, std::function<int(cef_string_t*)>> filled[] = {
      {"string list",
       [&](cef_string_t* out) { return cefapi::cef_string_list_value(list, 0, out); }},
      {"map find",
       [&](cef_string_t* out) { return cefapi::cef_string_map_find(map, empty.get(), out); }},
      {"map key", [&](cef_string_t* out) { return cefapi::cef_string_map_key(map, 0, out); }},
      {"map value", [&](cef_string_t* out) { return cefapi::cef_string_map_value(map, 0, out); }},
      {"set, copied",
       [](cef_string_t* out) { return cefapi::cef_string_utf16_set(u"x", 0, out, 1); }},
      {"from UTF-8",
       [](cef_string_t* out) { return cefapi::cef_string_utf8_to_utf16("x", 0, out); }},
      {"from ASCII",
       [](cef_string_t* out) { return cefapi::cef_string_ascii_to_utf16("x", 0, out); }},
  };
  for (const auto& [name, fill] : filled) {
    cef::CefStringOut out;
    // Gives the record text of its own first: a call that returned early on empty input would
    // leave "held before" in place and fail the checks.
    cef::AssignCefString(out.get(), u"held before");
    // The result is 1 because the call succeeded. An empty value is told from a missing one by
    // this result, not by the record.
    EXPECT_EQ(fill(out.get()), 1) << name;
    EXPECT_EQ(out.get()->str, nullptr) << name;
    EXPECT_EQ(out.get()->length, 0u) << name;
    EXPECT_EQ(out.get()->dtor, nullptr) << name;
  }
  cefapi::cef_string_list_free(list);
  cefapi::cef_string_map_free(map);
}

TEST_F(EmulatorTest, StringListsAndMaps) {
  const std::u16string a = u"a", b = u"b", one = u"1", two = u"2", other = u"x";
  const cef::CefStringIn inA(a), inB(b), inOne(one), inTwo(two), inOther(other);

  cef_string_list_t list = cefapi::cef_string_list_alloc();
  cefapi::cef_string_list_append(list, inB.get());
  cefapi::cef_string_list_append(list, inA.get());
  cef_string_list_t copy = cefapi::cef_string_list_copy(list);
  // Clearing the source after the copy shows that the copy holds its own items.
  cefapi::cef_string_list_clear(list);
  EXPECT_EQ(cefapi::cef_string_list_size(list), 0);
  // A list keeps the order of appending, "b" before "a", unlike the map below.
  EXPECT_EQ(ListItems(copy), (std::vector<std::u16string>{u"b", u"a"}));
  // The list has two items, so 1 is the last valid index; both 2 and -1 must be refused.
  EXPECT_EQ(ListItem(copy, 2), u"<none>");
  EXPECT_EQ(ListItem(copy, -1), u"<none>");
  cefapi::cef_string_list_free(list);
  cefapi::cef_string_list_free(copy);

  // Keys are kept sorted and unique; the first value of a key stays.
  cef_string_map_t map = cefapi::cef_string_map_alloc();
  // Appended in the order b, a, so that the sorted order seen below cannot come from insertion.
  EXPECT_EQ(cefapi::cef_string_map_append(map, inB.get(), inTwo.get()), 1);
  EXPECT_EQ(cefapi::cef_string_map_append(map, inA.get(), inOne.get()), 1);
  // Appending an existing key reports success yet changes nothing: "a" keeps "1" and "x" is
  // dropped. The result cannot be used to detect duplicates.
  EXPECT_EQ(cefapi::cef_string_map_append(map, inA.get(), inOther.get()), 1);
  EXPECT_EQ(MapItems(map), (SwitchList{{u"a", u"1"}, {u"b", u"2"}}));
  cef::CefStringOut found;
  EXPECT_EQ(cefapi::cef_string_map_find(map, inB.get(), found.get()), 1);
  EXPECT_EQ(found.str(), u"2");
  EXPECT_EQ(cefapi::cef_string_map_find(map, inOther.get(), found.get()), 0);
  // Index 2 is one past the end, because the repeated key did not add a third entry.
  EXPECT_EQ(cefapi::cef_string_map_key(map, 2, found.get()), 0);
  cefapi::cef_string_map_clear(map);
  EXPECT_EQ(cefapi::cef_string_map_size(map), 0);
  cefapi::cef_string_map_free(map);
}

TEST_F(EmulatorTest, CommandLineParsesSwitchesAndArguments) {
  struct Case {
    std::vector<const char*> argv;
    SwitchList switches;  // as get_switches answers: sorted by name
    std::vector<std::u16string> arguments;
  };
  // In the first case -Lang=de is a switch with one dash and its name is lowercased; "--" ends the
  // switches and is kept as an argument, so --after is an argument too. In the second, a lone "-"
  // is an argument, --Flag=2 replaces the empty value of --flag, and " --spaced " is trimmed
  // before it is read.
  const Case cases[] = {
      {{"prog", "--type=renderer", "-Lang=de", "file", "--", "--after"},
       {{u"lang", u"de"}, {u"type", u"renderer"}},
       {u"file", u"--", u"--after"}},
      {{"prog", "--flag", "-", "x=y", "--Flag=2", " --spaced "},
       {{u"flag", u"2"}, {u"spaced", u""}},
       {u"-", u"x=y"}},
      {{"prog"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "program only");
    const cef::CefCommandLine line(cef::kAdopt, cefapi::cef_command_line_create());
    ASSERT_TRUE(line);
    line->init_from_argv(line.get(), static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(cef::TakeUserFreeString(line->get_program(line.get())), u"prog");
    // The caller allocates the map, the call fills it, and the caller frees it; the argument list
    // below works the same way.
    cef_string_map_t switches = cefapi::cef_string_map_alloc();
    line->get_switches(line.get(), switches);
    EXPECT_EQ(MapItems(switches), c.switches);
    cefapi::cef_string_map_free(switches);
    cef_string_list_t arguments = cefapi::cef_string_list_alloc();
    line->get_arguments(line.get(), arguments);
    EXPECT_EQ(ListItems(arguments), c.arguments);
    cefapi::cef_string_list_free(arguments);
    EXPECT_EQ(line->has_switches(line.get()), c.switches.empty() ? 0 : 1);
    EXPECT_EQ(line->has_arguments(line.get()), c.arguments.empty() ? 0 : 1);
  }
  ExpectCleanAudit();
}

TEST_F(EmulatorTest, CommandLineAppendsAndAnswersSwitches) {
  const cef::CefCommandLine line(cef::kAdopt, cefapi::cef_command_line_create());
  const std::u16string program = u"prog", argument = u"some file";
  line->set_program(line.get(), cef::CefStringIn(program).get());
  // Names are stored in lower case, so the lookups below match in any case and the command line
  // string shows --log-level.
  line.AppendSwitchWithValue(u"Log-Level", u"3");
  // The dashes are not part of the name and must not be doubled in the output. An empty value is
  // written without an equals sign.
  line.AppendSwitchWithValue(u"--with-prefix", u"");
  line->append_argument(line.get(), cef::CefStringIn(argument).get());

  EXPECT_TRUE(line.HasSwitch(u"log-level"));
  EXPECT_TRUE(line.HasSwitch(u"LOG-LEVEL"));
  EXPECT_TRUE(line.HasSwitch(u"with-prefix"));
  EXPECT_FALSE(line.HasSwitch(u"absent"));
  EXPECT_EQ(line.GetSwitchValue(u"log-level"), u"3");
  // An absent switch answers null, and so does a present one with an empty value. Only HasSwitch
  // tells the two apart.
  EXPECT_EQ(line->get_switch_value(line.get(), cef::CefStringIn(u"absent").get()), nullptr);
  EXPECT_EQ(cef::TakeUserFreeString(line->get_command_line_string(line.get())),
            u"prog --log-level=3 --with-prefix \"some file\"");

  // The copy must be independent: after the original goes to 4, the copy still answers 3.
  const cef::CefCommandLine copy(cef::kAdopt, line->copy(line.get()));
  line.AppendSwitchWithValue(u"log-level", u"4");
  EXPECT_EQ(copy.GetSwitchValue(u"log-level"), u"3");
  EXPECT_EQ(line.GetSwitchValue(u"log-level"), u"4");
  EXPECT_EQ(copy->is_read_only(copy.get()), 0);

  line->reset(line.get());
  // A reset drops the switches and arguments but keeps the program.
  EXPECT_EQ(cef::TakeUserFreeString(line->get_command_line_string(line.get())), u"prog");
  // The two live objects are `line` and `copy`, both still held by this scope; temporaries made by
  // the calls above must be gone.
  EXPECT_EQ(FEmulator.Audit().live_objects, 2);
}

// Stubs still leave a record: one "unimplemented" event for each call, in call order, naming the
// export that was reached.
TEST_F(EmulatorTest, UnimplementedExportsAnswerNullAndTrace) {
  using Untyped = void* (*)();
  const char* const names[] = {"cef_get_mime_type", "cef_zip_reader_create", "cef_parse_json",
                               "create_context_shared", "cef_base64encode"};
  for (const char* name : names) {
    EXPECT_EQ(FEmulator.Lookup<Untyped>(name)(), nullptr) << name;
  }
  const std::vector<json> events = Trace("unimplemented");
  ASSERT_EQ(events.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(events[i].at("name"), names[i]);
  EXPECT_TRUE(events.back().at("pid").is_number());
}

TEST_F(EmulatorTest, ExecuteProcessRunsEachProcessType) {
  struct Case {
    const char* commandLine;
    int result;
    std::u16string type;
  };
  // A process type gives the value of --emu-exit-code, or 0 without it. No type means the browser
  // process: the result is -1 and the caller is to carry on with its own start-up.
  const Case cases[] = {
      {"vezav-subprocess --type=gpu-process", 0, u"gpu-process"},
      {"vezav-subprocess --type=gpu-process --emu-exit-code=7", 7, u"gpu-process"},
      {"vezav-subprocess \"an argument\" --type=renderer --emu-exit-code=3", 3, u"renderer"},
      {"vezav-subprocess --no-type", -1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    // Events of the previous case would otherwise be counted too, and the size checks below expect
    // those of one run.
    fs::remove(TraceFile());
    FEmulator.SetCommandLine(c.commandLine);
    AppLog log;
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<TestApp>(log, true, u"from-app");

    // share passes an extra reference that the call must release. The test keeps its own in `app`,
    // so that it can look for leftovers after the call.
    EXPECT_EQ(cefapi::cef_execute_process(nullptr, app.share(), nullptr), c.result);

    EXPECT_EQ(log.hookTypes, std::vector<std::u16string>{c.type});
    EXPECT_EQ(log.hookTypeBuffers, std::vector<bool>{!c.type.empty()})
        << "none is the empty record";
    const std::vector<json> lines = Trace("command_line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("process_type"), utf::ToUtf8(c.type));
    EXPECT_EQ(lines[0].at("program"), "vezav-subprocess");
    EXPECT_EQ(lines[0].at("switches").at("from-hook"), "yes");
    // The process type comes from the switch itself, so the two are present or absent together.
    EXPECT_EQ(lines[0].at("switches").contains("type"), !c.type.empty());
    const std::vector<json> localized = Trace("get_localized_string");
    ASSERT_EQ(localized.size(), 1u);
    EXPECT_EQ(localized[0].at("id"), 1);
    EXPECT_EQ(localized[0].at("handled"), true);
    EXPECT_EQ(localized[0].at("value"), "from-app");
    const std::vector<json> returned = Trace("cef_execute_process");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0].at("exit_code"), c.result);

    const bool renderer = c.type == u"renderer";
    const std::vector<std::string> rendererCallbacks{"on_render_thread_created",
                                                     "on_web_kit_initialized"};
    // Only the renderer gets these callbacks, and in this order; for other types the list has to
    // stay empty.
    EXPECT_EQ(log.renderCallbacks, renderer ? rendererCallbacks : std::vector<std::string>{});
    EXPECT_EQ(log.extraInfoGiven, renderer);
    const std::vector<json> callbacks = Trace("render_process_handler");
    ASSERT_EQ(callbacks.size(), renderer ? 2u : 0u);
    if (renderer) {
      EXPECT_EQ(callbacks[1].at("callback"), "on_web_kit_initialized");
      // The quotes group the words into one argument and are not part of it.
      EXPECT_EQ(lines[0].at("arguments"), json::array({"an argument"}));
      EXPECT_EQ(Trace("renderer_channel_closed").size(), 1u);
    }

    // The global command line is the one after the hook, and read-only.
    cef::CefCommandLine global(cef::kAdopt, cefapi::cef_command_line_get_global());
    EXPECT_TRUE(global.HasSwitch(u"from-hook"));
    global.AppendSwitchWithValue(u"ignored", u"1");
    EXPECT_FALSE(global.HasSwitch(u"ignored"));
    EXPECT_EQ(global->is_read_only(global.get()), 1);
    // Released before the audit, which would otherwise count the reference held here.
    global.reset();

    // The order matters: the emulator's objects are checked first, then the test drops its own
    // reference. Whatever callback object is still alive after that is held by the emulator.
    ExpectCleanAudit();
    app.reset();
    EXPECT_EQ(cef::LiveCallbackObjects(), 0) << "the emulator kept a reference of the app's";
  }
}

// A handler that declines still causes one traced request, with the default value. Without a
// handler there is no request at all, and the renderer must run to its end in both cases.
TEST_F(EmulatorTest, ExecuteProcessSkipsMissingHandlers) {
  struct Case {
    bool withHandlers;
    const char16_t* answer;
    size_t localizedEvents;
    bool handled;
    const char* value;
  };
  const Case cases[] = {{true, nullptr, 1, false, "emulator-default"},
                        {false, nullptr, 0, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withHandlers ? "handler that does not answer" : "no handlers");
    fs::remove(TraceFile());
    FEmulator.SetCommandLine("vezav-subprocess --type=renderer");
    AppLog log;
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<TestApp>(log, c.withHandlers, c.answer);
    EXPECT_EQ(cefapi::cef_execute_process(nullptr, app.share(), nullptr), 0);
    const std::vector<json> localized = Trace("get_localized_string");
    ASSERT_EQ(localized.size(), c.localizedEvents);
    if (!localized.empty()) {
      EXPECT_EQ(localized[0].at("handled"), c.handled);
      EXPECT_EQ(localized[0].at("value"), c.value);
    }
    EXPECT_EQ(Trace("renderer_channel_closed").size(), 1u);
    ExpectCleanAudit();
    app.reset();
    EXPECT_EQ(cef::LiveCallbackObjects(), 0);
  }
  // Without an app the process type still decides.
  FEmulator.SetCommandLine("vezav-subprocess --type=utility --emu-exit-code=5");
  // With no app there is no hook and no handler to ask, and the exit code still comes from the
  // command line.
  EXPECT_EQ(cefapi::cef_execute_process(nullptr, nullptr, nullptr), 5);
  ExpectCleanAudit();
}

TEST_F(EmulatorTest, InitializeTracesEverySettingAndKeepsTheAppUntilShutdown) {
  const char* const allMembers[] = {"size",
                                    "single_process",
                                    "no_sandbox",
                                    "browser_subprocess_path",
                                    "multi_threaded_message_loop",
                                    "windowless_rendering_enabled",
                                    "command_line_args_disabled",
                                    "cache_path",
                                    "user_data_path",
                                    "persist_session_cookies",
                                    "persist_user_preferences",
                                    "user_agent",
                                    "product_version",
                                    "locale",
                                    "log_file",
                                    "log_severity",
                                    "javascript_flags",
                                    "resources_dir_path",
                                    "locales_dir_path",
                                    "pack_loading_disabled",
                                    "remote_debugging_port",
                                    "uncaught_exception_stack_size",
                                    "context_safety_implementation",
                                    "ignore_certificate_errors",
                                    "background_color",
                                    "accept_language_list"};
  const std::u16string cachePath = u"C:\\cache \u00e9", locale = u"de";
  const cef::CefStringIn inCachePath(cachePath), inLocale(locale);
  cef_settings_t settings{};
  settings.single_process = 1;
  settings.no_sandbox = 2;
  settings.cache_path = inCachePath.Record();
  settings.locale = inLocale.Record();
  settings.log_severity = LOGSEVERITY_ERROR;
  settings.remote_debugging_port = 9222;
  settings.background_color = 0xFF112233u;

  // A caller's record may be shorter: only what lies within its size is read.
  struct Case {
    size_t size;
    size_t members;
  };
  const Case cases[] = {{sizeof(cef_settings_t), std::size(allMembers)},
                        {offsetof(cef_settings_t, cache_path), 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove(TraceFile());
    settings.size = c.size;
    FEmulator.SetCommandLine("host --lang=fr");
    AppLog log;
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<TestApp>(log, true, nullptr);

    EXPECT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
    EXPECT_EQ(log.hookTypes, std::vector<std::u16string>{u""});
    EXPECT_EQ(log.contextInitialized, 1);
    EXPECT_EQ(FEmulator.Audit().held_references, 1);
    // A second start answers 1 for the runtime already started: nothing
    // starts again (no hook, no on_context_initialized), and the reference
    // passed with it is released.
    EXPECT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
    EXPECT_EQ(FEmulator.Audit().held_references, 1);
    EXPECT_EQ(log.hookTypes, std::vector<std::u16string>{u""});
    EXPECT_EQ(log.contextInitialized, 1);

    const std::vector<json> initialize = Trace("cef_initialize");
    ASSERT_EQ(initialize.size(), 2u);
    const json& traced = initialize[0].at("settings");
    std::set<std::string> names;
    for (const auto& item : traced.items()) names.insert(item.key());
    EXPECT_EQ(names, std::set<std::string>(allMembers, allMembers + c.members));
    EXPECT_EQ(traced.at("size"), c.size);
    EXPECT_EQ(traced.at("single_process"), 1);
    EXPECT_EQ(traced.at("no_sandbox"), 2);
    EXPECT_EQ(traced.at("browser_subprocess_path"), "");
    if (c.members == std::size(allMembers)) {
      EXPECT_EQ(traced.at("cache_path"), utf::ToUtf8(cachePath));
      EXPECT_EQ(traced.at("locale"), "de");
      EXPECT_EQ(traced.at("log_severity"), 4);
      EXPECT_EQ(traced.at("remote_debugging_port"), 9222);
      EXPECT_EQ(traced.at("background_color"), 0xFF112233u);
    }
    const std::vector<json> lines = Trace("command_line");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("process_type"), "");
    EXPECT_EQ(lines[0].at("switches"), json({{"lang", "fr"}, {"from-hook", "yes"}}));
    EXPECT_EQ(Trace("browser_process_handler").size(), 1u);

    app.reset();
    EXPECT_EQ(cef::LiveCallbackObjects(), 1) << "the emulator keeps the app until cef_shutdown";
    cefapi::cef_shutdown();
    EXPECT_EQ(cef::LiveCallbackObjects(), 0);
    EXPECT_EQ(Trace("cef_shutdown").size(), 1u);
    ExpectCleanAudit();
  }
}

// The application object is optional: a browser process may start without.
TEST_F(EmulatorTest, InitializeTakesNoApplication) {
  cef_settings_t settings{};
  // The size tells the runtime how much of the record it may read, so it must be set even when
  // every other member stays zero.
  settings.size = sizeof settings;
  EXPECT_EQ(cefapi::cef_initialize(nullptr, &settings, nullptr, nullptr), 1);
  // With no app there is nothing to hold, and shutdown must cope with that.
  EXPECT_EQ(FEmulator.Audit().held_references, 0);
  EXPECT_EQ(Trace("cef_initialize").size(), 1u);
  cefapi::cef_shutdown();
  EXPECT_EQ(Trace("cef_shutdown").size(), 1u);
  ExpectCleanAudit();
}

// Follows one object by hand. It starts with one reference, add_ref makes two, the first release
// returns 0 because one remains, and the second returns 1 because it was the last.
TEST_F(EmulatorTest, AuditCountsObjectsAndOverReleases) {
  cef_command_line_t* line = cefapi::cef_command_line_create();
  cef_base_t* base = &line->base;
  EXPECT_EQ(FEmulator.Audit().live_objects, 1);
  base->add_ref(base);
  EXPECT_EQ(base->has_one_ref(base), 0);
  EXPECT_EQ(base->release(base), 0);
  EXPECT_EQ(base->has_one_ref(base), 1);
  EXPECT_EQ(base->release(base), 1);
  EXPECT_EQ(FEmulator.Audit().live_objects, 0);

  // The dead object stays readable: late calls are counted, not harmful.
  EXPECT_EQ(base->release(base), 0);
  // Taking a reference to a dead object does not revive it and is counted like a late release, so
  // together with the line above over_releases is 2.
  base->add_ref(base);
  const emu_audit_t audit = FEmulator.Audit();
  EXPECT_EQ(audit.live_objects, 0);
  EXPECT_EQ(audit.held_references, 0);
  EXPECT_EQ(audit.over_releases, 2);

  // Clears the deliberate counts, so the final audit starts from zero.
  FEmulator.Reset();
  ExpectCleanAudit();
}

// Dead objects are freed in the end (the graveyard is bounded): the audit
// stays exact across many of them, and a late release is still counted.
TEST_F(EmulatorTest, AuditStaysExactAcrossManyDeadObjects) {
  // Each object also owns a switch, so freeing dead objects has contents to release and not just
  // the object itself.
  for (int i = 0; i < 5000; ++i) {
    cef_command_line_t* line = cefapi::cef_command_line_create();
    cef::CefStringIn name(u"switch");
    line->append_switch(line, name.get());
    EXPECT_EQ(line->base.release(&line->base), 1);
  }
  EXPECT_EQ(FEmulator.Audit().live_objects, 0);
  cef_command_line_t* line = cefapi::cef_command_line_create();
  EXPECT_EQ(FEmulator.Audit().live_objects, 1);
  EXPECT_EQ(line->base.release(&line->base), 1);
  // This late release comes right after the death, while the object is still kept. One that died
  // thousands of objects earlier might already be freed and must not be touched.
  EXPECT_EQ(line->base.release(&line->base), 0);
  const emu_audit_t audit = FEmulator.Audit();
  EXPECT_EQ(audit.live_objects, 0);
  EXPECT_EQ(audit.over_releases, 1);
  FEmulator.Reset();
  ExpectCleanAudit();
}

TEST_F(EmulatorTest, TracesLoadAndUnloadWithTheAudit) {
  const fs::path trace = FTemp.path() / "load.jsonl";
  {
    // The environment names the trace file from the library's load on.
    struct TraceVariable {
      explicit TraceVariable(const fs::path& file) {
        platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", file.u16string());
      }
      ~TraceVariable() { platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", u""); }
    } variable(trace);
    const EmulatorLibrary incomplete(/*incomplete=*/true);
    ASSERT_TRUE(incomplete.IsLoaded());
    // One over-release in that copy, to be reported at unload.
    auto create = incomplete.Lookup<cefapi::cef_command_line_create_t*>("cef_command_line_create");
    cef_command_line_t* line = create();
    line->base.release(&line->base);
    line->base.release(&line->base);
  }
  const std::vector<json> events = ReadTrace(trace);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("event"), "library_loaded");
  EXPECT_EQ(events[1].at("event"), "library_unloaded");
  EXPECT_EQ(events[1].at("audit"),
            json({{"live_objects", 0}, {"held_references", 0}, {"over_releases", 1}}));
  // FreeLibrary is told apart from the process's exit on Windows only.
  if (platform::kPathSeparator == u'\\') {
    EXPECT_EQ(events[1].at("at_exit"), false);
  } else {
    EXPECT_FALSE(events[1].contains("at_exit"));
  }
}

}  // namespace
}  // namespace vezav_test
