// Internals of the runtime emulator shared by its source files: the exports'
// declarations, the process-wide state, the reference audit, emulator objects,
// the trace and string helpers.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "channel/channel.h"
#include "emulator/emulator_api.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"

namespace emu {

// The exported type of an entry point: the runtime's signature where the
// entry table gives one, otherwise a function that answers null (cdecl: the
// caller cleans the stack, so it is safe to call with any arguments).
template <class T, bool Untyped>
struct ExportType {
  using type = T;
};
template <class T>
struct ExportType<T, true> {
  using type = void*();
};

// Told by the table's own words: a void() entry point may be typed or not.
constexpr bool IsUntyped(std::string_view signature) {
  return signature == "cef_untyped_entry_t";
}

}  // namespace emu

// Every entry point declared once, with its exact type: a definition of
// another type does not compile.
#define EMU_DECLARE_ENTRY_POINT(name, ...) \
  extern "C" EMU_EXPORT emu::ExportType<cefapi::name##_t, emu::IsUntyped(#__VA_ARGS__)>::type name;
CEF_ENTRY_POINTS(EMU_DECLARE_ENTRY_POINT)
#undef EMU_DECLARE_ENTRY_POINT

namespace emu {

namespace v8 {
class RunningScope;
}  // namespace v8

class ObjectBase;
class BrowserProcess;

// Counts a reference held on one of the system's objects in the audit.
void CountHeldReference(long delta) noexcept;

// A reference the emulator holds on one of the system's callback objects,
// counted in the audit while held.
template <class T>
class Held {
 public:
  Held() = default;
  // Takes over the reference a getter answered with; null is allowed.
  static Held Adopt(T* object) noexcept {
    Held held;
    held.FObject = object;
    if (object != nullptr) CountHeldReference(+1);
    return held;
  }
  Held(Held&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      reset();
      FObject = std::exchange(other.FObject, nullptr);
    }
    return *this;
  }
  ~Held() { reset(); }

  T* get() const noexcept { return FObject; }
  T* operator->() const noexcept { return FObject; }
  explicit operator bool() const noexcept { return FObject != nullptr; }

  void reset() noexcept {
    if (T* object = std::exchange(FObject, nullptr)) {
      CountHeldReference(-1);
      Base(object)->release(Base(object));
    }
  }
  // Hands the reference over to a holder that keeps it counted as held.
  [[nodiscard]] T* detach() noexcept { return std::exchange(FObject, nullptr); }

 private:
  static cef_base_t* Base(T* object) noexcept { return reinterpret_cast<cef_base_t*>(object); }
  T* FObject = nullptr;
};

// A script extension accepted by cef_register_extension: its code as the
// engine compiles it (see RewriteNativeDeclarations), the names of its native
// functions, and its handler (a held reference, null allowed).
struct Extension {
  std::u16string name;
  std::u16string code;
  std::vector<std::u16string> natives;
  Held<cef_v8handler_t> handler;
};

// Trace events are ordered objects, so that "event" and "pid" come first.
using Json = nlohmann::ordered_json;

// Everything the emulator keeps between calls. It lives from the library's
// load to its unload, on the heap, so that no static destructor runs before
// the unload hook reads it.
struct State {
  // Guards the members up to the counters.
  std::mutex mutex;
  // Objects that die in an older generation (before the last emu_reset) are
  // no longer counted.
  long generation = 0;
  // The graveyard: the objects that died last, oldest first, emptied of
  // their contents but kept so that a late release or add_ref is counted
  // instead of touching freed memory. It is bounded (kGraveyardSize), so
  // that a long session stays flat: an older dead object is freed.
  std::deque<ObjectBase*> graveyard;
  std::optional<std::u16string> traceFileOverride;
  std::optional<std::vector<std::u16string>> commandLineOverride;
  bool rendererInputClosed = false;
  // Files a renderer's channel uses instead of standard input and output.
  std::optional<std::u16string> rendererInputPath;
  std::optional<std::u16string> rendererOutputPath;
  // Messages sent by browsers of emu_create_browser, with their target
  // process, oldest first.
  std::deque<std::pair<int, channel::Message>> sentMessages;
  // The process's command line after the hook, for cef_command_line_get_global.
  std::vector<std::u16string> globalArgv;
  // The browser process's switches after the app's hook.
  std::vector<std::pair<std::u16string, std::u16string>> browserSwitches;
  // Between cef_initialize and cef_shutdown, with the app kept meanwhile (a
  // held reference).
  bool initialized = false;
  cef_app_t* initializedApp = nullptr;
  // Results of the global operations set by emu_set_result, by entry name.
  std::map<std::string, long, std::less<>> results;
  // The calls of the global operations, for emu_calls_json.
  std::vector<Json> calls;
  // The system's objects the runtime keeps: registered scheme-handler
  // factories by scheme name, plug-in visitors and stability callbacks (with
  // their paths) waiting for an answer.
  std::vector<std::pair<std::u16string, Held<cef_scheme_handler_factory_t>>> schemeFactories;
  std::vector<Held<cef_web_plugin_info_visitor_t>> pluginVisitors;
  std::vector<std::pair<std::u16string, Held<cef_web_plugin_unstable_callback_t>>> unstableQueries;
  // The renderer's thread while a renderer runs (or between emu_begin_ and
  // emu_end_extension_registration), the only one that may register
  // extensions; the extensions accepted, in registration order.
  std::optional<std::thread::id> rendererThread;
  // Whether the renderer's script engine has started (from
  // on_web_kit_initialized on): before, the runtime has no script manager
  // to register an extension with.
  bool scriptEngineStarted = false;
  std::vector<Extension> extensions;

  // Between cef_initialize and cef_shutdown (browser_process.cpp).
  std::shared_ptr<BrowserProcess> browserProcess;

  std::atomic<long> liveObjects{0};
  std::atomic<long> heldReferences{0};
  std::atomic<long> overReleases{0};

  // Serializes trace writes.
  std::mutex traceMutex;
};

State& S();
// Creates the state and traces the load; called once by the load hook.
void OnLibraryLoaded();
// Traces the audit, then, unless the process is exiting, frees the graveyard
// and the state. `atExit` is known on Windows only.
void OnLibraryUnloading(std::optional<bool> atExit);

// Ends what cef_initialize began: releases the app it kept.
void ReleaseInitializedApp();
// Releases the objects the global operations kept, as the runtime does at its
// shutdown.
void ReleaseKeptObjects();
// Lets go of them without a release, when their code may be gone already.
void AbandonKeptObjects();
// Script extensions (extensions.cpp). Releases (or lets go of) the
// registered extensions' handlers and forgets the extensions.
void ReleaseExtensions();
void AbandonExtensions();
// Makes the calling thread the renderer's thread for the object's lifetime;
// its script engine starts with StartScriptEngine.
class RendererThread {
 public:
  RendererThread();
  static void StartScriptEngine();
  ~RendererThread();
  RendererThread(const RendererThread&) = delete;
  RendererThread& operator=(const RendererThread&) = delete;
};
// The extensions a new context runs, in order, each handler with a
// reference of its own: one per name, at the place of the name's first
// registration, with the code and handler registered last under it. Their
// code is rewritten (see RewriteNativeDeclarations) for their index here.
std::vector<Extension> RegisteredExtensions();
// V8's extension syntax in Duktape: every `native function NAME(...);`
// outside strings and comments becomes `var NAME = __emuNatives[index].NAME;`
// (the same number of lines), where the global __emuNatives, which every
// new context defines read-only and not enumerable, holds the native
// functions of extension `index`. Appends the names found to `natives`.
std::u16string RewriteNativeDeclarations(std::u16string_view code, size_t index,
                                         std::vector<std::u16string>& natives);

// How many dead objects the graveyard keeps: a release too many comes, in
// practice, soon after the last one.
inline constexpr size_t kGraveyardSize = 1024;

// Frees the dead objects.
void FreeGraveyard();

// Counts every object the emulator creates. A new object carries one
// reference for its creator. At the last release it is marked dead and goes
// to the graveyard, not freed, so that a release too many is counted rather
// than harmful; a derived class empties itself then (overriding Release),
// so that only a shell stays.
class ObjectBase : public cef::CefRefCounted {
 public:
  void AddRef() noexcept override;
  bool Release() noexcept override;
  bool IsDead() const noexcept { return FCount.load(std::memory_order_acquire) <= 0; }

 protected:
  ObjectBase();

 private:
  long FGeneration;
};

// An emulator object that the system sees as the runtime record TRecord.
template <class TRecord>
using Object = cef::CefCallbackObject<TRecord, ObjectBase>;

// An emulator object whose record has no members declared yet: browsers,
// frames, requests, plug-in information.
template <class TRecord>
class PlainObject final : public Object<TRecord> {};

// A record's function slot, or null when the record is too short to have it
// (an older caller) or leaves it empty.
template <class TRecord, class F>
F Slot(TRecord* record, F TRecord::*member) noexcept {
  if (record == nullptr) return nullptr;
  const auto* start = reinterpret_cast<const char*>(record);
  const auto end =
      static_cast<size_t>(reinterpret_cast<const char*>(&(record->*member)) - start) + sizeof(F);
  if (reinterpret_cast<const cef_base_t*>(record)->size < end) return nullptr;
  return record->*member;
}

// A new reference on an emulator object for a callee that releases it.
template <class TRecord>
TRecord* Share(TRecord* record) noexcept {
  auto* base = reinterpret_cast<cef_base_t*>(record);
  base->add_ref(base);
  return record;
}

// Appends {"event": event, "pid": ..., fields...} to the trace file, if any.
// Never throws.
void Trace(const char* event, const Json& fields = Json::object()) noexcept;

// Where the runtime itself would end the process (an unchecked engine result,
// a missing manager, a fatal engine check): traces "runtime_crash" with the
// entry point and the reason, then aborts (not with the state's mutex held:
// the trace takes it). Never returns, so no test can pass
// on an answer the runtime would never give.
[[noreturn]] void RuntimeCrash(const char* entry, const char* reason) noexcept;

// Where the runtime would never return (a wait nothing can end): traces
// "runtime_hang" with the entry point and the reason, then aborts, so that a
// test ends with the cause instead of spinning until it is killed.
[[noreturn]] void RuntimeHang(const char* entry, const char* reason) noexcept;

// Strings.
std::u16string CopyString(const cef_string_t* text);
std::string ToUtf8(const cef_string_t* text);
// Replaces `target`'s contents with a copy the emulator owns.
void AssignString(cef_string_t* target, std::u16string_view text);
// Null for an empty text, as the runtime answers one.
cef_string_userfree_t NewUserFreeString(std::u16string_view text);
// The text as it comes back from UTF-8, where the runtime's values keep
// their strings: every lone surrogate becomes U+FFFD.
std::u16string ThroughUtf8(std::u16string text);
// The words of a command line: separated by spaces, "double quotes" group.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);
// Appends to a string list or map handle of the emulator.
void AppendToList(cef_string_list_t list, std::u16string_view value);
void AppendToMap(cef_string_map_t map, std::u16string_view key, std::u16string_view value);

// Command lines (argv: program first).
cef_command_line_t* NewCommandLine(const std::vector<std::u16string>& argv, bool readOnly);

// Values (values.cpp): a new, empty list value; the caller owns its reference.
cef_list_value_t* NewListValue();
// An empty list the runtime lends to a callback (on_render_thread_created's
// extra information): read-only, owned by the runtime, until EndLending
// makes it invalid, even where the system still holds it. The caller owns
// its reference.
cef_list_value_t* NewLentList();
void EndLending(cef_list_value_t* list);
// A new process message with the channel message's name and arguments; the
// caller owns its reference. A `received` message is read-only, arguments
// included, as the runtime delivers one, until EndDelivery.
cef_process_message_t* NewProcessMessage(const channel::Message& message, bool received = false);
// After the receiving callback returned: the message and its argument list
// are invalid from now on, even where the system still holds them.
void EndDelivery(cef_process_message_t* message);
// The name and arguments of one of the emulator's messages, or null for a
// message of another origin.
std::optional<channel::Message> ToChannelMessage(cef_process_message_t* message);

// Pages (browser.cpp): a browser with its main frame and the frame's script
// context. The page's state is shared by every browser and frame object made
// for it; the context refers back to it weakly, so that nothing forms a cycle.
struct Page;
// Where a page's browser sends its process messages; answers whether the
// message went out.
using MessageSink = std::function<bool(cef_process_id_t target, const channel::Message& message)>;
// Who a page is: its browser's identifier, its main frame's URL and, for a
// browser of the browser process (which has a host), what its host's
// close_browser and the browser's reload do.
struct PageIdentity {
  int browser = 1;
  std::u16string url = u"about:blank";
  std::function<void(bool force)> close;
  std::function<void()> reload;
};
// `context` may be null: a page without script.
std::shared_ptr<Page> NewPage(cef::CefRef<cef_v8context_t> context, MessageSink sink,
                              PageIdentity identity = {});
// New objects for the page; the caller owns their reference.
cef_browser_t* NewBrowser(const std::shared_ptr<Page>& page);
cef_frame_t* NewMainFrame(const std::shared_ptr<Page>& page);
// After the browser's destruction: frames are no longer valid and nothing is
// sent any more, even by objects the system still holds.
void ClosePage(Page& page);
// Whether a renderer holds the page's document (has_document); false once
// its renderer is gone.
void SetPageDocument(Page& page, bool document);
// The page's script context, once made (after on_browser_created).
void SetPageContext(const std::shared_ptr<Page>& page, cef::CefRef<cef_v8context_t> context);
// The page's script context, borrowed; null while it has none.
cef_v8context_t* PageContext(const Page& page);
// Makes a page's main-frame context when it is first needed, by the page's
// first script or by `get_v8context` (`by` names which, for the trace): sets
// it with SetPageContext before it announces it, and sets none when the
// creation failed.
using ContextMaker = std::function<void(const std::shared_ptr<Page>& page, const char* by)>;
void SetContextMaker(const std::shared_ptr<Page>& page, ContextMaker maker);
// The page's script context, made now by its maker when the page has none
// yet (not from inside that maker, nor once the page is closed); borrowed,
// null when there is none.
cef_v8context_t* MakePageContext(const std::shared_ptr<Page>& page, const char* by);

// Script contexts (v8_context.cpp). A new context like a main frame's, its
// own script heap; with `enterable` false its enter answers 0. The caller
// owns its reference. Null, traced as "context_creation_failed", when an
// extension does not compile or throws.
cef_v8context_t* NewContext(bool enterable);
// What a live frame's get_v8context answers when the page's context could
// not be made (an extension broke its creation): a context that wraps nothing. It reports itself
// valid; its enter, get_global and eval end the process, as the runtime's would. The caller owns
// its reference.
cef_v8context_t* NewEmptyContext();
// The page let go of the context (after on_context_released): the context
// and every object value of it become invalid, and the system's handlers,
// accessors and user data its objects kept are released.
void ReleaseContext(cef_v8context_t* context);
// The context is the engine's current one for the object's lifetime, as the
// runtime makes it around on_context_created: objects made there need no
// enter.
class CurrentContextScope {
 public:
  explicit CurrentContextScope(cef_v8context_t* context);
  ~CurrentContextScope();
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  std::unique_ptr<v8::RunningScope> FRunning;
};
// Evaluates a page script in a context of NewContext; when it throws, traces
// "page_script_failed" and answers false.
bool RunPageScript(cef_v8context_t* context, std::u16string script);
// The context answers the page's browser and main frame while the page lives.
void AttachToPage(cef_v8context_t* context, std::weak_ptr<Page> page);

// The browser process (browser_process.cpp), from cef_initialize to
// cef_shutdown. Starts it with the calling thread as its UI thread, after
// the command-line hook ran.
void StartBrowserProcess(const cef_settings_t* settings);
// With `callClient`, destroys the open browsers (on_before_close, no
// do_close), ends the renderers and releases the tasks not run, and ends the
// process (runtime_crash) when called inside a task or callback; otherwise (emu_reset, the
// library's unload) kills the renderers and lets go of the system's objects
// without calling them.
void StopBrowserProcess(bool callClient);
bool BrowserProcessRunning();
// A browser of the browser process, loading `url`. Sync (on the UI thread
// only) answers it with a reference for the caller; async creates it in a
// task and answers a non-null token. Null when no browser process runs.
cef_browser_t* CreateBrowser(Held<cef_client_t> client, const cef_string_t* url, bool sync);
// The loop's calls, on the UI thread only: on another, they do nothing
// (traced not_on_ui_thread), where the runtime asserts in debug builds only.
void RunMessageLoop();
void QuitMessageLoop();
void DoMessageLoopWork();
// False (traced not_on_ui_thread) when a browser process runs and the caller
// is not on its UI thread: cef_shutdown then does nothing.
bool OnUiThreadIfRunning(const char* entry);

// Makes the page's main-frame context with the extensions registered so far
// and announces it to `handler` (may be null) from inside the creation, as
// the runtime does: `made` sees it first, and it is the page's before
// on_context_created, so that the handler's own get_v8context answers it.
// When the creation failed (traced by NewContext) nothing is announced.
// `browser` and `frame` are the page's, borrowed; `by` says what asked.
void CreateMainFrameContext(cef_render_process_handler_t* handler,
                            const std::shared_ptr<Page>& page, cef_browser_t* browser,
                            cef_frame_t* frame, const char* by,
                            const std::function<void(cef_v8context_t*)>& made = {});

// A local file's text (UTF-8), or null when it cannot be read.
std::optional<std::u16string> ReadTextFile(const std::u16string& path);

// The renderer (renderer.cpp): runs the page and its channel until the
// channel closes. `pageScriptPath`, when given, names a UTF-8 file evaluated
// in the page's context first. With `browserChannel` the renderer serves the
// emulator's browser process instead (emulator/browser_channel.h): as many
// pages as it creates, no page of its own. With `inProcess` (single-process
// mode) the channel is that pair of pipes, on a thread of the browser process.
struct InProcessChannel;
void RunRenderer(cef_app_t* app, const std::u16string* pageScriptPath, bool browserChannel,
                 const InProcessChannel* inProcess = nullptr);

}  // namespace emu
