// The process-wide state, emulator objects and the reference audit.
#include <array>
#include <vector>

#include "emulator/browser_process.h"
#include "emulator/emulator_api.h"
#include "emulator/event_loop.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/process_state.h"
#include "emulator/trace.h"

namespace emu {

namespace {

// Created by the load hook, deleted by the unload hook.
State* gState = nullptr;

Json AuditJson() {
  emu_audit_t audit{};
  emu_audit(&audit);
  return {{"live_objects", audit.live_objects},
          {"held_references", audit.held_references},
          {"over_releases", audit.over_releases}};
}

}  // namespace

State& S() {
  if (gState == nullptr) gState = new State;
  return *gState;
}

void OnLibraryLoaded() {
  S();
  Trace("library_loaded");
}

void OnLibraryUnloading(std::optional<bool> atExit) {
  Json fields = {{"audit", AuditJson()}};
  if (atExit.has_value()) fields["at_exit"] = *atExit;
  Trace("library_unloaded", fields);
  // At a known process exit the system reclaims the memory, and other
  // threads may have ended in the middle of a call: nothing more is touched.
  if (atExit.value_or(false)) return;
  StopBrowserProcess(false);
  AbandonKeptObjects();
  // What is still alive may still be referenced by code that outlives us, and
  // the app kept by cef_initialize is not released, as its code may be gone:
  // both stay in the audit above.
  (void)S().initializedApp.detach();
  FreeGraveyard();
  delete std::exchange(gState, nullptr);
}

void CountHeldReference(long delta) noexcept {
  S().heldReferences.fetch_add(delta);
}

void FreeGraveyard() {
  std::deque<ObjectBase*> dead;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    dead.swap(s.graveyard);
  }
  for (ObjectBase* object : dead) delete object;
}

// The oldest dead objects beyond the graveyard's size are freed when a new
// object is made, never while an object's last release is still emptying it.
ObjectBase::ObjectBase() {
  State& s = S();
  // Nearly every creation evicts one object or none: those take no
  // allocation of their own (objects are made by the thousand a second).
  std::array<ObjectBase*, 4> few{};
  size_t fewCount = 0;
  std::vector<ObjectBase*> more;
  {
    std::lock_guard lock(s.mutex);
    FGeneration = s.generation;
    while (s.graveyard.size() > kGraveyardSize) {
      ObjectBase* evicted = s.graveyard.front();
      s.graveyard.pop_front();
      if (fewCount < few.size()) {
        few[fewCount++] = evicted;
      } else {
        more.push_back(evicted);
      }
    }
  }
  s.liveObjects.fetch_add(1);
  for (size_t i = 0; i < fewCount; ++i) delete few[i];
  for (ObjectBase* object : more) delete object;
}

// A reference added to a dead object cannot bring it back: it is a use after
// the last release, counted with the over-releases.
void ObjectBase::AddRef() noexcept {
  int count = FCount.load(std::memory_order_relaxed);
  do {
    if (count <= 0) {
      S().overReleases.fetch_add(1);
      return;
    }
  } while (!FCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
}

bool ObjectBase::Release() noexcept {
  int count = FCount.load(std::memory_order_acquire);
  do {
    if (count <= 0) {
      S().overReleases.fetch_add(1);
      return false;
    }
  } while (!FCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  if (count != 1) return false;
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (FGeneration == s.generation) s.liveObjects.fetch_sub(1);
  s.graveyard.push_back(this);
  return true;
}

}  // namespace emu

void emu_audit(emu_audit_t* out) {
  if (out == nullptr) return;
  emu::State& s = emu::S();
  out->live_objects = s.liveObjects.load();
  out->held_references = s.heldReferences.load();
  out->over_releases = s.overReleases.load();
}

void emu_reset(void) {
  emu::StopBrowserProcess(false);
  emu::ReleaseInitializedApp();
  emu::ReleaseKeptObjects();
  emu::FreeGraveyard();
  emu::loop::Reset();
  emu::State& s = emu::S();
  {
    std::lock_guard lock(s.mutex);
    ++s.generation;
    s.traceFileOverride.reset();
    s.commandLineOverride.reset();
    s.rendererInputClosed = false;
    s.rendererInputPath.reset();
    s.rendererOutputPath.reset();
    s.sentMessages.clear();
    s.globalArgv.clear();
    s.results.clear();
    s.calls.clear();
    s.rendererThread.reset();
  }
  s.liveObjects = 0;
  s.heldReferences = 0;
  s.overReleases = 0;
}
