#include "app/SubProcessMain.h"

#include "app/uCommon.h"
#include "runtime/cef_callback_object.h"

namespace VezaV {

namespace {
// The sub-process has no window and no log, and its standard streams are
// the runtime's: a slot's exception is not told either.
void IgnoreSlotException(const char*, const char*, const char*) noexcept {}
}  // namespace

TOnBeforeCommandLineProcessing MakeCommandLineHook() {
  return [](const std::u16string&, const cef::CefCommandLine& commandLine) {
    commandLine.AppendSwitchWithValue(kRendererProcessLimitSwitch, kRendererProcessLimitValue);
  };
}

void RunSubProcessMain() noexcept {
  cef::SetSlotExceptionObserver(&IgnoreSlotException);
  const TOnBeforeCommandLineProcessing hook = MakeCommandLineHook();
  try {
    const std::u16string cacheDirectory = GetCachePath();
    // No separator on purpose: the runtime's cache is the sibling folder
    // "...\Cachecache", not "...\Cache\cache"; installed clients keep their
    // data there, so the name must not change.
    VezaVApp->SetCefCache(cacheDirectory + u"cache");
    VezaVApp->SetCefSingleProcess(false);
    VezaVApp->SetOnBeforeCommandLineProcessing(hook);
    // Either result ends the routine: a sub-process has finished, or a
    // browser process has initialized the runtime and ends at once.
    VezaVApp->Init();
  } catch (...) {
    // The sub-process has no window and no log: nothing to tell anyone.
  }
}

}  // namespace VezaV
