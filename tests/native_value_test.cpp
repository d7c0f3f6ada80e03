// Typed native values, the reflection of described classes, and the script
// handler that serves an extension's "$g"/"$s" on the emulator's engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "render/VezaV.NativeGuard.h"
#include "render/VezaV.NativeValue.h"
#include "render/VezaV.RTTIExtension.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace VezaV {
// Lives in VezaV because googletest finds PrintTo by argument-dependent lookup, so the overload
// must sit in the namespace of TNativeValue; placed in vezav_test it would not be picked up.
// Describe gives UTF-16 while the stream takes bytes, hence the conversion to UTF-8.
void PrintTo(const TNativeValue& value, std::ostream* out) {
  *out << utf::ToUtf8(value.Describe());
}
}  // namespace VezaV

namespace vezav_test {
namespace {

using VezaV::ENativeConversion;
using VezaV::TCefRTTIExtension;
using VezaV::TNativeArgs;
using VezaV::TNativeClass;
using VezaV::TNativeClassRef;
using VezaV::TNativeKind;
using VezaV::TNativeObject;
using VezaV::TNativeValue;

// The native class that the tests expose to scripts. Its members are chosen to cover distinct
// signatures: int getters and setters, a computed string, a void method with two arguments, a
// double in and out, a described object as result and as argument, and a method that throws.
class TPoint {
 public:
  TPoint(int x, int y) : FX(x), FY(y) {}
  int GetX() const { return FX; }
  void SetX(int x) { FX = x; }
  int GetY() const { return FY; }
  void SetY(int y) { FY = y; }
  std::u16string Label() const {
    // Appending: mingw's gcc 12 warns falsely (-Wrestrict) on "(" + text.
    std::u16string label(u"(");
    label.append(Text(FX)).append(u", ").append(Text(FY)).append(u")");
    return label;
  }
  void MoveBy(int dx, int dy) {
    FX += dx;
    FY += dy;
  }
  // Uses FX alone, so the results the tests expect depend on x and not on y: with x at 4, a factor
  // of 2 gives 8.0.
  double Scaled(double factor) const { return FX * factor; }
  // Builds a new instance on each call, so the result never shares state with the point it came
  // from.
  std::shared_ptr<TPoint> Mirrored() const { return std::make_shared<TPoint>(-FX, -FY); }
  bool IsLeftOf(std::shared_ptr<TPoint> other) const { return FX < other->FX; }
  // Throws VezaV::Exception rather than ENativeConversion, so a test can tell a member's own
  // failure from a refused conversion.
  void Explode() const { throw VezaV::Exception(u"the point exploded"); }

  // The description is built once, on the first call, and later calls return the same reference.
  // Leaving out the setter of label is what makes it read-only. DescribesItsMembersUnderItsName
  // checks for exactly three properties and five methods, so adding a member here means updating
  // those counts.
  static TNativeClassRef NativeClass() {
    static const TNativeClassRef described = TNativeClass::Describe<TPoint>(u"TPoint")
                                                 .Property(u"x", &TPoint::GetX, &TPoint::SetX)
                                                 .Property(u"y", &TPoint::GetY, &TPoint::SetY)
                                                 .Property(u"label", &TPoint::Label)
                                                 .Method(u"moveBy", &TPoint::MoveBy)
                                                 .Method(u"scaled", &TPoint::Scaled)
                                                 .Method(u"mirrored", &TPoint::Mirrored)
                                                 .Method(u"isLeftOf", &TPoint::IsLeftOf)
                                                 .Method(u"explode", &TPoint::Explode);
    return described;
  }

 private:
  static std::u16string Text(int v) { return utf::ToUtf16(std::to_string(v)); }
  int FX;
  int FY;
};

// A described type without members and unrelated to TPoint, used where a check needs an instance
// or a type that does not match.
class TOther {
 public:
  static TNativeClassRef NativeClass() {
    static const TNativeClassRef described = TNativeClass::Describe<TOther>(u"TOther");
    return described;
  }
};

// Each call creates a separate instance, so two results with the same coordinates compare unequal.
// A test that needs the same object twice has to copy the value instead of calling this again.
TNativeValue Point(int x, int y) {
  return VezaV::MakeNativeObject(std::make_shared<TPoint>(x, y));
}

// The message of the ENativeConversion `action` throws, or "no error".
template <class F>
std::u16string ConversionError(F action) {
  // Just ENativeConversion is turned into text. An exception of an unrelated type leaves this
  // function and fails the test, so a wrong exception type cannot pass for the expected message.
  try {
    action();
    // Reached when the action returns normally, so a missing refusal shows up as "no error"
    // compared with the expected message.
    return u"no error";
  } catch (const ENativeConversion& e) {
    return e.Message();
  }
}

// ---- The value type, as pure C++ ----

TEST(NativeValueTest, EachConstructorGivesItsKind) {
  struct Case {
    TNativeValue value;
    TNativeKind kind;
  };
  // The type of each literal selects the constructor. The 64-bit rows use values that need the
  // width: 1 << 40 is beyond 32 bits and 1 << 63 is beyond the largest int64_t. A null class
  // reference gives Empty, not a Class value that holds nothing.
  const Case cases[] = {
      {TNativeValue(), TNativeKind::Empty},
      {TNativeValue(true), TNativeKind::Boolean},
      {TNativeValue(int32_t{-1}), TNativeKind::Integer},
      {TNativeValue(uint32_t{1}), TNativeKind::UnsignedInteger},
      {TNativeValue(int64_t{1} << 40), TNativeKind::Int64},
      {TNativeValue(uint64_t{1} << 63), TNativeKind::UInt64},
      {TNativeValue(0.5), TNativeKind::Double},
      {TNativeValue(u"text"), TNativeKind::String},
      {Point(1, 2), TNativeKind::Object},
      {TNativeValue(TPoint::NativeClass()), TNativeKind::Class},
      {TNativeValue(TNativeClassRef()), TNativeKind::Empty},
  };
  for (const Case& c : cases) {
    // The rows share one EXPECT statement, so the trace is what names the failing row.
    SCOPED_TRACE(utf::ToUtf8(c.value.Describe()));
    EXPECT_EQ(c.value.Kind(), c.kind);
  }
}

TEST(NativeValueTest, CopiesShareTheObjectInsteadOfCloningIt) {
  const TNativeValue original = Point(1, 2);
  const TNativeValue copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  // Writes through the copy and reads back through the original: both hold the same TPoint, so the
  // original sees x go from 1 to 40. That is also why the last check builds Point(40, 2), whose
  // fields equal the changed ones.
  copy.If<TNativeObject>()->Set(u"x", int32_t{40});
  EXPECT_EQ(original.If<TNativeObject>()->Get(u"x"), TNativeValue(int32_t{40}));
  // Compares the pointers that As returns, so this proves one shared instance and not merely equal
  // fields.
  EXPECT_EQ(original.If<TNativeObject>()->As<TPoint>(), copy.If<TNativeObject>()->As<TPoint>());
  EXPECT_EQ(original, copy);
  // Another instance with equal fields is another object.
  EXPECT_NE(Point(40, 2), original);
}

TEST(NativeValueTest, ConvertsBetweenKinds) {
  struct Case {
    TNativeValue source;
    TNativeKind target;
    // Built implicitly from the typed literal in each row, so int32_t{12} and int64_t{12} would be
    // different expectations.
    TNativeValue expected;
  };
  // Text may carry one leading sign, and "-0" is still a valid unsigned zero. Doubles become
  // integers when they are whole and in range. Doubles become text the way JavaScript prints
  // numbers: 1e-6 gives "0.000001" but 1e-7 gives "1e-7", 5e9 is written out while 1e21 takes an
  // exponent, and -0.0 gives "0". The smallest int32_t is written as -2147483647 - 1 because
  // 2147483648 does not fit an int.
  const Case cases[] = {
      {TNativeValue(u"12"), TNativeKind::Integer, int32_t{12}},
      {TNativeValue(u"-2147483648"), TNativeKind::Integer, int32_t{-2147483647 - 1}},
      {TNativeValue(u"+7"), TNativeKind::UnsignedInteger, uint32_t{7}},
      {TNativeValue(u"-0"), TNativeKind::UnsignedInteger, uint32_t{0}},
      {TNativeValue(u"5000000000"), TNativeKind::Int64, int64_t{5000000000}},
      {TNativeValue(u"-9223372036854775808"), TNativeKind::Int64,
       std::numeric_limits<int64_t>::min()},
      {TNativeValue(u"18446744073709551615"), TNativeKind::UInt64,
       std::numeric_limits<uint64_t>::max()},
      {TNativeValue(7.0), TNativeKind::Integer, int32_t{7}},
      {TNativeValue(-1.0), TNativeKind::Int64, int64_t{-1}},
      {TNativeValue(4294967295.0), TNativeKind::UnsignedInteger, uint32_t{4294967295u}},
      {TNativeValue(true), TNativeKind::Integer, int32_t{1}},
      {TNativeValue(uint32_t{4000000000u}), TNativeKind::Int64, int64_t{4000000000}},
      {TNativeValue(int32_t{-3}), TNativeKind::Double, -3.0},
      {TNativeValue(u"2.5"), TNativeKind::Double, 2.5},
      {TNativeValue(u"-1e3"), TNativeKind::Double, -1000.0},
      {TNativeValue(false), TNativeKind::Double, 0.0},
      {TNativeValue(int32_t{0}), TNativeKind::Boolean, false},
      {TNativeValue(0.25), TNativeKind::Boolean, true},
      {TNativeValue(std::nan("")), TNativeKind::Boolean, false},
      {TNativeValue(u"true"), TNativeKind::Boolean, true},
      {TNativeValue(u"false"), TNativeKind::Boolean, false},
      {TNativeValue(int32_t{-12}), TNativeKind::String, u"-12"},
      {TNativeValue(uint64_t{18446744073709551615u}), TNativeKind::String, u"18446744073709551615"},
      {TNativeValue(1.5), TNativeKind::String, u"1.5"},
      {TNativeValue(0.1), TNativeKind::String, u"0.1"},
      {TNativeValue(3.0), TNativeKind::String, u"3"},
      {TNativeValue(-0.0), TNativeKind::String, u"0"},
      {TNativeValue(5e9), TNativeKind::String, u"5000000000"},
      {TNativeValue(1e21), TNativeKind::String, u"1e+21"},
      {TNativeValue(-1.5e-7), TNativeKind::String, u"-1.5e-7"},
      {TNativeValue(1e-7), TNativeKind::String, u"1e-7"},
      {TNativeValue(1e-6), TNativeKind::String, u"0.000001"},
      {TNativeValue(-std::numeric_limits<double>::infinity()), TNativeKind::String, u"-Infinity"},
      {TNativeValue(true), TNativeKind::String, u"true"},
      {TNativeValue(), TNativeKind::String, u""},
      {TNativeValue(u"x"), TNativeKind::Empty, TNativeValue()},
      {Point(1, 1), TNativeKind::Empty, TNativeValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.source.Describe()) + " to " +
                 utf::ToUtf8(VezaV::NativeKindName(c.target)));
    const TNativeValue converted = c.source.ConvertedTo(c.target);
    EXPECT_EQ(converted, c.expected);
    // The kind is checked apart from the value, so the test does not rest on how equality treats
    // two numbers of different kinds.
    EXPECT_EQ(converted.Kind(), c.target);
  }
  // Same kind: the value itself, an object included.
  const TNativeValue point = Point(1, 1);
  EXPECT_EQ(point.ConvertedTo(TNativeKind::Object), point);
}

TEST(NativeValueTest, ConversionsThatCannotBeMadeSayWhy) {
  struct Case {
    TNativeValue source;
    TNativeKind target;
    std::u16string error;
  };
  // Two kinds of message are pinned. "Cannot convert" means the source has no whole number to
  // offer: "abc", the empty string, " 1" with its space, the fraction 1.5, NaN. "Out of the range"
  // means the number was understood but does not fit: "-1" for UInt64, 5e9 for Integer, and even
  // "99999999999999999999", which is too large for 64 bits. The message quotes text sources and
  // shows numbers in their text form, so 5e9 appears as 5000000000.
  const Case cases[] = {
      {TNativeValue(u"abc"), TNativeKind::Integer, u"Cannot convert String \"abc\" to Integer"},
      {TNativeValue(u""), TNativeKind::Integer, u"Cannot convert String \"\" to Integer"},
      {TNativeValue(u" 1"), TNativeKind::Integer, u"Cannot convert String \" 1\" to Integer"},
      {TNativeValue(u"1.5"), TNativeKind::Int64, u"Cannot convert String \"1.5\" to Int64"},
      {TNativeValue(u"2147483648"), TNativeKind::Integer,
       u"String \"2147483648\" is out of the range of Integer"},
      {TNativeValue(u"-1"), TNativeKind::UInt64, u"String \"-1\" is out of the range of UInt64"},
      {TNativeValue(u"-99999999999999999999"), TNativeKind::Int64,
       u"String \"-99999999999999999999\" is out of the range of Int64"},
      {TNativeValue(u"99999999999999999999"), TNativeKind::UInt64,
       u"String \"99999999999999999999\" is out of the range of UInt64"},
      {TNativeValue(1.5), TNativeKind::Integer, u"Cannot convert Double 1.5 to Integer"},
      {TNativeValue(5e9), TNativeKind::Integer,
       u"Double 5000000000 is out of the range of Integer"},
      {TNativeValue(int32_t{-1}), TNativeKind::UnsignedInteger,
       u"Integer -1 is out of the range of UnsignedInteger"},
      {TNativeValue(std::nan("")), TNativeKind::Int64, u"Cannot convert Double NaN to Int64"},
      {TNativeValue(u"1x"), TNativeKind::Double, u"Cannot convert String \"1x\" to Double"},
      {TNativeValue(u"+-1"), TNativeKind::Double, u"Cannot convert String \"+-1\" to Double"},
      {TNativeValue(u"yes"), TNativeKind::Boolean, u"Cannot convert String \"yes\" to Boolean"},
      {TNativeValue(), TNativeKind::Integer, u"Cannot convert Empty to Integer"},
      {TNativeValue(int32_t{1}), TNativeKind::Object, u"Cannot convert Integer 1 to Object"},
      {Point(1, 1), TNativeKind::String, u"Cannot convert Object TPoint to String"},
      {TNativeValue(TPoint::NativeClass()), TNativeKind::Object,
       u"Cannot convert Class TPoint to Object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.error));
    // The converted value is discarded on purpose, as the row is about the exception.
    EXPECT_EQ(ConversionError([&] { (void)c.source.ConvertedTo(c.target); }), c.error);
  }
}

// ---- Reflection ----

TEST(NativeClassTest, DescribesItsMembersUnderItsName) {
  const TNativeClassRef described = TPoint::NativeClass();
  EXPECT_EQ(described->Name(), u"TPoint");
  EXPECT_TRUE(described->Describes<TPoint>());
  EXPECT_FALSE(described->Describes<TOther>());
  // ASSERT rather than EXPECT, because the next check dereferences the result and a null pointer
  // there would crash the whole test program.
  ASSERT_NE(described->FindProperty(u"x"), nullptr);
  // An empty Setter is how a description marks a property as read-only: x has one, label does not.
  EXPECT_TRUE(static_cast<bool>(described->FindProperty(u"x")->Setter));
  ASSERT_NE(described->FindProperty(u"label"), nullptr);
  EXPECT_FALSE(static_cast<bool>(described->FindProperty(u"label")->Setter));
  // Properties and methods are looked up separately, so a method's name finds no property, and x
  // further down finds no method.
  EXPECT_EQ(described->FindProperty(u"moveBy"), nullptr);
  ASSERT_NE(described->FindMethod(u"moveBy"), nullptr);
  // The arity is the number of declared parameters, here dx and dy. Call checks its argument count
  // against it, as the "expects 2 argument(s), got 1" message shows.
  EXPECT_EQ(described->FindMethod(u"moveBy")->Arity, 2u);
  EXPECT_EQ(described->FindMethod(u"x"), nullptr);
  EXPECT_EQ(described->Properties().size(), 3u);
  EXPECT_EQ(described->Methods().size(), 5u);
}

TEST(NativeClassTest, ReachesPropertiesAndMethodsByNameWithConversions) {
  // The test keeps its own pointer to the instance, so it can check the effect on the native side
  // without going through the reflection under test.
  auto instance = std::make_shared<TPoint>(3, 4);
  const TNativeObject point(instance, TPoint::NativeClass());
  EXPECT_EQ(point.Get(u"x"), TNativeValue(int32_t{3}));
  EXPECT_EQ(point.Get(u"label"), TNativeValue(u"(3, 4)"));
  point.Set(u"y", u"12");
  EXPECT_EQ(instance->GetY(), 12);
  // The double 1.0 becomes the int 1 and the text "-2" becomes -2, so the point moves from (3, 12)
  // to (4, 10). A void method reports an Empty value.
  EXPECT_EQ(point.Call(u"moveBy", {TNativeValue(1.0), TNativeValue(u"-2")}), TNativeValue());
  EXPECT_EQ(instance->GetX(), 4);
  EXPECT_EQ(instance->GetY(), 10);
  // Depends on the move above: x is 4 by now, and the integer 2 is converted to the double
  // parameter, which gives 8.0.
  EXPECT_EQ(point.Call(u"scaled", {TNativeValue(int32_t{2})}), TNativeValue(8.0));
  // Described instances cross as objects, both ways.
  const TNativeValue mirrored = point.Call(u"mirrored", {});
  ASSERT_NE(mirrored.If<TNativeObject>(), nullptr);
  // Mirroring the moved point gives x = -4. The two isLeftOf checks then run in both directions: 4
  // < -4 is false and -4 < 4 is true, with the wrapped object passed once as argument and once as
  // receiver.
  EXPECT_EQ(mirrored.If<TNativeObject>()->Get(u"x"), TNativeValue(int32_t{-4}));
  EXPECT_EQ(point.Call(u"isLeftOf", {mirrored}), TNativeValue(false));
  EXPECT_EQ(mirrored.If<TNativeObject>()->Call(u"isLeftOf", {TNativeValue(point)}),
            TNativeValue(true));
}

TEST(NativeClassTest, RefusedMemberAccessSaysWhy) {
  const TNativeObject point(std::make_shared<TPoint>(3, 4), TPoint::NativeClass());
  struct Case {
    std::function<void()> action;
    std::u16string error;
  };
  // The actions capture point by reference, so it has to be declared before them and outlive them.
  // Argument numbers in the messages count from 1.
  const Case cases[] = {
      {[&] { point.Get(u"z"); }, u"TPoint has no property z"},
      {[&] { point.Set(u"label", u"x"); }, u"Property label of TPoint is read-only"},
      {[&] { point.Set(u"x", u"abc"); }, u"Cannot convert String \"abc\" to Integer"},
      {[&] { point.Call(u"jump", {}); }, u"TPoint has no method jump"},
      {[&] { point.Call(u"moveBy", {TNativeValue(int32_t{1})}); },
       u"TPoint.moveBy expects 2 argument(s), got 1"},
      {[&] {
         // The first argument converts and the second does not. The arguments are converted before
         // the method runs, so a bad second one must not leave the point half moved; the checks
         // after the loop expect (3, 4).
         point.Call(u"moveBy", {TNativeValue(int32_t{1}), TNativeValue(u"two")});
       },
       u"Argument 2: Cannot convert String \"two\" to Integer"},
      {[&] { point.Call(u"isLeftOf", {TNativeValue(int32_t{1})}); },
       u"Argument 1: Cannot convert Integer 1 to Object TPoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.error));
    EXPECT_EQ(ConversionError(c.action), c.error);
  }
  // The point is as it was.
  EXPECT_EQ(point.Get(u"x"), TNativeValue(int32_t{3}));
  EXPECT_EQ(point.Get(u"y"), TNativeValue(int32_t{4}));
  // A member's own failure passes through as it is.
  try {
    point.Call(u"explode", {});
    // Without this, a call that returned normally would skip the catch block and the test would
    // pass having checked nothing.
    ADD_FAILURE() << "explode returned";
  } catch (const VezaV::Exception& e) {
    EXPECT_EQ(e.Message(), u"the point exploded");
  }
}

TEST(NativeClassTest, AnObjectNeedsAnInstanceOfTheDescribedType) {
  // The instance is checked against the described type on construction. A null pointer of the
  // right type is refused as well, so a TNativeObject always has an instance behind it.
  EXPECT_THROW(TNativeObject(std::make_shared<TOther>(), TPoint::NativeClass()), VezaV::Exception);
  EXPECT_THROW(TNativeObject(std::shared_ptr<TPoint>(), TPoint::NativeClass()), VezaV::Exception);
  const TNativeObject point(std::make_shared<TPoint>(0, 0), TPoint::NativeClass());
  // Asking for another type gives a null pointer instead of throwing, so callers can use As as a
  // type test.
  EXPECT_EQ(point.As<TOther>(), nullptr);
  EXPECT_NE(point.As<TPoint>(), nullptr);
}

// ---- The handler, on the emulator's engine ----

// A call's outcome as the runtime would see it.
struct TOutcome {
  // The return value of execute: 1 when the handler took the call, even if it then set an
  // exception, and 0 when it declined it.
  int handled = 0;
  cef::CefV8Value retval;
  std::u16string exception;
};

// Gives each test an entered emulator context and binds one handler at a time to it. Tests drive
// the handler through Execute, check the stored value through Current, and use Eval to make script
// arguments. TearDown proves that no callback object outlived the test.
class RTTIExtensionTest : public EmulatorTestBase {
 protected:
  void SetUp() override {
    EmulatorTestBase::SetUp();
    // Taken before this fixture creates anything, so that TearDown can compare against it and
    // blame a difference on the test itself.
    FLiveAtStart = cef::LiveCallbackObjects();
    auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
    // The create function returns a reference that now belongs to the caller. Adopting takes it
    // over without adding another, which would never be released.
    FContext = cef::CefV8Context(cef::kAdopt, create(nullptr));
    ASSERT_TRUE(FContext.Enter());
    FGlobal = FContext.GetGlobal();
  }
  void TearDown() override {
    // The references held by the fixture go first, then the context is exited and released. The
    // live count below is meaningful only after that, since a reference still held here would look
    // like a leak.
    FHandler.reset();
    FGlobal.reset();
    // TearDown runs even when SetUp stopped early, so the context may be empty.
    if (FContext) {
      EXPECT_TRUE(FContext.Exit());
      FContext.reset();
    }
    // The handler, accessors and user data are all gone.
    EXPECT_EQ(cef::LiveCallbackObjects(), FLiveAtStart);
    EmulatorTestBase::TearDown();
  }

  // Replaces the handler of an earlier call, which is how the table tests get a fresh one for each
  // row. The returned reference stays good only while FHandler still holds that handler, so do not
  // keep it across another Bind.
  TCefRTTIExtension& Bind(TNativeValue value) {
    auto* handler = new TCefRTTIExtension(std::move(value));
    // The raw pointer from new is owned from here on: FHandler adopts the reference the new object
    // starts with.
    FHandler = cef::CefRef<cef_v8handler_t>(cef::kAdopt, handler->Record());
    return *handler;
  }
  // Goes from the C record back to the C++ handler and reads the value directly, so a check does
  // not depend on "$g" working. Bind must have been called first.
  const TNativeValue& Current() const {
    return TCefRTTIExtension::FromRecord<TCefRTTIExtension>(FHandler.get())->Value();
  }

  // A script error is recorded as a failure together with the code, but the test goes on and the
  // caller gets whatever value was left.
  cef::CefV8Value Eval(const std::u16string& code) const {
    cef::CefV8Value value;
    cef::CefV8Exception exception;
    EXPECT_TRUE(FContext.Eval(code, value, exception)) << utf::ToUtf8(code);
    return value;
  }

  // Calls execute as the runtime does: every value with a reference the
  // handler releases.
  TOutcome Execute(const std::u16string& name, const cef::CefV8Value& receiver,
                   const std::vector<cef::CefV8Value>& args) const {
    std::vector<cef_v8value_t*> raw;
    // share adds a reference for each argument, and execute releases it, so the caller's values
    // stay valid afterwards. The receiver is passed the same way.
    for (const auto& arg : args) raw.push_back(arg.share());
    cef::CefStringIn inName(name);
    cef::CefStringOut exception;
    cef_v8value_t* retval = nullptr;
    TOutcome outcome;
    outcome.handled = FHandler->execute(FHandler.get(), inName.get(), receiver.share(), raw.size(),
                                        raw.data(), &retval, exception.get());
    // The handler passes on a reference with its return value, so it is adopted. When no value was
    // set the pointer is still null and the outcome's retval is empty, which tests check with
    // EXPECT_FALSE.
    outcome.retval = cef::CefV8Value(cef::kAdopt, retval);
    outcome.exception = exception.str();
    return outcome;
  }

  // Objects with an accessor and native functions, once the emulator has
  // them.
  bool EmulatorHasNativeObjects() const {
    // An accessor with no callbacks filled in is enough, because the probe object is dropped
    // without a property being read.
    class TProbe final : public cef::CefCallbackObject<cef_v8accessor_t> {};
    cef::CefRef<cef_v8accessor_t> accessor = cef::MakeCefObject<TProbe>();
    // detach gives up the reference to the accessor, which the create function takes over. The
    // function below gets a shared reference to FHandler instead, so a handler has to be bound
    // before this probe is called.
    const cef::CefV8Value object(cef::kAdopt, cefapi::cef_v8value_create_object(accessor.detach()));
    cef::CefStringIn name(u"probe");
    const cef::CefV8Value function(
        cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), FHandler.share()));
    return object && function;
  }

  long FLiveAtStart = 0;
  cef::CefV8Context FContext;
  cef::CefV8Value FGlobal;
  cef::CefRef<cef_v8handler_t> FHandler;
};

TEST_F(RTTIExtensionTest, GetGivesTheScriptFormOfEachKind) {
  struct Case {
    TNativeValue value;
    // Which of the runtime's kind tests hold. The runtime answers IsInt and
    // IsUInt alike for both of its integer types, so only "integer-typed"
    // (either test) says anything.
    bool integer, isDouble, isBool, isString, isUndefined;
    // Compared in the numeric rows only; the 0 in the boolean, string and undefined rows is never
    // read.
    double number;
  };
  // 2 to the power of 40 is exact as a double, so the rows can demand equality and not just
  // closeness.
  const double big = std::ldexp(1.0, 40);
  // What decides the script type is the value and not the native kind. An Int64 of 3000000000 fits
  // unsigned 32 bits and is integer-typed, while 1 << 40 fits neither 32-bit type and becomes a
  // plain double. The integer-typed rows answer IsDouble too, so that test alone does not mean a
  // fraction or a large number.
  const Case cases[] = {
      {TNativeValue(int32_t{-7}), true, true, false, false, false, -7},
      {TNativeValue(int32_t{42}), true, true, false, false, false, 42},
      {TNativeValue(uint32_t{4000000000u}), true, true, false, false, false, 4e9},
      {TNativeValue(uint32_t{4294967295u}), true, true, false, false, false, 4294967295.0},
      {TNativeValue(int64_t{-5}), true, true, false, false, false, -5},
      {TNativeValue(int64_t{3000000000}), true, true, false, false, false, 3e9},
      {TNativeValue(int64_t{1} << 40), false, true, false, false, false, big},
      {TNativeValue(-(int64_t{1} << 40)), false, true, false, false, false, -big},
      {TNativeValue(uint64_t{1} << 40), false, true, false, false, false, big},
      {TNativeValue(1.5), false, true, false, false, false, 1.5},
      {TNativeValue(true), false, false, true, false, false, 0},
      {TNativeValue(u"h\u00e9"), false, false, false, true, false, 0},
      {TNativeValue(), false, false, false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.value.Describe()));
    Bind(c.value);
    const TOutcome got = Execute(u"$g", FGlobal, {});
    EXPECT_EQ(got.handled, 1);
    EXPECT_EQ(got.exception, u"");
    ASSERT_TRUE(got.retval);
    EXPECT_EQ(got.retval.IsInt() || got.retval.IsUInt(), c.integer);
    EXPECT_EQ(got.retval.IsDouble(), c.isDouble);
    EXPECT_EQ(got.retval.IsBool(), c.isBool);
    EXPECT_EQ(got.retval.IsString(), c.isString);
    EXPECT_EQ(got.retval.IsUndefined(), c.isUndefined);
    if (c.isDouble) {
      EXPECT_EQ(got.retval.GetDoubleValue(), c.number);
    }
    // The typed read that fits the value is exact too.
    if (c.integer && c.number < 0) {
      // Negative numbers are read back signed and the others unsigned, because a value such as
      // 4000000000 does not fit a signed 32-bit read.
      EXPECT_EQ(got.retval.GetIntValue(), c.number);
    }
    if (c.integer && c.number >= 0) {
      EXPECT_EQ(got.retval.GetUIntValue(), c.number);
    }
    if (c.isBool) {
      EXPECT_TRUE(got.retval.GetBoolValue());
    }
    if (c.isString) {
      EXPECT_EQ(got.retval.GetStringValue(), u"h\u00e9");
    }
    // Reading changes nothing.
    EXPECT_EQ(Current(), c.value);
  }
}

TEST_F(RTTIExtensionTest, SetConvertsToTheCurrentKind) {
  struct Case {
    TNativeValue current;
    std::u16string argument;
    TNativeValue expected;
  };
  // The kind already bound is the target, and it survives the assignment. So '12' over an Integer
  // stores 12, and the number 12 over a String stores "12". The largest UInt64 is passed as text
  // because a script number cannot hold it exactly. null and undefined arrive as Empty, which
  // becomes "" for a String.
  const Case cases[] = {
      {TNativeValue(int32_t{1}), u"'12'", int32_t{12}},
      {TNativeValue(int32_t{1}), u"7", int32_t{7}},
      {TNativeValue(int32_t{1}), u"-7.0", int32_t{-7}},
      {TNativeValue(int32_t{1}), u"true", int32_t{1}},
      {TNativeValue(uint32_t{1}), u"'4000000000'", uint32_t{4000000000u}},
      {TNativeValue(uint32_t{1}), u"4000000000", uint32_t{4000000000u}},
      {TNativeValue(int64_t{1}), u"'5000000000'", int64_t{5000000000}},
      {TNativeValue(int64_t{1}), u"-5000000000", int64_t{-5000000000}},
      {TNativeValue(uint64_t{1}), u"'18446744073709551615'", std::numeric_limits<uint64_t>::max()},
      {TNativeValue(2.0), u"'2.5'", 2.5},
      {TNativeValue(2.0), u"3", 3.0},
      {TNativeValue(false), u"true", true},
      {TNativeValue(true), u"0", false},
      {TNativeValue(false), u"0.5", true},
      {TNativeValue(u"s"), u"12", u"12"},
      {TNativeValue(u"s"), u"1.25", u"1.25"},
      {TNativeValue(u"s"), u"false", u"false"},
      {TNativeValue(u"s"), u"'\u4e2d'", u"\u4e2d"},
      {TNativeValue(u"s"), u"null", u""},
      {TNativeValue(u"s"), u"undefined", u""},
      // An empty value takes the argument's own kind.
      {TNativeValue(), u"'x'", u"x"},
      {TNativeValue(), u"5", int32_t{5}},
      {TNativeValue(), u"0.5", 0.5},
      {TNativeValue(), u"null", TNativeValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.current.Describe() + u" <- " + c.argument));
    Bind(c.current);
    const TOutcome got = Execute(u"$s", FGlobal, {Eval(c.argument)});
    EXPECT_EQ(got.handled, 1);
    EXPECT_EQ(got.exception, u"");
    EXPECT_EQ(Current(), c.expected);
    // Catches a set that stores the right number under the argument's kind instead of the bound
    // one.
    EXPECT_EQ(Current().Kind(), c.expected.Kind());
  }
}

TEST_F(RTTIExtensionTest, AFailedSetSetsTheExceptionAndKeepsTheValue) {
  struct Case {
    TNativeValue current;
    std::u16string argument;
    std::u16string error;
  };
  // The messages also show how the argument was read: -1 arrives as an Integer, while 5000000000
  // is beyond 32 bits and arrives as a Double. '9223372036854775808' is one more than the largest
  // Int64. The parentheses around {} and the function make the script parser see an expression and
  // not a block or a declaration.
  const Case cases[] = {
      {TNativeValue(int32_t{9}), u"'abc'", u"Cannot convert String \"abc\" to Integer"},
      {TNativeValue(int32_t{9}), u"1.5", u"Cannot convert Double 1.5 to Integer"},
      {TNativeValue(int32_t{9}), u"5000000000",
       u"Double 5000000000 is out of the range of Integer"},
      {TNativeValue(int32_t{9}), u"undefined", u"Cannot convert Empty to Integer"},
      {TNativeValue(uint32_t{9}), u"-1", u"Integer -1 is out of the range of UnsignedInteger"},
      {TNativeValue(int64_t{9}), u"'9223372036854775808'",
       u"String \"9223372036854775808\" is out of the range of Int64"},
      {TNativeValue(2.0), u"'two'", u"Cannot convert String \"two\" to Double"},
      {TNativeValue(true), u"'yes'", u"Cannot convert String \"yes\" to Boolean"},
      {TNativeValue(u"s"), u"({})",
       u"A script object without a native counterpart cannot be converted"},
      {TNativeValue(u"s"), u"[1]",
       u"A script object without a native counterpart cannot be converted"},
      {TNativeValue(int32_t{9}), u"(function () {})",
       u"A script object without a native counterpart cannot be converted"},
      {TNativeValue(TPoint::NativeClass()), u"1",
       u"Cannot assign to a native object or class value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.current.Describe() + u" <- " + c.argument));
    Bind(c.current);
    const TOutcome got = Execute(u"$s", FGlobal, {Eval(c.argument)});
    EXPECT_EQ(got.handled, 1);
    EXPECT_EQ(got.exception, c.error);
    EXPECT_FALSE(got.retval);
    // The old value has to survive, so the conversion must succeed before anything is stored.
    EXPECT_EQ(Current(), c.current);
  }
}

// A number as the real runtime wraps it: typed int (it fits signed 32 bits),
// uint (it fits unsigned 32 bits) or double, the three sharing one storage.
class TRuntimeNumber final : public cef::CefCallbackObject<cef_v8value_t> {
 public:
  enum class TType { Int, UInt, Double };
  TRuntimeNumber(TType type, double number) : FType(type), FNumber(number) {
    cef_v8value_t* r = Record();
    // Thunk supplies a plain C function for the record's slot that calls the given member function
    // on the object behind the record.
    r->is_valid = &Thunk<&TRuntimeNumber::Yes>::Call;
    // Every number says yes here, whichever type it was given, just as the integer-typed rows of
    // the "$g" test do.
    r->is_double = &Thunk<&TRuntimeNumber::Yes>::Call;
    // These slots have one and the same function type, which is what lets their addresses share a
    // single initializer list.
    for (auto* slot : {&r->is_undefined, &r->is_null, &r->is_bool, &r->is_date, &r->is_string,
                       &r->is_object, &r->is_array, &r->is_function}) {
      *slot = &Thunk<&TRuntimeNumber::No>::Call;
    }
    // Both questions get the same answer, so the handler cannot learn from them whether the number
    // is signed.
    r->is_int = &Thunk<&TRuntimeNumber::IsIntegerTyped>::Call;
    r->is_uint = &Thunk<&TRuntimeNumber::IsIntegerTyped>::Call;
    r->get_int_value = &Thunk<&TRuntimeNumber::GetInt>::Call;
    r->get_uint_value = &Thunk<&TRuntimeNumber::GetUInt>::Call;
    r->get_double_value = &Thunk<&TRuntimeNumber::GetDouble>::Call;
  }
  // Adopts the first reference of the new object, so the returned value is its sole owner.
  static cef::CefV8Value Make(TType type, double number) {
    return cef::CefV8Value(cef::kAdopt, (new TRuntimeNumber(type, number))->Record());
  }

 private:
  int Yes() { return 1; }
  int No() { return 0; }
  int IsIntegerTyped() { return FType != TType::Double ? 1 : 0; }
  uint32_t GetUInt() {
    if (FType == TType::Double) return 0;
    // A negative double cannot be cast straight to an unsigned type without undefined behavior, so
    // it goes through int32_t first. -1.0 becomes -1 and then 4294967295.
    return FType == TType::Int ? static_cast<uint32_t>(static_cast<int32_t>(FNumber))
                               : static_cast<uint32_t>(FNumber);
  }
  // The same 32 bits read as signed: a UInt of 4294967295 comes back as -1, exactly like an Int of
  // -1. A handler that trusted this read would confuse the two.
  int32_t GetInt() { return static_cast<int32_t>(GetUInt()); }
  // The one read that gives the exact number for all three types, as a double holds every 32-bit
  // integer exactly.
  double GetDouble() { return FNumber; }

  TType FType;
  double FNumber;
};

TEST_F(RTTIExtensionTest, SetTakesANumberByItsExactValueWhateverTheRuntimeTypedIt) {
  using TType = TRuntimeNumber::TType;
  struct Case {
    TType type;
    double number;
    TNativeValue current;
    TNativeValue expected;  // Empty: refused with `error`
    std::u16string error;
  };
  // UInt 4294967295 and Int -1 give identical results from both integer reads; the double read
  // alone tells them apart. So the first must be stored in an UnsignedInteger and the second
  // refused by one. Likewise 3000000000 read as signed would be -1294967296, where the handler has
  // to report it as out of range. Over an Empty value the number picks its kind: 5.0 becomes an
  // Integer even when typed double, 4294967295 an UnsignedInteger, and 1.5 a Double.
  const Case cases[] = {
      {TType::UInt, 4294967295.0, uint32_t{1}, uint32_t{4294967295u}, u""},
      {TType::UInt, 3000000000.0, uint32_t{1}, uint32_t{3000000000u}, u""},
      {TType::UInt, 3000000000.0, int64_t{1}, int64_t{3000000000}, u""},
      {TType::UInt, 4294967295.0, 1.0, 4294967295.0, u""},
      {TType::UInt, 4294967295.0, u"s", u"4294967295", u""},
      {TType::UInt, 4294967295.0, TNativeValue(), uint32_t{4294967295u}, u""},
      {TType::UInt, 3000000000.0, int32_t{1}, TNativeValue(),
       u"UnsignedInteger 3000000000 is out of the range of Integer"},
      {TType::UInt, 4294967295.0, int32_t{1}, TNativeValue(),
       u"UnsignedInteger 4294967295 is out of the range of Integer"},
      {TType::Int, -1.0, int64_t{1}, int64_t{-1}, u""},
      {TType::Int, -1.0, uint32_t{1}, TNativeValue(),
       u"Integer -1 is out of the range of UnsignedInteger"},
      {TType::Int, -1.0, TNativeValue(), int32_t{-1}, u""},
      // Double-typed whole numbers read 0 through the integer reads.
      {TType::Double, 5.0, int32_t{1}, int32_t{5}, u""},
      {TType::Double, 5.0, TNativeValue(), int32_t{5}, u""},
      {TType::Double, 5000000000.0, int64_t{1}, int64_t{5000000000}, u""},
      {TType::Double, 5000000000.0, uint32_t{1}, TNativeValue(),
       u"Double 5000000000 is out of the range of UnsignedInteger"},
      {TType::Double, 1.5, TNativeValue(), 1.5, u""},
      {TType::Double, 1.5, int32_t{1}, TNativeValue(), u"Cannot convert Double 1.5 to Integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.current.Describe()) + " <- " + std::to_string(c.number) + " typed " +
                 std::to_string(static_cast<int>(c.type)));
    Bind(c.current);
    const TOutcome got = Execute(u"$s", FGlobal, {TRuntimeNumber::Make(c.type, c.number)});
    EXPECT_EQ(got.handled, 1);
    EXPECT_EQ(got.exception, c.error);
    // In a refused row the expected column is just an Empty marker, so the check falls back to the
    // value that was bound before.
    const TNativeValue& stored = c.error.empty() ? c.expected : c.current;
    EXPECT_EQ(Current(), stored);
    EXPECT_EQ(Current().Kind(), stored.Kind());
  }
}

TEST_F(RTTIExtensionTest, WrongArgumentCountsOfGetAndSetAreReported) {
  Bind(int32_t{5});
  const TOutcome get = Execute(u"$g", FGlobal, {Eval(u"1")});
  // A wrong argument count still counts as handled, with an exception, unlike the null receivers
  // below, which are declined.
  EXPECT_EQ(get.handled, 1);
  EXPECT_EQ(get.exception, u"$g takes no arguments");
  EXPECT_FALSE(get.retval);
  const TOutcome set = Execute(u"$s", FGlobal, {});
  EXPECT_EQ(set.handled, 1);
  EXPECT_EQ(set.exception, u"$s takes one argument");
  const TOutcome setTwo = Execute(u"$s", FGlobal, {Eval(u"1"), Eval(u"2")});
  EXPECT_EQ(setTwo.exception, u"$s takes one argument");
  EXPECT_EQ(Current(), TNativeValue(int32_t{5}));
}

TEST_F(RTTIExtensionTest, NullReceiversAreNotHandled) {
  Bind(int32_t{5});
  // The three names cover reading, setting and a method. Each is declined without an exception,
  // and the argument 6 would show in the stored value if "$s" ran anyway.
  for (const char16_t* name : {u"$g", u"$s", u"moveBy"}) {
    SCOPED_TRACE(utf::ToUtf8(name));
    const TOutcome got = Execute(name, cef::CefV8Value(), {Eval(u"6")});
    EXPECT_EQ(got.handled, 0);
    EXPECT_FALSE(got.retval);
    EXPECT_EQ(got.exception, u"");
  }
  EXPECT_EQ(Current(), TNativeValue(int32_t{5}));
}

// A method's `this` that is no native object of ours is refused, never
// taken for one.
TEST_F(RTTIExtensionTest, AMethodOnAReceiverThatWrapsNoNativeObjectThrows) {
  Bind(TPoint::NativeClass());
  // An object that the handler itself produced, for a class. It is among the receivers because
  // coming from this handler is not enough: it has to wrap an instance.
  const cef::CefV8Value classObject = Execute(u"$g", FGlobal, {}).retval;
  ASSERT_TRUE(classObject);
  // The plain object even has a member called moveBy, which must not make it acceptable.
  const std::vector<std::pair<const char*, cef::CefV8Value>> receivers = {
      {"the global object", Eval(u"this")},
      {"a plain object", Eval(u"({moveBy: 1})")},
      {"a number", Eval(u"5")},
      {"a class value", classObject},
  };
  for (const auto& [what, receiver] : receivers) {
    SCOPED_TRACE(what);
    const TOutcome got = Execute(u"moveBy", receiver, {Eval(u"1"), Eval(u"1")});
    EXPECT_EQ(got.handled, 1);
    EXPECT_FALSE(got.retval);
    EXPECT_EQ(got.exception, u"The receiver of moveBy is not a native object");
  }
  EXPECT_EQ(Current(), TNativeValue(TPoint::NativeClass()));
}

TEST_F(RTTIExtensionTest, AClassValueReadsAsAnObjectWithItsName) {
  Bind(TPoint::NativeClass());
  const TOutcome got = Execute(u"$g", FGlobal, {});
  EXPECT_EQ(got.handled, 1);
  EXPECT_EQ(got.exception, u"");
  ASSERT_TRUE(got.retval);
  EXPECT_TRUE(got.retval.IsObject());
  const cef::CefV8Value name = got.retval.GetValue(u"name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name.GetStringValue(), u"TPoint");
}

TEST_F(RTTIExtensionTest, SetValueReplacesTheBoundValue) {
  TCefRTTIExtension& handler = Bind(int32_t{1});
  // Setting from C++ replaces the value with its kind, so an Integer becomes a String here. The
  // same text sent through "$s" would be refused as not convertible to Integer.
  handler.SetValue(u"now a string");
  const TOutcome got = Execute(u"$g", FGlobal, {});
  ASSERT_TRUE(got.retval);
  EXPECT_EQ(got.retval.GetStringValue(), u"now a string");
}

// ---- Native objects: need objects with accessors and native functions ----

class RTTIObjectTest : public RTTIExtensionTest {
 protected:
  void SetUp() override {
    RTTIExtensionTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so this one has to
    // check and stop by itself.
    if (HasFatalFailure()) return;
    // As the guard's extension would, in a context the test made.
    Eval(std::u16string(VezaV::NativeGuardCode()));
    // TearDown takes this back with ForgetNativeGuard, so the assumption does not reach tests that
    // never ran the guard code.
    VezaV::AssumeNativeGuardInEveryContext();
    FPoint = std::make_shared<TPoint>(3, 4);
    Bind(VezaV::MakeNativeObject(FPoint));
    // Has to come after Bind, since the probe shares FHandler. Skipping here leaves out the test
    // body, but TearDown still runs and still checks for leaks.
    if (!EmulatorHasNativeObjects()) {
      GTEST_SKIP() << "the emulator creates no objects with accessors or native functions yet";
    }
    const TOutcome got = Execute(u"$g", FGlobal, {});
    ASSERT_EQ(got.handled, 1);
    ASSERT_EQ(got.exception, u"");
    ASSERT_TRUE(got.retval);
    FObject = got.retval;
    // The scripts in the tests reach the wrapped object under the global name p, while FPoint lets
    // the test look at the same instance from C++.
    ASSERT_TRUE(FGlobal.SetValue(u"p", FObject, V8_PROPERTY_ATTRIBUTE_NONE));
  }
  void TearDown() override {
    // The script object is released before the base TearDown counts the live callback objects.
    FObject.reset();
    FPoint.reset();
    VezaV::ForgetNativeGuard();
    RTTIExtensionTest::TearDown();
  }

  // The script's caught exception message, or "no error".
  std::u16string Thrown(const std::u16string& code) const {
    // The code runs in a function of its own, so it may hold several statements and its variables
    // stay local. The function is not strict and is called plainly, so "this" inside it is the
    // global object and assigning to a read-only property is silently ignored. Exceptions are
    // caught in the script, so Eval itself still succeeds.
    return Eval(u"(function () { try { " + code +
                u"; return 'no error'; } catch (e) { return "
                u"e.message; } })()")
        .GetStringValue();
  }

  std::shared_ptr<TPoint> FPoint;
  cef::CefV8Value FObject;
};

TEST_F(RTTIObjectTest, GetGivesAnObjectThatWrapsTheNativeObject) {
  EXPECT_TRUE(FObject.IsObject());
  // WrappedValue takes the script object back to its native value. Objects are equal only when
  // they are the same instance, so this rules out a copy.
  EXPECT_EQ(TCefRTTIExtension::WrappedValue(FObject), Current());
  EXPECT_EQ(Eval(u"p.x").GetIntValue(), 3);
  EXPECT_EQ(Eval(u"p.label").GetStringValue(), u"(3, 4)");
  EXPECT_TRUE(Eval(u"typeof p.moveBy === 'function'").GetBoolValue());
}

TEST_F(RTTIObjectTest, PropertiesReachTheNativeGettersAndSetters) {
  EXPECT_EQ(Eval(u"p.x = '12'; p.x").GetIntValue(), 12);
  EXPECT_EQ(FPoint->GetX(), 12);
  EXPECT_EQ(Thrown(u"p.y = 'abc'"), u"Cannot convert String \"abc\" to Integer");
  EXPECT_EQ(FPoint->GetY(), 4);
  // The number fits unsigned 32 bits, so it has to be reported as UnsignedInteger and refused, not
  // wrapped to a negative int and stored.
  EXPECT_EQ(Thrown(u"p.x = 3000000000"),
            u"UnsignedInteger 3000000000 is out of the range of Integer");
  EXPECT_EQ(Thrown(u"p.x = 4294967295"),
            u"UnsignedInteger 4294967295 is out of the range of Integer");
  // Still the 12 from the first assignment: neither refused one reached the setter.
  EXPECT_EQ(FPoint->GetX(), 12);
  // A read-only property ignores assignments, as the engine does for one.
  EXPECT_EQ(Thrown(u"p.label = 'x'"), u"no error");
  EXPECT_EQ(Eval(u"p.label").GetStringValue(), u"(12, 4)");
}

TEST_F(RTTIObjectTest, MethodsReachTheNativeObjectOfTheirReceiver) {
  // Calls the handler directly with the wrapped object as receiver. 1 and '2' convert to ints and
  // move the point from (3, 4) to (4, 6). The checks below that use p go through the script
  // functions instead.
  const TOutcome moved = Execute(u"moveBy", FObject, {Eval(u"1"), Eval(u"'2'")});
  EXPECT_EQ(moved.handled, 1);
  EXPECT_EQ(moved.exception, u"");
  ASSERT_TRUE(moved.retval);
  EXPECT_TRUE(moved.retval.IsUndefined());
  EXPECT_EQ(FPoint->GetX(), 4);
  EXPECT_EQ(FPoint->GetY(), 6);
  EXPECT_EQ(Eval(u"p.scaled(0.5)").GetDoubleValue(), 2.0);
  EXPECT_EQ(Eval(u"p.mirrored().x").GetIntValue(), -4);
  EXPECT_TRUE(Eval(u"p.mirrored().isLeftOf(p)").GetBoolValue());
  const std::u16string badArgument = u"Argument 2: Cannot convert String \"two\" to Integer";
  // The direct call and the script call must give the same text, so errors do not depend on the
  // way in.
  EXPECT_EQ(Execute(u"moveBy", FObject, {Eval(u"1"), Eval(u"'two'")}).exception, badArgument);
  EXPECT_EQ(Thrown(u"p.moveBy(1, 'two')"), badArgument);
  EXPECT_EQ(Thrown(u"p.explode()"), u"the point exploded");
  EXPECT_EQ(Thrown(u"p.moveBy(4294967295, 0)"),
            u"Argument 1: UnsignedInteger 4294967295 is out of the range of Integer");
  // The parameter is a double, so the full number must arrive: 4 times 4294967295. A signed 32-bit
  // read would have passed -1 and given -4.
  EXPECT_EQ(Eval(u"p.scaled(4294967295)").GetDoubleValue(), 4.0 * 4294967295.0);
  // On a native receiver an unknown name is handled and reported, whereas a null receiver is
  // declined without an exception.
  const TOutcome unknown = Execute(u"jump", FObject, {});
  EXPECT_EQ(unknown.handled, 1);
  EXPECT_EQ(unknown.exception, u"TPoint has no method jump");
  // x is unchanged since the first moveBy, so none of the refused calls moved the point before
  // failing.
  EXPECT_EQ(FPoint->GetX(), 4);
}

// The native object's members reached with another `this`: a clear error,
// and the native object stays as it was.
TEST_F(RTTIObjectTest, MembersReachedWithAnotherReceiverThrowAndChangeNothing) {
  EXPECT_EQ(Thrown(u"p.moveBy.call({}, 1, 1)"), u"The receiver of moveBy is not a native object");
  EXPECT_EQ(Thrown(u"p.moveBy.call(this, 1, 1)"), u"The receiver of moveBy is not a native object");
  // Taking the function off p and calling it bare loses the receiver, so it must fail and not fall
  // back to the object it was read from.
  EXPECT_EQ(Thrown(u"var f = p.scaled; f(2)"), u"The receiver of scaled is not a native object");
  EXPECT_EQ(FPoint->GetX(), 3);
  EXPECT_EQ(FPoint->GetY(), 4);

  // The property functions, asked about an object that is not the native one.
  const cef::CefV8Handler properties =
      cef::MakeCefObject<VezaV::TNativePropertyHandler>(cef::CefV8Handler(FHandler));
  // The counterpart of Execute for the property handler, with the name fixed to x. No argument
  // means a read and one argument means a write. References follow the same rule: shared for the
  // call, adopted on return.
  const auto access = [&](const cef::CefV8Value& receiver, std::vector<cef::CefV8Value> args) {
    std::vector<cef_v8value_t*> raw;
    for (const auto& arg : args) raw.push_back(arg.share());
    cef::CefStringIn name(u"x");
    cef::CefStringOut exception;
    cef_v8value_t* retval = nullptr;
    TOutcome outcome;
    outcome.handled = properties->execute(properties.get(), name.get(), receiver.share(),
                                          raw.size(), raw.data(), &retval, exception.get());
    outcome.retval = cef::CefV8Value(cef::kAdopt, retval);
    outcome.exception = exception.str();
    return outcome;
  };
  const TOutcome own = access(FObject, {});
  EXPECT_EQ(own.handled, 1);
  ASSERT_TRUE(own.retval);
  EXPECT_EQ(own.retval.GetIntValue(), 3);
  // The first receiver has an x of its own, which must not be returned in place of the error.
  for (const char16_t* receiver : {u"({x: 1})", u"this"}) {
    SCOPED_TRACE(utf::ToUtf8(receiver));
    const TOutcome read = access(Eval(receiver), {});
    EXPECT_EQ(read.handled, 1);
    EXPECT_FALSE(read.retval);
    EXPECT_EQ(read.exception, u"The receiver of x is not a native object");
    const TOutcome written = access(Eval(receiver), {Eval(u"9")});
    EXPECT_EQ(written.handled, 1);
    EXPECT_EQ(written.exception, u"The receiver of x is not a native object");
  }
  EXPECT_EQ(access(FObject, {Eval(u"9")}).exception, u"");
  EXPECT_EQ(FPoint->GetX(), 9);
  // A null receiver is declined here too, as it is by the main handler.
  EXPECT_EQ(access(cef::CefV8Value(), {}).handled, 0);
}

TEST_F(RTTIObjectTest, AnObjectValueRefusesAssignment) {
  const TOutcome got = Execute(u"$s", FGlobal, {Eval(u"1")});
  EXPECT_EQ(got.handled, 1);
  EXPECT_EQ(got.exception, u"Cannot assign to a native object or class value");
  // Compares pointers: the bound value still holds the very instance the test created.
  EXPECT_EQ(Current().If<TNativeObject>()->As<TPoint>(), FPoint);
}

}  // namespace
}  // namespace vezav_test
