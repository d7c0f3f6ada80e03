// Extension registration of the application object: the render module's
// registration behind the guard on the runtime library.
#include "core/VezaV.Core.App.h"
#include "render/VezaV.ExtensionRegistration.h"

namespace VezaV {

void TVezaVApp::RegisterClasses(const std::vector<TRegExtentionPar>& entries) {
  ListExtensions(entries);
}

void TVezaVApp::RegisterClasses(const std::vector<TNativeClassRef>& classes) {
  ListClasses(classes);
}

bool TVezaVApp::CefRegisterExtension(const std::u16string& name, const std::u16string& code,
                                     const cef::CefV8Handler& handler) {
  RequireLib();
  return RegisterExtension(name, code, handler);
}

void TVezaVApp::CefRegisterExtension(const std::u16string& name, const TNativeValue& value) {
  RequireLib();
  RegisterExtension(name, value);
}

}  // namespace VezaV
