#include "tools/host_replies.h"

#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "bridge/protocol.h"
#include "tools/host_requests.h"
#include "tools/host_values.h"

namespace host {

namespace {

bool IsString(const channel::Value& value) {
  return std::holds_alternative<std::u16string>(value.data);
}

bool IsWellFormedReply(const channel::Message& message) {
  if (message.name != bridge::kBridgeReplyName ||
      message.arguments.size() != bridge::kBridgeReplyArguments)
    return false;
  const channel::Value& result = message.arguments[bridge::kBridgeReplyResult];
  const bool plainResult = !std::holds_alternative<channel::Binary>(result.data) &&
                           !std::holds_alternative<channel::Dictionary>(result.data) &&
                           !std::holds_alternative<channel::List>(result.data);
  return IsString(message.arguments[bridge::kBridgeReplyId]) && plainResult &&
         IsString(message.arguments[bridge::kBridgeReplyError]);
}

}  // namespace

bool IsReplyTo(const channel::Message& message, const std::u16string& id) {
  return message.name == bridge::kBridgeReplyName && !message.arguments.empty() &&
         message.arguments[bridge::kBridgeReplyId] == channel::Value{bridge::CutEchoedText(id)};
}

std::string FormatReceived(const channel::Message& message) {
  nlohmann::ordered_json line;
  if (IsWellFormedReply(message)) {
    const nlohmann::ordered_json result =
        ValueToJson(message.arguments[bridge::kBridgeReplyResult]);
    line = {
        {"id",
         utf::ToUtf8(std::get<std::u16string>(message.arguments[bridge::kBridgeReplyId].data))},
        {"type", result["type"]},
        {"value", result["value"]},
        {"error",
         utf::ToUtf8(std::get<std::u16string>(message.arguments[bridge::kBridgeReplyError].data))}};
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
