// Hand-written function tables of the runtime's script engine interface
// (branch 2623): contexts, values, handlers, accessors, exceptions and stack
// traces. Every table is complete and in the runtime's order, because the
// runtime reads them by position.
#pragma once
// NOLINTBEGIN(readability-identifier-naming): named as the runtime names them.

#include "runtime/cef_types.h"

extern "C" {

// The tables refer to one another, and some are defined further down or in other headers. Pointers
// to incomplete types are enough for the signatures, so no include is needed for the browser and
// frame records.
struct _cef_browser_t;
struct _cef_frame_t;
struct _cef_v8value_t;
struct _cef_v8exception_t;
struct _cef_v8stack_frame_t;

// Time in UTC, as the runtime's date values give it.
typedef struct _cef_time_t {
  int year;          // four digits
  int month;         // 1 = January
  int day_of_week;   // 0 = Sunday
  int day_of_month;  // 1 to 31
  int hour;
  int minute;
  int second;  // 0 to 60 (leap second)
  // Part of the second, 0 to 999, and not a running total.
  int millisecond;
} cef_time_t;

// Flags of a property set by key.
typedef enum {
  // Separate bits that may be combined: READONLY | DONTDELETE is 1 | 4 = 5. In C++ the result of |
  // is an int and needs a cast back to the enumeration before it can be passed to set_value_bykey.
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
} cef_v8_propertyattribute_t;

// Flags of a property set by accessor.
typedef enum {
  // Also a bit set, with the values 1, 2 and 4. It is a different type from the attribute flags
  // although the numbers overlap, and set_value_byaccessor takes both, access control first.
  V8_ACCESS_CONTROL_DEFAULT = 0,
  V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
  V8_ACCESS_CONTROL_ALL_CAN_WRITE = 1 << 1,
  V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 1 << 2,
} cef_v8_accesscontrol_t;

// Passed along only.
typedef struct _cef_task_runner_t {
  // With just the base declared, this side can count references and hand the pointer on, but
  // cannot post a task through it. Do not use sizeof on this type as the size of the runtime's
  // table.
  cef_base_t base;
} cef_task_runner_t;

// Implemented by the runtime and called from this side. The pointers it returns come with a
// reference that the caller has to release, usually by adopting them into a wrapper.
typedef struct _cef_v8context_t {
  cef_base_t base;
  struct _cef_task_runner_t*(CEF_CALLBACK* get_task_runner)(struct _cef_v8context_t* self);
  // A context can die while references to it remain, for example when its frame goes away. Holding
  // a reference keeps the record in memory, not the script environment, so check this before use.
  int(CEF_CALLBACK* is_valid)(struct _cef_v8context_t* self);
  struct _cef_browser_t*(CEF_CALLBACK* get_browser)(struct _cef_v8context_t* self);
  struct _cef_frame_t*(CEF_CALLBACK* get_frame)(struct _cef_v8context_t* self);
  struct _cef_v8value_t*(CEF_CALLBACK* get_global)(struct _cef_v8context_t* self);
  // Pairs with exit: each successful enter needs one exit, also on error paths, or later script
  // calls run in the wrong context.
  int(CEF_CALLBACK* enter)(struct _cef_v8context_t* self);
  int(CEF_CALLBACK* exit)(struct _cef_v8context_t* self);
  // Compares the underlying contexts; two different record pointers may stand for the same one, so
  // comparing pointers is not enough. By the C interface's convention, a counted record passed as
  // an argument other than self gives one reference to the callee, so add one first if the caller
  // keeps using it.
  int(CEF_CALLBACK* is_same)(struct _cef_v8context_t* self, struct _cef_v8context_t* that);
  // Non-zero: `retval` receives the completion value; zero: `exception`
  // receives what was thrown. The caller owns either.
  int(CEF_CALLBACK* eval)(struct _cef_v8context_t* self, const cef_string_t* code,
                          struct _cef_v8value_t** retval, struct _cef_v8exception_t** exception);
} cef_v8context_t;

// The direction is reversed here: this side fills in the table and the runtime calls it when
// script calls the function.
typedef struct _cef_v8handler_t {
  cef_base_t base;
  // Returns non-zero when the call was handled. The trampoline arguments in cef_thunk_args.h fold
  // argumentsCount and arguments into one vector, so the C++ member has one parameter fewer than
  // this list suggests. The result goes out through retval, an error text through exception.
  int(CEF_CALLBACK* execute)(struct _cef_v8handler_t* self, const cef_string_t* name,
                             struct _cef_v8value_t* object, size_t argumentsCount,
                             struct _cef_v8value_t* const* arguments,
                             struct _cef_v8value_t** retval, cef_string_t* exception);
} cef_v8handler_t;

// Also filled in by this side. It serves properties that were set with set_value_byaccessor; name
// tells which property is meant, so one accessor can serve many.
typedef struct _cef_v8accessor_t {
  cef_base_t base;
  // retval is a pointer to a pointer because the answer is handed back with its reference. The int
  // result says whether the access was handled, not what the value is.
  int(CEF_CALLBACK* get)(struct _cef_v8accessor_t* self, const cef_string_t* name,
                         struct _cef_v8value_t* object, struct _cef_v8value_t** retval,
                         cef_string_t* exception);
  // Here value is an input and has one pointer level less than retval in get. Swapping the two
  // entries would make the runtime call a function with the wrong argument list.
  int(CEF_CALLBACK* set)(struct _cef_v8accessor_t* self, const cef_string_t* name,
                         struct _cef_v8value_t* object, struct _cef_v8value_t* value,
                         cef_string_t* exception);
} cef_v8accessor_t;

// Describes one thrown error. It is a counted record of its own, so it can be kept after the value
// it came from has been cleared with clear_exception.
typedef struct _cef_v8exception_t {
  cef_base_t base;
  // The string belongs to the caller; TakeUserFreeString copies and frees it. The same holds for
  // the two functions below.
  cef_string_userfree_t(CEF_CALLBACK* get_message)(struct _cef_v8exception_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_source_line)(struct _cef_v8exception_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_script_resource_name)(struct _cef_v8exception_t* self);
  // 1-based.
  int(CEF_CALLBACK* get_line_number)(struct _cef_v8exception_t* self);
  // Counted from the start of the script, whereas the column functions below count from the start
  // of the line. The two pairs differ for errors after the first line.
  int(CEF_CALLBACK* get_start_position)(struct _cef_v8exception_t* self);
  int(CEF_CALLBACK* get_end_position)(struct _cef_v8exception_t* self);
  // 0-based.
  int(CEF_CALLBACK* get_start_column)(struct _cef_v8exception_t* self);
  int(CEF_CALLBACK* get_end_column)(struct _cef_v8exception_t* self);
} cef_v8exception_t;

// One table serves all script types, so ask the is_ functions before using a get_ function: the
// getters return plain values and cannot report a type mismatch. The functions work within a
// script context, so they belong on the thread that owns it.
typedef struct _cef_v8value_t {
  cef_base_t base;
  // Checks whether the underlying handle can still be used, which is a separate question from the
  // script value being undefined or null.
  int(CEF_CALLBACK* is_valid)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_undefined)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_null)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_bool)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_int)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_uint)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_double)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_date)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_string)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_object)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_array)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_function)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_same)(struct _cef_v8value_t* self, struct _cef_v8value_t* that);
  // Returns an int used as a flag. Compare it with 0 to make a bool, as the Arg<bool, int>
  // conversion does for callback arguments.
  int(CEF_CALLBACK* get_bool_value)(struct _cef_v8value_t* self);
  int32_t(CEF_CALLBACK* get_int_value)(struct _cef_v8value_t* self);
  uint32_t(CEF_CALLBACK* get_uint_value)(struct _cef_v8value_t* self);
  double(CEF_CALLBACK* get_double_value)(struct _cef_v8value_t* self);
  // The record comes back by value, so there is nothing to free. It is eight ints, which makes its
  // exact layout part of the call.
  cef_time_t(CEF_CALLBACK* get_date_value)(struct _cef_v8value_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_string_value)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* is_user_created)(struct _cef_v8value_t* self);
  // Script errors raised by an operation on this value are kept in it instead of being thrown as
  // C++ exceptions. Look here after a call that failed, read get_exception, then call
  // clear_exception before going on.
  int(CEF_CALLBACK* has_exception)(struct _cef_v8value_t* self);
  struct _cef_v8exception_t*(CEF_CALLBACK* get_exception)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* clear_exception)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* will_rethrow_exceptions)(struct _cef_v8value_t* self);
  // Sets whether such errors are also passed on to the calling script. The setting belongs to this
  // value, so another reference to the same object need not share it.
  int(CEF_CALLBACK* set_rethrow_exceptions)(struct _cef_v8value_t* self, int rethrow);
  // Keys are borrowed for the duration of the call, so a CefStringIn is enough and no copy is
  // needed.
  int(CEF_CALLBACK* has_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key);
  int(CEF_CALLBACK* has_value_byindex)(struct _cef_v8value_t* self, int index);
  int(CEF_CALLBACK* delete_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key);
  int(CEF_CALLBACK* delete_value_byindex)(struct _cef_v8value_t* self, int index);
  // Null when reading throws.
  struct _cef_v8value_t*(CEF_CALLBACK* get_value_bykey)(struct _cef_v8value_t* self,
                                                        const cef_string_t* key);
  // The index is a signed int here, unlike the size_t index of the list values, so a size_t loop
  // counter needs a conversion.
  struct _cef_v8value_t*(CEF_CALLBACK* get_value_byindex)(struct _cef_v8value_t* self, int index);
  // An absent attribute is V8_PROPERTY_ATTRIBUTE_NONE. The by-index form below has no such
  // parameter.
  int(CEF_CALLBACK* set_value_bykey)(struct _cef_v8value_t* self, const cef_string_t* key,
                                     struct _cef_v8value_t* value,
                                     cef_v8_propertyattribute_t attribute);
  int(CEF_CALLBACK* set_value_byindex)(struct _cef_v8value_t* self, int index,
                                       struct _cef_v8value_t* value);
  // Takes no value and no accessor: reads and writes of the key go to the accessor the object was
  // created with.
  int(CEF_CALLBACK* set_value_byaccessor)(struct _cef_v8value_t* self, const cef_string_t* key,
                                          cef_v8_accesscontrol_t settings,
                                          cef_v8_propertyattribute_t attribute);
  // The caller supplies the list and the names are put into it; the return value reports success
  // and not the number of keys.
  int(CEF_CALLBACK* get_keys)(struct _cef_v8value_t* self, cef_string_list_t keys);
  // Accepts a record of some other type as long as it begins with cef_base_t; the runtime needs no
  // more than its reference counting.
  int(CEF_CALLBACK* set_user_data)(struct _cef_v8value_t* self, struct _cef_base_t* user_data);
  // The concrete type is lost, so the caller must know what was stored before casting the base
  // pointer back.
  struct _cef_base_t*(CEF_CALLBACK* get_user_data)(struct _cef_v8value_t* self);
  int(CEF_CALLBACK* get_externally_allocated_memory)(struct _cef_v8value_t* self);
  // Takes a signed difference, not a new total: +1024 when a kilobyte is allocated for the object
  // and -1024 when it is freed. It informs the garbage collector and allocates nothing itself.
  int(CEF_CALLBACK* adjust_externally_allocated_memory)(struct _cef_v8value_t* self,
                                                        int change_in_bytes);
  int(CEF_CALLBACK* get_array_length)(struct _cef_v8value_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_function_name)(struct _cef_v8value_t* self);
  struct _cef_v8handler_t*(CEF_CALLBACK* get_function_handler)(struct _cef_v8value_t* self);
  // object becomes "this" in the called function. The count and the array must agree, since the
  // runtime reads exactly argumentsCount pointers. A null result means the call failed, and the
  // error is then found on the function value.
  struct _cef_v8value_t*(CEF_CALLBACK* execute_function)(struct _cef_v8value_t* self,
                                                         struct _cef_v8value_t* object,
                                                         size_t argumentsCount,
                                                         struct _cef_v8value_t* const* arguments);
  // Same call with the context named explicitly, for use when no suitable context has been
  // entered, such as a callback stored earlier. The extra parameter sits before object, so the
  // argument lists of the two are not interchangeable.
  struct _cef_v8value_t*(CEF_CALLBACK* execute_function_with_context)(
      struct _cef_v8value_t* self, struct _cef_v8context_t* context, struct _cef_v8value_t* object,
      size_t argumentsCount, struct _cef_v8value_t* const* arguments);
} cef_v8value_t;

// A captured list of calls. Valid indexes for get_frame run from 0 to get_frame_count() - 1, with
// the innermost call first.
typedef struct _cef_v8stack_trace_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_v8stack_trace_t* self);
  int(CEF_CALLBACK* get_frame_count)(struct _cef_v8stack_trace_t* self);
  struct _cef_v8stack_frame_t*(CEF_CALLBACK* get_frame)(struct _cef_v8stack_trace_t* self,
                                                        int index);
} cef_v8stack_trace_t;

// Describes one call in a trace; the strings are owned by the caller and need freeing.
typedef struct _cef_v8stack_frame_t {
  cef_base_t base;
  int(CEF_CALLBACK* is_valid)(struct _cef_v8stack_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_script_name)(struct _cef_v8stack_frame_t* self);
  // A separate function from the one above because script compiled from text may have no name and
  // be known just by its source URL.
  cef_string_userfree_t(CEF_CALLBACK* get_script_name_or_source_url)(
      struct _cef_v8stack_frame_t* self);
  cef_string_userfree_t(CEF_CALLBACK* get_function_name)(struct _cef_v8stack_frame_t* self);
  int(CEF_CALLBACK* get_line_number)(struct _cef_v8stack_frame_t* self);
  int(CEF_CALLBACK* get_column)(struct _cef_v8stack_frame_t* self);
  int(CEF_CALLBACK* is_eval)(struct _cef_v8stack_frame_t* self);
  int(CEF_CALLBACK* is_constructor)(struct _cef_v8stack_frame_t* self);
} cef_v8stack_frame_t;

}  // extern "C"

// The record is returned by value, so a padding difference would corrupt all fields behind it.
static_assert(sizeof(cef_time_t) == 8 * sizeof(int), "A time record is eight ints, no padding.");
static_assert(sizeof(cef_v8_propertyattribute_t) == sizeof(int),
              "The property attribute is passed as a 32-bit enumeration.");
#if defined(_WIN32) && !defined(_WIN64)
// 16 bytes of base and nine four-byte pointers make 52.
static_assert(sizeof(cef_v8context_t) == 16 + 9 * 4,
              "The context table has nine functions after the base on the 32-bit build.");
static_assert(sizeof(cef_v8exception_t) == 16 + 8 * 4,
              "The exception table has eight functions after the base on the 32-bit build.");
// 16 + 176 = 192 bytes. The check finds a missing or extra entry, but not two entries in swapped
// order, since the size stays the same; compare the order by hand when editing.
static_assert(sizeof(cef_v8value_t) == 16 + 44 * 4,
              "The value table has 44 functions after the base on the 32-bit build.");
static_assert(sizeof(cef_v8stack_frame_t) == 16 + 8 * 4,
              "The stack frame table has eight functions after the base on the 32-bit build.");
#endif
// NOLINTEND(readability-identifier-naming)
