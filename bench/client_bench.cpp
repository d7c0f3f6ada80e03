// Client benchmark: 10,000 gets of a page's global through the script client
// and the emulator's browser process (a browser of TVezaVClient whose
// renderer is vezav-subprocess), against the same 10,000 gets written
// straight into a renderer's input as channel frames and read back from its
// output. Both sides send one request after another, each once the reply to
// the one before has arrived; only the requests are timed, not the starts,
// and the two take turns.
// Prints requests per second of both, the ratio of their times (our goal:
// at most 1.2) and the peak memory of both renderers and of this process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "bench/browser_session.h"
#include "bridge/protocol.h"
#include "channel/channel.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kPage[] = "var title = 'client bench';\n";
// Must stay equal to the value kPage assigns to title: both sides compare every reply with it and
// end the run on a difference.
constexpr char16_t kTitle[] = u"client bench";

// std::exit does not unwind the stack, so the destructors of the callers' locals, such as the
// child process or the emulator session, do not run.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "client-bench: %s\n", what.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- direct

// The renderer alone, driven as vezav-host drove it: its page given on its
// command line, a request frame into its input, the reply's frame out of its
// output.
class DirectSide {
 public:
  explicit DirectSide(const fs::path& page) {
    if (!FChild.Start({bench::Program(u"vezav-subprocess"), u"--type=renderer",
                       u"--emu-page-script=" + page.u16string()})) {
      Fail("cannot start the renderer: " + utf::ToUtf8(FChild.LastError().Text));
    }
  }

  // Seconds for `count` gets, one after another.
  double Gets(int count) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
      const std::u16string id = utf::ToUtf16(std::to_string(++FSent));
      const channel::Message request{
          std::u16string(bridge::kBridgeRequestName),
          {{id}, {static_cast<int32_t>(bridge::TBridgeKind::Get)}, {std::u16string(u"title")}}};
      if (!FChild.Write(channel::EncodeFrame(request))) Fail("the renderer stopped reading");
      // Whatever else it sends is passed over, as vezav-host printed it.
      for (;;) {
        const std::optional<channel::Message> message = NextMessage();
        if (!message) Fail("the renderer's output ended before reply " + std::to_string(FSent));
        if (message->Name != bridge::kBridgeReplyName || message->Arguments.size() != 3 ||
            message->Arguments[bridge::kBridgeReplyId] != channel::Value{id}) {
          continue;
        }
        if (message->Arguments[bridge::kBridgeReplyResult] !=
            channel::Value{std::u16string(kTitle)}) {
          Fail("a wrong reply from the renderer");
        }
        break;
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // Ends the renderer and answers its peak memory.
  uint64_t Finish() {
    FChild.CloseInput();
    while (NextMessage()) {
    }
    const platform::ChildProcess::Exit exit = FChild.Wait();
    if (exit.ExitCode != 0) Fail("the renderer ended with " + std::to_string(exit.ExitCode));
    return exit.PeakMemoryBytes;
  }

 private:
  std::optional<channel::Message> NextMessage() {
    for (;;) {
      if (std::optional<std::string> payload = FFrames.Next(FBad)) {
        return channel::DecodePayload(*payload);
      }
      if (FBad) return std::nullopt;
      const size_t read = FChild.Read(FBuffer.data(), FBuffer.size());
      if (read == 0) return std::nullopt;
      FFrames.Append(std::string_view(FBuffer).substr(0, read));
    }
  }

  platform::ChildProcess FChild;
  channel::FrameReader FFrames;
  std::string FBuffer = std::string(1 << 16, '\0');
  bool FBad = false;
  int FSent = 0;
};

// ---------------------------------------------------------------- client

// A browser process on the emulator whose gets go through the script
// client.
class ClientSide {
 public:
  ClientSide(const fs::path& page, const fs::path& trace) : FSession(page, trace) {}

  double Gets(int count) {
    VezaV::TScriptClient& scripts = FSession.Scripts();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
      const VezaV::TScriptResult reply =
          scripts.SendAndWait(FSession.Browser(), {bridge::TBridgeKind::Get, u"title"});
      if (reply.Status != VezaV::TScriptStatus::Answered ||
          reply.Value != VezaV::TPlainValue(std::u16string(kTitle))) {
        Fail("a wrong reply through the script client: " + utf::ToUtf8(reply.Error));
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  uint64_t Finish() { return FSession.Finish(); }

 private:
  bench::BrowserSession FSession;
};

// Divides by 1024 twice, so 52428800 bytes print as 50.0.
double Megabytes(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s work-folder [requests]\n", argv[0]);
    return 2;
  }
  const fs::path folder = fs::path(argv[1]);
  const int count = argc == 3 ? std::atoi(argv[2]) : 10000;
  if (count <= 0) Fail("the number of requests must be positive");
  const fs::path page = folder / "client-bench-page.js";
  std::ofstream(page, std::ios::binary | std::ios::trunc) << kPage;
  // The browser's document: the runtime runs script only from an HTML page.
  const fs::path document = folder / "client-bench-page.html";
  std::ofstream(document, std::ios::binary | std::ios::trunc) << "<script>" << kPage << "</script>";
  const fs::path trace = folder / "client-bench-trace.jsonl";
  fs::remove(trace);

  // Both sides take turns, a fifth of the requests at a time, so that what
  // else the machine does falls on both alike.
  constexpr int kRounds = 5;
  DirectSide direct(page);
  ClientSide client(document, trace);
  double directSeconds = 0;
  double clientSeconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int share = count / kRounds + (round < count % kRounds ? 1 : 0);
    if (share == 0) continue;
    directSeconds += direct.Gets(share);
    clientSeconds += client.Gets(share);
  }
  const uint64_t directPeak = direct.Finish();
  const uint64_t clientPeak = client.Finish();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);  // ru_maxrss: KiB on Linux

  std::printf(
      "client, %d gets one after another: script client %.0f requests/s, straight into the "
      "renderer's pipe %.0f requests/s; client time / direct time = %.3f (our goal <= 1.2)\n",
      count, count / clientSeconds, count / directSeconds, clientSeconds / directSeconds);
  std::printf(
      "peak memory: renderer behind the client %.1f MB, renderer driven directly %.1f MB, "
      "this process (the browser side) %.1f MB\n",
      Megabytes(clientPeak), Megabytes(directPeak), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
} catch (const std::exception& error) {
  Fail(error.what());
}
