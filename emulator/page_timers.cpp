// A page's timers and animation frames as Chrome 49's window has them: ids
// from 1 per context, a delay of at least 1 ms and of 4 ms from the fifth
// nested timer on, extra arguments passed to a function, a string handler
// evaluated as a script, callbacks called with the window as `this` and with
// the frame's context entered, and what they throw reported as uncaught. The
// callbacks wait in objects of the engine's own (never the page's), so that
// the collector sees them; the event loop's tasks know only the heap, weakly.
#include "emulator/page_timers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/event_loop.h"
#include "emulator/v8_context.h"
#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

// The nesting level from which a short delay becomes the minimum.
constexpr int kMaxTimerNestingLevel = 5;
constexpr double kMinimumDelay = 1;
constexpr double kMinimumNestedDelay = 4;
// Animation frames come at the display's rate.
constexpr double kFrameInterval = 1000.0 / 60;

}  // namespace

struct PageTimers {
  struct Timer {
    uint64_t task = 0;
    double due = 0;
    double interval = 0;
    bool repeating = false;
    int nestingLevel = 0;
    // Its entry in `callbacks` holds a handler and `arguments` values.
    size_t arguments = 0;
  };
  // By id: [handler, arguments...] of each timer, the callback of each frame
  // request.
  Handle callbacks;
  Handle frameCallbacks;
  Handle newTypeError;
  std::map<int, Timer> timers;
  int lastTimerId = 0;
  // The nesting level of the timer running, 0 outside one.
  int nestingLevel = 0;
  // The frame requests not yet called (in order) and the ids still live.
  std::vector<int> frames;
  std::set<int> liveFrames;
  int lastFrameId = 0;
  std::optional<uint64_t> frameTask;
  // performance.now()'s zero: the loop's clock when the context was made.
  double origin = 0;
};

namespace {

Heap& HeapOf(engine::Engine& js) {
  return *static_cast<Heap*>(js.host());
}

Result Throw(Heap& heap, const PageTimers& timers, std::u16string_view message) {
  engine::Engine& js = heap.js();
  const Handle text = js.String(message);
  const Result made = js.Call(timers.newTypeError, js.Undefined(), std::span(&text, 1));
  return {false, made.value};
}

// WebIDL's long: the number modulo 2^32, signed.
int32_t ToLong(double number) {
  if (!std::isfinite(number)) return 0;
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  const double unsigned32 = wrapped < 0 ? wrapped + 4294967296.0 : wrapped;
  return static_cast<int32_t>(static_cast<uint32_t>(unsigned32));
}

// The argument's WebIDL long, or what converting it threw.
Result LongArgument(engine::Engine& js, std::span<const Handle> arguments, size_t index) {
  if (index >= arguments.size()) return {true, js.Number(0)};
  const Result number = js.ToNumber(arguments[index]);
  if (!number.ok) return number;
  return {true, js.Number(ToLong(js.NumberOf(number.value)))};
}

void Fire(const std::weak_ptr<Heap>& weak, int id);

void Schedule(Heap& heap, int id, PageTimers::Timer& timer) {
  timer.task = loop::Post(timer.due, [weak = heap.weak_from_this(), id] { Fire(weak, id); });
}

void Forget(Heap& heap, PageTimers& timers, int id) {
  const auto found = timers.timers.find(id);
  if (found == timers.timers.end()) return;
  loop::Cancel(found->second.task);
  timers.timers.erase(found);
  engine::Engine& js = heap.js();
  js.Delete(timers.callbacks, js.Number(id));
}

// setTimeout and setInterval, as Chrome 49's bindings read their arguments:
// none, or an empty script, sets nothing (undefined); a handler that is no
// function is converted to the script it runs.
Result SetTimer(engine::Engine& js, std::span<const Handle> arguments, bool repeating) {
  Heap& heap = HeapOf(js);
  if (!heap.timers || arguments.empty()) return {true, js.Undefined()};
  Handle handler = arguments[0];
  const bool code = !js.IsFunction(handler);
  if (code) {
    Result text = js.ToString(handler);
    if (!text.ok) return text;
    if (js.StringOf(text.value).empty()) return {true, js.Undefined()};
    handler = std::move(text.value);
  }
  const Result timeout = LongArgument(js, arguments, 1);
  if (!timeout.ok) return timeout;
  // What the conversions ran may have released the context.
  if (!heap.timers) return {true, js.Undefined()};
  PageTimers& timers = *heap.timers;
  int id = timers.lastTimerId;
  do {
    id = id == INT_MAX ? 1 : id + 1;
  } while (timers.timers.count(id) != 0);
  timers.lastTimerId = id;

  const Handle entry = js.NewArray();
  engine::Descriptor item;
  item.writable = item.enumerable = item.configurable = true;
  item.value = handler;
  js.Define(entry, js.Number(0), item);
  PageTimers::Timer timer;
  if (!code && arguments.size() > 2) {
    for (size_t i = 2; i < arguments.size(); ++i) {
      item.value = arguments[i];
      js.Define(entry, js.Number(static_cast<double>(i - 1)), item);
    }
    timer.arguments = arguments.size() - 2;
  }
  item.value = entry;
  js.Define(timers.callbacks, js.Number(id), item);

  timer.repeating = repeating;
  timer.nestingLevel = timers.nestingLevel + 1;
  timer.interval = std::max(kMinimumDelay, js.NumberOf(timeout.value));
  if (timer.interval < kMinimumNestedDelay && timer.nestingLevel >= kMaxTimerNestingLevel) {
    timer.interval = kMinimumNestedDelay;
  }
  timer.due = loop::Now() + timer.interval;
  Schedule(heap, id, timers.timers.emplace(id, timer).first->second);
  return {true, js.Number(id)};
}

Result SetTimeout(engine::Engine& js, engine::Payload&, const Handle&,
                  std::span<const Handle> arguments) {
  return SetTimer(js, arguments, false);
}

Result SetInterval(engine::Engine& js, engine::Payload&, const Handle&,
                   std::span<const Handle> arguments) {
  return SetTimer(js, arguments, true);
}

// clearTimeout and clearInterval clear either kind.
Result ClearTimer(engine::Engine& js, engine::Payload&, const Handle&,
                  std::span<const Handle> arguments) {
  const Result id = LongArgument(js, arguments, 0);
  if (!id.ok) return id;
  Heap& heap = HeapOf(js);
  if (heap.timers) Forget(heap, *heap.timers, static_cast<int>(js.NumberOf(id.value)));
  return {true, js.Undefined()};
}

void FireFrame(const std::weak_ptr<Heap>& weak);

Result RequestAnimationFrame(engine::Engine& js, engine::Payload&, const Handle&,
                             std::span<const Handle> arguments) {
  Heap& heap = HeapOf(js);
  if (!heap.timers) return {true, js.Undefined()};
  PageTimers& timers = *heap.timers;
  if (arguments.empty()) {
    return Throw(heap, timers,
                 u"Failed to execute 'requestAnimationFrame' on 'Window': 1 argument required, "
                 u"but only 0 present.");
  }
  if (!js.IsFunction(arguments[0])) {
    return Throw(heap, timers,
                 u"Failed to execute 'requestAnimationFrame' on 'Window': The callback provided "
                 u"as parameter 1 is not a function.");
  }
  const int id = ++timers.lastFrameId;
  engine::Descriptor item;
  item.writable = item.enumerable = item.configurable = true;
  item.value = arguments[0];
  js.Define(timers.frameCallbacks, js.Number(id), item);
  timers.frames.push_back(id);
  timers.liveFrames.insert(id);
  if (!timers.frameTask) {
    const double now = loop::Now();
    double due = (std::floor(now / kFrameInterval) + 1) * kFrameInterval;
    if (due <= now) due += kFrameInterval;
    timers.frameTask = loop::Post(due, [weak = heap.weak_from_this()] { FireFrame(weak); });
  }
  return {true, js.Number(id)};
}

Result CancelAnimationFrame(engine::Engine& js, engine::Payload&, const Handle&,
                            std::span<const Handle> arguments) {
  Heap& heap = HeapOf(js);
  if (!heap.timers) return {true, js.Undefined()};
  if (arguments.empty()) {
    return Throw(heap, *heap.timers,
                 u"Failed to execute 'cancelAnimationFrame' on 'Window': 1 argument required, "
                 u"but only 0 present.");
  }
  const Result id = LongArgument(js, arguments, 0);
  if (!id.ok) return id;
  if (heap.timers && heap.timers->liveFrames.erase(static_cast<int>(js.NumberOf(id.value))) != 0) {
    js.Delete(heap.timers->frameCallbacks, id.value);
  }
  return {true, js.Undefined()};
}

Result PerformanceNow(engine::Engine& js, engine::Payload&, const Handle&,
                      std::span<const Handle>) {
  Heap& heap = HeapOf(js);
  const double origin = heap.timers ? heap.timers->origin : 0;
  return {true, js.Number(loop::Now() - origin)};
}

// The heap whose task it is, while its context lives and can be entered.
std::shared_ptr<Heap> LiveHeap(const std::weak_ptr<Heap>& weak) {
  std::shared_ptr<Heap> heap = weak.lock();
  if (!heap || heap->released || heap->owner == nullptr || !heap->timers) return nullptr;
  return heap;
}

// Calls into the page as the runtime does: the frame's context entered, what
// is thrown reported as uncaught.
void CallPage(Heap& heap, const Handle& handler, std::span<const Handle> arguments) {
  engine::Engine& js = heap.js();
  const EnteredContextScope entered(heap.owner);
  const Result result = js.IsFunction(handler) ? heap.Call(handler, js.Global(), arguments)
                                               : heap.Run(u"", js.StringOf(handler));
  if (!result.ok) ReportUncaught(heap, DescribeThrown(heap, result.value));
}

void Fire(const std::weak_ptr<Heap>& weak, int id) {
  const std::shared_ptr<Heap> heap = LiveHeap(weak);
  if (!heap) return;
  PageTimers& timers = *heap->timers;
  const auto found = timers.timers.find(id);
  if (found == timers.timers.end()) return;
  PageTimers::Timer& timer = found->second;
  engine::Engine& js = heap->js();
  const Result entry = js.Get(timers.callbacks, js.Number(id));
  const Result handler = js.Get(entry.value, js.Number(0));
  std::vector<Handle> arguments;
  for (size_t i = 1; i <= timer.arguments; ++i) {
    arguments.push_back(js.Get(entry.value, js.Number(static_cast<double>(i))).value);
  }
  timers.nestingLevel = timer.nestingLevel;
  if (timer.repeating) {
    // Drift-free: the next beat after now, as the runtime's repeating timers.
    const double now = loop::Now();
    timer.due = now + timer.interval - std::fmod(now - timer.due, timer.interval);
    if (timer.interval < kMinimumNestedDelay && ++timer.nestingLevel >= kMaxTimerNestingLevel) {
      timer.due += kMinimumNestedDelay - timer.interval;
      timer.interval = kMinimumNestedDelay;
    }
    Schedule(*heap, id, timer);
  } else {
    timers.timers.erase(found);
    js.Delete(timers.callbacks, js.Number(id));
  }
  CallPage(*heap, handler.value, arguments);
  if (heap->timers) heap->timers->nestingLevel = 0;
}

void FireFrame(const std::weak_ptr<Heap>& weak) {
  const std::shared_ptr<Heap> heap = LiveHeap(weak);
  if (!heap) return;
  heap->timers->frameTask.reset();
  const std::vector<int> batch = std::exchange(heap->timers->frames, {});
  engine::Engine& js = heap->js();
  const Handle stamp = js.Number(loop::Now() - heap->timers->origin);
  for (const int id : batch) {
    // A callback before may have cancelled this one, or released the context.
    if (!LiveHeap(weak) || heap->timers->liveFrames.erase(id) == 0) continue;
    const Handle key = js.Number(id);
    const Result callback = js.Get(heap->timers->frameCallbacks, key);
    js.Delete(heap->timers->frameCallbacks, key);
    CallPage(*heap, callback.value, std::span(&stamp, 1));
  }
}

// A window's method: writable, enumerable and configurable.
void DefineMethod(Heap& heap, const Handle& holder, std::u16string_view name,
                  engine::NativeCall call) {
  engine::Engine& js = heap.js();
  engine::Descriptor method;
  method.writable = method.enumerable = method.configurable = true;
  method.value = js.NewFunction(std::make_unique<engine::Payload>(), call, name);
  js.Define(holder, js.String(name), method);
}

}  // namespace

void InstallPageTimers(Heap& heap) {
  engine::Engine& js = heap.js();
  auto timers = std::make_shared<PageTimers>();
  timers->callbacks = js.NewObject();
  timers->frameCallbacks = js.NewObject();
  timers->newTypeError =
      js.Run(kEmulatorScriptName, u"(function (message) { return new TypeError(message); })").value;
  timers->origin = loop::Now();
  heap.timers = std::move(timers);
  const Handle global = js.Global();
  DefineMethod(heap, global, u"setTimeout", &SetTimeout);
  DefineMethod(heap, global, u"setInterval", &SetInterval);
  DefineMethod(heap, global, u"clearTimeout", &ClearTimer);
  DefineMethod(heap, global, u"clearInterval", &ClearTimer);
  DefineMethod(heap, global, u"requestAnimationFrame", &RequestAnimationFrame);
  DefineMethod(heap, global, u"cancelAnimationFrame", &CancelAnimationFrame);
  const Handle performance = js.NewObject();
  DefineMethod(heap, performance, u"now", &PerformanceNow);
  engine::Descriptor property;
  property.writable = property.enumerable = property.configurable = true;
  property.value = performance;
  js.Define(global, js.String(u"performance"), property);
}

void DropPageTimers(Heap& heap) noexcept {
  const std::shared_ptr<PageTimers> timers = std::move(heap.timers);
  if (!timers) return;
  for (const auto& [id, timer] : timers->timers) loop::Cancel(timer.task);
  if (timers->frameTask) loop::Cancel(*timers->frameTask);
}

}  // namespace emu::v8
