// Structured bench: a page's 10,000-member object through the structured
// get (a tree, decoded in the host) against the same object as JSON text
// through the seed's evaluate (JSON.stringify in the page, nlohmann_json
// parsing the text in the host). Each side runs in a process of its own (this
// program again, with --side), so that each host's and each renderer's peak
// memory is its own; the sides take turns, and the medians of their times
// per request are compared.
// Prints both medians, their ratio (our goal: tree / JSON at most 1.5) and
// the peak memory of both renderers and both hosts.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/browser_session.h"
#include "bench/median.h"
#include "bridge/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kMembers = 10'000;
// Integers, doubles and strings in turn, as a settings or data object has
// them.
constexpr char kPage[] =
    "var big = {};\n"
    "for (var i = 0; i < 10000; i++) {\n"
    "  big['member' + i] = i % 3 == 0 ? i : i % 3 == 1 ? i + 0.5 : 'value ' + i;\n"
    "}\n";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tree-bench: %s\n", what.c_str());
  std::exit(1);
}

void TreeGet(bench::BrowserSession& session) {
  const VezaV::TScriptTreeResult reply =
      session.Scripts().SendAndWait(session.Browser(), {bridge::TScriptKind::Get, u"big"});
  const auto* object = std::get_if<VezaV::TScriptObject>(&reply.Value.Data);
  if (!reply.Answered() || object == nullptr || object->Members.size() != kMembers) {
    Fail("a wrong structured reply: " + VezaV::ScriptTreeResultText(reply).substr(0, 200));
  }
}

void JsonEvaluate(bench::BrowserSession& session) {
  const VezaV::TScriptResult reply = session.Scripts().SendAndWait(
      session.Browser(), {bridge::TBridgeKind::Evaluate, u"JSON.stringify(big)"});
  const auto* text = std::get_if<std::u16string>(&reply.Value.Data);
  if (reply.Status != VezaV::TScriptStatus::Answered || text == nullptr) {
    Fail("a wrong evaluate reply: " + utf::ToUtf8(reply.Error));
  }
  const nlohmann::json parsed = nlohmann::json::parse(utf::ToUtf8(*text));
  if (!parsed.is_object() || parsed.size() != kMembers) Fail("a wrong JSON text");
}

// One side's process: its requests after one unmeasured, then its line
// "SECONDS RENDERER_PEAK HOST_PEAK" on standard output.
int RunSide(const std::string& side, const fs::path& folder, int count) {
  const bool tree = side == "tree";
  if (!tree && side != "json") Fail("no side " + side);
  // The trace of this run alone: its one renderer's end.
  const fs::path trace = folder / ("tree-bench-" + side + "-trace.jsonl");
  fs::remove(trace);
  bench::BrowserSession session(folder / "tree-bench-page.html", trace);
  const auto request = tree ? &TreeGet : &JsonEvaluate;
  request(session);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) request(session);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t rendererPeak = session.Finish();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);  // ru_maxrss: KiB on Linux
  std::printf("%.9f %llu %llu\n", seconds / count, static_cast<unsigned long long>(rendererPeak),
              static_cast<unsigned long long>(usage.ru_maxrss) * 1024ull);
  return 0;
}

struct SideRun {
  double secondsPerRequest;
  double rendererPeak;
  double hostPeak;
};

SideRun RunChild(const char* self, const std::string& side, const fs::path& folder, int count) {
  const platform::ProcessResult run = platform::RunProcess(
      {utf::ToUtf16(self), u"--side", utf::ToUtf16(side), folder.u16string(), utf::Decimal(count)},
      {});
  if (!run.Started || run.ExitCode != 0) Fail("the " + side + " side failed: " + run.StandardError);
  SideRun result{};
  if (std::sscanf(run.StandardOutput.c_str(), "%lf %lf %lf", &result.secondsPerRequest,
                  &result.rendererPeak, &result.hostPeak) != 3) {
    Fail("the " + side + " side printed " + run.StandardOutput);
  }
  return result;
}

double Megabytes(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc == 5 && std::string(argv[1]) == "--side") {
    return RunSide(argv[2], argv[3], std::atoi(argv[4]));
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s work-folder [requests-per-round [rounds]]\n", argv[0]);
    return 2;
  }
  const fs::path folder = fs::path(argv[1]);
  const int count = argc >= 3 ? std::atoi(argv[2]) : 20;
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 5;
  if (count <= 0 || rounds <= 0) Fail("the numbers of requests and rounds must be positive");
  // The browser's document: the runtime runs script only from an HTML page.
  std::ofstream(folder / "tree-bench-page.html", std::ios::binary | std::ios::trunc)
      << "<script>" << kPage << "</script>";

  std::vector<double> tree;
  std::vector<double> json;
  SideRun treePeak{};
  SideRun jsonPeak{};
  for (int round = 0; round < rounds; ++round) {
    const SideRun t = RunChild(argv[0], "tree", folder, count);
    const SideRun j = RunChild(argv[0], "json", folder, count);
    tree.push_back(t.secondsPerRequest);
    json.push_back(j.secondsPerRequest);
    treePeak = {0, std::max(treePeak.rendererPeak, t.rendererPeak),
                std::max(treePeak.hostPeak, t.hostPeak)};
    jsonPeak = {0, std::max(jsonPeak.rendererPeak, j.rendererPeak),
                std::max(jsonPeak.hostPeak, j.hostPeak)};
  }
  const double treeMedian = bench::Median(tree);
  const double jsonMedian = bench::Median(json);
  std::printf(
      "structured, a %zu-member object, %d rounds of %d requests: structured get %.2f ms, "
      "JSON.stringify evaluate and parsing %.2f ms; structured / JSON = %.3f (our goal <= 1.5)\n",
      kMembers, rounds, count, treeMedian * 1e3, jsonMedian * 1e3, treeMedian / jsonMedian);
  std::printf(
      "peak memory: renderer %.1f MB structured, %.1f MB JSON; host %.1f MB structured, %.1f MB "
      "JSON\n",
      Megabytes(treePeak.rendererPeak), Megabytes(jsonPeak.rendererPeak),
      Megabytes(treePeak.hostPeak), Megabytes(jsonPeak.hostPeak));
  return 0;
} catch (const std::exception& error) {
  Fail(error.what());
}
