// Script values: primitives are copied out of the engine when they are taken,
// as the runtime does; objects stay in their heap, kept reachable until the
// value's last release.
#include <array>
#include <cmath>
#include <limits>

#include "emulator/v8_engine.h"

namespace emu::v8 {

namespace {

// Invalid: a value the runtime cannot represent (a Symbol, a BigInt). A date is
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

NumberType TypeOfNumber(double d) {
  if (IsIntegral(d) && d >= INT32_MIN && d <= INT32_MAX) return NumberType::Int;
  if (IsIntegral(d) && d >= 0 && d <= UINT32_MAX) return NumberType::UInt;
  return NumberType::Double;
}

class Value;
Value* AsValue(cef_v8value_t* record) noexcept;

// The receiver and arguments of a call from outside, whose references the
// call takes over: released when it ends, whatever it answers.
class AdoptedArguments {
 public:
  AdoptedArguments(cef_v8value_t* object, size_t count, cef_v8value_t* const* arguments) noexcept
      : FObject(object), FCount(count), FArguments(arguments) {}
  ~AdoptedArguments() {
    ReleaseOne(FObject);
    for (size_t i = 0; i < FCount; ++i) ReleaseOne(FArguments[i]);
  }
  AdoptedArguments(const AdoptedArguments&) = delete;
  AdoptedArguments& operator=(const AdoptedArguments&) = delete;

 private:
  static void ReleaseOne(cef_v8value_t* value) noexcept {
    const cef::CefRef<cef_v8value_t> adopted(cef::kAdopt, value);
  }
  cef_v8value_t* FObject;
  size_t FCount;
  cef_v8value_t* const* FArguments;
};

class Value final : public Object<cef_v8value_t> {
 public:
  explicit Value(Kind kind, bool boolean = false) : FKind(kind), FBool(boolean) { Fill(); }
  Value(NumberType type, double number) : FKind(Kind::Number), FNumber(number), FType(type) {
    Fill();
  }
  // A date of `time` milliseconds since the epoch.
  explicit Value(double time) : FKind(Kind::Date), FNumber(time) { Fill(); }
  explicit Value(std::u16string text) : FKind(Kind::String), FString(std::move(text)) { Fill(); }
  // An object of the heap.
  Value(const std::shared_ptr<Heap>& heap, Handle object, bool userCreated)
      : FKind(Kind::Heap), FHeap(heap), FObject(std::move(object)), FUserCreated(userCreated) {
    engine::Engine& js = heap->js();
    FIsFunction = js.IsFunction(FObject);
    FIsArray = js.IsPlainArray(FObject);
    FIsObject = js.TypeOf(FObject) == engine::Type::Object;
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
    FObject.reset();
    FHeap.reset();
    std::u16string().swap(FString);
    FException.reset();
    return true;
  }

  // The value in `heap`; false when it lives in another heap.
  bool In(Heap& heap, Handle& out) const {
    engine::Engine& js = heap.js();
    switch (FKind) {
      case Kind::Invalid:
        return false;
      case Kind::Undefined:
        out = js.Undefined();
        return true;
      case Kind::Null:
        out = js.Null();
        return true;
      case Kind::Bool:
        out = js.Boolean(FBool);
        return true;
      case Kind::Number:
        out = js.Number(FNumber);
        return true;
      case Kind::Date:
        out = js.NewDate(FNumber);
        return true;
      case Kind::String:
        out = js.String(FString);
        return true;
      case Kind::Heap:
        if (FHeap.get() != &heap) return false;
        out = FObject;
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
  engine::Engine& Js() const { return FHeap->js(); }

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
    return Js().StrictEquals(FObject, other->FObject);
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

  // What the runtime does with an exception its own call caught: keeps it
  // as the value's, reports it, and rethrows it when asked to. A call that
  // throws nothing clears it.
  void Caught(const Handle& thrown) {
    ExceptionInfo info = DescribeThrown(*FHeap, thrown);
    FException = info;
    if (FRethrow) FHeap->ScheduleRethrow(thrown);
    ReportUncaught(*FHeap, info);
  }

  // The result of a call that can throw, its exception kept: ok, or false
  // with the exception kept.
  bool Kept(const Result& result) {
    if (result.ok) {
      FException.reset();
      return true;
    }
    Caught(result.value);
    return false;
  }

  // A key's call with a null key is that of the empty key, as the runtime's
  // string conversion makes it.
  static const cef_string_t* KeyOrEmpty(const cef_string_t* key) {
    static const cef_string_t kEmpty{};
    return key != nullptr ? key : &kEmpty;
  }

  Handle Key(const cef_string_t* key, int index) const {
    return key != nullptr ? Js().String(CopyString(key)) : Js().Number(index);
  }

  // The runtime takes the engine's answer unchecked: a throw (a proxy's trap
  // on the prototype chain) ends the process; no exception is kept.
  int Has(const cef_string_t* key, int index, const char* entry) {
    if (!IsHeapObject() || (key == nullptr && index < 0)) return 0;
    const RunningScope running(FHeap);
    const Result has = Js().Has(FObject, Key(key, index));
    if (!has.ok) RuntimeCrash(entry, "the engine's property test threw");
    return Js().BooleanOf(has.value);
  }
  int HasValueByKey(const cef_string_t* key) {
    return Has(KeyOrEmpty(key), 0, "cef_v8value_t::has_value_bykey");
  }
  int HasValueByIndex(int index) { return Has(nullptr, index, "cef_v8value_t::has_value_byindex"); }

  int Delete(const cef_string_t* key, int index) {
    if (!IsHeapObject() || (key == nullptr && index < 0)) return 0;
    const Result deleted = Js().Delete(FObject, Key(key, index));
    return Kept(deleted) && Js().BooleanOf(deleted.value);
  }
  int DeleteValueByKey(const cef_string_t* key) { return Delete(KeyOrEmpty(key), 0); }
  int DeleteValueByIndex(int index) { return Delete(nullptr, index); }

  // Null when reading throws, as the runtime does.
  cef_v8value_t* Get(const cef_string_t* key, int index, const char* entry) {
    if (!IsHeapObject() || (key == nullptr && index < 0)) return nullptr;
    const Result value = Js().Get(FObject, Key(key, index));
    return Kept(value) ? WrapValue(FHeap, value.value, entry) : nullptr;
  }
  cef_v8value_t* GetValueByKey(const cef_string_t* key) {
    return Get(KeyOrEmpty(key), 0, "cef_v8value_t::get_value_bykey");
  }
  cef_v8value_t* GetValueByIndex(int index) {
    return Get(nullptr, index, "cef_v8value_t::get_value_byindex");
  }

  // A write as the runtime's set_value makes it: false, with nothing
  // thrown, where a sloppy assignment would be ignored (a read-only or
  // accessor-less property); what a setter throws is kept. With attributes,
  // a definition.
  int Set(const cef_string_t* key, int index, cef_v8value_t* value, int attribute) {
    const cef::CefRef<cef_v8value_t> hold(cef::kAdopt, value);
    const Value* v = AsValue(value);
    Handle assigned;
    if (!IsHeapObject() || v == nullptr || (key == nullptr && index < 0)) return 0;
    if (!v->In(*FHeap, assigned)) return 0;
    if (attribute == V8_PROPERTY_ATTRIBUTE_NONE) {
      const Result took = Js().Set(FObject, Key(key, index), assigned);
      return Kept(took) && Js().BooleanOf(took.value);
    }
    engine::Descriptor definition;
    definition.value = assigned;
    definition.writable = !(attribute & V8_PROPERTY_ATTRIBUTE_READONLY);
    definition.enumerable = !(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM);
    definition.configurable = !(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE);
    return Kept(Js().Define(FObject, Key(key, index), definition));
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
    return DefineAccessorProperty(*FHeap, FObject, CopyString(key), attribute);
  }
  // Only for objects made by cef_v8value_create_object.
  int SetUserData(cef_base_t* userData) {
    Held<cef_base_t> held(cef::kAdopt, userData);
    if (!IsObject()) return 0;
    return v8::SetUserData(*FHeap, FObject, std::move(held));
  }
  cef_base_t* GetUserData() {
    if (!IsObject()) return nullptr;
    return v8::GetUserData(*FHeap, FObject);
  }
  // External memory is not emulated: it fails.
  int GetExternallyAllocatedMemory() { return 0; }
  int AdjustExternallyAllocatedMemory(int) { return 0; }

  // The runtime uses the engine's listing unchecked: a throw (a proxy's
  // trap, on the object or its prototype chain) ends the process.
  int GetKeys(cef_string_list_t keys) {
    if (!IsHeapObject() || keys == nullptr) return 0;
    const RunningScope running(FHeap);
    const Result listed = FHeap->CallHelper("forInKeys", std::span(&FObject, 1));
    if (!listed.ok) RuntimeCrash("cef_v8value_t::get_keys", "the engine's key listing threw");
    // The helper's own array: reading it runs no script of the page.
    const Result length = Js().Get(listed.value, Js().String(u"length"));
    const auto count = static_cast<uint32_t>(Js().NumberOf(length.value));
    for (uint32_t i = 0; i < count; ++i) {
      const Result key = Js().Get(listed.value, Js().Number(i));
      AppendToList(keys, Js().StringOf(key.value));
    }
    return 1;
  }

  // 0 when reading the length throws. The runtime answers the unsigned length
  // as an int: from 2^31 on it is negative.
  int GetArrayLength() {
    if (!IsArray()) return 0;
    const Result length = Js().Get(FObject, Js().String(u"length"));
    if (!length.ok) return 0;
    return static_cast<int>(ToUint32(Js().NumberOf(length.value)));
  }

  // The name the engine gave the function, whatever was defined over it;
  // no getter put in its place runs, nor a proxy's trap.
  cef_string_userfree_t GetFunctionName() {
    if (!IsFunction()) return nullptr;
    std::u16string name;
    if (!Js().IsProxy(FObject)) {
      const Result given = FHeap->CallHelper("ownName", std::span(&FObject, 1));
      if (given.ok) name = Js().StringOf(given.value);
    }
    return NewUserFreeString(name);
  }

  // Null for a function of script.
  cef_v8handler_t* GetFunctionHandler() {
    if (!IsFunction()) return nullptr;
    return NativeFunctionHandler(*FHeap, FObject);
  }

  cef_v8value_t* ExecuteFunction(cef_v8value_t* object, size_t count,
                                 cef_v8value_t* const* arguments) {
    // Every value passed carries a reference that the call releases. Calls
    // from outside come by the thousand: a few arguments take no
    // allocation of their own.
    const size_t passed = arguments != nullptr ? count : 0;
    const AdoptedArguments adopted(object, passed, arguments);
    if (!IsFunction() || (arguments == nullptr && count > 0)) return nullptr;
    // No receiver: the global object, strict functions included.
    constexpr size_t kInline = 4;
    std::array<Handle, kInline> few;
    std::vector<Handle> many(passed + 1 > kInline ? passed + 1 : 0);
    const std::span<Handle> values =
        many.empty() ? std::span(few).first(passed + 1) : std::span(many);
    if (object == nullptr) {
      values[0] = Js().Global();
    } else if (!ValueIn(object, *FHeap, values[0])) {
      return nullptr;
    }
    for (size_t i = 0; i < passed; ++i) {
      if (!ValueIn(arguments[i], *FHeap, values[i + 1])) return nullptr;
    }
    const RunningScope running(FHeap);
    const Result result = FHeap->Call(FObject, values[0], values.subspan(1));
    if (!Kept(result)) return nullptr;
    return WrapValue(FHeap, result.value, "cef_v8value_t::execute_function");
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
  // The object's heap outlives its handle.
  std::shared_ptr<Heap> FHeap;
  Handle FObject;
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
// context (or where `make` answers no value), as the runtime answers.
template <class Make>
cef_v8value_t* CreateInCurrentHeap(Make make) {
  const std::shared_ptr<Heap> heap = CurrentHeap();
  if (!heap) return nullptr;
  Handle made = make(*heap);
  return made.empty() ? nullptr : NewValue(new Value(heap, std::move(made), true));
}

}  // namespace

bool ValueIn(cef_v8value_t* value, Heap& heap, Handle& out) {
  const Value* v = AsValue(value);
  return v != nullptr && v->In(heap, out);
}

cef_v8value_t* WrapValue(const std::shared_ptr<Heap>& heap, const Handle& value,
                         const char* entry) {
  engine::Engine& js = heap->js();
  switch (js.TypeOf(value)) {
    case engine::Type::Undefined:
      return NewValue(new Value(Kind::Undefined));
    case engine::Type::Null:
      return NewValue(new Value(Kind::Null));
    case engine::Type::Boolean:
      return NewValue(new Value(Kind::Bool, js.BooleanOf(value)));
    case engine::Type::Number: {
      // The engine's own number kind says nothing: typed by value.
      const double number = js.NumberOf(value);
      return NewValue(new Value(TypeOfNumber(number), number));
    }
    case engine::Type::String:
      return NewValue(new Value(js.StringOf(value)));
    case engine::Type::Symbol:
    case engine::Type::Other:
      return NewValue(new Value(Kind::Invalid));
    case engine::Type::Object:
      break;
  }
  if (js.IsDate(value)) {
    // The runtime takes the conversion's result unchecked.
    const RunningScope running(heap);
    const Result time = js.ToNumber(value);
    if (!time.ok) RuntimeCrash(entry, "a date's conversion to a number threw");
    return NewValue(new Value(js.NumberOf(time.value)));
  }
  return NewValue(new Value(heap, value, false));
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
  emu::Held<cef_v8accessor_t> held(cef::kAdopt, accessor);
  try {
    return emu::v8::CreateInCurrentHeap(
        [&held](Heap& heap) { return emu::v8::NewUserObject(heap, std::move(held)); });
  } catch (...) {
    return nullptr;
  }
}

cef_v8value_t* cef_v8value_create_array(int length) {
  if (length < 0) return nullptr;
  try {
    return emu::v8::CreateInCurrentHeap([length](Heap& heap) {
      emu::engine::Engine& js = heap.js();
      emu::v8::Handle array = js.NewArray();
      const emu::engine::Result sized =
          js.Set(array, js.String(u"length"), js.Number(static_cast<double>(length)));
      return sized.ok ? array : emu::v8::Handle();
    });
  } catch (...) {
    return nullptr;
  }
}

// A function that calls the handler's execute, which it keeps while it lives.
cef_v8value_t* cef_v8value_create_function(const cef_string_t* name, cef_v8handler_t* handler) {
  emu::Held<cef_v8handler_t> held(cef::kAdopt, handler);
  if (name == nullptr || !held) return nullptr;
  try {
    const std::u16string text = emu::CopyString(name);
    return emu::v8::CreateInCurrentHeap([&held, &text](Heap& heap) {
      return emu::v8::NewNativeFunction(heap, std::move(held), text);
    });
  } catch (...) {
    return nullptr;
  }
}
