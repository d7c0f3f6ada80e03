// The script client's side of the structured messages: a request's
// arguments written from a TScriptTreeRequest, a reply's read into a
// TScriptTreeResult. Pure functions of the lists, apart from the client's
// matching and waiting.
#pragma once

#include <optional>
#include <string>

#include "core/VezaV.ScriptClient.h"
#include "render/VezaV.ScriptTree.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// The client's text for a value or argument it does not send; the member
// path goes to the result's path.
inline constexpr char16_t kScriptTreeTooDeepText[] =
    u"the value nests deeper than the bridge carries (30 arrays or objects)";
inline constexpr char16_t kScriptTreeOverBudgetText[] =
    u"the request's values are beyond the bridge's budget (500,000 values, 64 MiB of text)";
inline constexpr char16_t kScriptTreeUnwritableText[] = u"the runtime refused a value's entry";
// A reply that names a pending request but is not of the reply's layout, or
// whose value is no tree: the result is NotConvertible with this detail (and
// the member path where the value stopped being one).
inline constexpr char16_t kScriptTreeBadReplyText[] =
    u"the renderer's reply is not of the structured reply's layout";

// Where a call's arguments are rooted in a refusal's path: `arguments[1]`.
inline constexpr char16_t kScriptCallArgumentsRoot[] = u"arguments";

// Writes the request's arguments under `id`: the identifier, kind and text,
// a set's value node, a call's list of argument nodes. A refusal, with a
// set's value rooted at its name and a call's arguments at
// kScriptCallArgumentsRoot, leaves the list unusable.
std::optional<TScriptTreeRefusal> WriteScriptTreeRequest(const cef::CefListValue& arguments,
                                                         const std::u16string& id,
                                                         const TScriptTreeRequest& request);

// The client's text for a refusal of WriteScriptTreeRequest.
std::u16string ScriptTreeRefusalText(const TScriptTreeRefusal& refusal);

// Reads a reply of kScriptReplyArguments arguments, whose identifier has
// been matched already.
TScriptTreeResult ReadScriptTreeReply(const cef::CefListValue& arguments);

}  // namespace VezaV
