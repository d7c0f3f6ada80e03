#include "render/VezaV.ScriptBridge.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/utf.h"
#include "render/VezaV.Bridge.h"
#include "render/VezaV.PageTree.h"

namespace VezaV {

using bridge::TScriptKind;
using bridge::TScriptStatus;
using cef::CefBrowser;
using cef::CefListValue;
using cef::CefProcessMessage;
using cef::CefV8Context;
using cef::CefV8Exception;
using cef::CefV8Value;

namespace {

TStructuredReply Refused(TScriptStatus status, std::u16string path, std::u16string detail) {
  TStructuredReply reply;
  reply.Status = status;
  reply.Path = std::move(path);
  reply.Detail = std::move(detail);
  return reply;
}

TStructuredReply BadRequest(const char16_t* detail) {
  return Refused(TScriptStatus::BadRequest, {}, detail);
}

TStructuredReply Answered(TScriptTree value) {
  TStructuredReply reply;
  reply.Value = std::move(value);
  return reply;
}

TStructuredReply FromWalk(TPageTreeWalk walk) {
  if (walk.Status == TScriptStatus::Answered) return Answered(std::move(walk.Tree));
  return Refused(walk.Status, std::move(walk.Path), std::move(walk.Detail));
}

TStructuredReply Threw(const CefV8Exception& exception, const char16_t* detail = u"") {
  TStructuredReply reply;
  reply.Status = TScriptStatus::Threw;
  reply.Exception = exception ? StructuredExceptionOf(exception) : TStructuredException();
  reply.Detail = exception ? u"" : detail;
  return reply;
}

// A refusal of the codec as a request's refusal.
TStructuredReply FromCodec(const TScriptTreeRefusal& refusal) {
  switch (refusal.Reason) {
    case TScriptTreeRefusal::TReason::TooDeep:
      return Refused(TScriptStatus::OverBudget, refusal.Path, kTooDeepDetail);
    case TScriptTreeRefusal::TReason::OverBudget:
      return Refused(TScriptStatus::OverBudget, refusal.Path, kOverBudgetDetail);
    case TScriptTreeRefusal::TReason::Unwritable:
      return Refused(TScriptStatus::NotConvertible, refusal.Path, kUnmadeValueDetail);
    case TScriptTreeRefusal::TReason::NotANode:
      break;
  }
  return Refused(TScriptStatus::BadRequest, refusal.Path, u"an entry that is no value node");
}

// The segment of a dotted path at `place` (0 for the first), as the
// reader's call splits it.
std::u16string SegmentAt(std::u16string_view path, int place) {
  size_t start = 0;
  for (int i = 0; i < place; ++i) {
    const size_t dot = path.find(u'.', start);
    if (dot == std::u16string_view::npos) return {};
    start = dot + 1;
  }
  return CutEchoedText(path.substr(start, path.find(u'.', start) - start));
}

TStructuredReply Walked(const CefV8Value& value, const TPageReader& reader,
                        std::u16string_view root) {
  TScriptTreeBudget budget;
  return FromWalk(PageValueToTree(value, reader, root, budget));
}

TStructuredReply ServeGet(const TPageReader& reader, const std::u16string& name) {
  const TGlobalRead read = reader.Get(name);
  switch (read.State) {
    case TGlobalRead::TState::Value:
      // A value the runtime cannot represent (a Symbol) is one of a kind the
      // walk does not know.
      if (read.Value) return Walked(read.Value, reader, name);
      return Refused(TScriptStatus::NotFound, CutEchoedText(name), kUnreadableDetail);
    case TGlobalRead::TState::Date:
      return FromWalk(DateToTree(read.TimeValue, name));
    case TGlobalRead::TState::Unreadable:
      return Refused(TScriptStatus::NotFound, CutEchoedText(name), kUnreadableDetail);
    case TGlobalRead::TState::Undefined:
      break;
  }
  // As the seed's get: a name that is no property of the global, or one
  // that holds undefined, is evaluated (a path, or a variable of the page).
  const TEvaluation evaluation = name.empty() ? TEvaluation() : reader.Evaluate(name);
  if (evaluation.State == TEvaluation::TState::Value && evaluation.Value) {
    return Walked(evaluation.Value, reader, name);
  }
  if (evaluation.State == TEvaluation::TState::Date) {
    return FromWalk(DateToTree(evaluation.TimeValue, name));
  }
  return Refused(TScriptStatus::NotFound, CutEchoedText(name), kNotFoundDetail);
}

TStructuredReply ServeEvaluate(const TPageReader& reader, const std::u16string& code) {
  const TEvaluation evaluation = reader.Evaluate(code);
  switch (evaluation.State) {
    case TEvaluation::TState::Value:
      return Walked(evaluation.Value, reader, u"");
    case TEvaluation::TState::Date:
      return FromWalk(DateToTree(evaluation.TimeValue, u""));
    case TEvaluation::TState::Threw:
      return Threw(evaluation.Exception, kNoEvalDetail);
    case TEvaluation::TState::NoEval:
      break;
  }
  return Threw(CefV8Exception(), kNoEvalDetail);
}

// The page value of a request's tree, or the refusal of a tree that makes
// none.
std::optional<TPageValue> PageValueOf(const TScriptTree& tree, const TPageReader& reader,
                                      std::u16string_view root, TStructuredReply& refusal) {
  std::u16string functionPath;
  std::optional<TPageValue> value = TreeToPageValue(tree, reader, root, functionPath);
  if (value) return value;
  refusal =
      functionPath.empty()
          ? Refused(TScriptStatus::NotConvertible, TScriptPath(root).Text(), kUnmadeValueDetail)
          : Refused(TScriptStatus::BadRequest, functionPath, kFunctionValueDetail);
  return std::nullopt;
}

TStructuredReply ServeSet(const TPageReader& reader, const TStructuredRequest& request) {
  TStructuredReply refusal;
  const std::optional<TPageValue> value =
      PageValueOf(*request.Value, reader, request.Text, refusal);
  if (!value) return refusal;
  const TPageWrite write = reader.Assign(request.Text, *value);
  if (!write.Written) return Threw(write.Exception, u"the write failed without an exception");
  return Answered(TUndefined{});
}

std::u16string ArgumentRoot(size_t index) {
  return u"arguments[" + utf::Decimal(index) + u"]";
}

TStructuredReply ServeCall(const TPageReader& reader, const TStructuredRequest& request) {
  const TPageValue arguments = reader.MakeArray();
  if (!arguments.Value) return Refused(TScriptStatus::NotConvertible, {}, kUnmadeValueDetail);
  for (size_t i = 0; i < request.Arguments.size(); ++i) {
    TStructuredReply refusal;
    const std::u16string root = ArgumentRoot(i);
    const std::optional<TPageValue> argument =
        PageValueOf(request.Arguments[i], reader, root, refusal);
    if (!argument) return refusal;
    if (!reader.Put(arguments, static_cast<int>(i), *argument)) {
      return Refused(TScriptStatus::NotConvertible, root, kUnmadeValueDetail);
    }
  }
  const TPathCall call = reader.Call(request.Text, arguments);
  const std::u16string root = request.Text + u"()";
  switch (call.State) {
    case TPathCall::TState::Returned:
      switch (call.Result.State) {
        case TGlobalRead::TState::Value:
          return Walked(call.Result.Value, reader, root);
        case TGlobalRead::TState::Undefined:
          return Answered(TUndefined{});
        case TGlobalRead::TState::Date:
          return FromWalk(DateToTree(call.Result.TimeValue, root));
        case TGlobalRead::TState::Unreadable:
          break;
      }
      return Refused(TScriptStatus::NotConvertible, TScriptPath(root).Text(), kUnreadableDetail);
    case TPathCall::TState::NotFound:
      return Refused(TScriptStatus::NotFound, SegmentAt(request.Text, call.Place), u"");
    case TPathCall::TState::NotAFunction:
      return Refused(TScriptStatus::NotAFunction, SegmentAt(request.Text, call.Place), u"");
    case TPathCall::TState::Threw:
      break;
  }
  return Threw(call.Exception, u"the call failed without an exception");
}

TStructuredReply Serve(const TPageReader& reader, const TStructuredRequest& request) {
  switch (request.Kind) {
    case TScriptKind::Get:
      return ServeGet(reader, request.Text);
    case TScriptKind::Set:
      return ServeSet(reader, request);
    case TScriptKind::Has: {
      const THasAnswer has = reader.Has(request.Text);
      if (has.Answer) return Answered(*has.Answer);
      return Threw(has.Exception, u"the test failed without an exception");
    }
    case TScriptKind::Evaluate:
      return ServeEvaluate(reader, request.Text);
    case TScriptKind::Call:
      return ServeCall(reader, request);
  }
  return BadRequest(u"an unknown kind");
}

// Leaves an entered context on every way out.
struct TLeave {
  const CefV8Context& Context;
  ~TLeave() { Context.Exit(); }
};

TStructuredRequestRead ParseStructuredRequestOrThrow(const cef::CefListValue& arguments) {
  TStructuredRequestRead read;
  TStructuredRequest& request = read.Request;
  const size_t size = arguments ? arguments.GetSize() : 0;
  if (size > bridge::kScriptRequestId &&
      arguments.GetType(bridge::kScriptRequestId) == VTYPE_STRING) {
    request.Id = arguments.GetString(bridge::kScriptRequestId);
  } else {
    read.Refusal = BadRequest(u"the identifier is no string");
    return read;
  }
  if (size <= bridge::kScriptRequestText) {
    read.Refusal = BadRequest(u"too few arguments");
    return read;
  }
  const int32_t kind = arguments.GetType(bridge::kScriptRequestKind) == VTYPE_INT
                           ? arguments.GetInt(bridge::kScriptRequestKind)
                           : -1;
  if (kind < 0 || kind >= bridge::kScriptKindCount) {
    read.Refusal = BadRequest(u"the kind is no known kind");
    return read;
  }
  request.Kind = static_cast<TScriptKind>(kind);
  if (arguments.GetType(bridge::kScriptRequestText) != VTYPE_STRING) {
    read.Refusal = BadRequest(u"the text is no string");
    return read;
  }
  request.Text = arguments.GetString(bridge::kScriptRequestText);
  const bool hasValue = size > bridge::kScriptRequestValue;
  const bool valueExpected = request.Kind == TScriptKind::Set;
  const bool valueAllowed = valueExpected || request.Kind == TScriptKind::Call;
  if (size > bridge::kScriptRequestValue + 1 || (hasValue && !valueAllowed) ||
      (!hasValue && valueExpected)) {
    read.Refusal = BadRequest(u"arguments of another count");
    return read;
  }
  if (request.Kind == TScriptKind::Evaluate && request.Text.empty()) {
    read.Refusal = BadRequest(u"no code");
    return read;
  }
  TScriptTreeBudget budget;
  if (request.Kind == TScriptKind::Set) {
    TScriptTreeDecoding value =
        DecodeScriptTree(arguments, bridge::kScriptRequestValue, request.Text, budget);
    if (!value.Tree) {
      read.Refusal = FromCodec(value.Refusal);
      return read;
    }
    request.Value = std::move(value.Tree);
  } else if (request.Kind == TScriptKind::Call && hasValue) {
    if (arguments.GetType(bridge::kScriptRequestValue) != VTYPE_LIST) {
      read.Refusal = BadRequest(u"the arguments are no list");
      return read;
    }
    const cef::CefListValue list = arguments.GetList(bridge::kScriptRequestValue);
    for (size_t i = 0; i < list.GetSize(); ++i) {
      TScriptTreeDecoding argument = DecodeScriptTree(list, i, ArgumentRoot(i), budget);
      if (!argument.Tree) {
        read.Refusal = FromCodec(argument.Refusal);
        return read;
      }
      request.Arguments.push_back(std::move(*argument.Tree));
    }
  }
  return read;
}

void WriteException(const cef::CefListValue& arguments, const TStructuredException& exception) {
  const cef::CefListValue list = cef::CefListValue::Create();
  if (!list || !list.SetSize(bridge::kScriptExceptionArguments)) return;
  list.SetString(bridge::kScriptExceptionMessage, exception.Message);
  list.SetInt(bridge::kScriptExceptionLine, exception.Line);
  list.SetInt(bridge::kScriptExceptionStartColumn, exception.StartColumn);
  list.SetInt(bridge::kScriptExceptionEndColumn, exception.EndColumn);
  list.SetString(bridge::kScriptExceptionSourceLine, exception.SourceLine);
  list.SetString(bridge::kScriptExceptionScriptName, exception.ScriptName);
  const cef::CefListValue frames = cef::CefListValue::Create();
  if (!frames) return;
  for (size_t i = 0; i < exception.Frames.size() && i < bridge::kScriptMaxFrames; ++i) {
    const TStructuredFrame& data = exception.Frames[i];
    const cef::CefListValue frame = cef::CefListValue::Create();
    if (!frame || !frame.SetSize(bridge::kScriptFrameArguments)) return;
    frame.SetString(bridge::kScriptFrameFunction, CutEchoedText(data.Function));
    frame.SetString(bridge::kScriptFrameScript, CutEchoedText(data.Script));
    frame.SetInt(bridge::kScriptFrameLine, data.Line);
    frame.SetInt(bridge::kScriptFrameColumn, data.Column);
    frames.SetList(i, frame);
  }
  list.SetList(bridge::kScriptExceptionFrames, frames);
  arguments.SetList(bridge::kScriptReplyException, list);
}

}  // namespace

TStructuredRequestRead ParseStructuredRequest(const cef::CefListValue& arguments) {
  try {
    return ParseStructuredRequestOrThrow(arguments);
  } catch (const std::exception& e) {
    TStructuredRequestRead read;
    read.Refusal =
        Refused(TScriptStatus::BadRequest, {}, kFailedDetail + JsExtensionFailureText(e));
    return read;
  }
}

TStructuredException StructuredExceptionOf(const CefV8Exception& exception) {
  TStructuredException data;
  data.Message = CutEchoedText(exception.GetMessage());
  data.Line = exception.GetLineNumber();
  data.StartColumn = exception.GetStartColumn();
  data.EndColumn = exception.GetEndColumn();
  data.SourceLine = CutEchoedText(exception.GetSourceLine());
  data.ScriptName = CutEchoedText(exception.GetScriptResourceName());
  return data;
}

void WriteStructuredReply(const cef::CefListValue& arguments, std::u16string_view id,
                          const TStructuredReply& reply) {
  arguments.SetSize(bridge::kScriptReplyArguments);
  // Encoded from the reply itself: a copy of a large tree would cost as
  // much as its walk. Only a refusal of the codec makes a reply of its own.
  std::optional<TStructuredReply> refused;
  if (reply.Status == TScriptStatus::Answered) {
    TScriptTreeBudget budget;
    if (const auto refusal =
            EncodeScriptTree(arguments, bridge::kScriptReplyValue, reply.Value, u"", budget)) {
      refused = FromCodec(*refusal);
    }
  }
  const TStructuredReply& written = refused ? *refused : reply;
  arguments.SetString(bridge::kScriptReplyId, CutEchoedText(id));
  arguments.SetInt(bridge::kScriptReplyStatus, static_cast<int>(written.Status));
  if (written.Status != TScriptStatus::Answered) arguments.SetNull(bridge::kScriptReplyValue);
  arguments.SetString(bridge::kScriptReplyPath, written.Path);
  if (written.Status == TScriptStatus::Threw && written.Exception) {
    WriteException(arguments, *written.Exception);
  } else {
    arguments.SetNull(bridge::kScriptReplyException);
  }
  arguments.SetString(bridge::kScriptReplyDetail, written.Detail);
}

void TBridge::HandleScriptRequest(const CefBrowser& browser, const CefListValue& arguments) {
  const TStructuredRequestRead read = ParseStructuredRequest(arguments);
  TStructuredReply reply;
  if (read.Refusal) {
    reply = *read.Refusal;
  } else {
    // Whatever fails while serving (memory included) is answered: the
    // partly built result is gone by now and the context left.
    try {
      const std::shared_ptr<const TPage> page = ServedPage(browser);
      if (page == nullptr) {
        reply = Refused(TScriptStatus::NoContext, {}, kNoContextDetail);
      } else if (!page->Reader || !page->Context.Enter()) {
        reply = Refused(TScriptStatus::NoContext, {}, kNoContextDetail);
      } else {
        const TLeave leave{page->Context};
        reply = Serve(*page->Reader, read.Request);
      }
    } catch (const std::exception& e) {
      reply = Refused(TScriptStatus::NotConvertible, {}, kFailedDetail + JsExtensionFailureText(e));
    }
  }
  const CefProcessMessage message = CefProcessMessage::Create(bridge::kScriptReplyName);
  if (!message) return;
  WriteStructuredReply(message.GetArgumentList(), read.Request.Id, reply);
  browser.SendProcessMessage(PID_BROWSER, message);
}

}  // namespace VezaV
