// The emulator's values in-process, called as a real caller calls the
// runtime: typed list entries, sizes, nesting, binary data and process
// messages, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator_api.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "runtime/cef_wrappers.h"

namespace vezav_test {
namespace {

using List = cef::CefRef<cef_list_value_t>;
using Dictionary = cef::CefRef<cef_dictionary_value_t>;
using Binary = cef::CefRef<cef_binary_value_t>;
using Value = cef::CefRef<cef_value_t>;
using nlohmann::json;

// Adds factories for fresh, caller-owned values to the shared emulator fixture. Both wrap the raw
// pointer from a create function at once, so the reference that comes with it is released even
// when an assertion leaves the test early.
class EmulatorValuesTest : public EmulatorTestBase {
 protected:
  // The create call returns a pointer that already carries one reference for the caller. Adopting
  // takes that one over; adding another would leave a count that nothing releases.
  static List NewList() { return List(cef::kAdopt, cefapi::cef_list_value_create()); }
  static Binary NewBinary(const std::vector<unsigned char>& data) {
    return Binary(cef::kAdopt, cefapi::cef_binary_value_create(data.data(), data.size()));
  }
};

// Takes over the string a getter returned, which by the API's convention the caller has to free. A
// getter's result may therefore be passed here once and not used again.
std::u16string Text(cef_string_userfree_t text) {
  return cef::TakeUserFreeString(text);
}

// What each typed getter answers for one entry.
struct Reading {
  int b;
  int i;
  double d;
  std::u16string s;
  // These three tell only whether the getter answered an object at all; what the object holds is
  // not recorded.
  bool binary;
  bool dictionary;
  bool list;
};

// Asks one index through all seven typed getters, whatever type the entry has, so a test sees the
// matching answer and the wrong-type answers together. The index may lie past the end. The three
// object results come with a reference each and are adopted into locals, so they are released on
// return although only their presence is reported.
Reading Read(const List& list, size_t index) {
  cef_list_value_t* l = list.get();
  const Binary binary(cef::kAdopt, l->get_binary(l, index));
  const Dictionary dictionary(cef::kAdopt, l->get_dictionary(l, index));
  const List child(cef::kAdopt, l->get_list(l, index));
  return {l->get_bool(l, index),         l->get_int(l, index),      l->get_double(l, index),
          Text(l->get_string(l, index)), static_cast<bool>(binary), static_cast<bool>(dictionary),
          static_cast<bool>(child)};
}

// Each case writes index 0 of a new, empty list, which must grow to size 1, and then compares all
// the getters with the expected row. A row therefore has one non-zero answer, except null, which
// has none, and int, which has two.
TEST_F(EmulatorValuesTest, ListEntriesAnswerTheirTypeAndTheZeroValueForOthers) {
  struct Case {
    const char* name;
    std::function<int(const List&)> set;
    cef_value_type_t type;
    Reading expected;
  };
  // The string case captures this by reference and runs only in the loop below, so it has to
  // outlive the table.
  const cef::CefStringIn hello(u"hello");
  const Case cases[] = {
      {"null",
       [](const List& l) { return l->set_null(l.get(), 0); },
       VTYPE_NULL,
       {0, 0, 0.0, u"", false, false, false}},
      {"bool",
       [](const List& l) { return l->set_bool(l.get(), 0, 1); },
       VTYPE_BOOL,
       {1, 0, 0.0, u"", false, false, false}},
      {"int",
       [](const List& l) { return l->set_int(l.get(), 0, -42); },
       VTYPE_INT,
       // The runtime reads an integer as a double too.
       {0, -42, -42.0, u"", false, false, false}},
      {"double",
       [](const List& l) { return l->set_double(l.get(), 0, 2.5); },
       VTYPE_DOUBLE,
       {0, 0, 2.5, u"", false, false, false}},
      {"string",
       [&](const List& l) { return l->set_string(l.get(), 0, hello.get()); },
       VTYPE_STRING,
       {0, 0, 0.0, u"hello", false, false, false}},
      {"binary",
       [](const List& l) {
         const unsigned char byte = 7;
         // The new binary's reference goes straight into the setter, which takes it over as the
         // API does with object arguments. Nothing is left to release here; the dictionary and
         // list cases work the same way.
         return l->set_binary(l.get(), 0, cefapi::cef_binary_value_create(&byte, 1));
       },
       VTYPE_BINARY,
       {0, 0, 0.0, u"", true, false, false}},
      {"dictionary",
       [](const List& l) {
         return l->set_dictionary(l.get(), 0, cefapi::cef_dictionary_value_create());
       },
       VTYPE_DICTIONARY,
       {0, 0, 0.0, u"", false, true, false}},
      {"list",
       [](const List& l) { return l->set_list(l.get(), 0, cefapi::cef_list_value_create()); },
       VTYPE_LIST,
       {0, 0, 0.0, u"", false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List list = NewList();
    ASSERT_TRUE(list);
    EXPECT_EQ(c.set(list), 1);
    EXPECT_EQ(list->get_size(list.get()), 1u);
    EXPECT_EQ(list->get_type(list.get(), 0), c.type);
    EXPECT_EQ(list->get_type(list.get(), 1), VTYPE_INVALID) << "past the end";
    const Reading r = Read(list, 0);
    EXPECT_EQ(r.b, c.expected.b);
    EXPECT_EQ(r.i, c.expected.i);
    // Exact comparison is fine for these doubles: 0.0, 2.5 and -42.0 all have exact binary forms
    // and no arithmetic is done on them.
    EXPECT_EQ(r.d, c.expected.d);
    EXPECT_EQ(r.s, c.expected.s);
    EXPECT_EQ(r.binary, c.expected.binary);
    EXPECT_EQ(r.dictionary, c.expected.dictionary);
    EXPECT_EQ(r.list, c.expected.list);
    // Index 1 is one past the only entry. Reading there must give the zero answers and no objects.
    const Reading past = Read(list, 1);
    EXPECT_EQ(past.i, 0);
    EXPECT_FALSE(past.binary || past.dictionary || past.list);
  }
}

// Follows one list through growing and shrinking by set_size, by a write past the end, by remove
// and by clear. Each step starts from the size the previous one left, so the order of the steps
// matters.
TEST_F(EmulatorValuesTest, SetSizeGrowsWithNullsAndShrinks) {
  const List list = NewList();
  EXPECT_EQ(list->get_size(list.get()), 0u);
  EXPECT_EQ(list->set_int(list.get(), 0, 5), 1);
  EXPECT_EQ(list->set_size(list.get(), 3), 1);
  EXPECT_EQ(list->get_size(list.get()), 3u);
  // Four expectations for a list of three: the last one probes the index just past the end, where
  // the type must be invalid and not null.
  const std::array<cef_value_type_t, 4> grown = {VTYPE_INT, VTYPE_NULL, VTYPE_NULL, VTYPE_INVALID};
  for (size_t i = 0; i < grown.size(); ++i) EXPECT_EQ(list->get_type(list.get(), i), grown[i]) << i;

  // Going from 3 entries to 1 cuts from the end, so the 5 at index 0 survives.
  EXPECT_EQ(list->set_size(list.get(), 1), 1);
  EXPECT_EQ(list->get_size(list.get()), 1u);
  EXPECT_EQ(list->get_int(list.get(), 0), 5);
  EXPECT_EQ(list->get_type(list.get(), 1), VTYPE_INVALID);

  // Setting past the end grows the list too; remove and clear shrink it.
  EXPECT_EQ(list->set_bool(list.get(), 3, 1), 1);
  // The list had one entry and index 3 was written, so indexes 1 and 2 are filled with nulls and
  // the size becomes 4.
  EXPECT_EQ(list->get_size(list.get()), 4u);
  EXPECT_EQ(list->get_type(list.get(), 2), VTYPE_NULL);
  // Removing index 0 moves the later entries down one place: the bool goes from 3 to 2 and the
  // size from 4 to 3. That is why removing index 3 next is refused with 0.
  EXPECT_EQ(list->remove(list.get(), 0), 1);
  EXPECT_EQ(list->remove(list.get(), 3), 0);
  EXPECT_EQ(list->get_type(list.get(), 2), VTYPE_BOOL);
  EXPECT_EQ(list->clear(list.get()), 1);
  EXPECT_EQ(list->get_size(list.get()), 0u);
}

// A binary, dictionary or list kind: how to make a new one with content, how
// to tell that content, and its setters and getters in each holder.
template <class T>
using ListSet = int(CEF_CALLBACK*)(cef_list_value_t*, size_t, T*);
template <class T>
using ListGet = T*(CEF_CALLBACK*)(cef_list_value_t*, size_t);
template <class T>
using DictionarySet = int(CEF_CALLBACK*)(cef_dictionary_value_t*, const cef_string_t*, T*);
template <class T>
using DictionaryGet = T*(CEF_CALLBACK*)(cef_dictionary_value_t*, const cef_string_t*);
template <class T>
using ValueSet = int(CEF_CALLBACK*)(cef_value_t*, T*);
template <class T>
using ValueGet = T*(CEF_CALLBACK*)(cef_value_t*);

// Lets one template test run over lists, dictionaries and binaries, whose setters and getters
// differ only in name and in the object type T.
template <class T>
struct ChildKind {
  const char* name;
  // Returns a raw pointer with one reference, which the caller must either adopt or pass on to a
  // setter.
  T* (*make)();
  // Borrows the pointer and takes no reference from it. It is also called on an object that has
  // been emptied by a move and must then answer false.
  bool (*holdsContent)(T*);
  // The API structs hold function pointers as data members, so this and the fields below are
  // pointers to data members. A call first picks the function out of the parent and then passes
  // the parent again as its first argument: (parent.get()->*kind.listSet)(parent.get(), 0, child).
  ListSet<T> cef_list_value_t::*listSet;
  ListGet<T> cef_list_value_t::*listGet;
  DictionarySet<T> cef_dictionary_value_t::*dictionarySet;
  DictionaryGet<T> cef_dictionary_value_t::*dictionaryGet;
  ValueSet<T> cef_value_t::*valueSet;
  ValueGet<T> cef_value_t::*valueGet;
};

// The initializers are positional and must keep the field order: name, make, holdsContent, then
// the setter and getter for a list, a dictionary and a value. The lambdas become plain function
// pointers, so they cannot capture anything.
const ChildKind<cef_list_value_t> kListKind = {
    "list",
    [] {
      cef_list_value_t* l = cefapi::cef_list_value_create();
      l->set_int(l, 0, 5);
      return l;
    },
    [](cef_list_value_t* l) { return l->get_size(l) == 1 && l->get_int(l, 0) == 5; },
    &cef_list_value_t::set_list,
    &cef_list_value_t::get_list,
    &cef_dictionary_value_t::set_list,
    &cef_dictionary_value_t::get_list,
    &cef_value_t::set_list,
    &cef_value_t::get_list};

const ChildKind<cef_dictionary_value_t> kDictionaryKind = {
    "dictionary",
    [] {
      cef_dictionary_value_t* d = cefapi::cef_dictionary_value_create();
      // The temporary key lives until the end of the full expression, which is long enough for the
      // call.
      d->set_int(d, cef::CefStringIn(u"five").get(), 5);
      return d;
    },
    [](cef_dictionary_value_t* d) {
      return d->get_size(d) == 1 && d->get_int(d, cef::CefStringIn(u"five").get()) == 5;
    },
    &cef_list_value_t::set_dictionary,
    &cef_list_value_t::get_dictionary,
    &cef_dictionary_value_t::set_dictionary,
    &cef_dictionary_value_t::get_dictionary,
    &cef_value_t::set_dictionary,
    &cef_value_t::get_dictionary};

const ChildKind<cef_binary_value_t> kBinaryKind = {
    "binary",
    [] {
      // This byte is gone once the lambda returns, yet holdsContent later reads 5 from the binary,
      // so the create call has to copy the data.
      const unsigned char five = 5;
      return cefapi::cef_binary_value_create(&five, 1);
    },
    [](cef_binary_value_t* b) {
      // Starts at 0 so that a read which writes nothing cannot pass for the expected 5. The size
      // is checked first, which already ends the test for an emptied binary.
      unsigned char byte = 0;
      return b->get_size(b) == 1 && b->get_data(b, &byte, 1, 0) == 1 && byte == 5;
    },
    &cef_list_value_t::set_binary,
    &cef_list_value_t::get_binary,
    &cef_dictionary_value_t::set_binary,
    &cef_dictionary_value_t::get_binary,
    &cef_value_t::set_binary,
    &cef_value_t::get_binary};

// The original is invalid and empty; the parent's entry holds its content,
// answered as a view the parent owns.
template <class T>
void ExpectMoved(const cef::CefRef<T>& original, const cef::CefRef<T>& entry,
                 const ChildKind<T>& kind) {
  // The caller still holds a reference, so the emptied object may be called; only its data has
  // gone to the parent.
  EXPECT_EQ(original->is_valid(original.get()), 0);
  EXPECT_FALSE(kind.holdsContent(original.get()));
  EXPECT_EQ(original->is_owned(original.get()), 0);
  // Guards the dereferences below. A failed ASSERT returns from this helper only, and the calling
  // test goes on.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->is_valid(entry.get()), 1);
  EXPECT_EQ(entry->is_owned(entry.get()), 1);
  EXPECT_TRUE(kind.holdsContent(entry.get()));
  // share() gives the callee a reference of its own to use up, so `original` keeps the one it
  // holds. Passing get() here would hand over a reference the caller still counts on.
  EXPECT_EQ(entry->is_same(entry.get(), original.share()), 0);
}

// Runs one kind through four routes into a container: set into a list, set into a dictionary,
// carried there by a value, and set again from a view. Each route has its own scope, so its
// objects are released before the next begins.
template <class T>
void ExpectMovedIntoEveryParent(const ChildKind<T>& kind) {
  SCOPED_TRACE(kind.name);
  using Ref = cef::CefRef<T>;
  const cef::CefStringIn key(u"k");
  {
    SCOPED_TRACE("into a list");
    const List parent(cef::kAdopt, cefapi::cef_list_value_create());
    const Ref child(cef::kAdopt, kind.make());
    EXPECT_EQ(child->is_owned(child.get()), 0) << "made by the caller";
    // The child is shared and not given away, because ExpectMoved has to look at the original
    // after the move.
    EXPECT_EQ((parent.get()->*kind.listSet)(parent.get(), 0, child.share()), 1);
    ExpectMoved(child, Ref(cef::kAdopt, (parent.get()->*kind.listGet)(parent.get(), 0)), kind);
  }
  {
    SCOPED_TRACE("into a dictionary");
    const Dictionary parent(cef::kAdopt, cefapi::cef_dictionary_value_create());
    const Ref child(cef::kAdopt, kind.make());
    EXPECT_EQ((parent.get()->*kind.dictionarySet)(parent.get(), key.get(), child.share()), 1);
    ExpectMoved(child,
                Ref(cef::kAdopt, (parent.get()->*kind.dictionaryGet)(parent.get(), key.get())),
                kind);
  }
  {
    SCOPED_TRACE("held by a value, which is set into a list");
    const List parent(cef::kAdopt, cefapi::cef_list_value_create());
    const Ref child(cef::kAdopt, kind.make());
    const Value value(cef::kAdopt, cefapi::cef_value_create());
    // Unlike a list or dictionary, a value does not empty the object it is given. The move happens
    // only at set_value below, when the value's content enters the list.
    EXPECT_EQ((value.get()->*kind.valueSet)(value.get(), child.share()), 1);
    EXPECT_EQ(child->is_valid(child.get()), 1) << "a value keeps the object itself";
    EXPECT_EQ(Ref(cef::kAdopt, (value.get()->*kind.valueGet)(value.get())), child);
    EXPECT_EQ(parent->set_value(parent.get(), 0, value.share()), 1);
    // Held in a local because the value's content is compared with it further down; an entry is
    // known to answer the same view only while that view is held.
    const Ref entry(cef::kAdopt, (parent.get()->*kind.listGet)(parent.get(), 0));
    ExpectMoved(child, entry, kind);
    EXPECT_EQ(Ref(cef::kAdopt, (value.get()->*kind.valueGet)(value.get())), entry)
        << "the value holds the entry's view from then on";
    EXPECT_EQ(value->is_owned(value.get()), 1);
  }
  {
    SCOPED_TRACE("a view, which is copied");
    const List first(cef::kAdopt, cefapi::cef_list_value_create());
    const List second(cef::kAdopt, cefapi::cef_list_value_create());
    EXPECT_EQ((first.get()->*kind.listSet)(first.get(), 0, kind.make()), 1);
    const Ref view(cef::kAdopt, (first.get()->*kind.listGet)(first.get(), 0));
    // The view is owned by `first`, so this setter copies instead of moving. Both parents then
    // have equal but separate data, and the view stays usable.
    EXPECT_EQ((second.get()->*kind.listSet)(second.get(), 0, view.share()), 1);
    EXPECT_EQ(view->is_valid(view.get()), 1);
    EXPECT_TRUE(kind.holdsContent(view.get()));
    const Ref copy(cef::kAdopt, (second.get()->*kind.listGet)(second.get(), 0));
    EXPECT_EQ(copy->is_same(copy.get(), view.share()), 0);
    EXPECT_EQ(copy->is_equal(copy.get(), view.share()), 1);
  }
}

TEST_F(EmulatorValuesTest, ANewChildSetIntoAParentIsMovedThere) {
  ExpectMovedIntoEveryParent(kListKind);
  ExpectMovedIntoEveryParent(kDictionaryKind);
  ExpectMovedIntoEveryParent(kBinaryKind);
}

// The parent [sibling [6], watched [[5]]] or {"sibling": [6], "watched":
// [[5]]}: a change that takes the watched entry out of the tree makes its view
// and its own entry's view invalid; the sibling's view stays unless the change
// takes it too.
struct Watched {
  // With the parent built by Watch, this views [6], the next field views [[5]] and the last one
  // views the [5] inside that. Holding the views does not keep the tree alive: once the parent is
  // released they are all invalid.
  List sibling;
  List watched;
  List inner;
};

// Fills whichever parent is given and returns views into it. A non-empty list is used first, with
// the sibling at index 0 and the watched entry at 1; otherwise the dictionary must be non-empty
// and gets the same entries under the two keys.
Watched Watch(const List& list, const Dictionary& dictionary) {
  const cef::CefStringIn sibling(u"sibling"), watched(u"watched");
  // Builds [[5]] from the inside out. Once `five` is set into `outer` its reference is given away
  // and its content moved, so it has to be filled before that and left alone afterwards.
  const auto inner = [] {
    cef_list_value_t* five = cefapi::cef_list_value_create();
    five->set_int(five, 0, 5);
    cef_list_value_t* outer = cefapi::cef_list_value_create();
    outer->set_list(outer, 0, five);
    return outer;
  };
  const auto six = [] {
    cef_list_value_t* l = cefapi::cef_list_value_create();
    l->set_int(l, 0, 6);
    return l;
  };
  Watched w;
  if (list) {
    list->set_list(list.get(), 0, six());
    list->set_list(list.get(), 1, inner());
    w.sibling = List(cef::kAdopt, list->get_list(list.get(), 0));
    w.watched = List(cef::kAdopt, list->get_list(list.get(), 1));
  } else {
    dictionary->set_list(dictionary.get(), sibling.get(), six());
    dictionary->set_list(dictionary.get(), watched.get(), inner());
    w.sibling = List(cef::kAdopt, dictionary->get_list(dictionary.get(), sibling.get()));
    w.watched = List(cef::kAdopt, dictionary->get_list(dictionary.get(), watched.get()));
  }
  // Reached through the watched view and not from the parent, so the tests see that a view of a
  // view also follows the tree.
  w.inner = List(cef::kAdopt, w.watched->get_list(w.watched.get(), 0));
  return w;
}

// Checks how a dead view answers: zero size, invalid type, refused writes and no copy. The calls
// are allowed because the caller's reference keeps the object itself alive after its data is gone.
void ExpectGone(const List& view) {
  EXPECT_EQ(view->is_valid(view.get()), 0);
  EXPECT_EQ(view->get_size(view.get()), 0u);
  EXPECT_EQ(view->get_type(view.get(), 0), VTYPE_INVALID);
  EXPECT_EQ(view->set_int(view.get(), 0, 1), 0);
  // The copy comes back as null, and adopting null gives an empty List.
  EXPECT_EQ(List(cef::kAdopt, view->copy(view.get())), List());
}

// Builds a new tree for each case, makes one change and then checks the three views. The two views
// under the watched entry must go in all cases; the sibling depends on the change.
TEST_F(EmulatorValuesTest, AViewIsInvalidOnceItsEntryLeavesTheTree) {
  struct Case {
    const char* name;
    // Changes the list parent or, when it is empty, the dictionary parent.
    std::function<int(List&, Dictionary&)> change;
    // True where only the watched entry goes. For example, set_size(1) keeps index 0, the sibling,
    // and cuts off index 1, while clear and the release of the parent take both.
    bool siblingStays;
  };
  const cef::CefStringIn watched(u"watched");
  const Case cases[] = {
      {"list: removed", [](List& l, Dictionary&) { return l->remove(l.get(), 1); }, true},
      {"list: replaced by a number", [](List& l, Dictionary&) { return l->set_int(l.get(), 1, 1); },
       true},
      {"list: replaced by a list",
       [](List& l, Dictionary&) {
         return l->set_list(l.get(), 1, cefapi::cef_list_value_create());
       },
       true},
      {"list: cut off by set_size", [](List& l, Dictionary&) { return l->set_size(l.get(), 1); },
       true},
      {"list: cleared", [](List& l, Dictionary&) { return l->clear(l.get()); }, false},
      {"list: released",
       [](List& l, Dictionary&) {
         // Drops the only reference to the parent, which is why the callbacks take the refs as
         // non-const. The 1 returned stands for a successful change, as the setters in the other
         // cases answer.
         l.reset();
         return 1;
       },
       false},
      {"dictionary: removed",
       [&](List&, Dictionary& d) { return d->remove(d.get(), watched.get()); }, true},
      {"dictionary: replaced by null",
       [&](List&, Dictionary& d) { return d->set_null(d.get(), watched.get()); }, true},
      {"dictionary: replaced by a dictionary",
       [&](List&, Dictionary& d) {
         return d->set_dictionary(d.get(), watched.get(), cefapi::cef_dictionary_value_create());
       },
       true},
      {"dictionary: cleared", [](List&, Dictionary& d) { return d->clear(d.get()); }, false},
      {"dictionary: released",
       [](List&, Dictionary& d) {
         d.reset();
         return 1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name picks the parent: "list: removed" starts with "list" and gets a list,
    // "dictionary: cleared" does not and gets a dictionary. A new list case must keep that prefix,
    // or its callback receives an empty ref.
    const bool onList = std::string(c.name).rfind("list", 0) == 0;
    List list = onList ? NewList() : List();
    Dictionary dictionary =
        onList ? Dictionary() : Dictionary(cef::kAdopt, cefapi::cef_dictionary_value_create());
    const Watched w = Watch(list, dictionary);
    // Proves the views work before the change, so that an invalid view afterwards is the change's
    // doing.
    ASSERT_EQ(w.inner->get_int(w.inner.get(), 0), 5);
    EXPECT_EQ(w.watched->is_owned(w.watched.get()), 1);
    EXPECT_EQ(c.change(list, dictionary), 1);
    ExpectGone(w.watched);
    ExpectGone(w.inner);
    if (c.siblingStays) {
      EXPECT_EQ(w.sibling->is_valid(w.sibling.get()), 1);
      EXPECT_EQ(w.sibling->get_int(w.sibling.get(), 0), 6);
    } else {
      ExpectGone(w.sibling);
    }
  }
}

// Follows the views of one tree while their entries move: first to a lower index, then with the
// whole parent into another list.
TEST_F(EmulatorValuesTest, AViewFollowsItsEntry) {
  List parent = NewList();
  // The empty dictionary makes Watch use the list, so the parent is [[6], [[5]]].
  const Watched w = Watch(parent, Dictionary());
  // One view per entry while it is held.
  EXPECT_EQ(List(cef::kAdopt, parent->get_list(parent.get(), 1)), w.watched);
  EXPECT_EQ(w.watched->is_same(w.watched.get(), w.watched.share()), 1);

  // An earlier entry removed: the view is the entry one place lower.
  ASSERT_EQ(parent->remove(parent.get(), 0), 1);
  EXPECT_EQ(w.sibling->is_valid(w.sibling.get()), 0);
  // The watched entry was at index 1 and is now at 0. A view is bound to its entry and not to the
  // index it was fetched with.
  EXPECT_EQ(List(cef::kAdopt, parent->get_list(parent.get(), 0)), w.watched);
  EXPECT_EQ(w.inner->get_int(w.inner.get(), 0), 5);

  // The parent moved into another list: its views go with it.
  const List other = NewList();
  ASSERT_EQ(other->set_list(other.get(), 0, parent.share()), 1);
  EXPECT_EQ(parent->is_valid(parent.get()), 0);
  EXPECT_EQ(w.watched->is_valid(w.watched.get()), 1);
  // Written through a view taken before the move. The inner list goes from [5] to [5, 9], and the
  // walk below from `other` must find the 9.
  EXPECT_EQ(w.inner->set_int(w.inner.get(), 1, 9), 1);
  const List moved(cef::kAdopt, other->get_list(other.get(), 0));
  // The path is other[0], the former parent, then [0], the watched entry, then [0], the inner
  // list. Its first step gives a new view, since the old parent object is invalid.
  const List watched(cef::kAdopt, moved->get_list(moved.get(), 0));
  EXPECT_EQ(watched, w.watched);
  const List inner(cef::kAdopt, watched->get_list(watched.get(), 0));
  EXPECT_EQ(inner->get_int(inner.get(), 1), 9) << "a change through a view is the parent's";

  // A copy of a view is its holder's own, and moves like a new list.
  const List copy(cef::kAdopt, w.watched->copy(w.watched.get()));
  EXPECT_EQ(copy->is_owned(copy.get()), 0);
  EXPECT_EQ(copy->is_equal(copy.get(), w.watched.share()), 1);
  ASSERT_EQ(other->set_list(other.get(), 1, copy.share()), 1);
  EXPECT_EQ(copy->is_valid(copy.get()), 0);

  // The last release of the tree's holder takes every view.
  parent.reset();
  EXPECT_EQ(w.inner->is_valid(w.inner.get()), 1) << "the tree belongs to `other` now";
}

// Works on [3, []] to show both behaviours of get_value: the number comes out as separate data,
// the list stays tied to its entry.
TEST_F(EmulatorValuesTest, AValueFromAContainerIsACopyOrTheEntrysView) {
  const List parent = NewList();
  ASSERT_EQ(parent->set_int(parent.get(), 0, 3), 1);
  ASSERT_EQ(parent->set_list(parent.get(), 1, cefapi::cef_list_value_create()), 1);

  const Value number(cef::kAdopt, parent->get_value(parent.get(), 0));
  EXPECT_EQ(number->set_int(number.get(), 4), 1);
  EXPECT_EQ(parent->get_int(parent.get(), 0), 3) << "simple data is copied";

  const Value list(cef::kAdopt, parent->get_value(parent.get(), 1));
  EXPECT_EQ(list->is_owned(list.get()), 1);
  const List held(cef::kAdopt, list->get_list(list.get()));
  EXPECT_EQ(held, List(cef::kAdopt, parent->get_list(parent.get(), 1)));
  EXPECT_EQ(held->set_int(held.get(), 0, 8), 1);
  const Value again(cef::kAdopt, parent->get_value(parent.get(), 1));
  // Two values fetched from one entry count as the same, because both refer to the data in the
  // parent. The 8 written through `held` is therefore seen by both.
  EXPECT_EQ(again->is_same(again.get(), list.share()), 1);
  EXPECT_EQ(again->is_equal(again.get(), list.share()), 1);

  // A copy is new data; the entry replaced leaves the value invalid.
  const Value copy(cef::kAdopt, list->copy(list.get()));
  EXPECT_EQ(copy->is_owned(copy.get()), 0);
  EXPECT_EQ(copy->is_same(copy.get(), list.share()), 0);
  EXPECT_EQ(copy->is_equal(copy.get(), list.share()), 1);
  // Replaces the list entry by null. The value that pointed at the entry dies with it, while the
  // copy made above has its own data and stays valid.
  ASSERT_EQ(parent->set_null(parent.get(), 1), 1);
  EXPECT_EQ(list->is_valid(list.get()), 0);
  EXPECT_EQ(copy->is_valid(copy.get()), 1);
}

// The source is {"a": 1, "b": {}, "c": [[], [2]]}. Pruned, it becomes {"a": 1, "c": [[2]]}, so the
// size is 2 and the inner [2] moves from index 1 to 0.
TEST_F(EmulatorValuesTest, ACopyWithoutEmptyChildrenLeavesThemOutAtAnyDepth) {
  const Dictionary dictionary(cef::kAdopt, cefapi::cef_dictionary_value_create());
  const cef::CefStringIn a(u"a"), b(u"b"), c(u"c");
  dictionary->set_int(dictionary.get(), a.get(), 1);
  dictionary->set_dictionary(dictionary.get(), b.get(), cefapi::cef_dictionary_value_create());
  // [[], [2]]: the empty list inside goes, the list stays.
  cef_list_value_t* lists = cefapi::cef_list_value_create();
  lists->set_list(lists, 0, cefapi::cef_list_value_create());
  cef_list_value_t* two = cefapi::cef_list_value_create();
  two->set_int(two, 0, 2);
  lists->set_list(lists, 1, two);
  // Comes last because it gives `lists` away: after this call the raw pointer may no longer be
  // used to add entries.
  dictionary->set_list(dictionary.get(), c.get(), lists);

  const Dictionary pruned(cef::kAdopt, dictionary->copy(dictionary.get(), 1));
  EXPECT_EQ(pruned->get_size(pruned.get()), 2u);
  EXPECT_EQ(pruned->has_key(pruned.get(), b.get()), 0);
  const List kept(cef::kAdopt, pruned->get_list(pruned.get(), c.get()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->get_size(kept.get()), 1u);
  const List inner(cef::kAdopt, kept->get_list(kept.get(), 0));
  EXPECT_EQ(inner->get_int(inner.get(), 0), 2);
  // With 0 as the flag nothing is left out, so the copy equals the source, empty children
  // included.
  const Dictionary whole(cef::kAdopt, dictionary->copy(dictionary.get(), 0));
  EXPECT_EQ(whole->is_equal(whole.get(), dictionary.share()), 1);
}

// The trace file of a death test. The parent names it in the environment,
// where the child, which runs the test again from its start ("threadsafe"
// style), finds it: both trace to one file, and only the parent reads it.
class CrashTrace {
 public:
  CrashTrace() : FPath(platform::EnvironmentValue(kVariable)) {
    if (!FPath.empty()) return;
    FFolder.emplace();
    FPath = (FFolder->path() / "trace.jsonl").u16string();
    platform::SetEnvironmentValue(kVariable, FPath);
  }
  ~CrashTrace() {
    if (FFolder.has_value()) platform::SetEnvironmentValue(kVariable, u"");
  }
  CrashTrace(const CrashTrace&) = delete;
  CrashTrace& operator=(const CrashTrace&) = delete;

  bool InChild() const { return !FFolder.has_value(); }
  std::filesystem::path Path() const { return FPath; }

 private:
  static constexpr const char16_t* kVariable = u"VEZAV_TEST_CRASH_TRACE";
  // Set only in the process that created the trace file, which is also how InChild and the
  // destructor tell the two processes apart.
  std::optional<TempFolder> FFolder;
  std::u16string FPath;
};

using EmulatorValuesDeathTest = EmulatorValuesTest;

// Each case does something that must end the process. The parent checks the message of the dying
// child and then the crash record in the trace, which has to name the same entry and the reason.
TEST_F(EmulatorValuesDeathTest, WhereTheRuntimeEndsTheProcessTheEmulatorAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // Runs only in the child, so the objects it creates never exist in the parent.
    std::function<void()> crash;
    // Used as the end of the death message pattern and again as the exact "entry" value in the
    // trace.
    const char* entry;
    const char* reason;
  };
  const Case cases[] = {
      {[] {
         const List list(cef::kAdopt, cefapi::cef_list_value_create());
         // Makes the list one entry long; on an empty list the next call would simply return 1, as
         // the end of the test checks.
         list->set_null(list.get(), 0);
         list->set_size(list.get(), 0);
       },
       "cef_list_value_t.set_size", "set_size(0) on a list that is not empty"},
      {[] {
         const List list(cef::kAdopt, cefapi::cef_list_value_create());
         list->set_list(list.get(), 0, list.share());
       },
       "cef_list_value_t.set_list", "a value set into its own tree"},
      {[] {
         const Dictionary outer(cef::kAdopt, cefapi::cef_dictionary_value_create());
         const cef::CefStringIn key(u"k");
         outer->set_dictionary(outer.get(), key.get(), cefapi::cef_dictionary_value_create());
         const Dictionary inner(cef::kAdopt, outer->get_dictionary(outer.get(), key.get()));
         // `inner` is a view inside `outer`, so this would close a loop two levels deep. The list
         // case above tests the direct form, a list set into itself.
         inner->set_dictionary(inner.get(), key.get(), outer.share());
       },
       "cef_dictionary_value_t.set_dictionary", "a value set into its own tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const CrashTrace trace;
    // Runs in both processes, since the child repeats the test from its start. It must come before
    // EXPECT_DEATH so the child's crash is written to the file read below.
    FEmulator.SetTraceFile(trace.Path());
    EXPECT_DEATH(c.crash(), std::string("runtime emulator: ") + c.entry);
    // A child passes over the death tests that are not its own and arrives here too. It has to go
    // on to the next case instead of checking a trace that has no crash yet.
    if (trace.InChild()) continue;
    const std::vector<json> crashes = ReadTrace(trace.Path(), "runtime_crash");
    // One record exactly, as each case in the parent writes to a new file.
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0].value("entry", ""), c.entry);
    EXPECT_EQ(crashes[0].value("reason", ""), c.reason);
  }
  // An empty list's set_size(0) returns.
  const List empty = NewList();
  EXPECT_EQ(empty->set_size(empty.get(), 0), 1);
}

// Reads a five-byte binary whole, from an offset and from its end, then stores it in a list and
// reads it back.
TEST_F(EmulatorValuesTest, BinaryDataRoundTrips) {
  const std::vector<unsigned char> data = {0, 1, 2, 254, 255};
  const Binary binary = NewBinary(data);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->get_size(binary.get()), data.size());
  // Two bytes longer than the data and filled with a byte that does not occur in it. The read must
  // report 5 and not 7, and out[5] must keep the filler.
  std::vector<unsigned char> out(data.size() + 2, 0xAA);
  EXPECT_EQ(binary->get_data(binary.get(), out.data(), out.size(), 0), data.size());
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 5), data);
  EXPECT_EQ(out[5], 0xAA);
  unsigned char tail[2] = {};
  // Offset 3 of 5 bytes leaves two, 254 and 255. At offset 5, the size itself, nothing is left and
  // the answer is 0.
  EXPECT_EQ(binary->get_data(binary.get(), tail, sizeof tail, 3), 2u);
  EXPECT_EQ(tail[0], 254);
  EXPECT_EQ(tail[1], 255);
  EXPECT_EQ(binary->get_data(binary.get(), tail, sizeof tail, data.size()), 0u);
  EXPECT_EQ(cefapi::cef_binary_value_create(nullptr, 0), nullptr);

  const List list = NewList();
  // Copied before the binary is set into the list: that call moves the content out of `binary`,
  // which could then no longer serve for the comparison.
  const Binary copy(cef::kAdopt, binary->copy(binary.get()));
  ASSERT_EQ(list->set_binary(list.get(), 0, binary.share()), 1);
  const Binary stored(cef::kAdopt, list->get_binary(list.get(), 0));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->is_owned(stored.get()), 1);
  EXPECT_EQ(stored->is_equal(stored.get(), copy.share()), 1);
  std::vector<unsigned char> read(data.size());
  EXPECT_EQ(stored->get_data(stored.get(), read.data(), read.size(), 0), data.size());
  EXPECT_EQ(read, data);
}

TEST_F(EmulatorValuesTest, ProcessMessageHasItsNameAndItsOwnArgumentList) {
  const cef::CefStringIn name(u"VezaV.Eval");
  const cef::CefProcessMessage message(cef::kAdopt, cefapi::cef_process_message_create(name.get()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message.GetName(), u"VezaV.Eval");
  EXPECT_EQ(message->is_valid(message.get()), 1);
  EXPECT_EQ(message->is_read_only(message.get()), 0);

  // This is the message's own list, not a snapshot: a string set through it is seen through the
  // next list the message answers.
  const List arguments(cef::kAdopt, message->get_argument_list(message.get()));
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->get_size(arguments.get()), 0u);
  const cef::CefStringIn code(u"1 + 1");
  EXPECT_EQ(arguments->set_string(arguments.get(), 0, code.get()), 1);
  const List same(cef::kAdopt, message->get_argument_list(message.get()));
  EXPECT_EQ(same, arguments) << "the same list each time";
  EXPECT_EQ(Text(same->get_string(same.get(), 0)), u"1 + 1");

  const cef::CefProcessMessage copy(cef::kAdopt, message->copy(message.get()));
  EXPECT_EQ(copy.GetName(), u"VezaV.Eval");
  const List copied(cef::kAdopt, copy->get_argument_list(copy.get()));
  // The copied message has a separate list with equal content, so later changes to one do not show
  // in the other.
  EXPECT_NE(copied, arguments);
  EXPECT_EQ(copied->is_equal(copied.get(), arguments.share()), 1);

  // An empty name is a name; only a missing one is refused.
  const cef::CefStringIn empty(u"");
  const cef::CefProcessMessage unnamed(cef::kAdopt,
                                       cefapi::cef_process_message_create(empty.get()));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->is_valid(unnamed.get()), 1);
  EXPECT_EQ(unnamed->get_name(unnamed.get()), nullptr) << "the empty string, as the runtime's";
  EXPECT_EQ(cefapi::cef_process_message_create(nullptr), nullptr);
}

// Values keep their text as UTF-8: a lone surrogate cannot survive it.
TEST_F(EmulatorValuesTest, StringsComeBackThroughUtf8) {
  struct Case {
    std::u16string stored;
    std::u16string read;
  };
  // Unpaired halves become U+FFFD one by one. A low half before a high one gives two replacements;
  // with two high halves before a low one, the first is replaced and the second pairs up to form
  // the emoji.
  const Case cases[] = {
      {u"", u""},
      {u"plain \u00e9\u20ac", u"plain \u00e9\u20ac"},
      {u"\U0001F600", u"\U0001F600"},
      {u"a\xD800", u"a\uFFFD"},
      {u"\xDC00z", u"\uFFFDz"},
      {u"\xDE00\xD83D", u"\uFFFD\uFFFD"},
      {u"\xD83D\xD83D\xDE00", u"\uFFFD\U0001F600"},
  };
  for (const Case& c : cases) {
    const cef::CefStringIn text(c.stored);
    const List list = NewList();
    EXPECT_EQ(list->set_string(list.get(), 0, text.get()), 1);
    EXPECT_EQ(Text(list->get_string(list.get(), 0)), c.read) << "list";
    const Dictionary dictionary(cef::kAdopt, cefapi::cef_dictionary_value_create());
    // The text serves as its own key, so the lookup below must also find entries under an empty
    // key and under keys with lone surrogates.
    EXPECT_EQ(dictionary->set_string(dictionary.get(), text.get(), text.get()), 1);
    EXPECT_EQ(Text(dictionary->get_string(dictionary.get(), text.get())), c.read) << "dictionary";
    const cef::CefRef<cef_value_t> value(cef::kAdopt, cefapi::cef_value_create());
    EXPECT_EQ(value->set_string(value.get(), text.get()), 1);
    EXPECT_EQ(Text(value->get_string(value.get())), c.read) << "value";
  }
}

// A message as the render-process handler receives it: read-only while the
// callback runs, invalid once it returned.
TEST_F(EmulatorValuesTest, ReceivedMessageIsReadOnlyThenInvalid) {
  // These functions are not part of the runtime's API, so they are looked up in the emulator by
  // name.
  auto receive = FEmulator.Lookup<emu_create_received_message_fn>("emu_create_received_message");
  auto endDelivery = FEmulator.Lookup<emu_end_delivery_fn>("emu_end_delivery");
  const cef::CefProcessMessage message(cef::kAdopt, receive("VezaV.Get", "name"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->is_valid(message.get()), 1);
  EXPECT_EQ(message->is_read_only(message.get()), 1);
  EXPECT_EQ(message.GetName(), u"VezaV.Get");

  const List arguments(cef::kAdopt, message->get_argument_list(message.get()));
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->is_read_only(arguments.get()), 1);
  EXPECT_EQ(Text(arguments->get_string(arguments.get(), 0)), u"name");
  const cef::CefStringIn other(u"other");
  // Each of these must be refused with 0. The set_list entry gives a new list's reference away
  // even so, and the refusing setter has to release it.
  const std::function<int()> changes[] = {
      [&] { return arguments->set_string(arguments.get(), 0, other.get()); },
      [&] { return arguments->set_int(arguments.get(), 1, 1); },
      [&] { return arguments->set_null(arguments.get(), 0); },
      [&] { return arguments->set_list(arguments.get(), 1, cefapi::cef_list_value_create()); },
      [&] { return arguments->set_size(arguments.get(), 0); },
      [&] { return arguments->remove(arguments.get(), 0); },
      [&] { return arguments->clear(arguments.get()); },
  };
  for (const auto& change : changes) EXPECT_EQ(change(), 0);
  // Refused before anything is taken: a new list passed stays its holder's.
  const List kept = NewList();
  // The refusal must come before the move: `kept` stays valid, unlike a list that was accepted.
  EXPECT_EQ(arguments->set_list(arguments.get(), 1, kept.share()), 0);
  EXPECT_EQ(kept->is_valid(kept.get()), 1);
  EXPECT_EQ(arguments->get_size(arguments.get()), 1u);
  EXPECT_EQ(Text(arguments->get_string(arguments.get(), 0)), u"name");

  // A copy is the holder's own.
  const cef::CefProcessMessage copy(cef::kAdopt, message->copy(message.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->is_read_only(copy.get()), 0);
  const List copied(cef::kAdopt, copy->get_argument_list(copy.get()));
  // Shows that the read-only state is not copied along, and leaves a text that is checked again
  // after delivery has ended.
  EXPECT_EQ(copied->set_string(copied.get(), 0, other.get()), 1);

  // Gets the bare pointer without a shared reference, so `message` still holds its own and can be
  // questioned below.
  endDelivery(message.get());
  EXPECT_EQ(message->is_valid(message.get()), 0);
  EXPECT_EQ(message->get_argument_list(message.get()), nullptr);
  EXPECT_EQ(message->copy(message.get()), nullptr);
  EXPECT_EQ(message.GetName(), u"");
  // The list was fetched while the message was valid and is still held, yet it ends with the
  // message.
  EXPECT_EQ(arguments->is_valid(arguments.get()), 0);
  EXPECT_EQ(arguments->get_size(arguments.get()), 0u);
  EXPECT_EQ(Text(arguments->get_string(arguments.get(), 0)), u"");
  EXPECT_EQ(arguments->set_string(arguments.get(), 0, other.get()), 0);
  // The copy lives on.
  EXPECT_EQ(Text(copied->get_string(copied.get(), 0)), u"other");
}

// A new value starts as null, and setting a double changes its type along with its data.
TEST_F(EmulatorValuesTest, ValueHoldsOneTypedEntry) {
  const cef::CefRef<cef_value_t> value(cef::kAdopt, cefapi::cef_value_create());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_type(value.get()), VTYPE_NULL);
  EXPECT_EQ(value->set_double(value.get(), 0.5), 1);
  EXPECT_EQ(value->get_type(value.get()), VTYPE_DOUBLE);
  EXPECT_EQ(value->get_double(value.get()), 0.5);
  EXPECT_EQ(value->get_int(value.get()), 0);

  const List list = NewList();
  EXPECT_EQ(list->set_value(list.get(), 0, value.share()), 1);
  const cef::CefRef<cef_value_t> read(cef::kAdopt, list->get_value(list.get(), 0));
  // Simple data is copied into the list, so `value` is still usable here and equals the entry read
  // back.
  EXPECT_EQ(read->is_equal(read.get(), value.share()), 1);
  EXPECT_EQ(list->get_value(list.get(), 1), nullptr);
}

}  // namespace
}  // namespace vezav_test
