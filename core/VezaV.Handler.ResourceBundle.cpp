#include "core/VezaV.Handler.ResourceBundle.h"

namespace VezaV {

bool TVezaVResourceBundleHandler::GetLocalizedString(int32_t stringId, std::u16string& string) {
  const TOnGetLocalizedString event = Read(FOnGetLocalizedString);
  if (!event) return false;
  std::u16string stringVal;
  bool cancel = false;
  event(stringId, stringVal, cancel);
  if (cancel) string = std::move(stringVal);
  return cancel;
}

bool TVezaVResourceBundleHandler::GetDataResource(int32_t resourceId, void*& data,
                                                  size_t& dataSize) {
  const TOnGetDataResource event = Read(FOnGetDataResource);
  if (!event) return false;
  bool cancel = false;
  event(resourceId, data, dataSize, cancel);
  return cancel;
}

bool TVezaVResourceBundleHandler::GetDataResourceForScale(int32_t resourceId,
                                                          cef_scale_factor_t scaleFactor,
                                                          void*& data, size_t& dataSize) {
  const TOnGetDataResourceForScale event = Read(FOnGetDataResourceForScale);
  if (!event) return false;
  bool cancel = false;
  event(resourceId, scaleFactor, data, dataSize, cancel);
  return cancel;
}

}  // namespace VezaV
