/*
 * Loads the emulator library that lies beside the program and turns channel values into CEF lists,
 * dictionaries and process messages. A session binds the library's entry points when it is built
 * and clears them when it ends; the conversions call through those entry points, so they need them
 * bound first. A message's arguments pass one by one through SetListEntry to SetEntry, which picks
 * the setter by the value's kind and comes back through NewList or NewDictionary for nested
 * values.
 */
#include "tests/emulator_session.h"

#include "base/utf.h"
#include "platform/process.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace vezav_harness {

namespace {

cef_dictionary_value_t* NewDictionary(const channel::Dictionary& items);
cef_list_value_t* NewList(const channel::List& items);

// The setters of lists and dictionaries, by the kind of entry they address.
template <class Container, class Key>
void SetEntry(Container* container, const Key& key, const channel::Value& value) {
  // Key is size_t for a list and a cef_string_t pointer for a dictionary, so one set of overloads
  // serves both.
  struct Writer {
    Container* c;
    const Key& key;
    void operator()(std::monostate) const { c->set_null(c, key); }
    void operator()(bool b) const { c->set_bool(c, key, b ? 1 : 0); }
    void operator()(int32_t i) const { c->set_int(c, key, i); }
    void operator()(double d) const { c->set_double(c, key, d); }
    void operator()(const std::u16string& s) const {
      const cef::CefStringIn text(s);
      c->set_string(c, key, text.get());
    }
    void operator()(const channel::Binary& b) const {
      // The setter takes over the new value's reference, as the two below do, so nothing is
      // released here.
      c->set_binary(c, key, cefapi::cef_binary_value_create(b.data(), b.size()));
    }
    void operator()(const channel::Dictionary& d) const {
      c->set_dictionary(c, key, NewDictionary(d));
    }
    void operator()(const channel::List& l) const { c->set_list(c, key, NewList(l)); }
  };
  std::visit(Writer{container, key}, value.data);
}

cef_dictionary_value_t* NewDictionary(const channel::Dictionary& items) {
  cef_dictionary_value_t* dictionary = cefapi::cef_dictionary_value_create();
  for (const auto& [key, item] : items) {
    // Owns the characters that the record points to, so it must outlive the SetEntry call.
    const cef::CefStringIn name(key);
    const cef_string_t* record = name.get();
    SetEntry(dictionary, record, item);
  }
  return dictionary;
}

cef_list_value_t* NewList(const channel::List& items) {
  cef::CefListValue list(cef::kAdopt, cefapi::cef_list_value_create());
  // Sized first, so that each index exists when its entry is set: three items fill 0 to 2.
  list.SetSize(items.size());
  for (size_t i = 0; i < items.size(); ++i) SetListEntry(list, i, items[i]);
  // Gives the reference up to the caller; without detach the wrapper would release the list on
  // return.
  return list.detach();
}

}  // namespace

std::u16string EmulatorPath(bool incomplete) {
  const std::u16string separator(1, platform::kPathSeparator);
  // Both variants have the same file name; the incomplete one lies in a subfolder of that name.
  return platform::ExecutableDirectory() + separator +
         (incomplete ? u"incomplete" + separator : u"") + platform::kDefaultRuntimeLibrary;
}

EmulatorSession::EmulatorSession() : FLibrary(platform::LoadLibrary(EmulatorPath())) {
  if (FLibrary == nullptr) {
    throw std::runtime_error("the emulator library must be built beside the program: " +
                             utf::ToUtf8(platform::LastLoadError().text));
  }
  // Find throws on a missing symbol, so a library that lacks a requested entry point fails here,
  // by name, and not at a later call.
  cefapi::BindEntryPoints([this](const char* name) { return Find(name); });
}

EmulatorSession::~EmulatorSession() {
  // Cleared before the library is freed, or the entry points would refer to unloaded code.
  cefapi::ClearEntryPoints();
  platform::FreeLibrary(FLibrary);
}

void* EmulatorSession::Find(const char* name) const {
  void* symbol = platform::FindSymbol(FLibrary, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("the emulator lacks ") + name);
  return symbol;
}

void SetListEntry(const cef::CefListValue& list, size_t index, const channel::Value& value) {
  SetEntry(list.get(), index, value);
}

cef::CefProcessMessage NewProcessMessage(const channel::Message& message) {
  const cef::CefProcessMessage result = cef::CefProcessMessage::Create(message.name);
  // An empty message goes back as it is, so callers must test the result.
  if (!result) return result;
  const cef::CefListValue list = result.GetArgumentList();
  list.SetSize(message.arguments.size());
  for (size_t i = 0; i < message.arguments.size(); ++i) {
    SetListEntry(list, i, message.arguments[i]);
  }
  return result;
}

}  // namespace vezav_harness
