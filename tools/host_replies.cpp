#include "tools/host_replies.h"

#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "bridge/protocol.h"
#include "tools/host_requests.h"
#include "tools/host_values.h"

namespace host {

namespace {

bool IsString(const channel::Value& value) {
  return std::holds_alternative<std::u16string>(value.Data);
}

bool IsWellFormedReply(const channel::Message& message) {
  if (message.Name != bridge::kBridgeReplyName ||
      message.Arguments.size() != bridge::kBridgeReplyArguments)
    return false;
  const channel::Value& result = message.Arguments[bridge::kBridgeReplyResult];
  const bool plainResult = !std::holds_alternative<channel::Binary>(result.Data) &&
                           !std::holds_alternative<channel::Dictionary>(result.Data) &&
                           !std::holds_alternative<channel::List>(result.Data);
  return IsString(message.Arguments[bridge::kBridgeReplyId]) && plainResult &&
         IsString(message.Arguments[bridge::kBridgeReplyError]);
}

}  // namespace

std::string FormatReply(const std::u16string& id, const channel::Value& result,
                        const std::u16string& error) {
  const nlohmann::ordered_json typed = ValueToJson(result);
  const nlohmann::ordered_json line = {{"id", utf::ToUtf8(id)},
                                       {"type", typed["type"]},
                                       {"value", typed["value"]},
                                       {"error", utf::ToUtf8(error)}};
  return line.dump();
}

std::string FormatReceived(const channel::Message& message) {
  if (IsWellFormedReply(message)) {
    return FormatReply(std::get<std::u16string>(message.Arguments[bridge::kBridgeReplyId].Data),
                       message.Arguments[bridge::kBridgeReplyResult],
                       std::get<std::u16string>(message.Arguments[bridge::kBridgeReplyError].Data));
  }
  nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
  for (const channel::Value& argument : message.Arguments) {
    arguments.push_back(ValueToJson(argument));
  }
  const nlohmann::ordered_json line = {{"message", utf::ToUtf8(message.Name)},
                                       {"arguments", arguments}};
  return line.dump();
}

std::string FormatConsole(const std::u16string& message, const std::u16string& source, int line) {
  const nlohmann::ordered_json json = {
      {"console", utf::ToUtf8(message)}, {"source", utf::ToUtf8(source)}, {"line", line}};
  return json.dump();
}

}  // namespace host
