// GoogleTest on Windows starts a thread that watches the main thread the first
// time the main thread uses its per-thread state (SCOPED_TRACE, a failure).
// Under Wine a process that exits while that thread is still starting can
// crash in Wine's own signal handler, after the tests passed. So the thread is
// started before the first test, and the run goes on once it runs.
#include <windows.h>
// windows.h first: the tool help header depends on it.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>

namespace {

std::atomic<long> GThreadsAttached{0};

// A thread's first step in its own code comes after the loader's attach
// notifications: once those reached a new thread, it has started.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) GThreadsAttached.fetch_add(1);
}

int ThreadsOfThisProcess() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

class WatcherThreadStart : public testing::Environment {
 public:
  void SetUp() override {
    static bool started = false;
    if (started) return;
    started = true;
    const long attached = GThreadsAttached.load();
    const int threads = ThreadsOfThisProcess();
    { SCOPED_TRACE("the main thread's per-thread state"); }
    // A GoogleTest that starts no thread here has nothing to wait for.
    if (ThreadsOfThisProcess() <= threads) return;
    for (int waited = 0; waited < 1000 && GThreadsAttached.load() == attached; ++waited) Sleep(1);
  }
};

[[maybe_unused]] testing::Environment* const GWatcherThreadStart =
    testing::AddGlobalTestEnvironment(new WatcherThreadStart);

}  // namespace

extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK VezavOnThreadEvent =
    OnThreadEvent;
