#include "core/VezaV.Handler.ResourceBundle.h"

namespace VezaV {

bool TVezaVResourceBundleHandler::GetLocalizedString(int32_t stringId, std::u16string& string) {
  const TOnGetLocalizedString event = Read(FOnGetLocalizedString);
  if (!event) return false;
  std::u16string stringVal;
  bool Cancel = false;
  event(stringId, stringVal, Cancel);
  if (Cancel) string = std::move(stringVal);
  return Cancel;
}

bool TVezaVResourceBundleHandler::GetDataResource(int32_t resourceId, void*& data,
                                                  size_t& dataSize) {
  const TOnGetDataResource event = Read(FOnGetDataResource);
  if (!event) return false;
  bool Cancel = false;
  event(resourceId, data, dataSize, Cancel);
  return Cancel;
}

bool TVezaVResourceBundleHandler::GetDataResourceForScale(int32_t resourceId,
                                                          cef_scale_factor_t scaleFactor,
                                                          void*& data, size_t& dataSize) {
  const TOnGetDataResourceForScale event = Read(FOnGetDataResourceForScale);
  if (!event) return false;
  bool Cancel = false;
  event(resourceId, scaleFactor, data, dataSize, Cancel);
  return Cancel;
}

}  // namespace VezaV
