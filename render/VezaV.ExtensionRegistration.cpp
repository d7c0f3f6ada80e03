#include "render/VezaV.ExtensionRegistration.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>

#include "base/hex.h"
#include "render/VezaV.NativeGuard.h"
#include "render/VezaV.RTTIExtension.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace VezaV {

std::vector<TRegExtentionPar> RegExtentionParList;

namespace {

// Where the process stands for the runtime's registrations.
enum class TEngineState : uint8_t { NoRenderer, RendererBeforeEngine, EngineStarted };
// RendererBeforeEngine is the one state that refuses registrations; in the other two the call goes
// on to the runtime. Atomic, so that a registration made on another thread can read it without a
// data race.
std::atomic<TEngineState> EngineState{TEngineState::NoRenderer};
// Between module start and end.
std::atomic<bool> RegistrationStarted{false};

void AppendUnicodeEscape(std::u16string& out, char16_t unit) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  out += u"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Reads script code token by token, as far as telling code from strings,
// comments, regular expressions and template text needs.
class TCodeScanner {
 public:
  explicit TCodeScanner(std::u16string_view code) : FCode(code) {}

  // Walks the code once; every turn consumes at least one unit, so the loop ends on malformed code
  // too. Position and open braces are not reset, so a scanner serves for one call.
  bool DeclaresNativeFunction() {
    while (SkipBlanksAndComments(), FPos < FCode.size()) {
      const char16_t c = FCode[FPos];
      if (IsWordStart(c)) {
        // Taken before FLast is overwritten below: in `a.native` the word is a property name and
        // cannot begin a declaration.
        const bool member = FLast == TToken::Dot;
        const std::u16string word = Word();
        if (word == u"native" && !member && NextWordIsFunction()) return true;
        FLast = IsRegExpPrefix(word) ? TToken::Operator : TToken::Operand;
      } else if (c >= u'0' && c <= u'9') {
        Number();
      } else if (c == u'\'' || c == u'"') {
        String(c);
      } else if (c == u'`') {
        ++FPos;
        TemplateText();
      } else if (c == u'/') {
        // Comments are already skipped, so this is a division or a regular expression. Telling
        // them apart matters for what follows: in `x = /'/` a slash read as a division would let
        // the quote open a string and hide the rest of the line from the search.
        if (FLast == TToken::Operand) {
          ++FPos;
          FLast = TToken::Operator;
        } else {
          RegularExpression();
        }
      } else {
        Punctuator(c);
      }
    }
    return false;
  }

 private:
  // What the last token was, as far as a following `/` cares.
  enum class TToken : uint8_t { Operator, Operand, Dot };

  static bool IsLineTerminator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
  }
  static bool IsWordStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' ||
           c == u'\\' || c >= 0x80;
  }
  static bool IsWordPart(char16_t c) { return IsWordStart(c) || (c >= u'0' && c <= u'9'); }
  static bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0xA0 || c == 0xFEFF ||
           IsLineTerminator(c);
  }
  // Words after which a `/` begins a regular expression.
  static bool IsRegExpPrefix(std::u16string_view word) {
    static constexpr std::u16string_view kWords[] = {
        u"return", u"typeof", u"instanceof", u"in", u"of",   u"new",   u"delete",
        u"void",   u"throw",  u"case",       u"do", u"else", u"yield", u"await"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
  }

  // Looks past blanks and comments without moving on.
  bool NextWordIsFunction() {
    const size_t start = FPos;
    SkipBlanksAndComments();
    const bool function = FPos < FCode.size() && IsWordStart(FCode[FPos]) && Word() == u"function";
    // Going back lets the main loop read the token after `native` itself and set FLast from it.
    FPos = start;
    return function;
  }

  void SkipBlanksAndComments() {
    while (FPos < FCode.size()) {
      if (IsBlank(FCode[FPos])) {
        ++FPos;
      } else if (FCode.substr(FPos, 2) == u"//") {
        while (FPos < FCode.size() && !IsLineTerminator(FCode[FPos])) ++FPos;
      } else if (FCode.substr(FPos, 2) == u"/*") {
        const size_t end = FCode.find(u"*/", FPos + 2);
        // An unclosed comment swallows the rest of the code.
        FPos = end == std::u16string_view::npos ? FCode.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // A word with its \u escapes decoded.
  std::u16string Word() {
    std::u16string word;
    while (FPos < FCode.size() && IsWordPart(FCode[FPos])) {
      if (FCode[FPos] != u'\\') {
        word += FCode[FPos++];
      } else if (const std::optional<char32_t> c = UnicodeEscape()) {
        if (*c > 0xFFFF) {
          // Splits the code point into surrogates; 0xD7C0 is 0xD800 less the 0x40 that 0x10000
          // contributes after the shift. U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 + 0x200
          // = 0xDE00.
          word += static_cast<char16_t>(0xD7C0 + (*c >> 10));
          word += static_cast<char16_t>(0xDC00 + (*c & 0x3FF));
        } else {
          word += static_cast<char16_t>(*c);
        }
      } else {
        word += FCode[FPos++];  // no escape: the engine refuses the code
      }
    }
    return word;
  }

  // \uXXXX or \u{X...} at the current position.
  std::optional<char32_t> UnicodeEscape() {
    // FPos moves only on success; Word() relies on that to take a backslash that starts no valid
    // escape as a single unit.
    if (FCode.substr(FPos, 2) != u"\\u") return std::nullopt;
    size_t pos = FPos + 2;
    const bool braced = pos < FCode.size() && FCode[pos] == u'{';
    if (braced) ++pos;
    char32_t value = 0;
    size_t digits = 0;
    for (; pos < FCode.size() && (braced || digits < 4); ++pos, ++digits) {
      const int digit = hex::DigitValue(FCode[pos]);
      if (digit < 0) break;
      // Tested before multiplying: a value of at most 0x10FFFF times 16 plus 15 still fits 32
      // bits, however many digits the braces hold. An excess brought by the last digit is caught
      // at the closing brace.
      if (value > 0x10FFFF) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    if (braced) {
      if (digits == 0 || pos >= FCode.size() || FCode[pos] != u'}' || value > 0x10FFFF) {
        return std::nullopt;
      }
      ++pos;
    } else if (digits != 4) {
      return std::nullopt;
    }
    FPos = pos;
    return value;
  }

  // Letters and dots belong to the token, so 0x1F, 10n and 1.5 are each read whole. A slash after
  // it is a division.
  void Number() {
    while (FPos < FCode.size() && (IsWordPart(FCode[FPos]) || FCode[FPos] == u'.')) ++FPos;
    FLast = TToken::Operand;
  }

  void String(char16_t quote) {
    ++FPos;
    while (FPos < FCode.size() && FCode[FPos] != quote && !IsLineTerminator(FCode[FPos])) {
      FPos += FCode[FPos] == u'\\' ? 2u : 1u;
    }
    FPos = std::min(FPos + 1, FCode.size());
    FLast = TToken::Operand;
  }

  // Template text up to its end or to a substitution, which is code up to
  // its own closing brace.
  void TemplateText() {
    while (FPos < FCode.size()) {
      const char16_t c = FCode[FPos];
      if (c == u'\\') {
        FPos += 2;
      } else if (c == u'`') {
        ++FPos;
        FLast = TToken::Operand;
        return;
      } else if (FCode.substr(FPos, 2) == u"${") {
        FPos += 2;
        // The main loop now reads the substitution as code. This mark tells Punctuator() which
        // closing brace leads back into template text.
        FBraces.push_back(true);
        FLast = TToken::Operator;
        return;
      } else {
        ++FPos;
      }
    }
    // No closing backtick was found; a final backslash may have carried FPos one past the end.
    FPos = FCode.size();
  }

  // A regular expression ends at its unescaped `/` outside a class, or,
  // unfinished, at the line's end.
  void RegularExpression() {
    ++FPos;
    // Inside a class a slash is an ordinary character: `/[/]/` ends at its third slash, not its
    // second.
    bool inClass = false;
    while (FPos < FCode.size() && !IsLineTerminator(FCode[FPos])) {
      const char16_t c = FCode[FPos++];
      if (c == u'\\') {
        ++FPos;
      } else if (c == u'[') {
        inClass = true;
      } else if (c == u']') {
        inClass = false;
      } else if (c == u'/' && !inClass) {
        break;
      }
    }
    FLast = TToken::Operand;  // its flags follow as a word
  }

  void Punctuator(char16_t c) {
    ++FPos;
    FLast = TToken::Operator;
    if (c == u'{') {
      FBraces.push_back(false);
    } else if (c == u'}') {
      // In `${ {a:1}.a }` the inner brace pops false and counts as an operand; the outer one pops
      // true and resumes the template text. A stray brace with nothing open pops nothing.
      const bool substitution = !FBraces.empty() && FBraces.back();
      if (!FBraces.empty()) FBraces.pop_back();
      if (substitution) return TemplateText();
      FLast = TToken::Operand;
    } else if (c == u')' || c == u']') {
      FLast = TToken::Operand;
    } else if (c == u'.' && !(FPos < FCode.size() && FCode[FPos] == u'.')) {
      FLast = TToken::Dot;
    }
  }

  // A view, not a copy: the text must outlive the scanner.
  std::u16string_view FCode;
  size_t FPos = 0;
  TToken FLast = TToken::Operator;
  // Open braces, innermost last: true for a template's substitution.
  std::vector<bool> FBraces;
};

}  // namespace

// The first entry of a name and code stays; a later one is dropped even if its handler or value
// differs.
void ListExtensions(const std::vector<TRegExtentionPar>& entries) {
  for (const TRegExtentionPar& entry : entries) {
    // Entries of this same call count as listed too.
    const bool listed = std::any_of(
        RegExtentionParList.begin(), RegExtentionParList.end(),
        [&](const TRegExtentionPar& l) { return l.name == entry.name && l.code == entry.code; });
    if (!listed) RegExtentionParList.push_back(entry);
  }
}

void ListClasses(const std::vector<TNativeClassRef>& classes) {
  std::vector<TRegExtentionPar> entries;
  entries.reserve(classes.size());
  for (const TNativeClassRef& nativeClass : classes) {
    if (!nativeClass) continue;  // no class, nothing to expose
    // Code and handler stay empty, which is what later sends the entry to the value form. As the
    // code is equal for them all, two classes of the same name merge into the first.
    TRegExtentionPar& entry = entries.emplace_back();
    entry.name = nativeClass->Name();
    entry.value = TNativeValue(nativeClass);
  }
  ListExtensions(entries);
}

namespace {

bool HandOver(const std::u16string& name, const std::u16string& code,
              const cef::CefV8Handler& handler) {
  if (ScriptEngineNotStartedYet()) return false;
  // The runtime keeps both as 8-bit text: anything but ASCII would arrive
  // garbled.
  const std::u16string asciiCode = AsciiExtensionCode(code);
  if (!handler && DeclaresNativeFunction(asciiCode)) return false;
  const std::u16string asciiName = AsciiExtensionName(name);
  const cef::CefStringIn extensionName(asciiName);
  const cef::CefStringIn javascriptCode(asciiCode);
  return cefapi::cef_register_extension(extensionName.get(), javascriptCode.get(),
                                        handler ? handler.share() : nullptr) != 0;
}

}  // namespace

bool RegisterExtension(const std::u16string& name, const std::u16string& code,
                       const cef::CefV8Handler& handler) {
  // The runtime runs only the last extension of a name: one of the host's
  // under the guard's would put it out.
  if (name == kNativeGuardExtensionName) return false;
  return HandOver(name, code, handler);
}

void RegisterExtension(const std::u16string& name, const TNativeValue& value) {
  const std::u16string code = ValueExtensionCode(name);
  if (code.empty()) return;
  RegisterExtension(name, code, cef::MakeCefObject<TCefRTTIExtension>(value));
}

std::u16string ScriptStringLiteral(std::u16string_view text) {
  std::u16string out(1, u'\'');
  for (const char16_t c : text) {
    const bool plain = c >= 0x20 && c < 0x7F && c != u'\'' && c != u'"' && c != u'\\' &&
                       c != u'<' && c != u'>' && c != u'&' && c != u'/';
    if (plain) {
      out += c;
    } else {
      AppendUnicodeEscape(out, c);
    }
  }
  out += u'\'';
  return out;
}

std::u16string ValueExtensionCode(const std::u16string& name) {
  if (std::find(std::begin(kRefusedValueNames), std::end(kRefusedValueNames), name) !=
      std::end(kRefusedValueNames)) {
    return {};
  }
  const std::u16string literal = ScriptStringLiteral(name);
  // The guard is looked up as the setter runs: a property of the global's
  // own that no page can replace.
  return u"__defineSetter__(" + literal + u", function(v){native function $s();$s(" +
         kNativeGuardGlobalName + u".assigned(v, " + literal + u"))});" + u"__defineGetter__(" +
         literal + u", function(){native function $g();return $g()});";
}

std::u16string AsciiExtensionCode(std::u16string_view code) {
  std::u16string out;
  out.reserve(code.size());
  size_t backslashes = 0;  // the run right before the current unit
  for (const char16_t c : code) {
    if (c == 0x2028 || c == 0x2029) {
      out += u'\n';
    } else if (c > 0x7F) {
      // An odd run means the last backslash escapes this character and must give way to the
      // escape's own. With an even run, as in `\\中`, the backslashes pair up among themselves and
      // stay.
      if (backslashes % 2 == 1) out.pop_back();
      AppendUnicodeEscape(out, c);
    } else {
      out += c;
    }
    backslashes = c == u'\\' ? backslashes + 1 : 0;
  }
  return out;
}

std::u16string AsciiExtensionName(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (const char16_t c : name) {
    if (c > 0x7F || c == u'\\') {
      AppendUnicodeEscape(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

bool DeclaresNativeFunction(std::u16string_view code) {
  return TCodeScanner(code).DeclaresNativeFunction();
}

void NoteRenderThreadCreated() noexcept {
  EngineState = TEngineState::RendererBeforeEngine;
}

void NoteScriptEngineStarting() noexcept {
  EngineState = TEngineState::EngineStarted;
}

bool ScriptEngineNotStartedYet() noexcept {
  return EngineState == TEngineState::RendererBeforeEngine;
}

void RunExtensionRegistrationPass() {
  if (!RegistrationStarted || cefapi::cef_register_extension == nullptr) return;
  // Entries added meanwhile wait for the next renderer.
  const size_t count = RegExtentionParList.size();
  // The guard first, so that it runs before the host's extensions in every
  // context; only where some extension may reach native code.
  if (count > 0 && HandOver(kNativeGuardExtensionName, std::u16string(NativeGuardCode()), {})) {
    AssumeNativeGuardInEveryContext();
  }
  for (size_t i = 0; i < count && i < RegExtentionParList.size() && RegistrationStarted; ++i) {
    // A copy: a host may list more while the runtime holds the call.
    const TRegExtentionPar entry = RegExtentionParList[i];
    if (!entry.code.empty() || entry.Handler) {
      RegisterExtension(entry.name, entry.code, entry.Handler);
    } else {
      RegisterExtension(entry.name, entry.value);
    }
  }
}

// Leaves the list alone, so extensions listed before module start are kept for the pass.
void StartExtensionRegistration() noexcept {
  EngineState = TEngineState::NoRenderer;
  RegistrationStarted = true;
}

void EndExtensionRegistration() {
  RegistrationStarted = false;
  ForgetNativeGuard();
  EngineState = TEngineState::NoRenderer;
  // Releases every pending extension's handler and value.
  std::vector<TRegExtentionPar>().swap(RegExtentionParList);
}

}  // namespace VezaV
