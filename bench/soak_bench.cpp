// Soak benchmark: one renderer session through vezav-host, serving a long
// stream of mixed requests (get, set, has and evaluate of strings, numbers,
// booleans, objects, arrays, missing names and throwing scripts), against a
// short session of the same mix. The renderer's peak memory must stay flat:
// nothing a request leaves behind may pile up over a session.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

constexpr char kPage[] = R"(var title = 'soak';
var count = 0;
var ratio = 0.25;
var flag = false;
var settings = {window: {width: 800, height: 600}, theme: 'dark', tags: ['a', 'b', 'c']};
var list = [1, 2.5, 'three', [4, 5], {six: 6}];
var big = 3000000000;
var unicode = '\u4e2d\u6587 \ud83d\ude00';
)";

// The i-th request of the mix: every kind, every value kind, both outcomes.
nlohmann::json MixedRequest(size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 16) {
    case 0:
      return {{"get", "title"}};
    case 1:
      return {{"set", "title"}, {"value", "title " + n}};  // a new string every time
    case 2:
      return {{"get", "settings"}};
    case 3:
      return {{"set", "count"}, {"value", static_cast<int>(i)}};
    case 4:
      return {{"get", "count"}};
    case 5:
      return {{"has", "settings"}};
    case 6:
      return {{"has", "missing" + n}};
    case 7:
      return {{"eval", "count * 2 + " + n}};
    case 8:
      return {{"eval", "settings.window.width + ratio"}};
    case 9:
      return {{"eval", "'text ' + " + n + " + unicode"}};
    case 10:
      return {{"get", "list"}};
    case 11:
      return {{"get", "missing" + n}};  // the E1 error
    case 12:
      return {{"eval", "throw new Error('soak " + n + "')"}};  // the E2 error
    case 13:
      return {{"set", "ratio"}, {"value", 0.5 + static_cast<double>(i)}};
    case 14:
      return {{"set", "flag"}, {"value", i % 32 == 14}};
    default:
      return {{"eval", "[settings.theme, list.length, big, flag, {k: " + n + "}]"}};
  }
}

struct SessionResult {
  double seconds = 0;
  double requestsPerSecond = 0;
  double peakMegabytes = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "soak-bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Fail("cannot write " + path);
}

SessionResult RunSession(const std::u16string& bin, const std::string& folder, size_t requests) {
  const std::string page = folder + "/soak-page.js";
  const std::string file = folder + "/soak-" + std::to_string(requests) + ".jsonl";
  WriteFile(page, kPage);
  std::string lines;
  for (size_t i = 0; i < requests; ++i) lines += MixedRequest(i).dump() + "\n";
  WriteFile(file, lines);

  const platform::ProcessResult result =
      platform::RunProcess({bin + u"vezav-host", u"--page", utf::ToUtf16(page), u"--requests",
                            utf::ToUtf16(file), u"--stats"},
                           {});
  if (!result.Started || result.ExitCode != 0) {
    Fail("vezav-host ended with " + std::to_string(result.ExitCode) + ": " + result.StandardError);
  }
  // Every request is answered: one reply line each.
  size_t replies = 0;
  for (const char c : result.StandardOutput) replies += c == '\n' ? 1 : 0;
  if (replies != requests) {
    Fail(std::to_string(replies) + " replies to " + std::to_string(requests) + " requests");
  }
  const nlohmann::json stats = nlohmann::json::parse(result.StandardError, nullptr, false);
  if (!stats.is_object() || !stats.contains("renderer_peak_memory_bytes")) {
    Fail("no statistics from vezav-host: " + result.StandardError);
  }
  SessionResult session;
  session.seconds = stats.value("elapsed_seconds", 0.0);
  session.requestsPerSecond = stats.value("requests_per_second", 0.0);
  session.peakMegabytes = stats["renderer_peak_memory_bytes"].get<double>() / (1024.0 * 1024.0);
  return session;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s work-folder\n", argv[0]);
    return 2;
  }
  const std::u16string bin = platform::ExecutableDirectory() + platform::kPathSeparator;
  const size_t shortCount = 1000, longCount = 100000;
  const SessionResult shortRun = RunSession(bin, argv[1], shortCount);
  const SessionResult longRun = RunSession(bin, argv[1], longCount);
  std::printf(
      "soak, mixed requests in one session: %zu requests: renderer peak %.1f MB, %.0f requests/s;"
      " %zu requests: renderer peak %.1f MB, %.0f requests/s; growth %.1f MB"
      " (goal: within a few MB)\n",
      shortCount, shortRun.peakMegabytes, shortRun.requestsPerSecond, longCount,
      longRun.peakMegabytes, longRun.requestsPerSecond,
      longRun.peakMegabytes - shortRun.peakMegabytes);
  return 0;
}
