#include "runtime/cef_wrappers.h"

#include "runtime/cef_string.h"

namespace cef {

bool CefCommandLine::HasSwitch(const std::u16string& name) const {
  CefStringIn in(name);
  return get()->has_switch(get(), in.get()) != 0;
}

std::u16string CefCommandLine::GetSwitchValue(const std::u16string& name) const {
  CefStringIn in(name);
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

}  // namespace cef
