// Values: simple values, binary values, dictionaries, lists and process
// messages, as the runtime keeps them.
//
// A container holds typed entries. Setting a binary, dictionary or list entry
// takes the reference the passed object carries and stores a deep copy that
// the container owns (is_owned answers 1 on it); the passed object stays
// valid and independent. A getter of such an entry answers a new reference to
// the stored object, so that changes made through it show in the container.
// Every object passed in must be one of the emulator's own: another one is
// refused (the setter answers 0). Strings are kept as UTF-8, as the runtime
// keeps them: a lone surrogate reads back as U+FFFD.
//
// A received message's arguments are read-only (every change answers 0);
// once delivered they are invalid: empty, and still read-only.
#include <algorithm>
#include <cstring>
#include <variant>

#include "base/utf.h"
#include "emulator/emulator.h"

namespace emu {

namespace {

using Binary = cef::CefRef<cef_binary_value_t>;
using Dictionary = cef::CefRef<cef_dictionary_value_t>;
using List = cef::CefRef<cef_list_value_t>;

// A typed entry; its index plus VTYPE_NULL is its value type.
using Entry =
    std::variant<std::monostate, bool, int, double, std::u16string, Binary, Dictionary, List>;

Binary CopyBinary(cef_binary_value_t* record, bool owned);
Dictionary CopyDictionary(cef_dictionary_value_t* record, bool owned, bool excludeEmpty);
List CopyList(cef_list_value_t* record, bool owned);
cef_value_t* NewValue(Entry entry);
bool EntriesEqual(const Entry& a, const Entry& b);
// A copy whose containers and binaries are new objects owned by the holder.
Entry CopyEntry(const Entry& entry, bool excludeEmpty = false);

cef_value_type_t TypeOf(const Entry* entry) {
  if (entry == nullptr) return VTYPE_INVALID;
  return static_cast<cef_value_type_t>(static_cast<int>(entry->index()) + VTYPE_NULL);
}

template <class T>
const T* As(const Entry* entry) {
  return entry != nullptr ? std::get_if<T>(entry) : nullptr;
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
template <class T>
T* ChildOf(const Entry* entry) {
  const cef::CefRef<T>* value = As<cef::CefRef<T>>(entry);
  return value != nullptr && *value ? value->share() : nullptr;
}

// Takes the passed object's reference and makes an owned copy of it.
bool TakeCopy(cef_binary_value_t* passed, Entry& out) {
  const Binary taken(cef::kAdopt, passed);
  Binary copy = CopyBinary(taken.get(), true);
  if (!copy) return false;
  out = std::move(copy);
  return true;
}
bool TakeCopy(cef_dictionary_value_t* passed, Entry& out) {
  const Dictionary taken(cef::kAdopt, passed);
  Dictionary copy = CopyDictionary(taken.get(), true, false);
  if (!copy) return false;
  out = std::move(copy);
  return true;
}
bool TakeCopy(cef_list_value_t* passed, Entry& out) {
  const List taken(cef::kAdopt, passed);
  List copy = CopyList(taken.get(), true);
  if (!copy) return false;
  out = std::move(copy);
  return true;
}

class BinaryValue final : public Object<cef_binary_value_t> {
 public:
  BinaryValue(std::vector<unsigned char> data, bool owned) : FData(std::move(data)), FOwned(owned) {
    cef_binary_value_t* r = Record();
    r->is_valid = &Thunk<&BinaryValue::IsValid>::Call;
    r->is_owned = &Thunk<&BinaryValue::IsOwned>::Call;
    r->is_same = &Thunk<&BinaryValue::IsSame>::Call;
    r->is_equal = &Thunk<&BinaryValue::IsEqual>::Call;
    r->copy = &Thunk<&BinaryValue::Copy>::Call;
    r->get_size = &Thunk<&BinaryValue::GetSize>::Call;
    r->get_data = &Thunk<&BinaryValue::GetData>::Call;
  }
  // Null when the record is not one of ours.
  static BinaryValue* From(cef_binary_value_t* record) {
    if (record == nullptr || record->is_valid != Thunk<&BinaryValue::IsValid>::Direct()) {
      return nullptr;
    }
    return FromRecord<BinaryValue>(record);
  }
  const std::vector<unsigned char>& Data() const { return FData; }

 private:
  int IsValid() { return 1; }
  int IsOwned() { return FOwned ? 1 : 0; }
  int IsSame(cef_binary_value_t* that) {
    const Binary taken(cef::kAdopt, that);
    return that == Record() ? 1 : 0;
  }
  int IsEqual(cef_binary_value_t* that) {
    const Binary taken(cef::kAdopt, that);
    const BinaryValue* other = From(that);
    return other != nullptr && other->FData == FData ? 1 : 0;
  }
  cef_binary_value_t* Copy() { return CopyBinary(Record(), false).detach(); }
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    std::vector<unsigned char>().swap(FData);
    return true;
  }
  size_t GetSize() { return FData.size(); }
  size_t GetData(void* buffer, size_t bufferSize, size_t offset) {
    if (buffer == nullptr || bufferSize == 0 || offset >= FData.size()) return 0;
    const size_t count = std::min(bufferSize, FData.size() - offset);
    std::memcpy(buffer, FData.data() + offset, count);
    return count;
  }

  std::vector<unsigned char> FData;
  bool FOwned;
};

class Value final : public Object<cef_value_t> {
 public:
  explicit Value(Entry entry) : FEntry(std::move(entry)) {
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
    r->get_binary = &Thunk<&Value::GetBinary>::Call;
    r->get_dictionary = &Thunk<&Value::GetDictionary>::Call;
    r->get_list = &Thunk<&Value::GetList>::Call;
    r->set_null = &Thunk<&Value::SetNull>::Call;
    r->set_bool = &Thunk<&Value::SetBool>::Call;
    r->set_int = &Thunk<&Value::SetInt>::Call;
    r->set_double = &Thunk<&Value::SetDouble>::Call;
    r->set_string = &Thunk<&Value::SetString>::Call;
    r->set_binary = &Thunk<&Value::SetChild<cef_binary_value_t>>::Call;
    r->set_dictionary = &Thunk<&Value::SetChild<cef_dictionary_value_t>>::Call;
    r->set_list = &Thunk<&Value::SetChild<cef_list_value_t>>::Call;
  }
  static Value* From(cef_value_t* record) {
    if (record == nullptr || record->is_valid != Thunk<&Value::IsValid>::Direct()) return nullptr;
    return FromRecord<Value>(record);
  }
  const Entry& Get() const { return FEntry; }

  // Its children go with the last reference.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FEntry = std::monostate{};
    return true;
  }

 private:
  int IsValid() { return 1; }
  int IsOwned() { return 0; }
  int IsReadOnly() { return 0; }
  int IsSame(cef_value_t* that) {
    const cef::CefRef<cef_value_t> taken(cef::kAdopt, that);
    return that == Record() ? 1 : 0;
  }
  int IsEqual(cef_value_t* that) {
    const cef::CefRef<cef_value_t> taken(cef::kAdopt, that);
    const Value* other = From(that);
    return other != nullptr && EntriesEqual(FEntry, other->FEntry) ? 1 : 0;
  }
  cef_value_t* Copy() { return NewValue(CopyEntry(FEntry)); }
  cef_value_type_t GetType() { return TypeOf(&FEntry); }
  int GetBool() { return BoolOf(&FEntry); }
  int GetInt() { return IntOf(&FEntry); }
  double GetDouble() { return DoubleOf(&FEntry); }
  cef_string_userfree_t GetString() { return StringOf(&FEntry); }
  cef_binary_value_t* GetBinary() { return ChildOf<cef_binary_value_t>(&FEntry); }
  cef_dictionary_value_t* GetDictionary() { return ChildOf<cef_dictionary_value_t>(&FEntry); }
  cef_list_value_t* GetList() { return ChildOf<cef_list_value_t>(&FEntry); }
  int SetNull() { return Put(std::monostate{}); }
  int SetBool(int value) { return Put(value != 0); }
  int SetInt(int value) { return Put(value); }
  int SetDouble(double value) { return Put(value); }
  int SetString(const cef_string_t* value) { return Put(ThroughUtf8(CopyString(value))); }
  template <class T>
  int SetChild(T* value) {
    Entry entry;
    return TakeCopy(value, entry) ? Put(std::move(entry)) : 0;
  }
  int Put(Entry entry) {
    FEntry = std::move(entry);
    return 1;
  }

  Entry FEntry;
};

// The members shared by dictionaries (TKey: a key string) and lists (TKey:
// an index): Derived provides Find(key) and Put(key, entry).
template <class Derived, class TRecord, class TKey>
class Container : public Object<TRecord> {
 public:
  using Object<TRecord>::Record;

  // Makes this container and every container in it read-only.
  void MakeReadOnly() {
    FReadOnly = true;
    Self().ForEachChild([](auto& child) { child.MakeReadOnly(); });
  }
  // Makes this container and every container in it invalid and empty.
  void Detach() {
    FReadOnly = true;
    FDetached = true;
    Self().ForEachChild([](auto& child) { child.Detach(); });
    Self().Empty();
  }

 protected:
  int IsValid() { return FDetached ? 0 : 1; }
  int IsOwned() { return FOwned ? 1 : 0; }
  int IsReadOnly() { return FReadOnly ? 1 : 0; }
  bool Writable() const { return !FReadOnly; }
  int IsSame(TRecord* that) {
    const cef::CefRef<TRecord> taken(cef::kAdopt, that);
    return that == Record() ? 1 : 0;
  }
  int IsEqual(TRecord* that) {
    const cef::CefRef<TRecord> taken(cef::kAdopt, that);
    const Derived* other = Derived::From(that);
    return other != nullptr && other->Equals(*static_cast<Derived*>(this)) ? 1 : 0;
  }
  cef_value_type_t GetType(TKey key) { return TypeOf(Self().Find(key)); }
  cef_value_t* GetValue(TKey key) {
    const Entry* entry = Self().Find(key);
    return entry != nullptr ? NewValue(*entry) : nullptr;
  }
  int GetBool(TKey key) { return BoolOf(Self().Find(key)); }
  int GetInt(TKey key) { return IntOf(Self().Find(key)); }
  double GetDouble(TKey key) { return DoubleOf(Self().Find(key)); }
  cef_string_userfree_t GetString(TKey key) { return StringOf(Self().Find(key)); }
  cef_binary_value_t* GetBinary(TKey key) { return ChildOf<cef_binary_value_t>(Self().Find(key)); }
  cef_dictionary_value_t* GetDictionary(TKey key) {
    return ChildOf<cef_dictionary_value_t>(Self().Find(key));
  }
  cef_list_value_t* GetList(TKey key) { return ChildOf<cef_list_value_t>(Self().Find(key)); }
  int SetValue(TKey key, cef_value_t* value) {
    const cef::CefRef<cef_value_t> taken(cef::kAdopt, value);
    const Value* passed = Value::From(value);
    return passed != nullptr ? Store(key, CopyEntry(passed->Get())) : 0;
  }
  int SetNull(TKey key) { return Store(key, std::monostate{}); }
  int SetBool(TKey key, int value) { return Store(key, value != 0); }
  int SetInt(TKey key, int value) { return Store(key, value); }
  int SetDouble(TKey key, double value) { return Store(key, value); }
  int SetString(TKey key, const cef_string_t* value) {
    return Writable() ? Store(key, ThroughUtf8(CopyString(value))) : 0;
  }
  template <class T>
  int SetChild(TKey key, T* value) {
    Entry entry;
    return TakeCopy(value, entry) ? Store(key, std::move(entry)) : 0;
  }
  int Store(TKey key, Entry entry) { return Writable() ? Self().Put(key, std::move(entry)) : 0; }

  // Fills the members common to both tables.
  void FillCommon() {
    TRecord* r = Record();
    r->is_valid = Call<&Container::IsValid>;
    r->is_owned = Call<&Container::IsOwned>;
    r->is_read_only = Call<&Container::IsReadOnly>;
    r->is_same = Call<&Container::IsSame>;
    r->is_equal = Call<&Container::IsEqual>;
    r->get_type = Call<&Container::GetType>;
    r->get_value = Call<&Container::GetValue>;
    r->get_bool = Call<&Container::GetBool>;
    r->get_int = Call<&Container::GetInt>;
    r->get_double = Call<&Container::GetDouble>;
    r->get_string = Call<&Container::GetString>;
    r->get_binary = Call<&Container::GetBinary>;
    r->get_dictionary = Call<&Container::GetDictionary>;
    r->get_list = Call<&Container::GetList>;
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

  // The runtime's view of a member function.
  template <auto Method>
  static constexpr auto Call = Object<TRecord>::template Thunk<Method>::Direct();

  bool FOwned = false;
  bool FReadOnly = false;
  bool FDetached = false;

 private:
  Derived& Self() { return *static_cast<Derived*>(this); }
};

class ListValue;
class DictionaryValue;
ListValue* ListOf(const Entry& entry);
DictionaryValue* DictionaryOf(const Entry& entry);

class ListValue final : public Container<ListValue, cef_list_value_t, size_t> {
  friend class Container<ListValue, cef_list_value_t, size_t>;

 public:
  ListValue(std::vector<Entry> entries, bool owned) : FEntries(std::move(entries)) {
    FOwned = owned;
    FillCommon();
    cef_list_value_t* r = Record();
    r->copy = Call<&ListValue::Copy>;
    r->set_size = Call<&ListValue::SetSize>;
    r->get_size = Call<&ListValue::GetSize>;
    r->clear = Call<&ListValue::Clear>;
    r->remove = Call<&ListValue::Remove>;
  }
  static ListValue* From(cef_list_value_t* record) {
    if (record == nullptr || record->is_valid != Call<&ListValue::IsValid>) return nullptr;
    return FromRecord<ListValue>(record);
  }
  const std::vector<Entry>& Entries() const { return FEntries; }
  bool Equals(const ListValue& other) const {
    return std::equal(FEntries.begin(), FEntries.end(), other.FEntries.begin(),
                      other.FEntries.end(), &EntriesEqual);
  }

  // Its entries go with the last reference.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    Empty();
    return true;
  }

  template <class F>
  void ForEachChild(F f) {
    for (const Entry& entry : FEntries) {
      if (ListValue* list = ListOf(entry)) f(*list);
      if (DictionaryValue* dictionary = DictionaryOf(entry)) f(*dictionary);
    }
  }
  void Empty() { std::vector<Entry>().swap(FEntries); }

 private:
  const Entry* Find(size_t index) const {
    return index < FEntries.size() ? &FEntries[index] : nullptr;
  }
  // Setting past the end grows the list with nulls.
  int Put(size_t index, Entry entry) {
    if (index >= FEntries.size()) FEntries.resize(index + 1);
    FEntries[index] = std::move(entry);
    return 1;
  }
  cef_list_value_t* Copy() { return CopyList(Record(), false).detach(); }
  int SetSize(size_t size) {
    if (!Writable()) return 0;
    FEntries.resize(size);
    return 1;
  }
  size_t GetSize() { return FEntries.size(); }
  int Clear() {
    if (!Writable()) return 0;
    FEntries.clear();
    return 1;
  }
  int Remove(size_t index) {
    if (!Writable() || index >= FEntries.size()) return 0;
    FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(index));
    return 1;
  }

  std::vector<Entry> FEntries;
};

class DictionaryValue final
    : public Container<DictionaryValue, cef_dictionary_value_t, const cef_string_t*> {
  friend class Container<DictionaryValue, cef_dictionary_value_t, const cef_string_t*>;

 public:
  // Keys in order, as the runtime keeps them.
  using Map = std::map<std::u16string, Entry>;

  DictionaryValue(Map entries, bool owned) : FEntries(std::move(entries)) {
    FOwned = owned;
    FillCommon();
    cef_dictionary_value_t* r = Record();
    r->copy = Call<&DictionaryValue::Copy>;
    r->get_size = Call<&DictionaryValue::GetSize>;
    r->clear = Call<&DictionaryValue::Clear>;
    r->has_key = Call<&DictionaryValue::HasKey>;
    r->get_keys = Call<&DictionaryValue::GetKeys>;
    r->remove = Call<&DictionaryValue::Remove>;
  }
  static DictionaryValue* From(cef_dictionary_value_t* record) {
    if (record == nullptr || record->is_valid != Call<&DictionaryValue::IsValid>) return nullptr;
    return FromRecord<DictionaryValue>(record);
  }
  const Map& Entries() const { return FEntries; }
  bool Equals(const DictionaryValue& other) const {
    return std::equal(FEntries.begin(), FEntries.end(), other.FEntries.begin(),
                      other.FEntries.end(), [](const auto& a, const auto& b) {
                        return a.first == b.first && EntriesEqual(a.second, b.second);
                      });
  }

  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    Empty();
    return true;
  }

  template <class F>
  void ForEachChild(F f) {
    for (const auto& item : FEntries) {
      if (ListValue* list = ListOf(item.second)) f(*list);
      if (DictionaryValue* dictionary = DictionaryOf(item.second)) f(*dictionary);
    }
  }
  void Empty() { FEntries.clear(); }

 private:
  const Entry* Find(const cef_string_t* key) const {
    const auto found = FEntries.find(CopyString(key));
    return found != FEntries.end() ? &found->second : nullptr;
  }
  int Put(const cef_string_t* key, Entry entry) {
    FEntries[CopyString(key)] = std::move(entry);
    return 1;
  }
  cef_dictionary_value_t* Copy(int excludeEmptyChildren) {
    return CopyDictionary(Record(), false, excludeEmptyChildren != 0).detach();
  }
  size_t GetSize() { return FEntries.size(); }
  int Clear() {
    if (!Writable()) return 0;
    FEntries.clear();
    return 1;
  }
  int HasKey(const cef_string_t* key) { return Find(key) != nullptr ? 1 : 0; }
  int GetKeys(cef_string_list_t keys) {
    if (keys == nullptr) return 0;
    for (const auto& entry : FEntries) AppendToList(keys, entry.first);
    return 1;
  }
  int Remove(const cef_string_t* key) {
    return Writable() && FEntries.erase(CopyString(key)) != 0 ? 1 : 0;
  }

  Map FEntries;
};

// A message with a name and an argument list of its own.
class ProcessMessage final : public Object<cef_process_message_t> {
 public:
  ProcessMessage(std::u16string name, List arguments)
      : FName(std::move(name)), FArguments(std::move(arguments)) {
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
  bool Valid() const { return FValid; }
  const std::u16string& Name() const { return FName; }
  const std::vector<Entry>& Arguments() const {
    return ListValue::From(FArguments.get())->Entries();
  }
  void MakeReadOnly() {
    FReadOnly = true;
    ListValue::From(FArguments.get())->MakeReadOnly();
  }
  void Detach() {
    if (!FValid) return;
    FValid = false;
    ListValue::From(FArguments.get())->Detach();
    FArguments = List();
  }

  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FArguments = List();
    std::u16string().swap(FName);
    return true;
  }

 private:
  int IsValid() { return FValid ? 1 : 0; }
  int IsReadOnly() { return FReadOnly ? 1 : 0; }
  // A copy is the sender's own: valid and writable.
  cef_process_message_t* Copy() {
    if (!FValid) return nullptr;
    return (new ProcessMessage(FName, CopyList(FArguments.get(), true)))->Record();
  }
  cef_string_userfree_t GetName() { return FValid ? NewUserFreeString(FName) : nullptr; }
  cef_list_value_t* GetArgumentList() { return FValid ? FArguments.share() : nullptr; }

  std::u16string FName;
  List FArguments;
  bool FReadOnly = false;
  bool FValid = true;
};

ListValue* ListOf(const Entry& entry) {
  const List* list = std::get_if<List>(&entry);
  return list != nullptr ? ListValue::From(list->get()) : nullptr;
}

DictionaryValue* DictionaryOf(const Entry& entry) {
  const Dictionary* dictionary = std::get_if<Dictionary>(&entry);
  return dictionary != nullptr ? DictionaryValue::From(dictionary->get()) : nullptr;
}

Binary CopyBinary(cef_binary_value_t* record, bool owned) {
  const BinaryValue* source = BinaryValue::From(record);
  if (source == nullptr) return {};
  return Binary(cef::kAdopt, (new BinaryValue(source->Data(), owned))->Record());
}

bool IsEmptyContainer(const Entry& entry) {
  if (const Dictionary* d = std::get_if<Dictionary>(&entry)) {
    return DictionaryValue::From(d->get())->Entries().empty();
  }
  if (const List* l = std::get_if<List>(&entry))
    return ListValue::From(l->get())->Entries().empty();
  return false;
}

Dictionary CopyDictionary(cef_dictionary_value_t* record, bool owned, bool excludeEmpty) {
  const DictionaryValue* source = DictionaryValue::From(record);
  if (source == nullptr) return {};
  DictionaryValue::Map entries;
  for (const auto& [key, entry] : source->Entries()) {
    Entry copy = CopyEntry(entry, excludeEmpty);
    if (excludeEmpty && IsEmptyContainer(copy)) continue;
    entries.emplace(key, std::move(copy));
  }
  return Dictionary(cef::kAdopt, (new DictionaryValue(std::move(entries), owned))->Record());
}

List CopyList(cef_list_value_t* record, bool owned) {
  const ListValue* source = ListValue::From(record);
  if (source == nullptr) return {};
  std::vector<Entry> entries;
  entries.reserve(source->Entries().size());
  for (const Entry& entry : source->Entries()) entries.push_back(CopyEntry(entry));
  return List(cef::kAdopt, (new ListValue(std::move(entries), owned))->Record());
}

Entry CopyEntry(const Entry& entry, bool excludeEmpty) {
  if (const Binary* b = std::get_if<Binary>(&entry)) return CopyBinary(b->get(), true);
  if (const Dictionary* d = std::get_if<Dictionary>(&entry)) {
    return CopyDictionary(d->get(), true, excludeEmpty);
  }
  if (const List* l = std::get_if<List>(&entry)) return CopyList(l->get(), true);
  return entry;
}

bool EntriesEqual(const Entry& a, const Entry& b) {
  if (a.index() != b.index()) return false;
  if (const Binary* x = std::get_if<Binary>(&a)) {
    return BinaryValue::From(x->get())->Data() ==
           BinaryValue::From(std::get<Binary>(b).get())->Data();
  }
  if (const Dictionary* x = std::get_if<Dictionary>(&a)) {
    return DictionaryValue::From(x->get())->Equals(
        *DictionaryValue::From(std::get<Dictionary>(b).get()));
  }
  if (const List* x = std::get_if<List>(&a)) {
    return ListValue::From(x->get())->Equals(*ListValue::From(std::get<List>(b).get()));
  }
  return a == b;
}

// A value holding `entry` as it is: a container entry is shared, as the
// runtime's value of a container's entry refers to the entry itself.
cef_value_t* NewValue(Entry entry) {
  return (new Value(std::move(entry)))->Record();
}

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
      return Binary(cef::kAdopt, (new BinaryValue(b, true))->Record());
    }
    Entry operator()(const channel::Dictionary& d) const {
      DictionaryValue::Map entries;
      for (const auto& [key, item] : d) entries.insert_or_assign(key, FromChannel(item));
      return Dictionary(cef::kAdopt, (new DictionaryValue(std::move(entries), true))->Record());
    }
    Entry operator()(const channel::List& l) const {
      std::vector<Entry> entries;
      entries.reserve(l.size());
      for (const channel::Value& item : l) entries.push_back(FromChannel(item));
      return List(cef::kAdopt, (new ListValue(std::move(entries), true))->Record());
    }
  };
  return std::visit(Converter{}, value.data);
}

channel::Value ToChannel(const Entry& entry) {
  struct Converter {
    channel::Value operator()(std::monostate) const { return {}; }
    channel::Value operator()(bool b) const { return {b}; }
    channel::Value operator()(int i) const { return {static_cast<int32_t>(i)}; }
    channel::Value operator()(double d) const { return {d}; }
    channel::Value operator()(const std::u16string& s) const { return {s}; }
    channel::Value operator()(const Binary& b) const {
      return {BinaryValue::From(b.get())->Data()};
    }
    channel::Value operator()(const Dictionary& d) const {
      channel::Dictionary out;
      for (const auto& [key, item] : DictionaryValue::From(d.get())->Entries()) {
        out.emplace_back(key, ToChannel(item));
      }
      return {std::move(out)};
    }
    channel::Value operator()(const List& l) const {
      channel::List out;
      for (const Entry& item : ListValue::From(l.get())->Entries()) out.push_back(ToChannel(item));
      return {std::move(out)};
    }
  };
  return std::visit(Converter{}, entry);
}

}  // namespace

cef_list_value_t* NewListValue() {
  return (new ListValue({}, false))->Record();
}

cef_process_message_t* NewProcessMessage(const channel::Message& message, bool received) {
  std::vector<Entry> arguments;
  arguments.reserve(message.arguments.size());
  for (const channel::Value& value : message.arguments) arguments.push_back(FromChannel(value));
  List list(cef::kAdopt, (new ListValue(std::move(arguments), true))->Record());
  auto* created = new ProcessMessage(message.name, std::move(list));
  if (received) created->MakeReadOnly();
  return created->Record();
}

void EndDelivery(cef_process_message_t* message) {
  if (ProcessMessage* ours = ProcessMessage::From(message)) ours->Detach();
}

// Null for an invalid message too: the runtime sends none.
std::optional<channel::Message> ToChannelMessage(cef_process_message_t* message) {
  const ProcessMessage* ours = ProcessMessage::From(message);
  if (ours == nullptr || !ours->Valid()) return std::nullopt;
  channel::Message out{ours->Name(), {}};
  for (const Entry& entry : ours->Arguments()) out.arguments.push_back(ToChannel(entry));
  return out;
}

}  // namespace emu

cef_process_message_t* cef_process_message_create(const cef_string_t* name) {
  try {
    std::u16string text = emu::CopyString(name);
    if (text.empty()) return nullptr;
    emu::List arguments(cef::kAdopt, (new emu::ListValue({}, true))->Record());
    return (new emu::ProcessMessage(std::move(text), std::move(arguments)))->Record();
  } catch (...) {
    return nullptr;
  }
}

cef_value_t* cef_value_create() {
  try {
    return emu::NewValue(std::monostate{});
  } catch (...) {
    return nullptr;
  }
}

cef_binary_value_t* cef_binary_value_create(const void* data, size_t data_size) {
  if (data == nullptr || data_size == 0) return nullptr;
  try {
    const auto* bytes = static_cast<const unsigned char*>(data);
    return (new emu::BinaryValue(std::vector<unsigned char>(bytes, bytes + data_size), false))
        ->Record();
  } catch (...) {
    return nullptr;
  }
}

cef_dictionary_value_t* cef_dictionary_value_create() {
  try {
    return (new emu::DictionaryValue({}, false))->Record();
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
      message.arguments.push_back({utf::ToUtf16(utf8_string_argument_or_null)});
    }
    return emu::NewProcessMessage(message, true);
  } catch (...) {
    return nullptr;
  }
}

void emu_end_delivery(cef_process_message_t* message) {
  emu::EndDelivery(message);
}
