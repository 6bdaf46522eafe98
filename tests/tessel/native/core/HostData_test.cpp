// Readers of host data, in-process: type promotion, transform records, byte
// containers and integer lists.
#include "tessel/native/core/HostData.h"

#include "CoreTestSupport.h"

namespace {

using namespace tessel;
using hostrt::Dyn;

// Gives the integer code promoteTypes works on; the bare -1 in the table stands for no type.
constexpr int32_t c(TensorType t) { return typeCode(t); }

TEST(PromoteTypes, SettlesTheCommonType) {
  using T = TensorType;
  // Width matters as well as kind: s64 with f32 widens to f64, while s32 with f32 stays f32. f16
  // with u8 becomes f32, but f16 with itself stays f16. u32 with s8 gives s32, the signed type of
  // the same width. A -1 on one side yields the other side's type.
  struct Case {
    int32_t a, b, want;
  } cases[] = {
      {c(T::s64), c(T::f32), c(T::f64)}, {c(T::s32), c(T::f32), c(T::f32)}, {c(T::u8), c(T::f32), c(T::f32)},
      {c(T::f16), c(T::u8), c(T::f32)},  {c(T::f64), c(T::s8), c(T::f64)},  {c(T::u64), c(T::f32), c(T::f32)},
      {c(T::u8), c(T::s16), c(T::s16)},  {c(T::u32), c(T::u8), c(T::u32)}, {c(T::u32), c(T::s8), c(T::s32)},
      {-1, c(T::u16), c(T::u16)},        {c(T::s8), -1, c(T::s8)},         {-1, -1, -1},
      {c(T::f16), c(T::f16), c(T::f16)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(promoteTypes(k.a, k.b), k.want) << std::hex << k.a << " " << k.b;
    // The result must not depend on the order of the operands, so each row is also tried swapped.
    EXPECT_EQ(promoteTypes(k.b, k.a), k.want) << std::hex << k.b << " " << k.a;
  }
}

TEST(HostData, TransformFieldsAreScaledTranslationIncluded) {
  testhost::connectInProcess();
  hostrt::CallScope scope;
  Dyn m = hostrt::makeObject();
  const std::pair<const char*, double> fields[] = {{"m00", 1.5}, {"m01", -2}, {"m10", 0.1},
                                                    {"m11", 4},   {"tx", 10},  {"ty", -0.5}};
  for (auto [name, value] : fields) hostrt::setField(m, name, hostrt::makeFloat(value));
  Transform t{};
  // The factor 2.0 applies to all six fields, so tx goes from 10 to 20 and ty from -0.5 to -1.
  getHostTransform(t, m.get(), 2.0);
  EXPECT_EQ(t.m00, 3.0f);
  EXPECT_EQ(t.m01, -4.0f);
  // The product is formed in double and then narrowed, which lets the comparison be exact although
  // 0.1 has no exact binary form.
  EXPECT_EQ(t.m10, static_cast<float>(0.1 * 2.0));
  EXPECT_EQ(t.m11, 8.0f);
  EXPECT_EQ(t.tx, 20.0f);
  EXPECT_EQ(t.ty, -1.0f);
}

TEST(HostData, ByteViewsNeverReachBeyondTheContainer) {
  testhost::connectInProcess();
  hostrt::CallScope scope;
  auto rec = [](Dyn b, Dyn length) {
    Dyn r = hostrt::makeObject();
    hostrt::setField(r, "b", b);
    hostrt::setField(r, "length", length);
    return r;
  };
  Dyn buf = hostrt::makeTyped<hostrt::ByteArrayValue>({1, 2, 3, 4});
  // The usable length is the stated one clamped to the container: 99 over four bytes gives 4, and
  // -5 gives 0, which is still a valid view. Text gives its own 5 characters, read-only. A float
  // length gives no view at all, even when its value is whole.
  struct Case {
    const char* name;
    Dyn value;
    int64_t length;  // -1: no view
    bool readOnly;
  } cases[] = {
      {"record", rec(buf, hostrt::makeInt(3)), 3, false},
      {"overstated record", rec(buf, hostrt::makeInt(99)), 4, false},
      {"negative length", rec(buf, hostrt::makeInt(-5)), 0, false},
      {"text", rec(hostrt::makeString("hello"), hostrt::makeInt(9)), 5, true},
      {"length not an integer", rec(buf, hostrt::makeFloat(3)), -1, false},
      {"no b", rec(nullptr, hostrt::makeInt(3)), -1, false},
      {"buffer", buf, 4, false},
      {"int array", hostrt::makeTyped<hostrt::IntArray>({1}), -1, false},
      {"null", nullptr, -1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const HostBytes v = getHostBytes(k.value.get());
    if (k.length < 0) {
      EXPECT_FALSE(v);
      // Without a view there is no length or access mode to compare.
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(v.length, k.length);
    EXPECT_EQ(v.readOnly, k.readOnly);
  }
}

TEST(HostData, IntegerListsWidenAndStopAtTheRealLength) {
  testhost::connectInProcess();
  hostrt::CallScope scope;
  std::vector<int64_t> list{9};
  // A null source leaves the list as it was; the later calls replace its contents instead of
  // appending.
  getHostInts(list, nullptr);
  EXPECT_EQ(list, (std::vector<int64_t>{9}));
  getHostInts(list, hostrt::makeTyped<hostrt::IntArray>({-3, 4}).get());
  EXPECT_EQ(list, (std::vector<int64_t>{-3, 4}));
  getHostInts(list, hostrt::makeTyped<hostrt::DoubleArray>({2.9, -1.5}).get());
  // Doubles are truncated toward zero, so 2.9 becomes 2 and -1.5 becomes -1.
  EXPECT_EQ(list, (std::vector<int64_t>{2, -1}));
  Dyn fake = hostrt::makeObject();
  hostrt::setField(fake, "length", hostrt::makeInt(3));
  getHostInts(list, fake.get());
  // An object with a length but no elements yields that many zeros.
  EXPECT_EQ(list, (std::vector<int64_t>{0, 0, 0}));
}

TEST(HostData, ShapeListsNeedIntegerStorage) {
  // A list of 65 dimensions is rejected with an error, whereas null or the wrong storage quietly
  // gives an empty shape.
  EXPECT_EQ(coretest::failureOf([] {
              std::vector<int32_t> many(65, 1);
              getHostShape(hostrt::makeTyped<hostrt::IntArray>(many).get());
            }),
            "Invalid shape length");
  hostrt::CallScope scope;
  EXPECT_EQ(getHostShape(hostrt::makeTyped<hostrt::IntArray>({2, 3}).get()), (Shape{2, 3}));
  // Whole values do not help: double storage is not converted here, unlike in getHostInts.
  EXPECT_TRUE(getHostShape(hostrt::makeTyped<hostrt::DoubleArray>({2, 3}).get()).empty());
  EXPECT_TRUE(getHostShape(nullptr).empty());
}

}  // namespace
