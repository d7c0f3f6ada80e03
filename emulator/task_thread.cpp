#include "emulator/task_thread.h"

#include <algorithm>
#include <climits>

#include "emulator/object.h"

namespace emu {

TaskThread::~TaskThread() {
  Stop(false);
}

bool TaskThread::Post(Held<cef_task_t> task, int64_t delayMs) {
  std::lock_guard lock(FMutex);
  if (FStopped) return false;
  const Clock::time_point due =
      Clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(delayMs, 0, INT32_MAX));
  FTasks.emplace(std::pair(due, FSequence++), std::move(task));
  if (!FThread.joinable()) {
    FThread = std::thread([this] { Run(); });
    FId = FThread.get_id();
  }
  FChanged.notify_all();
  return true;
}

bool TaskThread::OnThread() const {
  std::lock_guard lock(FMutex);
  return FThread.joinable() && std::this_thread::get_id() == FId;
}

void TaskThread::Stop(bool release) {
  std::map<std::pair<Clock::time_point, uint64_t>, Held<cef_task_t>> tasks;
  std::thread thread;
  {
    std::lock_guard lock(FMutex);
    FStopped = true;
    tasks.swap(FTasks);
    thread = std::move(FThread);
    FChanged.notify_all();
  }
  if (thread.joinable()) thread.join();
  if (!release) {
    for (auto& [key, task] : tasks) (void)task.detach();
  }
}

void TaskThread::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    if (FStopped) return;
    if (FTasks.empty()) {
      FChanged.wait(lock);
      continue;
    }
    if (FTasks.begin()->first.first > Clock::now()) {
      FChanged.wait_until(lock, FTasks.begin()->first.first);
      continue;
    }
    Held<cef_task_t> task = std::move(FTasks.begin()->second);
    FTasks.erase(FTasks.begin());
    lock.unlock();
    if (auto execute = Slot(task.get(), &cef_task_t::execute)) execute(task.get());
    task.reset();
    lock.lock();
  }
}

}  // namespace emu
