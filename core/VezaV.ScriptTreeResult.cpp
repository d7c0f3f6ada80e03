#include "core/VezaV.ScriptTreeResult.h"

#include "base/utf.h"

namespace VezaV {

namespace {

std::u16string Number(int value) {
  return utf::Decimal(value);
}

// `script:line:column`, as a stack shows a place.
std::u16string Place(const std::u16string& script, int line, int column) {
  return script + u":" + Number(line) + u":" + Number(column);
}

std::u16string ThrewText(const TScriptError& error) {
  std::u16string text = u"threw: " + error.Message + u" at " +
                        Place(error.ScriptName, error.Line, error.StartColumn) + u"-" +
                        Number(error.EndColumn);
  if (!error.SourceLine.empty()) text += u" `" + error.SourceLine + u"`";
  for (size_t i = 0; i < error.Frames.size(); ++i) {
    const TScriptFrame& frame = error.Frames[i];
    text += i == 0 ? u" stack: " : u", ";
    text += frame.Function.empty() ? u"(anonymous)" : frame.Function;
    text += u" (" + Place(frame.Script, frame.Line, frame.Column) + u")";
  }
  return text;
}

}  // namespace

const char* ScriptTreeStatusName(TScriptTreeStatus status) {
  static constexpr const char* kNames[] = {
      "answered",       "threw",          "not found",   "not convertible", "over budget",
      "no context",     "not a function", "bad request", "timed out",       "cancelled",
      "renderer ended", "browser closed", "not sent",    "wait refused"};
  static_assert(std::size(kNames) == static_cast<size_t>(TScriptTreeStatus::WaitRefused) + 1,
                "Every status has a name.");
  return kNames[static_cast<size_t>(status)];
}

std::string ScriptErrorText(const TScriptError& error) {
  if (error.Status == TScriptTreeStatus::Threw) return utf::ToUtf8(ThrewText(error));
  std::string text = ScriptTreeStatusName(error.Status);
  const std::string path = utf::ToUtf8(error.Path);
  const std::string detail = utf::ToUtf8(error.Detail);
  // Their path is the segment a call's path lacks: what the status is about.
  if (error.Status == TScriptTreeStatus::NotFound ||
      error.Status == TScriptTreeStatus::NotAFunction) {
    if (!path.empty()) text += ": " + path;
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
  }
  if (!path.empty()) text += " at " + path;
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::string ScriptTreeResultText(const TScriptTreeResult& result) {
  if (!result.Answered()) return ScriptErrorText(result.Error);
  return "answered: " + utf::ToUtf8(ScriptTreeText(result.Value));
}

}  // namespace VezaV
