// Implementing runtime objects in C++: the record the runtime sees, with its
// base filled and an atomic reference count behind it, and trampolines that
// turn runtime calls into member function calls without letting an exception
// cross into the runtime.
#pragma once

#include <atomic>
#include <cassert>
#include <tuple>
#include <type_traits>

#include "runtime/cef_ref.h"
#include "runtime/cef_thunk_args.h"

namespace cef {

// Number of callback objects alive in this module, for leak checks.
long LiveCallbackObjects() noexcept;

namespace detail {
void CountCallbackObject(long delta) noexcept;
}

// The reference count behind a callback object: atomic, and the object is
// destroyed at the last release. A holder with other needs (the emulator's
// audit) derives from it and overrides the three operations.
class CefRefCounted {
 public:
  CefRefCounted(const CefRefCounted&) = delete;
  CefRefCounted& operator=(const CefRefCounted&) = delete;

  virtual void AddRef() noexcept { FCount.fetch_add(1, std::memory_order_relaxed); }
  // Answers true when this call released the last reference.
  virtual bool Release() noexcept {
    const int previous = FCount.fetch_sub(1, std::memory_order_release);
    assert(previous > 0 && "a callback object was released more often than referenced");
    if (previous != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    delete this;
    return true;
  }
  virtual bool HasOneRef() const noexcept { return FCount.load(std::memory_order_acquire) == 1; }

 protected:
  CefRefCounted() noexcept { detail::CountCallbackObject(+1); }
  virtual ~CefRefCounted() { detail::CountCallbackObject(-1); }

  std::atomic<int> FCount{1};
};

// Base of every object implemented for the runtime. TRecord is the runtime's
// function table (it begins with cef_base_t). A new object carries one
// reference for its creator, who adopts it into a CefRef:
//   CefRef<cef_app_t> app(kAdopt, (new TInternalApp)->Record());
template <class TRecord, class TCounted = CefRefCounted>
class CefCallbackObject : public TCounted {
 public:
  using RecordType = TRecord;

  // The record as the runtime sees it; borrowed, no reference added.
  TRecord* Record() noexcept { return &FBlock.record; }
  // A reference of its own to this object, e.g. for the runtime to keep.
  CefRef<TRecord> Self() noexcept { return CefRef<TRecord>(kAddRef, Record()); }

  // The object behind a record handed back by the runtime as `self`.
  template <class Derived>
  static Derived* FromRecord(TRecord* record) noexcept {
    return static_cast<Derived*>(reinterpret_cast<Block*>(record)->owner);
  }

 protected:
  CefCallbackObject() noexcept {
    FBlock.record = TRecord{};
    FBlock.owner = this;
    cef_base_t& base = reinterpret_cast<cef_base_t&>(FBlock.record);
    base.size = sizeof(TRecord);
    base.add_ref = &BaseAddRef;
    base.release = &BaseRelease;
    base.has_one_ref = &BaseHasOneRef;
  }

  // Trampoline for a member function written in C++ types. Assigned to a
  // record member, Thunk<&Derived::Method>::Call takes the member's C
  // signature (deduced from the member's pointer type) and converts each
  // argument by the rules of detail::Arg; the result goes back as the
  // runtime expects it. When the member throws, the runtime gets the zero
  // value and no out-argument is written back: the runtime is C, and an
  // exception that reached it would end the process.
  template <auto Method>
  struct Thunk;
  template <class Derived, class R, class... Args, R (Derived::*Method)(Args...)>
  struct Thunk<Method> {
    template <class CR, class... CArgs>
    static CR CEF_CALLBACK Call(TRecord* self, CArgs... args) noexcept {
      try {
        // Adopts every record argument at once, whatever happens next.
        detail::Args<std::tuple<CArgs...>, Args...> converted(args...);
        if (!converted.Usable()) return detail::Default<CR>();
        Derived* object = FromRecord<Derived>(self);
        if constexpr (std::is_void_v<R>) {
          converted.Apply([object](auto&&... a) { (object->*Method)(a...); });
          converted.Commit();
          return detail::Default<CR>();
        } else {
          R result = converted.Apply([object](auto&&... a) { return (object->*Method)(a...); });
          converted.Commit();
          return detail::ToRuntime<CR>(std::move(result));
        }
      } catch (...) {
        return detail::Default<CR>();
      }
    }
    // The trampoline of a member written in the runtime's own C types, for
    // code that compares a record's member with it.
    static constexpr auto Direct() noexcept { return &Call<R, Args...>; }
  };

 private:
  struct Block {
    TRecord record;  // first, so that the record's address is the block's
    CefCallbackObject* owner;
  };

  static CefCallbackObject* Owner(cef_base_t* self) noexcept {
    return reinterpret_cast<Block*>(self)->owner;
  }
  static void CEF_CALLBACK BaseAddRef(cef_base_t* self) noexcept { Owner(self)->AddRef(); }
  static int CEF_CALLBACK BaseRelease(cef_base_t* self) noexcept {
    return Owner(self)->Release() ? 1 : 0;
  }
  static int CEF_CALLBACK BaseHasOneRef(cef_base_t* self) noexcept {
    return Owner(self)->HasOneRef() ? 1 : 0;
  }

  Block FBlock;
};

// The base of an object of the runtime's class W, named by its wrapper:
//   class TGreeter final : public cef::Implements<cef::CefV8Handler> { ... };
template <class W>
using Implements = CefCallbackObject<typename W::element_type>;

// Creates a callback object and adopts its first reference.
template <class T, class... Args>
CefRef<typename T::RecordType> MakeCefObject(Args&&... args) {
  auto* object = new T(std::forward<Args>(args)...);
  return CefRef<typename T::RecordType>(kAdopt, object->Record());
}

}  // namespace cef
