// Values: simple values, binary values, dictionaries, lists and process
// messages, as the runtime keeps them.
//
// The data is a tree of nodes that the system sees through handles (the
// records). A handle made by a create function or a copy owns its tree. Set
// into a container, such a binary, dictionary or list is moved there: the
// handle is invalid from then on. Any other handle passed is copied and stays
// valid. A getter of a binary, dictionary or list entry answers the entry's
// view: one handle per node while the system holds it, read-only when the
// container is, and invalid as soon as its node leaves the tree (removed,
// replaced, cleared, cut off by set_size, or the tree's owner released or
// emptied). A view outlives a move of its tree into another container. A
// cef_value_t keeps the handle it is given; set into a container, that
// handle's data is moved or copied as above and the value keeps the stored
// entry's view from then on.
//
// Every object passed in must be one of the emulator's own: another one is
// refused (the setter answers 0), and so is an invalid one. Strings are kept
// as UTF-8, as the runtime keeps them: a lone surrogate reads back as U+FFFD.
//
// A received message's arguments are read-only (every change answers 0);
// once delivered they are invalid. So is the list lent to a callback once it
// returned.
#include "emulator/values.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "base/utf.h"
#include "emulator/emulator_api.h"
#include "emulator/exports.h"
#include "emulator/object.h"
#include "emulator/strings.h"
#include "emulator/trace.h"

namespace emu {

namespace {

class BinaryValue;
class DictionaryValue;
class ListValue;

// A node of a value tree; `parent` is the container node holding it as an
// entry, null for a root.
struct Node {
  Node* parent = nullptr;
};

// A node that the system may see through one handle, its view, which is told
// when the node goes.
template <class THandle>
struct ViewedNode : Node {
  ViewedNode() = default;
  ViewedNode(const ViewedNode&) = delete;
  ViewedNode& operator=(const ViewedNode&) = delete;
  ~ViewedNode();
  THandle* view = nullptr;
};

struct BinaryNode;
struct DictionaryNode;
struct ListNode;

// A typed entry; its index plus VTYPE_NULL is its value type.
using Entry =
    std::variant<std::monostate, bool, int, double, std::u16string, std::unique_ptr<BinaryNode>,
                 std::unique_ptr<DictionaryNode>, std::unique_ptr<ListNode>>;

struct BinaryNode final : ViewedNode<BinaryValue> {
  std::vector<unsigned char> data;
};
struct ListNode final : ViewedNode<ListValue> {
  std::vector<Entry> entries;
};
struct DictionaryNode final : ViewedNode<DictionaryValue> {
  // Keys in order, as the runtime keeps them.
  std::map<std::u16string, Entry> entries;
};

cef_value_type_t TypeOf(const Entry* entry) {
  if (entry == nullptr) return VTYPE_INVALID;
  return static_cast<cef_value_type_t>(static_cast<int>(entry->index()) + VTYPE_NULL);
}

template <class T>
const T* As(const Entry* entry) {
  return entry != nullptr ? std::get_if<T>(entry) : nullptr;
}

// The node an entry holds, if any.
Node* NodeOf(const Entry& entry) {
  return std::visit(
      [](const auto& held) -> Node* {
        if constexpr (requires { held->parent; }) {
          return held.get();
        } else {
          return nullptr;
        }
      },
      entry);
}

// Places the entry's node, if any, under `parent`.
Entry& Under(Node* parent, Entry& entry) {
  if (Node* node = NodeOf(entry)) node->parent = parent;
  return entry;
}

// The typed getters: the zero value for another type. As the runtime does, a
// double getter converts an integer.
int BoolOf(const Entry* entry) {
  const bool* value = As<bool>(entry);
  return value != nullptr && *value ? 1 : 0;
}
int IntOf(const Entry* entry) {
  const int* value = As<int>(entry);
  return value != nullptr ? *value : 0;
}
double DoubleOf(const Entry* entry) {
  if (const int* value = As<int>(entry)) return *value;
  const double* value = As<double>(entry);
  return value != nullptr ? *value : 0.0;
}
cef_string_userfree_t StringOf(const Entry* entry) {
  const std::u16string* value = As<std::u16string>(entry);
  return value != nullptr ? NewUserFreeString(*value) : nullptr;
}

// Deep copies. Pruned, a copy leaves out every list and dictionary that is
// empty once pruned itself, at any depth, as the runtime's copy without
// empty children does.
Entry CopyEntry(const Entry& entry, bool pruneEmpty = false);

std::unique_ptr<BinaryNode> CopyNode(const BinaryNode& node) {
  auto copy = std::make_unique<BinaryNode>();
  copy->data = node.data;
  return copy;
}

bool IsEmptyContainer(const Entry& entry) {
  if (const auto* list = std::get_if<std::unique_ptr<ListNode>>(&entry)) {
    return (*list)->entries.empty();
  }
  if (const auto* dictionary = std::get_if<std::unique_ptr<DictionaryNode>>(&entry)) {
    return (*dictionary)->entries.empty();
  }
  return false;
}

std::unique_ptr<ListNode> CopyNode(const ListNode& node, bool pruneEmpty = false) {
  auto copy = std::make_unique<ListNode>();
  copy->entries.reserve(node.entries.size());
  for (const Entry& entry : node.entries) {
    Entry item = CopyEntry(entry, pruneEmpty);
    if (pruneEmpty && IsEmptyContainer(item)) continue;
    copy->entries.push_back(std::move(Under(copy.get(), item)));
  }
  return copy;
}

std::unique_ptr<DictionaryNode> CopyNode(const DictionaryNode& node, bool pruneEmpty = false) {
  auto copy = std::make_unique<DictionaryNode>();
  for (const auto& [key, entry] : node.entries) {
    Entry item = CopyEntry(entry, pruneEmpty);
    if (pruneEmpty && IsEmptyContainer(item)) continue;
    copy->entries.emplace(key, std::move(Under(copy.get(), item)));
  }
  return copy;
}

Entry CopyEntry(const Entry& entry, bool pruneEmpty) {
  return std::visit(
      [pruneEmpty](const auto& held) -> Entry {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::unique_ptr<BinaryNode>>) {
          return CopyNode(*held);
        } else if constexpr (requires { held->entries; }) {
          return CopyNode(*held, pruneEmpty);
        } else {
          return held;
        }
      },
      entry);
}

bool NodesEqual(const BinaryNode& a, const BinaryNode& b);
bool NodesEqual(const ListNode& a, const ListNode& b);
bool NodesEqual(const DictionaryNode& a, const DictionaryNode& b);

bool EntriesEqual(const Entry& a, const Entry& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (requires { held->parent; }) {
          return NodesEqual(*held, *std::get<T>(b));
        } else {
          return held == std::get<T>(b);
        }
      },
      a);
}

bool NodesEqual(const BinaryNode& a, const BinaryNode& b) {
  return a.data == b.data;
}
bool NodesEqual(const ListNode& a, const ListNode& b) {
  return std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                    &EntriesEqual);
}
bool NodesEqual(const DictionaryNode& a, const DictionaryNode& b) {
  return std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                    [](const auto& x, const auto& y) {
                      return x.first == y.first && EntriesEqual(x.second, y.second);
                    });
}

// What a handle is to its node.
enum class Holding {
  // Made by a create function or a copy: owns its tree, moved into a
  // container it is set into.
  kOwner,
  // A parent's entry, or a tree the runtime keeps and lends: copied into a
  // container it is set into.
  kView,
};

// The members shared by binaries, dictionaries and lists. A handle is valid
// while it has a node. An owner, and a handle on a tree the runtime lends,
// keep their tree in `FRoot`.
template <class Derived, class TRecord, class TNode>
class Handle : public Object<TRecord> {
 public:
  using Object<TRecord>::Record;
  using RecordType = TRecord;
  using NodeType = TNode;

  // The runtime's view of a member function.
  template <auto Method>
  static constexpr auto Call = Object<TRecord>::template Thunk<Method>::Direct();

  // Null when the record is not one of ours.
  static Derived* From(TRecord* record) {
    if (record == nullptr || record->is_valid != Call<&Handle::IsValid>) return nullptr;
    return Object<TRecord>::template FromRecord<Derived>(record);
  }
  // A new handle that owns a new tree; the caller owns its reference.
  static TRecord* NewOwner(std::unique_ptr<TNode> root) {
    auto* handle = new Derived(Holding::kOwner, false);
    handle->FNode = root.get();
    handle->FRoot = std::move(root);
    return handle->Record();
  }
  // The node's view, made if the system holds none; the caller owns the
  // reference answered.
  static TRecord* ViewOf(TNode& node, bool readOnly) {
    if (node.view != nullptr) return Share(node.view->Record());
    auto* handle = new Derived(Holding::kView, readOnly);
    handle->FNode = &node;
    node.view = handle;
    return handle->Record();
  }

  TNode* Node() const { return FNode; }
  bool ReadOnly() const { return FReadOnly; }
  // Called by the node as it goes.
  void Lose() noexcept { FNode = nullptr; }
  // The tree goes, or the node is no longer seen through this handle: the
  // handle is invalid from now on.
  void Drop() noexcept {
    if (FRoot) {
      FNode = nullptr;
      FRoot.reset();
    } else if (FNode != nullptr) {
      if (FNode->view == this) FNode->view = nullptr;
      FNode = nullptr;
    }
  }
  // A new read-only handle on a tree the runtime keeps and lends, owned by
  // another object as far as the system can tell; the caller owns its
  // reference.
  static TRecord* NewLent(std::unique_ptr<TNode> root) {
    auto* handle = new Derived(Holding::kView, true);
    handle->FNode = root.get();
    handle->FRoot = std::move(root);
    return handle->Record();
  }
  // Owned by another object: whatever the system did not make itself.
  bool Owned() const { return FNode != nullptr && FHolding == Holding::kView; }

  // The data a container stores when this handle is set into it: an owner's
  // tree, which leaves the handle invalid, or a copy. The handle must be
  // valid. Where `target` lies in the owner's own tree, the runtime would
  // dereference the emptied handle or make its tree hold itself.
  std::unique_ptr<TNode> MoveOrCopy(const emu::Node& target, const char* entry) {
    if (FHolding == Holding::kView || !FRoot) return CopyNode(*FNode);
    for (const emu::Node* n = &target; n != nullptr; n = n->parent) {
      if (n == FRoot.get()) RuntimeCrash(entry, "a value set into its own tree");
    }
    FNode = nullptr;
    return std::move(FRoot);
  }

  // The tree, or the view, goes with the last reference.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    Drop();
    return true;
  }

 protected:
  Handle(Holding holding, bool readOnly) : FHolding(holding), FReadOnly(readOnly) {}

  // Fills the members every handle's record has.
  void FillHandle() {
    TRecord* r = Record();
    r->is_valid = Call<&Handle::IsValid>;
    r->is_owned = Call<&Handle::IsOwned>;
    if constexpr (requires { r->is_read_only; }) r->is_read_only = Call<&Handle::IsReadOnly>;
    r->is_same = Call<&Handle::IsSame>;
    r->is_equal = Call<&Handle::IsEqual>;
  }

  int IsValid() { return FNode != nullptr ? 1 : 0; }
  int IsOwned() { return Owned() ? 1 : 0; }
  int IsReadOnly() { return FReadOnly ? 1 : 0; }
  bool Writable() const { return FNode != nullptr && !FReadOnly; }
  int IsSame(TRecord* that) {
    const cef::CefRef<TRecord> taken(cef::kAdopt, that);
    const Derived* other = From(that);
    return FNode != nullptr && other != nullptr && other->FNode == FNode ? 1 : 0;
  }
  int IsEqual(TRecord* that) {
    const cef::CefRef<TRecord> taken(cef::kAdopt, that);
    const Derived* other = From(that);
    return FNode != nullptr && other != nullptr && other->FNode != nullptr &&
                   NodesEqual(*FNode, *other->FNode)
               ? 1
               : 0;
  }

  TNode* FNode = nullptr;

 private:
  std::unique_ptr<TNode> FRoot;
  Holding FHolding;
  bool FReadOnly;
};

template <class THandle>
ViewedNode<THandle>::~ViewedNode() {
  if (view != nullptr) view->Lose();
}

class BinaryValue final : public Handle<BinaryValue, cef_binary_value_t, BinaryNode> {
  friend class Handle<BinaryValue, cef_binary_value_t, BinaryNode>;

 private:
  BinaryValue(Holding holding, bool readOnly);

  cef_binary_value_t* Copy() { return FNode != nullptr ? NewOwner(CopyNode(*FNode)) : nullptr; }
  size_t GetSize() { return FNode != nullptr ? FNode->data.size() : 0; }
  size_t GetData(void* buffer, size_t bufferSize, size_t offset) {
    if (FNode == nullptr || buffer == nullptr || bufferSize == 0) return 0;
    const std::vector<unsigned char>& data = FNode->data;
    if (offset >= data.size()) return 0;
    const size_t count = std::min(bufferSize, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, count);
    return count;
  }
};

using Binary = cef::CefRef<cef_binary_value_t>;
using Dictionary = cef::CefRef<cef_dictionary_value_t>;
using List = cef::CefRef<cef_list_value_t>;

// The handle class of a record type.
template <class TRecord>
struct HandleOf;
template <>
struct HandleOf<cef_binary_value_t> {
  using type = BinaryValue;
};
template <>
struct HandleOf<cef_dictionary_value_t> {
  using type = DictionaryValue;
};
template <>
struct HandleOf<cef_list_value_t> {
  using type = ListValue;
};

// What a cef_value_t holds: simple data, or the handle it was given.
using Content =
    std::variant<std::monostate, bool, int, double, std::u16string, Binary, Dictionary, List>;

class Value final : public Object<cef_value_t> {
 public:
  explicit Value(Content content);
  static Value* From(cef_value_t* record) {
    if (record == nullptr || record->is_valid != Thunk<&Value::IsValid>::Direct()) return nullptr;
    return FromRecord<Value>(record);
  }

  // The entry a container stores for this value (a copy of simple data, a
  // handle's data moved or copied), and from then on the value holds the
  // stored entry's view. False, and nothing stored, for a handle that is not
  // valid.
  template <class TContainer, class TKey>
  bool StoreInto(TContainer& container, TKey key, const char* entry);

  // Its handle goes with the last reference.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FContent = std::monostate{};
    return true;
  }

 private:
  // The handle held, if any, as the given member's answer.
  template <class R, class F>
  R OnHandle(R otherwise, F f) const {
    return std::visit(
        [&](const auto& held) -> R {
          if constexpr (requires { held.get(); }) {
            return f(
                *HandleOf<std::remove_pointer_t<decltype(held.get())>>::type::From(held.get()));
          } else {
            return otherwise;
          }
        },
        FContent);
  }
  const emu::Node* HandleNode() const {
    return OnHandle<const emu::Node*>(nullptr,
                                      [](auto& h) -> const emu::Node* { return h.Node(); });
  }

  int IsValid() {
    return OnHandle(1, [](auto& h) { return h.Node() != nullptr ? 1 : 0; });
  }
  int IsOwned() {
    return OnHandle(0, [](auto& h) { return h.Owned() ? 1 : 0; });
  }
  int IsReadOnly() {
    return OnHandle(0, [](auto& h) { return h.ReadOnly() ? 1 : 0; });
  }
  int IsSame(cef_value_t* that) {
    const cef::CefRef<cef_value_t> taken(cef::kAdopt, that);
    if (that == Record()) return 1;
    const Value* other = From(that);
    const emu::Node* node = HandleNode();
    return other != nullptr && node != nullptr && other->HandleNode() == node ? 1 : 0;
  }
  int IsEqual(cef_value_t* that);
  cef_value_t* Copy();
  cef_value_type_t GetType() {
    return static_cast<cef_value_type_t>(static_cast<int>(FContent.index()) + VTYPE_NULL);
  }
  int GetBool() {
    const bool* value = std::get_if<bool>(&FContent);
    return value != nullptr && *value ? 1 : 0;
  }
  int GetInt() {
    const int* value = std::get_if<int>(&FContent);
    return value != nullptr ? *value : 0;
  }
  double GetDouble() {
    if (const int* value = std::get_if<int>(&FContent)) return *value;
    const double* value = std::get_if<double>(&FContent);
    return value != nullptr ? *value : 0.0;
  }
  cef_string_userfree_t GetString() {
    const std::u16string* value = std::get_if<std::u16string>(&FContent);
    return value != nullptr ? NewUserFreeString(*value) : nullptr;
  }
  template <class T>
  T* GetChild() {
    const cef::CefRef<T>* value = std::get_if<cef::CefRef<T>>(&FContent);
    return value != nullptr ? value->share() : nullptr;
  }
  int SetNull() { return Put(std::monostate{}); }
  int SetBool(int value) { return Put(value != 0); }
  int SetInt(int value) { return Put(value); }
  int SetDouble(double value) { return Put(value); }
  int SetString(const cef_string_t* value) { return Put(ThroughUtf8(CopyString(value))); }
  // The value keeps the handle itself: its data stays where it is.
  template <class T>
  int SetChild(T* value) {
    cef::CefRef<T> taken(cef::kAdopt, value);
    if (HandleOf<T>::type::From(value) == nullptr) return 0;
    return Put(std::move(taken));
  }
  int Put(Content content) {
    FContent = std::move(content);
    return 1;
  }

  Content FContent;
};

// The members shared by dictionaries (TKey: a key string) and lists (TKey: an
// index): Derived provides Find(key) and Put(key, entry).
template <class Derived, class TRecord, class TNode, class TKey>
class Container : public Handle<Derived, TRecord, TNode> {
  using Base = Handle<Derived, TRecord, TNode>;

 public:
  using Base::Record;
  template <auto Method>
  static constexpr auto Call = Base::template Call<Method>;

  // Stores `entry` at `key`, where the handle is writable.
  int Store(TKey key, Entry entry) {
    if (!this->Writable()) return 0;
    Self().Put(key, std::move(entry));
    return 1;
  }
  // Stores the data of a valid handle, moved or copied; answers the node
  // stored, or null.
  template <class THandle>
  typename THandle::NodeType* StoreHandle(TKey key, THandle& passed, const char* entry) {
    if (!this->Writable() || passed.Node() == nullptr) return nullptr;
    auto node = passed.MoveOrCopy(*this->FNode, entry);
    auto* stored = node.get();
    Self().Put(key, Entry(std::move(node)));
    return stored;
  }

 protected:
  using Base::Base;

  cef_value_type_t GetType(TKey key) { return TypeOf(Self().Find(key)); }
  cef_value_t* GetValue(TKey key);
  int GetBool(TKey key) { return BoolOf(Self().Find(key)); }
  int GetInt(TKey key) { return IntOf(Self().Find(key)); }
  double GetDouble(TKey key) { return DoubleOf(Self().Find(key)); }
  cef_string_userfree_t GetString(TKey key) { return StringOf(Self().Find(key)); }
  template <class T>
  T* GetChild(TKey key) {
    using H = typename HandleOf<T>::type;
    const auto* node = As<std::unique_ptr<typename H::NodeType>>(Self().Find(key));
    return node != nullptr ? H::ViewOf(**node, this->ReadOnly()) : nullptr;
  }
  int SetValue(TKey key, cef_value_t* value) {
    const cef::CefRef<cef_value_t> taken(cef::kAdopt, value);
    Value* passed = Value::From(value);
    return passed != nullptr && passed->StoreInto(Self(), key, Derived::kSetValueEntry) ? 1 : 0;
  }
  int SetNull(TKey key) { return Store(key, std::monostate{}); }
  int SetBool(TKey key, int value) { return Store(key, value != 0); }
  int SetInt(TKey key, int value) { return Store(key, value); }
  int SetDouble(TKey key, double value) { return Store(key, value); }
  int SetString(TKey key, const cef_string_t* value) {
    return this->Writable() ? Store(key, ThroughUtf8(CopyString(value))) : 0;
  }
  template <class T>
  int SetChild(TKey key, T* value) {
    const cef::CefRef<T> taken(cef::kAdopt, value);
    auto* passed = HandleOf<T>::type::From(value);
    return passed != nullptr && StoreHandle(key, *passed, Derived::template kSetEntry<T>) != nullptr
               ? 1
               : 0;
  }

  // Fills the members common to both tables.
  void FillCommon() {
    this->FillHandle();
    TRecord* r = Record();
    r->get_type = Call<&Container::GetType>;
    r->get_value = Call<&Container::GetValue>;
    r->get_bool = Call<&Container::GetBool>;
    r->get_int = Call<&Container::GetInt>;
    r->get_double = Call<&Container::GetDouble>;
    r->get_string = Call<&Container::GetString>;
    r->get_binary = Call<&Container::template GetChild<cef_binary_value_t>>;
    r->get_dictionary = Call<&Container::template GetChild<cef_dictionary_value_t>>;
    r->get_list = Call<&Container::template GetChild<cef_list_value_t>>;
    r->set_value = Call<&Container::SetValue>;
    r->set_null = Call<&Container::SetNull>;
    r->set_bool = Call<&Container::SetBool>;
    r->set_int = Call<&Container::SetInt>;
    r->set_double = Call<&Container::SetDouble>;
    r->set_string = Call<&Container::SetString>;
    r->set_binary = Call<&Container::template SetChild<cef_binary_value_t>>;
    r->set_dictionary = Call<&Container::template SetChild<cef_dictionary_value_t>>;
    r->set_list = Call<&Container::template SetChild<cef_list_value_t>>;
  }

 private:
  Derived& Self() { return *static_cast<Derived*>(this); }
};

class ListValue final : public Container<ListValue, cef_list_value_t, ListNode, size_t> {
  friend class Handle<ListValue, cef_list_value_t, ListNode>;
  friend class Container<ListValue, cef_list_value_t, ListNode, size_t>;

 public:
  static constexpr const char* kSetValueEntry = "cef_list_value_t.set_value";
  template <class T>
  static constexpr const char* kSetEntry =
      std::is_same_v<T, cef_binary_value_t>       ? "cef_list_value_t.set_binary"
      : std::is_same_v<T, cef_dictionary_value_t> ? "cef_list_value_t.set_dictionary"
                                                  : "cef_list_value_t.set_list";

  const Entry* Find(size_t index) const {
    return FNode != nullptr && index < FNode->entries.size() ? &FNode->entries[index] : nullptr;
  }
  // Setting past the end grows the list with nulls; the entry replaced goes.
  void Put(size_t index, Entry entry) {
    std::vector<Entry>& entries = FNode->entries;
    if (index >= entries.size()) entries.resize(index + 1);
    entries[index] = std::move(Under(FNode, entry));
  }

 private:
  ListValue(Holding holding, bool readOnly);

  cef_list_value_t* Copy() { return FNode != nullptr ? NewOwner(CopyNode(*FNode)) : nullptr; }
  // The runtime removes the entries past the new size from the last one down
  // while the index is not below the size: for size 0 an unsigned index
  // never is, and the call never returns.
  int SetSize(size_t size) {
    if (!Writable()) return 0;
    if (size == 0 && !FNode->entries.empty()) {
      RuntimeCrash("cef_list_value_t.set_size", "set_size(0) on a list that is not empty");
    }
    FNode->entries.resize(size);
    return 1;
  }
  size_t GetSize() { return FNode != nullptr ? FNode->entries.size() : 0; }
  int Clear() {
    if (!Writable()) return 0;
    FNode->entries.clear();
    return 1;
  }
  // The entries after it move down, their views with them.
  int Remove(size_t index) {
    if (!Writable() || index >= FNode->entries.size()) return 0;
    FNode->entries.erase(FNode->entries.begin() + static_cast<std::ptrdiff_t>(index));
    return 1;
  }
};

class DictionaryValue final : public Container<DictionaryValue, cef_dictionary_value_t,
                                               DictionaryNode, const cef_string_t*> {
  friend class Handle<DictionaryValue, cef_dictionary_value_t, DictionaryNode>;
  friend class Container<DictionaryValue, cef_dictionary_value_t, DictionaryNode,
                         const cef_string_t*>;

 public:
  static constexpr const char* kSetValueEntry = "cef_dictionary_value_t.set_value";
  template <class T>
  static constexpr const char* kSetEntry =
      std::is_same_v<T, cef_binary_value_t>       ? "cef_dictionary_value_t.set_binary"
      : std::is_same_v<T, cef_dictionary_value_t> ? "cef_dictionary_value_t.set_dictionary"
                                                  : "cef_dictionary_value_t.set_list";

  const Entry* Find(const cef_string_t* key) const {
    if (FNode == nullptr) return nullptr;
    const auto found = FNode->entries.find(CopyString(key));
    return found != FNode->entries.end() ? &found->second : nullptr;
  }
  void Put(const cef_string_t* key, Entry entry) {
    FNode->entries[CopyString(key)] = std::move(Under(FNode, entry));
  }

 private:
  DictionaryValue(Holding holding, bool readOnly);

  cef_dictionary_value_t* Copy(int excludeEmptyChildren) {
    return FNode != nullptr ? NewOwner(CopyNode(*FNode, excludeEmptyChildren != 0)) : nullptr;
  }
  size_t GetSize() { return FNode != nullptr ? FNode->entries.size() : 0; }
  int Clear() {
    if (!Writable()) return 0;
    FNode->entries.clear();
    return 1;
  }
  int HasKey(const cef_string_t* key) { return Find(key) != nullptr ? 1 : 0; }
  int GetKeys(cef_string_list_t keys) {
    if (FNode == nullptr || keys == nullptr) return 0;
    for (const auto& entry : FNode->entries) AppendToList(keys, entry.first);
    return 1;
  }
  int Remove(const cef_string_t* key) {
    return Writable() && FNode->entries.erase(CopyString(key)) != 0 ? 1 : 0;
  }
};

BinaryValue::BinaryValue(Holding holding, bool readOnly) : Handle(holding, readOnly) {
  FillHandle();
  cef_binary_value_t* r = Record();
  r->copy = Call<&BinaryValue::Copy>;
  r->get_size = Call<&BinaryValue::GetSize>;
  r->get_data = Call<&BinaryValue::GetData>;
}

ListValue::ListValue(Holding holding, bool readOnly) : Container(holding, readOnly) {
  FillCommon();
  cef_list_value_t* r = Record();
  r->copy = Call<&ListValue::Copy>;
  r->set_size = Call<&ListValue::SetSize>;
  r->get_size = Call<&ListValue::GetSize>;
  r->clear = Call<&ListValue::Clear>;
  r->remove = Call<&ListValue::Remove>;
}

DictionaryValue::DictionaryValue(Holding holding, bool readOnly) : Container(holding, readOnly) {
  FillCommon();
  cef_dictionary_value_t* r = Record();
  r->copy = Call<&DictionaryValue::Copy>;
  r->get_size = Call<&DictionaryValue::GetSize>;
  r->clear = Call<&DictionaryValue::Clear>;
  r->has_key = Call<&DictionaryValue::HasKey>;
  r->get_keys = Call<&DictionaryValue::GetKeys>;
  r->remove = Call<&DictionaryValue::Remove>;
}

Value::Value(Content content) : FContent(std::move(content)) {
  cef_value_t* r = Record();
  r->is_valid = &Thunk<&Value::IsValid>::Call;
  r->is_owned = &Thunk<&Value::IsOwned>::Call;
  r->is_read_only = &Thunk<&Value::IsReadOnly>::Call;
  r->is_same = &Thunk<&Value::IsSame>::Call;
  r->is_equal = &Thunk<&Value::IsEqual>::Call;
  r->copy = &Thunk<&Value::Copy>::Call;
  r->get_type = &Thunk<&Value::GetType>::Call;
  r->get_bool = &Thunk<&Value::GetBool>::Call;
  r->get_int = &Thunk<&Value::GetInt>::Call;
  r->get_double = &Thunk<&Value::GetDouble>::Call;
  r->get_string = &Thunk<&Value::GetString>::Call;
  r->get_binary = &Thunk<&Value::GetChild<cef_binary_value_t>>::Call;
  r->get_dictionary = &Thunk<&Value::GetChild<cef_dictionary_value_t>>::Call;
  r->get_list = &Thunk<&Value::GetChild<cef_list_value_t>>::Call;
  r->set_null = &Thunk<&Value::SetNull>::Call;
  r->set_bool = &Thunk<&Value::SetBool>::Call;
  r->set_int = &Thunk<&Value::SetInt>::Call;
  r->set_double = &Thunk<&Value::SetDouble>::Call;
  r->set_string = &Thunk<&Value::SetString>::Call;
  r->set_binary = &Thunk<&Value::SetChild<cef_binary_value_t>>::Call;
  r->set_dictionary = &Thunk<&Value::SetChild<cef_dictionary_value_t>>::Call;
  r->set_list = &Thunk<&Value::SetChild<cef_list_value_t>>::Call;
}

int Value::IsEqual(cef_value_t* that) {
  const cef::CefRef<cef_value_t> taken(cef::kAdopt, that);
  const Value* other = From(that);
  if (other == nullptr || other->FContent.index() != FContent.index()) return 0;
  return std::visit(
      [other](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (requires { held.get(); }) {
          using H = typename HandleOf<std::remove_pointer_t<decltype(held.get())>>::type;
          const auto* a = H::From(held.get())->Node();
          const auto* b = H::From(std::get<T>(other->FContent).get())->Node();
          return a != nullptr && b != nullptr && NodesEqual(*a, *b) ? 1 : 0;
        } else {
          return held == std::get<T>(other->FContent) ? 1 : 0;
        }
      },
      FContent);
}

// A handle's data is copied into a new owner; an invalid one copies as null.
cef_value_t* Value::Copy() {
  Content copy = std::visit(
      [](const auto& held) -> Content {
        using T = std::decay_t<decltype(held)>;
        if constexpr (requires { held.get(); }) {
          using H = typename HandleOf<std::remove_pointer_t<decltype(held.get())>>::type;
          const auto* node = H::From(held.get())->Node();
          if (node == nullptr) return std::monostate{};
          return T(cef::kAdopt, H::NewOwner(CopyNode(*node)));
        } else {
          return held;
        }
      },
      FContent);
  return (new Value(std::move(copy)))->Record();
}

template <class TContainer, class TKey>
bool Value::StoreInto(TContainer& container, TKey key, const char* entry) {
  return std::visit(
      [&](auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        if constexpr (requires { held.get(); }) {
          using H = typename HandleOf<std::remove_pointer_t<decltype(held.get())>>::type;
          auto* stored = container.StoreHandle(key, *H::From(held.get()), entry);
          if (stored == nullptr) return false;
          // Assigned last: the old handle may be the last reference on its
          // data's former owner.
          FContent = T(cef::kAdopt, H::ViewOf(*stored, container.ReadOnly()));
          return true;
        } else {
          return container.Store(key, Entry(held)) != 0;
        }
      },
      FContent);
}

template <class Derived, class TRecord, class TNode, class TKey>
cef_value_t* Container<Derived, TRecord, TNode, TKey>::GetValue(TKey key) {
  const Entry* entry = Self().Find(key);
  if (entry == nullptr) return nullptr;
  const bool readOnly = this->ReadOnly();
  Content content = std::visit(
      [readOnly](const auto& held) -> Content {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::unique_ptr<BinaryNode>>) {
          return Binary(cef::kAdopt, BinaryValue::ViewOf(*held, readOnly));
        } else if constexpr (std::is_same_v<T, std::unique_ptr<DictionaryNode>>) {
          return Dictionary(cef::kAdopt, DictionaryValue::ViewOf(*held, readOnly));
        } else if constexpr (std::is_same_v<T, std::unique_ptr<ListNode>>) {
          return List(cef::kAdopt, ListValue::ViewOf(*held, readOnly));
        } else {
          return held;
        }
      },
      *entry);
  return (new Value(std::move(content)))->Record();
}

// A message with a name and an argument list of its own, which it answers
// through one view.
class ProcessMessage final : public Object<cef_process_message_t> {
 public:
  ProcessMessage(std::u16string name, std::unique_ptr<ListNode> arguments, bool readOnly)
      : FName(std::move(name)), FRoot(std::move(arguments)), FReadOnly(readOnly) {
    FArguments = List(cef::kAdopt, ListValue::ViewOf(*FRoot, readOnly));
    cef_process_message_t* r = Record();
    r->is_valid = &Thunk<&ProcessMessage::IsValid>::Call;
    r->is_read_only = &Thunk<&ProcessMessage::IsReadOnly>::Call;
    r->copy = &Thunk<&ProcessMessage::Copy>::Call;
    r->get_name = &Thunk<&ProcessMessage::GetName>::Call;
    r->get_argument_list = &Thunk<&ProcessMessage::GetArgumentList>::Call;
  }
  static ProcessMessage* From(cef_process_message_t* record) {
    if (record == nullptr || record->is_valid != Thunk<&ProcessMessage::IsValid>::Direct()) {
      return nullptr;
    }
    return FromRecord<ProcessMessage>(record);
  }
  bool Valid() const { return FRoot != nullptr; }
  const std::u16string& Name() const { return FName; }
  const std::vector<Entry>& Arguments() const { return FRoot->entries; }
  void Detach() {
    FRoot.reset();
    FArguments = List();
  }

  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    Detach();
    std::u16string().swap(FName);
    return true;
  }

 private:
  int IsValid() { return Valid() ? 1 : 0; }
  int IsReadOnly() { return FReadOnly ? 1 : 0; }
  // A copy is the sender's own: valid and writable.
  cef_process_message_t* Copy() {
    if (!Valid()) return nullptr;
    return (new ProcessMessage(FName, CopyNode(*FRoot), false))->Record();
  }
  cef_string_userfree_t GetName() { return Valid() ? NewUserFreeString(FName) : nullptr; }
  cef_list_value_t* GetArgumentList() { return Valid() ? FArguments.share() : nullptr; }

  std::u16string FName;
  std::unique_ptr<ListNode> FRoot;
  List FArguments;
  bool FReadOnly;
};

// The channel's values and ours have the same types in the same order. A
// dictionary keeps its keys in order, the last of equal keys winning.
Entry FromChannel(const channel::Value& value) {
  struct Converter {
    Entry operator()(std::monostate) const { return std::monostate{}; }
    Entry operator()(bool b) const { return b; }
    Entry operator()(int32_t i) const { return static_cast<int>(i); }
    Entry operator()(double d) const { return d; }
    Entry operator()(const std::u16string& s) const { return ThroughUtf8(s); }
    Entry operator()(const channel::Binary& b) const {
      auto node = std::make_unique<BinaryNode>();
      node->data = b;
      return node;
    }
    Entry operator()(const channel::Dictionary& d) const {
      auto node = std::make_unique<DictionaryNode>();
      for (const auto& [key, item] : d) {
        Entry entry = FromChannel(item);
        node->entries.insert_or_assign(key, std::move(Under(node.get(), entry)));
      }
      return node;
    }
    Entry operator()(const channel::List& l) const {
      auto node = std::make_unique<ListNode>();
      node->entries.reserve(l.size());
      for (const channel::Value& item : l) {
        Entry entry = FromChannel(item);
        node->entries.push_back(std::move(Under(node.get(), entry)));
      }
      return node;
    }
  };
  return std::visit(Converter{}, value.Data);
}

channel::Value ToChannel(const Entry& entry) {
  struct Converter {
    channel::Value operator()(std::monostate) const { return {}; }
    channel::Value operator()(bool b) const { return {b}; }
    channel::Value operator()(int i) const { return {static_cast<int32_t>(i)}; }
    channel::Value operator()(double d) const { return {d}; }
    channel::Value operator()(const std::u16string& s) const { return {s}; }
    channel::Value operator()(const std::unique_ptr<BinaryNode>& b) const { return {b->data}; }
    channel::Value operator()(const std::unique_ptr<DictionaryNode>& d) const {
      channel::Dictionary out;
      for (const auto& [key, item] : d->entries) out.emplace_back(key, ToChannel(item));
      return {std::move(out)};
    }
    channel::Value operator()(const std::unique_ptr<ListNode>& l) const {
      channel::List out;
      for (const Entry& item : l->entries) out.push_back(ToChannel(item));
      return {std::move(out)};
    }
  };
  return std::visit(Converter{}, entry);
}

}  // namespace

cef_list_value_t* NewListValue() {
  return ListValue::NewOwner(std::make_unique<ListNode>());
}

cef_list_value_t* NewLentList() {
  return ListValue::NewLent(std::make_unique<ListNode>());
}

void EndLending(cef_list_value_t* list) {
  if (ListValue* ours = ListValue::From(list)) ours->Drop();
}

cef_process_message_t* NewProcessMessage(const channel::Message& message, bool received) {
  auto arguments = std::make_unique<ListNode>();
  arguments->entries.reserve(message.Arguments.size());
  for (const channel::Value& value : message.Arguments) {
    Entry entry = FromChannel(value);
    arguments->entries.push_back(std::move(Under(arguments.get(), entry)));
  }
  return (new ProcessMessage(message.Name, std::move(arguments), received))->Record();
}

void EndDelivery(cef_process_message_t* message) {
  if (ProcessMessage* ours = ProcessMessage::From(message)) ours->Detach();
}

// Null for an invalid message too: the runtime sends none.
std::optional<channel::Message> ToChannelMessage(cef_process_message_t* message) {
  const ProcessMessage* ours = ProcessMessage::From(message);
  if (ours == nullptr || !ours->Valid()) return std::nullopt;
  channel::Message out{ours->Name(), {}};
  for (const Entry& entry : ours->Arguments()) out.Arguments.push_back(ToChannel(entry));
  return out;
}

}  // namespace emu

// An empty name is taken as it is; only a missing one is refused.
cef_process_message_t* cef_process_message_create(const cef_string_t* name) {
  if (name == nullptr) return nullptr;
  try {
    return (new emu::ProcessMessage(emu::CopyString(name), std::make_unique<emu::ListNode>(),
                                    false))
        ->Record();
  } catch (...) {
    return nullptr;
  }
}

cef_value_t* cef_value_create() {
  try {
    return (new emu::Value(std::monostate{}))->Record();
  } catch (...) {
    return nullptr;
  }
}

cef_binary_value_t* cef_binary_value_create(const void* data, size_t data_size) {
  if (data == nullptr || data_size == 0) return nullptr;
  try {
    const auto* bytes = static_cast<const unsigned char*>(data);
    auto node = std::make_unique<emu::BinaryNode>();
    node->data.assign(bytes, bytes + data_size);
    return emu::BinaryValue::NewOwner(std::move(node));
  } catch (...) {
    return nullptr;
  }
}

cef_dictionary_value_t* cef_dictionary_value_create() {
  try {
    return emu::DictionaryValue::NewOwner(std::make_unique<emu::DictionaryNode>());
  } catch (...) {
    return nullptr;
  }
}

cef_list_value_t* cef_list_value_create() {
  try {
    return emu::NewListValue();
  } catch (...) {
    return nullptr;
  }
}

cef_process_message_t* emu_create_received_message(const char* utf8_name,
                                                   const char* utf8_string_argument_or_null) {
  if (utf8_name == nullptr) return nullptr;
  try {
    channel::Message message{utf::ToUtf16(utf8_name), {}};
    if (utf8_string_argument_or_null != nullptr) {
      message.Arguments.push_back({utf::ToUtf16(utf8_string_argument_or_null)});
    }
    return emu::NewProcessMessage(message, true);
  } catch (...) {
    return nullptr;
  }
}

void emu_end_delivery(cef_process_message_t* message) {
  emu::EndDelivery(message);
}
