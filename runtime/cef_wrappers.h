// Wrappers named as the runtime names its classes, so that code that uses a
// runtime object reads like the runtime's own class interface.
#pragma once

#include <string>

#include "runtime/cef_ref.h"

namespace cef {

class CefCommandLine : public CefRef<cef_command_line_t> {
 public:
  using CefRef::CefRef;
  bool HasSwitch(const std::u16string& name) const;
  std::u16string GetSwitchValue(const std::u16string& name) const;
  void AppendSwitchWithValue(const std::u16string& name, const std::u16string& value) const;
};

// Objects the system passes along without calling them yet.
class CefBrowser : public CefRef<cef_browser_t> {
 public:
  using CefRef::CefRef;
};
class CefFrame : public CefRef<cef_frame_t> {
 public:
  using CefRef::CefRef;
};
class CefRequest : public CefRef<cef_request_t> {
 public:
  using CefRef::CefRef;
};
class CefV8Context : public CefRef<cef_v8context_t> {
 public:
  using CefRef::CefRef;
};
class CefV8Exception : public CefRef<cef_v8exception_t> {
 public:
  using CefRef::CefRef;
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
};
class CefProcessMessage : public CefRef<cef_process_message_t> {
 public:
  using CefRef::CefRef;
  std::u16string GetName() const;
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
