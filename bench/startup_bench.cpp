// Start-up benchmark: runs vezav-subprocess and the baseline program (which
// only loads the runtime and calls its sub-process entry) alternately, pair
// by pair, so that drift of the machine hits both alike. Prints the medians
// and the median of the per-pair ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/median.h"
#include "platform/process.h"

namespace {

using bench::Median;

double RunOnce(const std::vector<std::u16string>& commandLine) {
  const auto start = std::chrono::steady_clock::now();
  const platform::ProcessResult result = platform::RunProcess(commandLine, {});
  const auto end = std::chrono::steady_clock::now();
  if (!result.Started || result.ExitCode != 0) {
    std::fprintf(stderr, "%s failed\n", utf::ToUtf8(commandLine[0]).c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::u16string bin = platform::ExecutableDirectory() + platform::kPathSeparator;
  const std::vector<std::u16string> ours{bin + u"vezav-subprocess", u"--type=gpu-process"};
  const std::vector<std::u16string> baseline{bin + u"startup-baseline", u"--type=gpu-process"};

  for (int i = 0; i < 20; ++i) RunOnce(i % 2 == 0 ? ours : baseline);  // warm the caches
  std::vector<double> oursMs, baselineMs, ratios;
  for (int i = 0; i < pairs; ++i) {
    // Alternate which one goes first, so that neither always follows the other.
    const bool oursFirst = i % 2 == 0;
    const double first = RunOnce(oursFirst ? ours : baseline);
    const double second = RunOnce(oursFirst ? baseline : ours);
    oursMs.push_back(oursFirst ? first : second);
    baselineMs.push_back(oursFirst ? second : first);
    ratios.push_back(oursMs.back() / baselineMs.back());
  }
  std::printf(
      "start-up over %d pairs: median vezav-subprocess %.3f ms, baseline %.3f ms; "
      "median ratio %.3f (goal <= 1.10)\n",
      pairs, Median(oursMs), Median(baselineMs), Median(ratios));
  return 0;
}
