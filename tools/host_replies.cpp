#include "tools/host_replies.h"

#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "tools/host_requests.h"
#include "tools/host_values.h"

namespace host {

namespace {

bool IsString(const channel::Value& value) {
  return std::holds_alternative<std::u16string>(value.data);
}

bool IsWellFormedReply(const channel::Message& message) {
  if (message.name != kScriptReplyMessage || message.arguments.size() != 3) return false;
  const channel::Value& result = message.arguments[1];
  const bool plainResult = !std::holds_alternative<channel::Binary>(result.data) &&
                           !std::holds_alternative<channel::Dictionary>(result.data) &&
                           !std::holds_alternative<channel::List>(result.data);
  return IsString(message.arguments[0]) && plainResult && IsString(message.arguments[2]);
}

}  // namespace

bool IsReplyTo(const channel::Message& message, const std::u16string& id) {
  return message.name == kScriptReplyMessage && !message.arguments.empty() &&
         message.arguments[0] == channel::Value{id};
}

std::string FormatReceived(const channel::Message& message) {
  nlohmann::ordered_json line;
  if (IsWellFormedReply(message)) {
    const nlohmann::ordered_json result = ValueToJson(message.arguments[1]);
    line = {{"id", utf::ToUtf8(std::get<std::u16string>(message.arguments[0].data))},
            {"type", result["type"]},
            {"value", result["value"]},
            {"error", utf::ToUtf8(std::get<std::u16string>(message.arguments[2].data))}};
  } else {
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
    for (const channel::Value& argument : message.arguments) {
      arguments.push_back(ValueToJson(argument));
    }
    line = {{"message", utf::ToUtf8(message.name)}, {"arguments", arguments}};
  }
  return line.dump();
}

}  // namespace host
