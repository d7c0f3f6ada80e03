// The resource-bundle handler: the runtime asks it for localized strings and
// data resources; the events decide, through Cancel, whether it answers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "runtime/callables.h"
#include "runtime/cef_implements.h"

namespace VezaV {

using TOnGetLocalizedString =
    cef::TEvent<void(int32_t messageId, std::u16string& stringVal, bool& cancel)>;
using TOnGetDataResource =
    cef::TEvent<void(int32_t resourceId, void*& data, size_t& dataSize, bool& cancel)>;
using TOnGetDataResourceForScale =
    cef::TEvent<void(int32_t resourceId, cef_scale_factor_t scaleFactor, void*& data,
                     size_t& dataSize, bool& cancel)>;

// Called by the runtime on several threads at once: the events must tolerate
// concurrent calls. An event may be set or cleared at any time, also while
// the runtime calls the handler: a call under way finishes with the event it
// found, the next one finds the new event.
class TVezaVResourceBundleHandler final
    : public cef::Implements<
          TVezaVResourceBundleHandler,
          cef::TSlots<cef::CefRef<cef_resource_bundle_handler_t>, cef::slot::GetLocalizedString,
                      cef::slot::GetDataResource, cef::slot::GetDataResourceForScale>> {
 public:
  TOnGetLocalizedString OnGetLocalizedString() const { return Read(FOnGetLocalizedString); }
  void SetOnGetLocalizedString(TOnGetLocalizedString value) { Write(FOnGetLocalizedString, value); }
  TOnGetDataResource OnGetDataResource() const { return Read(FOnGetDataResource); }
  void SetOnGetDataResource(TOnGetDataResource value) { Write(FOnGetDataResource, value); }
  TOnGetDataResourceForScale OnGetDataResourceForScale() const {
    return Read(FOnGetDataResourceForScale);
  }
  void SetOnGetDataResourceForScale(TOnGetDataResourceForScale value) {
    Write(FOnGetDataResourceForScale, value);
  }

 private:
  friend cef::SlotAccess;

  // The runtime's callbacks; each answers the final Cancel.
  bool GetLocalizedString(int32_t stringId, std::u16string& string);
  bool GetDataResource(int32_t resourceId, void*& data, size_t& dataSize);
  bool GetDataResourceForScale(int32_t resourceId, cef_scale_factor_t scaleFactor, void*& data,
                               size_t& dataSize);

  // An event is two words: it is read and written whole, under the lock.
  template <class TEvent>
  TEvent Read(const TEvent& slot) const {
    platform::ScopedLock hold(FLock);
    return slot;
  }
  template <class TEvent>
  void Write(TEvent& slot, TEvent value) {
    platform::ScopedLock hold(FLock);
    slot = value;
  }

  mutable platform::Lock FLock;
  TOnGetLocalizedString FOnGetLocalizedString;
  TOnGetDataResource FOnGetDataResource;
  TOnGetDataResourceForScale FOnGetDataResourceForScale;
};

}  // namespace VezaV
