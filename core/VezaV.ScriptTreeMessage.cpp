#include "core/VezaV.ScriptTreeMessage.h"

#include <utility>

#include "base/utf.h"

namespace VezaV {

namespace {

using TReason = TScriptTreeRefusal::TReason;

// A reply of another layout: the request ends, not the client.
TScriptTreeResult BadReply(std::u16string path = {}) {
  TScriptTreeResult result;
  result.Error.Status = TScriptTreeStatus::NotConvertible;
  result.Error.Path = std::move(path);
  result.Error.Detail = kScriptTreeBadReplyText;
  return result;
}

bool IsString(const cef::CefListValue& list, size_t index) {
  return list.GetType(index) == VTYPE_STRING;
}
bool IsInt(const cef::CefListValue& list, size_t index) {
  return list.GetType(index) == VTYPE_INT;
}

bool ReadFrames(const cef::CefListValue& list, std::vector<TScriptFrame>& frames) {
  const size_t count = list.GetSize();
  frames.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const cef::CefListValue frame = list.GetList(i);
    if (!frame || frame.GetSize() != bridge::kScriptFrameArguments ||
        !IsString(frame, bridge::kScriptFrameFunction) ||
        !IsString(frame, bridge::kScriptFrameScript) || !IsInt(frame, bridge::kScriptFrameLine) ||
        !IsInt(frame, bridge::kScriptFrameColumn)) {
      return false;
    }
    frames.push_back(
        {frame.GetString(bridge::kScriptFrameFunction), frame.GetString(bridge::kScriptFrameScript),
         frame.GetInt(bridge::kScriptFrameLine), frame.GetInt(bridge::kScriptFrameColumn)});
  }
  return true;
}

bool ReadException(const cef::CefListValue& exception, TScriptError& error) {
  if (!exception || exception.GetSize() != bridge::kScriptExceptionArguments ||
      !IsString(exception, bridge::kScriptExceptionMessage) ||
      !IsInt(exception, bridge::kScriptExceptionLine) ||
      !IsInt(exception, bridge::kScriptExceptionStartColumn) ||
      !IsInt(exception, bridge::kScriptExceptionEndColumn) ||
      !IsString(exception, bridge::kScriptExceptionSourceLine) ||
      !IsString(exception, bridge::kScriptExceptionScriptName)) {
    return false;
  }
  const cef::CefListValue frames = exception.GetList(bridge::kScriptExceptionFrames);
  if (!frames || !ReadFrames(frames, error.Frames)) return false;
  error.Message = exception.GetString(bridge::kScriptExceptionMessage);
  error.Line = exception.GetInt(bridge::kScriptExceptionLine);
  error.StartColumn = exception.GetInt(bridge::kScriptExceptionStartColumn);
  error.EndColumn = exception.GetInt(bridge::kScriptExceptionEndColumn);
  error.SourceLine = exception.GetString(bridge::kScriptExceptionSourceLine);
  error.ScriptName = exception.GetString(bridge::kScriptExceptionScriptName);
  return true;
}

}  // namespace

std::optional<TScriptTreeRefusal> WriteScriptTreeRequest(const cef::CefListValue& arguments,
                                                         const std::u16string& id,
                                                         const TScriptTreeRequest& request) {
  const bool withValue =
      request.Kind == bridge::TScriptKind::Set || request.Kind == bridge::TScriptKind::Call;
  if (!arguments.SetSize(withValue ? bridge::kScriptRequestValue + 1
                                   : bridge::kScriptRequestValue) ||
      !arguments.SetString(bridge::kScriptRequestId, id) ||
      !arguments.SetInt(bridge::kScriptRequestKind, static_cast<int>(request.Kind)) ||
      !arguments.SetString(bridge::kScriptRequestText, request.Text)) {
    return TScriptTreeRefusal{TReason::Unwritable, {}};
  }
  TScriptTreeBudget budget;
  if (request.Kind == bridge::TScriptKind::Set) {
    return EncodeScriptTree(arguments, bridge::kScriptRequestValue, request.Value, request.Text,
                            budget);
  }
  if (request.Kind != bridge::TScriptKind::Call) return std::nullopt;
  const cef::CefListValue nodes = cef::CefListValue::Create();
  if (!nodes) return TScriptTreeRefusal{TReason::Unwritable, kScriptCallArgumentsRoot};
  for (size_t i = 0; i < request.Arguments.size(); ++i) {
    const std::u16string root =
        std::u16string(kScriptCallArgumentsRoot) + u"[" + utf::Decimal(i) + u"]";
    if (auto refusal = EncodeScriptTree(nodes, i, request.Arguments[i], root, budget)) {
      return refusal;
    }
  }
  // An empty list is sized explicitly: the runtime keeps it as it is.
  if (!nodes.SetSize(request.Arguments.size()) ||
      !arguments.SetList(bridge::kScriptRequestValue, nodes)) {
    return TScriptTreeRefusal{TReason::Unwritable, kScriptCallArgumentsRoot};
  }
  return std::nullopt;
}

std::u16string ScriptTreeRefusalText(const TScriptTreeRefusal& refusal) {
  switch (refusal.Reason) {
    case TReason::TooDeep:
      return kScriptTreeTooDeepText;
    case TReason::OverBudget:
      return kScriptTreeOverBudgetText;
    case TReason::NotANode:
    case TReason::Unwritable:
      break;
  }
  return kScriptTreeUnwritableText;
}

TScriptTreeResult ReadScriptTreeReply(const cef::CefListValue& arguments) {
  if (!IsInt(arguments, bridge::kScriptReplyStatus) ||
      !IsString(arguments, bridge::kScriptReplyPath) ||
      !IsString(arguments, bridge::kScriptReplyDetail)) {
    return BadReply();
  }
  const int status = arguments.GetInt(bridge::kScriptReplyStatus);
  if (status < 0 || status >= bridge::kScriptStatusCount) return BadReply();
  static_assert(bridge::kScriptStatusCount == kScriptTreeRendererStatuses,
                "The client's structured statuses begin with the renderer's, in its order.");
  TScriptTreeResult result;
  TScriptError& error = result.Error;
  error.Status = static_cast<TScriptTreeStatus>(status);
  error.Path = arguments.GetString(bridge::kScriptReplyPath);
  error.Detail = arguments.GetString(bridge::kScriptReplyDetail);
  if (error.Status == TScriptTreeStatus::Threw &&
      !ReadException(arguments.GetList(bridge::kScriptReplyException), error)) {
    return BadReply();
  }
  if (error.Status == TScriptTreeStatus::Answered) {
    TScriptTreeBudget budget;
    TScriptTreeDecoding decoded =
        DecodeScriptTree(arguments, bridge::kScriptReplyValue, u"", budget);
    if (!decoded.Tree) return BadReply(std::move(decoded.Refusal.Path));
    result.Value = std::move(*decoded.Tree);
  }
  return result;
}

}  // namespace VezaV
