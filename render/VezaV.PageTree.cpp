#include "render/VezaV.PageTree.h"

#include <utility>
#include <vector>

#include "runtime/cef_string.h"

namespace VezaV {

using bridge::TScriptStatus;
using cef::CefV8Value;

namespace {

// By its exact value, as the seed's conversion types a number.
TScriptTree NumberTree(double number) {
  const TPlainValue plain = PlainNumber(number);
  if (const auto* i = std::get_if<int32_t>(&plain.Data)) return *i;
  if (const auto* u = std::get_if<uint32_t>(&plain.Data)) return *u;
  return number;
}

class TWalker {
 public:
  TWalker(const TPageReader& reader, std::u16string_view root, TScriptTreeBudget& budget)
      : FReader(reader), FPath(root), FBudget(budget) {}

  bool Walk(const CefV8Value& value, TScriptTree& out) {
    if (!value) return Refuse(TScriptStatus::NotConvertible, kUnreadableDetail);
    if (value.IsString()) return Text(value.get()->get_string_value(value.get()), out, false);
    if (value.IsBool()) return Leaf(value.GetBoolValue(), out);
    if (value.IsInt() || value.IsUInt() || value.IsDouble()) {
      return Leaf(NumberTree(value.GetDoubleValue()), out);
    }
    if (value.IsUndefined()) return Leaf(TUndefined{}, out);
    if (value.IsNull()) return Leaf(TNull{}, out);
    if (value.IsFunction()) return Text(value.get()->get_function_name(value.get()), out, true);
    if (value.IsArray()) return Container(value, true, out);
    if (value.IsObject()) return Container(value, false, out);
    return Refuse(TScriptStatus::NotConvertible, kUnknownKindDetail);
  }

  TPageTreeWalk Refusal() const { return {FStatus, {}, FRefusedPath, FDetail}; }

 private:
  bool Refuse(TScriptStatus status, const char16_t* detail) {
    return RefuseAt(status, detail, FPath.Text());
  }
  bool RefuseAt(TScriptStatus status, const char16_t* detail, std::u16string path) {
    FStatus = status;
    FDetail = detail;
    FRefusedPath = std::move(path);
    return false;
  }
  bool Count(size_t textUnits) {
    return FBudget.Take(1, textUnits) || Refuse(TScriptStatus::OverBudget, kOverBudgetDetail);
  }
  bool Leaf(TScriptTree tree, TScriptTree& out) {
    if (!Count(0)) return false;
    out = std::move(tree);
    return true;
  }
  // Counted before it is copied, so a text over the budget is never copied.
  bool Text(cef_string_userfree_t handedOver, TScriptTree& out, bool functionName) {
    const cef::CefUserFreeString text(handedOver);
    if (!Count(text.length())) return false;
    if (functionName) {
      out = TScriptFunction{text.str()};
    } else {
      out = text.str();
    }
    return true;
  }

  // A member the reader packed.
  bool Packed(const TMembers& members, int index, TScriptTree& out) {
    switch (members.Kind(index)) {
      case TEntryKind::String:
        if (!Count(members.Text(index).size())) return false;
        out = std::u16string(members.Text(index));
        return true;
      case TEntryKind::Number:
        return Leaf(NumberTree(members.Number(index)), out);
      case TEntryKind::Date:
        return Leaf(TScriptDate{members.Number(index)}, out);
      case TEntryKind::True:
        return Leaf(true, out);
      case TEntryKind::False:
        return Leaf(false, out);
      case TEntryKind::Undefined:
        return Leaf(TUndefined{}, out);
      case TEntryKind::Null:
        return Leaf(TNull{}, out);
      case TEntryKind::Value:
        break;
    }
    return Walk(members.Value(index), out);
  }

  bool Container(const CefV8Value& value, bool isArray, TScriptTree& out) {
    if (FEnclosing.size() >= static_cast<size_t>(kMaxScriptTreeDepth)) return TooDeep(value);
    if (!Count(0)) return false;
    if (isArray) {
      // The length is only the page's claim: refused at once when the
      // budget cannot hold it.
      const int length = value.GetArrayLength();
      if (length < 0 || static_cast<size_t>(length) > FBudget.ValuesLeft()) {
        return Refuse(TScriptStatus::OverBudget, kOverBudgetDetail);
      }
    }
    FEnclosing.push_back(&value);
    const TMembers members =
        isArray ? FReader.Elements(value, FBudget.ValuesLeft(), FBudget.TextUnitsLeft(), true)
                : FReader.Members(value, FBudget.ValuesLeft(), FBudget.TextUnitsLeft(), true);
    const bool walked = isArray ? Elements(members, out) : Members(members, out);
    FEnclosing.pop_back();
    return walked;
  }

  bool Elements(const TMembers& elements, TScriptTree& out) {
    TScriptArray array;
    array.Elements.reserve(static_cast<size_t>(elements.Count()));
    for (int i = 0; i < elements.Count(); ++i) {
      FPath.PushIndex(static_cast<size_t>(i));
      array.Elements.emplace_back();
      if (!Packed(elements, i, array.Elements.back())) return false;
      FPath.Pop();
    }
    if (!Ended(elements, [&] { FPath.PushIndex(static_cast<size_t>(elements.Count())); })) {
      return false;
    }
    out = std::move(array);
    return true;
  }

  bool Members(const TMembers& members, TScriptTree& out) {
    TScriptObject object;
    object.Members.reserve(static_cast<size_t>(members.Count() / 2));
    for (int i = 0; i + 1 < members.Count(); i += 2) {
      const std::u16string_view name =
          members.Kind(i) == TEntryKind::String ? members.Text(i) : std::u16string_view();
      FPath.PushMember(name);
      if (!FBudget.Take(1, name.size()))
        return Refuse(TScriptStatus::OverBudget, kOverBudgetDetail);
      object.Members.emplace_back(std::u16string(name), TScriptTree());
      if (!Packed(members, i + 1, object.Members.back().second)) return false;
      FPath.Pop();
    }
    std::u16string failed;
    if (!Ended(members, [&] {
          failed = members.FailedMember();
          FPath.PushMember(failed);
        })) {
      return false;
    }
    out = std::move(object);
    return true;
  }

  // Where the reader stopped before the last member: `atNext` puts the
  // member it stopped at on the path, for the ends that name one.
  template <class TAtNext>
  bool Ended(const TMembers& members, TAtNext atNext) {
    switch (members.End()) {
      case TMembersEnd::Complete:
        return true;
      case TMembersEnd::Date:
        atNext();
        return Refuse(TScriptStatus::NotConvertible, kNotADateDetail);
      case TMembersEnd::Unreadable:
        atNext();
        return Refuse(TScriptStatus::NotConvertible, kUnreadableDetail);
      case TMembersEnd::Unlistable:
        return Refuse(TScriptStatus::NotConvertible, kUnlistableDetail);
      case TMembersEnd::TooMuchText:
        atNext();
        return Refuse(TScriptStatus::OverBudget, kOverBudgetDetail);
      case TMembersEnd::TooManyValues:
        return Refuse(TScriptStatus::OverBudget, kOverBudgetDetail);
    }
    return Refuse(TScriptStatus::NotConvertible, kUnlistableDetail);
  }

  // A structure that leads back to one that encloses it nests without end,
  // so it is looked for only at the depth bound (comparing every nested
  // value with all enclosing ones would slow wide shared structures): the
  // path is cut where the first member leads back.
  bool TooDeep(const CefV8Value& value) {
    std::vector<const CefV8Value*> chain = FEnclosing;
    chain.push_back(&value);
    for (size_t k = 1; k < chain.size(); ++k) {
      for (size_t m = 0; m < k; ++m) {
        if (!chain[k]->IsSame(*chain[m])) continue;
        TScriptPath cut = FPath;
        while (cut.Depth() > k) cut.Pop();
        return RefuseAt(TScriptStatus::NotConvertible, kCycleDetail, cut.Text());
      }
    }
    return Refuse(TScriptStatus::OverBudget, kTooDeepDetail);
  }

  const TPageReader& FReader;
  TScriptPath FPath;
  TScriptTreeBudget& FBudget;
  std::vector<const CefV8Value*> FEnclosing;
  TScriptStatus FStatus = TScriptStatus::Answered;
  const char16_t* FDetail = u"";
  std::u16string FRefusedPath;
};

class TBuilder {
 public:
  TBuilder(const TPageReader& reader, std::u16string_view root, std::u16string& functionPath)
      : FReader(reader), FPath(root), FFunctionPath(functionPath) {}

  std::optional<TPageValue> Build(const TScriptTree& tree) {
    struct TVisitor {
      TBuilder& Builder;
      std::optional<TPageValue> Plain(CefV8Value value) const {
        if (!value) return std::nullopt;
        return TPageValue{std::move(value), false};
      }
      std::optional<TPageValue> operator()(TUndefined) const {
        return Plain(CefV8Value::CreateUndefined());
      }
      std::optional<TPageValue> operator()(TNull) const { return Plain(CefV8Value::CreateNull()); }
      std::optional<TPageValue> operator()(bool value) const {
        return Plain(CefV8Value::CreateBool(value));
      }
      std::optional<TPageValue> operator()(int32_t value) const {
        return Plain(CefV8Value::CreateInt(value));
      }
      std::optional<TPageValue> operator()(uint32_t value) const {
        return Plain(CefV8Value::CreateUInt(value));
      }
      std::optional<TPageValue> operator()(double value) const {
        return Plain(CefV8Value::CreateDouble(value));
      }
      std::optional<TPageValue> operator()(const std::u16string& value) const {
        return Plain(CefV8Value::CreateString(value));
      }
      std::optional<TPageValue> operator()(const TScriptDate& date) const {
        return Builder.Boxed(Builder.FReader.MakeDate(date.TimeValue));
      }
      std::optional<TPageValue> operator()(const TScriptFunction&) const {
        Builder.FFunctionPath = Builder.FPath.Text();
        return std::nullopt;
      }
      std::optional<TPageValue> operator()(const TScriptArray& array) const {
        std::optional<TPageValue> box = Builder.Boxed(Builder.FReader.MakeArray());
        for (size_t i = 0; box && i < array.Elements.size(); ++i) {
          Builder.FPath.PushIndex(i);
          const std::optional<TPageValue> element = Builder.Build(array.Elements[i]);
          if (!element || !Builder.FReader.Put(*box, static_cast<int>(i), *element)) {
            return std::nullopt;
          }
          Builder.FPath.Pop();
        }
        return box;
      }
      std::optional<TPageValue> operator()(const TScriptObject& object) const {
        std::optional<TPageValue> box = Builder.Boxed(Builder.FReader.MakeObject());
        for (size_t i = 0; box && i < object.Members.size(); ++i) {
          const auto& [name, value] = object.Members[i];
          Builder.FPath.PushMember(name);
          const std::optional<TPageValue> member = Builder.Build(value);
          if (!member || !Builder.FReader.Put(*box, name, *member)) return std::nullopt;
          Builder.FPath.Pop();
        }
        return box;
      }
    };
    return std::visit(TVisitor{*this}, tree.Data);
  }

 private:
  static std::optional<TPageValue> Boxed(TPageValue box) {
    if (!box.Value) return std::nullopt;
    return box;
  }

  const TPageReader& FReader;
  TScriptPath FPath;
  std::u16string& FFunctionPath;
};

}  // namespace

TPageTreeWalk PageValueToTree(const CefV8Value& value, const TPageReader& reader,
                              std::u16string_view root, TScriptTreeBudget& budget) {
  TWalker walker(reader, root, budget);
  TPageTreeWalk walk;
  if (!walker.Walk(value, walk.Tree)) return walker.Refusal();
  return walk;
}

TPageTreeWalk DateToTree(const std::optional<double>& timeValue, std::u16string_view root) {
  TPageTreeWalk walk;
  if (timeValue) {
    walk.Tree = TScriptDate{*timeValue};
  } else {
    walk.Status = TScriptStatus::NotConvertible;
    walk.Path = TScriptPath(root).Text();
    walk.Detail = kNotADateDetail;
  }
  return walk;
}

std::optional<TPageValue> TreeToPageValue(const TScriptTree& tree, const TPageReader& reader,
                                          std::u16string_view root, std::u16string& functionPath) {
  return TBuilder(reader, root, functionPath).Build(tree);
}

}  // namespace VezaV
