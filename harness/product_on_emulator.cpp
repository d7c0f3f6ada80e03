/*
 * Runs the product's modules against the in-process emulator and reports what they leave behind.
 * Construction resets the emulator before the core module starts, then points the application at
 * the library's path. Finishing shuts the modules down, gathers the leftovers as readable lines,
 * and only then resets and unbinds.
 */
#include "harness/product_on_emulator.h"

#include <stdexcept>

#include "core/VezaV.Core.App.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"

namespace vezav_harness {

ProductOnEmulator::ProductOnEmulator(Binding binding) {
  if (!FEmulator.IsLoaded()) {
    throw std::runtime_error("the emulator library must be built beside the program");
  }
  FEmulator.Reset();
  if (binding == Binding::kBindHere) FEmulator.BindEntryPoints();
  VezaV::InitializeCoreAppModule();
  VezaV::VezaVApp->SetCefLibrary(EmulatorLibrary::Path());
}

ProductOnEmulator::~ProductOnEmulator() {
  if (FFinished) return;
  try {
    Finish();
  } catch (...) {
    // Nothing is reported from a destructor.
  }
}

std::vector<std::string> ProductOnEmulator::Finish() {
  // Set before the work, so that if a step throws, the destructor does not run the sequence a
  // second time.
  FFinished = true;
  VezaV::FinalizeCoreAppModule();
  VezaV::FinalizeRenderProcessModule();
  std::vector<std::string> left;
  // Counted only after both modules have finished, since references they still held would
  // otherwise show up as leftovers.
  if (const long alive = cef::LiveCallbackObjects(); alive != 0) {
    left.push_back(std::to_string(alive) + " callback objects of ours outlived their references");
  }
  const emu_audit_t audit = FEmulator.Audit();
  if (audit.live_objects != 0) {
    left.push_back(std::to_string(audit.live_objects) + " emulator objects were leaked");
  }
  if (audit.held_references != 0) {
    left.push_back("the emulator still holds " + std::to_string(audit.held_references) +
                   " references of ours");
  }
  if (audit.over_releases != 0) {
    left.push_back(std::to_string(audit.over_releases) +
                   " emulator objects were released too often");
  }
  // Must follow the audit, because the reset makes the emulator forget what was counted.
  FEmulator.Reset();
  FEmulator.SetTraceFile({});
  cefapi::ClearEntryPoints();
  return left;
}

}  // namespace vezav_harness
