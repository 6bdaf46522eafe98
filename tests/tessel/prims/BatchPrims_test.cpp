// The batch primitives through the built library: the row and column
// operations with their host arrays, the block copy, and the builders with
// the options each argument position fills.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "PrimTestSupport.h"

namespace {

using namespace primtest;

// Drives row, column, slice and builder operations on small tensors and compares the values read
// back with hand-worked ones or with a second build that must give the same map. The fixture adds
// nothing to its base; the helpers carry the setup. transformRecord and filled make inputs, while
// buildBatchWith, objectsWith and pointsWith each make a fresh target, run one build and return
// its values, so no build sees what an earlier one wrote. For object and point maps a build that
// must differ is checked too, since equal maps alone would not show that the arguments count.
class BatchPrims : public PrimTest {};

using Values = std::vector<double>;

// A transform record as the program hands it over.
Dyn transformRecord(double m00, double m01, double m10, double m11, double tx, double ty) {
  Dyn r = hostrt::makeObject();
  const char* names[] = {"m00", "m01", "m10", "m11", "tx", "ty"};
  const double v[] = {m00, m01, m10, m11, tx, ty};
  for (int i = 0; i < 6; ++i) hostrt::setField(r, names[i], hostrt::makeFloat(v[i]));
  return r;
}
Dyn identityRecord() { return transformRecord(1, 0, 0, 1, 0, 0); }

Dyn filled(int type, std::vector<int32_t> shape, double value) {
  // The element count starts at 1 and is multiplied up before shape is moved into the call: {2, 3,
  // 1} gives 6 copies of the value.
  size_t n = 1;
  for (int32_t s : shape) n *= static_cast<size_t>(s);
  return tensor(type, std::move(shape), Values(n, value));
}

TEST_F(BatchPrims, RowsAndColumnsUseTheArrayStorageAndLength) {
  Dyn t = tensor(Float32, {2, 3}, {1, 5, 2, 7, 0, 3});
  Dyn best = ints({-1, -1});
  tdGetArgMaxInts(t, best);
  EXPECT_EQ(items<hostrt::IntArray>(best), (std::vector<int32_t>{1, 0}));
  // The array's length sets how many rows are answered: with one entry only row 0 is searched, and
  // its largest value, 5, is in column 1.
  Dyn firstRowOnly = ints({-1});
  tdGetArgMaxInts(t, firstRowOnly);
  EXPECT_EQ(items<hostrt::IntArray>(firstRowOnly), (std::vector<int32_t>{1}));

  Dyn column = floats({0, 0});
  // Column 2 holds 2 and 3, and each is multiplied and then shifted: 2 x 2 + 1 = 5 and 3 x 2 + 1 =
  // 7.
  tdGetColumnFloats(t, column, 2, 2.0, 1.0);
  EXPECT_EQ(items<hostrt::FloatArray>(column), (std::vector<float>{5, 7}));

  Dyn weighted = floats({0, 0});
  tdGetColumnWeighted(t, weighted, tensor(Float32, {3}, {1, 2, 3}));
  EXPECT_EQ(items<hostrt::FloatArray>(weighted), (std::vector<float>{17, 10}));

  Dyn hot = filled(Float32, {2, 4}, 9);
  // Column 0 lies before the offset of 1 and keeps its 9; the three columns from 1 on are
  // overwritten. Label 2 of the first row sets column 1 + 2 = 3.
  tdSetHot(hot, ints({2, 0}), 1, 3);
  EXPECT_EQ(valuesOf(hot), (Values{9, 0, 0, 1, 9, 0, 0, 0}));

  Dyn single = filled(Float32, {1, 2}, 9);
  tdSetColumn(single, floats({3}), 1, 1, 2.0, 1.0, 1);
  EXPECT_EQ(valuesOf(single), (Values{9, 1}));
}

TEST_F(BatchPrims, ArraysWithoutTheExpectedStorageAreRefused) {
  Dyn t = tensor(Float32, {2, 3}, {1, 5, 2, 7, 0, 3});
  Dyn w = tensor(Float32, {3}, {1, 1, 1});
  struct Op {
    const char* message;
    std::function<void(const Dyn&)> call;
  } ops[] = {
      {"getArgMax - bad array", [&](const Dyn& a) { tdGetArgMaxInts(t, a); }},
      {"getColumn - bad array", [&](const Dyn& a) { tdGetColumnFloats(t, a, 0, 1, 0); }},
      {"getColumnWeighted - bad array", [&](const Dyn& a) { tdGetColumnWeighted(t, a, w); }},
      {"setColumn - bad array", [&](const Dyn& a) { tdSetColumn(t, a, 0, 2, 1, 0, 0); }},
      {"setHot - bad array", [&](const Dyn& a) { tdSetHot(t, a, 0, 2); }},
  };
  // Parallel to ops and in the same order: true where the operation takes an int array, false
  // where it takes a float array. An operation added above needs its entry here, as the loop
  // indexes both.
  const bool wantsInts[] = {true, false, false, false, true};
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(ops[i].message);
    // The array of the other kind is the nearest miss, so it is chosen per operation. The
    // remaining bad values, namely null, doubles, a list of boxed values and a bare number, are
    // wrong for all five.
    Dyn wrongTyped = wantsInts[i] ? floats({1, 1}) : ints({1, 1});
    for (const Dyn& bad : {Dyn(), wrongTyped, doubles({1, 1}), list({hostrt::makeInt(1)}), hostrt::makeInt(2)})
      EXPECT_EQ(errorOf([&] { ops[i].call(bad); }), ops[i].message) << hostrt::toText(bad);
    // An empty array is no rows.
    EXPECT_EQ(errorOf([&] { ops[i].call(wantsInts[i] ? ints({}) : floats({})); }), "");
  }
  // The refused calls and the empty arrays must have written nothing, although two of the
  // operations write to t when given a proper array.
  EXPECT_EQ(valuesOf(t), (Values{1, 5, 2, 7, 0, 3}));
  EXPECT_EQ(errorOf([&] { tdGetColumnWeighted(t, floats({0, 0}), nullptr); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdSetHot(nullptr, ints({1}), 0, 2); }), "object not a tensor");
}

TEST_F(BatchPrims, SetSliceReadsTheThreeListsAndNeedsASource) {
  Dyn dst = filled(Int32, {3, 3}, 0);
  Dyn src = tensor(Float32, {2, 2}, {1, 2, 3, 4});
  // The end is exclusive, so {1, 1} to {3, 3} is a 2 x 2 block in the lower right corner. Without
  // a source start the copy begins at the source's first element, and the Float32 values are
  // converted to the target's Int32.
  tdSetSlice(dst, ints({1, 1}), ints({3, 3}), src, nullptr);
  EXPECT_EQ(valuesOf(dst), (Values{0, 0, 0, 0, 1, 2, 0, 3, 4}));
  // With a source start of {1, 1} the single element copied is the 4; the rest of dst keeps what
  // the first copy wrote.
  tdSetSlice(dst, ints({0, 0}), ints({1, 1}), src, ints({1, 1}));
  EXPECT_EQ(valuesOf(dst), (Values{4, 0, 0, 0, 1, 2, 0, 3, 4}));
  EXPECT_EQ(errorOf([&] { tdSetSlice(dst, nullptr, nullptr, nullptr, nullptr); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdSetSlice(nullptr, nullptr, nullptr, src, nullptr); }), "object not a tensor");
}

// tdBuildBatch with every argument given: the base call writes
// (5 - 1) x 2 into channel 1 of slot 1 from source slot 1.
struct BatchArgs {
  int slot = 1, offset = 1, sourceSlot = 1, oneHot = 0, interp = 0, border = 1;
  Dyn transform = identityRecord();
  double transformScale = 1, gamma = 1;
  int scaling = 0;
  double alpha = 1, valueOffset = 1, valueScale = 2;
};

// The initial value matters only to cases that blend with what the target already holds. channels
// must leave room for the offset and, with one-hot labels, for every class.
Values buildBatchWith(const BatchArgs& a, Dyn source, double initial = 0, int channels = 2) {
  Dyn target = filled(Float32, {2, 2, 2, channels}, initial);
  tdBuildBatch(target, a.slot, a.offset, source, a.sourceSlot, a.oneHot, a.interp, a.border, a.transform,
               a.transformScale, a.gamma, a.scaling, a.alpha, a.valueOffset, a.valueScale);
  return valuesOf(target);
}

// Slot 0 holds 3 everywhere, slot 1 holds 5.
Dyn twoSlots() { return tensor(Float32, {2, 2, 2, 1}, {3, 3, 3, 3, 5, 5, 5, 5}); }

// Channel `channel` of slot `slot` of a [2, 2, 2, C] result.
Values plane(const Values& v, int slot, int channel, int channels = 2) {
  // Channels are interleaved, so neighbouring pixels of one channel lie `channels` apart. For slot
  // 1, channel 1 of 2 the indices are (4 + p) x 2 + 1, that is 9, 11, 13 and 15.
  Values out;
  for (int p = 0; p < 4; ++p) out.push_back(v[static_cast<size_t>((slot * 4 + p) * channels + channel)]);
  return out;
}

TEST_F(BatchPrims, BuildBatchFillsTheOptionsFromTheArgumentPositions) {
  const Values zeros(4, 0.0);
  BatchArgs base;
  Values v = buildBatchWith(base, twoSlots());
  EXPECT_EQ(plane(v, 1, 1), Values(4, 8.0));
  EXPECT_EQ(plane(v, 1, 0), zeros);
  EXPECT_EQ(plane(v, 0, 0), zeros);
  EXPECT_EQ(plane(v, 0, 1), zeros);

  BatchArgs first = base;
  // Source slot 0 holds 3, so the same offset and factor give (3 - 1) x 2 = 4.
  first.sourceSlot = 0;
  EXPECT_EQ(plane(buildBatchWith(first, twoSlots()), 1, 1), Values(4, 4.0));

  BatchArgs blend = base;  // ((5 - 1) x 2 - 10) x 0.5 + 10
  blend.alpha = 0.5;
  EXPECT_EQ(plane(buildBatchWith(blend, twoSlots(), 10), 1, 1), Values(4, 9.0));

  BatchArgs far = base;  // moved off the source: zero border gives 0, clamped the edge
  far.transform = transformRecord(1, 0, 0, 1, 50, 50);
  EXPECT_EQ(plane(buildBatchWith(far, twoSlots()), 1, 1), Values(4, 8.0));
  // Pixels outside the source end up as plain 0; the value offset and factor do not turn them into
  // (0 - 1) x 2 = -2.
  far.border = 0;
  EXPECT_EQ(plane(buildBatchWith(far, twoSlots()), 1, 1), zeros);
  // The zero border is still on, so getting 8 everywhere proves that the sampling is back inside
  // the source. Had the scale reached only the matrix part, the shift of 50 would still give
  // zeros.
  far.transformScale = 0;  // the translation scaled away too
  far.transform = transformRecord(0.5, 0, 0, 0.5, 50, 50);
  EXPECT_EQ(plane(buildBatchWith(far, twoSlots()), 1, 1), Values(4, 8.0));

  BatchArgs classes = base;
  classes.oneHot = 3;
  classes.offset = 0;
  // Slot 1 is labelled 2 throughout, so channel 2 of the three is set. The mark is a plain 1: the
  // base's value offset and factor, which would make it (1 - 1) x 2 = 0, do not apply.
  Dyn labels = tensor(Float32, {2, 2, 2, 1}, {0, 0, 0, 0, 2, 2, 2, 2});
  const Values hot = buildBatchWith(classes, labels, 0, 3);
  EXPECT_EQ(plane(hot, 1, 2, 3), Values(4, 1.0));
  EXPECT_EQ(plane(hot, 1, 0, 3), zeros);

  // UInt8 through the scaling table: 1/255 scaling, then a gamma curve.
  Dyn bytes = tensor(UInt8, {2, 2, 2, 1}, {0, 0, 0, 0, 51, 51, 51, 51});
  // The byte 51 becomes 51 / 255 = 0.2. The base's value offset and factor stay in the arguments
  // but do not act here, or the result would be (0.2 - 1) x 2 = -1.6.
  BatchArgs scaled = base;
  scaled.scaling = 2;
  const Values linear = plane(buildBatchWith(scaled, bytes), 1, 1);
  EXPECT_NEAR(linear[0], 0.2, 1e-6);
  // Only a change is asked for, not the curve's exact values.
  scaled.gamma = 2;
  EXPECT_NE(plane(buildBatchWith(scaled, bytes), 1, 1), linear);

  // Linear sampling halfway between two columns differs from nearest.
  Dyn ramp = tensor(Float32, {2, 2, 2, 1}, {0, 0, 0, 0, 0, 4, 0, 4});
  BatchArgs half = base;
  half.transform = transformRecord(1, 0, 0, 1, -0.5, 0);
  const Values nearest = plane(buildBatchWith(half, ramp), 1, 1);
  half.interp = 1;
  EXPECT_NE(plane(buildBatchWith(half, ramp), 1, 1), nearest);
}

TEST_F(BatchPrims, BuildBatchNeedsTheTargetAndTheSource) {
  Dyn target = filled(Float32, {2, 2, 2, 2}, 0);
  EXPECT_EQ(errorOf([&] { tdBuildBatch(target, 0, 0, nullptr, 0, 0, 0, 0, identityRecord(), 1, 1, 0, 1, 0, 1); }),
            "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdBuildBatch(nullptr, 0, 0, twoSlots(), 0, 0, 0, 0, identityRecord(), 1, 1, 0, 1, 0, 1); }),
            "object not a tensor");
}

TEST_F(BatchPrims, BuildRectOverwritesWithUnscaledValues) {
  Dyn image = filled(Float32, {2, 3, 1}, 3);
  // The target starts at 10 so that blending with the old content, or a pixel left unwritten,
  // would show up against the expected 3.
  Dyn target = filled(Float32, {2, 3, 1}, 10);
  tdBuildRect(target, image, 0, 1, identityRecord(), 1.0, 0);
  EXPECT_EQ(valuesOf(target), Values(6, 3.0));

  Dyn bytes = filled(UInt8, {2, 3, 1}, 51);
  // The last argument picks the scaling: with 0 the byte arrives as 51, with 2 in the next call as
  // 51 / 255 = 0.2.
  tdBuildRect(target, bytes, 1, 1, identityRecord(), 1.0, 0);
  EXPECT_EQ(valuesOf(target), Values(6, 51.0));
  tdBuildRect(target, bytes, 0, 1, identityRecord(), 1.0, 2);
  EXPECT_NEAR(valuesOf(target)[0], 0.2, 1e-6);

  // Border and transform scale from their positions.
  tdBuildRect(target, image, 0, 0, transformRecord(1, 0, 0, 1, 50, 50), 1.0, 0);
  EXPECT_EQ(valuesOf(target), Values(6, 0.0));
  tdBuildRect(target, image, 0, 1, transformRecord(1, 0, 0, 1, 50, 50), 1.0, 0);
  EXPECT_EQ(valuesOf(target), Values(6, 3.0));

  // Batch mode is off: a 4-axis target is refused by the image form's check.
  EXPECT_EQ(errorOf([&] { tdBuildRect(filled(Float32, {1, 2, 3, 1}, 0), image, 0, 0, identityRecord(), 1, 0); }),
            "buildRect - dest dimension should be 2 or 3");
  EXPECT_EQ(errorOf([&] { tdBuildRect(target, nullptr, 0, 0, identityRecord(), 1, 0); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdBuildRect(nullptr, image, 0, 0, identityRecord(), 1, 0); }), "object not a tensor");
}

TEST_F(BatchPrims, TrailingNumbersOfDuplicateAndMaskedValueChangeNothing) {
  Dyn source = tensor(Float32, {1, 2, 2, 1}, {1, 2, 3, 4});
  // The first round stores its 16 values, 8 from each builder, and the later rounds are compared
  // with them. The two outputs are joined so that one comparison covers both builders.
  Values first;
  for (double number : {0.0, 1.0, -7.5, 1e30}) {
    SCOPED_TRACE(number);
    Dyn dup = filled(Float32, {1, 2, 2, 2}, 0);
    tdBuildDuplicate(dup, 0, 0, source, number);
    Dyn masked = filled(Float32, {1, 2, 2, 2}, 0);
    tdBuildMaskedValue(masked, 0, 0, source, 6.0, number);
    Values both = valuesOf(dup);
    const Values m = valuesOf(masked);
    both.insert(both.end(), m.begin(), m.end());
    if (first.empty()) first = both;
    EXPECT_EQ(both, first);
  }
  // The masked value's source is optional.
  Dyn plane = filled(Float32, {1, 2, 2, 1}, 0);
  // With no source to mask by, the value 2 goes to every pixel.
  tdBuildMaskedValue(plane, 0, 0, nullptr, 2.0, 0.0);
  EXPECT_EQ(valuesOf(plane), Values(4, 2.0));
  EXPECT_EQ(errorOf([&] { tdBuildDuplicate(plane, 0, 0, nullptr, 0); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdBuildDuplicate(nullptr, 0, 0, source, 0); }), "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdBuildMaskedValue(nullptr, 0, 0, source, 1, 0); }), "object not a tensor");
}

// The target is large enough for the objects used here and starts at 0, so two calls can be
// compared element by element.
Values objectsWith(const Dyn& record, double scale, Values positions, double r1, double r2) {
  Dyn target = filled(Float32, {1, 12, 12, 1}, 0);
  tdBuildObjsPos(target, 0, 0, record, scale, doubles(std::move(positions)), r1, r2, 1.0);
  return valuesOf(target);
}

TEST_F(BatchPrims, BuildObjsPosPassesRadiiInTargetUnits) {
  // Positions and radii in input units of a transform that doubles: the
  // same as halved positions and radii through the identity.
  const Values halved = objectsWith(identityRecord(), 1, {3, 4, 8, 6}, 1.5, 2.5);
  // The record doubles and the positions and radii are twice the baseline's, so dividing by 2
  // gives back {3, 4, 8, 6}, 1.5 and 2.5. The next line reaches the same factor through the scale
  // argument with an identity record.
  EXPECT_EQ(objectsWith(transformRecord(2, 0, 0, 2, 0, 0), 1, {6, 8, 16, 12}, 3, 5), halved);
  EXPECT_EQ(objectsWith(identityRecord(), 2, {6, 8, 16, 12}, 3, 5), halved);
  // Same positions but radii left at 3 and 5: the map has to differ, or the equalities above would
  // not show that the radii are converted.
  EXPECT_NE(objectsWith(identityRecord(), 1, {3, 4, 8, 6}, 3, 5), halved);
  // An odd last value is ignored.
  EXPECT_EQ(objectsWith(identityRecord(), 1, {3, 4, 8, 6, 99}, 1.5, 2.5), halved);
  // Without a record the builders keep the identity.
  EXPECT_EQ(objectsWith(nullptr, 1, {3, 4, 8, 6}, 1.5, 2.5), halved);

  Dyn target = filled(Float32, {1, 4, 4, 1}, 0);
  // Positions must be a double array; a float array is refused rather than converted.
  EXPECT_EQ(errorOf([&] { tdBuildObjsPos(target, 0, 0, identityRecord(), 1, floats({1, 1}), 1, 2, 1); }),
            "buildObjsPos - bad array");
  EXPECT_EQ(errorOf([&] { tdBuildObjsPos(target, 0, 0, identityRecord(), 1, nullptr, 1, 2, 1); }),
            "buildObjsPos - bad array");
  EXPECT_EQ(errorOf([&] { tdBuildObjsPos(nullptr, 0, 0, identityRecord(), 1, doubles({1, 1}), 1, 2, 1); }),
            "object not a tensor");
}

TEST_F(BatchPrims, BuildObjsPosScaleIsTheSinglePrecisionLengthOfTheFirstRow) {
  // The radii are divided by the first row's length as a single-precision
  // value; a root kept in double precision gives other radii, and so other
  // kernel values, for lengths a float cannot hold exactly.  The point at
  // the origin maps to the origin through any of these records, so the
  // identity with the radii divided beforehand must give the same map.
  struct Case { float m00, m01; double scale; };
  const Case cases[] = {{0.3f, 0.0f, 1}, {0.7f, 0.0f, 1}, {0.3f, 0.4f, 1}, {1.0f, 0.0f, 0.45}, {1.3f, -0.2f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m00 << " " << c.m01 << " x " << c.scale);
    // The product is formed in double precision and then rounded to float. The order matters for
    // 1.0 x 0.45, which a float holds only approximately.
    const float m00 = static_cast<float>(c.m00 * c.scale), m01 = static_cast<float>(c.m01 * c.scale);
    // The squares, the sum and the root are all taken on floats, and only the finished length is
    // widened. Widening earlier would change the last digits and break the exact comparison below.
    const double g = static_cast<double>(std::sqrt(m00 * m00 + m01 * m01));
    const Values expected = objectsWith(identityRecord(), 1, {0, 0}, 1.0 / g, 2.0 / g);
    // The second row is the first turned by a right angle, so both rows have the same length and
    // the record only rotates and scales evenly.
    EXPECT_EQ(objectsWith(transformRecord(c.m00, c.m01, -c.m01, c.m00, 0, 0), c.scale, {0, 0}, 1, 2), expected);
  }
}

Values pointsWith(const Dyn& record, double scale, Values points) {
  Dyn target = filled(Float32, {1, 8, 8, 1}, 0);
  Dyn kernel = tensor(Float32, {3, 3}, {0, 1, 0, 1, 2, 1, 0, 1, 0});
  tdBuildPoints(target, 0, 0, kernel, record, scale, doubles(std::move(points)), 1.0);
  return valuesOf(target);
}

TEST_F(BatchPrims, BuildPointsMapsPairsThroughTheTransform) {
  const Values base = pointsWith(identityRecord(), 1, {2, 3, 5, 5});
  // Guards the comparisons below: if nothing were drawn, they would all be comparing blank maps.
  EXPECT_GT(*std::max_element(base.begin(), base.end()), 0);
  // The trailing 7 has no partner and is dropped, as only whole pairs make a point.
  EXPECT_EQ(pointsWith(identityRecord(), 1, {2, 3, 5, 5, 7}), base);
  EXPECT_EQ(pointsWith(nullptr, 1, {2, 3, 5, 5}), base);
  // Points at twice the coordinates come back to {2, 3} and {5, 5}, whether the factor 2 stands in
  // the record or, in the next line, in the scale argument.
  EXPECT_EQ(pointsWith(transformRecord(2, 0, 0, 2, 0, 0), 1, {4, 6, 10, 10}), base);
  EXPECT_EQ(pointsWith(transformRecord(1, 0, 0, 1, 0, 0), 2, {4, 6, 10, 10}), base);
  // Leaving out the second point must change the map, which shows that pairs after the first are
  // drawn too.
  EXPECT_NE(pointsWith(identityRecord(), 1, {2, 3}), base);

  Dyn target = filled(Float32, {1, 4, 4, 1}, 0);
  Dyn kernel = filled(Float32, {1, 1}, 1);
  EXPECT_EQ(errorOf([&] { tdBuildPoints(target, 0, 0, kernel, identityRecord(), 1, ints({1, 1}), 1); }),
            "buildPoints - bad array");
  EXPECT_EQ(errorOf([&] { tdBuildPoints(target, 0, 0, nullptr, identityRecord(), 1, doubles({1, 1}), 1); }),
            "object not a tensor");
  EXPECT_EQ(errorOf([&] { tdBuildPoints(nullptr, 0, 0, kernel, identityRecord(), 1, doubles({1, 1}), 1); }),
            "object not a tensor");
}

}  // namespace
