// Script contexts: one engine each, the enter/exit stack, evaluation,
// and the entry points that ask for the current context.
#include <cassert>

#include "base/utf.h"
#include "emulator/page_timers.h"
#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

class Context;

// The entered contexts, innermost last; each entry holds a reference, so an
// exit forgotten shows in the audit. Only the renderer's main thread enters.
std::vector<Context*> gEntered;

// The heaps whose script runs, innermost last, each with the number of
// contexts entered when it began.
std::vector<std::pair<std::shared_ptr<Heap>, size_t>> gRunning;

class Context final : public Object<cef_v8context_t> {
 public:
  explicit Context(bool enterable) : FHeap(std::make_shared<Heap>()), FEnterable(enterable) {
    cef_v8context_t* r = Record();
    FHeap->owner = r;
    r->get_task_runner = &Thunk<&Context::GetTaskRunner>::Call;
    r->is_valid = &Thunk<&Context::IsValid>::Call;
    r->get_browser = &Thunk<&Context::GetBrowser>::Call;
    r->get_frame = &Thunk<&Context::GetFrame>::Call;
    r->get_global = &Thunk<&Context::GetGlobal>::Call;
    r->enter = &Thunk<&Context::Enter>::Call;
    r->exit = &Thunk<&Context::Exit>::Call;
    r->is_same = &Thunk<&Context::IsSame>::Call;
    r->eval = &Thunk<&Context::Eval>::Call;
  }

  static Context* From(cef_v8context_t* record) {
    if (record == nullptr || record->is_valid != Thunk<&Context::IsValid>::Direct()) return nullptr;
    return FromRecord<Context>(record);
  }

  const std::shared_ptr<Heap>& heap() const { return FHeap; }
  // Entered by the runtime itself, whatever happens to the context meanwhile.
  void EnterForRuntime() {
    gEntered.push_back(this);
    AddRef();
  }
  void ExitForRuntime() {
    if (gEntered.empty() || gEntered.back() != this) {
      RuntimeCrash("cef_v8context_t::exit", "the context is not the one entered last");
    }
    gEntered.pop_back();
    Release();
  }
  void AttachToPage(std::weak_ptr<Page> page) { FPage = std::move(page); }

  // The page let go of the context: it and its objects are invalid from now
  // on, and the trackers of its objects are freed.
  void MarkReleased() {
    if (!FHeap || FHeap->released) return;
    FHeap->released = true;
    DropPageTimers(*FHeap);
    ReleaseTrackers(*FHeap);
  }

  // The heap goes with the last reference (or with the last value taken
  // from it); the object itself stays in the audit's graveyard.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FHeap->owner = nullptr;
    FHeap.reset();
    return true;
  }

  // Runs `code` as a program named `name`: its completion value, or what it
  // threw.
  Result Run(const std::u16string& name, std::u16string code) {
    const RunningScope running(FHeap);
    return FHeap->Run(name, std::move(code));
  }
  Result RunCompiled(std::span<const unsigned char> program) {
    const RunningScope running(FHeap);
    return FHeap->RunCompiled(program);
  }

 private:
  cef_task_runner_t* GetTaskRunner() { return nullptr; }
  bool Released() const { return !FHeap || FHeap->released; }

  int IsValid() { return Released() ? 0 : 1; }
  // Null once the page is gone, or for a context of no page.
  cef_browser_t* GetBrowser() {
    if (Released()) return nullptr;
    const std::shared_ptr<Page> page = FPage.lock();
    return page != nullptr ? NewBrowser(page) : nullptr;
  }
  cef_frame_t* GetFrame() {
    if (Released()) return nullptr;
    const std::shared_ptr<Page> page = FPage.lock();
    return page != nullptr ? NewMainFrame(page) : nullptr;
  }

  cef_v8value_t* GetGlobal() {
    if (Released()) return nullptr;
    return WrapValue(FHeap, FHeap->js().Global());
  }

  int Enter() {
    if (!FEnterable || Released()) return 0;
    gEntered.push_back(this);
    AddRef();
    return 1;
  }

  // Contexts nest: exiting another than the innermost is a fatal check of
  // the engine. A released context answers 0, leaving the engine entered.
  int Exit() {
    if (Released()) return 0;
    if (gEntered.empty() || gEntered.back() != this) {
      RuntimeCrash("cef_v8context_t::exit", "the context is not the one entered last");
    }
    gEntered.pop_back();
    Release();
    return 1;
  }

  int IsSame(cef_v8context_t* that) {
    const cef::CefRef<cef_v8context_t> hold(cef::kAdopt, that);
    return !Released() && that == Record();
  }

  // Any previous contents of the out-parameters are ignored. The runtime
  // calls the global object's own `eval`, whatever the page made of it; empty
  // code, a global without such a function, or one whose `eval` cannot be
  // read, fails with no exception.
  int Eval(const cef_string_t* code, cef_v8value_t** retval, cef_v8exception_t** exception) {
    if (retval == nullptr || exception == nullptr) return 0;
    *retval = nullptr;
    *exception = nullptr;
    std::u16string text = CopyString(code);
    if (text.empty() || Released()) return 0;
    engine::Engine& js = FHeap->js();
    const RunningScope running(FHeap);
    const Handle global = js.Global();
    const Result eval = js.Get(global, js.String(u"eval"));
    if (!eval.ok || !js.IsFunction(eval.value)) return 0;
    const Handle source = js.String(text);
    // The code's text gives its exceptions their source lines while it runs.
    const EvalSourceScope evaluating(*FHeap, std::move(text));
    const Result result = FHeap->Call(eval.value, global, std::span(&source, 1));
    if (result.ok) {
      *retval = WrapValue(FHeap, result.value, "cef_v8context_t::eval");
      return 1;
    }
    const ExceptionInfo thrown = DescribeThrown(*FHeap, result.value);
    *exception = NewException(thrown);
    ReportUncaught(*FHeap, thrown);
    return 0;
  }

  std::shared_ptr<Heap> FHeap;
  bool FEnterable;
  std::weak_ptr<Page> FPage;
};

// Defines the global __emuNatives (see RewriteNativeDeclarations) and runs
// the registered extensions in order. The first that does not compile or
// throws stops the context's creation: its name and what it threw.
std::optional<std::pair<std::u16string, std::u16string>> RunExtensions(Context& context) {
  const std::vector<Extension> extensions = RegisteredExtensions();
  if (extensions.empty()) return std::nullopt;
  Heap& heap = *context.heap();
  engine::Engine& js = heap.js();
  const Handle natives = js.NewArray();
  for (size_t i = 0; i < extensions.size(); ++i) {
    const Extension& extension = extensions[i];
    const Handle holder = js.NewObject();
    for (const std::u16string& name : extension.natives) {
      engine::Descriptor definition;
      definition.enumerable = true;
      if (!extension.handler) {
        // Read where the declaration stands: at the context's creation for
        // one at the top level, at the first call of the function that holds
        // it otherwise.
        definition.accessor = true;
        definition.getter = NewHandlerlessNative(heap);
      } else {
        definition.value = NewNativeFunction(heap, extension.handler, name);
      }
      js.Define(holder, js.String(name), definition);
    }
    heap.CallHelper("freeze", std::span(&holder, 1));
    engine::Descriptor entry;
    entry.value = holder;
    js.Define(natives, js.Number(static_cast<double>(i)), entry);
  }
  heap.CallHelper("freeze", std::span(&natives, 1));
  engine::Descriptor hidden;
  hidden.value = natives;
  js.Define(js.Global(), js.String(u"__emuNatives"), hidden);
  for (const Extension& extension : extensions) {
    const Result ran = context.Run(extension.name, extension.code);
    if (!ran.ok) return std::make_pair(extension.name, DescribeThrown(heap, ran.value).text);
  }
  return std::nullopt;
}

// What a frame's get_v8context wraps when the page engine gave it no
// context: valid to ask, but every use of the context itself dereferences
// nothing.
class EmptyContext final : public Object<cef_v8context_t> {
 public:
  EmptyContext() {
    cef_v8context_t* r = Record();
    r->get_task_runner = &Thunk<&EmptyContext::GetTaskRunner>::Call;
    r->is_valid = &Thunk<&EmptyContext::IsValid>::Call;
    r->get_browser = &Thunk<&EmptyContext::GetBrowser>::Call;
    r->get_frame = &Thunk<&EmptyContext::GetFrame>::Call;
    r->get_global = &Thunk<&EmptyContext::GetGlobal>::Call;
    r->enter = &Thunk<&EmptyContext::Enter>::Call;
    r->exit = &Thunk<&EmptyContext::Exit>::Call;
    r->is_same = &Thunk<&EmptyContext::IsSame>::Call;
    r->eval = &Thunk<&EmptyContext::Eval>::Call;
  }

 private:
  cef_task_runner_t* GetTaskRunner() { return nullptr; }
  int IsValid() { return 1; }
  cef_browser_t* GetBrowser() { return nullptr; }
  cef_frame_t* GetFrame() { return nullptr; }
  cef_v8value_t* GetGlobal() { RuntimeCrash("cef_v8context_t.get_global", "no_context"); }
  int Enter() { RuntimeCrash("cef_v8context_t.enter", "no_context"); }
  int Exit() { return 0; }
  int IsSame(cef_v8context_t* that) {
    const cef::CefRef<cef_v8context_t> hold(cef::kAdopt, that);
    return that == Record();
  }
  int Eval(const cef_string_t*, cef_v8value_t**, cef_v8exception_t**) {
    RuntimeCrash("cef_v8context_t.eval", "no_context");
  }
};

Context* Innermost() {
  return gEntered.empty() ? nullptr : gEntered.back();
}

}  // namespace

std::shared_ptr<Heap> EnteredHeap() {
  Context* context = Innermost();
  return context != nullptr ? context->heap() : nullptr;
}

std::shared_ptr<Heap> CurrentHeap() {
  if (!gRunning.empty() && gRunning.back().second >= gEntered.size()) return gRunning.back().first;
  return EnteredHeap();
}

RunningScope::RunningScope(std::shared_ptr<Heap> heap) {
  gRunning.emplace_back(std::move(heap), gEntered.size());
}

RunningScope::~RunningScope() {
  gRunning.pop_back();
}

}  // namespace emu::v8

namespace emu {

cef_v8context_t* NewEmptyContext() {
  return (new v8::EmptyContext)->Record();
}

void ReleaseContext(cef_v8context_t* record) {
  if (v8::Context* context = v8::Context::From(record)) context->MarkReleased();
}

cef_v8context_t* NewContext(bool enterable, const std::function<void(cef_v8context_t*)>& window) {
  auto* context = new v8::Context(enterable);
  cef::CefRef<cef_v8context_t> record(cef::kAdopt, context->Record());
  // A window's own, there for its extensions already.
  v8::InstallPageTimers(*context->heap());
  if (window) window(record.get());
  if (const auto failed = v8::RunExtensions(*context)) {
    Trace("context_creation_failed",
          {{"extension", utf::ToUtf8(failed->first)}, {"message", utf::ToUtf8(failed->second)}});
    return nullptr;
  }
  return record.detach();
}

CurrentContextScope::CurrentContextScope(cef_v8context_t* record) {
  if (v8::Context* context = v8::Context::From(record)) {
    FRunning = std::make_unique<v8::RunningScope>(context->heap());
  }
}

CurrentContextScope::~CurrentContextScope() = default;

EnteredContextScope::EnteredContextScope(cef_v8context_t* record) {
  if (v8::Context* context = v8::Context::From(record)) {
    context->EnterForRuntime();
    FContext = record;
  }
}

EnteredContextScope::~EnteredContextScope() {
  if (FContext != nullptr) v8::Context::From(FContext)->ExitForRuntime();
}

bool RunPageScript(cef_v8context_t* record, std::u16string script) {
  v8::Context* context = v8::Context::From(record);
  if (context == nullptr) return false;
  const v8::Result ran = context->Run(std::u16string(kPageScriptName), std::move(script));
  if (ran.ok) return true;
  const v8::ExceptionInfo thrown = v8::DescribeThrown(*context->heap(), ran.value);
  Trace("page_script_failed", {{"reason", "threw"}, {"message", utf::ToUtf8(thrown.text)}});
  v8::ReportUncaught(*context->heap(), thrown);
  return false;
}

cef_v8value_t* RunCompiledProgram(cef_v8context_t* record, std::span<const unsigned char> program,
                                  std::u16string& error) {
  v8::Context* context = v8::Context::From(record);
  if (context == nullptr) {
    error = u"no script context";
    return nullptr;
  }
  const v8::Result ran = context->RunCompiled(program);
  if (ran.ok) return v8::WrapValue(context->heap(), ran.value);
  error = v8::DescribeThrown(*context->heap(), ran.value).message;
  return nullptr;
}

cef_v8value_t* OwnRegExpExec(cef_v8context_t* record) {
  v8::Context* context = v8::Context::From(record);
  if (context == nullptr) return nullptr;
  const v8::Result exec = context->heap()->CallHelper("ownRegExpExec", {});
  return exec.ok ? v8::WrapValue(context->heap(), exec.value) : nullptr;
}

void AttachToPage(cef_v8context_t* record, std::weak_ptr<Page> page) {
  if (v8::Context* context = v8::Context::From(record)) context->AttachToPage(std::move(page));
}

}  // namespace emu

// The context whose script runs now or was entered last (both the current
// and the entered context); null outside both, or when that context is gone.
cef_v8context_t* cef_v8context_get_current_context() {
  const std::shared_ptr<emu::v8::Heap> heap = emu::v8::CurrentHeap();
  return heap != nullptr && heap->owner != nullptr ? emu::Share(heap->owner) : nullptr;
}

cef_v8context_t* cef_v8context_get_entered_context() {
  return cef_v8context_get_current_context();
}

int cef_v8context_in_context() {
  return emu::v8::CurrentHeap() != nullptr;
}

cef_v8context_t* emu_create_context(const char* utf8_page_script_or_null) {
  try {
    cef::CefRef<cef_v8context_t> context(cef::kAdopt, emu::NewContext(true));
    if (utf8_page_script_or_null != nullptr) {
      emu::RunPageScript(context.get(), utf::ToUtf16(utf8_page_script_or_null));
    }
    return context.detach();
  } catch (...) {
    return nullptr;
  }
}
