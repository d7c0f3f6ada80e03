// References to our own reference-counted C++ objects (those derived from
// CefRefCounted) that C++ code alone uses: a CountedRef is the one holder
// (runtime/cef_ref.h) counting through the object's AddRef and Release.
#pragma once

#include "runtime/cef_ref.h"

namespace cef {

struct TCountedTraits : TRefTraits {
  template <class T>
  static void AddRef(T* object) noexcept {
    object->AddRef();
  }
  template <class T>
  static void Release(T* object) noexcept {
    object->Release();
  }
};

template <class T>
using CountedRef = TRef<T, TCountedTraits>;

}  // namespace cef
