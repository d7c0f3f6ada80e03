// Script values: primitives are copied out of the engine when they are taken,
// as the runtime does; objects stay in their heap, kept reachable until the
// value's last release.
#include <cmath>
#include <limits>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

// Invalid: a value the runtime cannot represent (a Symbol). A date is
// copied out as its time, as the runtime keeps it: no object.
enum class Kind { Invalid, Undefined, Null, Bool, Number, Date, String, Heap };

// The runtime types a number when it wraps it: int when it is a signed 32-bit
// integer, else uint when it is an unsigned one, else double. The integer
// types share their 32 bits, so each reads the other's bits.
enum class NumberType { Int, UInt, Double };

constexpr double kTwo32 = 4294967296.0;

bool IsIntegral(double d) {
  return std::isfinite(d) && std::trunc(d) == d && !(d == 0 && std::signbit(d));
}

// ECMAScript's ToUint32: modulo 2^32; NaN and infinities give 0.
uint32_t ToUint32(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), kTwo32);
  if (m < 0) m += kTwo32;
  return static_cast<uint32_t>(m);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

cef_time_t TimeFromMilliseconds(double ms) {
  cef_time_t t{};
  if (!std::isfinite(ms)) return t;
  const auto total = static_cast<int64_t>(std::floor(ms));
  int64_t days = total / 86400000;
  int64_t rest = total % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
  t.month = static_cast<int>(month);
  t.day_of_month = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.day_of_week = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  return t;
}

double MillisecondsFromTime(const cef_time_t& t) {
  const int64_t days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day_of_month));
  return static_cast<double>(days) * 86400000.0 + t.hour * 3600000.0 + t.minute * 60000.0 +
         t.second * 1000.0 + t.millisecond;
}

duk_ret_t GetProperty(duk_context* c, void*) {
  duk_get_prop(c, 0);  // [object key] -> [object value]
  return 1;
}

duk_ret_t DeleteProperty(duk_context* c, void*) {
  duk_push_boolean(c, duk_del_prop(c, 0));
  return 1;
}

duk_ret_t DefineProperty(duk_context* c, void* data) {
  duk_def_prop(c, 0, *static_cast<duk_uint_t*>(data));  // [object key value]
  return 0;
}

// [function] -> [the name it was given, read without running script]
duk_ret_t FunctionName(duk_context* c, void*) {
  duk_get_prop_string(c, 0, kOwnNameKey);
  if (duk_is_string(c, -1)) return 1;
  duk_pop(c);
  duk_push_string(c, "name");
  duk_get_prop_desc(c, 0, 0);
  duk_get_prop_string(c, -1, "value");
  return 1;
}

// [array] -> [its length as an unsigned 32-bit integer]
duk_ret_t ReadLength(duk_context* c, void*) {
  duk_get_prop_string(c, 0, "length");
  duk_push_uint(c, duk_to_uint32(c, -1));
  return 1;
}

// A Proxy is never an array to the runtime, whatever its target: Duktape's
// array test looks through proxies, its object class does not.
// Duktape's class numbers.
constexpr int kArrayClass = 2;
constexpr int kDateClass = 6;

int ClassOf(duk_context* c, duk_idx_t index) {
  duk_inspect_value(c, index);
  duk_get_prop_string(c, -1, "class");
  const int number = duk_get_int(c, -1);
  duk_pop_2(c);
  return number;
}

bool IsPlainArray(duk_context* c, duk_idx_t index) {
  return duk_is_array(c, index) && ClassOf(c, index) == kArrayClass;
}

// By the object's class, as the engine tells dates: a toStringTag proves nothing.
bool IsDateObject(duk_context* c, duk_idx_t index) {
  return duk_is_object(c, index) && !duk_is_function(c, index) && ClassOf(c, index) == kDateClass;
}

NumberType TypeOfNumber(double d) {
  if (IsIntegral(d) && d >= INT32_MIN && d <= INT32_MAX) return NumberType::Int;
  if (IsIntegral(d) && d >= 0 && d <= UINT32_MAX) return NumberType::UInt;
  return NumberType::Double;
}

duk_ret_t SetArrayLength(duk_context* c, void* data) {
  duk_push_uint(c, *static_cast<duk_uint_t*>(data));
  duk_put_prop_string(c, 0, "length");
  return 1;
}

class Value;
Value* AsValue(cef_v8value_t* record) noexcept;

class Value final : public Object<cef_v8value_t> {
 public:
  explicit Value(Kind kind, bool boolean = false) : FKind(kind), FBool(boolean) { Fill(); }
  Value(NumberType type, double number) : FKind(Kind::Number), FNumber(number), FType(type) {
    Fill();
  }
  // A date of `time` milliseconds since the epoch.
  explicit Value(double time) : FKind(Kind::Date), FNumber(time) { Fill(); }
  explicit Value(std::u16string text) : FKind(Kind::String), FString(std::move(text)) { Fill(); }
  // The value at `index` of the heap's stack, which must not be a primitive.
  Value(const std::shared_ptr<Heap>& heap, duk_idx_t index, bool userCreated)
      : FKind(Kind::Heap), FHeap(heap), FUserCreated(userCreated) {
    duk_context* c = heap->ctx();
    FIsFunction = duk_is_function(c, index) != 0;
    FIsArray = IsPlainArray(c, index);
    FIsObject =
        duk_check_type_mask(
            c, index, DUK_TYPE_MASK_OBJECT | DUK_TYPE_MASK_LIGHTFUNC | DUK_TYPE_MASK_BUFFER) != 0;
    FSlot = heap->Keep(index);
    Fill();
  }

  static bool Owns(cef_v8value_t* record) noexcept {
    return record != nullptr && record->base.size >= sizeof(cef_v8value_t) &&
           record->is_valid == Thunk<&Value::IsValid>::Direct();
  }

  // The engine's value and the value's contents are let go at the last
  // release; only the emptied object stays for the audit.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    if (FHeap) FHeap->Drop(FSlot);
    FHeap.reset();
    std::u16string().swap(FString);
    FException.reset();
    return true;
  }

  // Pushes the value onto `heap`'s stack; false when it lives in another heap.
  bool PushTo(Heap& heap) const {
    duk_context* c = heap.ctx();
    switch (FKind) {
      case Kind::Invalid:
        return false;
      case Kind::Undefined:
        duk_push_undefined(c);
        return true;
      case Kind::Null:
        duk_push_null(c);
        return true;
      case Kind::Bool:
        duk_push_boolean(c, FBool);
        return true;
      case Kind::Number:
        duk_push_number(c, FNumber);
        return true;
      case Kind::Date:
        duk_push_number(c, FNumber);
        if (heap.CallHelper("newDate")) return true;
        duk_pop(c);
        return false;
      case Kind::String: {
        const std::string text = ToCesu8(FString);
        duk_push_lstring(c, text.data(), text.size());
        return true;
      }
      case Kind::Heap:
        if (FHeap.get() != &heap) return false;
        heap.Push(FSlot);
        return true;
    }
    return false;
  }

 private:
  void Fill() {
    cef_v8value_t* r = Record();
    r->is_valid = &Thunk<&Value::IsValid>::Call;
    r->is_undefined = &Thunk<&Value::IsUndefined>::Call;
    r->is_null = &Thunk<&Value::IsNull>::Call;
    r->is_bool = &Thunk<&Value::IsBool>::Call;
    r->is_int = &Thunk<&Value::IsInt>::Call;
    r->is_uint = &Thunk<&Value::IsUInt>::Call;
    r->is_double = &Thunk<&Value::IsDouble>::Call;
    r->is_date = &Thunk<&Value::IsDate>::Call;
    r->is_string = &Thunk<&Value::IsString>::Call;
    r->is_object = &Thunk<&Value::IsObject>::Call;
    r->is_array = &Thunk<&Value::IsArray>::Call;
    r->is_function = &Thunk<&Value::IsFunction>::Call;
    r->is_same = &Thunk<&Value::IsSame>::Call;
    r->get_bool_value = &Thunk<&Value::GetBoolValue>::Call;
    r->get_int_value = &Thunk<&Value::GetIntValue>::Call;
    r->get_uint_value = &Thunk<&Value::GetUIntValue>::Call;
    r->get_double_value = &Thunk<&Value::GetDoubleValue>::Call;
    r->get_date_value = &Thunk<&Value::GetDateValue>::Call;
    r->get_string_value = &Thunk<&Value::GetStringValue>::Call;
    r->is_user_created = &Thunk<&Value::IsUserCreated>::Call;
    r->has_exception = &Thunk<&Value::HasException>::Call;
    r->get_exception = &Thunk<&Value::GetException>::Call;
    r->clear_exception = &Thunk<&Value::ClearException>::Call;
    r->will_rethrow_exceptions = &Thunk<&Value::WillRethrowExceptions>::Call;
    r->set_rethrow_exceptions = &Thunk<&Value::SetRethrowExceptions>::Call;
    r->has_value_bykey = &Thunk<&Value::HasValueByKey>::Call;
    r->has_value_byindex = &Thunk<&Value::HasValueByIndex>::Call;
    r->delete_value_bykey = &Thunk<&Value::DeleteValueByKey>::Call;
    r->delete_value_byindex = &Thunk<&Value::DeleteValueByIndex>::Call;
    r->get_value_bykey = &Thunk<&Value::GetValueByKey>::Call;
    r->get_value_byindex = &Thunk<&Value::GetValueByIndex>::Call;
    r->set_value_bykey = &Thunk<&Value::SetValueByKey>::Call;
    r->set_value_byindex = &Thunk<&Value::SetValueByIndex>::Call;
    r->set_value_byaccessor = &Thunk<&Value::SetValueByAccessor>::Call;
    r->get_keys = &Thunk<&Value::GetKeys>::Call;
    r->set_user_data = &Thunk<&Value::SetUserData>::Call;
    r->get_user_data = &Thunk<&Value::GetUserData>::Call;
    r->get_externally_allocated_memory = &Thunk<&Value::GetExternallyAllocatedMemory>::Call;
    r->adjust_externally_allocated_memory = &Thunk<&Value::AdjustExternallyAllocatedMemory>::Call;
    r->get_array_length = &Thunk<&Value::GetArrayLength>::Call;
    r->get_function_name = &Thunk<&Value::GetFunctionName>::Call;
    r->get_function_handler = &Thunk<&Value::GetFunctionHandler>::Call;
    r->execute_function = &Thunk<&Value::ExecuteFunction>::Call;
    r->execute_function_with_context = &Thunk<&Value::ExecuteFunctionWithContext>::Call;
  }

  // Not once the context was released.
  bool IsHeapObject() const {
    return FKind == Kind::Heap && FHeap && !FHeap->released && FIsObject;
  }
  duk_context* Ctx() const { return FHeap->ctx(); }

  int IsValid() {
    if (FKind == Kind::Invalid) return 0;
    return FKind != Kind::Heap || (FHeap && !FHeap->released) ? 1 : 0;
  }
  int IsUndefined() { return FKind == Kind::Undefined; }
  int IsNull() { return FKind == Kind::Null; }
  int IsBool() { return FKind == Kind::Bool; }
  bool IsInteger() const { return FKind == Kind::Number && FType != NumberType::Double; }
  int IsInt() { return IsInteger(); }
  int IsUInt() { return IsInteger(); }
  int IsDouble() { return FKind == Kind::Number; }
  int IsDate() { return FKind == Kind::Date; }
  int IsString() { return FKind == Kind::String; }
  int IsObject() { return IsHeapObject(); }
  int IsArray() { return IsHeapObject() && FIsArray; }
  int IsFunction() { return IsHeapObject() && FIsFunction; }

  // Objects by identity; other values by kind and content: int 5, uint 5
  // and double 5 are three values.
  int IsSame(cef_v8value_t* that) {
    const cef::CefRef<cef_v8value_t> hold(cef::kAdopt, that);
    const Value* other = AsValue(that);
    if (other == nullptr || other->FKind != FKind) return 0;
    if (FKind == Kind::Number && other->FType != FType) return 0;
    switch (FKind) {
      case Kind::Invalid:
        return 0;
      case Kind::Undefined:
      case Kind::Null:
        return 1;
      case Kind::Bool:
        return FBool == other->FBool;
      case Kind::Number:
      case Kind::Date:
        return FNumber == other->FNumber;
      case Kind::String:
        return FString == other->FString;
      case Kind::Heap:
        break;
    }
    if (!FHeap || FHeap->released || FHeap != other->FHeap) return 0;
    const duk_idx_t top = duk_get_top(Ctx());
    FHeap->Push(FSlot);
    FHeap->Push(other->FSlot);
    const bool same = duk_strict_equals(Ctx(), -1, -2);
    duk_set_top(Ctx(), top);
    return same;
  }

  int GetBoolValue() { return FKind == Kind::Bool && FBool; }
  int32_t GetIntValue() { return IsInteger() ? static_cast<int32_t>(ToUint32(FNumber)) : 0; }
  uint32_t GetUIntValue() { return IsInteger() ? ToUint32(FNumber) : 0; }
  double GetDoubleValue() { return FKind == Kind::Number ? FNumber : 0; }
  cef_time_t GetDateValue() { return IsDate() ? TimeFromMilliseconds(FNumber) : cef_time_t{}; }
  cef_string_userfree_t GetStringValue() {
    return FKind == Kind::String ? NewUserFreeString(FString) : nullptr;
  }

  // The exception calls are an object's only.
  int IsUserCreated() { return FUserCreated; }
  int HasException() { return IsHeapObject() && FException.has_value(); }
  cef_v8exception_t* GetException() {
    return IsHeapObject() && FException ? NewException(*FException) : nullptr;
  }
  int ClearException() {
    if (!IsHeapObject()) return 0;
    FException.reset();
    return 1;
  }
  int WillRethrowExceptions() { return IsHeapObject() && FRethrow; }
  int SetRethrowExceptions(int rethrow) {
    if (!IsHeapObject()) return 0;
    FRethrow = rethrow != 0;
    return 1;
  }

  // What the runtime does with an exception its own call caught (the thrown
  // value on top of the stack, left there): keeps it as the value's, reports
  // it, and rethrows it when asked to. A call that throws nothing clears it.
  void Caught() {
    ExceptionInfo info = DescribeThrown(*FHeap);
    FException = info;
    if (FRethrow) FHeap->ScheduleRethrow();
    ReportUncaught(*FHeap, info);
  }

  // Runs `body` over [object key extra...] (the key pushed from `key`), keeping
  // what it throws as this value's exception. Leaves `nrets` results on
  // success; answers false, with the stack as it was, on failure.
  bool OnProperty(const cef_string_t* key, int index, duk_safe_call_function body, duk_idx_t extra,
                  duk_idx_t nrets, void* data = nullptr) {
    duk_context* c = Ctx();
    const duk_idx_t base = duk_get_top(c) - extra;
    FHeap->Push(FSlot);
    duk_insert(c, base);
    PushKey(key, index);
    duk_insert(c, base + 1);
    if (Protected(c, body, 2 + extra, nrets, data)) {
      FException.reset();
      return true;
    }
    Caught();
    duk_set_top(c, base);
    return false;
  }

  // Assigns the value on top of the stack (taken off) to the property: false
  // when the assignment does not take, or throws (kept as the exception).
  int Put(const cef_string_t* key, int index) {
    duk_context* c = Ctx();
    const duk_idx_t base = duk_get_top(c) - 1;
    FHeap->Push(FSlot);
    duk_insert(c, base);
    PushKey(key, index);
    duk_insert(c, base + 1);
    bool took = FHeap->CallHelper("set", 3);
    if (took) {
      took = duk_get_boolean(c, -1) != 0;
      FException.reset();
    } else {
      Caught();
    }
    duk_set_top(c, base);
    return took;
  }

  // A key's call with a null key is that of the empty key, as the runtime's
  // string conversion makes it.
  static const cef_string_t* KeyOrEmpty(const cef_string_t* key) {
    static const cef_string_t kEmpty{};
    return key != nullptr ? key : &kEmpty;
  }

  void PushKey(const cef_string_t* key, int index) {
    if (key != nullptr) {
      const std::string text = ToCesu8(CopyString(key));
      duk_push_lstring(Ctx(), text.data(), text.size());
    } else {
      duk_push_int(Ctx(), index);
    }
  }

  // The runtime takes the engine's answer unchecked: a throw (a proxy's trap
  // on the prototype chain) ends the process; no exception is kept.
  int Has(const cef_string_t* key, int index, const char* entry) {
    if (!IsHeapObject() || (key == nullptr && index < 0)) return 0;
    duk_context* c = Ctx();
    const duk_idx_t top = duk_get_top(c);
    FHeap->Push(FSlot);
    PushKey(key, index);
    const RunningScope running(FHeap);
    if (!FHeap->CallHelper("has", 2)) RuntimeCrash(entry, "the engine's property test threw");
    const bool answer = duk_get_boolean(c, -1) != 0;
    duk_set_top(c, top);
    return answer;
  }
  int HasValueByKey(const cef_string_t* key) {
    return Has(KeyOrEmpty(key), 0, "cef_v8value_t::has_value_bykey");
  }
  int HasValueByIndex(int index) { return Has(nullptr, index, "cef_v8value_t::has_value_byindex"); }

  int Delete(const cef_string_t* key, int index) {
    if (!IsHeapObject() || (key == nullptr && index < 0)) return 0;
    if (!OnProperty(key, index, &DeleteProperty, 0, 1)) return 0;
    const bool answer = duk_get_boolean(Ctx(), -1);
    duk_pop(Ctx());
    return answer;
  }
  int DeleteValueByKey(const cef_string_t* key) { return Delete(KeyOrEmpty(key), 0); }
  int DeleteValueByIndex(int index) { return Delete(nullptr, index); }

  // Null when reading throws, as the runtime does.
  cef_v8value_t* Get(const cef_string_t* key, int index, const char* entry) {
    if (!IsHeapObject() || (key == nullptr && index < 0)) return nullptr;
    if (!OnProperty(key, index, &GetProperty, 0, 1)) return nullptr;
    cef_v8value_t* result = WrapValue(FHeap, -1, entry);
    duk_pop(Ctx());
    return result;
  }
  cef_v8value_t* GetValueByKey(const cef_string_t* key) {
    return Get(KeyOrEmpty(key), 0, "cef_v8value_t::get_value_bykey");
  }
  cef_v8value_t* GetValueByIndex(int index) {
    return Get(nullptr, index, "cef_v8value_t::get_value_byindex");
  }

  int Set(const cef_string_t* key, int index, cef_v8value_t* value, int attribute) {
    const cef::CefRef<cef_v8value_t> hold(cef::kAdopt, value);
    const Value* v = AsValue(value);
    if (!IsHeapObject() || v == nullptr || (key == nullptr && index < 0)) return 0;
    if (!v->PushTo(*FHeap)) return 0;
    if (attribute == V8_PROPERTY_ATTRIBUTE_NONE) return Put(key, index);
    duk_uint_t flags = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WEC | DUK_DEFPROP_FORCE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= DUK_DEFPROP_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= DUK_DEFPROP_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= DUK_DEFPROP_CONFIGURABLE;
    return OnProperty(key, index, &DefineProperty, 1, 0, &flags);
  }
  int SetValueByKey(const cef_string_t* key, cef_v8value_t* value,
                    cef_v8_propertyattribute_t attribute) {
    return Set(KeyOrEmpty(key), 0, value, attribute);
  }
  int SetValueByIndex(int index, cef_v8value_t* value) { return Set(nullptr, index, value, 0); }
  // Only for objects made by cef_v8value_create_object: through its accessor.
  int SetValueByAccessor(const cef_string_t* key, cef_v8_accesscontrol_t,
                         cef_v8_propertyattribute_t attribute) {
    if (!IsObject() || key == nullptr) return 0;
    const duk_idx_t top = duk_get_top(Ctx());
    FHeap->Push(FSlot);
    const bool ok = DefineAccessorProperty(Ctx(), -1, CopyString(key), attribute);
    duk_set_top(Ctx(), top);
    return ok;
  }
  // Only for objects made by cef_v8value_create_object.
  int SetUserData(cef_base_t* userData) {
    auto held = Held<cef_base_t>::Adopt(userData);
    if (!IsObject()) return 0;
    const duk_idx_t top = duk_get_top(Ctx());
    FHeap->Push(FSlot);
    const bool ok = v8::SetUserData(Ctx(), -1, std::move(held));
    duk_set_top(Ctx(), top);
    return ok;
  }
  cef_base_t* GetUserData() {
    if (!IsObject()) return nullptr;
    const duk_idx_t top = duk_get_top(Ctx());
    FHeap->Push(FSlot);
    cef_base_t* data = v8::GetUserData(Ctx(), -1);
    duk_set_top(Ctx(), top);
    return data;
  }
  // External memory is not emulated: it fails.
  int GetExternallyAllocatedMemory() { return 0; }
  int AdjustExternallyAllocatedMemory(int) { return 0; }

  // The runtime uses the engine's listing unchecked: a throw (a proxy's
  // trap, on the object or its prototype chain) ends the process.
  int GetKeys(cef_string_list_t keys) {
    if (!IsHeapObject() || keys == nullptr) return 0;
    duk_context* c = Ctx();
    const duk_idx_t top = duk_get_top(c);
    FHeap->Push(FSlot);
    const RunningScope running(FHeap);
    if (!FHeap->CallHelper("forInKeys")) {
      RuntimeCrash("cef_v8value_t::get_keys", "the engine's key listing threw");
    }
    const duk_size_t count = duk_get_length(c, -1);
    for (duk_size_t i = 0; i < count; ++i) {
      duk_get_prop_index(c, -1, static_cast<duk_uarridx_t>(i));
      duk_size_t length = 0;
      const char* text = duk_get_lstring(c, -1, &length);
      AppendToList(keys, FromCesu8(std::string_view(text != nullptr ? text : "", length)));
      duk_pop(c);
    }
    duk_set_top(c, top);
    return 1;
  }

  // 0 when reading the length throws. The runtime answers the unsigned length
  // as an int: from 2^31 on it is negative.
  int GetArrayLength() {
    if (!IsArray()) return 0;
    const duk_idx_t top = duk_get_top(Ctx());
    FHeap->Push(FSlot);
    duk_uint_t length = 0;
    if (Protected(Ctx(), &ReadLength, 1, 1)) length = duk_get_uint(Ctx(), -1);
    duk_set_top(Ctx(), top);
    return static_cast<int>(static_cast<uint32_t>(length));
  }

  // The name the engine gave the function, whatever was defined over it;
  // no getter put in its place runs.
  cef_string_userfree_t GetFunctionName() {
    if (!IsFunction()) return nullptr;
    duk_context* c = Ctx();
    const duk_idx_t top = duk_get_top(c);
    FHeap->Push(FSlot);
    std::u16string name;
    if (Protected(c, &FunctionName, 1, 1) && duk_is_string(c, -1)) {
      duk_size_t length = 0;
      const char* text = duk_get_lstring(c, -1, &length);
      name = FromCesu8(std::string_view(text, length));
    }
    duk_set_top(c, top);
    return NewUserFreeString(name);
  }

  // Null for a function of script.
  cef_v8handler_t* GetFunctionHandler() {
    if (!IsFunction()) return nullptr;
    const duk_idx_t top = duk_get_top(Ctx());
    FHeap->Push(FSlot);
    cef_v8handler_t* handler = NativeFunctionHandler(Ctx(), -1);
    duk_set_top(Ctx(), top);
    return handler;
  }

  cef_v8value_t* ExecuteFunction(cef_v8value_t* object, size_t count,
                                 cef_v8value_t* const* arguments) {
    std::vector<cef::CefRef<cef_v8value_t>> held;
    held.emplace_back(cef::kAdopt, object);
    for (size_t i = 0; arguments != nullptr && i < count; ++i) {
      held.emplace_back(cef::kAdopt, arguments[i]);
    }
    if (!IsFunction() || (arguments == nullptr && count > 0)) return nullptr;
    duk_context* c = Ctx();
    const duk_idx_t top = duk_get_top(c);
    FHeap->Push(FSlot);
    // No receiver: the global object, strict functions included.
    if (object == nullptr) duk_push_global_object(c);
    for (size_t i = object == nullptr ? 1 : 0; i < held.size(); ++i) {
      const Value* v = AsValue(held[i].get());
      if (v == nullptr || !v->PushTo(*FHeap)) {
        duk_set_top(c, top);
        return nullptr;
      }
    }
    cef_v8value_t* result = nullptr;
    const RunningScope running(FHeap);
    if (duk_pcall_method(c, static_cast<duk_idx_t>(count)) == DUK_EXEC_SUCCESS) {
      FException.reset();
      result = WrapValue(FHeap, -1, "cef_v8value_t::execute_function");
    } else {
      Caught();
    }
    duk_set_top(c, top);
    return result;
  }
  cef_v8value_t* ExecuteFunctionWithContext(cef_v8context_t* context, cef_v8value_t* object,
                                            size_t count, cef_v8value_t* const* arguments) {
    // Every value runs in its own heap: the context adds nothing here.
    const cef::CefRef<cef_v8context_t> hold(cef::kAdopt, context);
    return ExecuteFunction(object, count, arguments);
  }

  Kind FKind;
  // Exact for every number type.
  double FNumber = 0;
  NumberType FType = NumberType::Double;
  bool FBool = false;
  std::u16string FString;
  std::shared_ptr<Heap> FHeap;
  uint32_t FSlot = 0;
  bool FIsObject = false;
  bool FIsArray = false;
  bool FIsFunction = false;
  bool FUserCreated = false;
  bool FRethrow = false;
  std::optional<ExceptionInfo> FException;
};

Value* AsValue(cef_v8value_t* record) noexcept {
  return Value::Owns(record) ? Value::FromRecord<Value>(record) : nullptr;
}

cef_v8value_t* NewValue(Value* value) {
  return value->Record();
}

// A new object made by `make` in the current heap, or null outside every
// context, as the runtime answers.
template <class Make>
cef_v8value_t* CreateInCurrentHeap(Make make) {
  const std::shared_ptr<Heap> heap = CurrentHeap();
  if (!heap) return nullptr;
  duk_context* c = heap->ctx();
  const duk_idx_t top = duk_get_top(c);
  cef_v8value_t* result = nullptr;
  if (make(*heap)) result = NewValue(new Value(heap, -1, true));
  duk_set_top(c, top);
  return result;
}

}  // namespace

bool PushValue(cef_v8value_t* value, Heap& heap) {
  const Value* v = AsValue(value);
  return v != nullptr && v->PushTo(heap);
}

cef_v8value_t* WrapValue(const std::shared_ptr<Heap>& heap, duk_idx_t index, const char* entry) {
  duk_context* c = heap->ctx();
  switch (duk_get_type(c, index)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      return NewValue(new Value(Kind::Undefined));
    case DUK_TYPE_NULL:
      return NewValue(new Value(Kind::Null));
    case DUK_TYPE_BOOLEAN:
      return NewValue(new Value(Kind::Bool, duk_get_boolean(c, index) != 0));
    case DUK_TYPE_NUMBER: {
      const double number = duk_get_number(c, index);
      return NewValue(new Value(TypeOfNumber(number), number));
    }
    case DUK_TYPE_STRING:
      if (duk_is_symbol(c, index)) return NewValue(new Value(Kind::Invalid));
      {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(c, index, &length);
        return NewValue(new Value(FromCesu8(std::string_view(text, length))));
      }
    default:
      break;
  }
  if (IsDateObject(c, index)) {
    // The runtime takes the conversion's result unchecked.
    duk_dup(c, index);
    const RunningScope running(heap);
    if (!heap->CallHelper("dateNumber"))
      RuntimeCrash(entry, "a date's conversion to a number threw");
    const double time = duk_get_number(c, -1);
    duk_pop(c);
    return NewValue(new Value(time));
  }
  return NewValue(new Value(heap, index, false));
}

}  // namespace emu::v8

using emu::v8::Heap;
using emu::v8::Kind;
using emu::v8::Value;

// Primitives are free values, usable in every context, as the runtime's are.
cef_v8value_t* cef_v8value_create_undefined() {
  return (new Value(Kind::Undefined))->Record();
}
cef_v8value_t* cef_v8value_create_null() {
  return (new Value(Kind::Null))->Record();
}
cef_v8value_t* cef_v8value_create_bool(int value) {
  return (new Value(Kind::Bool, value != 0))->Record();
}
// Typed as asked, not by the number: a double 5.0 is no int.
cef_v8value_t* cef_v8value_create_int(int32_t value) {
  return (new Value(emu::v8::NumberType::Int, value))->Record();
}
cef_v8value_t* cef_v8value_create_uint(uint32_t value) {
  return (new Value(emu::v8::NumberType::UInt, value))->Record();
}
cef_v8value_t* cef_v8value_create_double(double value) {
  return (new Value(emu::v8::NumberType::Double, value))->Record();
}
cef_v8value_t* cef_v8value_create_string(const cef_string_t* value) {
  return (new Value(emu::CopyString(value)))->Record();
}

// Like objects, dates are made in a current context (entered, or running
// script); the value is its time, as the runtime keeps it.
cef_v8value_t* cef_v8value_create_date(const cef_time_t* date) {
  if (date == nullptr || emu::v8::CurrentHeap() == nullptr) return nullptr;
  return (new Value(emu::v8::MillisecondsFromTime(*date)))->Record();
}

// An object that takes user data, its accessor kept while it lives.
cef_v8value_t* cef_v8value_create_object(cef_v8accessor_t* accessor) {
  auto held = emu::Held<cef_v8accessor_t>::Adopt(accessor);
  try {
    return emu::v8::CreateInCurrentHeap([&held](Heap& heap) {
      emu::v8::PushUserObject(heap.ctx(), std::move(held));
      return true;
    });
  } catch (...) {
    return nullptr;
  }
}

cef_v8value_t* cef_v8value_create_array(int length) {
  if (length < 0) return nullptr;
  return emu::v8::CreateInCurrentHeap([length](Heap& heap) {
    duk_push_array(heap.ctx());
    auto size = static_cast<duk_uint_t>(length);
    return emu::v8::Protected(heap.ctx(), &emu::v8::SetArrayLength, 1, 1, &size);
  });
}

// A function that calls the handler's execute, which it keeps while it lives.
cef_v8value_t* cef_v8value_create_function(const cef_string_t* name, cef_v8handler_t* handler) {
  auto held = emu::Held<cef_v8handler_t>::Adopt(handler);
  if (name == nullptr || !held) return nullptr;
  try {
    const std::u16string text = emu::CopyString(name);
    return emu::v8::CreateInCurrentHeap([&held, &text](Heap& heap) {
      emu::v8::PushNativeFunction(heap.ctx(), std::move(held), text);
      return true;
    });
  } catch (...) {
    return nullptr;
  }
}
