// The filter half pass against a plain double-precision reference, and its
// border, conversion and failure cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/InProcessNative.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

// Runs Tensor::runFilterHalf and compares the bytes it leaves in the destination with a reference
// worked out here. For random sources, referencePass sums weight times element literally, and
// storeReference turns each sum into destination bytes; randomTensor uses that same storeReference
// to write the source elements. The later tests use values small enough to work out by hand,
// covering the exchange of the first two axes, line borders, integer conversion and two passes in
// a row. The last test checks the failure messages and that a refused pass writes nothing.
const TensorType kServed[] = {TensorType::s8,  TensorType::u8,  TensorType::s16, TensorType::u16, TensorType::s32,
                              TensorType::u32, TensorType::s64, TensorType::u64, TensorType::f32, TensorType::f64};

// The bytes one value takes in `type`, written by the rules of the filter's
// destinations without the library's conversion helpers.
void storeReference(TensorType type, double v, uint8_t* out) {
  // Both powers of two are exact as doubles, so the range checks below have no rounding of their
  // own.
  const double two31 = 2147483648.0, two63 = 9223372036854775808.0;
  auto int32Bits = [&]() -> int64_t {  // through a signed 32-bit integer
    // The lower bound is open at -2^31 - 1 because truncation comes after the check: -2147483648.5
    // still becomes -2147483648. Writing the test negated sends NaN, which fails every comparison,
    // to INT32_MIN as well.
    if (!(v > -two31 - 1.0 && v < two31)) return INT32_MIN;
    return static_cast<int64_t>(std::trunc(v));
  };
  auto int64Bits = [&]() -> uint64_t {  // through a signed 64-bit integer
    // No extra 1.0 is needed below here, since doubles of this size have no fraction. NaN and
    // everything out of range give only the top bit, so their low 32 bits are zero.
    if (!(v >= -two63 && v < two63)) return uint64_t{1} << 63;
    return static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v)));
  };
  uint64_t bits = 0;
  switch (type) {
    case TensorType::s8:
    case TensorType::u8:
    case TensorType::s16:
    case TensorType::u16:
    case TensorType::s32:
      bits = static_cast<uint64_t>(int32Bits());
      break;
    // u32 takes the 64-bit route so that values from 2^31 up to 2^32 survive; the 32-bit route
    // would turn 3e9 into INT32_MIN. A negative value wraps: -1.5 truncates to -1 and its low four
    // bytes read 4294967295.
    case TensorType::u32:
    case TensorType::s64:
      bits = int64Bits();
      break;
    case TensorType::u64:
      // The upper half of the u64 range does not fit a signed integer, so 2^63 is taken off before
      // the cast and added back after it: 1.5 * 2^63 casts to 2^62 and ends as 3 * 2^62. From 2^64
      // up the result is the top bit alone. Negative values and NaN take the signed route.
      if (v >= two63 && v < 2 * two63)
        bits = static_cast<uint64_t>(static_cast<int64_t>(std::trunc(v - two63))) + (uint64_t{1} << 63);
      else if (v >= 2 * two63)
        bits = uint64_t{1} << 63;
      else
        bits = int64Bits();
      break;
    case TensorType::f32: {
      const float f = static_cast<float>(v);
      std::memcpy(out, &f, 4);
      return;
    }
    case TensorType::f64:
      std::memcpy(out, &v, 8);
      return;
    default:
      // FAIL returns from the function, which therefore has to return void; nothing is written to
      // `out` in that case.
      FAIL() << "unexpected type";
  }
  // The low byte of a type code is the element's width in bits, so 16 gives two bytes. Only
  // integer types get this far, as the floating cases have returned.
  const int size = (typeCode(type) & 0xff) / 8;
  for (int b = 0; b < size; ++b) out[b] = static_cast<uint8_t>(bits >> (8 * b));  // little-endian low bytes
}

template <class T>
double asDouble(T v) {
  // The branch is chosen at compile time, so the cast is never instantiated for Half. The macro in
  // readReference still needs a version for that type to compile.
  if constexpr (std::is_same_v<T, Half>)
    return 0.0;  // never a filter source
  else
    return static_cast<double>(v);
}

// `index` counts elements, not bytes. The copy through memcpy reads the element without asking for
// an aligned or correctly typed pointer.
double readReference(const Tensor& t, int64_t index) {
  const uint8_t* p = static_cast<const uint8_t*>(t.cpuRead()) + index * t.elementSize();
  switch (t.type()) {
#define READ_CASE(TAG, ELEM)                  \
  case TensorType::TAG: {                     \
    ELEM v;                                   \
    std::memcpy(&v, p, sizeof v);             \
    return asDouble(v);                       \
  }
    TESSEL_ELEMENT_TYPES(READ_CASE)
#undef READ_CASE
  }
  return 0.0;
}

// The destination bytes of the pass, computed literally: every output
// position sums the products over the places of the line in order.
std::vector<uint8_t> referencePass(const Tensor& src, TensorType dstType, const std::vector<double>& filter,
                                   const std::vector<double>& norm) {
  // The filter has to have the odd length 2h + 1 here, because the loop below reads weights 0 to
  // 2h; callers cut an even one down first.
  const int64_t h = (static_cast<int64_t>(filter.size()) - 1) / 2;
  const int64_t rows = src.shape()[0], n = src.shape()[1], channels = src.dims() == 3 ? src.shape()[2] : 1;
  const int size = (typeCode(dstType) & 0xff) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(rows * n * channels * size));
  for (int64_t i = 0; i < channels; ++i)
    for (int64_t j = 0; j < rows; ++j)
      for (int64_t l = 0; l < n; ++l) {
        // The products are added in rising order of `t`. Floating addition depends on order, so
        // summing another way could change the last bit and break the exact comparison.
        double sum = 0.0;
        for (int64_t t = 0; t <= 2 * h; ++t) {
          const int64_t place = l + t - h;
          // Places off the line add nothing: they are neither clamped to the edge nor mirrored.
          // Making up for the lost weight is left to `norm`.
          if (place < 0 || place >= n) continue;
          sum += readReference(src, (j * n + place) * channels + i) * filter[static_cast<size_t>(t)];
        }
        // The position along the line becomes the outer axis and the row the second one. With 2
        // rows of 3 and one channel, the element at row 1, position 0 is number 3 in the source
        // and number 1 in the output.
        storeReference(dstType, sum * norm[static_cast<size_t>(l)], &out[static_cast<size_t>(((l * rows + j) * channels + i) * size)]);
      }
  return out;
}

Ref<Tensor> randomTensor(TensorType type, const Shape& shape, std::mt19937& rng) {
  Ref<Tensor> t = new Tensor(type, shape);
  const bool isFloat = (typeCode(type) & KindFloat) != 0, isSigned = (typeCode(type) & KindSigned) != 0;
  std::uniform_real_distribution<double> real(-300.0, 300.0);
  // The range fits every integer type served, down to s8 and u8, so source values are stored
  // without wrapping.
  std::uniform_int_distribution<int> integer(isSigned ? -128 : 0, 127);
  uint8_t* p = t->cpuWrite<uint8_t>();
  for (int64_t k = 0; k < t->elementCount(); ++k) {
    // Eight bytes hold the widest element; only the first elementSize of them are copied out.
    std::vector<uint8_t> bytes(8);
    storeReference(type, isFloat ? real(rng) : integer(rng), bytes.data());
    std::memcpy(p + k * t->elementSize(), bytes.data(), static_cast<size_t>(t->elementSize()));
  }
  return t;
}

void runPass(const Tensor& src, const Ref<Tensor>& dst, const std::vector<double>& filter,
             const std::vector<double>& norm) {
  // The half-width is rounded down, so 4 weights give 1 and the pass is to use three of them. The
  // length of `norm` goes along because a count below the line length is refused.
  src.runFilterHalf(dst, filter.data(), norm.data(), static_cast<int32_t>((filter.size() - 1) / 2),
                    static_cast<int64_t>(norm.size()));
}

std::vector<uint8_t> bytesOf(const Tensor& t) {
  // The bytes are copied out, so the result serves as a snapshot that later writes to the tensor
  // cannot change.
  const uint8_t* p = t.cpuRead<uint8_t>();
  return std::vector<uint8_t>(p, p + t.byteSize());
}

struct ShapeCase {
  Shape shape;
  int filterLength;
};

TEST(FilterHalf, EveryTypePairMatchesThePlainSumBitForBit) {
  testhost::connectInProcess();
  // The shapes include lines shorter than the filter: a line of 2 under 7 weights loses weights at
  // both positions. The last case has an even number of weights.
  const ShapeCase cases[] = {{{2, 3}, 3}, {{5, 4, 2}, 5}, {{3, 2, 1}, 7}, {{4, 1}, 5}, {{1, 1, 3}, 3}, {{3, 9}, 4}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> weight(-1.5, 1.5);
  for (TensorType s : kServed)
    for (TensorType d : kServed)
      for (const ShapeCase& c : cases) {
        SCOPED_TRACE(std::to_string(typeCode(s)) + " -> " + std::to_string(typeCode(d)) + ", n " +
                     std::to_string(c.shape[1]) + ", taps " + std::to_string(c.filterLength));
        Ref<Tensor> src = randomTensor(s, c.shape, rng);
        std::vector<double> filter(static_cast<size_t>(c.filterLength)), norm(static_cast<size_t>(c.shape[1]));
        for (double& w : filter) w = weight(rng);
        for (double& f : norm) f = weight(rng) * 3.0;
        // The destination is one flat axis with the source's element count, so the comparison
        // covers the order in which elements are laid out, not a destination shape.
        Ref<Tensor> big = new Tensor(d, {src->elementCount()});
        runPass(*src, big, filter, norm);
        // An even-length filter leaves its last weight out.
        std::vector<double> used(filter.begin(), filter.begin() + ((c.filterLength - 1) / 2) * 2 + 1);
        EXPECT_EQ(bytesOf(*big), referencePass(*src, d, used, norm));
      }
}

std::vector<double> valuesOf(const Tensor& t) {
  std::vector<double> v;
  for (int64_t k = 0; k < t.elementCount(); ++k) v.push_back(t.getAsDouble(static_cast<uint64_t>(k)));
  return v;
}

Ref<Tensor> float64Tensor(const Shape& shape, const std::vector<double>& values) {
  return new Tensor(TensorType::f64, shape, values.data());
}

TEST(FilterHalf, WeightsZeroOneZeroTransposeTheSource) {
  testhost::connectInProcess();
  Ref<Tensor> src = float64Tensor({2, 3}, {1, 2, 3, 4, 5, 6});
  Ref<Tensor> dst = new Tensor(TensorType::f64, {3, 2});
  runPass(*src, dst, {0, 1, 0}, {1, 1, 1});
  EXPECT_EQ(valuesOf(*dst), (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

TEST(FilterHalf, BordersDropTheWeightsOffTheLine) {
  testhost::connectInProcess();
  Ref<Tensor> src = float64Tensor({1, 5}, {1, 1, 1, 1, 1});
  Ref<Tensor> dst = new Tensor(TensorType::f64, {5, 1});
  // At position 0 the first two weights fall off the line, leaving 100 + 1000 + 10000 = 11100; at
  // position 4 the last two do, leaving 1 + 10 + 100 = 111. Distinct powers of ten show which
  // weights were used.
  runPass(*src, dst, {1, 10, 100, 1000, 10000}, {1, 1, 1, 1, 1});
  EXPECT_EQ(valuesOf(*dst), (std::vector<double>{11100, 11110, 11111, 1111, 111}));

  Ref<Tensor> single = float64Tensor({1, 1}, {3});
  Ref<Tensor> out = new Tensor(TensorType::f64, {1, 1});
  // Only the middle weight meets the single element: 3 * 2 * 0.5 = 3.
  runPass(*single, out, {7, 2, 9}, {0.5});
  EXPECT_EQ(valuesOf(*out), (std::vector<double>{3}));
}

TEST(FilterHalf, IntegerDestinationsTruncateAndKeepTheLowBits) {
  testhost::connectInProcess();
  const double two63 = 9223372036854775808.0;
  // Four lines of one element each, so NaN stays in its own line.
  Ref<Tensor> src = float64Tensor({4, 1}, {254.99, 300.7, -1.5, std::nan("")});
  struct Case {
    TensorType type;
    std::vector<double> expected;
  } cases[] = {
      {TensorType::u8, {254, 44, 255, 0}},
      {TensorType::s8, {-2, 44, -1, 0}},
      {TensorType::u32, {254, 300, 4294967295.0, 0}},  // through 64 bits
      {TensorType::s64, {254, 300, -1, -9223372036854775808.0}},
      {TensorType::s32, {254, 300, -1, -2147483648.0}},
      {TensorType::s16, {254, 300, -1, 0}},
  };
  // For u8, 300.7 truncates to 300, which is 0x12C, and keeps the low byte 0x2C = 44. As s8, 254
  // reads back as -2. NaN becomes INT32_MIN, whose low one or two bytes are zero, hence the 0 for
  // the narrow types.
  for (const Case& c : cases) {
    SCOPED_TRACE(typeCode(c.type));
    Ref<Tensor> dst = new Tensor(c.type, {1, 4});
    runPass(*src, dst, {0, 1, 0}, {1});
    EXPECT_EQ(valuesOf(*dst), c.expected);
  }
  Ref<Tensor> big = float64Tensor({1, 3}, {two63, two63 + 4096.0, 1.5 * two63});
  Ref<Tensor> dst = new Tensor(TensorType::u64, {3, 1});
  runPass(*big, dst, {0, 1, 0}, {1, 1, 1});
  // Read as integers, because a comparison in double could not tell neighbouring values of this
  // size apart. The source values are exact: doubles just above 2^63 are 2048 apart, so adding
  // 4096 is not lost.
  const uint64_t* u = dst->cpuRead<uint64_t>();
  EXPECT_EQ(u[0], uint64_t{1} << 63);
  EXPECT_EQ(u[1], (uint64_t{1} << 63) + 4096);
  EXPECT_EQ(u[2], (uint64_t{3} << 62));
}

TEST(FilterHalf, TwoNormalisedPassesKeepAConstantImage) {
  testhost::connectInProcess();
  const int64_t height = 7, width = 12, channels = 2;
  std::vector<float> values(static_cast<size_t>(height * width * channels), 0.8f);
  Ref<Tensor> image = new Tensor(TensorType::f32, {height, width, channels}, values.data());
  std::vector<double> taps;
  for (int t = -5; t <= 5; ++t) taps.push_back(std::exp(-t * t / (2 * 2.2 * 2.2)));
  // Each factor is one over the sum of the weights that stay on the line, so the weights in effect
  // add up to 1 at every position. With a height of 7 and 11 weights, every position in the second
  // pass loses some.
  auto normsFor = [&](int64_t n) {
    std::vector<double> norm;
    for (int64_t l = 0; l < n; ++l) {
      double sum = 0;
      for (int64_t t = 0; t < 11; ++t)
        if (l + t - 5 >= 0 && l + t - 5 < n) sum += taps[static_cast<size_t>(t)];
      norm.push_back(1.0 / sum);
    }
    return norm;
  };
  // A pass exchanges the first two axes, so the intermediate image is width by height and the
  // second pass brings the original layout back.
  Ref<Tensor> across = new Tensor(TensorType::f32, {width, height, channels});
  runPass(*image, across, taps, normsFor(width));
  Ref<Tensor> back = new Tensor(TensorType::f32, {height, width, channels});
  runPass(*across, back, taps, normsFor(height));
  for (double v : valuesOf(*back)) EXPECT_NEAR(v, 0.8, 1e-6);
}

TEST(FilterHalf, FailuresLeaveTheDestinationUntouched) {
  // All cases share these arrays. The norm count is passed separately, so the case with a short
  // norm claims 2 entries while the array still holds 3.
  const std::vector<double> filter{1, 2, 1}, norm{1, 1, 1};
  struct Case {
    const char* name;
    Shape srcShape;
    TensorType srcType, dstType;
    int64_t dstCount, normCount;
    bool shared;
    std::string message;
  } cases[] = {
      {"one axis", {3}, TensorType::f32, TensorType::f32, 3, 3, false, "runFilterHalf - invalid dimension count"},
      {"four axes", {1, 3, 1, 1}, TensorType::f32, TensorType::f32, 3, 3, false,
       "runFilterHalf - invalid dimension count"},
      {"half source", {1, 3}, TensorType::f16, TensorType::f32, 3, 3, false, "runFilterHalf - unsupported type"},
      {"half destination", {1, 3}, TensorType::f32, TensorType::f16, 3, 3, false, "runFilterHalf - unsupported type"},
      {"shared storage", {1, 3}, TensorType::f32, TensorType::f32, 3, 3, true,
       "runFilterHalf - destination overlaps source"},
      {"small destination", {2, 3}, TensorType::f32, TensorType::f32, 5, 3, false,
       "runFilterHalf - destination too small"},
      {"short norm", {1, 3}, TensorType::f32, TensorType::f32, 3, 2, false, "runFilterHalf - bad norm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Tensor> src = new Tensor(c.srcType, c.srcShape);
    std::memset(src->cpuWrite(), 0x11, static_cast<size_t>(src->byteSize()));
    // The shared case builds the destination on the source's own storage, which the fill above has
    // already set; the other cases get storage of their own and a different fill.
    Ref<Tensor> dst = c.shared ? Ref<Tensor>(new Tensor(c.dstType, {c.dstCount}, src->data()))
                               : Ref<Tensor>(new Tensor(c.dstType, {c.dstCount}));
    if (!c.shared) std::memset(dst->cpuWrite(), 0x5a, static_cast<size_t>(dst->byteSize()));
    const std::vector<uint8_t> before = bytesOf(*dst);
    EXPECT_EQ(testhost::failureOf([&] { src->runFilterHalf(dst, filter.data(), norm.data(), 1, c.normCount); }),
              c.message);
    EXPECT_EQ(bytesOf(*dst), before);
  }
}

}  // namespace
}  // namespace tessel
