// The renderer: one page (browser, main frame, script context), the
// render-process handler's callbacks in the runtime's order, and the channel
// that carries process messages to and from the browser process.
#include "emulator/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "emulator/browser.h"
#include "emulator/browser_channel.h"
#include "emulator/console.h"
#include "emulator/event_loop.h"
#include "emulator/exports.h"
#include "emulator/extensions.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/page_api.h"
#include "emulator/page_dom.h"
#include "emulator/process_state.h"
#include "emulator/renderer_child.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "emulator/v8_context.h"
#include "emulator/v8_engine.h"
#include "emulator/values.h"
#include "platform/process.h"

namespace emu {

std::optional<std::u16string> ReadTextFile(const std::u16string& path) {
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (const size_t count = std::fread(buffer, 1, sizeof buffer, file)) {
    bytes.append(buffer, count);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return utf::ToUtf16(bytes);
}

namespace {

// How the channel's input ended.
enum class End { Closed, EndOfInput, TruncatedFrame, OversizedFrame, Unreadable, OutputClosed };

const char* EndName(End end) {
  switch (end) {
    case End::Closed:
      return "closed";
    case End::EndOfInput:
      return "end_of_input";
    case End::TruncatedFrame:
      return "truncated_frame";
    case End::OversizedFrame:
      return "oversized_frame";
    case End::Unreadable:
      return "unreadable";
    case End::OutputClosed:
      return "output_closed";
  }
  return "";
}

// A renderer busy (in a page script, a callback or a message) when its
// browser process goes away gets this long to come back for the next message
// before the process is ended under it. The runtime ends it at once; the
// grace keeps a host that closes the input right after the last reply from
// cutting that reply's bookkeeping short.
constexpr std::chrono::seconds kGrace{2};

// The channel's two ends: in single-process mode a pair of in-process
// pipes, else the files emu_set_renderer_channel names, else standard input
// and output. Closed at once (input and output) after
// emu_set_renderer_input_closed.
//
// A thread of its own reads the input, so that the end of the input is seen
// while the renderer's thread runs script. On standard input that end means
// the browser process is gone: a renderer still busy after kGrace is ended
// with the process, after its trace and audit. Files end the same way as an
// orderly close, never the process, so that tests run renderers in-process.
class Channel {
 public:
  // In-process (single-process mode) the pipes end as files do, never the
  // process, which is the browser's.
  explicit Channel(const InProcessChannel* pipes) : FPipes(pipes) {
    if (pipes != nullptr) {
      FReader = std::thread([this] { ReadFrames(); });
      return;
    }
    std::optional<std::u16string> inputPath, outputPath;
    bool closed = false;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      closed = s.rendererInputClosed;
      inputPath = s.rendererInputPath;
      outputPath = s.rendererOutputPath;
    }
    if (closed) {
      Stop(End::Closed);
      return;
    }
    if (!inputPath.has_value() || !outputPath.has_value()) platform::UseBinaryStandardStreams();
    FIn = inputPath.has_value() ? platform::OpenFile(*inputPath, "rb") : stdin;
    FOut = outputPath.has_value() ? platform::OpenFile(*outputPath, "wb") : stdout;
    FOpenedIn = inputPath.has_value() && FIn != nullptr;
    FOpenedOut = outputPath.has_value() && FOut != nullptr;
    FEndsProcess = !inputPath.has_value();
    if (FIn == nullptr) {
      Stop(End::Unreadable);
      return;
    }
    FReader = std::thread([this] { ReadFrames(); });
  }
  ~Channel() {
    // The reader waits on our input: its end comes now.
    if (FPipes != nullptr) FPipes->input->CloseReader();
    if (FReader.joinable()) {
      std::unique_lock lock(FMutex);
      FClosing = true;
      FChanged.notify_all();
      // An input still open after our output closed: the peer is gone in all
      // but name, and the reader cannot be stopped in the middle of a read.
      if (!FChanged.wait_for(lock, kGrace, [this] { return FReaderDone; }) && FEndsProcess) {
        lock.unlock();
        EndProcess("input_open_after_output_closed", false);
      }
      lock.unlock();
      FReader.join();
    }
    if (FOpenedIn) std::fclose(FIn);
    if (FOpenedOut) std::fclose(FOut);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The next frame's payload, or false once the input has ended or the
  // output has closed (End tells how). Waiting here is what makes the
  // renderer idle.
  bool Next(std::string& payload) {
    std::unique_lock lock(FMutex);
    ++FComebacks;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return !FFrames.empty() || FEnded || FOutputClosed; });
    if (FOutputClosed) {
      FEndedByOutput = true;
      return false;
    }
    if (FFrames.empty()) return false;
    payload = std::move(FFrames.front());
    FFrames.pop_front();
    FArrivals.pop_front();
    return true;
  }

  // As the event loop waits for the next message (emulator/event_loop.h).
  loop::Waited WaitForMessage(std::optional<loop::SteadyTime> until, loop::SteadyTime& arrival) {
    std::unique_lock lock(FMutex);
    const auto ready = [this] { return !FFrames.empty() || FEnded || FOutputClosed; };
    if (!until.has_value()) {
      FChanged.wait(lock, ready);
    } else if (!FChanged.wait_until(lock, *until, ready)) {
      return loop::Waited::kNothing;
    }
    if (FOutputClosed || FFrames.empty()) {
      arrival = FEndArrival;
      return loop::Waited::kEnded;
    }
    arrival = FArrivals.front();
    return loop::Waited::kMessage;
  }

  // Flushed at once: the peer may be waiting for it. A message the reader
  // at the other end would refuse is not written; a write that fails (the
  // peer closed its end) closes the output for good.
  bool Write(const channel::Message& message) {
    if (FOut == nullptr && FPipes == nullptr) return false;
    if (const channel::Refusal refusal = channel::Check(message);
        refusal != channel::Refusal::None) {
      Trace("renderer_write_refused",
            {{"name", utf::ToUtf8(message.Name)}, {"reason", channel::RefusalName(refusal)}});
      return false;
    }
    {
      std::lock_guard lock(FMutex);
      if (FOutputClosed) return false;
    }
    const std::string frame = channel::EncodeFrame(message);
    if (FPipes != nullptr ? FPipes->output->Write(frame)
                          : std::fwrite(frame.data(), 1, frame.size(), FOut) == frame.size() &&
                                std::fflush(FOut) == 0) {
      return true;
    }
    std::lock_guard lock(FMutex);
    FOutputClosed = true;
    FEndArrival = std::chrono::steady_clock::now();
    FChanged.notify_all();
    return false;
  }

  void CountDelivered() { FDelivered.fetch_add(1); }
  long delivered() const { return FDelivered.load(); }
  End end() {
    std::lock_guard lock(FMutex);
    return FEndedByOutput ? End::OutputClosed : FEnd;
  }
  long long bytesRead() const { return FBytesRead.load(); }

 private:
  // The reader thread: whole frames into the queue until the input ends.
  void ReadFrames() {
    std::string payload;
    End end = End::EndOfInput;
    while (ReadFrame(payload, end)) {
      std::lock_guard lock(FMutex);
      FFrames.push_back(std::move(payload));
      FArrivals.push_back(std::chrono::steady_clock::now());
      FChanged.notify_all();
    }
    std::unique_lock lock(FMutex);
    FEnd = end;
    FEnded = true;
    FEndArrival = std::chrono::steady_clock::now();
    FChanged.notify_all();
    // Until the renderer closes the channel, every step (each message left,
    // then the page's end) must come within kGrace.
    while (FEndsProcess && !FClosing) {
      const long comebacks = FComebacks;
      if (!FChanged.wait_for(lock, kGrace, [&] { return FClosing || FComebacks != comebacks; })) {
        lock.unlock();
        EndProcess("busy_at_end_of_input", true);
      }
    }
    FReaderDone = true;
    FChanged.notify_all();
  }

  // Reads exactly one frame, so that a peer waiting for our answer is never
  // kept waiting for more bytes.
  bool ReadFrame(std::string& payload, End& end) {
    // The frame's header: the payload length, u32 little-endian.
    unsigned char header[4];
    const size_t got = Read(header, sizeof header);
    if (got == 0) return Stop(end, End::EndOfInput);
    if (got < sizeof header) return Stop(end, End::TruncatedFrame);
    const uint32_t length = static_cast<uint32_t>(header[0] | header[1] << 8 | header[2] << 16) |
                            static_cast<uint32_t>(header[3]) << 24;
    if (length > channel::kMaxPayload) return Stop(end, End::OversizedFrame);
    // Grows as bytes arrive, so that a lying header costs no memory.
    constexpr size_t kChunk = 64 * 1024;
    payload.clear();
    while (payload.size() < length) {
      const size_t start = payload.size();
      const size_t want = std::min<size_t>(kChunk, length - start);
      payload.resize(start + want);
      if (Read(payload.data() + start, want) < want) return Stop(end, End::TruncatedFrame);
    }
    return true;
  }

  // Exactly `size` bytes unless the input ends first.
  size_t Read(void* buffer, size_t size) {
    size_t got = 0;
    if (FPipes == nullptr) {
      got = std::fread(buffer, 1, size, FIn);
    } else {
      auto* bytes = static_cast<char*>(buffer);
      while (got < size) {
        const size_t count = FPipes->input->Read(bytes + got, size - got);
        if (count == 0) break;
        got += count;
      }
    }
    FBytesRead.fetch_add(static_cast<long long>(got));
    return got;
  }
  static bool Stop(End& end, End how) {
    end = how;
    return false;
  }
  void Stop(End how) {
    FEnd = how;
    FEnded = true;
    FEndArrival = std::chrono::steady_clock::now();
  }

  // The browser process is gone and the renderer's thread is not coming
  // back: ends the process as the runtime does, with the trace's last words
  // (the channel's end, unless the renderer traced it itself).
  [[noreturn]] void EndProcess(const char* reason, bool traceChannelEnd) {
    if (traceChannelEnd) {
      Trace("renderer_channel_closed", {{"messages", delivered()},
                                        {"bytes", bytesRead()},
                                        {"end", EndName(end())},
                                        {"busy", true}});
    }
    emu_audit_t audit{};
    emu_audit(&audit);
    Trace("renderer_process_ended", {{"reason", reason},
                                     {"exit_code", 0},
                                     {"audit",
                                      {{"live_objects", audit.live_objects},
                                       {"held_references", audit.held_references},
                                       {"over_releases", audit.over_releases}}}});
    // No other thread is left in the middle of a trace line.
    S().traceMutex.lock();
    platform::EndProcessNow(0);
  }

  const InProcessChannel* FPipes = nullptr;
  std::FILE* FIn = nullptr;
  std::FILE* FOut = nullptr;
  bool FOpenedIn = false;
  bool FOpenedOut = false;
  bool FEndsProcess = false;
  std::atomic<long> FDelivered{0};
  std::atomic<long long> FBytesRead{0};

  // Guards what follows; FChanged tells of every change.
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::string> FFrames;
  // When each frame, and the end, arrived: the event loop's order.
  std::deque<loop::SteadyTime> FArrivals;
  loop::SteadyTime FEndArrival;
  bool FEnded = false;
  bool FOutputClosed = false;
  // The renderer stopped for its closed output, whatever the input did.
  bool FEndedByOutput = false;
  // How often the renderer's thread came for a message; whether it is
  // closing the channel.
  long FComebacks = 0;
  bool FClosing = false;
  bool FReaderDone = false;
  End FEnd = End::Closed;
  std::thread FReader;
};

void TraceCallback(const char* callback) {
  Trace("render_process_handler", {{"callback", callback}});
}

using Handler = cef_render_process_handler_t;

// The frames the browser asks the renderer to report with an uncaught
// exception (its settings' value on the command line); 0, none, when absent
// or no number.
int UncaughtExceptionStackSize() {
  const cef::CefRef<cef_command_line_t> commandLine(cef::kAdopt, cef_command_line_get_global());
  if (!commandLine) return 0;
  const cef_string_t name{
      reinterpret_cast<char16*>(const_cast<char16_t*>(u"uncaught-exception-stack-size")), 29,
      nullptr};
  const std::u16string text = TakeString(commandLine->get_switch_value(commandLine.get(), &name));
  long size = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9' || size > 1000000) return 0;
    size = size * 10 + (c - u'0');
  }
  return static_cast<int>(size);
}

// While it lives, the exceptions of the pages added go to the handler's
// on_uncaught_exception, each with a stack trace of at most `stackSize`
// frames.
class UncaughtReporter {
 public:
  UncaughtReporter(Handler* handler, int stackSize)
      : FHandler(handler),
        FReport(Slot(handler, &Handler::on_uncaught_exception)),
        FStackSize(stackSize) {
    if (FReport == nullptr || stackSize <= 0) return;
    FListening = true;
    v8::SetUncaughtListener(
        [this](cef_v8context_t* where, const v8::ExceptionInfo& info) { Report(where, info); });
  }
  ~UncaughtReporter() {
    if (FListening) v8::SetUncaughtListener(nullptr);
  }
  UncaughtReporter(const UncaughtReporter&) = delete;
  UncaughtReporter& operator=(const UncaughtReporter&) = delete;

  void Add(cef_v8context_t* context, cef_browser_t* browser, cef_frame_t* frame) {
    FPages[context] = {browser, frame};
  }
  void Remove(cef_v8context_t* context) { FPages.erase(context); }

 private:
  void Report(cef_v8context_t* where, const v8::ExceptionInfo& info) {
    const auto found = FPages.find(where);
    if (found == FPages.end()) return;
    TraceCallback("on_uncaught_exception");
    const CurrentContextScope current(where);
    cef_v8stack_trace_t* trace = cef_v8stack_trace_get_current(FStackSize);
    // Every object passed carries a reference that the handler releases.
    FReport(FHandler, Share(found->second.first), Share(found->second.second), Share(where),
            v8::NewException(info), trace);
  }

  Handler* FHandler;
  decltype(Handler::on_uncaught_exception) FReport;
  int FStackSize;
  bool FListening = false;
  std::map<cef_v8context_t*, std::pair<cef_browser_t*, cef_frame_t*>> FPages;
};

// One page of the renderer: its browser and main frame. Its script context
// is made when its first script runs or when it is asked for; a page without
// script has none until then.
struct RendererPage {
  std::shared_ptr<Page> page;
  cef::CefRef<cef_browser_t> browser;
  cef::CefRef<cef_frame_t> frame;
  std::shared_ptr<PageDom> dom = std::make_shared<PageDom>();
};

// The renderer's view of a browser: the browser and its main frame; the
// main frame's script context is made when it is first needed.
RendererPage OpenView(Handler* h, UncaughtReporter& reporter, MessageSink sink,
                      PageIdentity identity) {
  RendererPage p;
  p.page = NewPage({}, std::move(sink), std::move(identity));
  p.browser = cef::CefRef<cef_browser_t>(cef::kAdopt, NewBrowser(p.page));
  p.frame = cef::CefRef<cef_frame_t>(cef::kAdopt, NewMainFrame(p.page));
  // Every object passed carries a reference that the handler releases.
  if (auto created = Slot(h, &Handler::on_browser_created)) {
    TraceCallback("on_browser_created");
    created(h, p.browser.share());
  }
  // The page closes before its browser and frame go, and with it the maker.
  SetContextMaker(p.page, [h, &reporter, browser = p.browser.get(), frame = p.frame.get(),
                           dom = p.dom](const std::shared_ptr<Page>& page, const char* by) {
    CreateMainFrameContext(h, page, browser, frame, by,
                           [&reporter, browser, frame, &dom](cef_v8context_t* context) {
                             reporter.Add(context, browser, frame);
                             dom->Load(context);
                           });
  });
  return p;
}

// Runs one of the page's scripts, making the page's context first when it
// has none; without one (its creation failed) the script does not run.
void RunScriptOfPage(const RendererPage& p, std::u16string script, const std::u16string& path) {
  cef_v8context_t* context = MakePageContext(p.page, "page_script");
  if (context == nullptr) {
    Trace("page_script_failed", {{"reason", "no_context"}, {"path", utf::ToUtf8(path)}});
    return;
  }
  RunPageScript(context, std::move(script));
}

// The page's document goes (a reload, the browser's end): its context, if it
// has one, with it. A later need makes a new one.
void ReleasePageContext(Handler* h, UncaughtReporter& reporter, RendererPage& p) {
  cef_v8context_t* context = PageContext(*p.page);
  if (context == nullptr) return;
  if (auto released = Slot(h, &Handler::on_context_released)) {
    TraceCallback("on_context_released");
    const CurrentContextScope current(context);
    released(h, p.browser.share(), p.frame.share(), Share(context));
  }
  p.dom->Release();
  ReleaseContext(context);
  reporter.Remove(context);
  SetPageContext(p.page, {});
}

// The context goes, then the browser; afterwards the page's objects that the
// system still holds send nothing.
void ClosePageOf(Handler* h, UncaughtReporter& reporter, RendererPage& p) {
  // Asked for no more while the page closes.
  SetContextMaker(p.page, nullptr);
  ReleasePageContext(h, reporter, p);
  if (auto destroyed = Slot(h, &Handler::on_browser_destroyed)) {
    TraceCallback("on_browser_destroyed");
    destroyed(h, p.browser.share());
  }
  ClosePage(*p.page);
}

// Hands one message from the browser process to the handler.
void Deliver(Channel& channel, Handler* h, cef_browser_t* browser,
             const channel::Message& content) {
  channel.CountDelivered();
  cef::CefRef<cef_process_message_t> message(cef::kAdopt, NewProcessMessage(content, true));
  int handled = 0;
  if (auto receive = Slot(h, &Handler::on_process_message_received)) {
    // Both arguments carry a reference that the handler releases.
    handled = receive(h, Share(browser), PID_BROWSER, message.share());
  }
  EndDelivery(message.get());
  if (Tracing()) {
    Trace("process_message_received",
          {{"name", utf::ToUtf8(content.Name)}, {"handled", handled != 0}});
  }
}

// The channel's next message, after the page tasks that fell due before it
// arrived; false at the channel's end.
bool NextMessage(Channel& channel, std::string& payload) {
  loop::RunUntilMessage(
      [&channel](std::optional<loop::SteadyTime> until, loop::SteadyTime& arrival) {
        return channel.WaitForMessage(until, arrival);
      });
  return channel.Next(payload);
}

// Delivers the channel's messages until it ends.
void DeliverMessages(Channel& channel, Handler* h, cef_browser_t* browser) {
  std::string payload;
  while (NextMessage(channel, payload)) {
    const std::optional<channel::Message> decoded = channel::DecodePayload(payload);
    // The runtime accepts a message of any name, the empty one included.
    if (!decoded.has_value()) {
      Trace("renderer_bad_frame", {{"reason", "undecodable"}, {"size", payload.size()}});
      continue;
    }
    Deliver(channel, h, browser, *decoded);
  }
}

// Asks the browser process for the answer to page `id`'s dialog and waits
// for it, as the runtime's renderer blocks in a page's alert: what comes
// meanwhile waits in `deferred`. Dismissed when the page closes or the
// channel ends first.
DialogAnswer WaitForDialog(Channel& channel, std::deque<std::string>& deferred, int32_t id,
                           channel::List request) {
  namespace bc = browser_channel;
  if (!channel.Write(bc::Wrap(bc::Kind::kDialog, id, {u"", std::move(request)}))) return {};
  std::string payload;
  while (channel.Next(payload)) {
    std::optional<channel::Message> decoded = channel::DecodePayload(payload);
    std::optional<bc::Unwrapped> frame;
    if (decoded.has_value()) frame = bc::Unwrap(std::move(*decoded));
    if (frame.has_value() && frame->browser == id && frame->kind == bc::Kind::kDialogReply) {
      const auto number = [&frame](size_t i) {
        const auto* value = i < frame->message.Arguments.size()
                                ? std::get_if<int32_t>(&frame->message.Arguments[i].Data)
                                : nullptr;
        return value != nullptr && *value != 0;
      };
      const auto* input = frame->message.Arguments.size() > 2
                              ? std::get_if<std::u16string>(&frame->message.Arguments[2].Data)
                              : nullptr;
      return {number(0), number(1), input != nullptr ? *input : std::u16string()};
    }
    const bool closing =
        frame.has_value() && frame->browser == id && frame->kind == bc::Kind::kClose;
    deferred.push_back(std::move(payload));
    if (closing) break;
  }
  return {};
}

// A renderer of the emulator's browser process: browsers come and go as it
// says, each its own page; at the channel's end the pages left close, oldest
// first.
void ServeBrowsers(Channel& channel, Handler* h, UncaughtReporter& reporter) {
  namespace bc = browser_channel;
  std::map<int32_t, RendererPage> pages;
  std::string payload;
  // Frames that came while a page's dialog waited, served first.
  std::deque<std::string> deferred;
  const auto next = [&channel, &deferred](std::string& out) {
    if (deferred.empty()) return NextMessage(channel, out);
    out = std::move(deferred.front());
    deferred.pop_front();
    return true;
  };
  while (next(payload)) {
    std::optional<channel::Message> decoded = channel::DecodePayload(payload);
    std::optional<bc::Unwrapped> frame;
    if (decoded.has_value()) frame = bc::Unwrap(std::move(*decoded));
    if (!frame.has_value()) {
      Trace("renderer_bad_frame", {{"reason", "undecodable"}, {"size", payload.size()}});
      continue;
    }
    const int32_t id = frame->browser;
    const auto found = pages.find(id);
    switch (frame->kind) {
      case bc::Kind::kCreate: {
        if (found != pages.end()) break;
        if (!frame->message.Arguments.empty()) {
          const auto* languages = std::get_if<std::u16string>(&frame->message.Arguments[0].Data);
          if (languages != nullptr) SetAcceptLanguages(id, *languages);
        }
        auto sink = [&channel, id](cef_process_id_t, const channel::Message& message) {
          // A renderer's message goes to the browser, whatever target it names.
          return channel.Write(bc::Wrap(bc::Kind::kMessage, id, message));
        };
        auto console = [&channel, id](const ConsoleMessage& message) {
          return channel.Write(bc::Wrap(bc::Kind::kConsoleMessage, id, ConsoleFrame(message)));
        };
        auto navigate = [&channel, id](const std::u16string& url) {
          channel.Write(bc::Wrap(bc::Kind::kNavigate, id, {url, {}}));
        };
        auto dialog = [&channel, &deferred, id](int type, const std::u16string& message,
                                                const std::u16string& defaultText,
                                                const std::u16string& origin) {
          return WaitForDialog(channel, deferred, id,
                               {channel::Value{int32_t{type}}, channel::Value{message},
                                channel::Value{defaultText}, channel::Value{origin}});
        };
        pages.emplace(id, OpenView(h, reporter, sink,
                                   {id, frame->message.Name, {}, {}, console, navigate, dialog}));
        break;
      }
      case bc::Kind::kLoad: {
        if (found == pages.end()) break;
        RendererPage& p = found->second;
        // A reload or a navigation: the document before goes with its
        // context; the new one's is made when its script runs or something
        // asks for it.
        ReleasePageContext(h, reporter, p);
        SetPageUrl(*p.page, frame->message.Name);
        channel.Write(bc::Wrap(bc::Kind::kLoadStarted, id, {}));
        const std::vector<channel::Value>& arguments = frame->message.Arguments;
        const auto* document =
            arguments.empty() ? nullptr : std::get_if<std::u16string>(&arguments[0].Data);
        p.dom->SetDocument(document != nullptr ? *document : u"", frame->message.Name);
        for (size_t i = 1; i < arguments.size(); ++i) {
          const auto* text = std::get_if<std::u16string>(&arguments[i].Data);
          if (text != nullptr) RunScriptOfPage(p, *text, frame->message.Name);
        }
        p.dom->EndLoad();
        channel.Write(bc::Wrap(bc::Kind::kLoadEnded, id, {}));
        break;
      }
      case bc::Kind::kClose:
        if (found == pages.end()) break;
        ClosePageOf(h, reporter, found->second);
        pages.erase(found);
        break;
      case bc::Kind::kMessage:
        if (found == pages.end()) {
          Trace("renderer_bad_frame", {{"reason", "unknown_browser"}, {"browser", id}});
          break;
        }
        Deliver(channel, h, found->second.browser.get(), frame->message);
        break;
      case bc::Kind::kCrash:
        Trace("renderer_crash_requested");
        platform::CrashProcessNow();
      case bc::Kind::kExit: {
        const auto* code = frame->message.Arguments.empty()
                               ? nullptr
                               : std::get_if<int32_t>(&frame->message.Arguments[0].Data);
        Trace("renderer_exit_requested", {{"exit_code", code != nullptr ? *code : 0}});
        platform::EndProcessNow(code != nullptr ? *code : 0);
      }
      default:
        Trace("renderer_bad_frame", {{"reason", "unknown_kind"}, {"browser", id}});
        break;
    }
  }
  for (auto& [id, p] : pages) ClosePageOf(h, reporter, p);
}

}  // namespace

void CreateMainFrameContext(cef_render_process_handler_t* h, const std::shared_ptr<Page>& page,
                            cef_browser_t* browser, cef_frame_t* frame, const char* by,
                            const std::function<void(cef_v8context_t*)>& made) {
  // As the runtime's own window objects, there before the extensions and
  // any script of the page.
  const cef::CefRef<cef_v8context_t> context(cef::kAdopt,
                                             NewContext(true, [&](cef_v8context_t* fresh) {
                                               DefineConsole(fresh, page);
                                               InstallPageApi(fresh, browser, frame);
                                             }));
  if (!context) return;
  Trace("script_context_created", {{"browser", browser->get_identifier(browser)}, {"by", by}});
  if (made) made(context.get());
  SetPageContext(page, context);
  // Every object passed carries a reference that the handler releases.
  if (auto created = Slot(h, &Handler::on_context_created)) {
    TraceCallback("on_context_created");
    const CurrentContextScope current(context.get());
    created(h, Share(browser), Share(frame), context.share());
  }
}

// In the runtime's order: the render thread, the script engine, then per
// page the browser, its main frame's script context when the page has a
// script (else when it is asked for), the page's own script, the messages;
// at the end the context and the browser go.
void RunRenderer(cef_app_t* app, const std::u16string* pageScriptPath, bool browserChannel,
                 const InProcessChannel* inProcess) {
  platform::IgnoreBrokenPipes();
  // Extensions are taken on this thread for as long as the renderer runs.
  const RendererThread rendererThread;
  // Its page tasks run between its messages until it ends.
  const loop::DrivingScope loop;
  Held<Handler> handler;
  if (auto getter = Slot(app, &cef_app_t::get_render_process_handler)) {
    handler = Held<Handler>(cef::kAdopt, getter(app));
  }
  Handler* h = handler.get();
  // The extensions go with the renderer.
  struct ExtensionsReleaser {
    ~ExtensionsReleaser() { ReleaseExtensions(); }
  } extensionsReleaser;
  // The browser process is there from the start: its end is seen even while
  // the first callbacks run.
  Channel channel(inProcess);
  if (auto created = Slot(h, &Handler::on_render_thread_created)) {
    TraceCallback("on_render_thread_created");
    // Lent for the call only: read-only, invalid once it returned.
    const cef::CefRef<cef_list_value_t> extraInfo(cef::kAdopt, NewLentList());
    created(h, extraInfo.share());
    EndLending(extraInfo.get());
  }
  RendererThread::StartScriptEngine();
  if (auto initialized = Slot(h, &Handler::on_web_kit_initialized)) {
    TraceCallback("on_web_kit_initialized");
    initialized(h);
  }
  UncaughtReporter reporter(h, UncaughtExceptionStackSize());
  if (browserChannel) {
    ServeBrowsers(channel, h, reporter);
  } else {
    RendererPage p = OpenView(h, reporter,
                              [&channel](cef_process_id_t target, const channel::Message& message) {
                                // A renderer's message goes to the browser, whatever target it
                                // names.
                                (void)target;
                                return channel.Write(message);
                              },
                              {});
    // Whatever happens, the page stops sending before the channel goes.
    struct PageCloser {
      Page& page;
      ~PageCloser() { ClosePage(page); }
    } closer{*p.page};
    if (pageScriptPath != nullptr) {
      std::optional<std::u16string> script = ReadTextFile(*pageScriptPath);
      if (script.has_value()) {
        RunScriptOfPage(p, std::move(*script), *pageScriptPath);
      } else {
        Trace("page_script_failed",
              {{"reason", "unreadable"}, {"path", utf::ToUtf8(*pageScriptPath)}});
      }
    }
    p.dom->EndLoad();
    DeliverMessages(channel, h, p.browser.get());
    ClosePageOf(h, reporter, p);
  }
  Trace("renderer_channel_closed", {{"messages", channel.delivered()},
                                    {"bytes", channel.bytesRead()},
                                    {"end", EndName(channel.end())}});
}

}  // namespace emu
