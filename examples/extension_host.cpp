// vezav-example-host: the sub-process executable of a host that gives its
// pages a native object and a script function of its own. The runtime starts
// it for every renderer; before starting the runtime it lists two script
// extensions, which each renderer registers when its script engine starts:
// - the global `counter`, a C++ TCounter described to scripts
//   (counter.value, counter.step(n); a step past the 32-bit range throws to
//   the script and leaves the value as it was);
// - greet(who), a script function served by TGreeter, a handler written in
//   C++ types over the wrappers, behind the native guard as every host's
//   native function should be.
// Try it on the emulator: vezav-host --subprocess vezav-example-host
//   --eval "greet('host')" --eval "counter.step(5)" --eval "counter.value"
//
// For its tests it can also make one of the mistakes a host might, named by
// the environment variable VEZAV_EXAMPLE_MISTAKE; the renderer lives on:
// - register-early: a registration from OnRenderThreadCreated, before the
//   renderer's script engine started (refused, nothing registered);
// - native-without-handler: code declaring a native function, listed
//   without the handler that would serve it (refused likewise);
// - broken-extension: code that throws when it runs; the runtime registers
//   it, and then fails to create the page's script context, so requests find
//   none to be served in;
// - refused-value-names: native values named as globals the page's global
//   will not have redefined (`undefined`, `top`) or that the product's
//   scripts read (`eval`, `Object`, `VezaVGuard`): refused, nothing
//   registered for them.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/VezaV.Core.App.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.NativeValue.h"

using namespace VezaV;

// A native object: plain C++, shown to scripts by its description.
class TCounter {
 public:
  int32_t GetValue() const { return FValue; }
  void SetValue(int32_t value) { FValue = value; }
  // A host's code meets whatever numbers pages pass: the sum is taken wide,
  // and a step the value cannot hold is refused.
  int32_t Step(int32_t by) {
    const int64_t next = int64_t{FValue} + by;
    if (next < INT32_MIN || next > INT32_MAX) {
      throw std::range_error("counter.step(" + std::to_string(by) +
                             ") leaves the 32-bit range; the value stays " +
                             std::to_string(FValue));
    }
    FValue = static_cast<int32_t>(next);
    return FValue;
  }

  static TNativeClassRef NativeClass() {
    static const TNativeClassRef described =
        TNativeClass::Describe<TCounter>(u"TCounter")
            .Property(u"value", &TCounter::GetValue, &TCounter::SetValue)
            .Method(u"step", &TCounter::Step);
    return described;
  }

 private:
  int32_t FValue = 0;
};

// A script handler: the runtime's arguments arrive as wrappers and strings,
// the answer goes back through `retval` or `exception`.
class TGreeter final
    : public cef::Implements<TGreeter, cef::TSlots<cef::CefV8Handler, cef::slot::Execute>> {
 public:
  bool Execute(const std::u16string& name, const cef::CefV8Value& /*object*/,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception) {
    if (name != u"Greet") return false;  // not ours
    if (arguments.size() != 1 || !arguments[0].IsString()) {
      exception = u"greet takes one string";
      return true;
    }
    retval = cef::CefV8Value::CreateString(u"Hello, " + arguments[0].GetStringValue() + u"!");
    return true;
  }
};

// The extension code of greet: its native function is TGreeter's "Greet",
// which the page reaches only through the native guard (no date passes).
constexpr char16_t kGreeterCode[] =
    u"var greet = (function () { native function Greet(); return VezaVGuard.native(Greet); })();";

// Registering as the renderer's thread starts: too early, so refused.
struct TEarlyRegistration {
  void OnRenderThreadCreated(const cef::CefListValue& /*extraInfo*/) {
    VezaVApp->CefRegisterExtension(u"example/early", u"var early = true;", {});
  }
};

int main(int argc, char** argv) {
  const char* mistakeSetting = std::getenv("VEZAV_EXAMPLE_MISTAKE");
  const std::string_view mistake = mistakeSetting != nullptr ? mistakeSetting : "";
  TEarlyRegistration early;
  {
    const TVezaVModules modules(argc, argv);
    TRegExtentionPar counter;
    counter.name = u"counter";
    counter.value = TNativeObject(std::make_shared<TCounter>(), TCounter::NativeClass());
    TRegExtentionPar greeter;
    greeter.name = u"example/greeter";
    greeter.code = kGreeterCode;
    greeter.Handler = cef::MakeCefObject<TGreeter>();
    VezaVApp->RegisterClasses({counter, greeter});
    if (mistake == "register-early") {
      VezaVApp->SetOnRenderThreadCreated(
          TOnRenderThreadCreated::Bind<&TEarlyRegistration::OnRenderThreadCreated>(&early));
    } else if (mistake == "native-without-handler") {
      VezaVApp->RegisterClasses(
          {{u"example/unserved", u"function unserved() { native function Unserved(); }", {}, {}}});
    } else if (mistake == "broken-extension") {
      VezaVApp->RegisterClasses({{u"example/broken", u"throw new Error('broken');", {}, {}}});
    } else if (mistake == "refused-value-names") {
      std::vector<TRegExtentionPar> values;
      for (const char16_t* name : {u"undefined", u"top", u"eval", u"Object", u"VezaVGuard"}) {
        values.push_back({name, u"", {}, TNativeValue(int32_t{1})});
      }
      VezaVApp->RegisterClasses(values);
    }
    // Starts the runtime with this host's own settings (several processes,
    // no cache of its own, no switch added); returns when it is done.
    VezaVApp->SetCefSingleProcess(false);
    try {
      VezaVApp->Init();
    } catch (const std::exception&) {
      return 1;  // no runtime library, or an incomplete one
    }
  }
  return 0;
}
