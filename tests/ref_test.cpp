// The one holder of counted references and its variants: every operation of
// the holder, on every variant, as a table; the variants' tallies (the
// runtime's references in HeldReferences(), the emulator's audit) and the
// callback object's hand-over as its record.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "emulator/held.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/counted_ref.h"

namespace emu {
// The emulator's audit tally, in this test in place of the emulator's
// (emulator/audit.cpp), so that the audited variant is tested on its own.
long gTestAuditTally = 0;
void CountHeldReference(long delta) noexcept {
  gTestAuditTally += delta;
}
}  // namespace emu

namespace vezav_test {
namespace {

// One of our callback objects, whose count the test reads. In this program
// it is also what an emulator object is to the emulator: an object of the
// module's own.
class Probe final : public cef::CefCallbackObject<cef_task_t> {
 public:
  int References() const { return FCount.load(); }
};

// A record as the runtime makes its own: its release is not ours.
struct RuntimeRecord {
  cef_task_t record{};
  int references = 1;
};
RuntimeRecord& RecordOf(cef_base_t* base) {
  return *reinterpret_cast<RuntimeRecord*>(base);
}
void CEF_CALLBACK AddRuntimeReference(cef_base_t* base) {
  ++RecordOf(base).references;
}
int CEF_CALLBACK ReleaseRuntimeReference(cef_base_t* base) {
  return --RecordOf(base).references == 0 ? 1 : 0;
}
int CEF_CALLBACK HasOneRuntimeReference(cef_base_t* base) {
  return RecordOf(base).references == 1 ? 1 : 0;
}
RuntimeRecord* NewRuntimeRecord() {
  auto* made = new RuntimeRecord;
  made->record.base = {sizeof(cef_task_t), &AddRuntimeReference, &ReleaseRuntimeReference,
                       &HasOneRuntimeReference};
  return made;
}

void ReleaseRecord(cef_task_t* record) {
  record->base.release(&record->base);
}

// The objects a variant holds: made with one reference (the scene's own,
// kept to the end so that every count stays readable), what the holder
// points to and what it hands over.
struct OnRuntimeRecords {
  using Object = RuntimeRecord;
  static Object* Make() { return NewRuntimeRecord(); }
  static void Destroy(Object* object) { delete object; }
  static int References(const Object* object) { return object->references; }
  static void AddReference(Object* object) { ++object->references; }
  static cef_task_t* Pointer(Object* object) { return &object->record; }
  static cef_task_t* HandedOver(Object* object) { return &object->record; }
  static void ReleaseHandedOver(cef_task_t* record) { ReleaseRecord(record); }
};
struct OnProbeObjects {
  using Object = Probe;
  static Object* Make() { return new Probe; }
  static void Destroy(Object* object) { object->Release(); }
  static int References(const Object* object) { return object->References(); }
  static void AddReference(Object* object) { object->AddRef(); }
  static Probe* Pointer(Object* object) { return object; }
  static Probe* HandedOver(Object* object) { return object; }
  static void ReleaseHandedOver(Probe* object) { object->Release(); }
};
struct OnProbesHandedOverAsRecords : OnProbeObjects {
  static cef_task_t* HandedOver(Object* object) { return object->Record(); }
  static void ReleaseHandedOver(cef_task_t* record) { ReleaseRecord(record); }
};
struct OnProbeRecords : OnProbesHandedOverAsRecords {
  static cef_task_t* Pointer(Object* object) { return object->Record(); }
};

long RuntimeTally() {
  return cef::HeldReferences();
}
long AuditTally() {
  return emu::gTestAuditTally;
}
long NoTally() {
  return 0;
}

// A variant: the holder, what it holds, and the tally it keeps when it
// keeps one on such objects.
template <class TObjects, class TRefType, long (*TallyOf)(), bool Tallied>
struct Variant : TObjects {
  using Ref = TRefType;
  static constexpr bool kTallied = Tallied;
  static long Tally() { return TallyOf(); }
};
using RuntimeRef = Variant<OnRuntimeRecords, cef::CefRef<cef_task_t>, &RuntimeTally, true>;
using OwnRecordRef = Variant<OnProbeRecords, cef::CefRef<cef_task_t>, &RuntimeTally, false>;
using Counted = Variant<OnProbeObjects, cef::CountedRef<Probe>, &NoTally, false>;
using Callback = Variant<OnProbesHandedOverAsRecords, cef::CefObject<Probe>, &NoTally, false>;
using HeldOnTheSystems = Variant<OnRuntimeRecords, emu::Held<cef_task_t>, &AuditTally, true>;
using HeldOnItsOwn = Variant<OnProbeRecords, emu::Held<cef_task_t>, &AuditTally, false>;

// What a case sees while its holders live: the references on the objects a
// and b beyond the scene's own, the tally's growth, and what each holder
// holds and each handed-over pointer points to ("a", "b" or "-" for null).
struct Seen {
  int a = 0;
  int b = 0;
  long tally = 0;
  std::string holds;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{a " << seen.a << ", b " << seen.b << ", tally " << seen.tally << ", holds '"
             << seen.holds << "'}";
}

template <class V>
class Scene {
 public:
  using Ref = typename V::Ref;
  using Handed = decltype(V::HandedOver(nullptr));

  Scene() : FA(V::Make()), FB(V::Make()), FTallyAtStart(V::Tally()) {}
  ~Scene() {
    V::Destroy(FA);
    V::Destroy(FB);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Borrowed.
  auto* A() { return V::Pointer(FA); }
  auto* B() { return V::Pointer(FB); }
  // With a reference handed over, as a runtime answer carries one.
  auto* HandOverA() {
    V::AddReference(FA);
    return A();
  }
  auto* HandOverB() {
    V::AddReference(FB);
    return B();
  }

  Seen See(std::initializer_list<const Ref*> holders, std::initializer_list<Handed> handed = {}) {
    Seen seen{V::References(FA) - 1, V::References(FB) - 1, V::Tally() - FTallyAtStart, ""};
    for (const Ref* holder : holders) {
      seen.holds += NameOf(holder->get(), A(), B());
      seen.holds += ' ';
    }
    for (Handed pointer : handed) {
      seen.holds += "handed ";
      seen.holds += NameOf(pointer, V::HandedOver(FA), V::HandedOver(FB));
      seen.holds += ' ';
    }
    if (!seen.holds.empty()) seen.holds.pop_back();
    return seen;
  }
  // Sees the holder and the reference it handed over, then releases that.
  Seen SeeGivingBack(const Ref& holder, Handed handed) {
    const Seen seen = See({&holder}, {handed});
    V::ReleaseHandedOver(handed);
    return seen;
  }

 private:
  static const char* NameOf(const void* pointer, const void* a, const void* b) {
    if (pointer == nullptr) return "-";
    return pointer == a ? "a" : pointer == b ? "b" : "?";
  }

  typename V::Object* FA;
  typename V::Object* FB;
  long FTallyAtStart;
};

// `tally` is what a tallying variant counts; the others count nothing.
template <class V>
struct Case {
  const char* name;
  Seen expected;
  std::function<Seen(Scene<V>&)> run;
};

template <class V>
std::vector<Case<V>> Cases() {
  using Ref = typename V::Ref;
  return {
      {"adopting takes the reference handed over",
       {1, 0, 1, "a"},
       [](Scene<V>& s) {
         const Ref x(cef::kAdopt, s.HandOverA());
         return s.See({&x});
       }},
      {"adding a reference to a borrowed pointer",
       {1, 0, 1, "a"},
       [](Scene<V>& s) {
         const Ref x(cef::kAddRef, s.A());
         return s.See({&x});
       }},
      {"a copy adds a reference",
       {2, 0, 2, "a a"},
       [](Scene<V>& s) {
         const Ref x(cef::kAddRef, s.A());
         const Ref y(x);
         return s.See({&x, &y});
       }},
      {"a move takes the reference over",
       {1, 0, 1, "- a"},
       [](Scene<V>& s) {
         Ref x(cef::kAddRef, s.A());
         const Ref y(std::move(x));
         return s.See({&x, &y});
       }},
      {"copy assignment releases what was held",
       {2, 0, 2, "a a"},
       [](Scene<V>& s) {
         const Ref x(cef::kAddRef, s.A());
         Ref y(cef::kAdopt, s.HandOverB());
         y = x;
         return s.See({&x, &y});
       }},
      {"move assignment releases what was held",
       {1, 0, 1, "- a"},
       [](Scene<V>& s) {
         Ref x(cef::kAddRef, s.A());
         Ref y(cef::kAdopt, s.HandOverB());
         y = std::move(x);
         return s.See({&x, &y});
       }},
      {"assigning a holder to itself keeps its reference",
       {1, 0, 1, "a"},
       [](Scene<V>& s) {
         Ref x(cef::kAddRef, s.A());
         const Ref& same = x;
         x = same;
         return s.See({&x});
       }},
      {"reset releases, once",
       {0, 1, 1, "- b"},
       [](Scene<V>& s) {
         Ref x(cef::kAddRef, s.A());
         const Ref y(cef::kAddRef, s.B());
         x.reset();
         x.reset();
         return s.See({&x, &y});
       }},
      {"detach hands the reference over without a release",
       {1, 0, 0, "- handed a"},
       [](Scene<V>& s) {
         Ref x(cef::kAdopt, s.HandOverA());
         return s.SeeGivingBack(x, x.detach());
       }},
      {"share hands a new reference over and keeps its own",
       {2, 0, 1, "a handed a"},
       [](Scene<V>& s) {
         const Ref x(cef::kAddRef, s.A());
         return s.SeeGivingBack(x, x.share());
       }},
      {"an empty holder counts nothing and hands over null",
       {0, 0, 0, "- - - handed - handed -"},
       [](Scene<V>& s) {
         Ref x;
         Ref y(cef::kAdopt, nullptr);
         Ref z(cef::kAddRef, nullptr);
         y = x;
         z.reset();
         const auto detached = x.detach();
         const auto shared = y.share();
         return s.See({&x, &y, &z}, {detached, shared});
       }},
  };
}

template <class V>
class HolderTest : public ::testing::Test {};

using Variants =
    ::testing::Types<RuntimeRef, OwnRecordRef, Counted, Callback, HeldOnTheSystems, HeldOnItsOwn>;
struct VariantNames {
  template <class V>
  static std::string GetName(int index) {
    static const char* const kNames[] = {
        "CefRefOnTheRuntimesRecords", "CefRefOnOurRecords", "CountedRef", "CefObject",
        "HeldOnTheSystemsObjects",    "HeldOnItsOwnObjects"};
    return kNames[index];
  }
};
TYPED_TEST_SUITE(HolderTest, Variants, VariantNames);

// Each case while its holders live, and after: every reference they took is
// given back, once.
TYPED_TEST(HolderTest, EveryOperationCountsAsItSays) {
  for (const Case<TypeParam>& c : Cases<TypeParam>()) {
    Scene<TypeParam> scene;
    Seen expected = c.expected;
    if (!TypeParam::kTallied) expected.tally = 0;
    EXPECT_EQ(c.run(scene), expected) << c.name;
    EXPECT_EQ(scene.See({}), Seen{}) << c.name << ": afterwards";
  }
}

// The callback object's handle hands its reference over as the record, and
// converts to a reference to the record: a copy adds one, a temporary's is
// taken over.
TEST(CallbackObjectHandleTest, ConvertsToAReferenceToItsRecord) {
  cef::CefObject<Probe> object = cef::MakeCefObject<Probe>();
  Probe* probe = object.get();
  EXPECT_EQ(object.Record(), probe->Record());
  EXPECT_EQ(&*object, probe);
  {
    const cef::CefRef<cef_task_t> copied = object;
    EXPECT_EQ(copied.get(), probe->Record());
    EXPECT_EQ(probe->References(), 2);
  }
  EXPECT_EQ(probe->References(), 1);
  {
    const cef::CefRef<cef_task_t> self = probe->Self();
    EXPECT_EQ(self.get(), probe->Record());
    EXPECT_EQ(probe->References(), 2);
  }
  const cef::CefRef<cef_task_t> taken = std::move(object);
  EXPECT_FALSE(object);
  EXPECT_EQ(object.Record(), nullptr);
  EXPECT_EQ(taken.get(), probe->Record());
  EXPECT_EQ(probe->References(), 1);
  static_assert(std::is_same_v<decltype(object.detach()), cef_task_t*>,
                "The handle hands its reference over as the record.");
}

}  // namespace
}  // namespace vezav_test
