#include "tools/host_messages.h"

#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace host {

namespace {

// Declared ahead because SetEntry calls both, and both come back to it for their own entries.
cef_dictionary_value_t* NewDictionary(const channel::Dictionary& items);
cef_list_value_t* NewList(const channel::List& items);

// The setters of lists and dictionaries, by the kind of entry they address.
template <class Container, class Key>
void SetEntry(Container* container, const Key& key, const channel::Value& value) {
  struct Writer {
    Container* Target;
    const Key& Place;
    void operator()(std::monostate) const { Target->set_null(Target, Place); }
    void operator()(bool b) const { Target->set_bool(Target, Place, b ? 1 : 0); }
    void operator()(int32_t i) const { Target->set_int(Target, Place, i); }
    void operator()(double d) const { Target->set_double(Target, Place, d); }
    void operator()(const std::u16string& s) const {
      const cef::CefStringIn text(s);
      Target->set_string(Target, Place, text.get());
    }
    void operator()(const channel::Binary& b) const {
      Target->set_binary(Target, Place, cefapi::cef_binary_value_create(b.data(), b.size()));
    }
    void operator()(const channel::Dictionary& d) const {
      Target->set_dictionary(Target, Place, NewDictionary(d));
    }
    void operator()(const channel::List& l) const { Target->set_list(Target, Place, NewList(l)); }
  };
  std::visit(Writer{container, key}, value.Data);
}

cef_dictionary_value_t* NewDictionary(const channel::Dictionary& items) {
  cef_dictionary_value_t* dictionary = cefapi::cef_dictionary_value_create();
  for (const auto& [key, item] : items) {
    // Must outlive the SetEntry call, which gets only the pointer taken from it.
    const cef::CefStringIn name(key);
    const cef_string_t* record = name.get();
    SetEntry(dictionary, record, item);
  }
  return dictionary;
}

cef_list_value_t* NewList(const channel::List& items) {
  cef::CefListValue list(cef::kAdopt, cefapi::cef_list_value_create());
  list.SetSize(items.size());
  for (size_t i = 0; i < items.size(); ++i) SetListEntry(list, i, items[i]);
  // Hands the reference to the caller; left in the wrapper, it would be released on return.
  return list.detach();
}

channel::Value ReadEntry(cef_list_value_t* list, size_t index, int depth);
channel::Value ReadEntry(cef_dictionary_value_t* dictionary, const cef_string_t* key, int depth);

channel::List ReadList(cef_list_value_t* list, int depth) {
  channel::List items;
  if (list == nullptr) return items;
  const size_t size = list->get_size(list);
  for (size_t i = 0; i < size; ++i) items.push_back(ReadEntry(list, i, depth));
  return items;
}

channel::Dictionary ReadDictionary(cef_dictionary_value_t* dictionary, int depth) {
  channel::Dictionary items;
  if (dictionary == nullptr) return items;
  // Owned by this function: get_keys only fills it, and it has to be freed after the loop.
  cef_string_list_t keys = cefapi::cef_string_list_alloc();
  dictionary->get_keys(dictionary, keys);
  const int count = cefapi::cef_string_list_size(keys);
  for (int i = 0; i < count; ++i) {
    cef::CefStringOut key;
    cefapi::cef_string_list_value(keys, i, key.get());
    // Filled in place: GCC 12 at -O3 takes two temporaries here for unset.
    channel::DictionaryEntry& entry = items.emplace_back();
    entry.first = key.str();
    entry.second = ReadEntry(dictionary, key.get(), depth);
  }
  cefapi::cef_string_list_free(keys);
  return items;
}

channel::Binary ReadBinary(cef_binary_value_t* binary) {
  channel::Binary bytes;
  if (binary == nullptr) return bytes;
  bytes.resize(binary->get_size(binary));
  // Shrinks the buffer to the count get_data reports, so a short copy leaves no zero bytes at the
  // end. An empty binary skips the call.
  if (!bytes.empty()) bytes.resize(binary->get_data(binary, bytes.data(), bytes.size(), 0));
  return bytes;
}

// The getters of lists and dictionaries, by the kind of entry they address.
template <class Container, class Key>
channel::Value ReadAny(Container* c, const Key& key, int depth) {
  switch (c->get_type(c, key)) {
    case VTYPE_BOOL:
      return {c->get_bool(c, key) != 0};
    case VTYPE_INT:
      return {int32_t{c->get_int(c, key)}};
    case VTYPE_DOUBLE:
      return {c->get_double(c, key)};
    case VTYPE_STRING:
      return {cef::TakeUserFreeString(c->get_string(c, key))};
    case VTYPE_BINARY: {
      // Object getters return a reference the caller owns; adopting it releases it once the
      // contents are copied, without adding a second one.
      const cef::CefRef<cef_binary_value_t> binary(cef::kAdopt, c->get_binary(c, key));
      return {ReadBinary(binary.get())};
    }
    case VTYPE_DICTIONARY: {
      // Tested before the getter is called. A container directly among the arguments is met at
      // depth 0 and read at depth 1, so with a limit of 64 the 64th level is still read and the
      // 65th becomes null.
      if (depth >= channel::kMaxNesting) return {};
      const cef::CefRef<cef_dictionary_value_t> inner(cef::kAdopt, c->get_dictionary(c, key));
      return {ReadDictionary(inner.get(), depth + 1)};
    }
    case VTYPE_LIST: {
      if (depth >= channel::kMaxNesting) return {};
      const cef::CefRef<cef_list_value_t> inner(cef::kAdopt, c->get_list(c, key));
      return {ReadList(inner.get(), depth + 1)};
    }
    default:
      return {};
  }
}

channel::Value ReadEntry(cef_list_value_t* list, size_t index, int depth) {
  return ReadAny(list, index, depth);
}
channel::Value ReadEntry(cef_dictionary_value_t* dictionary, const cef_string_t* key, int depth) {
  return ReadAny(dictionary, key, depth);
}

}  // namespace

void SetListEntry(const cef::CefListValue& list, size_t index, const channel::Value& value) {
  SetEntry(list.get(), index, value);
}

cef::CefProcessMessage NewProcessMessage(const channel::Message& message) {
  cef::CefProcessMessage result = cef::CefProcessMessage::Create(message.Name);
  if (!result) return result;
  const cef::CefListValue list = result.GetArgumentList();
  list.SetSize(message.Arguments.size());
  for (size_t i = 0; i < message.Arguments.size(); ++i) {
    SetListEntry(list, i, message.Arguments[i]);
  }
  return result;
}

channel::Message ReadProcessMessage(const cef::CefProcessMessage& message) {
  channel::Message read;
  if (!message) return read;
  read.Name = message.GetName();
  const cef::CefListValue arguments = message.GetArgumentList();
  read.Arguments = ReadList(arguments.get(), 0);
  return read;
}

}  // namespace host
