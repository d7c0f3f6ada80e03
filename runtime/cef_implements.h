// Callback classes that read like plain C++. A class derived from
// Implements<Self, TSlots<W, Names...>...> implements the runtime's classes W
// (named by their wrappers, e.g. CefV8Handler), all on one object with one
// reference count, and names the slots of each that it provides; it
// declares their methods, named and typed as the runtime's C++ classes name
// them (see runtime/cef_thunk_args.h for the types):
//   class TGreeter final
//       : public cef::Implements<TGreeter, cef::TSlots<cef::CefV8Handler, cef::slot::Execute>> {
//    public:
//     bool Execute(const std::u16string& name, ...);
//   };
// A named slot is filled with a trampoline to its method, every other slot
// stays null, which the runtime takes as "not handled" (see
// runtime/cef_slot_table.h). Make one with MakeCefObject<TGreeter>().
//
// A slot's method is the one non-const, non-static member function of its
// name that the class declares (a base's is brought in by a
// using-declaration); const members of the name are left alone (an event
// property's getter may share it). It is public, or the class befriends
// cef::SlotAccess. A named slot that resolves to no such method, or to one
// whose parameters or answer the trampoline cannot convert, is a compile
// error that says which and why.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/cef_callback_object.h"
#include "runtime/cef_slot_table.h"

namespace cef {

// The slots of the runtime's class W (its wrapper) that a class provides,
// each named by its tag in cef::slot.
template <class W, class... Names>
struct TSlots {
  using TRecord = typename W::element_type;
};

template <class TDerived, class... TProvided>
class Implements;

namespace detail {

template <class... T>
struct TTypeSet {};

template <class TSet, class... T>
struct TUnion {
  using type = TSet;
};
template <class... S, class T, class... Rest>
struct TUnion<TTypeSet<S...>, T, Rest...>
    : TUnion<std::conditional_t<(std::is_same_v<S, T> || ...), TTypeSet<S...>, TTypeSet<S..., T>>,
             Rest...> {};

template <class TSet, class... TProvided>
struct TNamesOf {
  using type = TSet;
};
template <class TSet, class W, class... Names, class... Rest>
struct TNamesOf<TSet, TSlots<W, Names...>, Rest...>
    : TNamesOf<typename TUnion<TSet, Names...>::type, Rest...> {};

template <class TSet>
struct TInherit;
template <class... S>
struct TInherit<TTypeSet<S...>> : TNameMarker<S>... {};

// The marker of every slot name a class gives, once, as a base.
template <class... TProvided>
using TNameBases = TInherit<typename TNamesOf<TTypeSet<>, TProvided...>::type>;

template <class T>
inline constexpr bool kSlotList = false;
template <class W, class... Names>
inline constexpr bool kSlotList<TSlots<W, Names...>> = true;

}  // namespace detail

// How the slot map reaches a class's methods: a class whose slot methods
// are not public befriends it.
class SlotAccess {
  template <class TDerived, class... TProvided>
  friend class Implements;

  // What keeps a named slot from its method.
  enum class TSlotFault { None, Undeclared, Const, Static, DataMember, Overloaded, Unreachable };

  // T's own or inherited member function of a name, non-const, const or
  // static: deduced only when it is the one of its kind.
  template <class T, class C, class R, class... A>
  requires std::is_base_of_v<C, T>
  static constexpr auto NonConst(R (C::*method)(A...)) noexcept { return method; }
  template <class T, class C, class R, class... A>
  requires std::is_base_of_v<C, T>
  static constexpr void Const(R (C::*)(A...) const) noexcept {}
  template <class R, class... A>
  static constexpr void Static(R (*)(A...)) noexcept {}
  template <class T, class C, class M>
  requires(std::is_base_of_v<C, T> &&
           !std::is_function_v<M>) static constexpr void Data(M C::*) noexcept {}

  // A non-const member function of a name that takes K parameters, deduced
  // when it is the one of that count: it tells overloads of other counts
  // that cef::SlotAccess can reach from a method it cannot. Slots take at
  // most 11 parameters.
  template <size_t K>
  struct TArity {};
  static constexpr size_t kMostParameters = 11;
  template <class T, class C, class R>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<0>, R (C::*)()) noexcept {}
  template <class T, class C, class R, class A1>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<1>, R (C::*)(A1)) noexcept {}
  template <class T, class C, class R, class A1, class A2>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<2>, R (C::*)(A1, A2)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<3>, R (C::*)(A1, A2, A3)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<4>, R (C::*)(A1, A2, A3, A4)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<5>, R (C::*)(A1, A2, A3, A4, A5)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5, class A6>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<6>, R (C::*)(A1, A2, A3, A4, A5, A6)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5, class A6,
            class A7>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<7>, R (C::*)(A1, A2, A3, A4, A5, A6, A7)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5, class A6,
            class A7, class A8>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<8>, R (C::*)(A1, A2, A3, A4, A5, A6, A7, A8)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5, class A6,
            class A7, class A8, class A9>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<9>, R (C::*)(A1, A2, A3, A4, A5, A6, A7, A8, A9)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5, class A6,
            class A7, class A8, class A9, class A10>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<10>,
                                R (C::*)(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10)) noexcept {}
  template <class T, class C, class R, class A1, class A2, class A3, class A4, class A5, class A6,
            class A7, class A8, class A9, class A10, class A11>
  requires std::is_base_of_v<C, T>
  static constexpr void OfArity(TArity<11>,
                                R (C::*)(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11)) noexcept {}

  // A friend of T reaches the protected members T inherits.
  template <class T>
  static constexpr bool kBefriended = requires {
    T::kSlotAccessProbe;
  };

  static constexpr TSlotFault Classify(bool undeclared, bool nonConst, bool isConst, bool isStatic,
                                       bool isData, bool befriended, bool someArity) noexcept {
    if (undeclared) return TSlotFault::Undeclared;
    if (nonConst) return TSlotFault::None;
    if (isConst) return TSlotFault::Const;
    if (isStatic) return TSlotFault::Static;
    if (isData) return TSlotFault::DataMember;
    return befriended || someArity ? TSlotFault::Overloaded : TSlotFault::Unreachable;
  }

  // Resolve<T, TRecord>(slot::Method{}): the trampoline to T's method of the
  // slot, or a static_assert that says why there is none.
#define CEF_SLOT_RESOLVE(Method)                                                                   \
  template <class T, class TRecord>                                                                \
  static constexpr auto Resolve(slot::Method) noexcept {                                           \
    static_assert(detail::SlotOf<TRecord, slot::Method>,                                           \
                  "cef::Implements: the class names the slot " #Method                             \
                  " for a record that has no slot of that name.");                                 \
    constexpr TSlotFault fault = Classify(                                                         \
        requires {                                                                                 \
          requires std::is_same_v<decltype(T::Method), const detail::TUndeclaredSlotMethod>;       \
        },                                                                                         \
        requires { NonConst<T>(&T::Method); }, requires { Const<T>(&T::Method); },                 \
        requires { Static(&T::Method); }, requires { Data<T>(&T::Method); }, kBefriended<T>,       \
        []<size_t... K>(std::index_sequence<K...>) {                                               \
          return (requires { OfArity<T>(TArity<K>{}, &T::Method); } || ...);                       \
        }(std::make_index_sequence<kMostParameters + 1>{}));                                       \
    static_assert(fault != TSlotFault::Undeclared,                                                 \
                  "cef::Implements: the class names the slot " #Method " but declares no " #Method \
                  ". Is the method's name misspelt?");                                             \
    static_assert(fault != TSlotFault::Const,                                                      \
                  "cef::Implements: the slot " #Method " reaches only a const " #Method            \
                  ". Its method must not be const (and must be public, or the class befriends "    \
                  "cef::SlotAccess).");                                                            \
    static_assert(fault != TSlotFault::Static, "cef::Implements: " #Method                         \
                                               " is static. The slot's method must be a "          \
                                               "non-static member function.");                     \
    static_assert(fault != TSlotFault::DataMember, "cef::Implements: " #Method                     \
                                                   " is a data member. The slot's method must be " \
                                                   "a member function.");                          \
    static_assert(fault != TSlotFault::Overloaded,                                                 \
                  "cef::Implements: " #Method                                                      \
                  " is overloaded, or a base's without a using-declaration. The slot's method "    \
                  "must be the one non-const " #Method " of the class.");                          \
    static_assert(fault != TSlotFault::Unreachable,                                                \
                  "cef::Implements: the slot " #Method " cannot reach " #Method                    \
                  ": it is not public and the class does not befriend cef::SlotAccess, or it is "  \
                  "overloaded, or a base's without a using-declaration.");                         \
    if constexpr (fault == TSlotFault::None && detail::SlotOf<TRecord, slot::Method>) {            \
      using TField = detail::TSlotField<TRecord, slot::Method>;                                    \
      constexpr auto method = NonConst<T>(&T::Method);                                             \
      constexpr bool serves =                                                                      \
          detail::kServes<typename TField::TSlotType, std::remove_const_t<decltype(method)>>;      \
      static_assert(serves, "cef::Implements: " #Method                                            \
                            " does not take the slot's arguments or give its answer in types "     \
                            "that runtime/cef_thunk_args.h converts.");                            \
      if constexpr (serves) {                                                                      \
        typename TField::TSlotType thunk = &detail::Thunk<method, T, TField>::Call;                \
        return thunk;                                                                              \
      } else {                                                                                     \
        return nullptr;                                                                            \
      }                                                                                            \
    } else {                                                                                       \
      return nullptr;                                                                              \
    }                                                                                              \
  }
  CEF_SLOT_NAMES(CEF_SLOT_RESOLVE)
#undef CEF_SLOT_RESOLVE

  // Fills the slots a class names for one of its records.
  template <class T, class TRecord, class W, class... Names>
  static void Fill(TRecord& record, TSlots<W, Names...>) noexcept {
    (FillSlot<T, TRecord, Names>(record), ...);
  }
  template <class T, class TRecord, class Name>
  static void FillSlot(TRecord& record) noexcept {
    const auto thunk = Resolve<T, TRecord>(Name{});
    if constexpr (detail::SlotOf<TRecord, Name>)
      record.*detail::TSlotField<TRecord, Name>::kMember = thunk;
  }
};

// The base of a C++ class TDerived implementing the runtime's classes that
// TProvided name (each a TSlots<W, Names...>), one record for each, behind
// one reference count: a reference to any of the records holds the object,
// and the last one released destroys it. The first record is the object's
// own, the one its handle (CefObject) hands over.
template <class TDerived, class... TProvided>
class Implements : public CefRefCounted, public detail::TNameBases<TProvided...> {
  static_assert(sizeof...(TProvided) > 0 && (detail::kSlotList<TProvided> && ...),
                "cef::Implements takes the class, then a cef::TSlots<W, ...> for each record.");
  static_assert(std::is_same_v<typename detail::TUnion<detail::TTypeSet<>,
                                                       typename TProvided::TRecord...>::type,
                               detail::TTypeSet<typename TProvided::TRecord...>>,
                "cef::Implements names each record once.");

 public:
  using RecordType = typename std::tuple_element_t<0, std::tuple<TProvided...>>::TRecord;

  // One of the records as the runtime sees it; borrowed, no reference added.
  template <class TRecord = RecordType>
  TRecord* Record() noexcept {
    return &std::get<detail::TRecordBlock<TRecord>>(FBlocks).Record;
  }
  // A reference of its own to one of the records, e.g. for the runtime to
  // keep.
  template <class TRecord = RecordType>
  CefRef<TRecord> Self() noexcept {
    return CefRef<TRecord>(kAddRef, Record<TRecord>());
  }

  // The object behind any of its records handed back by the runtime as
  // `self`.
  template <class D, class TRecord>
  static D* FromRecord(TRecord* record) noexcept {
    return static_cast<D*>(detail::TRecordBlock<TRecord>::Counted(record));
  }

 protected:
  // TDerived is complete here: the constructor is instantiated by its own.
  Implements() noexcept {
    (std::get<detail::TRecordBlock<typename TProvided::TRecord>>(FBlocks).Init(this), ...);
    (SlotAccess::Fill<TDerived>(*Record<typename TProvided::TRecord>(), TProvided{}), ...);
  }

  // Reached only by a friend of TDerived: tells whether the slot map may
  // name the class's private members.
  static constexpr bool kSlotAccessProbe = true;

 private:
  std::tuple<detail::TRecordBlock<typename TProvided::TRecord>...> FBlocks;
};

}  // namespace cef
