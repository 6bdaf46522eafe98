// tdFromDynamic: tensors from numbers, typed arrays, byte containers and
// nested arrays.
#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// These tests build tensors from host values and check type, shape and contents, then the inputs
// that are refused and the message for each. Both tables run through one loop, so a new rule is
// usually a new row. The later tests cover byte records with a stated length, the lifetime of
// handles, and the export that takes boxed arguments. Live tensor counts are compared with the
// count at the start to show that nothing stays behind.
class FromDynamic : public PrimTest {};

TEST_F(FromDynamic, MakesTensorsOfTheInferredOrGivenTypeAndShape) {
  struct Case {
    const char* name;
    // Data and shape are made by functions, so the host values come into being only when the loop
    // reaches their case.
    std::function<Dyn()> data;
    // With -1 the type comes from the data. Mixed rows widen: Int32 with Float32 gives Float32,
    // but Int64 with Float32 gives Float64. Flat bytes become Int8, so 200 reads as -56, while
    // bytes nested in rows become UInt8 and stay 200.
    int type;
    std::function<Dyn()> shape;
    int wantType;
    // Without a shape, single numbers and null give one element, and nested data takes its longest
    // row: rows of 3 and 1 give 2 x 3. Rows that are all empty add no axis, so two of them give
    // {2} and not {2, 0}.
    std::vector<int> wantShape;
    // Missing elements read as zero and surplus ones in a flat array are dropped. Doubles going
    // into UInt8 lose their fraction and wrap: 1.9 gives 1, 300 gives 300 - 256 = 44, and -1 gives
    // 255.
    std::vector<double> wantValues;  // empty: contents not checked
  } cases[] = {
      {"integer", [] { return hostrt::makeInt(5); }, -1, [] { return Dyn(); }, Int32, {1}, {5}},
      {"float into Int32", [] { return hostrt::makeFloat(2.5); }, Int32, [] { return ints({2, 2}); }, Int32, {2, 2},
       {2, 2, 2, 2}},
      {"integer into Float32", [] { return hostrt::makeInt(-3); }, Float32, [] { return ints({3}); }, Float32, {3},
       {-3, -3, -3}},
      {"float", [] { return hostrt::makeFloat(0.25); }, -1, [] { return Dyn(); }, Float64, {1}, {0.25}},
      {"null with a type", [] { return Dyn(); }, Float32, [] { return ints({3}); }, Float32, {3}, {}},
      {"null, no shape", [] { return Dyn(); }, UInt16, [] { return Dyn(); }, UInt16, {1}, {}},
      {"floats, longer shape", [] { return floats({1, 2, 3, 4, 5, 6}); }, -1, [] { return ints({2, 4}); }, Float32,
       {2, 4}, {1, 2, 3, 4, 5, 6, 0, 0}},
      {"floats, shorter shape", [] { return floats({1, 2, 3, 4, 5, 6}); }, -1, [] { return ints({2}); }, Float32,
       {2}, {1, 2}},
      {"floats, no shape", [] { return floats({1.5f, -2}); }, -1, [] { return Dyn(); }, Float32, {2}, {1.5, -2}},
      {"doubles as UInt8", [] { return doubles({1.9, 300, -1}); }, UInt8, [] { return Dyn(); }, UInt8, {3},
       {1, 44, 255}},
      {"flat bytes are Int8", [] { return buffer({1, 200}); }, -1, [] { return Dyn(); }, Int8, {2}, {1, -56}},
      {"nested byte rows are UInt8", [] { return list({buffer({1, 200})}); }, -1, [] { return Dyn(); }, UInt8,
       {1, 2}, {1, 200}},
      {"short nested rows", [] { return list({ints({1, 2, 3}), ints({4})}); }, -1, [] { return Dyn(); }, Int32,
       {2, 3}, {1, 2, 3, 4, 0, 0}},
      {"missing nested rows", [] { return list({ints({1, 2})}); }, Float32, [] { return ints({3, 2}); }, Float32,
       {3, 2}, {1, 2, 0, 0, 0, 0}},
      {"three levels", [] { return list({list({ints({1}), ints({2, 3})}), list({ints({4, 5})})}); }, -1,
       [] { return Dyn(); }, Int32, {2, 2, 2}, {1, 0, 2, 3, 4, 5, 0, 0}},
      {"UInt8 and Float32 rows", [] { return list({buffer({7}), floats({0.5f})}); }, -1, [] { return Dyn(); },
       Float32, {2, 1}, {7, 0.5}},
      {"Int32 and Float32 rows", [] { return list({ints({7}), floats({0.5f})}); }, -1, [] { return Dyn(); }, Float32,
       {2, 1}, {7, 0.5}},
      {"Int64 and Float32 rows", [] { return list({int64s({1LL << 40}), floats({0.5f})}); }, -1,
       [] { return Dyn(); }, Float64, {2, 1}, {1099511627776.0, 0.5}},
      {"rows that are all empty", [] { return list({floats({}), floats({})}); }, -1, [] { return Dyn(); }, Float32,
       {2}, {0, 0}},
      {"empty typed array", [] { return floats({}); }, -1, [] { return Dyn(); }, Float32, {0}, {}},
      {"empty typed array, shaped", [] { return ints({}); }, -1, [] { return ints({2}); }, Int32, {2}, {0, 0}},
      {"bytes, exact", [] { return hostrt::makeBytes({1, 0, 0, 0, 2, 0, 0, 0}); }, Int32, [] { return Dyn(); },
       Int32, {1}, {1}},
      {"bytes, 10 for 2 floats", [] { return hostrt::makeBytes({0, 0, 128, 63, 0, 0, 0, 64, 9, 9}); }, Float32,
       [] { return ints({2}); }, Float32, {2}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn t = tdFromDynamic(c.data(), c.type, c.shape());
    // A null handle ends the test here, before the calls below would use it.
    ASSERT_FALSE(t.isNull());
    EXPECT_EQ(tdGetType(t), c.wantType);
    EXPECT_EQ(shapeOf(t), c.wantShape);
    if (!c.wantValues.empty()) {
      EXPECT_EQ(valuesOf(t), c.wantValues);
    }
  }
}

TEST_F(FromDynamic, RefusesWhatItCannotMake) {
  // One axis more than the 64 that are allowed.
  std::vector<int32_t> long65(65, 1);
  // Its own shape is 2 x 3. A requested shape needs the same number of axes, so {6} is refused
  // even though it has room for six elements.
  const Dyn nested = list({ints({1, 2, 3}), ints({4})});
  // Ten bytes are too few for three floats, which need 12. The other way round is allowed: ten
  // bytes for two floats pass, and the last two are ignored.
  const Dyn tenBytes = hostrt::makeBytes(std::vector<uint8_t>(10, 1));
  // Deeper than 64 levels: each level one array of arrays.
  Dyn deep = ints({1});
  // 70 wrappings around the innermost array make 71 levels, well past the limit.
  for (int i = 0; i < 70; ++i) deep = list({deep});
  struct Case {
    const char* name;
    Dyn data;
    int type;
    // A zero axis is refused with the same message as a negative one, so an empty tensor cannot be
    // asked for by shape; an empty typed array without a shape does give {0}.
    Dyn shape;
    const char* message;
  } cases[] = {
      {"null, no type", nullptr, -1, ints({3}), "Could not determine tensor type"},
      {"bytes, no type", hostrt::makeBytes({1, 2}), -1, ints({2}), "Could not determine tensor type"},
      {"a text", hostrt::makeString("7"), -1, nullptr, "Could not determine tensor type"},
      {"a type code of no kind", hostrt::makeInt(1), 0x3000020, nullptr, "Could not determine tensor type"},
      {"a code of 24 bits", hostrt::makeInt(1), 0x1000018, nullptr, "Error creating tensor - bad tensor type"},
      {"65 axes", hostrt::makeInt(1), Int32, ints(long65), "Invalid shape length"},
      {"a zero axis", hostrt::makeInt(1), Int32, ints({3, 0}), "Shape has a negative dimension"},
      {"a negative axis", hostrt::makeInt(1), Int32, ints({3, -2}), "Shape has a negative dimension"},
      {"nested into one axis", nested, -1, ints({6}), "too much data for provided shape"},
      {"nested into three axes", nested, -1, ints({2, 3, 1}), "provided data does not match the requested shape"},
      {"10 bytes for 3 floats", tenBytes, Float32, ints({3}), "provided data length does not match the requested shape"},
      {"an empty buffer", hostrt::makeBytes({}), UInt8, ints({2, 3}),
       "provided data length does not match the requested shape"},
      {"an empty buffer in a record", record(buffer({}), 0), Float32, ints({4}),
       "provided data length does not match the requested shape"},
      {"a length beyond the buffer", record(buffer({1, 2, 3, 4}), 16), Int32, ints({2}),
       "provided data length does not match the requested shape"},
      {"a length beyond the text", record(hostrt::makeString("abcd"), 8), Int32, ints({2}),
       "provided data length does not match the requested shape"},
      {"deeper than 64 levels", deep, -1, nullptr, "Invalid shape length"},
      {"numbers in an array of values", list({hostrt::makeInt(1)}), -1, nullptr, "Could not find numeric array"},
      {"mixed depths", list({ints({1, 2}), list({ints({3})})}), -1, nullptr, "non-array data in tensor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is dropped, so a case that wrongly succeeded would show as a missing message and
    // not as a leaked tensor.
    EXPECT_EQ(errorOf([&] { tdFromDynamic(c.data, c.type, c.shape); }), c.message);
  }
  // Failures after the tensor was made do not leave it behind.
  EXPECT_EQ(tdLiveTensorCount(), liveAtStart());
}

TEST_F(FromDynamic, ReadsTextAndBufferBytesAsTheTensorsOwnType) {
  // The second value of a record is its length in bytes. Text is read as character codes, so
  // "ABCD" gives 65 to 68.
  Dyn fromText = tdFromDynamic(record(hostrt::makeString("ABCD"), 4), UInt8, ints({4}));
  EXPECT_EQ(valuesOf(fromText), (std::vector<double>{65, 66, 67, 68}));
  // A shorter stated length than the buffer holds is what counts.
  EXPECT_EQ(errorOf([] { tdFromDynamic(record(buffer({1, 2, 3, 4}), 2), UInt8, ints({3})); }),
            "provided data length does not match the requested shape");
  Dyn two = tdFromDynamic(record(buffer({1, 2, 3, 4}), 2), UInt8, ints({2}));
  EXPECT_EQ(valuesOf(two), (std::vector<double>{1, 2}));
}

TEST_F(FromDynamic, HandlesOwnOneReference) {
  {
    // The inner block ends the life of both handles before the last count is taken.
    Dyn t = tdFromDynamic(floats({1, 2, 3}), -1, nullptr);
    Dyn c = tdClone(t);
    // The clone is a tensor of its own, hence two more and not one.
    EXPECT_EQ(tdLiveTensorCount(), liveAtStart() + 2);
    EXPECT_EQ(valuesOf(c), valuesOf(t));
    // An early release ends the tensor at once while the clone lives on. The handle itself still
    // goes out of scope later, and the final count shows that this does not release a second time.
    tdRelease(t);
    EXPECT_EQ(tdLiveTensorCount(), liveAtStart() + 1);
    EXPECT_EQ(errorOf([&] { tdGetType(t); }), "object not a tensor");
  }
  EXPECT_EQ(tdLiveTensorCount(), liveAtStart());
}

TEST_F(FromDynamic, TheBoxedExportConvertsItsArguments) {
  // The arguments arrive as host values. The type code comes as a float with a half added, and it
  // has to be cut down to the whole number to name Float32 again.
  Dyn t = testhost::callBoxed(tesselModule(), "tdFromDynamic__3",
                              {hostrt::makeFloat(1.75), hostrt::makeFloat(static_cast<double>(Float32) + 0.5), ints({2})});
  EXPECT_EQ(tdGetType(t), Float32);
  // The value itself is not cut to an integer on the way in: 1.75 fills both elements.
  EXPECT_EQ(valuesOf(t), (std::vector<double>{1.75, 1.75}));
}

}  // namespace
