// Hand-written function tables of the runtime's value types (branch 2623):
// simple values, binary values, dictionaries, lists and process messages.
// Every table is complete and in the runtime's order.
#pragma once
// NOLINTBEGIN(readability-identifier-naming): named as the runtime names them.

#include <stddef.h>

#include "runtime/cef_types.h"

extern "C" {

// INVALID and NULL are different answers: the first means there is no usable value, the second a
// value that is null. The members count up from 0, which makes VTYPE_STRING 5 and VTYPE_LIST 8.
typedef enum {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
} cef_value_type_t;

// cef_value_t below can hold these three types, while the dictionary and list tables in turn refer
// back to cef_value_t, so the names have to exist first.
struct _cef_binary_value_t;
struct _cef_dictionary_value_t;
struct _cef_list_value_t;

// Holds one value of a type that can change during its life. Call get_type first and then the
// matching getter, because the getters have no way to report that the type was wrong.
typedef struct _cef_value_t {
  cef_base_t base;
  // Becomes false when the underlying data is gone, for example because the container that owned
  // it was changed. The record itself stays in memory as long as it is referenced.
  int(CEF_CALLBACK* is_valid)(struct _cef_value_t* self);
  // True when the data belongs to another object, such as a dictionary that contains it. This
  // concerns the data, not the reference count of the record.
  int(CEF_CALLBACK* is_owned)(struct _cef_value_t* self);
  // Check before the setters: a read-only value refuses changes, and their int result is the sole
  // sign of it.
  int(CEF_CALLBACK* is_read_only)(struct _cef_value_t* self);
  // Asks whether both records stand for the same data, so a change through one shows in the other.
  // The next function compares contents instead: a fresh copy is equal to its source but not the
  // same.
  int(CEF_CALLBACK* is_same)(struct _cef_value_t* self, struct _cef_value_t* that);
  int(CEF_CALLBACK* is_equal)(struct _cef_value_t* self, struct _cef_value_t* that);
  // Returns a new value with its own data, which is the way to get something changeable from a
  // read-only one.
  struct _cef_value_t*(CEF_CALLBACK* copy)(struct _cef_value_t* self);
  cef_value_type_t(CEF_CALLBACK* get_type)(struct _cef_value_t* self);
  int(CEF_CALLBACK* get_bool)(struct _cef_value_t* self);
  int(CEF_CALLBACK* get_int)(struct _cef_value_t* self);
  double(CEF_CALLBACK* get_double)(struct _cef_value_t* self);
  // The text is a fresh string for the caller to free; changing it does not change the value. Use
  // set_string for that.
  cef_string_userfree_t(CEF_CALLBACK* get_string)(struct _cef_value_t* self);
  // Hands out a counted record, not raw bytes. The reference has to be released even when the data
  // was merely looked at.
  struct _cef_binary_value_t*(CEF_CALLBACK* get_binary)(struct _cef_value_t* self);
  struct _cef_dictionary_value_t*(CEF_CALLBACK* get_dictionary)(struct _cef_value_t* self);
  struct _cef_list_value_t*(CEF_CALLBACK* get_list)(struct _cef_value_t* self);
  // Setters replace the old content together with its type: after set_null on an integer, get_type
  // answers VTYPE_NULL.
  int(CEF_CALLBACK* set_null)(struct _cef_value_t* self);
  // The flag goes in as 0 or 1. Because it has the same signature as set_int, a mix-up compiles
  // and shows up just as a different VTYPE on the reading side.
  int(CEF_CALLBACK* set_bool)(struct _cef_value_t* self, int value);
  int(CEF_CALLBACK* set_int)(struct _cef_value_t* self, int value);
  int(CEF_CALLBACK* set_double)(struct _cef_value_t* self, double value);
  int(CEF_CALLBACK* set_string)(struct _cef_value_t* self, const cef_string_t* value);
  // The record argument passes one reference to the runtime, so a caller that wants to go on using
  // its wrapper needs a reference of its own.
  int(CEF_CALLBACK* set_binary)(struct _cef_value_t* self, struct _cef_binary_value_t* value);
  int(CEF_CALLBACK* set_dictionary)(struct _cef_value_t* self,
                                    struct _cef_dictionary_value_t* value);
  int(CEF_CALLBACK* set_list)(struct _cef_value_t* self, struct _cef_list_value_t* value);
} cef_value_t;

// A block of bytes with no setters and thus no read-only query; to change the content, build a new
// value.
typedef struct _cef_binary_value_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_binary_value_t* self);
  int(CEF_CALLBACK* is_owned)(struct _cef_binary_value_t* self);
  int(CEF_CALLBACK* is_same)(struct _cef_binary_value_t* self, struct _cef_binary_value_t* that);
  int(CEF_CALLBACK* is_equal)(struct _cef_binary_value_t* self, struct _cef_binary_value_t* that);
  struct _cef_binary_value_t*(CEF_CALLBACK* copy)(struct _cef_binary_value_t* self);
  // Size in bytes. Use it to allocate the buffer before calling get_data.
  size_t(CEF_CALLBACK* get_size)(struct _cef_binary_value_t* self);
  // Copies at most buffer_size bytes, starting at data_offset, and returns how many were copied,
  // so large data can be read in pieces. For ten bytes and a buffer of four, offsets 0, 4 and 8
  // return 4, 4 and 2.
  size_t(CEF_CALLBACK* get_data)(struct _cef_binary_value_t* self, void* buffer, size_t buffer_size,
                                 size_t data_offset);
} cef_binary_value_t;

// Maps string keys to values of mixed types. Key strings are borrowed for the call, so a
// CefStringIn will do.
typedef struct _cef_dictionary_value_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_dictionary_value_t* self);
  int(CEF_CALLBACK* is_owned)(struct _cef_dictionary_value_t* self);
  int(CEF_CALLBACK* is_read_only)(struct _cef_dictionary_value_t* self);
  int(CEF_CALLBACK* is_same)(struct _cef_dictionary_value_t* self,
                             struct _cef_dictionary_value_t* that);
  int(CEF_CALLBACK* is_equal)(struct _cef_dictionary_value_t* self,
                              struct _cef_dictionary_value_t* that);
  // A non-zero flag leaves out nested dictionaries and lists that are empty, so the copy may have
  // fewer keys than its source and need not be equal to it.
  struct _cef_dictionary_value_t*(CEF_CALLBACK* copy)(struct _cef_dictionary_value_t* self,
                                                      int exclude_empty_children);
  // Counts the keys at this level; the content of a nested dictionary does not add to it.
  size_t(CEF_CALLBACK* get_size)(struct _cef_dictionary_value_t* self);
  int(CEF_CALLBACK* clear)(struct _cef_dictionary_value_t* self);
  int(CEF_CALLBACK* has_key)(struct _cef_dictionary_value_t* self, const cef_string_t* key);
  // The caller creates the list and passes it in. The int result reports success, and the names
  // are read from the list afterwards.
  int(CEF_CALLBACK* get_keys)(struct _cef_dictionary_value_t* self, cef_string_list_t keys);
  int(CEF_CALLBACK* remove)(struct _cef_dictionary_value_t* self, const cef_string_t* key);
  // Finds out the type without fetching the value, and so without a reference or string to
  // release.
  cef_value_type_t(CEF_CALLBACK* get_type)(struct _cef_dictionary_value_t* self,
                                           const cef_string_t* key);
  // Gives access to the entry whatever its type is, which suits code that walks a dictionary
  // without knowing its contents.
  struct _cef_value_t*(CEF_CALLBACK* get_value)(struct _cef_dictionary_value_t* self,
                                                const cef_string_t* key);
  // The typed getters return plain values with no error channel: a 0 from get_int may be a stored
  // 0 or a missing key. Where the difference matters, ask has_key or get_type first.
  int(CEF_CALLBACK* get_bool)(struct _cef_dictionary_value_t* self, const cef_string_t* key);
  int(CEF_CALLBACK* get_int)(struct _cef_dictionary_value_t* self, const cef_string_t* key);
  double(CEF_CALLBACK* get_double)(struct _cef_dictionary_value_t* self, const cef_string_t* key);
  cef_string_userfree_t(CEF_CALLBACK* get_string)(struct _cef_dictionary_value_t* self,
                                                  const cef_string_t* key);
  struct _cef_binary_value_t*(CEF_CALLBACK* get_binary)(struct _cef_dictionary_value_t* self,
                                                        const cef_string_t* key);
  // Nested data is reached one level at a time: fetch the inner dictionary, then query it. Each
  // level returns a reference to release.
  struct _cef_dictionary_value_t*(CEF_CALLBACK* get_dictionary)(
      struct _cef_dictionary_value_t* self, const cef_string_t* key);
  struct _cef_list_value_t*(CEF_CALLBACK* get_list)(struct _cef_dictionary_value_t* self,
                                                    const cef_string_t* key);
  // Stores a cef_value_t of whatever type it holds; the setters below skip that wrapper when the
  // type is known.
  int(CEF_CALLBACK* set_value)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                               struct _cef_value_t* value);
  // Stores a null under the key, so has_key still finds it. Use remove to drop the key altogether.
  int(CEF_CALLBACK* set_null)(struct _cef_dictionary_value_t* self, const cef_string_t* key);
  int(CEF_CALLBACK* set_bool)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                              int value);
  int(CEF_CALLBACK* set_int)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                             int value);
  int(CEF_CALLBACK* set_double)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                                double value);
  // Key and value have the same type, so swapping them compiles without a warning. The key comes
  // first, as in the other setters.
  int(CEF_CALLBACK* set_string)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                                const cef_string_t* value);
  int(CEF_CALLBACK* set_binary)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                                struct _cef_binary_value_t* value);
  // Passing a container hands its content over to this dictionary. Do not count on the old record
  // afterwards; fetch it again with get_dictionary when more has to be changed.
  int(CEF_CALLBACK* set_dictionary)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                                    struct _cef_dictionary_value_t* value);
  int(CEF_CALLBACK* set_list)(struct _cef_dictionary_value_t* self, const cef_string_t* key,
                              struct _cef_list_value_t* value);
} cef_dictionary_value_t;

// Same set of operations as the dictionary, addressed by a zero-based size_t index instead of a
// key. This is also the form in which process messages carry their arguments.
typedef struct _cef_list_value_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_list_value_t* self);
  int(CEF_CALLBACK* is_owned)(struct _cef_list_value_t* self);
  int(CEF_CALLBACK* is_read_only)(struct _cef_list_value_t* self);
  int(CEF_CALLBACK* is_same)(struct _cef_list_value_t* self, struct _cef_list_value_t* that);
  int(CEF_CALLBACK* is_equal)(struct _cef_list_value_t* self, struct _cef_list_value_t* that);
  // Takes no flag for empty children, unlike the dictionary's copy, so the two function types
  // differ.
  struct _cef_list_value_t*(CEF_CALLBACK* copy)(struct _cef_list_value_t* self);
  // Makes the list longer or shorter; new places hold null values. Setting the final size once
  // before filling avoids growing it step by step.
  int(CEF_CALLBACK* set_size)(struct _cef_list_value_t* self, size_t size);
  size_t(CEF_CALLBACK* get_size)(struct _cef_list_value_t* self);
  int(CEF_CALLBACK* clear)(struct _cef_list_value_t* self);
  // Later elements move down by one: removing index 1 from a, b, c leaves c at index 1. A loop
  // that removes several elements should therefore run from the end.
  int(CEF_CALLBACK* remove)(struct _cef_list_value_t* self, size_t index);
  cef_value_type_t(CEF_CALLBACK* get_type)(struct _cef_list_value_t* self, size_t index);
  struct _cef_value_t*(CEF_CALLBACK* get_value)(struct _cef_list_value_t* self, size_t index);
  // As with the dictionary, a 0 here does not prove that a false value was stored; get_type and
  // get_size tell the cases apart.
  int(CEF_CALLBACK* get_bool)(struct _cef_list_value_t* self, size_t index);
  int(CEF_CALLBACK* get_int)(struct _cef_list_value_t* self, size_t index);
  double(CEF_CALLBACK* get_double)(struct _cef_list_value_t* self, size_t index);
  cef_string_userfree_t(CEF_CALLBACK* get_string)(struct _cef_list_value_t* self, size_t index);
  struct _cef_binary_value_t*(CEF_CALLBACK* get_binary)(struct _cef_list_value_t* self,
                                                        size_t index);
  struct _cef_dictionary_value_t*(CEF_CALLBACK* get_dictionary)(struct _cef_list_value_t* self,
                                                                size_t index);
  struct _cef_list_value_t*(CEF_CALLBACK* get_list)(struct _cef_list_value_t* self, size_t index);
  // Works on the given place and does not insert, so elements already in the list keep their
  // index.
  int(CEF_CALLBACK* set_value)(struct _cef_list_value_t* self, size_t index,
                               struct _cef_value_t* value);
  int(CEF_CALLBACK* set_null)(struct _cef_list_value_t* self, size_t index);
  int(CEF_CALLBACK* set_bool)(struct _cef_list_value_t* self, size_t index, int value);
  int(CEF_CALLBACK* set_int)(struct _cef_list_value_t* self, size_t index, int value);
  int(CEF_CALLBACK* set_double)(struct _cef_list_value_t* self, size_t index, double value);
  int(CEF_CALLBACK* set_string)(struct _cef_list_value_t* self, size_t index,
                                const cef_string_t* value);
  int(CEF_CALLBACK* set_binary)(struct _cef_list_value_t* self, size_t index,
                                struct _cef_binary_value_t* value);
  int(CEF_CALLBACK* set_dictionary)(struct _cef_list_value_t* self, size_t index,
                                    struct _cef_dictionary_value_t* value);
  // The nested list is handed over in the same way as a dictionary. Fill it before this call,
  // while the record in hand still reaches the data.
  int(CEF_CALLBACK* set_list)(struct _cef_list_value_t* self, size_t index,
                              struct _cef_list_value_t* value);
} cef_list_value_t;

// A named message between the browser and renderer processes. It has no setters of its own: the
// name is fixed at creation, and the content is changed through the argument list.
typedef struct _cef_process_message_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_process_message_t* self);
  // A received message can be read-only, and then its argument list cannot be changed either; take
  // a copy to build on it.
  int(CEF_CALLBACK* is_read_only)(struct _cef_process_message_t* self);
  struct _cef_process_message_t*(CEF_CALLBACK* copy)(struct _cef_process_message_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_name)(struct _cef_process_message_t* self);
  // Returns the message's own list with a reference to release, so values set through it become
  // part of the message. Sender and receiver must agree on the index and type of each argument,
  // since the list carries no names.
  struct _cef_list_value_t*(CEF_CALLBACK* get_argument_list)(struct _cef_process_message_t* self);
} cef_process_message_t;

}  // extern "C"
// NOLINTEND(readability-identifier-naming)
