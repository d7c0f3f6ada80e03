#include "tools/host_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "base/utf.h"
#include "platform/process.h"
#include "tools/host_exit_codes.h"
#include "tools/host_replies.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait the clock's arithmetic holds with room to spare (about 31
// years); a longer timeout waits this long, where the sum would overflow and
// end at once.
constexpr double kLongestWaitSeconds = 1e9;

void Complain(const std::string& text) {
  std::fprintf(stderr, "vezav-host: %s\n", text.c_str());
}

class Session {
 public:
  explicit Session(const Options& options) : FOptions(options) {}
  ~Session() {
    {
      std::lock_guard lock(FMutex);
      FFinished = true;
    }
    FChanged.notify_all();
    // A reader still running ends with the child's output.
    if (FReader.joinable() || FWatchdog.joinable()) FChild.Kill();
    if (FReader.joinable()) FReader.join();
    if (FWatchdog.joinable()) FWatchdog.join();
  }

  int Run() {
    std::vector<std::u16string> commandLine{FOptions.subprocess, u"--type=renderer"};
    if (!FOptions.page.empty()) commandLine.push_back(u"--emu-page-script=" + FOptions.page);
    if (!FChild.Start(commandLine)) {
      const platform::OsError error = FChild.LastError();
      Complain("cannot start the renderer " + utf::ToUtf8(FOptions.subprocess) + ": " +
               utf::ToUtf8(error.text) + " (" + std::to_string(error.code) + ")");
      return kCannotStart;
    }
    FReader = std::thread([this] { ReadMessages(); });
    FWatchdog = std::thread([this] { Watch(); });

    const Clock::time_point firstSent = Clock::now();
    for (const Request& request : FOptions.requests) {
      Arm(request.label);
      if (!FChild.Write(channel::EncodeFrame(request.message))) {
        return Failure("the renderer stopped reading before " + request.label + " was sent");
      }
      if (request.awaitsReply && !PrintUntilReplyTo(request.Id())) {
        return Failure("the renderer closed its output before answering " + request.label);
      }
      if (FOutputLost) return OutputLost();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - firstSent).count();

    Arm("the renderer's end after its input closed");
    FChild.CloseInput();
    PrintUntilReplyTo(std::nullopt);
    const platform::ChildProcess::Exit exit = FChild.Wait();
    Disarm();
    if (TimedOut() || FBrokenFrame || exit.exitCode != 0) {
      return Failure("the renderer ended with a failure", exit);
    }
    if (FOutputLost) return OutputLost();
    if (FOptions.stats) PrintStats(elapsed, exit);
    return kSuccess;
  }

 private:
  // Reads frames until the renderer's output ends (or is no channel).
  void ReadMessages() {
    channel::FrameReader frames;
    std::string buffer(1 << 16, '\0');
    bool bad = false;
    while (!bad) {
      const size_t count = FChild.Read(buffer.data(), buffer.size());
      if (count == 0) break;
      frames.Append(std::string_view(buffer).substr(0, count));
      while (auto payload = frames.Next(bad)) {
        std::optional<channel::Message> message = channel::DecodePayload(*payload);
        bad = !message.has_value();
        if (bad) break;
        std::lock_guard lock(FMutex);
        FReceived.push_back(std::move(*message));
        FChanged.notify_all();
      }
    }
    // A renderer that sends no channel is not listened to any longer.
    if (bad) FChild.Kill();
    std::lock_guard lock(FMutex);
    FOutputEnded = true;
    FBrokenFrame = bad;
    FChanged.notify_all();
  }

  // Kills the renderer when what is awaited takes longer than the timeout.
  void Watch() {
    std::unique_lock lock(FMutex);
    while (!FFinished) {
      if (!FDeadline) {
        FChanged.wait(lock);
      } else if (FChanged.wait_until(lock, *FDeadline) == std::cv_status::timeout && FDeadline &&
                 Clock::now() >= *FDeadline) {
        FTimedOutWaitingFor = FAwaiting;
        FDeadline.reset();
        FChild.Kill();
        FChanged.notify_all();
      }
    }
  }

  void Arm(const std::string& awaiting) {
    std::lock_guard lock(FMutex);
    FAwaiting = awaiting;
    const double seconds = std::min(FOptions.timeoutSeconds, kLongestWaitSeconds);
    FDeadline = Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    FChanged.notify_all();
  }

  void Disarm() {
    std::lock_guard lock(FMutex);
    FDeadline.reset();
  }

  bool TimedOut() {
    std::lock_guard lock(FMutex);
    return !FTimedOutWaitingFor.empty();
  }

  // Prints what arrives until the reply to `id` (true) or the end of the
  // renderer's output (false; true when no reply is awaited).
  bool PrintUntilReplyTo(const std::optional<std::u16string>& id) {
    std::unique_lock lock(FMutex);
    for (;;) {
      FChanged.wait(lock, [this] { return !FReceived.empty() || FOutputEnded; });
      if (FReceived.empty()) return !id.has_value();
      const channel::Message message = std::move(FReceived.front());
      FReceived.pop_front();
      lock.unlock();
      if (!platform::WriteStandardOutput(FormatReceived(message) + "\n")) FOutputLost = true;
      if (id && IsReplyTo(message, *id)) return true;
      lock.lock();
    }
  }

  // Reports a failure once the renderer is gone. A timeout, if there was
  // one, is the cause; then a frame that was no message; otherwise `what`.
  int Failure(const std::string& what, std::optional<platform::ChildProcess::Exit> exit = {}) {
    if (!exit) {
      FChild.CloseInput();
      PrintUntilReplyTo(std::nullopt);
      exit = FChild.Wait();
      Disarm();
    }
    if (TimedOut()) {
      Complain("timed out after " + nlohmann::json(FOptions.timeoutSeconds).dump() +
               " s waiting for " + FTimedOutWaitingFor + "; the renderer was killed");
      return kTimedOut;
    }
    const std::string cause = FBrokenFrame ? "the renderer sent a frame that is no message" : what;
    Complain(cause + " (exit code " + std::to_string(exit->exitCode) + ")");
    return kRendererFailed;
  }

  // Ends the session once what it prints cannot be written: every reply
  // would be lost, so none is awaited any longer.
  int OutputLost() {
    Complain("cannot write to standard output; the replies are lost");
    FChild.Kill();
    FChild.Wait();
    Disarm();
    return kOutputLost;
  }

  void PrintStats(double elapsed, const platform::ChildProcess::Exit& exit) const {
    const size_t count = FOptions.requests.size();
    const nlohmann::ordered_json stats = {
        {"requests", count},
        {"elapsed_seconds", elapsed},
        {"requests_per_second", elapsed > 0 ? count / elapsed : 0.0},
        {"renderer_peak_memory_bytes", exit.peakMemoryBytes}};
    std::fprintf(stderr, "%s\n", stats.dump().c_str());
  }

  const Options& FOptions;
  platform::ChildProcess FChild;
  std::thread FReader;
  std::thread FWatchdog;

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<channel::Message> FReceived;
  bool FOutputEnded = false;
  bool FBrokenFrame = false;
  bool FFinished = false;
  // Written by the main thread only.
  bool FOutputLost = false;
  std::optional<Clock::time_point> FDeadline;
  std::string FAwaiting;
  std::string FTimedOutWaitingFor;
};

}  // namespace

int RunSession(const Options& options) {
  return Session(options).Run();
}

}  // namespace host
