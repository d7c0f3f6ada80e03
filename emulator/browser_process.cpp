// The browser process, from cef_initialize to cef_shutdown: the UI thread's
// tasks and message loop, browsers with their pages loaded into renderers
// that are our sub-process (emulator/browser_channel.h), or a thread of the
// browser process in single-process mode, process messages both ways, and
// what the client hears when a renderer ends.
#include "emulator/browser_process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "base/utf.h"
#include "emulator/browser.h"
#include "emulator/browser_channel.h"
#include "emulator/command_line.h"
#include "emulator/console.h"
#include "emulator/emulator_api.h"
#include "emulator/exports.h"
#include "emulator/extensions.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/process_state.h"
#include "emulator/renderer.h"
#include "emulator/renderer_child.h"
#include "emulator/strings.h"
#include "emulator/task_thread.h"
#include "emulator/trace.h"
#include "emulator/values.h"
#include "platform/process.h"
#include "runtime/cef_string.h"

namespace emu {

namespace {

namespace bc = browser_channel;
using Clock = std::chrono::steady_clock;

// The network errors a load here can meet, by the runtime's numbers.
constexpr cef_errorcode_t kErrFileNotFound = -6;
constexpr cef_errorcode_t kErrUnknownUrlScheme = -302;
constexpr int kHttpOk = 200;
// How long the shutdown lets renderers end on their own once their channel
// closed; one still busy in a page's script is then ended, as the runtime
// ends its renderers when it shuts down.
constexpr std::chrono::seconds kShutdownGrace{10};
// A wait inside a task is the runtime's hang once, within that one task, it
// has kept finding due work it may not run: over this many calls of the loop
// work (a loop, not one call that returns) and this long, or a nested run
// loop this long.
constexpr int kHangCalls = 100;
constexpr std::chrono::seconds kHangTime{2};
// How often a nested run loop looks whether it is starving.
constexpr std::chrono::milliseconds kNestedPoll{100};

// ---------------------------------------------------------------- pages

char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  c = AsciiLower(c);
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// %XX escapes of a file URL's path, as UTF-8 bytes.
std::u16string DecodePercents(std::u16string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      bytes += utf::ToUtf8(std::u16string(1, text[i]));
    }
  }
  return utf::ToUtf16(bytes);
}

// Whether the text begins with a URL scheme: a letter, then letters, digits,
// '+', '-' or '.', before a colon. As the runtime's URL parser reads it, a
// drive ("C:") is a scheme too.
bool HasScheme(std::u16string_view text) {
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon == 0) return false;
  const char16_t first = AsciiLower(text[0]);
  if (first < u'a' || first > u'z') return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char16_t c) {
                       c = AsciiLower(c);
                       return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
                              c == u'-' || c == u'.';
                     });
}

// What the browser host's URL loading makes of a URL: one without a scheme
// is no valid URL, and gets "http://" in front, a bare path included.
std::u16string FixedUpUrl(const std::u16string& url) {
  return HasScheme(url) ? url : u"http://" + url;
}

// The local path a file URL names (its query and fragment are no part of
// it); null for another URL.
std::optional<std::u16string> FilePath(std::u16string_view url) {
  if (AsciiLower(url.substr(0, 7)) != u"file://") return std::nullopt;
  std::u16string path = DecodePercents(url.substr(7, url.find_first_of(u"?#") - 7));
  // file:///C:/page.html names C:/page.html, file://server/share a share.
  if (path.size() >= 3 && path[0] == u'/' && path[2] == u':') {
    path.erase(0, 1);
  } else if (!path.empty() && path[0] != u'/' && !(path.size() >= 2 && path[1] == u':')) {
    path.insert(0, u"//");
  }
  return path;
}

bool IsAbsolute(std::u16string_view path) {
  return (!path.empty() && (path[0] == u'/' || path[0] == u'\\')) ||
         (path.size() >= 2 && path[1] == u':');
}

struct ScriptElement {
  std::optional<std::u16string> src;
  std::u16string text;
};

// The value of the attribute `name` in a start tag's attribute text.
std::optional<std::u16string> Attribute(std::u16string_view attributes, std::u16string_view name) {
  size_t i = 0;
  const auto space = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'/';
  };
  while (i < attributes.size()) {
    while (i < attributes.size() && space(attributes[i])) ++i;
    const size_t start = i;
    while (i < attributes.size() && !space(attributes[i]) && attributes[i] != u'=') ++i;
    const std::u16string attribute = AsciiLower(attributes.substr(start, i - start));
    while (i < attributes.size() && space(attributes[i]) && attributes[i] != u'/') ++i;
    std::u16string value;
    if (i < attributes.size() && attributes[i] == u'=') {
      ++i;
      while (i < attributes.size() && space(attributes[i])) ++i;
      if (i < attributes.size() && (attributes[i] == u'"' || attributes[i] == u'\'')) {
        const char16_t quote = attributes[i++];
        const size_t end = std::min(attributes.find(quote, i), attributes.size());
        value = attributes.substr(i, end - i);
        i = end + 1;
      } else {
        const size_t begin = i;
        while (i < attributes.size() && !space(attributes[i])) ++i;
        value = attributes.substr(begin, i - begin);
      }
    }
    if (attribute == name) return value;
    if (i == start) ++i;
  }
  return std::nullopt;
}

// The document's <script> elements in order, outside comments.
std::vector<ScriptElement> ScriptElements(std::u16string_view html) {
  const std::u16string lower = AsciiLower(html);
  std::vector<ScriptElement> scripts;
  size_t at = 0;
  while (at < lower.size()) {
    const size_t comment = lower.find(u"<!--", at);
    const size_t script = lower.find(u"<script", at);
    if (script == std::u16string::npos) break;
    if (comment < script) {
      const size_t end = lower.find(u"-->", comment + 4);
      if (end == std::u16string::npos) break;
      at = end + 3;
      continue;
    }
    const size_t after = script + 7;
    if (after < lower.size() && lower[after] != u'>' && lower[after] != u' ' &&
        lower[after] != u'\t' && lower[after] != u'\n' && lower[after] != u'\r' &&
        lower[after] != u'/') {
      at = after;
      continue;
    }
    // The start tag ends at the first '>' outside a quoted value.
    size_t close = after;
    char16_t quote = 0;
    for (; close < lower.size(); ++close) {
      if (quote != 0) {
        if (lower[close] == quote) quote = 0;
      } else if (lower[close] == u'"' || lower[close] == u'\'') {
        quote = lower[close];
      } else if (lower[close] == u'>') {
        break;
      }
    }
    if (close >= lower.size()) break;
    const size_t end = std::min(lower.find(u"</script", close + 1), lower.size());
    scripts.push_back({Attribute(html.substr(after, close - after), u"src"),
                       std::u16string(html.substr(close + 1, end - close - 1))});
    const size_t endTag = lower.find(u'>', end);
    at = endTag == std::u16string::npos ? lower.size() : endTag + 1;
  }
  return scripts;
}

// What loading a URL gives: the document's HTML (empty for another file)
// and the scripts to run, in order, or an error.
struct Load {
  std::u16string document;
  std::vector<std::u16string> scripts;
  cef_errorcode_t error = 0;
  std::u16string errorText;
};

Load LoadError(cef_errorcode_t error, std::u16string text) {
  Load load;
  load.error = error;
  load.errorText = std::move(text);
  return load;
}

// The file a script element's src names: a file URL's, or a reference
// without scheme taken from the page's folder; null for another scheme.
std::optional<std::u16string> ScriptSource(std::u16string_view src, const std::u16string& folder) {
  if (HasScheme(src)) return FilePath(src);
  std::u16string path = DecodePercents(src);
  return IsAbsolute(path) ? path : folder + path;
}

// `url` as the browser host fixed it up. Only a file URL names a file; one
// whose name is not an HTML document's is shown as text, so none of it runs.
Load LoadUrl(const std::u16string& url) {
  if (url == u"about:blank") return {};
  const std::optional<std::u16string> path = FilePath(url);
  if (!path.has_value()) return LoadError(kErrUnknownUrlScheme, u"net::ERR_UNKNOWN_URL_SCHEME");
  std::optional<std::u16string> text = ReadTextFile(*path);
  if (!text.has_value()) return LoadError(kErrFileNotFound, u"net::ERR_FILE_NOT_FOUND");
  Load load;
  const std::u16string lower = AsciiLower(*path);
  if (!EndsWith(lower, u".html") && !EndsWith(lower, u".htm")) return load;
  const size_t slash = path->find_last_of(u"/\\");
  const std::u16string folder = slash == std::u16string::npos ? u"" : path->substr(0, slash + 1);
  for (ScriptElement& element : ScriptElements(*text)) {
    if (!element.src.has_value()) {
      load.scripts.push_back(std::move(element.text));
      continue;
    }
    const std::optional<std::u16string> source = ScriptSource(*element.src, folder);
    std::optional<std::u16string> script;
    if (source.has_value()) script = ReadTextFile(*source);
    if (!script.has_value()) {
      // The page goes on without it, as a browser's does.
      Trace("page_script_failed", {{"reason", "unreadable"}, {"path", utf::ToUtf8(*element.src)}});
      continue;
    }
    load.scripts.push_back(std::move(*script));
  }
  load.document = std::move(*text);
  return load;
}

// ---------------------------------------------------------------- renderers

// The browser process's switches that the runtime copies to a renderer's
// command line, in the order of its lists: those for every child, then
// those for renderers. Nothing else reaches it, what the browser's own
// command-line hook added included; each process runs its own hook.
std::vector<std::pair<std::u16string, std::u16string>> RendererSwitches(
    const std::vector<std::pair<std::u16string, std::u16string>>& browserSwitches) {
  static constexpr std::u16string_view kCopied[] = {
      // Every child's.
      u"disable-pack-loading", u"enable-crash-reporter", u"lang", u"locales-dir-path", u"log-file",
      u"log-severity", u"product-version", u"resources-dir-path", u"user-agent", u"crash-dumps-dir",
      // A renderer's.
      u"context-safety-implementation", u"disable-extensions", u"disable-pdf-extension",
      u"disable-scroll-bounce", u"disable-spell-checking", u"enable-speech-input",
      u"enable-system-flash", u"ppapi-flash-args", u"ppapi-flash-path", u"ppapi-flash-version",
      u"uncaught-exception-stack-size", u"widevine-cdm-path", u"widevine-cdm-version"};
  // The Windows runtime keeps its crash dumps to itself.
  const bool windows = platform::kPathSeparator == u'\\';
  std::vector<std::pair<std::u16string, std::u16string>> copied;
  for (const std::u16string_view name : kCopied) {
    if (windows && name == u"crash-dumps-dir") continue;
    const auto found = std::find_if(browserSwitches.begin(), browserSwitches.end(),
                                    [name](const auto& entry) { return entry.first == name; });
    if (found != browserSwitches.end()) copied.push_back(*found);
  }
  return copied;
}

const char* EndingName(platform::ChildProcess::Ending ending) {
  switch (ending) {
    case platform::ChildProcess::Ending::Killed:
      return "killed";
    case platform::ChildProcess::Ending::Crashed:
      return "crashed";
    case platform::ChildProcess::Ending::Exited:
      break;
  }
  return "exited";
}

// What the client hears of a renderer's end; none for a normal termination
// (exit code 0), which the runtime does not report.
std::optional<cef_termination_status_t> StatusOf(const platform::ChildProcess::Exit& exit) {
  switch (exit.How) {
    case platform::ChildProcess::Ending::Killed:
      return TS_PROCESS_WAS_KILLED;
    case platform::ChildProcess::Ending::Crashed:
      return TS_PROCESS_CRASHED;
    case platform::ChildProcess::Ending::Exited:
      break;
  }
  if (exit.ExitCode == 0) return std::nullopt;
  return TS_ABNORMAL_TERMINATION;
}

// A renderer process and the browsers it holds. Writes may come from any
// thread (a browser's send_process_message); the rest is the UI thread's.
class Renderer {
 public:
  explicit Renderer(int number) : FNumber(number) {}
  int number() const { return FNumber; }

  enum class Delivery { kSent, kNotReading, kTooLarge };
  Delivery Deliver(const channel::Message& frame) {
    std::lock_guard lock(FWriteMutex);
    if (!FOpen) return Delivery::kNotReading;
    try {
      return child.Write(channel::EncodeFrame(frame)) ? Delivery::kSent : Delivery::kNotReading;
    } catch (const std::length_error&) {
      return Delivery::kTooLarge;
    }
  }
  // False once the renderer no longer reads (ended, or its input closed).
  bool Send(const channel::Message& frame) { return Deliver(frame) == Delivery::kSent; }
  void Open() {
    std::lock_guard lock(FWriteMutex);
    FOpen = true;
  }
  // Asks the renderer to end: it closes its pages and exits.
  void CloseInput() {
    std::lock_guard lock(FWriteMutex);
    FOpen = false;
    ending = true;
    child.CloseInput();
  }
  void Closed() {
    std::lock_guard lock(FWriteMutex);
    FOpen = false;
  }

  RendererChild child;
  std::thread reader;
  bool started = false;
  // We asked it to end: its end is no death.
  bool ending = false;
  bool endTraced = false;
  std::set<int> browsers;

 private:
  const int FNumber;
  std::mutex FWriteMutex;
  bool FOpen = false;
};

// A browser's messages to its renderer. As the runtime's, they wait while no
// renderer holds the browser's view (not started yet, or ended) and go to
// the next renderer's view, in order; they go with the browser. Any thread
// sends.
class Outbox {
 public:
  explicit Outbox(int browser) : FBrowser(browser) {}

  // False only for a message the channel cannot carry.
  bool Send(const channel::Message& message) {
    channel::Message frame = bc::Wrap(bc::Kind::kMessage, FBrowser, message);
    std::lock_guard lock(FMutex);
    if (const std::shared_ptr<Renderer> r = FRenderer.lock()) {
      const Renderer::Delivery delivery = r->Deliver(frame);
      if (delivery != Renderer::Delivery::kNotReading) {
        return delivery == Renderer::Delivery::kSent;
      }
    }
    Trace("process_message_queued", {{"browser", FBrowser}, {"name", utf::ToUtf8(message.Name)}});
    FQueue.push_back(std::move(frame));
    return true;
  }

  // UI thread: `create` opens the renderer's view of the browser, then what
  // waited goes to it.
  void Attach(const std::shared_ptr<Renderer>& renderer, const channel::Message& create) {
    std::lock_guard lock(FMutex);
    FRenderer = renderer;
    renderer->Send(create);
    size_t delivered = 0;
    while (!FQueue.empty() && renderer->Send(FQueue.front())) {
      FQueue.pop_front();
      ++delivered;
    }
    if (delivered > 0) {
      Trace("process_messages_delivered",
            {{"browser", FBrowser}, {"renderer", renderer->number()}, {"count", delivered}});
    }
  }

  // UI thread: the renderer is gone; what is sent from now on waits.
  void Detach() {
    std::lock_guard lock(FMutex);
    FRenderer.reset();
  }

  // UI thread: the browser is destroyed.
  void Drop() {
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) return;
    Trace("process_messages_dropped", {{"browser", FBrowser}, {"count", FQueue.size()}});
    FQueue.clear();
  }

 private:
  const int FBrowser;
  std::mutex FMutex;
  std::weak_ptr<Renderer> FRenderer;
  std::deque<channel::Message> FQueue;
};

// The answer to one page dialog, which its renderer waits for: given once,
// by the client's handler (cont, from any thread, now or later) or by the
// emulator; any later one is ignored.
class DialogCallback final : public Object<cef_jsdialog_callback_t> {
 public:
  DialogCallback(std::weak_ptr<Renderer> renderer, int browser)
      : FRenderer(std::move(renderer)), FBrowser(browser) {
    Record()->cont = &Thunk<&DialogCallback::Cont>::Call;
  }
  // With no window to show the runtime's own dialog: dismissed at once.
  void Dismiss() { Answer(false, false, {}); }

 private:
  void Cont(int success, const std::u16string& input) { Answer(true, success != 0, input); }
  void Answer(bool byHandler, bool success, const std::u16string& input) {
    std::shared_ptr<Renderer> renderer;
    {
      std::lock_guard lock(FMutex);
      if (std::exchange(FAnswered, true)) return;
      renderer = FRenderer.lock();
    }
    if (!renderer) return;
    renderer->Send(bc::Wrap(bc::Kind::kDialogReply, FBrowser,
                            {u"",
                             {channel::Value{int32_t{byHandler ? 1 : 0}},
                              channel::Value{int32_t{success ? 1 : 0}}, channel::Value{input}}}));
  }

  std::mutex FMutex;
  std::weak_ptr<Renderer> FRenderer;
  const int FBrowser;
  bool FAnswered = false;
};

struct Task {
  std::function<void()> run;
  // A task of the system's, executed, then released.
  Held<cef_task_t> task;
};

struct BrowserEntry {
  std::shared_ptr<Page> page;
  Held<cef_client_t> client;
  std::shared_ptr<Renderer> renderer;
  std::shared_ptr<Outbox> outbox;
  std::u16string url;
  Load load;
  bool closing = false;
};

// One of the client's handlers, or none; the getter's answer is adopted.
template <class Getter>
auto HandlerOf(cef_client_t* client, Getter cef_client_t::*getter) {
  using THandler = std::remove_pointer_t<std::invoke_result_t<Getter, cef_client_t*>>;
  auto get = Slot(client, getter);
  return get != nullptr ? Held<THandler>(cef::kAdopt, get(client)) : Held<THandler>();
}

Json Strings(const std::vector<std::u16string>& texts) {
  Json out = Json::array();
  for (const std::u16string& text : texts) out.push_back(utf::ToUtf8(text));
  return out;
}

}  // namespace

class BrowserProcess {
 public:
  BrowserProcess(std::u16string subprocess, bool sharedRenderer,
                 std::vector<std::pair<std::u16string, std::u16string>> switches,
                 bool singleProcess)
      : FUi(std::this_thread::get_id()),
        FSubprocess(std::move(subprocess)),
        FSharedRenderer(sharedRenderer || singleProcess),
        FSwitches(std::move(switches)),
        FSingleProcess(singleProcess) {}

  bool OnUiThread() const { return std::this_thread::get_id() == FUi; }

  // The settings' accept_language_list, which every browser's pages get.
  void SetAcceptLanguages(std::u16string languages) { FAcceptLanguages = std::move(languages); }

  // Any thread.
  void Post(Task task, int64_t delayMs = 0) {
    std::lock_guard lock(FMutex);
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(
                                                     0, std::min<int64_t>(delayMs, INT32_MAX)));
    FTasks.emplace(std::pair(due, FSequence++), std::move(task));
    FChanged.notify_all();
  }

  void RunLoop() {
    if (FTaskDepth > 0) return RunNested();
    {
      std::lock_guard lock(FMutex);
      ++FLoops;
    }
    for (;;) {
      std::unique_lock lock(FMutex);
      for (;;) {
        if (!FTasks.empty() && FTasks.begin()->first.first <= Clock::now()) break;
        // A quit takes effect once nothing is due, as the runtime's quits
        // when idle.
        if (FQuit) {
          FQuit = false;
          --FLoops;
          return;
        }
        if (FTasks.empty()) {
          FChanged.wait(lock);
        } else {
          FChanged.wait_until(lock, FTasks.begin()->first.first);
        }
      }
      Task task = std::move(FTasks.begin()->second);
      FTasks.erase(FTasks.begin());
      lock.unlock();
      Run(task);
    }
  }

  // Only a running loop quits; the next one runs as usual.
  void Quit() {
    std::lock_guard lock(FMutex);
    if (FLoops > 0) FQuit = true;
    FChanged.notify_all();
  }

  // What is due now and was posted before the call.
  void DoWork() {
    if (FTaskDepth > 0) return NestedWait("cef_do_message_loop_work", false);
    uint64_t limit = 0;
    {
      std::lock_guard lock(FMutex);
      limit = FSequence;
    }
    const Clock::time_point now = Clock::now();
    for (;;) {
      std::unique_lock lock(FMutex);
      if (FTasks.empty()) return;
      const auto first = FTasks.begin();
      if (first->first.first > now || first->first.second >= limit) {
        // A task posted before the call may be due behind one posted during
        // it. Only the tasks due by now are looked at: the queue keeps every
        // pending delayed task (a client's timeouts), and a turn of the loop
        // must not walk them all.
        const auto dueEnd = FTasks.upper_bound({now, std::numeric_limits<uint64_t>::max()});
        const auto due = std::find_if(
            FTasks.begin(), dueEnd, [&](const auto& entry) { return entry.first.second < limit; });
        if (due == dueEnd) return;
        Task task = std::move(due->second);
        FTasks.erase(due);
        lock.unlock();
        Run(task);
        continue;
      }
      Task task = std::move(first->second);
      FTasks.erase(first);
      lock.unlock();
      Run(task);
    }
  }

  // The runtime's other browser-process threads, by id: null for the UI
  // thread and for an id without a runner here (TID_RENDERER).
  TaskThread* Thread(int threadId) {
    if (threadId <= TID_UI || threadId >= TID_RENDERER) return nullptr;
    return &FThreads[static_cast<size_t>(threadId - TID_DB)];
  }

  // UI thread. The browser with a reference for the caller.
  cef_browser_t* Create(Held<cef_client_t> client, const std::u16string& givenUrl) {
    const int id = FNextBrowser++;
    const std::u16string url = FixedUpUrl(givenUrl);
    BrowserEntry entry;
    entry.client = std::move(client);
    entry.url = url;
    entry.outbox = std::make_shared<Outbox>(id);
    entry.page = NewPage(
        {},
        [outbox = entry.outbox, id](cef_process_id_t target, const channel::Message& message) {
          // Another target is a fault the runtime checks in debug builds
          // only: the message goes to the renderer all the same.
          if (target != PID_RENDERER) {
            Trace("process_message_target_ignored",
                  {{"browser", id}, {"target", static_cast<int>(target)}});
          }
          return outbox->Send(message);
        },
        {id,
         url,
         [this, id](bool force) {
           Post({[this, id, force] { Close(id, force); }, {}});
         },
         [this, id] {
           Post({[this, id] { Reload(id); }, {}});
         },
         {},
         {},
         {}});
    OpenView(id, entry);
    Trace("browser_created",
          {{"browser", id}, {"url", utf::ToUtf8(url)}, {"renderer", entry.renderer->number()}});
    const std::shared_ptr<Page> page = entry.page;
    cef_client_t* c = entry.client.get();
    FBrowsers.emplace(id, std::move(entry));
    PostLoad(id);
    const cef::CefRef<cef_browser_t> browser(cef::kAdopt, NewBrowser(page));
    const auto lifeSpan = HandlerOf(c, &cef_client_t::get_life_span_handler);
    if (auto created = Slot(lifeSpan.get(), &cef_life_span_handler_t::on_after_created)) {
      created(lifeSpan.get(), browser.share());
    }
    return browser.share();
  }

  // UI thread: do_close, then, unless it answers true (which cancels the
  // close, even a forced one, and leaves the browser open to a later close),
  // the browser is destroyed.
  void Close(int id, bool force) {
    const auto found = FBrowsers.find(id);
    if (found == FBrowsers.end() || found->second.closing) return;
    BrowserEntry& entry = found->second;
    entry.closing = true;
    const cef::CefRef<cef_browser_t> browser(cef::kAdopt, NewBrowser(entry.page));
    const auto lifeSpan = HandlerOf(entry.client.get(), &cef_client_t::get_life_span_handler);
    int answer = 0;
    if (auto doClose = Slot(lifeSpan.get(), &cef_life_span_handler_t::do_close)) {
      answer = doClose(lifeSpan.get(), browser.share());
    }
    if (answer != 0) {
      entry.closing = false;
      Trace("browser_close_cancelled", {{"browser", id}, {"force", force}});
      return;
    }
    Destroy(found, {{"browser", id}, {"force", force}, {"do_close", answer}});
  }

  // UI thread: on_before_close, then the browser and its page are gone.
  void Destroy(std::map<int, BrowserEntry>::iterator found, Json closed) {
    const int id = found->first;
    BrowserEntry& entry = found->second;
    entry.closing = true;
    const cef::CefRef<cef_browser_t> browser(cef::kAdopt, NewBrowser(entry.page));
    const auto lifeSpan = HandlerOf(entry.client.get(), &cef_client_t::get_life_span_handler);
    if (auto beforeClose = Slot(lifeSpan.get(), &cef_life_span_handler_t::on_before_close)) {
      beforeClose(lifeSpan.get(), browser.share());
    }
    if (const std::shared_ptr<Renderer> r = entry.renderer) {
      r->Send(bc::Wrap(bc::Kind::kClose, id, {}));
      r->browsers.erase(id);
      // A renderer without browsers ends, as the runtime's does.
      if (r->browsers.empty()) r->CloseInput();
    }
    entry.outbox->Drop();
    ClosePage(*entry.page);
    Trace("browser_closed", std::move(closed));
    FBrowsers.erase(found);
  }

  // Inside a task (every client callback comes in one) or inside the
  // shutdown's own callbacks.
  bool InsideCallback() const { return FTaskDepth > 0 || FStopping; }

  // UI thread, at cef_shutdown or emu_reset: with `callClient`, every open
  // browser is destroyed (on_before_close); otherwise the system's objects
  // are let go without a call, their code may be gone. Then the renderers
  // end and the tasks not run are dropped.
  void Stop(bool callClient) {
    FStopping = true;
    if (callClient) {
      // The runtime destroys what is still open without asking do_close.
      while (!FBrowsers.empty()) {
        const auto first = FBrowsers.begin();
        Destroy(first, {{"browser", first->first}, {"force", true}, {"do_close", nullptr}});
      }
    } else {
      for (auto& [id, entry] : FBrowsers) {
        ClosePage(*entry.page);
        (void)entry.client.detach();
      }
    }
    FBrowsers.clear();
    for (const std::shared_ptr<Renderer>& r : FRenderers) {
      if (callClient) {
        r->CloseInput();
      } else {
        r->Closed();
        r->child.Kill();
      }
    }
    std::mutex graceMutex;
    std::condition_variable graceOver;
    bool allEnded = false;
    std::thread ender([&] {
      std::unique_lock lock(graceMutex);
      if (graceOver.wait_for(lock, kShutdownGrace, [&] { return allEnded; })) return;
      // Killing one that has ended already does nothing.
      for (const std::shared_ptr<Renderer>& r : FRenderers) r->child.Kill();
    });
    for (const std::shared_ptr<Renderer>& r : FRenderers) {
      if (r->reader.joinable()) r->reader.join();
      TraceEnd(*r, r->child.Wait());
    }
    {
      std::lock_guard lock(graceMutex);
      allEnded = true;
    }
    graceOver.notify_all();
    ender.join();
    FRenderers.clear();
    for (TaskThread& thread : FThreads) thread.Stop(callClient);
    std::map<std::pair<Clock::time_point, uint64_t>, Task> tasks;
    {
      std::lock_guard lock(FMutex);
      tasks.swap(FTasks);
    }
    if (!callClient) {
      for (auto& [key, task] : tasks) (void)task.task.detach();
    }
  }

  // For tests: ends the renderer of a browser in one of three ways.
  bool EndRenderer(int id, int how) {
    const auto found = FBrowsers.find(id);
    if (found == FBrowsers.end() || found->second.renderer == nullptr) return false;
    Renderer& r = *found->second.renderer;
    // The renderer is the browser process itself: nothing ends it alone.
    if (r.child.inProcess()) return false;
    switch (how) {
      case EMU_RENDERER_KILL:
        r.child.Kill();
        return true;
      case EMU_RENDERER_CRASH:
        return r.Send(bc::Wrap(bc::Kind::kCrash, id, {}));
      case EMU_RENDERER_EXIT:
        return r.Send(bc::Wrap(bc::Kind::kExit, id, {u"", {channel::Value{int32_t{3}}}}));
      case EMU_RENDERER_EXIT_NORMALLY:
        return r.Send(bc::Wrap(bc::Kind::kExit, id, {u"", {channel::Value{int32_t{0}}}}));
      default:
        return false;
    }
  }

 private:
  // UI thread: a renderer (the shared one, or a new one) opens the browser's
  // view and is handed what waited for it; the page loads in a later task,
  // as a navigation does, so that what is sent meanwhile may reach the view
  // before the page's context.
  void OpenView(int id, BrowserEntry& entry) {
    entry.renderer = RendererForNewBrowser();
    entry.renderer->browsers.insert(id);
    SetPageDocument(*entry.page, true);
    channel::Message create{entry.url, {}};
    if (!FAcceptLanguages.empty()) create.Arguments.push_back(channel::Value{FAcceptLanguages});
    entry.outbox->Attach(entry.renderer, bc::Wrap(bc::Kind::kCreate, id, std::move(create)));
  }

  void PostLoad(int id) {
    Post({[this, id] { LoadPage(id); }, {}});
  }

  void LoadPage(int id) {
    const auto found = FBrowsers.find(id);
    if (found == FBrowsers.end() || found->second.closing || !found->second.renderer) return;
    BrowserEntry& entry = found->second;
    entry.load = LoadUrl(entry.url);
    channel::Message load{entry.url, {channel::Value{entry.load.document}}};
    for (const std::u16string& script : entry.load.scripts) {
      load.Arguments.push_back(channel::Value{script});
    }
    entry.renderer->Send(bc::Wrap(bc::Kind::kLoad, id, std::move(load)));
  }

  // UI thread: the page asked for another document, which loads as the
  // first one did, in a later task.
  void Navigate(int id, BrowserEntry& entry, std::u16string url) {
    if (entry.closing) return;
    Trace("navigation", {{"browser", id}, {"url", utf::ToUtf8(url)}});
    entry.url = std::move(url);
    SetPageUrl(*entry.page, entry.url);
    PostLoad(id);
  }

  // UI thread: a page's alert, confirm or prompt, its renderer waiting. The
  // client's JavaScript dialog handler answers, now or later through the
  // callback; without one, or when it declines (suppressing the message or
  // not), the runtime would show a dialog of its own, which the emulator,
  // with no window, dismisses at once.
  void RunDialog(int id, BrowserEntry& entry, cef_browser_t* browser,
                 const channel::List& request) {
    const auto text = [&request](size_t i) {
      const auto* value =
          i < request.size() ? std::get_if<std::u16string>(&request[i].Data) : nullptr;
      return value != nullptr ? *value : std::u16string();
    };
    const auto* type = request.empty() ? nullptr : std::get_if<int32_t>(&request[0].Data);
    const std::u16string message = text(1), defaultText = text(2), origin = text(3);
    auto* callback = new DialogCallback(entry.renderer, id);
    const cef::CefRef<cef_jsdialog_callback_t> held(cef::kAdopt, callback->Record());
    const auto handler = HandlerOf(entry.client.get(), &cef_client_t::get_jsdialog_handler);
    const auto run = Slot(handler.get(), &cef_jsdialog_handler_t::on_jsdialog);
    int handled = 0, suppress = 0;
    if (run != nullptr && type != nullptr) {
      const cef::CefStringIn originText(origin), languages(FAcceptLanguages), messageText(message),
          defaultPrompt(defaultText);
      // The browser and the callback carry a reference each for the handler.
      handled = run(handler.get(), Share(browser), originText.get(), languages.get(),
                    static_cast<cef_jsdialog_type_t>(*type), messageText.get(), defaultPrompt.get(),
                    held.share(), &suppress);
    }
    Trace("javascript_dialog_handler", {{"browser", id},
                                        {"type", type != nullptr ? *type : -1},
                                        {"handler", run != nullptr},
                                        {"handled", handled != 0},
                                        {"suppress_message", suppress != 0}});
    if (handled == 0) callback->Dismiss();
  }

  // UI thread: the browser's reload. A browser whose renderer ended gets a
  // new one first, as the runtime's does.
  void Reload(int id) {
    const auto found = FBrowsers.find(id);
    if (found == FBrowsers.end() || found->second.closing) return;
    Trace("browser_reload", {{"browser", id}, {"renderer_ended", !found->second.renderer}});
    if (!found->second.renderer) OpenView(id, found->second);
    PostLoad(id);
  }

  // The runtime's loop runs no nested task: loop work or a run loop inside a
  // task (and so inside every client callback, which arrives in one) runs
  // nothing.
  void Run(Task& task) {
    if (FTaskDepth == 0) ++FOuterTask;
    ++FTaskDepth;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{FTaskDepth};
    if (task.run) task.run();
    if (auto execute = Slot(task.task.get(), &cef_task_t::execute)) execute(task.task.get());
    task.task.reset();
  }

  // A nested call of the loop work, or a nested run loop's look: nothing
  // runs, and due work that the nested wait keeps passing over can run only
  // once the task returns, which a loop waiting for it never does.
  void NestedWait(const char* entry, bool blocking) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(FMutex);
      if (FTasks.empty() || FTasks.begin()->first.first > now) return;
    }
    if (FStarvedTask != FOuterTask) {
      FStarvedTask = FOuterTask;
      FStarvedCalls = 0;
      FStarvedSince = now;
    }
    ++FStarvedCalls;
    if ((blocking || FStarvedCalls >= kHangCalls) && now - FStarvedSince >= kHangTime) {
      RuntimeHang(entry, "nested_wait");
    }
  }

  // A run loop inside a task runs nothing; only a quit ends it.
  void RunNested() {
    std::unique_lock lock(FMutex);
    ++FLoops;
    while (!FQuit) {
      FChanged.wait_for(lock, kNestedPoll);
      if (FQuit) break;
      lock.unlock();
      NestedWait("cef_run_message_loop", true);
      lock.lock();
    }
    FQuit = false;
    --FLoops;
  }

  // The shared renderer while it lives (renderer-process-limit=1), else a
  // new one.
  std::shared_ptr<Renderer> RendererForNewBrowser() {
    if (FSharedRenderer) {
      for (const std::shared_ptr<Renderer>& r : FRenderers) {
        if (!r->ending && !r->endTraced) return r;
      }
    }
    auto r = std::make_shared<Renderer>(FNextRenderer++);
    FRenderers.push_back(r);
    if (FSingleProcess) {
      StartRendererThread(r);
      return r;
    }
    std::vector<std::u16string> argv{FSubprocess, u"--type=renderer"};
    for (const auto& [name, value] : FSwitches) {
      argv.push_back(u"--" + name + (value.empty() ? u"" : u"=" + value));
    }
    auto* commandLine = new CommandLine(argv, false);
    cef_app_t* app = nullptr;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      app = s.initializedApp.get();
    }
    if (auto getter = Slot(app, &cef_app_t::get_browser_process_handler)) {
      const Held<cef_browser_process_handler_t> handler(cef::kAdopt, getter(app));
      if (auto launch =
              Slot(handler.get(), &cef_browser_process_handler_t::on_before_child_process_launch)) {
        launch(handler.get(), Share(commandLine->Record()));
      }
    }
    argv = commandLine->Argv();
    commandLine->Release();
    argv.push_back(u"--" + std::u16string(bc::kSwitch));
    if (!r->child.Start(argv)) {
      const platform::OsError error = r->child.LastError();
      Trace("renderer_start_failed", {{"renderer", r->number()},
                                      {"command_line", Strings(argv)},
                                      {"error", utf::ToUtf8(error.Text)},
                                      {"code", error.Code}});
      // Its browsers hear of it as of any renderer's end.
      Post({[this, r] { Ended(r, {}); }, {}});
      return r;
    }
    r->started = true;
    r->Open();
    Trace("renderer_started", {{"renderer", r->number()}, {"command_line", Strings(argv)}});
    r->reader = std::thread([this, r] { Read(r); });
    return r;
  }

  // Single-process mode: no sub-process is launched (so no
  // on_before_child_process_launch); the renderer of the application object
  // cef_initialize kept runs on a thread of its own.
  void StartRendererThread(const std::shared_ptr<Renderer>& r) {
    cef_app_t* app = nullptr;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      app = s.initializedApp.get();
    }
    r->child.StartThread(app);
    r->started = true;
    r->Open();
    Trace("renderer_started", {{"renderer", r->number()}, {"in_process", true}});
    r->reader = std::thread([this, r] { Read(r); });
  }

  // The renderer's reader thread: each frame to the UI thread, then its end.
  void Read(const std::shared_ptr<Renderer>& r) {
    channel::FrameReader frames;
    std::string buffer(1 << 16, '\0');
    bool bad = false;
    while (!bad) {
      const size_t count = r->child.Read(buffer.data(), buffer.size());
      if (count == 0) break;
      frames.Append(std::string_view(buffer).substr(0, count));
      while (std::optional<std::string> payload = frames.Next(bad)) {
        std::optional<channel::Message> message = channel::DecodePayload(*payload);
        std::optional<bc::Unwrapped> frame;
        if (message.has_value()) frame = bc::Unwrap(std::move(*message));
        if (!frame.has_value()) {
          bad = true;
          break;
        }
        auto shared = std::make_shared<bc::Unwrapped>(std::move(*frame));
        Post({[this, r, shared] { Receive(*r, *shared); }, {}});
      }
    }
    // A renderer that sends no channel is not listened to any longer.
    if (bad) {
      Trace("renderer_bad_frame", {{"renderer", r->number()}});
      r->child.Kill();
    }
    const platform::ChildProcess::Exit exit = r->child.Wait();
    Post({[this, r, exit] { Ended(r, exit); }, {}});
  }

  // UI thread: a frame from a renderer, for one of its browsers.
  void Receive(Renderer& r, bc::Unwrapped& frame) {
    const auto found = FBrowsers.find(frame.browser);
    if (found == FBrowsers.end() || found->second.renderer.get() != &r) return;
    BrowserEntry& entry = found->second;
    const cef::CefRef<cef_browser_t> browser(cef::kAdopt, NewBrowser(entry.page));
    switch (frame.kind) {
      case bc::Kind::kMessage: {
        cef::CefRef<cef_process_message_t> message(cef::kAdopt,
                                                   NewProcessMessage(frame.message, true));
        int handled = 0;
        if (auto receive = Slot(entry.client.get(), &cef_client_t::on_process_message_received)) {
          handled = receive(entry.client.get(), browser.share(), PID_RENDERER, message.share());
        }
        EndDelivery(message.get());
        Trace("process_message_received", {{"browser", frame.browser},
                                           {"name", utf::ToUtf8(frame.message.Name)},
                                           {"handled", handled != 0}});
        break;
      }
      case bc::Kind::kLoadStarted:
      case bc::Kind::kLoadEnded:
        Loaded(entry, frame.browser, browser.get(), frame.kind == bc::Kind::kLoadEnded);
        break;
      case bc::Kind::kConsoleMessage:
        if (const std::optional<ConsoleMessage> line = ReadConsoleFrame(frame.message)) {
          DeliverConsoleMessage(entry.client.get(), browser.get(), frame.browser, *line);
        }
        break;
      case bc::Kind::kNavigate:
        Navigate(frame.browser, entry, std::move(frame.message.Name));
        break;
      case bc::Kind::kDialog:
        RunDialog(frame.browser, entry, browser.get(), frame.message.Arguments);
        break;
      default:
        break;
    }
  }

  void Loaded(BrowserEntry& entry, int id, cef_browser_t* browser, bool ended) {
    const auto load = HandlerOf(entry.client.get(), &cef_client_t::get_load_handler);
    const cef::CefRef<cef_frame_t> frame(cef::kAdopt, NewMainFrame(entry.page));
    if (entry.load.error != 0) {
      if (!ended) return;
      const cef::CefStringIn text(entry.load.errorText);
      const cef::CefStringIn failedUrl(entry.url);
      Trace("load_error", {{"browser", id},
                           {"error_code", entry.load.error},
                           {"error_text", utf::ToUtf8(entry.load.errorText)},
                           {"url", utf::ToUtf8(entry.url)}});
      if (auto error = Slot(load.get(), &cef_load_handler_t::on_load_error)) {
        error(load.get(), Share(browser), frame.share(), entry.load.error, text.get(),
              failedUrl.get());
      }
      // Every load ends, a failed one with its error code for the status.
      EndLoad(load.get(), id, browser, frame.get(), entry.load.error);
      return;
    }
    if (!ended) {
      Trace("load_started", {{"browser", id}});
      if (auto start = Slot(load.get(), &cef_load_handler_t::on_load_start)) {
        start(load.get(), Share(browser), frame.share());
      }
      return;
    }
    EndLoad(load.get(), id, browser, frame.get(), kHttpOk);
  }

  static void EndLoad(cef_load_handler_t* load, int id, cef_browser_t* browser, cef_frame_t* frame,
                      int status) {
    Trace("load_ended", {{"browser", id}, {"http_status", status}});
    if (auto end = Slot(load, &cef_load_handler_t::on_load_end)) {
      end(load, Share(browser), Share(frame), status);
    }
  }

  void TraceEnd(Renderer& r, const platform::ChildProcess::Exit& exit) {
    if (r.endTraced) return;
    r.endTraced = true;
    Json browsers = Json::array();
    for (const int id : r.browsers) browsers.push_back(id);
    Trace("renderer_ended", {{"renderer", r.number()},
                             {"started", r.started},
                             {"exit_code", exit.ExitCode},
                             {"ending", EndingName(exit.How)},
                             {"peak_memory_bytes", exit.PeakMemoryBytes},
                             {"expected", r.ending},
                             {"browsers", browsers}});
  }

  // UI thread: the renderer's process is gone. Each of its browsers stays
  // open without a page, and unless we asked for the end or it was a normal
  // one, hears of it.
  void Ended(const std::shared_ptr<Renderer>& r, const platform::ChildProcess::Exit& exit) {
    r->Closed();
    if (r->reader.joinable()) r->reader.join();
    TraceEnd(*r, exit);
    FRenderers.erase(std::remove(FRenderers.begin(), FRenderers.end(), r), FRenderers.end());
    const std::set<int> browsers = std::exchange(r->browsers, {});
    const std::optional<cef_termination_status_t> status = StatusOf(exit);
    for (const int id : browsers) {
      const auto found = FBrowsers.find(id);
      if (found == FBrowsers.end()) continue;
      BrowserEntry& entry = found->second;
      entry.renderer.reset();
      entry.outbox->Detach();
      SetPageDocument(*entry.page, false);
      if (r->ending || !status.has_value()) continue;
      Trace("render_process_terminated", {{"browser", id}, {"status", static_cast<int>(*status)}});
      const auto request = HandlerOf(entry.client.get(), &cef_client_t::get_request_handler);
      if (auto terminated =
              Slot(request.get(), &cef_request_handler_t::on_render_process_terminated)) {
        terminated(request.get(), NewBrowser(entry.page), *status);
      }
    }
  }

  const std::thread::id FUi;
  const std::u16string FSubprocess;
  const bool FSharedRenderer;
  const std::vector<std::pair<std::u16string, std::u16string>> FSwitches;
  std::u16string FAcceptLanguages;
  const bool FSingleProcess;

  // Guards the queue; FChanged tells of every change.
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::map<std::pair<Clock::time_point, uint64_t>, Task> FTasks;
  uint64_t FSequence = 0;
  int FLoops = 0;
  bool FQuit = false;

  // The UI thread's.
  // Tasks running (nested in one another's callbacks), and the outermost
  // one's number.
  int FTaskDepth = 0;
  uint64_t FOuterTask = 0;
  // Since when and how often waits inside the outer task FStarvedTask found
  // due work they could not run.
  uint64_t FStarvedTask = 0;
  int FStarvedCalls = 0;
  Clock::time_point FStarvedSince;
  bool FStopping = false;
  std::array<TaskThread, TID_IO - TID_DB + 1> FThreads;
  std::map<int, BrowserEntry> FBrowsers;
  int FNextBrowser = 1;
  std::vector<std::shared_ptr<Renderer>> FRenderers;
  int FNextRenderer = 1;
};

namespace {

std::shared_ptr<BrowserProcess> Current() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.browserProcess;
}

// The running browser process when called on its UI thread, else null.
std::shared_ptr<BrowserProcess> OnUi(const char* entry) {
  std::shared_ptr<BrowserProcess> process = Current();
  if (process != nullptr && !process->OnUiThread()) {
    Trace("not_on_ui_thread", {{"entry", entry}});
    return nullptr;
  }
  return process;
}

}  // namespace

void StartBrowserProcess(const cef_settings_t* settings) {
  std::u16string subprocess;
  if (settings != nullptr && offsetof(cef_settings_t, browser_subprocess_path) +
                                     sizeof(settings->browser_subprocess_path) <=
                                 settings->size) {
    subprocess = CopyString(&settings->browser_subprocess_path);
  }
  // As the runtime does: without a sub-process, the running program again.
  if (subprocess.empty()) subprocess = platform::ExecutablePath();
  const bool singleProcess =
      settings != nullptr &&
      offsetof(cef_settings_t, single_process) + sizeof(settings->single_process) <=
          settings->size &&
      settings->single_process != 0;
  State& s = S();
  std::lock_guard lock(s.mutex);
  bool shared = false;
  for (const std::u16string& word : s.globalArgv) {
    if (word == u"--renderer-process-limit=1") shared = true;
  }
  s.browserProcess = std::make_shared<BrowserProcess>(
      std::move(subprocess), shared, RendererSwitches(s.browserSwitches), singleProcess);
  if (settings != nullptr &&
      offsetof(cef_settings_t, accept_language_list) + sizeof(settings->accept_language_list) <=
          settings->size) {
    s.browserProcess->SetAcceptLanguages(CopyString(&settings->accept_language_list));
  }
}

void StopBrowserProcess(bool callClient) {
  std::shared_ptr<BrowserProcess> process;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    process = s.browserProcess;
  }
  if (process == nullptr) return;
  // The runtime's shutdown frees the loop that runs the calling task and the
  // browser whose callback is on the stack, which then goes on in freed
  // memory: there is no answer to give that the runtime would give, so the
  // misuse ends the process here rather than somewhere after.
  if (callClient && process->InsideCallback()) RuntimeCrash("cef_shutdown", "inside_callback");
  process->Stop(callClient);
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.browserProcess.reset();
}

bool BrowserProcessRunning() {
  return Current() != nullptr;
}

cef_browser_t* CreateBrowser(Held<cef_client_t> client, const cef_string_t* url, bool sync) {
  std::shared_ptr<BrowserProcess> process = Current();
  if (process == nullptr) return nullptr;
  const std::u16string text = CopyString(url);
  if (sync) {
    if (!process->OnUiThread()) {
      Trace("not_on_ui_thread", {{"entry", "cef_browser_host_create_browser_sync"}});
      return nullptr;
    }
    return process->Create(std::move(client), text);
  }
  auto held = std::make_shared<Held<cef_client_t>>(std::move(client));
  BrowserProcess* p = process.get();
  process->Post({[p, held, text] {
                   cef_browser_t* browser = p->Create(std::move(*held), text);
                   if (browser != nullptr) browser->base.release(&browser->base);
                 },
                 {}});
  // Any non-null answer stands for "created".
  return reinterpret_cast<cef_browser_t*>(p);
}

void RunMessageLoop() {
  if (auto process = OnUi("cef_run_message_loop")) process->RunLoop();
}

void QuitMessageLoop() {
  if (auto process = OnUi("cef_quit_message_loop")) process->Quit();
}

bool OnUiThreadIfRunning(const char* entry) {
  return Current() == nullptr || OnUi(entry) != nullptr;
}

void DoMessageLoopWork() {
  if (auto process = OnUi("cef_do_message_loop_work")) process->DoWork();
}

int PostTask(int threadId, Held<cef_task_t> task, int64_t delayMs) {
  std::shared_ptr<BrowserProcess> process = Current();
  if (process == nullptr || !task) return 0;
  if (threadId == TID_UI) {
    process->Post({{}, std::move(task)}, delayMs);
    return 1;
  }
  TaskThread* thread = process->Thread(threadId);
  return thread != nullptr && thread->Post(std::move(task), delayMs) ? 1 : 0;
}

int CurrentlyOn(int threadId) {
  const std::shared_ptr<BrowserProcess> process = Current();
  if (process == nullptr) return 0;
  if (threadId == TID_UI) return process->OnUiThread() ? 1 : 0;
  const TaskThread* thread = process->Thread(threadId);
  return thread != nullptr && thread->OnThread() ? 1 : 0;
}

}  // namespace emu

int cef_post_task(cef_thread_id_t threadId, cef_task_t* task) {
  emu::Held<cef_task_t> held(cef::kAdopt, task);
  try {
    return emu::PostTask(threadId, std::move(held), 0);
  } catch (...) {
    return 0;
  }
}

int cef_post_delayed_task(cef_thread_id_t threadId, cef_task_t* task, int64_t delay_ms) {
  emu::Held<cef_task_t> held(cef::kAdopt, task);
  try {
    return emu::PostTask(threadId, std::move(held), delay_ms);
  } catch (...) {
    return 0;
  }
}

int cef_currently_on(cef_thread_id_t threadId) {
  return emu::CurrentlyOn(threadId);
}

int emu_end_renderer(int browser_id, int how) {
  try {
    const std::shared_ptr<emu::BrowserProcess> process = emu::OnUi("emu_end_renderer");
    return process != nullptr && process->EndRenderer(browser_id, how) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
