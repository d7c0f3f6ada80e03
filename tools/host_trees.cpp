#include "tools/host_trees.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "base/utf.h"
#include "tools/host_values.h"

namespace host {

namespace {

using nlohmann::ordered_json;
using namespace VezaV;

ordered_json Typed(const char* type, ordered_json value) {
  return {{"type", type}, {"value", std::move(value)}};
}

// JSON has no number for them: their names, as the page writes them.
ordered_json Number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

TScriptTree TreeFromJson(const ordered_json& plain, int depth) {
  if (depth > kMaxScriptTreeDepth) {
    throw BadArguments("a value nests deeper than " + std::to_string(kMaxScriptTreeDepth) +
                       " arrays or objects");
  }
  switch (plain.type()) {
    case ordered_json::value_t::null:
      return TNull{};
    case ordered_json::value_t::boolean:
      return plain.get<bool>();
    case ordered_json::value_t::number_integer: {
      const int64_t value = plain.get<int64_t>();
      if (value >= std::numeric_limits<int32_t>::min() &&
          value <= std::numeric_limits<int32_t>::max()) {
        return static_cast<int32_t>(value);
      }
      if (value > 0 && value <= std::numeric_limits<uint32_t>::max()) {
        return static_cast<uint32_t>(value);
      }
      return static_cast<double>(value);
    }
    case ordered_json::value_t::number_unsigned: {
      const uint64_t value = plain.get<uint64_t>();
      if (value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return static_cast<int32_t>(value);
      }
      if (value <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(value);
      return static_cast<double>(value);
    }
    case ordered_json::value_t::number_float:
      return plain.get<double>();
    case ordered_json::value_t::string:
      return utf::ToUtf16(plain.get_ref<const std::string&>());
    case ordered_json::value_t::array: {
      TScriptArray array;
      for (const ordered_json& element : plain) {
        array.Elements.push_back(TreeFromJson(element, depth + 1));
      }
      return array;
    }
    case ordered_json::value_t::object: {
      TScriptObject object;
      for (const auto& [name, member] : plain.items()) {
        object.Members.emplace_back(utf::ToUtf16(name), TreeFromJson(member, depth + 1));
      }
      return object;
    }
    default:
      throw BadArguments("not a value: " + plain.dump());
  }
}

ordered_json ErrorToJson(const TScriptError& error) {
  ordered_json frames = ordered_json::array();
  for (const TScriptFrame& frame : error.Frames) {
    frames.push_back({{"function", utf::ToUtf8(frame.Function)},
                      {"script", utf::ToUtf8(frame.Script)},
                      {"line", frame.Line},
                      {"column", frame.Column}});
  }
  return {{"message", utf::ToUtf8(error.Message)},
          {"line", error.Line},
          {"start_column", error.StartColumn},
          {"end_column", error.EndColumn},
          {"source_line", utf::ToUtf8(error.SourceLine)},
          {"script_name", utf::ToUtf8(error.ScriptName)},
          {"frames", std::move(frames)},
          {"path", utf::ToUtf8(error.Path)},
          {"detail", utf::ToUtf8(error.Detail)}};
}

}  // namespace

ordered_json TreeToJson(const TScriptTree& tree) {
  return std::visit(
      [](const auto& v) -> ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TUndefined>) {
          return Typed("undefined", nullptr);
        } else if constexpr (std::is_same_v<T, TNull>) {
          return Typed("null", nullptr);
        } else if constexpr (std::is_same_v<T, bool>) {
          return Typed("bool", v);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return Typed("int", v);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          return Typed("uint", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return Typed("double", Number(v));
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return Typed("string", utf::ToUtf8(v));
        } else if constexpr (std::is_same_v<T, TScriptDate>) {
          return Typed("date", Number(v.TimeValue));
        } else if constexpr (std::is_same_v<T, TScriptFunction>) {
          return Typed("function", utf::ToUtf8(v.Name));
        } else if constexpr (std::is_same_v<T, TScriptArray>) {
          ordered_json elements = ordered_json::array();
          for (const TScriptTree& element : v.Elements) elements.push_back(TreeToJson(element));
          return Typed("array", std::move(elements));
        } else {
          static_assert(std::is_same_v<T, TScriptObject>, "every kind of a tree prints");
          ordered_json members = ordered_json::array();
          for (const auto& [name, member] : v.Members) {
            members.push_back(ordered_json::array({utf::ToUtf8(name), TreeToJson(member)}));
          }
          return Typed("object", std::move(members));
        }
      },
      tree.Data);
}

TScriptTree TreeFromJson(const ordered_json& plain) {
  return TreeFromJson(plain, 0);
}

std::string FormatTreeReply(const std::u16string& id, const TScriptTreeResult& result) {
  const ordered_json line = {
      {"id", utf::ToUtf8(id)},
      {"status", ScriptTreeStatusName(result.Error.Status)},
      {"value", result.Answered() ? TreeToJson(result.Value) : ordered_json(nullptr)},
      {"error", result.Answered() ? ordered_json(nullptr) : ErrorToJson(result.Error)}};
  return line.dump();
}

}  // namespace host
