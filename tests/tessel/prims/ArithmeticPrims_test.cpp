// The arithmetic, reduction and search primitives through the built
// library: in-place answers, type resolution, required operands, the
// extreme searches' box lists and rows.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// Runs tensor arithmetic, clipping, reductions and extreme searches on small tensors and compares
// stored values, element types and error texts with results worked out by hand. The fixture adds
// nothing to its base. Where a table covers both modes, the fresh form runs first and its input is
// checked to be unchanged, because the in-place form then overwrites that input. The box search
// appends to a host list instead of returning a value, so entries and coordinates read that list
// back.
class ArithmeticPrims : public PrimTest {};

using Values = std::vector<double>;

TEST_F(ArithmeticPrims, InPlaceAnswersNullAndChangesTheFirstOperand) {
  struct Case {
    const char* name;
    std::function<Dyn(const Dyn&, const Dyn&, bool)> op;
    Values result;
  } cases[] = {
      {"add", [](const Dyn& a, const Dyn& b, bool in) { return tdAdd(a, b, in, 1.0, 1.0); }, {6, 10}},
      {"weighted add", [](const Dyn& a, const Dyn& b, bool in) { return tdAdd(a, b, in, 2.0, 0.5); }, {9, 14}},
      {"div", [](const Dyn& a, const Dyn& b, bool in) { return tdDiv(a, b, in); }, {2, 1.5}},
      {"mult", [](const Dyn& a, const Dyn& b, bool in) { return tdMult(a, b, in); }, {8, 24}},
      {"max of", [](const Dyn& a, const Dyn& b, bool in) { return tdMaxOf(a, b, in, nullptr); }, {4, 6}},
  };
  // The tensors are made anew for each case, since the in-place call leaves its result in a. In
  // the weighted case the two factors apply to a and b in turn: 4 x 2 + 2 x 0.5 = 9 and 6 x 2 + 4
  // x 0.5 = 14.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn a = tensor(Float64, {2}, {4, 6});
    Dyn b = tensor(Float64, {2}, {2, 4});
    Dyn fresh = c.op(a, b, false);
    ASSERT_FALSE(fresh.isNull());
    EXPECT_EQ(valuesOf(fresh), c.result);
    EXPECT_EQ(valuesOf(a), (Values{4, 6}));
    EXPECT_EQ(valuesOf(b), (Values{2, 4}));
    EXPECT_TRUE(c.op(a, b, true).isNull());
    EXPECT_EQ(valuesOf(a), c.result);
    EXPECT_EQ(valuesOf(b), (Values{2, 4}));
    // The second operand is required.
    EXPECT_EQ(errorOf([&] { c.op(a, nullptr, true); }), "object not a tensor");
    EXPECT_EQ(errorOf([&] { c.op(a, hostrt::makeInt(3), false); }), "object not a tensor");
    EXPECT_EQ(errorOf([&] { c.op(nullptr, b, false); }), "object not a tensor");
  }
}

TEST_F(ArithmeticPrims, MaxOfPlacesTheSecondOperandAtTheOffset) {
  Dyn a = tensor(Float32, {2, 3}, {0, 0, 0, 0, 0, 0});
  Dyn b = tensor(Float32, {1, 2}, {5, 7});
  // The [1, 2] operand lands on row 1, columns 1 and 2. Moving it one column further, as the next
  // call does, would need a column 3 that a does not have, so the call is refused.
  EXPECT_TRUE(tdMaxOf(a, b, true, ints({1, 1})).isNull());
  EXPECT_EQ(valuesOf(a), (Values{0, 0, 0, 0, 5, 7}));
  EXPECT_EQ(errorOf([&] { tdMaxOf(a, b, true, ints({1, 2})); }), "Tensor::maxOf offset - out of bounds");
}

TEST_F(ArithmeticPrims, TransformResolvesTheTypeFirst) {
  Dyn t = tensor(Int16, {3}, {1, -2, 3});
  // A type of -1 means the tensor's own type, which is why it works in place just as naming Int16
  // does. A different type would need other storage, so it is refused in place and the values stay
  // as they were.
  EXPECT_TRUE(tdTransform(t, 0, 2, true, -1).isNull());
  EXPECT_EQ(valuesOf(t), (Values{2, -4, 6}));
  EXPECT_TRUE(tdTransform(t, 0, 2, true, Int16).isNull());
  EXPECT_EQ(valuesOf(t), (Values{4, -8, 12}));
  EXPECT_EQ(errorOf([&] { tdTransform(t, 0, 2, true, Float32); }), "transform - can't set type when inplace");
  EXPECT_EQ(valuesOf(t), (Values{4, -8, 12}));

  // The offset is added before the factor is applied: (4 + 1) x 0.5 = 2.5, where the other order
  // would give 3. Asking for Float32 keeps the halves that Int16 could not hold.
  Dyn f = tdTransform(t, 1, 0.5, false, Float32);
  EXPECT_EQ(tdGetType(f), Float32);
  EXPECT_EQ(valuesOf(f), (Values{2.5, -3.5, 6.5}));
  Dyn own = tdTransform(t, 0, 1, false, -1);
  EXPECT_EQ(tdGetType(own), Int16);
  EXPECT_EQ(valuesOf(t), (Values{4, -8, 12}));
  // A code of no element kind fails as making a tensor of it fails; one of a
  // valid kind that is none of the eleven types has no conversion.
  EXPECT_EQ(errorOf([&] { tdTransform(t, 0, 1, false, 12345); }), "Error creating tensor - bad tensor type");
  EXPECT_EQ(errorOf([&] { tdTransform(t, 0, 1, false, 0x8000008); }), "Error creating tensor - bad tensor type");
  EXPECT_EQ(errorOf([&] { tdTransform(t, 0, 1, false, 0x1000018); }), "transform - unsupported type");
}

TEST_F(ArithmeticPrims, ClipThresholdAndSetIf) {
  Dyn t = tensor(Float32, {4}, {-1, 0.5, 2, 0});
  Dyn clipped = tdClip(t, 0, 1, false);
  EXPECT_EQ(valuesOf(clipped), (Values{0, 0.5, 1, 0}));
  EXPECT_EQ(valuesOf(t), (Values{-1, 0.5, 2, 0}));
  Dyn marks = tdThreshold(t, 0.5, 300);  // the low 8 bits of the mark
  EXPECT_EQ(tdGetType(marks), UInt8);
  // The threshold itself counts as reached, so 0.5 is marked along with 2. The mark is 300 - 256 =
  // 44.
  EXPECT_EQ(valuesOf(marks), (Values{0, 44, 44, 0}));
  EXPECT_TRUE(tdClip(t, -0.5, 1, true).isNull());
  EXPECT_EQ(valuesOf(t), (Values{-0.5, 0.5, 1, 0}));
  // Any element that is not zero is replaced, the negative one included; only the 0 stays.
  tdSetIf(t, 9);
  EXPECT_EQ(valuesOf(t), (Values{9, 9, 9, 0}));
}

// A clip bound outside the element type's range is stored as the plain
// conversion gives it (truncated, low bits kept), in place or not.
TEST_F(ArithmeticPrims, ClipStoresItsBoundsByThePlainConversion) {
  // Each value is compared with the bounds as given, and only the stored bound is converted. For
  // Int8, 200 becomes 200 - 256 = -56; for UInt32, 5e9 becomes 5e9 - 4294967296 = 705032704. The
  // low 8 bits of 1e10 are all zero, hence the 0s. For Int32, -3e9 does not wrap but ends at the
  // smallest value. With low 10 above high 5, the value 7 becomes 10 and is not compared with high
  // again, while 10 is not below low and so becomes 5.
  struct Case {
    const char* name;
    int type;
    Values values;
    double low, high;
    Values expected;
  } cases[] = {
      {"Int8, low 200", Int8, {-128, 0, 127}, 200, 300, {-56, -56, -56}},
      {"Int8, bounds truncated", Int8, {-10, -6, 10, -5, 3}, -5.5, 5.5, {-5, -5, 5, -5, 3}},
      {"UInt8, low above high", UInt8, {3, 7, 10, 200}, 10, 5, {10, 10, 5, 5}},
      {"UInt8, high -1", UInt8, {0, 9}, -1e10, -1, {255, 255}},
      {"UInt8, low beyond 32 bits", UInt8, {0, 9}, 1e10, 2e10, {0, 0}},
      {"Int32, high beyond 32 bits", Int32, {0, 5}, -1e10, -3e9, {-2147483648.0, -2147483648.0}},
      {"UInt32, low 5e9", UInt32, {1}, 5e9, 6e9, {705032704}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn t = tensor(c.type, {static_cast<int32_t>(c.values.size())}, c.values);
    EXPECT_EQ(valuesOf(tdClip(t, c.low, c.high, false)), c.expected);
    EXPECT_EQ(valuesOf(t), c.values);
    EXPECT_TRUE(tdClip(t, c.low, c.high, true).isNull());
    EXPECT_EQ(valuesOf(t), c.expected);
  }
}

TEST_F(ArithmeticPrims, AxisReductionsAndStatistics) {
  Dyn t = tensor(Int16, {2, 3}, {1, 7, 3, 9, 2, 9});
  // The rows are {1, 7, 3} and {9, 2, 9}. Positions come back as Int32 whatever the element type,
  // and of the two equal 9s the first, column 0, is given.
  Dyn positions = tdMaxOverAxis(t, 1, true, false);
  EXPECT_EQ(tdGetType(positions), Int32);
  EXPECT_EQ(valuesOf(positions), (Values{1, 0}));
  Dyn maxima = tdMaxOverAxis(t, 1, false, true);
  EXPECT_EQ(tdGetType(maxima), Int16);
  EXPECT_EQ(shapeOf(maxima), (std::vector<int>{2, 1}));
  EXPECT_EQ(valuesOf(maxima), (Values{7, 9}));
  // Summing over axis 0 adds the rows: 1 + 9, 7 + 2 and 3 + 9. The answer is Float32 although the
  // input is Int16.
  Dyn sums = tdSumOverAxis(t, 0, false);
  EXPECT_EQ(tdGetType(sums), Float32);
  EXPECT_EQ(valuesOf(sums), (Values{10, 9, 12}));
  EXPECT_EQ(errorOf([&] { tdSumOverAxis(t, 2, false); }), "axis out of range");

  EXPECT_EQ(tdGetMax(t), 9);
  EXPECT_EQ(tdGetMin(t), 1);
  EXPECT_EQ(tdGetMean(t), 31.0 / 6);

  // This works in place, so it has to follow the statistics above. Row 0 keeps its inner peak 7;
  // in row 1 both 9s are ends and the 2 between them is no peak, so nothing is left.
  tdSuppressNonMaxOverAxis(t, 1);
  EXPECT_EQ(valuesOf(t), (Values{0, 7, 0, 0, 0, 0}));  // ends are always cleared
  EXPECT_EQ(errorOf([&] { tdGetMax(nullptr); }), "object not a tensor");
}

// The reference points into the list's own storage, so the list must outlive it.
std::vector<Dyn>& entries(const Dyn& out) { return hostrt::as<hostrt::ValueArray>(out)->items; }

std::vector<int32_t> coordinates(const Dyn& out) {
  std::vector<int32_t> c;
  for (const Dyn& d : entries(out)) c.push_back(hostrt::toInt(d));
  return c;
}

TEST_F(ArithmeticPrims, ArgExtremeAppendsTheCoordinatesOfTheFirstExtreme) {
  // The 9 occurs at (0, 2), (1, 0) and (2, 3) and the -2 at (1, 3) and (2, 2), so each search also
  // shows that the first match in row order wins.
  Dyn t = tensor(Float32, {3, 4}, {0, 1, 9, 0,  //
                                   9, 0, 0, -2,  //
                                   0, 5, -2, 9});
  Dyn out = list({hostrt::makeString("kept")});
  tdArgExtreme(t, nullptr, nullptr, out, true);
  ASSERT_EQ(entries(out).size(), 3u);
  EXPECT_EQ(hostrt::toText(entries(out)[0]), "kept");
  EXPECT_EQ(hostrt::toInt(entries(out)[1]), 0);
  EXPECT_EQ(hostrt::toInt(entries(out)[2]), 2);

  // Start is inclusive and end exclusive, and axes left out of start begin at 0. Box {1, 1} to {3,
  // 3} covers rows 1 and 2, columns 1 and 2, where 5 is the maximum at (2, 1). The answer counts
  // from the tensor's corner, not from the box's.
  struct Case {
    const char* name;
    Dyn start, end;
    bool findMax;
    std::vector<int32_t> expected;
  } cases[] = {
      {"minimum", nullptr, nullptr, false, {1, 3}},
      {"box from row 1", ints({1}), nullptr, true, {1, 0}},
      {"box inside", ints({1, 1}), ints({3, 3}), true, {2, 1}},
      {"box inside, minimum", ints({1, 1}), ints({3, 3}), false, {2, 2}},
      {"end at the tensor's end", ints({2}), ints({3, 4}), true, {2, 3}},
      {"empty box gives its start", ints({2, 1}), ints({2, 3}), true, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dyn found = list({});
    tdArgExtreme(t, c.start, c.end, found, c.findMax);
    EXPECT_EQ(coordinates(found), c.expected);
  }

  std::vector<int32_t> tooLong(65, 1);
  struct Failure {
    const char* name;
    Dyn start, end;
    std::string message;
  } failures[] = {
      {"negative start", ints({-1}), nullptr, "Shape has a negative dimension"},
      {"start 0 is read as a shape entry", ints({0, 0}), ints({3, 2}), "Shape has a negative dimension"},
      {"end 0", ints({1}), ints({0}), "Shape has a negative dimension"},
      {"negative end", nullptr, ints({1, -1}), "Shape has a negative dimension"},
      {"65 entries", ints(tooLong), nullptr, "Invalid shape length"},
      {"start outside", ints({4}), nullptr, "argMax - box out of range"},
      {"end past the rows", nullptr, ints({4}), "argMax - box out of range"},
      {"end past the columns", nullptr, ints({3, 5}), "argMax - box out of range"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    Dyn found = list({});
    // A refused box must leave the list empty, so the checks have to run before the first
    // coordinate is appended.
    EXPECT_EQ(errorOf([&] { tdArgExtreme(t, f.start, f.end, found, true); }), f.message);
    EXPECT_TRUE(entries(found).empty());
  }
  EXPECT_EQ(errorOf([&] { tdArgExtreme(t, nullptr, ints({3, 5}), list({}), false); }), "argMin - box out of range");
  // The end of 9 is out of range as well, but the axis count is reported, so that check comes
  // before the box check.
  EXPECT_EQ(errorOf([&] { tdArgExtreme(tdFromDynamic(nullptr, Float32, ints({1, 1, 1, 1})), nullptr, ints({9}), list({}),
                                       true); }),
            "argMax only implemented on dimensions 1,2 or 3");
}

TEST_F(ArithmeticPrims, ArgRowExtremeAnswersTheColumnWithinTheRow) {
  Dyn t = tensor(Float32, {2, 3}, {1, 5, 5, 7, 2, 7});
  // Row 1 is {7, 2, 7}: the answer is column 0 of that row, not element 3 of the whole tensor.
  EXPECT_EQ(tdArgRowExtreme(t, 1, true), 0);
  EXPECT_EQ(tdArgRowExtreme(t, 1, false), 1);
  EXPECT_EQ(tdArgRowExtreme(t, 0, true), 1);  // the first of two equal maxima
  EXPECT_EQ(tdArgRowExtreme(t, 0, false), 0);

  Dyn line = tensor(Float32, {3}, {1, 2, 3});
  for (const auto& [name, target, row] : {std::tuple{"one axis", line, 0}, std::tuple{"row -1", t, -1},
                                          std::tuple{"row past the end", t, 2}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf([&] { tdArgRowExtreme(target, row, true); }), "argRowExtreme - bad row");
  }
}

}  // namespace
