#include "tools/host_values.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/utf.h"

namespace host {

namespace {

// The order is the lookup: "null" answers Type() 1 and "list" answers 8.
constexpr const char* kTypeNames[] = {"null",   "bool",   "int",        "double",
                                      "string", "binary", "dictionary", "list"};

std::string Hex(const channel::Binary& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The even length is checked first, so text[i + 1] is always a digit of the same pair. The high
// half comes first: "7F" gives 7 << 4 | 15 = 127. An empty text gives an empty binary.
channel::Binary FromHex(const std::string& text) {
  if (text.size() % 2 != 0) throw BadArguments("binary needs an even number of hex digits");
  channel::Binary bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) throw BadArguments("binary takes hexadecimal digits only");
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

// Expects a JSON integer. Unsigned numbers are compared as unsigned, because 18446744073709551615
// read as int64_t would become -1 and seem to fit.
bool FitsInt32(const nlohmann::json& number) {
  if (number.is_number_unsigned()) {
    return number.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  }
  const int64_t value = number.get<int64_t>();
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

std::u16string Text(const nlohmann::json& text) {
  return utf::ToUtf16(text.get<std::string>());
}

}  // namespace

std::string TypeName(const channel::Value& value) {
  return kTypeNames[value.Type() - 1];
}

nlohmann::ordered_json ValueToJson(const channel::Value& value) {
  struct ToJson {
    nlohmann::ordered_json operator()(std::monostate) const { return nullptr; }
    nlohmann::ordered_json operator()(bool b) const { return b; }
    nlohmann::ordered_json operator()(int32_t i) const { return i; }
    nlohmann::ordered_json operator()(double d) const {
      return std::isfinite(d) ? nlohmann::ordered_json(d) : nlohmann::ordered_json(nullptr);
    }
    nlohmann::ordered_json operator()(const std::u16string& s) const { return utf::ToUtf8(s); }
    nlohmann::ordered_json operator()(const channel::Binary& b) const { return Hex(b); }
    nlohmann::ordered_json operator()(const channel::Dictionary& d) const {
      nlohmann::ordered_json members = nlohmann::ordered_json::object();
      for (const auto& [key, item] : d) members[utf::ToUtf8(key)] = ValueToJson(item);
      return members;
    }
    nlohmann::ordered_json operator()(const channel::List& l) const {
      nlohmann::ordered_json items = nlohmann::ordered_json::array();
      for (const auto& item : l) items.push_back(ValueToJson(item));
      return items;
    }
  };
  return {{"type", TypeName(value)}, {"value", std::visit(ToJson{}, value.Data)}};
}

namespace {

// `depth` as the channel's reader counts it: arguments at 0, a container's
// items one deeper.
channel::Value ValueFromJson(const nlohmann::json& typed, int depth) {
  if (!typed.is_object() || !typed.contains("type") || !typed["type"].is_string()) {
    throw BadArguments("a value is an object {\"type\":...,\"value\":...}: " + typed.dump());
  }
  for (const auto& [key, member] : typed.items()) {
    if (key != "type" && key != "value") throw BadArguments("a value has no member " + key);
  }
  const std::string type = typed["type"];
  static const nlohmann::json kAbsent;
  // Read in place: a copy at every level would copy a deep value over and over.
  const auto found = typed.find("value");
  const nlohmann::json& value = found != typed.end() ? *found : kAbsent;
  if ((type == "list" || type == "dictionary") && depth >= channel::kMaxNesting) {
    throw BadArguments(kTooDeepText);
  }
  auto expect = [&](bool fits) {
    if (!fits) throw BadArguments("not a value of type " + type + ": " + value.dump());
  };
  channel::Value result;
  if (type == "null") {
    expect(value.is_null());
  } else if (type == "bool") {
    expect(value.is_boolean());
    result.Data = value.get<bool>();
  } else if (type == "int") {
    expect(value.is_number_integer() && FitsInt32(value));
    result.Data = value.get<int32_t>();
  } else if (type == "double") {
    expect(value.is_number());
    result.Data = value.get<double>();
  } else if (type == "string") {
    expect(value.is_string());
    result.Data = Text(value);
  } else if (type == "binary") {
    expect(value.is_string());
    result.Data = FromHex(value.get<std::string>());
  } else if (type == "list") {
    expect(value.is_array());
    channel::List items;
    for (const auto& item : value) items.push_back(ValueFromJson(item, depth + 1));
    result.Data = std::move(items);
  } else if (type == "dictionary") {
    expect(value.is_object());
    channel::Dictionary members;
    for (const auto& [key, item] : value.items()) {
      // Filled in place: mingw's GCC warns falsely of a moved key otherwise.
      channel::DictionaryEntry& member = members.emplace_back();
      member.first = utf::ToUtf16(key);
      member.second = ValueFromJson(item, depth + 1);
    }
    result.Data = std::move(members);
  } else {
    throw BadArguments("no value type " + type);
  }
  return result;
}

}  // namespace

channel::Value ValueFromJson(const nlohmann::json& typed) {
  return ValueFromJson(typed, 0);
}

channel::Value ValueFromLiteral(const nlohmann::json& literal) {
  channel::Value result;
  if (literal.is_number_integer() && FitsInt32(literal)) {
    result.Data = literal.get<int32_t>();
  } else if (literal.is_number()) {
    result.Data = literal.get<double>();
  } else if (literal.is_boolean()) {
    result.Data = literal.get<bool>();
  } else if (literal.is_string()) {
    result.Data = Text(literal);
  } else {
    throw BadArguments("a value is a number, true, false or a \"string\": " + literal.dump());
  }
  return result;
}

}  // namespace host
