// Script extensions: registration while the script engine starts, and the
// rewrite of V8's `native function` declarations, which Duktape lacks.
#include "emulator/v8_engine.h"
#include "runtime/utf.h"

namespace emu {

namespace {

bool IsIdentifierStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
         c >= 0x80;
}

bool IsIdentifierPart(char16_t c) {
  return IsIdentifierStart(c) || (c >= u'0' && c <= u'9');
}

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Reads the source one token at a time, far enough to tell code from strings
// and comments. Regular-expression literals are not told apart: a quote in
// one could hide a declaration.
class Scanner {
 public:
  explicit Scanner(std::u16string_view code) : FCode(code) {}

  bool AtEnd() const { return FPos >= FCode.size(); }
  size_t pos() const { return FPos; }
  void Seek(size_t pos) { FPos = pos; }

  void SkipSpace() {
    while (!AtEnd() && IsSpace(FCode[FPos])) ++FPos;
  }
  std::u16string_view Identifier() {
    const size_t start = FPos;
    if (AtEnd() || !IsIdentifierStart(FCode[FPos])) return {};
    while (!AtEnd() && IsIdentifierPart(FCode[FPos])) ++FPos;
    return FCode.substr(start, FPos - start);
  }
  bool Take(char16_t c) {
    if (AtEnd() || FCode[FPos] != c) return false;
    ++FPos;
    return true;
  }
  // Skips a string or comment starting here; false when none starts here.
  bool SkipStringOrComment() {
    const char16_t c = FCode[FPos];
    if (c == u'\'' || c == u'"' || c == u'`') {
      ++FPos;
      while (!AtEnd() && FCode[FPos] != c) FPos += FCode[FPos] == u'\\' ? 2 : 1;
      FPos = std::min(FPos + 1, FCode.size());
      return true;
    }
    if (c == u'/' && FPos + 1 < FCode.size() && FCode[FPos + 1] == u'/') {
      while (!AtEnd() && FCode[FPos] != u'\n') ++FPos;
      return true;
    }
    if (c == u'/' && FPos + 1 < FCode.size() && FCode[FPos + 1] == u'*') {
      const size_t end = FCode.find(u"*/", FPos + 2);
      FPos = end == std::u16string_view::npos ? FCode.size() : end + 2;
      return true;
    }
    return false;
  }

 private:
  std::u16string_view FCode;
  size_t FPos = 0;
};

// After the word `native`: `function NAME(params)` and an optional `;`. The
// name, or empty when the text is something else.
std::u16string_view ReadDeclaration(Scanner& s) {
  s.SkipSpace();
  if (s.Identifier() != u"function") return {};
  s.SkipSpace();
  const std::u16string_view name = s.Identifier();
  if (name.empty()) return {};
  s.SkipSpace();
  if (!s.Take(u'(')) return {};
  for (;;) {
    s.SkipSpace();
    if (s.Take(u')')) break;
    if (s.Identifier().empty() && !s.Take(u',')) return {};
  }
  s.SkipSpace();
  s.Take(u';');
  return name;
}

bool MayRegister(const std::optional<std::thread::id>& window) {
  return window.has_value() && *window == std::this_thread::get_id();
}

}  // namespace

std::u16string RewriteNativeDeclarations(std::u16string_view code, size_t index,
                                         std::vector<std::u16string>& natives) {
  std::u16string out;
  out.reserve(code.size());
  Scanner s(code);
  size_t copied = 0;
  while (!s.AtEnd()) {
    const size_t start = s.pos();
    if (s.SkipStringOrComment()) continue;
    if (!IsIdentifierStart(code[start])) {
      s.Seek(start + 1);
      continue;
    }
    const bool member = start > 0 && code[start - 1] == u'.';
    if (s.Identifier() != u"native" || member) continue;
    const size_t afterWord = s.pos();
    const std::u16string_view name = ReadDeclaration(s);
    if (name.empty()) {
      s.Seek(afterWord);
      continue;
    }
    out.append(code.substr(copied, start - copied));
    out += u"var ";
    out += name;
    out += u" = __emuNatives[";
    out += utf::ToUtf16(std::to_string(index));
    out += u"].";
    out += name;
    out += u";";
    // Exceptions report lines: keep the declaration's line breaks.
    for (size_t i = start; i < s.pos(); ++i) {
      if (code[i] == u'\n') out += u'\n';
    }
    natives.emplace_back(name);
    copied = s.pos();
  }
  out.append(code.substr(copied));
  return out;
}

void ReleaseExtensions() {
  std::vector<Extension> taken;
  State& s = S();
  std::lock_guard lock(s.mutex);
  taken = std::exchange(s.extensions, {});
}

void AbandonExtensions() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  for (Extension& extension : s.extensions) (void)extension.handler.detach();
  s.extensions.clear();
}

std::vector<Extension> RegisteredExtensions() {
  std::vector<Extension> copies;
  State& s = S();
  std::lock_guard lock(s.mutex);
  for (const Extension& extension : s.extensions) {
    cef_v8handler_t* handler = extension.handler.get();
    if (handler != nullptr) handler->base.add_ref(&handler->base);
    copies.push_back(
        {extension.name, extension.code, extension.natives, Held<cef_v8handler_t>::Adopt(handler)});
  }
  return copies;
}

ExtensionWindow::ExtensionWindow() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.extensionWindow = std::this_thread::get_id();
}

ExtensionWindow::~ExtensionWindow() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.extensionWindow.reset();
}

}  // namespace emu

// Accepted only on the renderer's main thread while its script engine starts,
// and only for code that compiles.
int cef_register_extension(const cef_string_t* extension_name, const cef_string_t* javascript_code,
                           cef_v8handler_t* handler) {
  using namespace emu;
  auto held = Held<cef_v8handler_t>::Adopt(handler);
  try {
    Json name = extension_name != nullptr ? Json(ToUtf8(extension_name)) : Json(nullptr);
    const char* reason = nullptr;
    Extension extension;
    size_t index = 0;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      index = s.extensions.size();
      if (!MayRegister(s.extensionWindow)) reason = "outside_registration_window";
    }
    if (reason == nullptr && (extension_name == nullptr || javascript_code == nullptr)) {
      reason = "null_argument";
    }
    if (reason == nullptr) {
      extension.name = CopyString(extension_name);
      extension.code =
          RewriteNativeDeclarations(CopyString(javascript_code), index, extension.natives);
      if (!v8::Compiles(extension.code)) reason = "does_not_compile";
    }
    if (reason == nullptr) {
      extension.handler = std::move(held);
      State& s = S();
      std::lock_guard lock(s.mutex);
      // The window may have closed meanwhile, on another thread.
      if (MayRegister(s.extensionWindow) && s.extensions.size() == index) {
        s.extensions.push_back(std::move(extension));
      } else {
        reason = "outside_registration_window";
      }
    }
    Trace("extension_registered", {{"name", name},
                                   {"accepted", reason == nullptr},
                                   {"reason", reason != nullptr ? reason : "registered"}});
    return reason == nullptr;
  } catch (...) {
    return 0;
  }
}

void emu_begin_extension_registration(void) {
  try {
    emu::State& s = emu::S();
    std::lock_guard lock(s.mutex);
    s.extensionWindow = std::this_thread::get_id();
  } catch (...) {
    // Nothing opens: registrations are refused.
  }
}

void emu_end_extension_registration(void) {
  try {
    emu::State& s = emu::S();
    std::lock_guard lock(s.mutex);
    s.extensionWindow.reset();
  } catch (...) {
    // A mutex that cannot lock leaves nothing to close.
  }
}
