// Channel values as JSON, both ways, in one shape: {"type":T,"value":V} with
// T one of null, bool, int, double, string, binary (V: hexadecimal digits),
// list (V: an array of such objects) or dictionary (V: an object whose
// members are such objects). Texts are UTF-8 in JSON and UTF-16 on the
// channel.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "channel/channel.h"

namespace host {

// Input that vezav-host refuses; the text says why.
class BadArguments : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The type names, by channel::Value::Type() - 1.
std::string TypeName(const channel::Value& value);

// Lone surrogates in texts become U+FFFD, so the JSON is always valid UTF-8.
// A double that is not finite has no JSON number: its value is null. Ordered,
// so that members print as the channel holds them.
nlohmann::ordered_json ValueToJson(const channel::Value& value);

// Why a value is refused that nests deeper than the channel carries.
inline constexpr char kTooDeepText[] =
    "a value nests deeper than the channel carries (64 lists or dictionaries)";

// Throws BadArguments for anything that is not of the shape above, and for
// a value whose lists and dictionaries nest deeper than channel::kMaxNesting
// (as an argument of a message).
channel::Value ValueFromJson(const nlohmann::json& typed);

// A JSON literal that carries its type: an integer within signed 32 bits is
// an int, any other number a double, true/false a bool, a string a string.
// Throws BadArguments for anything else.
channel::Value ValueFromLiteral(const nlohmann::json& literal);

}  // namespace host
