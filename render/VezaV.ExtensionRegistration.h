// Script extensions: the pending list every renderer of this process
// registers when its script engine starts, and the hand-over of one
// extension to the runtime, with the checks that keep a renderer alive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/VezaV.NativeValue.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// One pending script extension: its code and the handler of the code's
// native functions, or, for the value form, only a native value exposed as
// the global script property `name`.
// NOLINTBEGIN(readability-identifier-naming): the fields keep the names
// hosts have always written.
struct TRegExtentionPar {
  std::u16string name;
  std::u16string code;
  cef::CefV8Handler Handler;
  TNativeValue value;
};
// NOLINTEND(readability-identifier-naming)

// The extensions every renderer of this process registers when its script
// engine starts, in this order. Only ever appended to (by ListExtensions)
// until module end empties it.
extern std::vector<TRegExtentionPar> RegExtentionParList;

// Appends each entry unless one listed (this call's included) has the same
// name and code, compared exactly; handler and value take no part.
void ListExtensions(const std::vector<TRegExtentionPar>& entries);
// One entry per class: its name, no code, no handler, the class as value;
// merged as ListExtensions merges. A null class lists nothing.
void ListClasses(const std::vector<TNativeClassRef>& classes);

// The code form, for a loaded runtime library: hands the extension to the
// runtime, as ASCII (AsciiExtensionName, AsciiExtensionCode). Answers
// whether the runtime accepted it. Refused without calling the runtime
// (false, nothing registered), since the runtime would end the renderer:
// - in a renderer before its script engine started (see
//   ScriptEngineNotStartedYet);
// - code that declares a native function (DeclaresNativeFunction) with no
//   handler.
bool RegisterExtension(const std::u16string& name, const std::u16string& code,
                       const cef::CefV8Handler& handler);
// The value form: `Value` as the global script property `name`, through a
// TCefRTTIExtension bound to a copy of it and the code ValueExtensionCode
// makes; a name it makes no code for registers nothing. Refusals as the code
// form's.
void RegisterExtension(const std::u16string& name, const TNativeValue& value);

// The names the value form refuses, compared exactly. As a global accessor
// property each would either make the value form's code throw (and an
// extension that throws breaks every later script context of the renderer)
// or hand the host's value to a script of ours in place of what it reads from
// the global. A name that a script we run in every context reads from the
// global belongs here.
inline constexpr std::u16string_view kRefusedValueNames[] = {
    // Properties the page's global will not have redefined, so the definer
    // throws: ECMAScript's read-only globals and the window's unforgeable
    // members (the runtime's; the emulator's page may lack some).
    u"undefined", u"NaN", u"Infinity", u"window", u"document", u"location", u"top",
    // The definers that this and every later value form's code calls.
    u"__defineSetter__", u"__defineGetter__",
    // The runtime's evaluation calls the global's current `eval`: the reader
    // is made through it, and every evaluate request goes through it.
    u"eval",
    // The built-ins that the guarded reader keeps when a context is made,
    // after the extensions ran: what its calls and records are made with,
    // ArrayBuffer and the typed arrays (the reader packs members into some,
    // and a page's typed array is one of them). The native guard runs before
    // every value form and keeps its own before any can hide them.
    u"Object", u"Function", u"Array", u"String", u"Math", u"Date", u"ArrayBuffer", u"Int8Array",
    u"Uint8Array", u"Uint8ClampedArray", u"Int16Array", u"Uint16Array", u"Int32Array",
    u"Uint32Array", u"Float32Array", u"Float64Array",
    // Our own globals: the native guard, which cannot be redefined.
    u"VezaVGuard"};

// The code of the value form for the global property `name`: a setter
// calling the native function "$s" and a getter calling "$g". The name only
// ever appears as a string literal (ScriptStringLiteral), so no name can
// change what the code does. Empty for the names of kRefusedValueNames.
std::u16string ValueExtensionCode(const std::u16string& name);

// `text` as a single-quoted script string literal that reads back exactly:
// printable ASCII as it is, except the quotes, the backslash and the markup
// characters < > & /, which are written as \uXXXX escapes like every
// control character, line break and character above U+007F.
std::u16string ScriptStringLiteral(std::u16string_view text);

// Extension code as the runtime can keep it, as 8-bit text read as Latin-1:
// every character above U+007F becomes a \uXXXX escape (UTF-16 units),
// which reads the same in strings, regular expressions and identifiers and is
// harmless in comments; an escaping backslash right before one (`\中` in a
// string) becomes the escape's own. U+2028 and U+2029 are line terminators
// to the engine (they end a // comment, continue a line after a backslash),
// so they become line feeds, which keep that meaning everywhere except
// inside template literals.
std::u16string AsciiExtensionCode(std::u16string_view code);

// An extension's name as the runtime can keep it: ASCII, every character
// above U+007F and the backslash written as \uXXXX, so that distinct names
// stay distinct (the runtime runs only the last of two equal names).
std::u16string AsciiExtensionName(std::u16string_view name);

// Whether the code declares a native function: the word `native` (not a
// member name) followed by `function`, with only blanks, line breaks or
// comments between, in code, that is outside strings, comments, regular
// expressions and template text (a template's substitutions are code). Words
// are read with their \u escapes decoded. Errs towards yes where script is
// ambiguous without a full parse (a `/` after `)` or `}` is read as a
// division), since an extension refused for it is only missing, while a
// declaration without a handler ends the renderer.
bool DeclaresNativeFunction(std::u16string_view code);

// When a renderer's runtime accepts registrations. The runtime creates a
// renderer's script manager when its script engine starts, just before
// OnWebKitInitialized; a registration on the renderer's thread before that
// ends the renderer, while one off that thread, or in another process, is
// only refused. The render-process handler tells this module of both
// moments: OnRenderThreadCreated marks the process as a renderer whose
// engine has not started, and OnWebKitInitialized, before anything else,
// marks the engine started. In between, every registration is refused.
void NoteRenderThreadCreated() noexcept;
void NoteScriptEngineStarting() noexcept;
bool ScriptEngineNotStartedYet() noexcept;

// Registers the pending script extensions, in list order, with the forms
// above; runs when a renderer's script engine starts, before the
// OnWebKitInitialized event. Registers only what was listed when it began,
// and nothing before module start, after module end or without the
// runtime's entry points.
void RunExtensionRegistrationPass();

// Module start and end of the registration: the end empties the list,
// releasing every entry's handler and value, and forgets the renderer.
void StartExtensionRegistration() noexcept;
void EndExtensionRegistration();

}  // namespace VezaV
