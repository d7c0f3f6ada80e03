// Implementing runtime objects in C++: the record the runtime sees, with its
// base filled and an atomic reference count behind it, and trampolines that
// turn runtime calls into member function calls without letting an exception
// cross into the runtime.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <tuple>
#include <type_traits>

#include "runtime/cef_ref.h"
#include "runtime/cef_thunk_args.h"
#include "runtime/counted_ref.h"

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

// Told of an exception that a slot's method let out, on the thread of the
// call, after its trampoline caught it and before the runtime gets the
// slot's default: the record's and the slot's names as the runtime names
// them ("cef_v8handler_t", "execute"; both empty for a trampoline assigned
// by hand) and the exception's what() (empty for one that is no
// std::exception). It must not throw.
using TSlotExceptionObserver = void (*)(const char* record, const char* slot,
                                        const char* text) noexcept;

// Sets the observer of every trampoline of this module, for the whole
// process, and answers the one it replaces; null sets the default, which
// writes an assertion message to stderr in a debug build and nothing in a
// release build.
TSlotExceptionObserver SetSlotExceptionObserver(TSlotExceptionObserver observer) noexcept;

namespace detail {

// Tells the observer of the exception being handled.
void ReportSlotException(const char* record, const char* slot) noexcept;

// A record as the runtime holds it, with the count of the object behind it
// at base.size, where the one release of every record looks for it.
template <class TRecord>
struct TRecordBlock {
  TRecord Record;  // first, so that the record's address is the block's
  CefRefCounted* Owner;

  void Init(CefRefCounted* owner) noexcept {
    static_assert(offsetof(TRecordBlock, Owner) == sizeof(TRecord),
                  "The count's owner must follow the record, at base.size.");
    Record = TRecord{};
    Owner = owner;
    cef_base_t& base = reinterpret_cast<cef_base_t&>(Record);
    base.size = sizeof(TRecord);
    base.add_ref = &BaseAddRef;
    // One release for every record type, found by base.size, so that a
    // reference tells our objects from the runtime's.
    base.release = &ReleaseCallbackObject;
    base.has_one_ref = &BaseHasOneRef;
  }

  static CefRefCounted* Counted(void* record) noexcept {
    return static_cast<TRecordBlock*>(record)->Owner;
  }

 private:
  static void CEF_CALLBACK BaseAddRef(cef_base_t* self) noexcept { Counted(self)->AddRef(); }
  static int CEF_CALLBACK BaseHasOneRef(cef_base_t* self) noexcept {
    return Counted(self)->HasOneRef() ? 1 : 0;
  }
};

// The record and the names a trampoline reports: a slot's of the table of
// runtime/cef_slot_table.h, or none for one assigned by hand.
template <class Derived>
struct TUnnamedSlot {
  using TRecord = typename Derived::RecordType;
  static constexpr const char* kRecordName = "";
  static constexpr const char* kSlotName = "";
};

// Trampoline for a member function written in C++ types. Assigned to a
// record member, Thunk<&Derived::Method>::Call takes the member's C
// signature (deduced from the member's pointer type) and converts each
// argument by the rules of detail::Arg; the result goes back as the
// runtime expects it. When the member throws, the runtime gets the zero
// value and no out-argument is written back: the runtime is C, and an
// exception that reached it would end the process. The member is called on
// the callback object Target, by default the member's own class (Target
// may derive from that class beside its callback-object base); TSlot names
// the record and the slot (see TUnnamedSlot).
template <auto Method, class Target = void, class TSlot = void>
struct Thunk;
template <class C, class R, class... Args, R (C::*Method)(Args...), class Target, class TSlot>
struct Thunk<Method, Target, TSlot> {
  using Derived = std::conditional_t<std::is_void_v<Target>, C, Target>;
  using TNames = std::conditional_t<std::is_void_v<TSlot>, TUnnamedSlot<Derived>, TSlot>;
  using TRecord = typename TNames::TRecord;

  template <class CR, class... CArgs>
  static CR CEF_CALLBACK Call(TRecord* self, CArgs... args) noexcept {
    try {
      // Adopts every record argument at once, whatever happens next.
      detail::Args<std::tuple<CArgs...>, Args...> converted(args...);
      if (!converted.Usable()) return Default<CR>();
      Derived* object = Derived::template FromRecord<Derived>(self);
      if constexpr (std::is_void_v<R>) {
        converted.Apply([object](auto&&... a) { (object->*Method)(a...); });
        converted.Commit();
        return Default<CR>();
      } else {
        R result = converted.Apply([object](auto&&... a) { return (object->*Method)(a...); });
        converted.Commit();
        return ToRuntime<CR>(std::move(result));
      }
    } catch (...) {
      ReportSlotException(TNames::kRecordName, TNames::kSlotName);
      return Default<CR>();
    }
  }
  // The trampoline of a member written in the runtime's own C types, for
  // code that compares a record's member with it.
  static constexpr auto Direct() noexcept { return &Call<R, Args...>; }
};

}  // namespace detail

// Base of every object implemented for the runtime. TRecord is the runtime's
// function table (it begins with cef_base_t). A new object carries one
// reference for its creator, who adopts it (MakeCefObject does). A class of
// a host's derives from Implements (runtime/cef_implements.h), which fills
// the record's slots.
template <class TRecord, class TCounted = CefRefCounted>
class CefCallbackObject : public TCounted {
 public:
  using RecordType = TRecord;

  // The record as the runtime sees it; borrowed, no reference added.
  TRecord* Record() noexcept { return &FBlock.Record; }
  // A reference of its own to this object, e.g. for the runtime to keep.
  CefRef<TRecord> Self() noexcept { return CefRef<TRecord>(kAddRef, Record()); }

  // The object behind a record handed back by the runtime as `self`.
  template <class Derived>
  static Derived* FromRecord(TRecord* record) noexcept {
    return static_cast<Derived*>(detail::TRecordBlock<TRecord>::Counted(record));
  }

 protected:
  CefCallbackObject() noexcept { FBlock.Init(this); }

  // The trampoline of a member function, for a record member assigned by
  // hand (a class of the runtime's own side; callback classes of a host let
  // Implements fill their slots).
  template <auto Method>
  using Thunk = detail::Thunk<Method>;

 private:
  detail::TRecordBlock<TRecord> FBlock;
};

// Counts one of our callback objects as a C++ object, and hands it over as
// its record: what is handed over is for the runtime.
struct TCallbackObjectTraits : TCountedTraits {
  template <class T>
  static auto* HandOver(T* object) noexcept {
    return object != nullptr ? object->Record() : nullptr;
  }
};

// A callback object of ours, typed: the C++ object and its record together,
// holding one reference (the one holder, runtime/cef_ref.h). detach() and
// share() answer the record, for the runtime. It converts to a reference to
// the record for the runtime, so that nothing looks its own object up from a
// record again. T may be incomplete where a CefObject<T> is declared.
template <class T>
class CefObject : public TRef<T, TCallbackObjectTraits> {
 public:
  using TRef<T, TCallbackObjectTraits>::TRef;

  // The record as the runtime sees it; borrowed, no reference added.
  auto* Record() const noexcept { return TCallbackObjectTraits::HandOver(this->get()); }

  // Templates, so that T may be incomplete where the handle is declared.
  template <class R>
  operator CefRef<R>() const& noexcept {
    static_assert(std::is_same_v<R, typename T::RecordType>, "The handle converts to its record.");
    return CefRef<R>(kAddRef, Record());
  }
  template <class R>
  operator CefRef<R>() && noexcept {
    static_assert(std::is_same_v<R, typename T::RecordType>, "The handle converts to its record.");
    return CefRef<R>(kAdopt, this->detach());
  }
};

// Creates a callback object and adopts its first reference.
template <class T, class... Args>
CefObject<T> MakeCefObject(Args&&... args) {
  return CefObject<T>(kAdopt, new T(std::forward<Args>(args)...));
}

}  // namespace cef
