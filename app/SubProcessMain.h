// The sub-process's main routine, apart from process start and end, so that
// tests can run it in-process.
#pragma once

#include "core/VezaV.Core.App.h"

namespace VezaV {

// The switch the hook appends to every command line the runtime hands over.
inline constexpr char16_t kRendererProcessLimitSwitch[] = u"renderer-process-limit";
inline constexpr char16_t kRendererProcessLimitValue[] = u"1";

// The command-line hook: appends "renderer-process-limit" = "1", whatever the
// process type.
TOnBeforeCommandLineProcessing MakeCommandLineHook();

// Creates the cache directory, configures VezaVApp and starts the runtime.
// Every failure is discarded: the sub-process shows and writes nothing, not
// even an exception a slot's method let out (cef::SetSlotExceptionObserver).
void RunSubProcessMain() noexcept;

}  // namespace VezaV
