// The runtime layer and the platform layer on their own: the entry-point
// table, the generic string operations, error texts, the data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "core/VezaV.Core.App.h"
#include "harness/test_fixtures.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace vezav_test {
namespace {

// Gives a name's zero-based place in the table, or -1 when it is absent, so an unknown name fails
// the comparison instead of reading past the end. The string_view makes the search compare
// characters, not pointers.
int Position(std::string_view name) {
  const auto* begin = std::begin(cefapi::kEntryPointNames);
  const auto* end = std::end(cefapi::kEntryPointNames);
  const auto* found = std::find(begin, end, name);
  return found == end ? -1 : static_cast<int>(found - begin);
}

// A real runtime exports these names exactly so, irregular ones included; a
// typo here would refuse every real library.
TEST(EntryPointTableTest, NamesStandWhereTheRuntimeBindsThem) {
  // Each position fixes how many names stand before it, so one name added or dropped near the
  // front moves the later pairs by one and fails them.
  const std::pair<std::string_view, int> expected[] = {
      {"cef_string_wide_set", 0},
      {"cef_string_userfree_utf16_free", 22},
      {"cef_string_map_alloc", 23},
      {"cef_initialize", 38},
      {"cef_execute_process", 39},
      {"cef_shutdown", 40},
      {"cef_base64encode", 60},
      {"cef_uridecode", 63},
      {"cef_parse_jsonand_return_error", 66},
      {"cef_v8value_create_undefined", 81},
      {"cef_command_line_create", 106},
      {"create_context_shared", 134},
      {"cef_resource_bundle_get_global", 151},
  };
  for (const auto& [name, position] : expected) EXPECT_EQ(Position(name), position) << name;
  // Position 151 needs at least 152 names; 151 prefixed ones and create_context_shared make up
  // that number.
  int prefixed = 0;
  for (const char* name : cefapi::kEntryPointNames) {
    prefixed += std::string_view(name).starts_with("cef_") ? 1 : 0;
  }
  EXPECT_EQ(prefixed, 151) << "only create_context_shared lacks the prefix";
}

TEST(EntryPointTableTest, GenericStringOperationsAreTheUtf16Ones) {
  const EmulatorLibrary emulator;
  ASSERT_TRUE(emulator.IsLoaded());
  emulator.BindEntryPoints();
  EXPECT_TRUE(cefapi::AllEntryPointsBound());
  // These compare the addresses held by two pointers: the generic name must lead to the very
  // function of the UTF-16 one, so that a string made through one can be released through the
  // other.
  EXPECT_EQ(cefapi::cef_string_set, cefapi::cef_string_utf16_set);
  EXPECT_EQ(cefapi::cef_string_clear, cefapi::cef_string_utf16_clear);
  EXPECT_EQ(cefapi::cef_string_userfree_alloc, cefapi::cef_string_userfree_utf16_alloc);
  EXPECT_EQ(cefapi::cef_string_userfree_free, cefapi::cef_string_userfree_utf16_free);
  EXPECT_EQ(cefapi::cef_string_from_ascii, cefapi::cef_string_ascii_to_utf16);
  EXPECT_EQ(cefapi::cef_string_to_utf8, cefapi::cef_string_utf16_to_utf8);
  EXPECT_EQ(cefapi::cef_string_from_utf8, cefapi::cef_string_utf8_to_utf16);
  EXPECT_EQ(cefapi::cef_string_to_wide, cefapi::cef_string_utf16_to_wide);
  EXPECT_EQ(cefapi::cef_string_from_wide, cefapi::cef_string_wide_to_utf16);

  // The UTF-16 "conversions" are copies that the runtime owns.
  {
    // The last character lies outside the basic plane and takes two UTF-16 units, so size() is 9:
    // 7 for the word and its space, 2 for the surrogate pair.
    std::u16string source = u"copied \U0001F600";
    cef::CefStringOut copy;
    ASSERT_NE(cefapi::cef_string_from_utf16(source.data(), source.size(), copy.get()), 0);
    EXPECT_NE(copy.get()->str, source.data());
    // A destructor in the record means that the string owns its buffer; the borrowed text in the
    // next test has none.
    EXPECT_NE(copy.get()->dtor, nullptr);
    // Changing the source after the call shows that the copy shares no characters with it.
    source[0] = u'C';
    EXPECT_EQ(copy.str(), u"copied \U0001F600");
    EXPECT_EQ(cefapi::cef_string_to_utf16, cefapi::cef_string_from_utf16);
  }

  // The pointers are process-wide, so the binding made above would otherwise outlast this test.
  cefapi::ClearEntryPoints();
  EXPECT_FALSE(cefapi::AllEntryPointsBound());
  EXPECT_EQ(cefapi::cef_string_set, nullptr);
}

TEST(RuntimeStringTest, BorrowedTextsAndReturnedStrings) {
  const std::u16string empty;
  // The record only points at the caller's text and carries no destructor, so the text has to
  // outlive it.
  const cef::CefStringIn borrowed(empty);
  EXPECT_NE(borrowed.get()->str, nullptr) << "an empty text is a valid pointer";
  EXPECT_EQ(borrowed.get()->length, 0u);
  EXPECT_EQ(borrowed.get()->dtor, nullptr);
  EXPECT_EQ(cef::CopyCefString(nullptr), u"");
  EXPECT_EQ(cef::TakeUserFreeString(nullptr), u"") << "a null userfree string is empty";
}

TEST(ErrorTextTest, OperatingSystemErrorsKeepCodeAndText) {
  const VezaV::EOSError withCode(
      platform::OsError{126, u"The specified module could not be found"});
  EXPECT_EQ(withCode.Message(),
            u"System Error.  Code: 126.\r\nThe specified module could not be found");
  EXPECT_EQ(withCode.ErrorCode(), 126);
  const VezaV::EOSError percent(platform::OsError{2, u"no %s %d here"});
  EXPECT_EQ(percent.Message(), u"System Error.  Code: 2.\r\nno %s %d here")
      << "a received text is never a format";
  // With code 0 there is no system error to report: the given text is dropped and a fixed sentence
  // takes its place.
  EXPECT_EQ(VezaV::EOSError(platform::OsError{0, u"ignored"}).Message(),
            u"A call to an OS function failed");
  EXPECT_STREQ(VezaV::ECefException(u"Invalid CEF Library version").what(),
               "Invalid CEF Library version");
}

TEST(PlatformTest, CreatesDirectoryTreesAndMasksTheX87Exceptions) {
  const TempFolder temp;
  const std::u16string deep = (temp.path() / "a" / "b" / "c").u16string();
  EXPECT_TRUE(platform::CreateDirectoryTree(deep));
  EXPECT_TRUE(platform::CreateDirectoryTree(deep)) << "an existing tree is fine";
  EXPECT_TRUE(platform::DirectoryExists(deep));

  platform::MaskFloatingPointExceptions();
  // The low six bits of the x87 control word mask its six exceptions, a set bit meaning masked, so
  // 0x3F asks for all six.
  EXPECT_EQ(platform::FloatingPointControlWord() & 0x3F, 0x3F);
}

// A path's file URL: separators as slashes, a drive or a share in its place,
// every byte a URL path (or an HTML attribute) cannot carry percent-encoded
// as UTF-8. Each system has its own paths.
TEST(PlatformTest, APathsFileUrlNamesItExactly) {
  struct Case {
    bool windows;
    const char16_t* path;
    const char16_t* url;
  };
  const Case cases[] = {
      {true, u"C:\\Pages\\page.html", u"file:///C:/Pages/page.html"},
      {true, u"\\\\server\\share\\a b.js", u"file://server/share/a%20b.js"},
      {true, u"Z:\\x\\100% #\u00e9.html", u"file:///Z:/x/100%25%20%23%C3%A9.html"},
      {false, u"/home/user/page.html", u"file:///home/user/page.html"},
      {false, u"/tmp/a b/100%#?.html", u"file:///tmp/a%20b/100%25%23%3F.html"},
      {false, u"/tmp/back\\slash\"q\"'&<>.js", u"file:///tmp/back%5Cslash%22q%22%27%26%3C%3E.js"},
      {false, u"/tmp/\u00e9\u6f22/~-._!$()*+,;=:@.js",
       u"file:///tmp/%C3%A9%E6%BC%A2/~-._!$()*+,;=:@.js"},
  };
  const bool windows = platform::kPathSeparator == u'\\';
  for (const Case& c : cases) {
    if (c.windows != windows) continue;
    EXPECT_EQ(utf::ToUtf8(platform::FileUrl(c.path)), utf::ToUtf8(c.url));
  }
  // A relative path is the current folder's.
  EXPECT_EQ(platform::FileUrl(u"page.html"),
            platform::FileUrl((std::filesystem::current_path() / "page.html").u16string()));
}

// A library that cannot be loaded says why with a code that means it: a
// missing file, and a file that is no library.
TEST(PlatformTest, ALibraryThatCannotBeLoadedSaysWhy) {
  const TempFolder temp;
  const std::filesystem::path notALibrary = temp.path() / "not-a-library.bin";
  std::ofstream(notALibrary) << std::string(256, 'x');
  const bool windows = platform::kPathSeparator != u'/';
  struct Case {
    std::u16string file;
    int code;
    std::u16string_view text;
  };
  const Case cases[] = {
      {(temp.path() / "missing-library").u16string(), windows ? 126 : 2,
       windows ? u"" : u"cannot open shared object file: No such file or directory"},
      {notALibrary.u16string(), windows ? 193 : 8, windows ? u"" : u"invalid ELF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.file));
    EXPECT_EQ(platform::OpenLibrary(c.file), nullptr);
    const base::OsError error = platform::LastLoadError();
    EXPECT_EQ(error.Code, c.code);
    EXPECT_NE(error.Text.find(c.text), std::u16string::npos) << utf::ToUtf8(error.Text);
    EXPECT_FALSE(error.Text.empty());
  }
}

// The Linux stand-in for the local application-data folder.
TEST(PlatformTest, LocalAppDataFollowsXdgDataHomeThenHome) {
  if (platform::kPathSeparator != u'/') GTEST_SKIP() << "the shell answers on Windows";
  const std::u16string savedXdg = platform::EnvironmentValue(u"XDG_DATA_HOME");
  const std::u16string savedHome = platform::EnvironmentValue(u"HOME");
  struct Case {
    std::u16string xdg, home, expected;
  };
  const Case cases[] = {
      {u"/data/xdg/", u"/home/u", u"/data/xdg"},
      {u"relative/xdg", u"/home/u", u"/home/u/.local/share"},
      {u"", u"/home/u", u"/home/u/.local/share"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    platform::SetEnvironmentValue(u"XDG_DATA_HOME", c.xdg);
    platform::SetEnvironmentValue(u"HOME", c.home);
    EXPECT_EQ(platform::LocalAppDataFolder(), c.expected);
  }
  platform::SetEnvironmentValue(u"XDG_DATA_HOME", savedXdg);
  platform::SetEnvironmentValue(u"HOME", savedHome);
}

// The shell's folder is the one Vista and later also name in LOCALAPPDATA
// (XP sets no such variable).
TEST(PlatformTest, LocalAppDataIsTheShellsFolder) {
  if (platform::kPathSeparator != u'\\') GTEST_SKIP() << "the shell answers on Windows only";
  const std::u16string folder = platform::LocalAppDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'\\');
  EXPECT_TRUE(platform::DirectoryExists(folder));
  const std::u16string variable = platform::EnvironmentValue(u"LOCALAPPDATA");
  if (!variable.empty()) {
    EXPECT_EQ(folder, variable);
  }
}

// Two threads add under the lock; one unguarded read-modify-write would
// lose updates.
TEST(PlatformTest, LockExcludesOtherThreads) {
  platform::Lock lock;
  // A plain long, neither atomic nor volatile: the lock alone orders the two threads' reads and
  // writes.
  long counter = 0;
  constexpr long kRounds = 200000;
  auto add = [&] {
    for (long i = 0; i < kRounds; ++i) {
      const platform::ScopedLock scope(lock);
      counter = counter + 1;
    }
  };
  std::thread other(add);
  add();
  // The join comes before the read, so the counter is final and needs no lock there: 2 * 200000 =
  // 400000.
  other.join();
  EXPECT_EQ(counter, 2 * kRounds);
}

// The script client's wait: a sleep lasts its time on the steady clock, in
// microseconds (a wrong unit would be off a thousandfold), and the clock
// never goes back.
TEST(PlatformTest, ASleepLastsItsTimeOnTheSteadyClock) {
  const uint64_t start = platform::SteadyMicroseconds();
  platform::YieldThread();
  EXPECT_GE(platform::SteadyMicroseconds(), start);
  platform::SleepMilliseconds(20);
  const uint64_t elapsed = platform::SteadyMicroseconds() - start;
  // The system may wake a sleeper up to a timer tick's rounding early.
  EXPECT_GE(elapsed, 18000u);
  EXPECT_LT(elapsed, 10000000u);
}

}  // namespace
}  // namespace vezav_test
