#include "render/VezaV.ScriptTree.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf.h"

namespace VezaV {

using TReason = TScriptTreeRefusal::TReason;
using bridge::TScriptTag;

namespace {

// Object.is for numbers.
bool SameNumber(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool IsIdentifier(std::u16string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool letter =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

void AppendHexUnit(std::u16string& out, char16_t unit) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  out += u"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

// A quoted string: `"` and `\` escaped, and the units `escape` picks as
// \uXXXX.
template <class TEscape>
void AppendQuoted(std::u16string& out, std::u16string_view text, TEscape escape) {
  out += u'"';
  for (const char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (escape(c)) {
      AppendHexUnit(out, c);
    } else {
      out += c;
    }
  }
  out += u'"';
}

bool IsControl(char16_t c) {
  return c < 0x20 || c == 0x7F;
}
bool IsNotPrintableAscii(char16_t c) {
  return c < 0x20 || c >= 0x7F;
}

// The shortest text that reads back as the same double; "-0" for -0.
std::u16string NumberText(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  if (value == 0) return std::signbit(value) ? u"-0" : u"0";
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return utf::ToUtf16(std::string_view(digits, static_cast<size_t>(end - digits)));
}

const char16_t* NonFiniteText(double value) {
  if (std::isnan(value)) return u"NaN";
  return value > 0 ? u"Infinity" : u"-Infinity";
}

// The units of text a tree's own node counts (its string, or its
// function's name).
size_t OwnTextUnits(const TScriptTree& tree) {
  if (const auto* text = std::get_if<std::u16string>(&tree.Data)) return text->size();
  if (const auto* function = std::get_if<TScriptFunction>(&tree.Data)) return function->Name.size();
  return 0;
}

class TEncoder {
 public:
  TEncoder(std::u16string_view root, TScriptTreeBudget& budget) : FPath(root), FBudget(budget) {}

  // Checks the whole tree before anything is written, so that a refused
  // tree leaves no partial node behind.
  bool Check(const TScriptTree& tree, int depth) {
    if (!FBudget.Take(1, OwnTextUnits(tree))) return Refuse(TReason::OverBudget);
    if (const auto* array = std::get_if<TScriptArray>(&tree.Data)) {
      if (depth >= kMaxScriptTreeDepth) return Refuse(TReason::TooDeep);
      for (size_t i = 0; i < array->Elements.size(); ++i) {
        FPath.PushIndex(i);
        if (!Check(array->Elements[i], depth + 1)) return false;
        FPath.Pop();
      }
    } else if (const auto* object = std::get_if<TScriptObject>(&tree.Data)) {
      if (depth >= kMaxScriptTreeDepth) return Refuse(TReason::TooDeep);
      for (const auto& [name, value] : object->Members) {
        FPath.PushMember(name);
        if (!FBudget.Take(1, name.size())) return Refuse(TReason::OverBudget);
        if (!Check(value, depth + 1)) return false;
        FPath.Pop();
      }
    }
    return true;
  }

  bool Write(const cef::CefListValue& list, size_t index, const TScriptTree& tree) {
    struct TWriter {
      TEncoder& Encoder;
      const cef::CefListValue& List;
      size_t Index;
      bool operator()(TUndefined) const {
        return Encoder.Tagged(List, Index, TScriptTag::Undefined,
                              [](const cef::CefListValue&) { return true; });
      }
      bool operator()(TNull) const { return List.SetNull(Index); }
      bool operator()(bool value) const { return List.SetBool(Index, value); }
      bool operator()(int32_t value) const { return List.SetInt(Index, value); }
      bool operator()(uint32_t value) const {
        return Encoder.Tagged(
            List, Index, TScriptTag::UInt,
            [value](const cef::CefListValue& node) { return node.SetDouble(1, value); });
      }
      bool operator()(double value) const { return Encoder.Number(List, Index, value); }
      bool operator()(const std::u16string& value) const { return List.SetString(Index, value); }
      bool operator()(const TScriptDate& date) const {
        return Encoder.Tagged(List, Index, TScriptTag::Date, [&](const cef::CefListValue& node) {
          return Encoder.Number(node, 1, date.TimeValue);
        });
      }
      bool operator()(const TScriptFunction& function) const {
        return Encoder.Tagged(
            List, Index, TScriptTag::Function,
            [&](const cef::CefListValue& node) { return node.SetString(1, function.Name); });
      }
      bool operator()(const TScriptArray& array) const {
        return Encoder.Tagged(List, Index, TScriptTag::Array, [&](const cef::CefListValue& node) {
          return Encoder.Nodes(node, 1, array.Elements.size(),
                               [&](size_t i) -> const TScriptTree& { return array.Elements[i]; });
        });
      }
      bool operator()(const TScriptObject& object) const {
        return Encoder.Tagged(List, Index, TScriptTag::Object, [&](const cef::CefListValue& node) {
          const size_t count = object.Members.size();
          cef::CefListValue names = cef::CefListValue::Create();
          if (!names || (count > 0 && !names.SetSize(count))) return false;
          for (size_t i = 0; i < count; ++i) {
            if (!names.SetString(i, object.Members[i].first)) return false;
          }
          return node.SetList(1, names) &&
                 Encoder.Nodes(node, 2, count, [&](size_t i) -> const TScriptTree& {
                   return object.Members[i].second;
                 });
        });
      }
    };
    return std::visit(TWriter{*this, list, index}, tree.Data);
  }

  std::optional<TScriptTreeRefusal> Refusal() const { return FRefusal; }
  void Unwritable() { FRefusal = TScriptTreeRefusal{TReason::Unwritable, FPath.Text()}; }

 private:
  bool Refuse(TReason reason) {
    FRefusal = TScriptTreeRefusal{reason, FPath.Text()};
    return false;
  }

  bool Number(const cef::CefListValue& list, size_t index, double value) {
    if (std::isfinite(value)) return list.SetDouble(index, value);
    return Tagged(list, index, TScriptTag::NonFinite, [value](const cef::CefListValue& node) {
      return node.SetString(1, NonFiniteText(value));
    });
  }

  // A tagged node, filled by `fill` (its entries from 1) before it is moved
  // into its place, since a moved list is no longer ours to fill.
  template <class TFill>
  bool Tagged(const cef::CefListValue& list, size_t index, TScriptTag tag, TFill fill) {
    cef::CefListValue node = cef::CefListValue::Create();
    return node && node.SetInt(0, static_cast<int>(tag)) && fill(node) && list.SetList(index, node);
  }

  // A list of `count` nodes at `index` of `node`.
  template <class TElement>
  bool Nodes(const cef::CefListValue& node, size_t index, size_t count, TElement element) {
    cef::CefListValue nodes = cef::CefListValue::Create();
    if (!nodes || (count > 0 && !nodes.SetSize(count))) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!Write(nodes, i, element(i))) return false;
    }
    return node.SetList(index, nodes);
  }

  TScriptPath FPath;
  TScriptTreeBudget& FBudget;
  std::optional<TScriptTreeRefusal> FRefusal;
};

class TDecoder {
 public:
  TDecoder(std::u16string_view root, TScriptTreeBudget& budget) : FPath(root), FBudget(budget) {}

  std::optional<TScriptTree> Read(const cef::CefListValue& list, size_t index, int depth) {
    if (index >= list.GetSize()) return Refuse(TReason::NotANode);
    switch (list.GetType(index)) {
      case VTYPE_NULL:
        return Count(0) ? std::optional<TScriptTree>(TNull{}) : std::nullopt;
      case VTYPE_BOOL:
        return Count(0) ? std::optional<TScriptTree>(list.GetBool(index)) : std::nullopt;
      case VTYPE_INT:
        return Count(0) ? std::optional<TScriptTree>(int32_t{list.GetInt(index)}) : std::nullopt;
      case VTYPE_DOUBLE:
        return Count(0) ? std::optional<TScriptTree>(list.GetDouble(index)) : std::nullopt;
      case VTYPE_STRING: {
        std::u16string text = list.GetString(index);
        if (!Count(text.size())) return std::nullopt;
        return TScriptTree(std::move(text));
      }
      case VTYPE_LIST:
        return Tagged(list.GetList(index), depth);
      default:
        return Refuse(TReason::NotANode);
    }
  }

  const TScriptTreeRefusal& Refusal() const { return FRefusal; }

 private:
  std::nullopt_t Refuse(TReason reason) {
    FRefusal = TScriptTreeRefusal{reason, FPath.Text()};
    return std::nullopt;
  }
  bool Count(size_t textUnits) {
    if (FBudget.Take(1, textUnits)) return true;
    Refuse(TReason::OverBudget);
    return false;
  }

  // The tag of a node that has `size` entries exactly; -1 for any other.
  static int32_t TagOf(const cef::CefListValue& node, size_t size) {
    if (!node || node.GetSize() != size || node.GetType(0) != VTYPE_INT) return -1;
    return node.GetInt(0);
  }

  std::optional<TScriptTree> Tagged(const cef::CefListValue& node, int depth) {
    const size_t size = node ? node.GetSize() : 0;
    const int32_t tag = size > 0 && node.GetType(0) == VTYPE_INT ? node.GetInt(0) : -1;
    switch (tag) {
      case static_cast<int32_t>(TScriptTag::Undefined):
        if (size != 1) break;
        return Count(0) ? std::optional<TScriptTree>(TUndefined{}) : std::nullopt;
      case static_cast<int32_t>(TScriptTag::UInt): {
        if (size != 2 || node.GetType(1) != VTYPE_DOUBLE) break;
        const double value = node.GetDouble(1);
        if (!(value >= 0 && value <= std::numeric_limits<uint32_t>::max()) ||
            value != std::floor(value)) {
          break;
        }
        return Count(0) ? std::optional<TScriptTree>(static_cast<uint32_t>(value)) : std::nullopt;
      }
      case static_cast<int32_t>(TScriptTag::NonFinite): {
        const std::optional<double> value = size == 2 ? NonFinite(node) : std::nullopt;
        if (!value) break;
        return Count(0) ? std::optional<TScriptTree>(*value) : std::nullopt;
      }
      case static_cast<int32_t>(TScriptTag::Date): {
        const std::optional<double> value = size == 2 ? TimeValue(node) : std::nullopt;
        if (!value) break;
        return Count(0) ? std::optional<TScriptTree>(TScriptDate{*value}) : std::nullopt;
      }
      case static_cast<int32_t>(TScriptTag::Function): {
        if (size != 2 || node.GetType(1) != VTYPE_STRING) break;
        std::u16string name = node.GetString(1);
        if (!Count(name.size())) return std::nullopt;
        return TScriptTree(TScriptFunction{std::move(name)});
      }
      case static_cast<int32_t>(TScriptTag::Array):
        if (size != 2 || node.GetType(1) != VTYPE_LIST) break;
        return Array(node.GetList(1), depth);
      case static_cast<int32_t>(TScriptTag::Object):
        if (size != 3 || node.GetType(1) != VTYPE_LIST || node.GetType(2) != VTYPE_LIST) break;
        return Object(node.GetList(1), node.GetList(2), depth);
      default:
        break;
    }
    return Refuse(TReason::NotANode);
  }

  static std::optional<double> NonFinite(const cef::CefListValue& node) {
    if (node.GetType(1) != VTYPE_STRING) return std::nullopt;
    const std::u16string text = node.GetString(1);
    if (text == u"NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == u"Infinity") return std::numeric_limits<double>::infinity();
    if (text == u"-Infinity") return -std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  // A number node: an int, a double, or a non-finite one.
  static std::optional<double> TimeValue(const cef::CefListValue& node) {
    switch (node.GetType(1)) {
      case VTYPE_INT:
        return node.GetInt(1);
      case VTYPE_DOUBLE:
        return node.GetDouble(1);
      case VTYPE_LIST: {
        const cef::CefListValue inner = node.GetList(1);
        if (TagOf(inner, 2) != static_cast<int32_t>(TScriptTag::NonFinite)) return std::nullopt;
        return NonFinite(inner);
      }
      default:
        return std::nullopt;
    }
  }

  std::optional<TScriptTree> Array(const cef::CefListValue& elements, int depth) {
    if (depth >= kMaxScriptTreeDepth) return Refuse(TReason::TooDeep);
    if (!Count(0)) return std::nullopt;
    TScriptArray array;
    const size_t count = elements.GetSize();
    for (size_t i = 0; i < count; ++i) {
      FPath.PushIndex(i);
      std::optional<TScriptTree> element = Read(elements, i, depth + 1);
      if (!element) return std::nullopt;
      FPath.Pop();
      array.Elements.push_back(std::move(*element));
    }
    return TScriptTree(std::move(array));
  }

  std::optional<TScriptTree> Object(const cef::CefListValue& names, const cef::CefListValue& values,
                                    int depth) {
    const size_t count = names.GetSize();
    if (values.GetSize() != count) return Refuse(TReason::NotANode);
    if (depth >= kMaxScriptTreeDepth) return Refuse(TReason::TooDeep);
    if (!Count(0)) return std::nullopt;
    TScriptObject object;
    for (size_t i = 0; i < count; ++i) {
      if (names.GetType(i) != VTYPE_STRING) return Refuse(TReason::NotANode);
      std::u16string name = names.GetString(i);
      FPath.PushMember(name);
      if (!Count(name.size())) return std::nullopt;
      std::optional<TScriptTree> value = Read(values, i, depth + 1);
      if (!value) return std::nullopt;
      FPath.Pop();
      object.Members.emplace_back(std::move(name), std::move(*value));
    }
    return TScriptTree(std::move(object));
  }

  TScriptPath FPath;
  TScriptTreeBudget& FBudget;
  TScriptTreeRefusal FRefusal;
};

struct TTextWriter {
  std::u16string& Out;
  bool AsJson;

  void Name(std::u16string_view name) const {
    if (!AsJson && IsIdentifier(name)) {
      Out += name;
    } else {
      String(name);
    }
  }
  void String(std::u16string_view text) const {
    if (AsJson) {
      AppendQuoted(Out, text, IsNotPrintableAscii);
    } else {
      AppendQuoted(Out, text, IsControl);
    }
  }
  // A one-member object for a kind JSON lacks.
  template <class TValue>
  void Tagged(std::u16string_view tag, TValue value) const {
    Out += u"{\"";
    Out += tag;
    Out += u"\":";
    value();
    Out += u'}';
  }
  void Number(double value) const {
    if (AsJson && !std::isfinite(value)) {
      Tagged(u"$double", [&] { String(NonFiniteText(value)); });
    } else {
      Out += NumberText(value);
    }
  }

  void operator()(TUndefined) const {
    if (AsJson) {
      Tagged(u"$undefined", [&] { Out += u"true"; });
    } else {
      Out += u"undefined";
    }
  }
  void operator()(TNull) const { Out += u"null"; }
  void operator()(bool value) const { Out += value ? u"true" : u"false"; }
  void operator()(int32_t value) const { Out += utf::Decimal(value); }
  void operator()(uint32_t value) const { Out += utf::Decimal(value); }
  void operator()(double value) const { Number(value); }
  void operator()(const std::u16string& value) const { String(value); }
  void operator()(const TScriptDate& date) const {
    if (!AsJson) {
      Out += u"Date(" + NumberText(date.TimeValue) + u")";
    } else if (std::isfinite(date.TimeValue)) {
      Tagged(u"$date", [&] { Out += NumberText(date.TimeValue); });
    } else {
      Tagged(u"$date", [&] { String(NonFiniteText(date.TimeValue)); });
    }
  }
  void operator()(const TScriptFunction& function) const {
    if (AsJson) {
      Tagged(u"$function", [&] { String(function.Name); });
    } else {
      Out += u"function " + function.Name;
    }
  }
  void operator()(const TScriptArray& array) const {
    Out += u'[';
    for (size_t i = 0; i < array.Elements.size(); ++i) {
      if (i > 0) Out += AsJson ? u"," : u", ";
      std::visit(*this, array.Elements[i].Data);
    }
    Out += u']';
  }
  void operator()(const TScriptObject& object) const {
    Out += u'{';
    for (size_t i = 0; i < object.Members.size(); ++i) {
      if (i > 0) Out += AsJson ? u"," : u", ";
      Name(object.Members[i].first);
      Out += AsJson ? u":" : u": ";
      std::visit(*this, object.Members[i].second.Data);
    }
    Out += u'}';
  }
};

}  // namespace

bool TScriptDate::operator==(const TScriptDate& other) const {
  return SameNumber(TimeValue, other.TimeValue);
}
bool TScriptArray::operator==(const TScriptArray& other) const {
  return Elements == other.Elements;
}
bool TScriptObject::operator==(const TScriptObject& other) const {
  return Members == other.Members;
}

bool TScriptTree::operator==(const TScriptTree& other) const {
  if (Data.index() != other.Data.index()) return false;
  if (const auto* number = std::get_if<double>(&Data)) {
    return SameNumber(*number, std::get<double>(other.Data));
  }
  return Data == other.Data;
}

std::u16string TScriptPath::Text() const {
  std::u16string text(FRoot);
  for (const TSegment& segment : FSegments) {
    if (segment.IsIndex) {
      text += u'[' + utf::Decimal(segment.Index) + u']';
    } else if (IsIdentifier(segment.Name)) {
      if (!text.empty()) text += u'.';
      text += segment.Name;
    } else {
      text += u'[';
      AppendQuoted(text, segment.Name, IsControl);
      text += u']';
    }
    // Names can be long: the walk's path is cut as it grows.
    if (text.size() > bridge::kBridgeMaxEchoedUnits) break;
  }
  return bridge::CutEchoedText(text);
}

bool TScriptTreeBudget::Take(size_t values, size_t textUnits) {
  if (values > FValues || textUnits > FTextUnits) return false;
  FValues -= values;
  FTextUnits -= textUnits;
  return true;
}

std::optional<TScriptTreeRefusal> EncodeScriptTree(const cef::CefListValue& list, size_t index,
                                                   const TScriptTree& tree,
                                                   std::u16string_view root,
                                                   TScriptTreeBudget& budget) {
  TEncoder encoder(root, budget);
  if (!encoder.Check(tree, 0)) return encoder.Refusal();
  if (!encoder.Write(list, index, tree)) encoder.Unwritable();
  return encoder.Refusal();
}

TScriptTreeDecoding DecodeScriptTree(const cef::CefListValue& list, size_t index,
                                     std::u16string_view root, TScriptTreeBudget& budget) {
  TDecoder decoder(root, budget);
  TScriptTreeDecoding decoding;
  decoding.Tree = decoder.Read(list, index, 0);
  if (!decoding.Tree) decoding.Refusal = decoder.Refusal();
  return decoding;
}

std::u16string ScriptTreeText(const TScriptTree& tree) {
  std::u16string out;
  std::visit(TTextWriter{out, false}, tree.Data);
  return out;
}

std::u16string ScriptTreeJson(const TScriptTree& tree) {
  std::u16string out;
  std::visit(TTextWriter{out, true}, tree.Data);
  return out;
}

}  // namespace VezaV
