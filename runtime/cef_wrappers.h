// Wrappers named as the runtime names its classes, so that code that uses a
// runtime object reads like the runtime's own class interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cef_ref.h"

namespace cef {

class CefCommandLine : public CefRef<cef_command_line_t> {
 public:
  using CefRef::CefRef;
  bool HasSwitch(const std::u16string& name) const;
  std::u16string GetSwitchValue(const std::u16string& name) const;
  void AppendSwitchWithValue(const std::u16string& name, const std::u16string& value) const;
};

class CefV8Exception : public CefRef<cef_v8exception_t> {
 public:
  using CefRef::CefRef;
  std::u16string GetMessage() const;
  int GetLineNumber() const;
  int GetStartColumn() const;
  int GetEndColumn() const;
  std::u16string GetSourceLine() const;
  std::u16string GetScriptResourceName() const;
};

using CefV8Handler = CefRef<cef_v8handler_t>;
using CefV8Accessor = CefRef<cef_v8accessor_t>;

class CefV8Value : public CefRef<cef_v8value_t> {
 public:
  using CefRef::CefRef;
  static CefV8Value CreateUndefined();
  static CefV8Value CreateNull();
  static CefV8Value CreateBool(bool value);
  static CefV8Value CreateInt(int32_t value);
  static CefV8Value CreateDouble(double value);
  static CefV8Value CreateUInt(uint32_t value);
  static CefV8Value CreateString(std::u16string_view value);
  // Made in the current context; empty when the runtime makes none. The
  // accessor (may be empty) serves the properties set by accessor.
  static CefV8Value CreateObject(const CefV8Accessor& accessor);
  static CefV8Value CreateFunction(std::u16string_view name, const CefV8Handler& handler);

  bool IsValid() const;
  bool IsUndefined() const;
  bool IsNull() const;
  bool IsBool() const;
  bool IsInt() const;
  bool IsUInt() const;
  bool IsDouble() const;
  bool IsDate() const;
  bool IsString() const;
  bool IsObject() const;
  bool IsArray() const;
  bool IsFunction() const;
  bool IsSame(const CefV8Value& that) const;

  bool GetBoolValue() const;
  int32_t GetIntValue() const;
  uint32_t GetUIntValue() const;
  double GetDoubleValue() const;
  std::u16string GetStringValue() const;

  // Empty when the runtime delivers no value (reading threw).
  CefV8Value GetValue(std::u16string_view key) const;
  CefV8Value GetValue(int index) const;
  bool SetValue(std::u16string_view key, const CefV8Value& value,
                cef_v8_propertyattribute_t attribute) const;
  // A property served by the object's accessor.
  bool SetValue(std::u16string_view key, cef_v8_accesscontrol_t settings,
                cef_v8_propertyattribute_t attribute) const;
  // The runtime keeps a reference to `data` for the object's life.
  template <class T>
  bool SetUserData(const CefRef<T>& data) const {
    return SetUserDataBase(reinterpret_cast<cef_base_t*>(data.share()));
  }
  CefRef<cef_base_t> GetUserData() const;
  // False when the runtime cannot list them (a listing that threw).
  bool GetKeys(std::vector<std::u16string>& keys) const;
  int GetArrayLength() const;
  std::u16string GetFunctionName() const;
  // What the value's last call threw, kept by the runtime until its next
  // successful call.
  bool HasException() const;
  CefV8Exception GetException() const;
  // Calls the function with `object` as `this` (empty: none); empty when it
  // threw (see GetException).
  CefV8Value ExecuteFunction(const CefV8Value& object,
                             const std::vector<CefV8Value>& arguments) const;

 private:
  bool SetUserDataBase(cef_base_t* data) const;
};

class CefV8Context : public CefRef<cef_v8context_t> {
 public:
  using CefRef::CefRef;
  // The context of the script running now; empty outside any.
  static CefV8Context GetCurrentContext();
  bool Enter() const;
  bool Exit() const;
  CefV8Value GetGlobal() const;
  bool IsSame(const CefV8Context& that) const;
  // The completion value on success; otherwise the exception, which may be
  // empty.
  bool Eval(std::u16string_view code, CefV8Value& retval, CefV8Exception& exception) const;
};

class CefV8StackTrace : public CefRef<cef_v8stack_trace_t> {
 public:
  using CefRef::CefRef;
};
class CefDOMNode : public CefRef<cef_domnode_t> {
 public:
  using CefRef::CefRef;
};

class CefListValue : public CefRef<cef_list_value_t> {
 public:
  using CefRef::CefRef;
  // Empty when the runtime makes none.
  static CefListValue Create();
  size_t GetSize() const;
  bool SetSize(size_t size) const;
  cef_value_type_t GetType(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  std::u16string GetString(size_t index) const;
  // The entry's list as a view into this one; empty for another type.
  CefListValue GetList(size_t index) const;
  bool SetNull(size_t index) const;
  bool SetBool(size_t index, bool value) const;
  bool SetInt(size_t index, int value) const;
  bool SetDouble(size_t index, double value) const;
  bool SetString(size_t index, std::u16string_view value) const;
  // Moves a list no container owns into the entry: `value` is invalid
  // afterwards (an owned one is copied and stays valid).
  bool SetList(size_t index, const CefListValue& value) const;
};

class CefProcessMessage : public CefRef<cef_process_message_t> {
 public:
  using CefRef::CefRef;
  static CefProcessMessage Create(std::u16string_view name);
  std::u16string GetName() const;
  CefListValue GetArgumentList() const;
};

class CefFrame;
class CefBrowserHost;

class CefBrowser : public CefRef<cef_browser_t> {
 public:
  using CefRef::CefRef;
  CefBrowserHost GetHost() const;
  int GetIdentifier() const;
  CefFrame GetMainFrame() const;
  bool SendProcessMessage(cef_process_id_t targetProcess, const CefProcessMessage& message) const;
};

class CefBrowserHost : public CefRef<cef_browser_host_t> {
 public:
  using CefRef::CefRef;
  // Asks the browser to close: the client's life-span handler hears of it
  // (do_close, then on_before_close). `force` skips the page's unload
  // handlers.
  void CloseBrowser(bool force) const;
};

class CefFrame : public CefRef<cef_frame_t> {
 public:
  using CefRef::CefRef;
  bool IsMain() const;
  CefV8Context GetV8Context() const;
};

class CefRequest : public CefRef<cef_request_t> {
 public:
  using CefRef::CefRef;
};

class CefSchemeRegistrar : public CefRef<cef_scheme_registrar_t> {
 public:
  using CefRef::CefRef;
};

// Objects that only pass through the system, in either direction.
using CefClient = CefRef<cef_client_t>;
using CefRequestContext = CefRef<cef_request_context_t>;
using CefResponse = CefRef<cef_response_t>;
using CefCallback = CefRef<cef_callback_t>;
using CefWebPluginInfo = CefRef<cef_web_plugin_info_t>;
using CefResourceHandler = CefRef<cef_resource_handler_t>;
using CefSchemeHandlerFactory = CefRef<cef_scheme_handler_factory_t>;
using CefWebPluginInfoVisitor = CefRef<cef_web_plugin_info_visitor_t>;
using CefWebPluginUnstableCallback = CefRef<cef_web_plugin_unstable_callback_t>;

}  // namespace cef
