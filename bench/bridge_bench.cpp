// Bridge benchmarks in-process on the emulator: the conversion of large
// script values against the engine's own JSON.stringify of the same values,
// and a get request's round trip through the render handler against a bare
// evaluation of the same name. Each pair runs in one context of one run;
// the ratios of their median CPU times are printed last. The refusal of
// shapes beyond the conversion's budget is timed too, with the peak of the
// memory allocated meanwhile.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "bridge/protocol.h"
#include "core/VezaV.Core.App.h"
#include "emulator/emulator_api.h"
#include "harness/product_on_emulator.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.Utils.h"
#include "tools/host_messages.h"

// Every allocation through operator new (ours and the emulator's C++ objects)
// is counted, for the peak memory of a refusal; the engine's own heap is not.
namespace heap {
std::atomic<size_t> current{0};
std::atomic<size_t> peak{0};

void* Allocate(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const size_t now = current += malloc_usable_size(block);
  size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return block;
}
void Free(void* block) noexcept {
  if (block == nullptr) return;
  current -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace heap

void* operator new(size_t size) {
  return heap::Allocate(size);
}
void* operator new[](size_t size) {
  return heap::Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return heap::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return heap::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept {
  heap::Free(block);
}
void operator delete[](void* block) noexcept {
  heap::Free(block);
}
void operator delete(void* block, size_t) noexcept {
  heap::Free(block);
}
void operator delete[](void* block, size_t) noexcept {
  heap::Free(block);
}

namespace {

// Shapes a conversion must refuse: a sparse array claiming 2^31-1 elements
// and sub-arrays shared over 40 levels (2^40 leaves).
constexpr char16_t kRefusedPage[] =
    uR"(
var sparse = []; sparse.length = 2147483647;
var doubled = 1; for (var k = 0; k < 40; k++) doubled = [doubled, doubled];
)";

// Integers, doubles and strings in turn; an object's values alike.
constexpr char kValuesPage[] = R"(
var mixed = [];
for (var i = 0; i < 100000; ++i) mixed.push(i % 3 == 0 ? i : i % 3 == 1 ? i + 0.5 : 'item' + i);
var wide = {};
for (var j = 0; j < 10000; ++j) wide['key' + j] = j % 3 == 0 ? j : j % 3 == 1 ? j + 0.5 : 'v' + j;
)";
constexpr char kPage[] = "var text = 'abc';";

// The emulator and the application modules for the whole run: a context with
// the large values for the conversions, and a browser for the round trips.
class Environment {
 public:
  Environment() {
    const auto create = Emulator().Lookup<emu_create_context_fn>("emu_create_context");
    FValuesContext = cef::CefV8Context(cef::kAdopt, create(kValuesPage));
    FValuesContext.Enter();
    FReader = VezaV::TPageReader::Create(FValuesContext);
    FValuesContext.Exit();
    if (!FReader) throw std::runtime_error("no reader");
  }
  ~Environment() {
    FBrowser.reset();
    FReader.reset();
    FValuesContext.reset();
    for (const std::string& left : FProduct.Finish()) {
      std::fprintf(stderr, "bridge-bench: %s\n", left.c_str());
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  const cef::CefV8Context& ValuesContext() const { return FValuesContext; }
  const VezaV::TPageReader& Reader() const { return *FReader; }
  // Its context announced to the handler, as the runtime announces it.
  const cef::CefBrowser& Browser() {
    if (!FBrowser) {
      const auto create = Emulator().Lookup<emu_create_browser_fn>("emu_create_browser");
      FBrowser = cef::CefBrowser(cef::kAdopt, create(kPage, EMU_CONTEXT_PAGE));
      cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
      const cef::CefFrame frame = FBrowser.GetMainFrame();
      handler->on_context_created(handler, FBrowser.share(), frame.share(),
                                  frame.GetV8Context().share());
    }
    return FBrowser;
  }
  cef_process_message_t* TakeSent() const {
    return Emulator().Lookup<emu_take_sent_message_fn>("emu_take_sent_message")(nullptr);
  }

  // The emulator keeps every released object until a reset; freeing them out
  // of the timing keeps memory flat.
  void FreeReleased(benchmark::State& state) const {
    state.PauseTiming();
    Emulator().Reset();
    state.ResumeTiming();
  }

 private:
  const vezav_harness::EmulatorLibrary& Emulator() const { return FProduct.Emulator(); }

  vezav_harness::ProductOnEmulator FProduct{vezav_harness::ProductOnEmulator::Binding::kBindHere};
  cef::CefV8Context FValuesContext;
  std::optional<VezaV::TPageReader> FReader;
  cef::CefBrowser FBrowser;
};

Environment* gEnvironment = nullptr;

// Only the benchmark's own values, none a date: the runtime's evaluation
// would end the renderer on one whose number conversion throws.
cef::CefV8Value Eval(const cef::CefV8Context& context, std::u16string_view code) {
  cef::CefV8Value value;
  cef::CefV8Exception exception;
  if (!context.Eval(code, value, exception)) throw std::runtime_error("evaluation failed");
  return value;
}

// Enters the page's context for one benchmark.
class Entered {
 public:
  explicit Entered(const cef::CefV8Context& context) : FContext(context) { FContext.Enter(); }
  ~Entered() { FContext.Exit(); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  const cef::CefV8Context& FContext;
};

void Convert(benchmark::State& state, const char16_t* name) {
  const cef::CefV8Context& context = gEnvironment->ValuesContext();
  const Entered entered(context);
  const cef::CefV8Value value = Eval(context, name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        VezaV::TVezaVUtils::V8ValueToPlainValue(value, gEnvironment->Reader()));
    gEnvironment->FreeReleased(state);
  }
}

void Stringify(benchmark::State& state, const char16_t* name) {
  const cef::CefV8Context& context = gEnvironment->ValuesContext();
  const Entered entered(context);
  const std::u16string code = u"JSON.stringify(" + std::u16string(name) + u")";
  for (auto _ : state) {
    benchmark::DoNotOptimize(Eval(context, code).GetStringValue());
    gEnvironment->FreeReleased(state);
  }
}

void BM_ConvertArray(benchmark::State& state) {
  Convert(state, u"mixed");
}
void BM_StringifyArray(benchmark::State& state) {
  Stringify(state, u"mixed");
}
void BM_ConvertObject(benchmark::State& state) {
  Convert(state, u"wide");
}
void BM_StringifyObject(benchmark::State& state) {
  Stringify(state, u"wide");
}

// The time to refuse a shape, and the most memory allocated meanwhile.
void Refuse(benchmark::State& state, const char16_t* name) {
  const cef::CefV8Context& context = gEnvironment->ValuesContext();
  const Entered entered(context);
  Eval(context, kRefusedPage);
  const cef::CefV8Value value = Eval(context, name);
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t base = heap::current;
    heap::peak = base;
    state.ResumeTiming();
    try {
      benchmark::DoNotOptimize(
          VezaV::TVezaVUtils::V8ValueToPlainValue(value, gEnvironment->Reader()));
      state.SkipWithError("the shape was converted");
      break;
    } catch (const VezaV::Exception&) {
    }
    peak = std::max(peak, heap::peak - base);
    gEnvironment->FreeReleased(state);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}

void BM_RefuseSparseArray(benchmark::State& state) {
  Refuse(state, u"sparse");
}
void BM_RefuseSharedArrays(benchmark::State& state) {
  Refuse(state, u"doubled");
}

// Garbage of the round trips is freed every this many iterations.
constexpr int kRoundTripsBetweenResets = 1000;

void BM_GetRoundTrip(benchmark::State& state) {
  Environment& environment = *gEnvironment;
  cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.record();
  const channel::Message request{
      std::u16string(bridge::kBridgeRequestName),
      {{std::u16string(u"id")}, {int32_t{0}}, {std::u16string(u"text")}}};
  int count = 0;
  for (auto _ : state) {
    const cef::CefProcessMessage message = host::NewProcessMessage(request);
    handler->on_process_message_received(handler, environment.Browser().share(), PID_BROWSER,
                                         message.share());
    const cef::CefProcessMessage reply(cef::kAdopt, environment.TakeSent());
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply.GetArgumentList().GetString(1));
    if (++count % kRoundTripsBetweenResets == 0) environment.FreeReleased(state);
  }
}

void BM_GetEval(benchmark::State& state) {
  Environment& environment = *gEnvironment;
  const cef::CefV8Context context = environment.Browser().GetMainFrame().GetV8Context();
  const Entered entered(context);
  int count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Eval(context, u"text").GetStringValue());
    if (++count % kRoundTripsBetweenResets == 0) environment.FreeReleased(state);
  }
}

// Medians of repetitions, to damp the noise of a shared machine.
constexpr int kRepetitions = 5;

#define VEZAV_BENCHMARK(name, unit) \
  BENCHMARK(name)->Unit(unit)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
VEZAV_BENCHMARK(BM_ConvertArray, benchmark::kMillisecond);
VEZAV_BENCHMARK(BM_StringifyArray, benchmark::kMillisecond);
VEZAV_BENCHMARK(BM_ConvertObject, benchmark::kMillisecond);
VEZAV_BENCHMARK(BM_StringifyObject, benchmark::kMillisecond);
VEZAV_BENCHMARK(BM_GetRoundTrip, benchmark::kMicrosecond);
VEZAV_BENCHMARK(BM_GetEval, benchmark::kMicrosecond);
VEZAV_BENCHMARK(BM_RefuseSparseArray, benchmark::kMicrosecond);
VEZAV_BENCHMARK(BM_RefuseSharedArrays, benchmark::kMillisecond);
#undef VEZAV_BENCHMARK

// Keeps the median CPU time of every benchmark, as nanoseconds.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "median") continue;
      FMedians[run.run_name.function_name] =
          run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> Median(const std::string& name) const {
    const auto found = FMedians.find(name);
    if (found == FMedians.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> FMedians;
};

void PrintRatio(const MedianReporter& reporter, const char* what, const std::string& ours,
                const std::string& baseline, double goal) {
  const std::optional<double> a = reporter.Median(ours);
  const std::optional<double> b = reporter.Median(baseline);
  if (!a || !b) return;
  std::printf("%s: %s / %s = %.3f (our goal <= %.2f)\n", what, ours.c_str(), baseline.c_str(),
              *a / *b, goal);
}

void PrintSeconds(const MedianReporter& reporter, const char* what, const std::string& name,
                  double goal) {
  const std::optional<double> time = reporter.Median(name);
  if (!time) return;
  std::printf("%s: %s = %.3f s CPU (our goal < %.2f s)\n", what, name.c_str(), *time / 1e9, goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  {
    Environment environment;
    gEnvironment = &environment;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gEnvironment = nullptr;
  }
  benchmark::Shutdown();
  std::printf("median CPU time ratios:\n");
  PrintRatio(reporter, "conversion, 100000-element array", "BM_ConvertArray", "BM_StringifyArray",
             0.5);
  PrintRatio(reporter, "conversion, 10000-property object", "BM_ConvertObject",
             "BM_StringifyObject", 0.5);
  PrintRatio(reporter, "get round trip", "BM_GetRoundTrip", "BM_GetEval", 1.2);
  PrintSeconds(reporter, "refusal of sub-arrays shared over 40 levels", "BM_RefuseSharedArrays",
               0.5);
  return 0;
}
