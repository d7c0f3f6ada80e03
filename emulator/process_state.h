// The process-wide state of the emulator, from the library's load to its
// unload, and the release of what it keeps.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/channel.h"
#include "emulator/extensions.h"
#include "emulator/held.h"
#include "emulator/trace.h"
#include "runtime/cef_capi.h"

namespace emu {

class ObjectBase;
class BrowserProcess;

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
  Held<cef_app_t> initializedApp;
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

}  // namespace emu
