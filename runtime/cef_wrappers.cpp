/*
 * Forwards wrapper calls to the runtime's C interface and turns the results into C++ types: int to
 * bool, returned objects to wrappers, returned texts to std::u16string. The record itself is
 * passed as get(), a borrowed pointer, while a runtime object given as an argument goes as
 * share(), a reference the runtime takes over. Objects that come back already carry a reference
 * for the caller and are taken with kAdopt. Methods call straight through get(), so the wrapper
 * must hold an object, and the Create functions need the cefapi entry points loaded.
 */
#include "runtime/cef_wrappers.h"

#include "runtime/cef_string.h"

namespace cef {

bool CefCommandLine::HasSwitch(const std::u16string& name) const {
  CefStringIn in(name);
  return get()->has_switch(get(), in.get()) != 0;
}

std::u16string CefCommandLine::GetSwitchValue(const std::u16string& name) const {
  CefStringIn in(name);
  // The runtime allocates the returned text and leaves freeing it to the caller;
  // TakeUserFreeString takes it over, so the raw pointer must not be used or freed again. The
  // other getters that return one text work the same way.
  return TakeUserFreeString(get()->get_switch_value(get(), in.get()));
}

void CefCommandLine::AppendSwitchWithValue(const std::u16string& name,
                                           const std::u16string& value) const {
  CefStringIn inName(name);
  CefStringIn inValue(value);
  get()->append_switch_with_value(get(), inName.get(), inValue.get());
}

std::u16string CefProcessMessage::GetName() const {
  return TakeUserFreeString(get()->get_name(get()));
}

std::u16string CefV8Exception::GetMessage() const {
  return TakeUserFreeString(get()->get_message(get()));
}
int CefV8Exception::GetLineNumber() const {
  return get()->get_line_number(get());
}
int CefV8Exception::GetStartColumn() const {
  return get()->get_start_column(get());
}
int CefV8Exception::GetEndColumn() const {
  return get()->get_end_column(get());
}
std::u16string CefV8Exception::GetScriptResourceName() const {
  return TakeUserFreeString(get()->get_script_resource_name(get()));
}
std::u16string CefV8Exception::GetSourceLine() const {
  return TakeUserFreeString(get()->get_source_line(get()));
}

CefV8Value CefV8Value::CreateUndefined() {
  // The new object arrives with one reference that is already the caller's. Adopting it adds none;
  // counting again here would leave one reference that nobody gives up, and the object would never
  // go away.
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_undefined());
}
CefV8Value CefV8Value::CreateNull() {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_null());
}
CefV8Value CefV8Value::CreateBool(bool value) {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_bool(value ? 1 : 0));
}
CefV8Value CefV8Value::CreateInt(int32_t value) {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_int(value));
}
CefV8Value CefV8Value::CreateDouble(double value) {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_double(value));
}
CefV8Value CefV8Value::CreateUInt(uint32_t value) {
  // Needed for 2147483648 to 4294967295, which int32_t cannot hold: 3000000000 passed to CreateInt
  // would arrive as a negative number.
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_uint(value));
}
CefV8Value CefV8Value::CreateObject(const CefV8Accessor& accessor) {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_object(accessor.share()));
}
CefV8Value CefV8Value::CreateFunction(std::u16string_view name, const CefV8Handler& handler) {
  CefStringIn in(name);
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_function(in.get(), handler.share()));
}
CefV8Value CefV8Value::CreateString(std::u16string_view value) {
  CefStringIn in(value);
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_string(in.get()));
}

// Defines one yes/no method per use: Name becomes the method and member the record's function
// pointer. VEZAV_V8_TEST(IsNull, is_null) gives IsNull(), which returns get()->is_null(get()) !=
// 0. GetBoolValue fits too, since its C function also answers with an int.
#define VEZAV_V8_TEST(Name, member)   \
  bool CefV8Value::Name() const {     \
    return get()->member(get()) != 0; \
  }
VEZAV_V8_TEST(IsValid, is_valid)
VEZAV_V8_TEST(IsUndefined, is_undefined)
VEZAV_V8_TEST(IsNull, is_null)
VEZAV_V8_TEST(IsBool, is_bool)
VEZAV_V8_TEST(IsInt, is_int)
VEZAV_V8_TEST(IsUInt, is_uint)
VEZAV_V8_TEST(IsDouble, is_double)
VEZAV_V8_TEST(IsDate, is_date)
VEZAV_V8_TEST(IsString, is_string)
VEZAV_V8_TEST(IsObject, is_object)
VEZAV_V8_TEST(IsArray, is_array)
VEZAV_V8_TEST(IsFunction, is_function)
VEZAV_V8_TEST(GetBoolValue, get_bool_value)
#undef VEZAV_V8_TEST

bool CefV8Value::IsSame(const CefV8Value& that) const {
  // Even a comparison uses up a reference of its argument. Passing that.get() would let the
  // runtime release a reference the caller still counts on, and the object could die early.
  return get()->is_same(get(), that.share()) != 0;
}
int32_t CefV8Value::GetIntValue() const {
  return get()->get_int_value(get());
}
uint32_t CefV8Value::GetUIntValue() const {
  return get()->get_uint_value(get());
}
double CefV8Value::GetDoubleValue() const {
  return get()->get_double_value(get());
}
std::u16string CefV8Value::GetStringValue() const {
  return TakeUserFreeString(get()->get_string_value(get()));
}

CefV8Value CefV8Value::GetValue(std::u16string_view key) const {
  CefStringIn in(key);
  return CefV8Value(kAdopt, get()->get_value_bykey(get(), in.get()));
}
CefV8Value CefV8Value::GetValue(int index) const {
  return CefV8Value(kAdopt, get()->get_value_byindex(get(), index));
}
bool CefV8Value::SetValue(std::u16string_view key, const CefV8Value& value,
                          cef_v8_propertyattribute_t attribute) const {
  CefStringIn in(key);
  return get()->set_value_bykey(get(), in.get(), value.share(), attribute) != 0;
}
bool CefV8Value::SetValue(std::u16string_view key, cef_v8_accesscontrol_t settings,
                          cef_v8_propertyattribute_t attribute) const {
  CefStringIn in(key);
  return get()->set_value_byaccessor(get(), in.get(), settings, attribute) != 0;
}
bool CefV8Value::SetUserDataBase(cef_base_t* data) const {
  // The data pointer already carries a reference for the runtime, added by share() in SetUserData;
  // calling this with a borrowed pointer would give away a reference that was never counted.
  return get()->set_user_data(get(), data) != 0;
}
CefRef<cef_base_t> CefV8Value::GetUserData() const {
  // SetUserData cast the record to cef_base_t, so its real type is lost here and the caller has to
  // know it before casting back.
  return CefRef<cef_base_t>(kAdopt, get()->get_user_data(get()));
}

bool CefV8Value::GetKeys(std::vector<std::u16string>& out) const {
  // Owns the runtime's string list for this call. The destructor frees it on the early return and
  // also when growing the vector throws.
  struct ListHandle {
    cef_string_list_t List = cefapi::cef_string_list_alloc();
    ~ListHandle() { cefapi::cef_string_list_free(List); }
  } keys;
  // Cleared before the runtime is asked, so on failure the caller gets an empty vector and not the
  // keys of an earlier call.
  out.clear();
  if (get()->get_keys(get(), keys.List) == 0) return false;
  const int count = cefapi::cef_string_list_size(keys.List);
  // A negative count must not reach the cast: -1 would become the largest size_t and reserve would
  // throw. It is taken as 0, and the loop then runs no turn.
  out.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    CefStringOut key;
    cefapi::cef_string_list_value(keys.List, i, key.get());
    out.push_back(key.str());
  }
  return true;
}

int CefV8Value::GetArrayLength() const {
  return get()->get_array_length(get());
}
std::u16string CefV8Value::GetFunctionName() const {
  return TakeUserFreeString(get()->get_function_name(get()));
}

bool CefV8Value::HasException() const {
  return get()->has_exception(get()) != 0;
}
CefV8Exception CefV8Value::GetException() const {
  return CefV8Exception(kAdopt, get()->get_exception(get()));
}
CefV8Value CefV8Value::ExecuteFunction(const CefV8Value& object,
                                       const std::vector<CefV8Value>& arguments) const {
  // The runtime takes over one reference of the receiver and of each argument.
  std::vector<cef_v8value_t*> handed;
  // Reserving first keeps push_back from reallocating, and so from throwing, once references are
  // in the vector. They are plain pointers there, which the vector would not release.
  handed.reserve(arguments.size());
  for (const CefV8Value& argument : arguments) handed.push_back(argument.share());
  return CefV8Value(kAdopt, get()->execute_function(get(), object.share(), handed.size(),
                                                    handed.empty() ? nullptr : handed.data()));
}

CefV8Context CefV8Context::GetCurrentContext() {
  return CefV8Context(kAdopt, cefapi::cef_v8context_get_current_context());
}
bool CefV8Context::Enter() const {
  return get()->enter(get()) != 0;
}
bool CefV8Context::Exit() const {
  return get()->exit(get()) != 0;
}
CefV8Value CefV8Context::GetGlobal() const {
  return CefV8Value(kAdopt, get()->get_global(get()));
}
bool CefV8Context::IsSame(const CefV8Context& that) const {
  return get()->is_same(get(), that.share()) != 0;
}
bool CefV8Context::Eval(std::u16string_view code, CefV8Value& retval,
                        CefV8Exception& exception) const {
  CefStringIn in(code);
  // Both start as null because the runtime need not fill both; an unfilled one must become an
  // empty wrapper, not a stray pointer that is later released.
  cef_v8value_t* value = nullptr;
  cef_v8exception_t* thrown = nullptr;
  const bool ok = get()->eval(get(), in.get(), &value, &thrown) != 0;
  // Both outputs are replaced whatever the result, so nothing from the caller's previous Eval
  // stays behind: after a success, exception no longer holds the last failure.
  retval = CefV8Value(kAdopt, value);
  exception = CefV8Exception(kAdopt, thrown);
  return ok;
}

CefListValue CefListValue::Create() {
  return CefListValue(kAdopt, cefapi::cef_list_value_create());
}
size_t CefListValue::GetSize() const {
  return get()->get_size(get());
}
bool CefListValue::SetSize(size_t size) const {
  return get()->set_size(get(), size) != 0;
}
cef_value_type_t CefListValue::GetType(size_t index) const {
  return get()->get_type(get(), index);
}
bool CefListValue::GetBool(size_t index) const {
  return get()->get_bool(get(), index) != 0;
}
int CefListValue::GetInt(size_t index) const {
  return get()->get_int(get(), index);
}
double CefListValue::GetDouble(size_t index) const {
  return get()->get_double(get(), index);
}
std::u16string CefListValue::GetString(size_t index) const {
  return TakeUserFreeString(get()->get_string(get(), index));
}
CefListValue CefListValue::GetList(size_t index) const {
  return CefListValue(kAdopt, get()->get_list(get(), index));
}
bool CefListValue::SetNull(size_t index) const {
  return get()->set_null(get(), index) != 0;
}
bool CefListValue::SetBool(size_t index, bool value) const {
  return get()->set_bool(get(), index, value ? 1 : 0) != 0;
}
bool CefListValue::SetInt(size_t index, int value) const {
  return get()->set_int(get(), index, value) != 0;
}
bool CefListValue::SetDouble(size_t index, double value) const {
  return get()->set_double(get(), index, value) != 0;
}
bool CefListValue::SetString(size_t index, std::u16string_view value) const {
  CefStringIn in(value);
  return get()->set_string(get(), index, in.get()) != 0;
}
bool CefListValue::SetList(size_t index, const CefListValue& value) const {
  return get()->set_list(get(), index, value.share()) != 0;
}

CefProcessMessage CefProcessMessage::Create(std::u16string_view name) {
  CefStringIn in(name);
  return CefProcessMessage(kAdopt, cefapi::cef_process_message_create(in.get()));
}
CefListValue CefProcessMessage::GetArgumentList() const {
  return CefListValue(kAdopt, get()->get_argument_list(get()));
}

// CefBrowserHost and CefFrame are only declared where the header defines CefBrowser. Returning
// them by value needs the complete types, so these bodies stand here and not in the class.
CefBrowserHost CefBrowser::GetHost() const {
  return CefBrowserHost(kAdopt, get()->get_host(get()));
}
int CefBrowser::GetIdentifier() const {
  return get()->get_identifier(get());
}
CefFrame CefBrowser::GetMainFrame() const {
  return CefFrame(kAdopt, get()->get_main_frame(get()));
}
bool CefBrowser::SendProcessMessage(cef_process_id_t targetProcess,
                                    const CefProcessMessage& message) const {
  return get()->send_process_message(get(), targetProcess, message.share()) != 0;
}

void CefBrowserHost::CloseBrowser(bool force) const {
  get()->close_browser(get(), force ? 1 : 0);
}

bool CefFrame::IsMain() const {
  return get()->is_main(get()) != 0;
}
CefV8Context CefFrame::GetV8Context() const {
  return CefV8Context(kAdopt, get()->get_v8context(get()));
}

}  // namespace cef
