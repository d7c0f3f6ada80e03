// What a structured request of the script client ends with: the page's value
// as a tree, or an error as data (the renderer's status and, for a script
// exception, where it was thrown and the stack; or the client's own failure),
// and a plain-text rendering of both for logs.
#pragma once

#include <string>
#include <vector>

#include "render/VezaV.ScriptBridge.h"
#include "render/VezaV.ScriptTree.h"

namespace VezaV {

// Answered to NotAFunction are the renderer's, in the order and with the
// numbers of its reply; TimedOut to WaitRefused are the client's own, as
// TScriptStatus has them.
enum class TScriptTreeStatus {
  Answered = static_cast<int>(bridge::TScriptStatus::Answered),
  Threw = static_cast<int>(bridge::TScriptStatus::Threw),
  NotFound = static_cast<int>(bridge::TScriptStatus::NotFound),
  NotConvertible = static_cast<int>(bridge::TScriptStatus::NotConvertible),
  OverBudget = static_cast<int>(bridge::TScriptStatus::OverBudget),
  NoContext = static_cast<int>(bridge::TScriptStatus::NoContext),
  NotAFunction = static_cast<int>(bridge::TScriptStatus::NotAFunction),
  BadRequest = static_cast<int>(bridge::TScriptStatus::BadRequest),
  // The client's own.
  TimedOut = 8,
  Cancelled = 9,
  RendererEnded = 10,
  BrowserClosed = 11,
  NotSent = 12,
  WaitRefused = 13
};

// The renderer's statuses end before this one.
inline constexpr int kScriptTreeRendererStatuses = static_cast<int>(TScriptTreeStatus::TimedOut);

// One frame of a thrown exception's stack, innermost first, as the
// renderer reads it.
using TScriptFrame = TStructuredFrame;

// Threw: the exception's Message, Line, StartColumn, EndColumn, SourceLine,
// ScriptName and Frames (empty when the runtime gives none), as the
// renderer reads them; they are empty for every other status.
struct TScriptError : TStructuredException {
  TScriptTreeStatus Status = TScriptTreeStatus::Answered;
  // NotConvertible, OverBudget: the member path where the walk stopped
  // ("settings.window.items[3]"); NotFound, NotAFunction: the dotted path's
  // segment that was missing or not a function; empty otherwise.
  std::u16string Path;
  // Why, in a short text: the renderer's for BadRequest, NotConvertible,
  // OverBudget and NoContext; the client's for its own statuses.
  std::u16string Detail;
  bool operator==(const TScriptError&) const = default;
};

struct TScriptTreeResult {
  // Answered: get, evaluate, call: the value; has: a boolean; set:
  // undefined. Otherwise null.
  TScriptTree Value = TScriptTree(TNull{});
  TScriptError Error;

  bool Answered() const { return Error.Status == TScriptTreeStatus::Answered; }
  bool operator==(const TScriptTreeResult&) const = default;
};

// "answered", "threw", "not found", ..., "wait refused".
const char* ScriptTreeStatusName(TScriptTreeStatus status);

// One line for a log, UTF-8 (a lone surrogate shows as U+FFFD):
//   answered: {name: "panel", area: 120000}
//   threw: Uncaught Error: boom at page.js:3:10-15 `  throw new Error("boom");`
//     stack: f (page.js:3:10), (anonymous) (page.js:7:1)
//   not found: api
//   not convertible at settings.items[3]: the value contains itself
//   timed out: the renderer did not reply in time
// (the stack on the same line, when there is one; a path and a detail only
// when there are). The value as the tree's own text (ScriptTreeText).
std::string ScriptErrorText(const TScriptError& error);
std::string ScriptTreeResultText(const TScriptTreeResult& result);

}  // namespace VezaV
