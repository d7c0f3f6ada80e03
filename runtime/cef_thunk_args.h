// How a callback object's trampoline turns the runtime's C arguments into the
// C++ parameters of a member function, and the member's answer back into
// what the runtime expects, so that a member never sees a C record:
// - a record pointer (cef_browser_t*, ...) arrives as its wrapper
//   (CefBrowser, or CefRef<...>), the runtime's reference adopted once;
// - a count and an array of records (size_t, cef_v8value_t* const*) arrive
//   as one std::vector of wrappers, each reference adopted once;
// - const cef_string_t* arrives as std::u16string (null is empty);
// - an out-string cef_string_t* is a std::u16string& that starts with the
//   runtime's text and is written back when the member changed it;
// - an out-record (cef_v8value_t** retval) is a wrapper reference whose
//   value is handed over with its reference; a null out-record means there
//   is no place for the answer, and the member is not called;
// - another out-pointer (int64_t*, void**, ...) is a reference to the
//   runtime's variable (a local one when the pointer is null);
// - an int flag may be a bool;
// - anything else passes as it is.
// A returned wrapper goes to the runtime with its reference, a bool as 1/0.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"

namespace cef::detail {

// A counted reference: CefRef<T> or a wrapper derived from it.
template <class W>
concept Wrapper = requires {
  typename W::element_type;
}
&&std::is_base_of_v<CefRef<typename W::element_type>, W>;

template <class P>
using Plain = std::remove_cvref_t<P>;

// A parameter the member writes into.
template <class P>
inline constexpr bool kOut =
    std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class T>
inline constexpr bool kWrapperList = false;
template <Wrapper W>
inline constexpr bool kWrapperList<std::vector<W>> = true;

// Taking over never throws, so that every reference is adopted before any
// conversion can fail; Get converts, Commit writes back after the call.
struct ArgBase {
  ArgBase() = default;
  ArgBase(const ArgBase&) = delete;
  ArgBase& operator=(const ArgBase&) = delete;
  bool Usable() const noexcept { return true; }
  void Commit() {}
};

// P made from C; no rule converts the two when this stays undefined.
template <class P, class C>
struct Arg;

template <class P, class C>
requires std::is_same_v<Plain<P>, C> &&(!kOut<P>)struct Arg<P, C> : ArgBase {
  explicit Arg(C c) noexcept : Value(c) {}
  C& Get() noexcept { return Value; }
  C Value;
};

template <class P, class C>
requires Wrapper<Plain<P>> &&
    (!kOut<P>)&&std::is_same_v<C, typename Plain<P>::element_type*> struct Arg<P, C> : ArgBase {
  explicit Arg(C c) noexcept : Value(kAdopt, c) {}
  Plain<P>& Get() noexcept { return Value; }
  Plain<P> Value;
};

template <class P, class C>
requires Wrapper<Plain<P>> && kOut<P> &&
    std::is_same_v<C, typename Plain<P>::element_type**> struct Arg<P, C> : ArgBase {
  explicit Arg(C c) noexcept : Target(c) {}
  bool Usable() const noexcept { return Target != nullptr; }
  Plain<P>& Get() noexcept { return Value; }
  void Commit() {
    if (Value) *Target = Value.detach();
  }
  C Target;
  Plain<P> Value;
};

template <class P>
requires std::is_same_v<Plain<P>, std::u16string> &&
    (!kOut<P>)struct Arg<P, const cef_string_t*> : ArgBase {
  explicit Arg(const cef_string_t* c) noexcept : Text(c) {}
  const std::u16string& Get() {
    Value = CopyCefString(Text);
    return Value;
  }
  const cef_string_t* Text;
  std::u16string Value;
};

template <>
struct Arg<std::u16string&, cef_string_t*> : ArgBase {
  explicit Arg(cef_string_t* c) noexcept : Target(c) {}
  std::u16string& Get() {
    Value = CopyCefString(Target);
    return Value;
  }
  void Commit() {
    if (Target != nullptr && Value != CopyCefString(Target)) AssignCefString(Target, Value);
  }
  cef_string_t* Target;
  std::u16string Value;
};

template <>
struct Arg<bool, int> : ArgBase {
  explicit Arg(int c) noexcept : Value(c != 0) {}
  bool& Get() noexcept { return Value; }
  bool Value;
};

template <class P, class C>
requires kOut<P> &&(!Wrapper<Plain<P>>)&&(
    !std::is_same_v<Plain<P>, std::u16string>)&&std::is_same_v<C, Plain<P>*> struct Arg<P, C>
    : ArgBase {
  explicit Arg(C c) noexcept : Target(c != nullptr ? c : &Local) {}
  Plain<P>& Get() noexcept { return *Target; }
  Plain<P> Local{};
  C Target;
};

template <class P, class E>
requires kWrapperList<Plain<P>> &&
    (!kOut<P>)&&std::is_same_v<E, typename Plain<P>::value_type::element_type> struct ArgList
    : ArgBase {
  ArgList(size_t given, E* const* list) noexcept
      : Count(list != nullptr ? given : 0), Items(list) {}
  ~ArgList() {
    if (Adopted) return;
    for (size_t i = 0; i < Count; ++i) CefRef<E>(kAdopt, Items[i]);
  }
  const Plain<P>& Get() {
    Values.reserve(Count);  // the only step that can fail
    for (size_t i = 0; i < Count; ++i) Values.emplace_back(kAdopt, Items[i]);
    Adopted = true;
    return Values;
  }
  size_t Count;
  E* const* Items;
  Plain<P> Values;
  bool Adopted = false;
};

// The member's parameter P, made from the runtime's arguments from index I.
template <class P, size_t I, class CTuple>
struct ArgAt : Arg<P, std::tuple_element_t<I, CTuple>> {
  explicit ArgAt(const CTuple& c) noexcept
      : Arg<P, std::tuple_element_t<I, CTuple>>(std::get<I>(c)) {}
};
// The record type of the array at index I + 1 (E from E* const*).
template <size_t I, class CTuple>
using ArrayRecord = std::remove_cv_t<std::remove_pointer_t<
    std::remove_cv_t<std::remove_pointer_t<std::tuple_element_t<I + 1, CTuple>>>>>;
template <class P, size_t I, class CTuple>
requires kWrapperList<Plain<P>>
struct ArgAt<P, I, CTuple> : ArgList<P, ArrayRecord<I, CTuple>> {
  static_assert(std::is_same_v<std::tuple_element_t<I, CTuple>, size_t>,
                "a list takes the runtime's count and array");
  explicit ArgAt(const CTuple& c) noexcept
      : ArgList<P, ArrayRecord<I, CTuple>>(std::get<I>(c), std::get<I + 1>(c)) {}
};

// Where each of the member's parameters starts among the runtime's
// arguments (a list takes two), and the end.
template <class... P>
constexpr std::array<size_t, sizeof...(P) + 1> ArgOffsets() {
  std::array<size_t, sizeof...(P) + 1> offsets{};
  const size_t widths[] = {(kWrapperList<Plain<P>> ? size_t{2} : size_t{1})..., 0};
  for (size_t j = 0; j < sizeof...(P); ++j) offsets[j + 1] = offsets[j] + widths[j];
  return offsets;
}

// The member's parameters, made from one call's arguments.
template <class CTuple, class... P>
class Args {
 public:
  template <class... C>
  explicit Args(C... c) noexcept : Args(std::index_sequence_for<P...>{}, CTuple(c...)) {}

  bool Usable() const noexcept {
    return std::apply([](const auto&... arg) { return (arg.Usable() && ...); }, FArgs);
  }
  template <class F>
  decltype(auto) Apply(F&& f) {
    return std::apply([&f](auto&... arg) -> decltype(auto) { return f(arg.Get()...); }, FArgs);
  }
  void Commit() {
    std::apply([](auto&... arg) { (arg.Commit(), ...); }, FArgs);
  }

 private:
  static constexpr auto kOffsets = ArgOffsets<P...>();
  static_assert(kOffsets[sizeof...(P)] == std::tuple_size_v<CTuple>,
                "the member's parameters must take every argument of the runtime's call");

  template <size_t... J>
  static std::tuple<ArgAt<P, kOffsets[J], CTuple>...> Slots(std::index_sequence<J...>);

  template <size_t... J>
  Args(std::index_sequence<J...>, const CTuple& c) noexcept : FArgs(((void)J, c)...) {}

  decltype(Slots(std::index_sequence_for<P...>{})) FArgs;
};

template <class CR>
CR Default() noexcept {
  if constexpr (!std::is_void_v<CR>) return CR{};
}

template <class CR, class R>
CR ToRuntime(R result) {
  if constexpr (Wrapper<R>) {
    static_assert(std::is_same_v<CR, typename R::element_type*>);
    return result.detach();
  } else if constexpr (std::is_same_v<R, bool> && std::is_same_v<CR, int>) {
    return result ? 1 : 0;
  } else {
    return result;
  }
}

// Whether a rule above makes the parameter P from the runtime's arguments
// at index I.
template <class P, size_t I, class CTuple>
consteval bool MakesParameter() {
  if constexpr (kWrapperList<Plain<P>>) {
    if constexpr (I + 1 >= std::tuple_size_v<CTuple>) {
      return false;
    } else if constexpr (!std::is_same_v<std::tuple_element_t<I, CTuple>, size_t>) {
      return false;
    } else {
      return requires {
        sizeof(ArgList<P, ArrayRecord<I, CTuple>>);
      };
    }
  } else if constexpr (I >= std::tuple_size_v<CTuple>) {
    return false;
  } else {
    return requires {
      sizeof(Arg<P, std::tuple_element_t<I, CTuple>>);
    };
  }
}

// Whether ToRuntime gives the runtime's CR for the member's R.
template <class CR, class R>
consteval bool GivesAnswer() {
  if constexpr (std::is_void_v<R>) {
    return true;
  } else if constexpr (Wrapper<R>) {
    return std::is_same_v<CR, typename R::element_type*>;
  } else {
    return std::is_convertible_v<R, CR>;
  }
}

// Whether the member TMethod can serve the runtime's slot TSlot: every
// parameter made from the runtime's arguments, all of them taken, and the
// answer given back.
template <class TSlot, class TMethod>
inline constexpr bool kServes = false;
template <class CR, class TRecord, class... CArgs, class C, class R, class... P>
inline constexpr bool kServes<CR(CEF_CALLBACK*)(TRecord*, CArgs...), R (C::*)(P...)> =
    ArgOffsets<P...>()[sizeof...(P)] == sizeof...(CArgs) && GivesAnswer<CR, R>() &&[]<size_t... J>(
                                                                std::index_sequence<J...>) {
  return (MakesParameter<P, ArgOffsets<P...>()[J], std::tuple<CArgs...>>() && ...);
}
(std::index_sequence_for<P...>{});

}  // namespace cef::detail
