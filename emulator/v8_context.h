// Script contexts (v8_context.cpp) as the rest of the emulator makes, enters
// and releases them.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/cef_capi.h"

namespace emu {

// The file name of the page's script, which exceptions and frames report.
inline constexpr std::u16string_view kPageScriptName = u"page";

namespace v8 {
class RunningScope;
}  // namespace v8

struct Page;

// A new context like a main frame's, its own script heap; with `enterable`
// false its enter answers 0. The caller owns its reference. Null, traced as
// "context_creation_failed", when an extension does not compile or throws.
// `window`, when given, puts the window's own objects on the context before
// its extensions run, as the runtime's global has them there already.
cef_v8context_t* NewContext(bool enterable,
                            const std::function<void(cef_v8context_t*)>& window = {});
// What a live frame's get_v8context answers when the page's context could
// not be made (an extension broke its creation): a context that wraps nothing. It reports itself
// valid; its enter, get_global and eval end the process, as the runtime's would. The caller owns
// its reference.
cef_v8context_t* NewEmptyContext();
// The page let go of the context (after on_context_released): the context
// and every object value of it become invalid, and the system's handlers,
// accessors and user data its objects kept are released.
void ReleaseContext(cef_v8context_t* context);
// The context is the engine's current one for the object's lifetime, as the
// runtime makes it around on_context_created: objects made there need no
// enter.
class CurrentContextScope {
 public:
  explicit CurrentContextScope(cef_v8context_t* context);
  ~CurrentContextScope();
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  std::unique_ptr<v8::RunningScope> FRunning;
};
// The context is entered for the object's lifetime, as the runtime enters a
// frame's context around its own calls into the page (timers, animation
// frames). A context left entered inside by what ran ends the process at
// the exit, as the engine's check does.
class EnteredContextScope {
 public:
  explicit EnteredContextScope(cef_v8context_t* context);
  ~EnteredContextScope();
  EnteredContextScope(const EnteredContextScope&) = delete;
  EnteredContextScope& operator=(const EnteredContextScope&) = delete;

 private:
  cef_v8context_t* FContext = nullptr;
};
// Evaluates a page script in a context of NewContext; when it throws, traces
// "page_script_failed" and answers false.
bool RunPageScript(cef_v8context_t* context, std::u16string script);
// Runs a program compiled at build time (engine::Engine::Compile) in a
// context of NewContext, as a script of the emulator's own: nothing of it is
// reported as the page's. Its completion value (the caller owns the
// reference), or null with `error` set to the message of what it threw, as
// the runtime words an uncaught one.
cef_v8value_t* RunCompiledProgram(cef_v8context_t* context, std::span<const unsigned char> program,
                                  std::u16string& error);
// RegExp.prototype.exec as the engine has it, for the emulator's own scripts
// of the context: its matches leave the page's RegExp.$1, lastMatch and the
// other legacy statics as they were, as the runtime's own code (written in
// C++) does. The caller owns the reference; null for a context gone.
cef_v8value_t* OwnRegExpExec(cef_v8context_t* context);
// The context answers the page's browser and main frame while the page lives.
void AttachToPage(cef_v8context_t* context, std::weak_ptr<Page> page);

}  // namespace emu
