// Structured requests' values and results as vezav-host reads and prints
// them. A tree prints typed, as {"type":T,"value":V} with T one of
// undefined (V null), null, bool, int, uint, double (V a number, or "NaN",
// "Infinity", "-Infinity"), string, date (V its time value, or "NaN"),
// function (V its name), array (V an array of such objects) or object (V an
// array of [NAME, such an object] pairs, in the page's order). A value to
// send is plain JSON: null, true/false, a number (an integer within signed
// 32 bits an int, one within unsigned 32 bits a uint, any other a double), a
// string, an array, an object (its members in the order written).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/VezaV.ScriptTreeResult.h"

namespace host {

nlohmann::ordered_json TreeToJson(const VezaV::TScriptTree& tree);

// Throws BadArguments for a number that is neither an integer nor finite
// (none reaches here from JSON text) and for nesting beyond the tree's
// depth limit.
VezaV::TScriptTree TreeFromJson(const nlohmann::ordered_json& plain);

// A structured reply's JSON line, without its line end:
// {"id":ID,"status":S,"value":TREE,"error":ERROR}, S the status's name
// ("answered", "threw", "not found", ...), TREE null unless answered, ERROR
// null when answered, otherwise {"message":M,"line":N,"start_column":N,
// "end_column":N,"source_line":S,"script_name":S,"frames":[{"function":F,
// "script":S,"line":N,"column":N},...],"path":P,"detail":D}. Always valid
// UTF-8.
std::string FormatTreeReply(const std::u16string& id, const VezaV::TScriptTreeResult& result);

}  // namespace host
