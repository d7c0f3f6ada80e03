// A class that names the slot Execute of a script handler, with the method
// each SLOT_FAULT_... makes wrong; without one, the class is right and the
// translation unit compiles (the check's own control).
#include <string>
#include <vector>

#include "runtime/cef_implements.h"
#include "runtime/cef_wrappers.h"

using TExecuteSlot = cef::TSlots<cef::CefV8Handler, cef::slot::Execute>;

class THandler final : public cef::Implements<THandler, TExecuteSlot> {
 public:
#if defined(SLOT_FAULT_MISSPELT)
  bool Exectue(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception);
#elif defined(SLOT_FAULT_CONST)
  bool Execute(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception) const;
#elif defined(SLOT_FAULT_OVERLOADED)
  bool Execute(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception);
  bool Execute(const std::u16string& name);
#elif defined(SLOT_FAULT_PRIVATE)
 private:
  bool Execute(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception);
#elif defined(SLOT_FAULT_STATIC)
  static bool Execute(const std::u16string& name, const cef::CefV8Value& object,
                      const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
                      std::u16string& exception);
#elif defined(SLOT_FAULT_SIGNATURE)
  bool Execute(const std::u16string& name, const std::u16string& object);
#else
  bool Execute(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception);
#endif
};

// Makes one, so that the slot map is instantiated.
cef::CefV8Handler MakeSlotFaultHandler() {
  return cef::MakeCefObject<THandler>();
}
