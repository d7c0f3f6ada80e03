// The renderer: one page (browser, main frame, script context), the
// render-process handler's callbacks in the runtime's order, and the channel
// that carries process messages to and from the browser process.
#include <algorithm>
#include <cstdint>
#include <string>

#include "emulator/emulator.h"
#include "platform/process.h"
#include "runtime/utf.h"

namespace emu {

namespace {

// How the channel's input ended.
enum class End { Closed, EndOfInput, TruncatedFrame, OversizedFrame, Unreadable };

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
  }
  return "";
}

// The channel's two ends: the files emu_set_renderer_channel names, else
// standard input and output. Closed at once (input and output) after
// emu_set_renderer_input_closed.
class Channel {
 public:
  Channel() {
    std::optional<std::u16string> inputPath, outputPath;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      if (s.rendererInputClosed) return;
      inputPath = s.rendererInputPath;
      outputPath = s.rendererOutputPath;
    }
    if (!inputPath.has_value() || !outputPath.has_value()) platform::UseBinaryStandardStreams();
    FIn = inputPath.has_value() ? platform::OpenFile(*inputPath, "rb") : stdin;
    FOut = outputPath.has_value() ? platform::OpenFile(*outputPath, "wb") : stdout;
    FOpenedIn = inputPath.has_value() && FIn != nullptr;
    FOpenedOut = outputPath.has_value() && FOut != nullptr;
    if (FIn == nullptr) FEnd = End::Unreadable;
  }
  ~Channel() {
    if (FOpenedIn) std::fclose(FIn);
    if (FOpenedOut) std::fclose(FOut);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The next frame's payload, or false when the input has ended (End tells
  // how). Reads exactly one frame, so that a peer waiting for our answer is
  // never kept waiting for more bytes.
  bool Next(std::string& payload) {
    if (FIn == nullptr || FEnded) return false;
    // The frame's header: the payload length, u32 little-endian.
    unsigned char header[4];
    const size_t got = Read(header, sizeof header);
    if (got == 0) return Stop(End::EndOfInput);
    if (got < sizeof header) return Stop(End::TruncatedFrame);
    const uint32_t length =
        header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    if (length > channel::kMaxPayload) return Stop(End::OversizedFrame);
    // Grows as bytes arrive, so that a lying header costs no memory.
    constexpr size_t kChunk = 64 * 1024;
    payload.clear();
    while (payload.size() < length) {
      const size_t start = payload.size();
      const size_t want = std::min<size_t>(kChunk, length - start);
      payload.resize(start + want);
      if (Read(payload.data() + start, want) < want) return Stop(End::TruncatedFrame);
    }
    return true;
  }

  // Flushed at once: the peer may be waiting for it.
  bool Write(const channel::Message& message) {
    if (FOut == nullptr) return false;
    const std::string frame = channel::EncodeFrame(message);
    return std::fwrite(frame.data(), 1, frame.size(), FOut) == frame.size() &&
           std::fflush(FOut) == 0;
  }

  End end() const { return FEnd; }
  long long bytesRead() const { return FBytesRead; }

 private:
  size_t Read(void* buffer, size_t size) {
    const size_t got = std::fread(buffer, 1, size, FIn);
    FBytesRead += static_cast<long long>(got);
    return got;
  }
  bool Stop(End end) {
    FEnd = end;
    FEnded = true;
    return false;
  }

  std::FILE* FIn = nullptr;
  std::FILE* FOut = nullptr;
  bool FOpenedIn = false;
  bool FOpenedOut = false;
  bool FEnded = false;
  End FEnd = End::Closed;
  long long FBytesRead = 0;
};

// The file's text (UTF-8), or null when it cannot be read.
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

void RunPageScriptFile(cef_v8context_t* context, const std::u16string& path) {
  std::optional<std::u16string> script = ReadTextFile(path);
  if (!script.has_value()) {
    Trace("page_script_failed", {{"reason", "unreadable"}, {"path", utf::ToUtf8(path)}});
    return;
  }
  RunPageScript(context, std::move(*script));
}

void TraceCallback(const char* callback) {
  Trace("render_process_handler", {{"callback", callback}});
}

using Handler = cef_render_process_handler_t;

// Delivers the channel's messages until it ends; answers how many.
long DeliverMessages(Channel& channel, const Held<Handler>& handler, cef_browser_t* browser) {
  long received = 0;
  std::string payload;
  while (channel.Next(payload)) {
    const std::optional<channel::Message> decoded = channel::DecodePayload(payload);
    if (!decoded.has_value() || decoded->name.empty()) {
      // The runtime makes no message without a name.
      Trace("renderer_bad_frame", {{"reason", decoded.has_value() ? "empty_name" : "undecodable"},
                                   {"size", payload.size()}});
      continue;
    }
    ++received;
    cef::CefRef<cef_process_message_t> message(cef::kAdopt, NewProcessMessage(*decoded, true));
    int handled = 0;
    if (auto receive = Slot(handler.get(), &Handler::on_process_message_received)) {
      // Both arguments carry a reference that the handler releases.
      handled = receive(handler.get(), Share(browser), PID_BROWSER, message.share());
    }
    EndDelivery(message.get());
    Trace("process_message_received",
          {{"name", utf::ToUtf8(decoded->name)}, {"handled", handled != 0}});
  }
  return received;
}

}  // namespace

void RunRenderer(cef_app_t* app, const std::u16string* pageScriptPath) {
  Held<Handler> handler;
  if (auto getter = Slot(app, &cef_app_t::get_render_process_handler)) {
    handler = Held<Handler>::Adopt(getter(app));
  }
  Handler* h = handler.get();
  if (auto created = Slot(h, &Handler::on_render_thread_created)) {
    TraceCallback("on_render_thread_created");
    // The new list's only reference goes to the handler, which releases it.
    created(h, NewListValue());
  }
  if (auto initialized = Slot(h, &Handler::on_web_kit_initialized)) {
    TraceCallback("on_web_kit_initialized");
    // The only time the script engine takes extensions.
    const ExtensionWindow window;
    initialized(h);
  }
  // The extensions go with the renderer.
  struct ExtensionsReleaser {
    ~ExtensionsReleaser() { ReleaseExtensions(); }
  } extensionsReleaser;

  Channel channel;
  const cef::CefRef<cef_v8context_t> context(cef::kAdopt, NewContext(true));
  if (pageScriptPath != nullptr) RunPageScriptFile(context.get(), *pageScriptPath);
  const std::shared_ptr<Page> page =
      NewPage(context, [&channel](cef_process_id_t target, const channel::Message& message) {
        return target == PID_BROWSER && channel.Write(message);
      });
  // Whatever happens, the page stops sending before the channel goes.
  struct PageCloser {
    Page& page;
    ~PageCloser() { ClosePage(page); }
  } closer{*page};
  const cef::CefRef<cef_browser_t> browser(cef::kAdopt, NewBrowser(page));
  const cef::CefRef<cef_frame_t> frame(cef::kAdopt, NewMainFrame(page));

  // Every object passed carries a reference that the handler releases.
  if (auto created = Slot(h, &Handler::on_browser_created)) {
    TraceCallback("on_browser_created");
    created(h, browser.share());
  }
  if (auto created = Slot(h, &Handler::on_context_created)) {
    TraceCallback("on_context_created");
    created(h, browser.share(), frame.share(), context.share());
  }
  const long received = DeliverMessages(channel, handler, browser.get());
  if (auto released = Slot(h, &Handler::on_context_released)) {
    TraceCallback("on_context_released");
    released(h, browser.share(), frame.share(), context.share());
  }
  if (auto destroyed = Slot(h, &Handler::on_browser_destroyed)) {
    TraceCallback("on_browser_destroyed");
    destroyed(h, browser.share());
  }
  Trace("renderer_channel_closed",
        {{"messages", received}, {"bytes", channel.bytesRead()}, {"end", EndName(channel.end())}});
}

}  // namespace emu
