// The least a sub-process can do on the runtime: load the library, look up
// its sub-process entry and call it. The start-up benchmark runs this beside
// vezav-subprocess to see what the application object costs.
#include "platform/platform.h"
#include "runtime/cef_entry_points.h"

int main(int argc, char** argv) {
  const platform::LibraryHandle library = platform::OpenLibrary(platform::kDefaultRuntimeLibrary);
  if (library == nullptr) return 1;
  auto* execute = reinterpret_cast<cefapi::cef_execute_process_t*>(
      platform::FindSymbol(library, "cef_execute_process"));
  if (execute == nullptr) return 1;
  const cef_main_args_t args = MakeCefMainArgs(argc, argv, platform::ExecutableInstance());
  execute(&args, nullptr, nullptr);
  platform::CloseLibrary(library);
  return 0;
}
