// The renderer's event loop: one queue of page tasks ordered by due time,
// then by posting, run on the renderer's main thread between the channel's
// messages, a message being due when it arrived. The clock is the system's,
// or in tests a virtual one that moves only when emu_advance_clock says.
#include "emulator/event_loop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "emulator/emulator_api.h"
#include "emulator/v8_engine.h"

namespace emu::loop {

namespace {

using Steady = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

const SteadyTime gOrigin = Steady::now();

struct LoopState {
  // Guards what follows; tasks run without it.
  std::mutex mutex;
  // By due time, then by key (the order of posting).
  std::map<std::pair<double, uint64_t>, std::function<void()>> tasks;
  std::map<uint64_t, double> dueOf;
  uint64_t lastKey = 0;
  bool virtualClock = false;
  // The virtual clock: where it stands (a running task's due time) and how
  // far emu_advance_clock has moved it.
  double now = 0;
  double target = 0;
  // A loop or an advance runs tasks on the renderer's thread now: an advance
  // asked meanwhile only moves the target.
  int driving = 0;
};

LoopState& L() {
  static LoopState state;
  return state;
}

double RealNow() {
  return Milliseconds(Steady::now() - gOrigin).count();
}

// How far tasks may run now: the system's time, or the virtual clock's target.
double Limit() {
  LoopState& l = L();
  std::lock_guard lock(l.mutex);
  return l.virtualClock ? l.target : RealNow();
}

// When a message that came at `arrival` is due. On the virtual clock it came
// after every advance before it: at the target.
double ArrivalDue(SteadyTime arrival) {
  LoopState& l = L();
  std::lock_guard lock(l.mutex);
  return l.virtualClock ? l.target : Milliseconds(arrival - gOrigin).count();
}

// Runs the first task due at or before `limit`, then a microtask checkpoint;
// false when there is none.
bool RunNextDue(double limit) {
  LoopState& l = L();
  std::function<void()> task;
  {
    std::lock_guard lock(l.mutex);
    if (l.tasks.empty() || l.tasks.begin()->first.first > limit) return false;
    const auto first = l.tasks.begin();
    if (l.virtualClock) l.now = std::max(l.now, first->first.first);
    task = std::move(first->second);
    l.dueOf.erase(first->first.second);
    l.tasks.erase(first);
  }
  try {
    task();
    task = nullptr;
  } catch (...) {
    // Out of memory in the task: it is dropped, the loop goes on.
  }
  v8::MicrotaskCheckpoint();
  return true;
}

// Nothing more is due: the virtual clock stands at its target.
void Settle() {
  LoopState& l = L();
  std::lock_guard lock(l.mutex);
  if (l.virtualClock) l.now = l.target;
}

// When the first task is due, on the system's clock; none on the virtual one,
// which moves only when told.
std::optional<SteadyTime> NextWake() {
  LoopState& l = L();
  std::lock_guard lock(l.mutex);
  if (l.virtualClock || l.tasks.empty()) return std::nullopt;
  return gOrigin +
         std::chrono::duration_cast<Steady::duration>(Milliseconds(l.tasks.begin()->first.first));
}

}  // namespace

DrivingScope::DrivingScope() {
  std::lock_guard lock(L().mutex);
  ++L().driving;
}

DrivingScope::~DrivingScope() {
  std::lock_guard lock(L().mutex);
  --L().driving;
}

bool DrivingScope::Active() {
  std::lock_guard lock(L().mutex);
  return L().driving > 0;
}

double Now() {
  LoopState& l = L();
  std::lock_guard lock(l.mutex);
  return l.virtualClock ? l.now : RealNow();
}

uint64_t Post(double due, std::function<void()> task) {
  LoopState& l = L();
  std::lock_guard lock(l.mutex);
  const uint64_t key = ++l.lastKey;
  l.tasks.emplace(std::pair(due, key), std::move(task));
  l.dueOf.emplace(key, due);
  return key;
}

void Cancel(uint64_t key) {
  LoopState& l = L();
  std::function<void()> dropped;
  std::lock_guard lock(l.mutex);
  const auto found = l.dueOf.find(key);
  if (found == l.dueOf.end()) return;
  const auto task = l.tasks.find(std::pair(found->second, key));
  dropped = std::move(task->second);
  l.tasks.erase(task);
  l.dueOf.erase(found);
}

void RunUntilMessage(const MessageWait& wait) {
  // The task before (a message, or the page's load) has ended.
  v8::MicrotaskCheckpoint();
  const DrivingScope driving;
  for (;;) {
    SteadyTime arrival;
    const Waited found = wait(SteadyTime(), arrival);
    const double limit =
        found == Waited::kNothing ? Limit() : std::min(Limit(), ArrivalDue(arrival));
    if (RunNextDue(limit)) continue;
    Settle();
    if (found != Waited::kNothing) return;
    wait(NextWake(), arrival);
  }
}

void Reset() {
  LoopState& l = L();
  std::map<std::pair<double, uint64_t>, std::function<void()>> dropped;
  std::lock_guard lock(l.mutex);
  dropped.swap(l.tasks);
  l.dueOf.clear();
  l.virtualClock = false;
  l.now = 0;
  l.target = 0;
}

}  // namespace emu::loop

void emu_use_virtual_clock(int virtual_clock) {
  emu::loop::LoopState& l = emu::loop::L();
  std::lock_guard lock(l.mutex);
  l.virtualClock = virtual_clock != 0;
  l.now = 0;
  l.target = 0;
}

int emu_advance_clock(long milliseconds) {
  using namespace emu::loop;
  {
    LoopState& l = L();
    std::lock_guard lock(l.mutex);
    if (!l.virtualClock || milliseconds < 0) return 0;
    l.target += static_cast<double>(milliseconds);
  }
  if (DrivingScope::Active()) return 0;
  const DrivingScope driving;
  int ran = 0;
  while (RunNextDue(Limit())) ++ran;
  Settle();
  return ran;
}
