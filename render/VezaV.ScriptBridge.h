// The structured bridge of a renderer: the host's structured requests read
// into plain data, served against the main frame's script context through
// its guarded reader (TBridge::HandleScriptRequest), and their replies, with
// values as trees and failures as data. The message layout is in
// bridge/protocol.h, the value nodes in render/VezaV.ScriptTree.h.
//
// Paths in a reply: a refused value's member path is rooted at the
// request's name (get, set), at the empty root (evaluate, `items[3]`), at
// the dotted path followed by `()` for a call's result (`app.make().x`), and
// at `arguments[i]` for a call's argument i. NotFound and NotAFunction name
// the dotted path's segment that is missing or no function (the name itself
// for get).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "render/VezaV.ScriptTree.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// A script exception as a reply carries it. Frames stay empty: the
// runtime's exception of this branch has no stack trace, and the page's
// thrown value (an Error's `stack`) is only reachable by catching it, which
// would move the place the runtime reports to the catch.
struct TStructuredFrame {
  std::u16string Function;
  std::u16string Script;
  int Line = 0;
  int Column = 0;
  bool operator==(const TStructuredFrame&) const = default;
};
struct TStructuredException {
  std::u16string Message;
  int Line = 0;
  int StartColumn = 0;
  int EndColumn = 0;
  std::u16string SourceLine;
  std::u16string ScriptName;
  std::vector<TStructuredFrame> Frames;
  bool operator==(const TStructuredException&) const = default;
};

// What a reply says, before it is written.
struct TStructuredReply {
  bridge::TScriptStatus Status = bridge::TScriptStatus::Answered;
  TScriptTree Value;  // Answered only
  std::u16string Path;
  std::optional<TStructuredException> Exception;  // Threw only
  std::u16string Detail;
};

// A structured request read into plain data.
struct TStructuredRequest {
  std::u16string Id;
  bridge::TScriptKind Kind = bridge::TScriptKind::Get;
  std::u16string Text;
  std::optional<TScriptTree> Value;    // Set
  std::vector<TScriptTree> Arguments;  // Call
};

// A request, or the reply that refuses it unserved: BadRequest for
// arguments of another count or type, an unknown kind, empty code or an
// entry that is no value node; OverBudget for a value beyond the depth or
// the budgets. The identifier is read whenever it is a string.
struct TStructuredRequestRead {
  TStructuredRequest Request;
  std::optional<TStructuredReply> Refusal;
};
TStructuredRequestRead ParseStructuredRequest(const cef::CefListValue& arguments);

// The details of what the page threw, cut as a reply echoes text.
TStructuredException StructuredExceptionOf(const cef::CefV8Exception& exception);

// Writes a reply's arguments (kScriptReplyArguments of them), the
// identifier cut as every echoed text is. A value that does not encode
// (memory) is replied as refused instead.
void WriteStructuredReply(const cef::CefListValue& arguments, std::u16string_view id,
                          const TStructuredReply& reply);

// The short texts of ours a reply's detail carries.
// No context, one that cannot be entered, or one whose reader could not
// start.
inline constexpr char16_t kNoContextDetail[] = u"the page has no script context";
inline constexpr char16_t kNoEvalDetail[] =
    u"the evaluation failed without an exception (the page has no eval)";
inline constexpr char16_t kNotFoundDetail[] = u"no such global, and the name does not evaluate";
inline constexpr char16_t kFunctionValueDetail[] = u"a function cannot be made from its name";
inline constexpr char16_t kUnmadeValueDetail[] = u"the page's value could not be made";
inline constexpr char16_t kFailedDetail[] = u"serving the request failed: ";

}  // namespace VezaV
