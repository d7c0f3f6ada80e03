// A page's values as trees and trees as page values, for the structured
// bridge. Both run on the renderer's main thread with the page's script
// context entered, and read and write the page only through its guarded
// reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol.h"
#include "render/VezaV.PageReader.h"
#include "render/VezaV.ScriptTree.h"

namespace VezaV {

// A walk's outcome: the tree (status Answered), or a refusal with the path
// of the member where the walk stopped (rooted as TScriptPath says) and a
// short reason.
struct TPageTreeWalk {
  bridge::TScriptStatus Status = bridge::TScriptStatus::Answered;
  TScriptTree Tree;
  std::u16string Path;
  std::u16string Detail;
};

// The walk's reasons, for a reply's detail.
inline constexpr char16_t kCycleDetail[] = u"the value contains itself";
inline constexpr char16_t kTooDeepDetail[] = u"arrays and objects nest deeper than 30";
inline constexpr char16_t kOverBudgetDetail[] =
    u"the value has more than 500000 values or 64 MiB of text";
inline constexpr char16_t kUnreadableDetail[] = u"reading the member threw";
inline constexpr char16_t kUnlistableDetail[] = u"the object's members cannot be listed";
inline constexpr char16_t kNotADateDetail[] = u"an object that says it is a date but is none";
inline constexpr char16_t kUnknownKindDetail[] = u"a value of a kind the bridge does not know";

// The tree of `value` (one the reader handed out, or a primitive), every
// kind kept apart: undefined, null, booleans, numbers by their exact value
// (int when they fit 32 bits signed, -0 excepted; uint from 2^31 to 2^32-1;
// double otherwise), strings, real dates as their time value, functions as
// their name, arrays by their elements and other objects by what for-in
// lists, in that order. Refused, not cut short: a value that contains
// itself (NotConvertible), arrays and objects beyond kMaxScriptTreeDepth or
// values and text beyond the budgets (OverBudget, counted as the codec
// counts them, so that every tree walked encodes), a member whose reading
// threw, an object whose members cannot be listed, a fake date
// (NotConvertible).
TPageTreeWalk PageValueToTree(const cef::CefV8Value& value, const TPageReader& reader,
                              std::u16string_view root, TScriptTreeBudget& budget);
// The same for a date the reader answered by its time value alone (empty:
// an object that only says it is a date).
TPageTreeWalk DateToTree(const std::optional<double>& timeValue, std::u16string_view root);

// The page value a tree makes: arrays and objects become arrays and plain
// objects of the page, their members defined as data properties; dates
// become dates. A function cannot be made from its name: empty, with
// `functionPath` set to where it is.
std::optional<TPageValue> TreeToPageValue(const TScriptTree& tree, const TPageReader& reader,
                                          std::u16string_view root, std::u16string& functionPath);

}  // namespace VezaV
