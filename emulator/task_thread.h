// A browser-process thread of the runtime's other than the UI thread (file,
// IO, database, ...): its own system thread, started by its first task, that
// runs the tasks posted to it in the order they are due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "emulator/held.h"
#include "runtime/cef_capi.h"

namespace emu {

class TaskThread {
 public:
  TaskThread() = default;
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // Any thread. False once stopped: the task is released.
  bool Post(Held<cef_task_t> task, int64_t delayMs);
  bool OnThread() const;
  // Ends the thread after the task it runs; the tasks not run are released
  // or, without `release` (their code may be gone), let go of.
  void Stop(bool release);

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::map<std::pair<Clock::time_point, uint64_t>, Held<cef_task_t>> FTasks;
  uint64_t FSequence = 0;
  bool FStopped = false;
  std::thread FThread;
  std::thread::id FId;
};

}  // namespace emu
