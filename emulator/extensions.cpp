// Script extensions: registration on the renderer's thread, the text the
// runtime keeps of them, which of them a new context runs, and the rewrite of
// V8's `native function` declarations, which the engine lacks.
#include "emulator/extensions.h"

#include <algorithm>

#include "base/utf.h"
#include "emulator/emulator_api.h"
#include "emulator/exports.h"
#include "emulator/held.h"
#include "emulator/process_state.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "emulator/v8_engine.h"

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
      while (!AtEnd() && FCode[FPos] != c) FPos += FCode[FPos] == u'\\' ? 2u : 1u;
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

bool OnRendererThread(const std::optional<std::thread::id>& rendererThread) {
  return rendererThread.has_value() && *rendererThread == std::this_thread::get_id();
}

// What the runtime keeps of an extension's name and code: it turns the text
// into UTF-8 (a lone surrogate becoming U+FFFD) and hands those bytes to the
// engine as a C string, which ends at the first NUL, and the engine reads
// each byte as one Latin-1 character. ASCII stays as it is; "\u00e9" arrives
// as "\u00c3\u00a9", "\u0100" as "\u00c4\u0080".
std::u16string AsRuntimeKeepsIt(const std::u16string& text) {
  std::string bytes = utf::ToUtf8(text);
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  std::u16string latin1(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) latin1[i] = static_cast<unsigned char>(bytes[i]);
  return latin1;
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

// The engine looks an extension up by name, and the last one registered
// under a name is found first; each name is installed once per context, in
// the order the names were first registered.
std::vector<Extension> RegisteredExtensions() {
  std::vector<Extension> effective;
  State& s = S();
  std::lock_guard lock(s.mutex);
  for (size_t i = 0; i < s.extensions.size(); ++i) {
    const std::u16string& name = s.extensions[i].name;
    bool installed = false;
    for (const Extension& earlier : effective) installed = installed || earlier.name == name;
    if (installed) continue;
    const Extension* last = &s.extensions[i];
    for (size_t j = i + 1; j < s.extensions.size(); ++j) {
      if (s.extensions[j].name == name) last = &s.extensions[j];
    }
    Extension copy;
    copy.name = name;
    copy.code = RewriteNativeDeclarations(last->code, effective.size(), copy.natives);
    copy.handler = last->handler;
    effective.push_back(std::move(copy));
  }
  return effective;
}

RendererThread::RendererThread() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.rendererThread = std::this_thread::get_id();
  s.scriptEngineStarted = false;
}

void RendererThread::StartScriptEngine() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.scriptEngineStarted = true;
}

RendererThread::~RendererThread() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.rendererThread.reset();
  s.scriptEngineStarted = false;
}

}  // namespace emu

// Accepted whenever it is called on the renderer's thread once its script
// engine started; before that the runtime has no script manager to give it to
// and ends the process. The code is first compiled, and may fail, when a
// context is created.
int cef_register_extension(const cef_string_t* extension_name, const cef_string_t* javascript_code,
                           cef_v8handler_t* handler) {
  using namespace emu;
  Held<cef_v8handler_t> held(cef::kAdopt, handler);
  try {
    const char* reason = nullptr;
    bool beforeScriptEngine = false;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      if (!OnRendererThread(s.rendererThread)) reason = "not_renderer_thread";
      beforeScriptEngine = !s.scriptEngineStarted;
    }
    if (reason == nullptr && (extension_name == nullptr || javascript_code == nullptr)) {
      reason = "null_argument";
    }
    if (reason == nullptr && beforeScriptEngine) {
      RuntimeCrash("cef_register_extension", "before_web_kit_initialized");
    }
    Extension extension;
    if (extension_name != nullptr) extension.name = AsRuntimeKeepsIt(CopyString(extension_name));
    if (javascript_code != nullptr) extension.code = AsRuntimeKeepsIt(CopyString(javascript_code));
    const bool withHandler = handler != nullptr;
    if (reason == nullptr) extension.handler = std::move(held);
    // Name and code as the runtime keeps them.
    const Json name = extension_name != nullptr ? Json(utf::ToUtf8(extension.name)) : Json(nullptr);
    const Json code =
        javascript_code != nullptr ? Json(utf::ToUtf8(extension.code)) : Json(nullptr);
    if (reason == nullptr) {
      State& s = S();
      std::lock_guard lock(s.mutex);
      s.extensions.push_back(std::move(extension));
    }
    Trace("extension_registered", {{"name", name},
                                   {"code", code},
                                   {"handler", withHandler},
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
    s.rendererThread = std::this_thread::get_id();
    s.scriptEngineStarted = true;
  } catch (...) {
    // Nothing changes: registrations are refused.
  }
}

void emu_end_extension_registration(void) {
  try {
    emu::State& s = emu::S();
    std::lock_guard lock(s.mutex);
    s.rendererThread.reset();
    s.scriptEngineStarted = false;
  } catch (...) {
    // A mutex that cannot lock leaves nothing to end.
  }
}
