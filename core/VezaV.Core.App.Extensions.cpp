// Extension registration of the application object: the pending list's merge
// rule and the hand-over of extensions to the runtime.
#include <algorithm>

#include "core/VezaV.Core.App.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.RTTIExtension.h"
#include "runtime/cef_string.h"

namespace VezaV {

void TVezaVApp::RegisterClasses(const std::vector<TRegExtentionPar>& entries) {
  for (const TRegExtentionPar& entry : entries) {
    // Entries of this same call count as listed too.
    const bool listed = std::any_of(
        RegExtentionParList.begin(), RegExtentionParList.end(),
        [&](const TRegExtentionPar& l) { return l.name == entry.name && l.code == entry.code; });
    if (!listed) RegExtentionParList.push_back(entry);
  }
}

void TVezaVApp::RegisterClasses(const std::vector<TNativeClassRef>& classes) {
  std::vector<TRegExtentionPar> entries;
  entries.reserve(classes.size());
  for (const TNativeClassRef& nativeClass : classes) {
    if (!nativeClass) continue;  // no class, nothing to expose
    TRegExtentionPar& entry = entries.emplace_back();
    entry.name = nativeClass->Name();
    entry.value = TNativeValue(nativeClass);
  }
  RegisterClasses(entries);
}

bool TVezaVApp::CefRegisterExtension(const std::u16string& name, const std::u16string& code,
                                     const cef::CefV8Handler& Handler) {
  RequireLib();
  // The runtime keeps both as 8-bit text: anything but ASCII would arrive
  // garbled.
  const std::u16string asciiName = AsciiExtensionName(name);
  const std::u16string asciiCode = AsciiExtensionCode(code);
  const cef::CefStringIn extensionName(asciiName);
  const cef::CefStringIn javascriptCode(asciiCode);
  return cefapi::cef_register_extension(extensionName.get(), javascriptCode.get(),
                                        Handler ? Handler.share() : nullptr) != 0;
}

void TVezaVApp::CefRegisterExtension(const std::u16string& name, const TNativeValue& Value) {
  const cef::CefV8Handler handler = cef::MakeCefObject<TCefRTTIExtension>(Value);
  const std::u16string code = ValueExtensionCode(name);
  if (code.empty()) {
    RequireLib();  // the same guard, for a name the value form refuses
    return;
  }
  CefRegisterExtension(name, code, handler);
}

}  // namespace VezaV
