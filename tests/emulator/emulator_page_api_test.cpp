// What a page finds on its window besides the script engine's built-ins, in
// pages made in-process at a given URL: location and its hash changes,
// navigator from the settings' switches and the defaults, screen, storage
// per origin with its quota, atob and btoa with their exceptions, and the
// dialogs answered as dismissed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/platform.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "runtime/cef_types.h"

namespace vezav_test {
namespace {

using nlohmann::json;
using Browser = cef::CefRef<cef_browser_t>;
using Frame = cef::CefRef<cef_frame_t>;
using Context = cef::CefRef<cef_v8context_t>;

// Pairs a script with the string that Run must give for it. Both members are bare pointers, so
// text built at run time has to live in a local that outlasts the case, as agent and version do in
// the navigator test.
struct Case {
  const char* code;
  const char* expected;
};

class EmulatorPageApiTest : public EmulatorTestBase {
 protected:
  // gtest builds a new fixture for each test, so naming the trace file here, before a test opens
  // its pages, lets a test compare the traced events of one kind as a complete list.
  void SetUp() override {
    EmulatorTestBase::SetUp();
    FEmulator.SetTraceFile(FTemp.path() / "trace.jsonl");
  }

  // A page of browser `id` at `url` and its main-frame context.
  struct Page {
    // Members are destroyed in reverse order of declaration, so the context's reference is
    // released before the browser's.
    Browser browser;
    Context context;
  };
  // Goes from browser to main frame to context and keeps the first and last. A browser that could
  // not be made gives a Page with an empty context, which is why callers assert page.context
  // before they run a script.
  Page Open(int id, const char* url) const {
    const auto create = FEmulator.Lookup<emu_create_browser_at_url_fn>("emu_create_browser_at_url");
    Page page;
    page.browser = Browser(cef::kAdopt, create(id, url, nullptr));
    // Without this return the next line would call through a null browser. The empty context then
    // tells the caller.
    if (!page.browser) return page;
    const Frame frame(cef::kAdopt, page.browser->get_main_frame(page.browser.get()));
    page.context = Context(cef::kAdopt, frame->get_v8context(frame.get()));
    return page;
  }

  // The script's value as a string, or "threw " and the exception's message.
  static std::string Run(const Page& page, const char* code) {
    // dump() turns the code into a quoted, escaped literal, so location.hash runs as
    // String(eval("location.hash")). The inner eval yields the value of the last statement, which
    // lets a case hold several statements, and String makes null, undefined and booleans
    // comparable as text. The eval is a direct one in global code, so a var declared in one case
    // is still there for the next on the same page.
    const std::u16string wrapped = u"String(eval(" + utf::ToUtf16(json(code).dump()) + u"))";
    const cef::CefStringIn text(wrapped);
    // Both start null, so an out parameter that the call leaves alone gives an empty reference
    // below and not a stray pointer.
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    cef_v8context_t* context = page.context.get();
    context->eval(context, text.get(), &result, &exception);
    const cef::CefRef<cef_v8value_t> value(cef::kAdopt, result);
    const cef::CefRef<cef_v8exception_t> thrown(cef::kAdopt, exception);
    // The exception is tested first, because the value is read without a check on the last line
    // and counts as present only when nothing was thrown.
    if (thrown)
      return "threw " + utf::ToUtf8(cef::TakeUserFreeString(thrown->get_message(thrown.get())));
    return utf::ToUtf8(cef::TakeUserFreeString(value->get_string_value(value.get())));
  }

  // Runs the cases in order on one page, so a case sees the variables, storage and URL that
  // earlier ones left, and reordering a table can change its results. EXPECT_EQ lets the rest run
  // after a mismatch and names the script that failed.
  static void ExpectAll(const Page& page, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(page, c.code), c.expected) << c.code;
  }

  // Reads the file anew at each call, so it has to come after the scripts whose events are wanted.
  std::vector<json> Trace(const char* event) const {
    return ReadTrace(FTemp.path() / "trace.jsonl", event);
  }

  TempFolder FTemp;
};

TEST_F(EmulatorPageApiTest, LocationReadsThePagesUrl) {
  struct UrlCase {
    const char* url;
    std::vector<Case> cases;
  };
  const std::vector<UrlCase> pages = {
      {"file:///tmp/dir/page.html?q=1#top",
       {{"location.href", "file:///tmp/dir/page.html?q=1#top"},
        {"location.protocol", "file:"},
        {"location.host + '|' + location.hostname + '|' + location.port", "||"},
        {"location.pathname", "/tmp/dir/page.html"},
        {"location.search", "?q=1"},
        {"location.hash", "#top"},
        {"location.origin", "file://"},
        {"location + ''", "file:///tmp/dir/page.html?q=1#top"},
        {"window.location === location && location.valueOf() === location", "true"}}},
      {"http://User@Example.COM:8080/a/b?#",
       {{"location.host", "example.com:8080"},
        {"location.hostname + ' ' + location.port", "example.com 8080"},
        {"location.origin", "http://example.com:8080"},
        {"location.pathname", "/a/b"},
        {"location.search + location.hash", ""}}},
      {"https://example.com:443",
       {{"location.port + '|' + location.host", "|example.com"},
        {"location.pathname", "/"},
        {"location.origin", "https://example.com"}}},
      {"about:blank",
       {{"location.protocol + ' ' + location.pathname", "about: blank"},
        {"location.origin", "null"}}},
  };
  int id = 1;
  for (const UrlCase& page : pages) {
    SCOPED_TRACE(page.url);
    // The pages get the browser ids 1 to 4, and each page's references end with its turn of the
    // loop, before the next page opens.
    const Page opened = Open(id++, page.url);
    ASSERT_TRUE(opened.context);
    ExpectAll(opened, page.cases);
  }
}

// A hash change stays in the document; another document cannot load
// without a browser process (or is not local): refused and traced, and the
// page stays where it is.
TEST_F(EmulatorPageApiTest, AHashChangeStaysAndANavigationIsRefused) {
  const Page page = Open(1, "file:///tmp/dir/page.html?q=1#top");
  ASSERT_TRUE(page.context);
  // The cases build on one another. Setting the hash to '' leaves a bare # in href while
  // location.hash reads "", and that # is still there after other.html is refused. Assigning the
  // same URL without its # counts as a load and not as a hash change. The search case yields 'z'
  // because an assignment has the value of its right side, not because the page moved.
  ExpectAll(page,
            {
                {"location.hash = 'next'; location.href", "file:///tmp/dir/page.html?q=1#next"},
                {"location.hash = '#two'; location.hash", "#two"},
                {"location.href = '#three'; location.hash", "#three"},
                {"location = '#four'; location.href", "file:///tmp/dir/page.html?q=1#four"},
                {"location.hash = ''; location.href + ' ' + location.hash",
                 "file:///tmp/dir/page.html?q=1# "},
                {"location = 'other.html'; location.href", "file:///tmp/dir/page.html?q=1#"},
                {"location.assign('../up.html?x#y'); location.pathname", "/tmp/dir/page.html"},
                {"location.href = 'file:///tmp/dir/page.html?q=1'; location.hash", ""},
                {"location.search = 'z'", "z"},
                {"location.reload()", "undefined"},
                {"location.href = 'HTTP://example.com/'; location.protocol", "file:"},
                {"location.replace()",
                 "threw Uncaught TypeError: Failed to execute 'replace' on 'Location': 1 "
                 "argument required, but only 0 present."},
            });
  // The frame's URL follows the fragment.
  const Frame frame(cef::kAdopt, page.browser->get_main_frame(page.browser.get()));
  EXPECT_EQ(utf::ToUtf8(cef::TakeUserFreeString(frame->get_url(frame.get()))),
            "file:///tmp/dir/page.html?q=1#");
  // A page with no browser process behind it loads nothing.
  const std::vector<json> refused = Trace("navigation_refused");
  // Builds the expected trace line for browser 1, the id given to Open above. The reason defaults
  // to the one that five of the six refusals share.
  const auto entry = [](const char* url, const char* by,
                        const char* reason = "no_browser_process") {
    return json({{"browser", 1}, {"url", url}, {"by", by}, {"reason", reason}});
  };
  const std::vector<json> expected = {
      entry("file:///tmp/dir/other.html", "href"),
      entry("file:///tmp/up.html?x#y", "assign"),
      entry("file:///tmp/dir/page.html?q=1", "href"),
      entry("file:///tmp/dir/page.html?z#", "search"),
      entry("file:///tmp/dir/page.html?q=1#", "reload"),
      entry("HTTP://example.com/", "href", "not_local"),
  };
  // An assertion and not an expectation, because the loop indexes expected by the positions of
  // refused and would run past its end if more lines were traced.
  ASSERT_EQ(refused.size(), expected.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    json fields = refused[i];
    // The event name is the same for the whole list and the process id differs from run to run, so
    // both go before the comparison.
    fields.erase("event");
    fields.erase("pid");
    EXPECT_EQ(fields, expected[i]);
  }
}

std::string DefaultUserAgent() {
  // The path separator tells the platforms apart at run time: a backslash means Windows, and
  // anything else is taken as Linux.
  const bool windows = platform::kPathSeparator == u'\\';
  // The first piece is made a std::string so that + joins text; two plain literals cannot be
  // added.
  return std::string("Mozilla/5.0 (") + (windows ? "Windows NT 6.1" : "X11; Linux x86_64") +
         ") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/49.0.2623.110 Safari/537.36";
}

TEST_F(EmulatorPageApiTest, NavigatorAndScreenByDefault) {
  const Page page = Open(1, "about:blank");
  ASSERT_TRUE(page.context);
  const bool windows = platform::kPathSeparator == u'\\';
  // Kept in a local, as is version below, because the cases hold only the c_str() pointers and
  // read them while ExpectAll runs.
  const std::string agent = DefaultUserAgent();
  // Drops the 8 characters of "Mozilla/", so appVersion starts at "5.0 (".
  const std::string version = agent.substr(8);
  // The assignment to userAgent must have no effect and must not throw either, since the
  // comparison after it has to run and give false. The available height of 1040 is the one that
  // the view's innerHeight repeats in a later test.
  ExpectAll(page, {
                      {"navigator.userAgent", agent.c_str()},
                      {"navigator.appVersion", version.c_str()},
                      {"navigator.platform", windows ? "Win32" : "Linux x86_64"},
                      {"navigator.language + ' ' + navigator.languages.join()", "en-US en-US"},
                      {"[navigator.onLine, navigator.cookieEnabled, navigator.appName, "
                       "navigator.appCodeName, navigator.vendor, navigator.product].join()",
                       "true,true,Netscape,Mozilla,Google Inc.,Gecko"},
                      {"navigator.userAgent = 'x'; navigator.userAgent === 'x'", "false"},
                      {"[screen.width, screen.height, screen.availWidth, screen.availHeight, "
                       "screen.colorDepth, screen.pixelDepth].join()",
                       "1920,1080,1920,1040,24,24"},
                  });
}

// The settings' user agent and locale reach the page through the command
// line's switches, as the runtime passes them to its renderers (in-process
// here, where the renderer shares the browser's command line).
TEST_F(EmulatorPageApiTest, NavigatorFollowsTheSettingsUserAgentAndLocale) {
  // Set before cef_initialize so that the host's own switch is there to be kept. The trace below
  // must show it next to the two that come from the settings.
  FEmulator.SetCommandLine("host --renderer-process-limit=1");
  cef_settings_t settings{};
  // The C API's structures carry their own size, which the caller fills in.
  settings.size = sizeof settings;
  // The two assignments below copy the string structures, that is pointer and length, and not the
  // characters. Both objects therefore have to outlive the cef_initialize call.
  const cef::CefStringIn agent(u"Mozilla/5.0 Agent/7"), locale(u"de");
  settings.user_agent = *agent.get();
  settings.locale = *locale.get();
  ASSERT_EQ(cefapi::cef_initialize(nullptr, &settings, nullptr, nullptr), 1);
  const std::vector<json> lines = Trace("command_line");
  ASSERT_EQ(lines.size(), 1u);
  // user_agent arrives as the switch user-agent and locale as lang. JSON objects compare by key,
  // so the order of the switches does not matter here.
  EXPECT_EQ(lines[0].at("switches"), json({{"renderer-process-limit", "1"},
                                           {"user-agent", "Mozilla/5.0 Agent/7"},
                                           {"lang", "de"}}));
  {
    // The page lives in a block of its own so that its browser and context references are released
    // before cef_shutdown, as CEF requires.
    const Page page = Open(1, "about:blank");
    ASSERT_TRUE(page.context);
    // The single locale gives both language and a languages list of one entry. appVersion is again
    // the agent without its "Mozilla/".
    ExpectAll(page, {{"navigator.userAgent", "Mozilla/5.0 Agent/7"},
                     {"navigator.appVersion", "5.0 Agent/7"},
                     {"navigator.language + ' ' + navigator.languages.join()", "de de"}});
  }
  cefapi::cef_shutdown();
}

// localStorage is the origin's, shared by its pages; sessionStorage the
// page's own. Keys and values are strings, listed in key order.
TEST_F(EmulatorPageApiTest, StorageIsPerOriginAndSessionStorageAlsoPerPage) {
  const Page first = Open(11, "file:///a/one.html");
  const Page second = Open(12, "file:///b/two.html#x");
  const Page web = Open(13, "http://storage.example/");
  const Page blank = Open(14, "about:blank");
  ASSERT_TRUE(first.context && second.context && web.context && blank.context);
  // Values go through string conversion: the object is stored as what its toString returns, and
  // undefined as the nine letters of its name, hence typeof string. Key a was set after b but
  // comes first in key order, so key(0) is a, key(1) is b, and the indexes 2 and -1 give null.
  ExpectAll(first,
            {
                {"localStorage.setItem('b', {toString: function () { return 'obj'; }}); "
                 "localStorage.setItem('a', undefined); localStorage.length",
                 "2"},
                {"sessionStorage.setItem('s', 1); sessionStorage.getItem('s')", "1"},
                {"typeof localStorage.getItem('a') + ' ' + localStorage.key(0)", "string a"},
                {"localStorage.key(1) + ' ' + localStorage.key(2) + ' ' + "
                 "localStorage.key(-1)",
                 "b null null"},
                {"localStorage instanceof Storage && !(sessionStorage === localStorage)", "true"},
            });
  // Another page of the same origin sees what the first one stored, but not its session item.
  // Removing b here is what the first page has to notice further down.
  ExpectAll(second,
            {
                {"localStorage.getItem('b') + ' ' + localStorage.getItem('a')", "obj undefined"},
                {"sessionStorage.getItem('s') + ' ' + sessionStorage.length", "null 0"},
                {"localStorage.removeItem('b'); localStorage.length", "1"},
            });
  ExpectAll(web, {
                     {"localStorage.getItem('a') + ' ' + localStorage.length", "null 0"},
                     {"localStorage.setItem('a', 'web'); localStorage.getItem('a')", "web"},
                 });
  // Back on the first page, b is gone through the second page's removal, while a still holds the
  // text undefined. clear() empties the one area it is called on, so the result is 0 local items
  // and still 1 session item.
  ExpectAll(first,
            {
                {"localStorage.getItem('a') + ' ' + localStorage.getItem('b')", "undefined null"},
                {"localStorage.clear(); localStorage.length + ' ' + "
                 "sessionStorage.length",
                 "0 1"},
                {"localStorage.getItem()",
                 "threw Uncaught TypeError: Failed to execute 'getItem' on 'Storage': 1 "
                 "argument required, but only 0 present."},
                {"localStorage.setItem('k')",
                 "threw Uncaught TypeError: Failed to execute 'setItem' on 'Storage': 2 "
                 "arguments required, but only 1 present."},
                {"Storage.prototype.getItem.call({}, 'a')",
                 "threw Uncaught TypeError: Illegal invocation"},
            });
  // The first page's clear() must not reach the area of another origin, even though both used the
  // key a.
  EXPECT_EQ(Run(web, "localStorage.getItem('a')"), "web");
  // Reading the property is enough to throw; no method has to be called. Code 18 is the DOM's
  // number for SecurityError.
  ExpectAll(blank,
            {
                {"localStorage",
                 "threw Uncaught SecurityError: Failed to read the 'localStorage' property "
                 "from 'Window': Access is denied for this document."},
                {"try { sessionStorage } catch (e) { e.name + ' ' + e.code }", "SecurityError 18"},
            });
}

// An area holds 5 Mi UTF-16 units of keys and values; a write that would
// grow it past that fails with the runtime's exception, one that does not
// grow it always succeeds.
TEST_F(EmulatorPageApiTest, StorageOverItsQuotaThrowsQuotaExceededError) {
  const Page page = Open(1, "http://quota.example/");
  ASSERT_TRUE(page.context);
  // The quota is 5 * 1024 * 1024 = 5242880 units. The key big takes 3, so a value of 5242877 fills
  // the area exactly, and then even the key c with an empty value is 1 too many. Shortening the
  // value by one more unit makes room for c. The last case fills sessionStorage while localStorage
  // is full, which works only if the two are counted apart.
  ExpectAll(page,
            {
                {"var filler = 'x'; while (filler.length < 5 * 1024 * 1024) "
                 "filler += filler; filler = filler.slice(0, 5 * 1024 * 1024); "
                 "localStorage.setItem('big', "
                 "filler.slice(3)); localStorage.getItem('big').length",
                 "5242877"},
                {"localStorage.setItem('c', '')",
                 "threw Uncaught QuotaExceededError: Failed to execute 'setItem' on "
                 "'Storage': Setting the value of 'c' exceeded the quota."},
                {"try { localStorage.setItem('big', filler) } catch (e) { "
                 "[e instanceof DOMException, e instanceof Error, e.name, e.code, "
                 "DOMException.QUOTA_EXCEEDED_ERR].join() }",
                 "true,true,QuotaExceededError,22,22"},
                {"localStorage.setItem('big', filler.slice(4)); localStorage.setItem('c', "
                 "''); localStorage.length",
                 "2"},
                {"sessionStorage.setItem('big', filler.slice(3)); sessionStorage.length", "1"},
            });
}

TEST_F(EmulatorPageApiTest, Base64AsChrome49WithItsExceptions) {
  const Page page = Open(1, "about:blank");
  ASSERT_TRUE(page.context);
  // The message is the same for the four malformed inputs, whatever is wrong with them.
  const char* badDecode =
      "threw Uncaught InvalidCharacterError: Failed to execute 'atob' on 'Window': The string to "
      "be decoded is not correctly encoded.";
  // Missing padding and whitespace are accepted: YQ, YWI= and the spaced YWJj decode to a, ab and
  // abc, joined as aababc. Refused are too much padding (YQ===), a lone character whose 6 bits
  // cannot make a byte (Y), data after the padding (YQ=a) and a character outside the alphabet
  // (Y-Q=). Doubled backslashes leave the escapes for the script to interpret. The loop over 256
  // codes takes each byte value through both directions.
  ExpectAll(page, {
                      {"btoa('') + '|' + btoa('a') + '|' + btoa('ab') + '|' + btoa('abc')",
                       "|YQ==|YWI=|YWJj"},
                      {"btoa('\\xff\\xfe\\x00') + ' ' + btoa(12)", "//4A MTI="},
                      {"atob('YQ') + atob('YWI=') + atob(' YW\\nJj\\t') + atob('')", "aababc"},
                      {"var all = ''; for (var i = 0; i < 256; i++) all += String.fromCharCode(i); "
                       "atob(btoa(all)) === all",
                       "true"},
                      {"atob('YQ===')", badDecode},
                      {"atob('Y')", badDecode},
                      {"atob('YQ=a')", badDecode},
                      {"atob('Y-Q=')", badDecode},
                      {"btoa('\\u0100')",
                       "threw Uncaught InvalidCharacterError: Failed to execute 'btoa' on "
                       "'Window': The string to be encoded contains characters outside of the "
                       "Latin1 range."},
                      {"try { atob('*') } catch (e) { [e instanceof DOMException, e.name, e.code, "
                       "String(e)].join() }",
                       "true,InvalidCharacterError,5,InvalidCharacterError: Failed to execute "
                       "'atob' on 'Window': The string to be decoded is not correctly encoded."},
                      {"btoa()",
                       "threw Uncaught TypeError: Failed to execute 'btoa' on 'Window': 1 "
                       "argument required, but only 0 present."},
                  });
}

// The page's RegExp.$1 and the other legacy statics are its own last match:
// no call of the window's API, which Chrome writes in C++, changes them, a
// throwing one neither; a match of the page's own made inside such a call
// (a conversion of an argument) counts.
TEST_F(EmulatorPageApiTest, NoCallOfTheWindowsApiChangesThePagesRegExpStatics) {
  const Page page = Open(5, "file:///tmp/site/page.html?q=1#top");
  ASSERT_TRUE(page.context);
  // Sets the statics to known values: $1 is ann, $2 is example, the text before the match is
  // "mail: " and the text after it is " now".
  const std::string match = "/(\\w+)@(\\w+)/.exec('mail: ann@example now'); ";
  // The leading semicolon ends the call under test, and the joined list, as the last expression,
  // becomes the value of the whole script.
  const std::string read =
      "; [RegExp.$1, RegExp.$2, RegExp.$3, RegExp.lastMatch, RegExp.leftContext, "
      "RegExp.rightContext, RegExp.input, RegExp.lastParen, RegExp['$&']].join('|')";
  // The empty field after example is RegExp.$3, since the pattern has two groups.
  const char* kept =
      "ann|example||ann@example|mail: | now|mail: ann@example now|example|ann@example";
  // Calls that throw are wrapped in try, as otherwise the exception would be the outcome and the
  // statics would go unread. Several arguments carry spaces, a tab or URL parts that have to be
  // parsed, and a regular expression run for that on the page's own RegExp would show up in the
  // list read afterwards.
  const char* calls[] = {
      "location.href",
      "location.protocol + location.host + location.pathname + location.search + location.hash",
      "location.origin + String(location) + location.toString()",
      "location.hash = '#next'",
      "location.search = '?q=2'",
      "location.href = ' other.html\\t'",
      "location.assign('../up/there.html?x#y')",
      "location.replace('http://example.com/')",
      "location.reload()",
      "history.pushState(null, '', 'moved.html#m')",
      "try { history.replaceState(null, '', 'http://elsewhere/') } catch (e) {}",
      "atob(' aGk= ')",
      "try { atob('a*') } catch (e) {}",
      "btoa('hi')",
      "try { btoa('\\u0100') } catch (e) {}",
      "setTimeout(function () {}, 0); clearTimeout(setTimeout(function () {}, 5))",
      "localStorage.setItem(' k ', 'v'); localStorage.getItem(' k '); localStorage.key(0)",
      "sessionStorage.removeItem('k'); sessionStorage.length",
      "console.log('a %s', 'b'); console.count(); console.time('t'); console.timeEnd('t')",
      "navigator.userAgent + navigator.languages + screen.width",
      "new TextDecoder(' UTF-8 ').decode(new TextEncoder().encode('x'))",
      "try { new TextEncoder('latin1') } catch (e) {}",
      "matchMedia('(min-width: 1px)').matches; alert('x'); confirm('y'); prompt('z', 'w')",
  };
  for (const char* call : calls) {
    // Match, call and read go in as one script, so every call starts from a fresh match and a call
    // that disturbs the statics cannot spoil the check of the next one.
    EXPECT_EQ(Run(page, (match + call + read).c_str()), kept) << call;
  }
  // The opposite case: atob converts its argument by calling the page's toString, and the match in
  // there is the page's own. On 'xzyx' it gives $1 z, $2 y, the match zy, and x on either side,
  // and this has to replace the values from ann@example.
  EXPECT_EQ(
      Run(page,
          (match + "atob({toString: function () { /(z)(y)/.exec('xzyx'); return 'aGk='; }})" + read)
              .c_str()),
      "z|y||zy|x|x|xzyx|y|zy");
}

// With no window to show them, dialogs are dismissed at once, each traced.
TEST_F(EmulatorPageApiTest, DialogsAreDismissedAndTraced) {
  const Page page = Open(3, "about:blank");
  ASSERT_TRUE(page.context);
  // The last two cases pin down missing text: an undefined message and an absent one are both
  // traced below as an empty string, and the number 7 as the string 7.
  ExpectAll(page, {
                      {"alert('hi')", "undefined"},
                      {"confirm('sure?')", "false"},
                      {"prompt('name?', 'bob')", "null"},
                      {"prompt(undefined, 7)", "null"},
                      {"alert()", "undefined"},
                  });
  std::vector<json> dialogs;
  // Takes a copy of each line, since the event name and the process id are erased before the
  // comparison.
  for (json line : Trace("javascript_dialog")) {
    line.erase("event");
    line.erase("pid");
    dialogs.push_back(line);
  }
  // One line per call in call order. The default text appears for prompt alone, which is the one
  // dialog that takes one.
  const std::vector<json> expected = {
      {{"browser", 3}, {"type", "alert"}, {"message", "hi"}, {"answer", "dismissed"}},
      {{"browser", 3}, {"type", "confirm"}, {"message", "sure?"}, {"answer", "dismissed"}},
      {{"browser", 3},
       {"type", "prompt"},
       {"message", "name?"},
       {"default_prompt_text", "bob"},
       {"answer", "dismissed"}},
      {{"browser", 3},
       {"type", "prompt"},
       {"message", ""},
       {"default_prompt_text", "7"},
       {"answer", "dismissed"}},
      {{"browser", 3}, {"type", "alert"}, {"message", ""}, {"answer", "dismissed"}},
  };
  EXPECT_EQ(dialogs, expected);
}

// A fragment change fires hashchange at the window as a task of its own
// after the script that made it, once per change, onhashchange given the old
// and the new URL (on a page without a DOM too).
TEST_F(EmulatorPageApiTest, AFragmentChangeFiresHashchangeAfterTheScript) {
  // Switched on before the page opens, so that the page's tasks wait until the test moves the
  // clock and the moment between script and event can be observed.
  FEmulator.Lookup<emu_use_virtual_clock_fn>("emu_use_virtual_clock")(1);
  const Page page = Open(1, "file:///tmp/dir/page.html#a");
  ASSERT_TRUE(page.context);
  // Five assignments make three changes: '#b' after 'b' and '#c' after '#c' leave the URL as it
  // was. The list holds nothing but the script's own entry at its end, which shows that no handler
  // ran in between.
  ExpectAll(page, {{"var seen = []; window.onhashchange = function (e) {"
                    " seen.push([e.type, this === window, e.oldURL, e.newURL].join(' ')); };"
                    " location.hash = 'b'; location.hash = '#b'; location.href = '#c';"
                    " location.assign('#c'); location = '#d'; seen.push('script ' + location.hash);"
                    " seen.join('|')",
                    "script #d"}});
  // Moving the clock runs the waiting tasks, and the answer of 3 matches the three real changes.
  EXPECT_EQ(FEmulator.Lookup<emu_advance_clock_fn>("emu_advance_clock")(1), 3);
  // seen is a global made by the earlier script. Each event carries the URLs from before and after
  // its own change and not the final one, although the script had already reached #d when the
  // first event fired.
  ExpectAll(page, {{"seen.join('|')",
                    "script #d|"
                    "hashchange true file:///tmp/dir/page.html#a file:///tmp/dir/page.html#b|"
                    "hashchange true file:///tmp/dir/page.html#b file:///tmp/dir/page.html#c|"
                    "hashchange true file:///tmp/dir/page.html#c file:///tmp/dir/page.html#d"}});
}

// pushState and replaceState change the URL within the document's origin,
// the frame's URL following; another origin is refused.
TEST_F(EmulatorPageApiTest, HistoryChangesTheUrlWithinTheDocumentsOrigin) {
  const Page page = Open(1, "file:///tmp/dir/page.html");
  ASSERT_TRUE(page.context);
  // pushState adds an entry, so length goes from 1 to 2. replaceState without a URL swaps the
  // state and leaves length and URL alone. The refused push must change nothing, which the last
  // case confirms as it reads the same URL after back() and go(-1).
  ExpectAll(
      page,
      {
          {"history.length + ' ' + history.state + ' ' + (history instanceof History)",
           "1 null true"},
          {"history.pushState({n: 1}, '', 'other.html?x#y'); [history.length, history.state.n, "
           "location.href, location.hash].join()",
           "2,1,file:///tmp/dir/other.html?x#y,#y"},
          {"history.replaceState('s', ''); [history.length, history.state, location.href].join()",
           "2,s,file:///tmp/dir/other.html?x#y"},
          {"history.pushState(null, '', 'http://example.com/')",
           "threw Uncaught SecurityError: Failed to execute 'pushState' on 'History': A history "
           "state object with URL 'http://example.com/' cannot be created in a document with "
           "origin 'file://' and URL 'file:///tmp/dir/other.html?x#y'."},
          {"history.replaceState({})",
           "threw Uncaught TypeError: Failed to execute 'replaceState' on 'History': 2 arguments "
           "required, but only 1 present."},
          {"history.back(); history.go(-1); location.href", "file:///tmp/dir/other.html?x#y"},
      });
  // The frame is asked through the C API, outside the script, to show that it reports the pushed
  // URL and not the one the page was opened at.
  const Frame frame(cef::kAdopt, page.browser->get_main_frame(page.browser.get()));
  EXPECT_EQ(cef::TakeUserFreeString(frame->get_url(frame.get())),
            u"file:///tmp/dir/other.html?x#y");
  const Page web = Open(2, "http://example.com/a/b");
  ASSERT_TRUE(web.context);
  // A path that starts with a slash is resolved from the root of the host, so /c replaces /a/b
  // whole.
  ExpectAll(web,
            {{"history.pushState(1, 't', '/c?d'); location.pathname + location.search", "/c?d"}});
}

// No layout: the view is the available screen and never scrolls, no media
// query matches; the replaceable names take what the page gives them.
TEST_F(EmulatorPageApiTest, TheViewIsTheAvailableScreenAndNeverScrolls) {
  const Page page = Open(1, "about:blank");
  ASSERT_TRUE(page.context);
  // 1920 by 1040 is the available screen from the navigator test. The scroll calls are accepted
  // and leave the offsets at 0. The list from matchMedia ends in a comma because addListener
  // returns undefined, which join writes as nothing. name and status turn what they are given into
  // strings, so 7 and null read back as text, while innerWidth simply takes the 5.
  ExpectAll(page, {
                      {"[innerWidth, innerHeight, outerWidth, outerHeight, devicePixelRatio, "
                       "scrollX, scrollY, pageXOffset, pageYOffset].join()",
                       "1920,1040,1920,1040,1,0,0,0,0"},
                      {"scrollTo(0, 500); scrollBy(10, 10); scroll(1, 1); [scrollX, scrollY, "
                       "scrollTo.name].join()",
                       "0,0,scrollTo"},
                      {"innerWidth = 5; innerWidth", "5"},
                      {"var m = matchMedia('(min-width: 1px)'); [m.media, m.matches, "
                       "m instanceof MediaQueryList, m.addListener(function () {})].join()",
                       "(min-width: 1px),false,true,"},
                      {"matchMedia()",
                       "threw Uncaught TypeError: Failed to execute 'matchMedia' on 'Window': 1 "
                       "argument required, but only 0 present."},
                      {"[name, status, String(opener), closed].join('|')", "||null|false"},
                      {"name = 7; status = null; typeof name + name + status", "string7null"},
                  });
}

// getRandomValues fills an integer array's bytes, and only those, from the
// system's entropy, with Chrome 49's exceptions.
TEST_F(EmulatorPageApiTest, CryptoFillsIntegerArraysWithRandomBytes) {
  const Page page = Open(1, "about:blank");
  ASSERT_TRUE(page.context);
  // The call returns the very array it was given. Two arrays of 64 random bytes being equal, or
  // one of 256 values being absent from 65536 bytes, is too unlikely to make the test flaky. The
  // view covers bytes 2 to 5 of an 8-byte buffer, so bytes 0, 1, 6 and 7 have to stay 0. 65536
  // bytes is the largest request that passes, and 65537 the first that fails.
  ExpectAll(
      page,
      {
          {"var a = new Uint32Array(16), b = new Uint32Array(16); "
           "[crypto.getRandomValues(a) === a, crypto.getRandomValues(b) === b, "
           "a.join() !== b.join(), crypto instanceof Crypto].join()",
           "true,true,true,true"},
          {"var all = crypto.getRandomValues(new Uint8Array(65536)), seen = {}, distinct = 0; "
           "for (var i = 0; i < all.length; i++) if (!seen[all[i]]) { seen[all[i]] = 1; "
           "distinct++; } distinct",
           "256"},
          {"var whole = new Uint8Array(8); crypto.getRandomValues(new Uint8Array(whole.buffer, 2, "
           "4)); [whole[0], whole[1], whole[6], whole[7]].join()",
           "0,0,0,0"},
          {"crypto.getRandomValues(new Float32Array(1))",
           "threw Uncaught TypeMismatchError: Failed to execute 'getRandomValues' on 'Crypto': The "
           "provided ArrayBufferView is of type 'Float32', which is not an integer array type."},
          {"crypto.getRandomValues(new DataView(new ArrayBuffer(1)))",
           "threw Uncaught TypeMismatchError: Failed to execute 'getRandomValues' on 'Crypto': The "
           "provided ArrayBufferView is of type 'DataView', which is not an integer array type."},
          {"crypto.getRandomValues(new Uint8Array(65537))",
           "threw Uncaught QuotaExceededError: Failed to execute 'getRandomValues' on 'Crypto': "
           "The ArrayBufferView's byte length (65537) exceeds the number of bytes of entropy "
           "available via this API (65536)."},
          {"crypto.getRandomValues([1])",
           "threw Uncaught TypeError: Failed to execute 'getRandomValues' on 'Crypto': parameter 1 "
           "is not of type 'ArrayBufferView'."},
      });
}

// UTF-8 both ways, as the encoding standard has it: lone surrogates and bad
// sequences become U+FFFD (fatal: a TypeError), a stream keeps what is
// unfinished, the byte order mark goes unless kept; no other encoding.
TEST_F(EmulatorPageApiTest, TextEncoderAndDecoderSpeakUtf8) {
  // The first case also defines the helpers hex and bytes as globals of this page, so it has to
  // stay first and the others have to run on the same page.
  const Page page = Open(1, "about:blank");
  ASSERT_TRUE(page.context);
  // In the malformed input C0 80, ED A0 80 and F4 90 give one U+FFFD per byte, seven in all; 41 is
  // a plain A, and the cut-off E2 82 at the end counts as one. In the streaming case E2 82 gives
  // nothing yet, AC completes the euro sign, and the closing decode() finds nothing left over.
  ExpectAll(
      page,
      {
          {"var hex = function (s) { return Array.prototype.map.call(s, function (c) {"
           " return c.charCodeAt(0).toString(16); }).join(' '); };"
           " var bytes = function (list) { return new Uint8Array(list); };"
           " Array.prototype.join.call(new TextEncoder().encode('a\\u00e9\\u20ac\\ud83d\\ude00"
           "\\ud800z'))",
           "97,195,169,226,130,172,240,159,152,128,239,191,189,122"},
          {"new TextEncoder().encode().length + ' ' + new TextEncoder('utf-8').encoding",
           "0 utf-8"},
          {"hex(new TextDecoder().decode(bytes([0xEF, 0xBB, 0xBF, 0x61, 0xC3, 0xA9, 0xF0, 0x9F, "
           "0x98, 0x80])))",
           "61 e9 d83d de00"},
          {"hex(new TextDecoder('utf-8', {ignoreBOM: true}).decode(bytes([0xEF, 0xBB, 0xBF])))",
           "feff"},
          {"hex(new TextDecoder().decode(bytes([0xC0, 0x80, 0xED, 0xA0, 0x80, 0xF4, 0x90, 0x41, "
           "0xE2, 0x82])))",
           "fffd fffd fffd fffd fffd fffd fffd 41 fffd"},
          {"var d = new TextDecoder(' UTF8 '); [d.encoding, d.decode(bytes([0xE2, 0x82]), "
           "{stream: true}), d.decode(bytes([0xAC]).buffer), d.decode()].join('|')",
           "utf-8||\u20ac|"},
          {"new TextDecoder('utf-8', {fatal: true}).decode(bytes([0x61, 0xFF]))",
           "threw Uncaught TypeError: Failed to execute 'decode' on 'TextDecoder': The encoded "
           "data was not valid."},
          {"new TextDecoder('latin1')",
           "threw Uncaught RangeError: Failed to construct 'TextDecoder': The encoding label "
           "provided ('latin1') is invalid."},
          {"new TextDecoder().decode('text')",
           "threw Uncaught TypeError: Failed to execute 'decode' on 'TextDecoder': No function "
           "was found that matched the signature provided."},
      });
}

// A handler of the system's, which the script never calls here.
class SystemHandler final : public cef::CefCallbackObject<cef_v8handler_t> {};

// One rule for the emulator's own handlers (its console's, its page API's):
// they are emulator objects, counted live while they live (the audit after
// each test holds none left), and a reference the emulator holds on one is
// no held reference. A reference it holds on the system's handler is one.
TEST_F(EmulatorPageApiTest, TheEmulatorsOwnHandlersAreNoHeldReferences) {
  const Page page = Open(1, "file:///tmp/dir/page.html");
  ASSERT_TRUE(page.context);
  // Checked before anything else is made, so that the counts in the loop can be put down to the
  // function created there.
  EXPECT_EQ(FEmulator.Audit().held_references, 0) << "the console's and the page API's handlers";
  cef_v8context_t* context = page.context.get();
  const cef::CefStringIn code(u"console.log");
  cef_v8value_t* got = nullptr;
  cef_v8exception_t* exception = nullptr;
  // Evaluated directly and not through Run, because the function object itself is needed and Run
  // gives back text. The script names console.log without calling it.
  ASSERT_EQ(context->eval(context, code.get(), &got, &exception), 1);
  const cef::CefRef<cef_v8value_t> log(cef::kAdopt, got);
  const cef::CefRef<cef_v8handler_t> console(cef::kAdopt, log->get_function_handler(log.get()));
  ASSERT_TRUE(console);
  // The test's own reference keeps this handler alive through the loop.
  const cef::CefObject<SystemHandler> system = cef::MakeCefObject<SystemHandler>();
  struct HandlerCase {
    const char* whose;
    cef::CefRef<cef_v8handler_t> handler;
    long held;
  };
  // The same steps are taken with either handler, so the different counts come from whose handler
  // it is and not from how the function was made.
  const std::vector<HandlerCase> cases = {{"the console's", console, 0},
                                          {"the system's", system, 1}};
  // A function value can be created only while a context is entered. The exit after the loop
  // balances this call.
  ASSERT_EQ(context->enter(context), 1);
  for (const HandlerCase& c : cases) {
    const cef::CefStringIn name(u"made");
    const cef::CefRef<cef_v8value_t> made(
        cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), c.handler.share()));
    ASSERT_TRUE(made) << c.whose;
    // Counted while made is still alive. It is released at the end of each turn, so a reference
    // taken in one turn does not add to the count of the next.
    EXPECT_EQ(FEmulator.Audit().held_references, c.held) << c.whose;
  }
  EXPECT_EQ(context->exit(context), 1);
}

}  // namespace
}  // namespace vezav_test
