// The renderer's event loop (event_loop.cpp): its clock, the page tasks due
// on it (timers and animation frames, emulator/page_timers.cpp) and its run
// between the channel's messages, each message a task among the others in
// the order it arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace emu::loop {

using SteadyTime = std::chrono::steady_clock::time_point;

// The renderer's clock, in milliseconds: the system's steady clock since the
// library's load, or the virtual clock of emu_use_virtual_clock (while a page
// task runs on it, the time that task was due).
double Now();

// Runs `task` on the renderer's main thread once the clock reaches `due`,
// after the tasks due earlier and after those due at the same time that were
// posted before it. Answers its key, for Cancel.
uint64_t Post(double due, std::function<void()> task);
// The task posted under `key` will not run (nothing when it ran already).
void Cancel(uint64_t key);

// What waiting for the renderer's channel found: a message queued, the
// channel's end, or neither before the time given.
enum class Waited { kMessage, kEnded, kNothing };
// Waits until a message is queued or the channel ended, answering when that
// arrived (the steady clock's time) in `arrival`; with `until`, no longer than
// that (a past time, such as the clock's zero: no wait).
using MessageWait = std::function<Waited(std::optional<SteadyTime> until, SteadyTime& arrival)>;

// Runs, in order, the page tasks that fell due before the channel's next
// message (or its end) arrived, waiting for either, and returns once that
// message is the next task. A microtask checkpoint follows the task before
// and every page task.
void RunUntilMessage(const MessageWait& wait);

// While it lives, a loop runs tasks on this thread (the renderer's, for as
// long as it runs): emu_advance_clock then only moves the virtual clock,
// and the loop runs what falls due after the task under way.
class DrivingScope {
 public:
  DrivingScope();
  ~DrivingScope();
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;
  static bool Active();
};

// Drops every task and goes back to the system's clock (emu_reset).
void Reset();

}  // namespace emu::loop
