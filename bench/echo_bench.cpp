// Huge echoes: one vezav-host session whose requests carry an identifier and
// a name as long as a request the runtime carries may hold (its 128 MiB per
// message). A reply echoes both (the name in E1's text): the renderer cuts
// them, so the replies are small. Checks that every request got its reply,
// cut as the bridge cuts echoed text, and prints how long the session took
// and the renderer's peak memory.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bridge/protocol.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

// The runtime sends a process message whose payload (its name, then every
// argument with its type and length) takes at most this many bytes.
constexpr size_t kMessageLimitBytes = 128u << 20;
// A message's bytes besides its huge or cut texts: the message name, the
// kind or result, a short identifier, text or error wording, their types and
// lengths.
constexpr size_t kRestBytes = 4096;
// The huge texts, in UTF-16 units of two bytes each: a request carries one.
constexpr size_t kHugeUnits = (kMessageLimitBytes - kRestBytes) / 2;
// A reply carries the cut identifier and an error text around the cut name.
static_assert(2 * 2 * (bridge::kBridgeMaxEchoedUnits + 1) + kRestBytes < kMessageLimitBytes,
              "A reply of two cut echoes and a short rest must fit into one message.");

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "echo-bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Fail("cannot write " + path);
}

std::vector<nlohmann::json> Lines(const std::string& output) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(nlohmann::json::parse(output.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s work-folder\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string page = folder + "/echo-page.js";
  const std::string file = folder + "/echo-requests.jsonl";
  WriteFile(page, "var n = 42;\n");
  const std::string huge(kHugeUnits, 'x');
  // The identifier goes in a message line as the host wrote it: the script
  // client's own would be a number.
  const nlohmann::json hugeId = {{"message", utf::ToUtf8(bridge::kBridgeRequestName)},
                                 {"arguments",
                                  {{{"type", "string"}, {"value", huge}},
                                   {{"type", "int"}, {"value", 0}},
                                   {{"type", "string"}, {"value", "n"}}}}};
  WriteFile(file, hugeId.dump() + "\n" +
                      // The ')' ends the evaluation fallback at once.
                      nlohmann::json{{"get", ")" + huge}, {"id", "name"}}.dump() + "\n" +
                      nlohmann::json{{"get", "n"}, {"id", "after"}}.dump() + "\n");

  const std::u16string host = platform::ExecutableDirectory() + platform::kPathSeparator +
                              u"vezav-host" + platform::kExecutableSuffix;
  const platform::ProcessResult result =
      platform::RunProcess({host, u"--page", utf::ToUtf16(page), u"--timeout", u"1200",
                            u"--requests", utf::ToUtf16(file), u"--stats"},
                           {});
  if (!result.Started || result.ExitCode != 0) {
    Fail("vezav-host ended with " + std::to_string(result.ExitCode) + ": " + result.StandardError);
  }
  const std::string cut = std::string(bridge::kBridgeMaxEchoedUnits, 'x') + "\xE2\x80\xA6";
  const std::vector<nlohmann::json> replies = Lines(result.StandardOutput);
  const std::vector<nlohmann::json> expected = {
      {{"id", cut}, {"type", "int"}, {"value", 42}, {"error", ""}},
      {{"id", "name"},
       {"type", "null"},
       {"value", nullptr},
       {"error", "变量 )" + cut.substr(1) + " 不存在或类型不匹配"}},
      {{"id", "after"}, {"type", "int"}, {"value", 42}, {"error", ""}},
  };
  if (replies != expected) Fail("the replies are not the three expected, cut");
  const nlohmann::json stats = nlohmann::json::parse(result.StandardError, nullptr, false);
  if (!stats.is_object() || !stats.contains("renderer_peak_memory_bytes")) {
    Fail("no statistics from vezav-host: " + result.StandardError);
  }
  std::printf(
      "huge echoes, an identifier and a name of %zu units each through vezav-host: %.1f s,"
      " renderer peak %.1f MB\n",
      kHugeUnits, stats.value("elapsed_seconds", 0.0),
      stats["renderer_peak_memory_bytes"].get<double>() / (1024.0 * 1024.0));
  return 0;
}
