// Bridge benchmarks in-process on the emulator: the conversion of large
// script values against the engine's own JSON.stringify of the same values
// (and the structured bridge's walk of the object into a tree, encoded into
// a reply's list, against the same),
// and a get request's round trip through the render handler against a bare
// evaluation of the same name. Each pair runs in one context of one run;
// the ratios of their median CPU times are printed last. The refusal of
// shapes beyond the conversion's budget is timed too, with the peak of the
// memory allocated meanwhile: among them values whose keys the engine would
// list by the hundred thousand or the million, each against its goal.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "bridge/protocol.h"
#include "core/VezaV.Core.App.h"
#include "emulator/emulator_api.h"
#include "harness/product_on_emulator.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.PageTree.h"
#include "render/VezaV.Utils.h"
#include "tools/host_messages.h"

// Every allocation through malloc is counted, for the peak memory of a
// refusal: ours, the emulator's, operator new's and the script engine's
// heap, where a page's values and the engine's listings live. glibc lets a
// program replace its allocator by these entries; they hand every block to
// glibc's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace heap {
std::atomic<size_t> current{0};
std::atomic<size_t> peak{0};

void* Counted(void* block) {
  if (block == nullptr) return nullptr;
  const size_t now = current += malloc_usable_size(block);
  size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return block;
}
void Uncount(void* block) {
  if (block != nullptr) current -= malloc_usable_size(block);
}
}  // namespace heap

extern "C" {
void* malloc(size_t size) noexcept {
  return heap::Counted(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) noexcept {
  return heap::Counted(__libc_calloc(count, size));
}
void* realloc(void* block, size_t size) noexcept {
  const size_t before = block == nullptr ? 0 : malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  // Null with a size left the block as it was; with none, freed it.
  if (moved == nullptr && size != 0) return nullptr;
  heap::current -= before;
  return heap::Counted(moved);
}
void* reallocarray(void* block, size_t count, size_t size) noexcept {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, count * size);
}
void free(void* block) noexcept {
  heap::Uncount(block);
  __libc_free(block);
}
void* memalign(size_t alignment, size_t size) noexcept {
  return heap::Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return heap::Counted(__libc_memalign(alignment, size));
}
void* valloc(size_t size) noexcept {
  return heap::Counted(__libc_valloc(size));
}
void* pvalloc(size_t size) noexcept {
  return heap::Counted(__libc_pvalloc(size));
}
int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* aligned = heap::Counted(__libc_memalign(alignment, size));
  if (aligned == nullptr) return ENOMEM;
  *block = aligned;
  return 0;
}
}

namespace {

// Shapes a conversion must refuse: a sparse array claiming 2^31-1 elements
// and sub-arrays shared over 40 levels (2^40 leaves).
constexpr char16_t kRefusedPage[] =
    uR"(
var sparse = []; sparse.length = 2147483647;
var doubled = 1; for (var k = 0; k < 40; k++) doubled = [doubled, doubled];
)";

// Values whose members the engine makes from a length or that hold as many
// indices, each refused before its keys are listed: the code that makes one.
struct TIndexedRefusal {
  const char* name;
  const char16_t* code;
};
constexpr TIndexedRefusal kIndexedRefusals[] = {
    {"Uint8Array_2000000", u"new Uint8Array(2000000)"},
    {"Uint8Array_10000000", u"new Uint8Array(10000000)"},
    {"Int16Array_2000000", u"new Int16Array(2000000)"},
    {"Uint32Array_2000000", u"new Uint32Array(2000000)"},
    {"Float32Array_2000000", u"new Float32Array(2000000)"},
    {"Float64Array_2000000", u"new Float64Array(2000000)"},
    {"String_2000000", u"new String(new Array(2000001).join('x'))"},
    {"InheritedUint8Array_2000000", u"Object.create(new Uint8Array(2000000))"},
    // Filled in a loop: an engine bounds the arguments of one call.
    {"Arguments_300000",
     u"(function () { for (var i = 0; i < 300000; i++) arguments[i] = i; arguments.length = "
     u"300000; return arguments; })()"},
    {"ArrayLike_300000",
     u"(function () { var o = {length: 300000}; for (var i = 0; i < o.length; i++) o[i] = i;"
     u" return o; })()"},
};
// The goal for each of them.
constexpr double kIndexedRefusalSeconds = 0.05;
constexpr double kIndexedRefusalMB = 16;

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
      cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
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

// The renderer's side of a structured get of the same object: the walk into
// a tree and its encoding as a reply's value node.
void BM_TreeObject(benchmark::State& state) {
  const cef::CefV8Context& context = gEnvironment->ValuesContext();
  const Entered entered(context);
  const cef::CefV8Value value = Eval(context, u"wide");
  for (auto _ : state) {
    VezaV::TScriptTreeBudget walkBudget, encodeBudget;
    const VezaV::TPageTreeWalk walk =
        VezaV::PageValueToTree(value, gEnvironment->Reader(), u"wide", walkBudget);
    const cef::CefListValue list = cef::CefListValue::Create();
    if (walk.Status != bridge::TScriptStatus::Answered ||
        VezaV::EncodeScriptTree(list, 0, walk.Tree, u"", encodeBudget)) {
      state.SkipWithError("the object was refused");
      break;
    }
    gEnvironment->FreeReleased(state);
  }
}

// The time to refuse a shape (a global of kRefusedPage, or the code that
// makes one), and the most memory allocated meanwhile.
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
  cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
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
VEZAV_BENCHMARK(BM_TreeObject, benchmark::kMillisecond);
VEZAV_BENCHMARK(BM_GetRoundTrip, benchmark::kMicrosecond);
VEZAV_BENCHMARK(BM_GetEval, benchmark::kMicrosecond);
VEZAV_BENCHMARK(BM_RefuseSparseArray, benchmark::kMicrosecond);
VEZAV_BENCHMARK(BM_RefuseSharedArrays, benchmark::kMillisecond);
#undef VEZAV_BENCHMARK

// Keeps the median CPU time of every benchmark, as nanoseconds, and the
// median of its peak memory.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "median") continue;
      FMedians[run.run_name.function_name] =
          run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto peak = run.counters.find("peak_heap_MB");
      if (peak != run.counters.end()) FPeaks[run.run_name.function_name] = peak->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> Median(const std::string& name) const { return Find(FMedians, name); }
  std::optional<double> PeakMB(const std::string& name) const { return Find(FPeaks, name); }

 private:
  static std::optional<double> Find(const std::map<std::string, double>& values,
                                    const std::string& name) {
    const auto entry = values.find(name);
    if (entry == values.end()) return std::nullopt;
    return entry->second;
  }

  std::map<std::string, double> FMedians;
  std::map<std::string, double> FPeaks;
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

void PrintRefusal(const MedianReporter& reporter, const std::string& name, double seconds,
                  double megabytes) {
  const std::optional<double> time = reporter.Median(name);
  const std::optional<double> peak = reporter.PeakMB(name);
  if (!time || !peak) return;
  std::printf("refusal: %s = %.6f s CPU, peak %.3f MB (our goal < %.2f s, < %.0f MB)\n",
              name.c_str(), *time / 1e9, *peak, seconds, megabytes);
}

std::string IndexedRefusalName(const TIndexedRefusal& refusal) {
  return std::string("BM_RefuseIndexed/") + refusal.name;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const TIndexedRefusal& refusal : kIndexedRefusals) {
    benchmark::RegisterBenchmark(
        IndexedRefusalName(refusal).c_str(),
        [code = refusal.code](benchmark::State& state) { Refuse(state, code); })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  }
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
  PrintRatio(reporter, "structured get's renderer side, 10000-property object", "BM_TreeObject",
             "BM_StringifyObject", 1.5);
  PrintRatio(reporter, "get round trip", "BM_GetRoundTrip", "BM_GetEval", 1.2);
  PrintSeconds(reporter, "refusal of sub-arrays shared over 40 levels", "BM_RefuseSharedArrays",
               0.5);
  std::printf("refusal of values whose indexed members are beyond the budget:\n");
  for (const TIndexedRefusal& refusal : kIndexedRefusals) {
    PrintRefusal(reporter, IndexedRefusalName(refusal), kIndexedRefusalSeconds, kIndexedRefusalMB);
  }
  return 0;
}
