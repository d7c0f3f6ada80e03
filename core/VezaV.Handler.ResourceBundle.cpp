#include "core/VezaV.Handler.ResourceBundle.h"

#include "runtime/cef_string.h"

namespace VezaV {

TVezaVResourceBundleHandler::TVezaVResourceBundleHandler() {
  cef_resource_bundle_handler_t* record = Record();
  record->get_localized_string = &Thunk<&TVezaVResourceBundleHandler::GetLocalizedString>::Call;
  record->get_data_resource = &Thunk<&TVezaVResourceBundleHandler::GetDataResource>::Call;
  record->get_data_resource_for_scale =
      &Thunk<&TVezaVResourceBundleHandler::GetDataResourceForScale>::Call;
}

int TVezaVResourceBundleHandler::GetLocalizedString(int string_id, cef_string_t* string) {
  const TOnGetLocalizedString event = FOnGetLocalizedString;
  if (!event) return 0;
  std::u16string stringVal;
  bool Cancel = false;
  event(string_id, stringVal, Cancel);
  if (Cancel) cef::AssignCefString(string, stringVal);
  return Cancel ? 1 : 0;
}

int TVezaVResourceBundleHandler::GetDataResource(int resource_id, void** data, size_t* data_size) {
  const TOnGetDataResource event = FOnGetDataResource;
  if (!event) return 0;
  bool Cancel = false;
  event(resource_id, *data, *data_size, Cancel);
  return Cancel ? 1 : 0;
}

int TVezaVResourceBundleHandler::GetDataResourceForScale(int resource_id,
                                                         cef_scale_factor_t scale_factor,
                                                         void** data, size_t* data_size) {
  const TOnGetDataResourceForScale event = FOnGetDataResourceForScale;
  if (!event) return 0;
  bool Cancel = false;
  event(resource_id, scale_factor, *data, *data_size, Cancel);
  return Cancel ? 1 : 0;
}

}  // namespace VezaV
