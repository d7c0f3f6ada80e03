// Page renderer benchmark: what a page's script context costs its renderer,
// the DOM it loads included. vezav-host loads a small HTML page without
// script, pair by pair alternately: once with no request (no context is
// made) and once with one get (the main frame's context is made: the engine,
// the page's language and API, the DOM and its document). Prints the medians
// of both sessions' wall times and renderer peak memory, and of their
// differences.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/median.h"
#include "platform/process.h"

namespace {

using bench::Median;

constexpr char kPage[] =
    "<!DOCTYPE html><html><head><title>bench</title></head>"
    "<body><p id=\"x\">Hello <b>world</b></p><ul><li>one</li><li>two</li></ul></body></html>\n";

struct Session {
  double milliseconds = 0;
  double peakMegabytes = 0;
};

Session RunHost(const std::vector<std::u16string>& commandLine) {
  const auto start = std::chrono::steady_clock::now();
  const platform::ProcessResult result = platform::RunProcess(commandLine, {});
  const auto end = std::chrono::steady_clock::now();
  const nlohmann::json stats = nlohmann::json::parse(result.StandardError, nullptr, false);
  if (!result.Started || result.ExitCode != 0 || !stats.is_object() ||
      !stats.contains("renderer_peak_memory_bytes")) {
    std::fprintf(stderr, "page-bench: vezav-host ended with %d: %s\n", result.ExitCode,
                 result.StandardError.c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          stats["renderer_peak_memory_bytes"].get<double>() / (1024.0 * 1024.0)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s work-folder [pairs]\n", argv[0]);
    return 2;
  }
  const int pairs = argc == 3 ? std::max(std::atoi(argv[2]), 1) : 30;
  const std::string page = std::string(argv[1]) + "/bench-page.html";
  std::ofstream(page, std::ios::binary | std::ios::trunc) << kPage;
  const std::u16string host =
      platform::ExecutableDirectory() + platform::kPathSeparator + u"vezav-host";
  const std::vector<std::u16string> bare{host, u"--page", utf::ToUtf16(page), u"--stats"};
  std::vector<std::u16string> withContext = bare;
  withContext.insert(withContext.end(), {u"--get", u"title"});

  RunHost(bare);  // warms the caches
  std::vector<double> bareMs, contextMs, bareMb, contextMb, extraMs, extraMb;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which one goes first, so that neither always follows the other.
    const Session first = RunHost(i % 2 == 0 ? bare : withContext);
    const Session second = RunHost(i % 2 == 0 ? withContext : bare);
    const Session& b = i % 2 == 0 ? first : second;
    const Session& c = i % 2 == 0 ? second : first;
    bareMs.push_back(b.milliseconds);
    contextMs.push_back(c.milliseconds);
    bareMb.push_back(b.peakMegabytes);
    contextMb.push_back(c.peakMegabytes);
    extraMs.push_back(c.milliseconds - b.milliseconds);
    extraMb.push_back(c.peakMegabytes - b.peakMegabytes);
  }
  std::printf(
      "page renderer over %d pairs: median session without a context %.1f ms (renderer peak"
      " %.1f MB), with the page's context and DOM and one get %.1f ms (%.1f MB); the context"
      " costs %.1f ms and %.1f MB (goal: within 20 ms and 8 MB)\n",
      pairs, Median(bareMs), Median(bareMb), Median(contextMs), Median(contextMb), Median(extraMs),
      Median(extraMb));
  return 0;
}
