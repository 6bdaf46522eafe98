// The vector form of the filter half pass against the plain kernel, bit for
// bit, over every type pair, line lengths around the vector blocks and the
// borders, several half-widths and channel counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/filter/FilterHalf.h"
#include "tessel/native/filter/FilterHalfVector.h"

namespace tessel {
namespace {

const TensorType kServed[] = {TensorType::s8,  TensorType::u8,  TensorType::s16, TensorType::u16, TensorType::s32,
                              TensorType::u32, TensorType::s64, TensorType::u64, TensorType::f32, TensorType::f64};

// Random source bytes that are valid values of `type`, with extremes mixed in
// for the floating types (large, tiny, negative zero, NaN, infinity).
std::vector<uint8_t> sourceBytes(TensorType type, size_t count, std::mt19937_64& rng) {
  const size_t size = static_cast<size_t>(elementSizeOf(type));
  std::vector<uint8_t> bytes(count * size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const double specials[] = {0.0, -0.0, 1e300, -1e-300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 3e9, -5e18, 2e19};
  for (size_t i = 0; i < count; ++i) {
    double v = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 7.0;
    if (rng() % 16 == 0) v = specials[rng() % std::size(specials)];
    if (type == TensorType::f32) {
      const float f = static_cast<float>(v);
      std::memcpy(&bytes[i * size], &f, size);
    } else if (type == TensorType::f64) {
      std::memcpy(&bytes[i * size], &v, size);
    }
  }
  return bytes;
}

// Floating results that are NaN made one NaN: which NaN operand an addition
// passes on (its sign, its payload) depends on the order in which the
// compiler hands the operands to the instruction, in the plain kernel as in
// the vector one; every other result must match bit for bit.
template <class F>
void filterVectorSameNanOf(std::vector<uint8_t>& bytes) {
  for (size_t k = 0; k + sizeof(F) <= bytes.size(); k += sizeof(F)) {
    F v;
    std::memcpy(&v, &bytes[k], sizeof(F));
    if (!std::isnan(v)) continue;
    v = std::numeric_limits<F>::quiet_NaN();
    std::memcpy(&bytes[k], &v, sizeof(F));
  }
}
void filterVectorSameNan(std::vector<uint8_t>& bytes, TensorType type) {
  if (type == TensorType::f32) filterVectorSameNanOf<float>(bytes);
  if (type == TensorType::f64) filterVectorSameNanOf<double>(bytes);
}

TEST(FilterHalfVector, EveryTypePairMatchesThePlainKernelBitForBit) {
  if (!cpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
  std::mt19937_64 rng(23);
  struct Shape {
    int32_t rows, n, channels, h;
  } shapes[] = {{2, 3, 1, 1}, {3, 1, 1, 2}, {2, 4, 2, 2}, {2, 11, 1, 5}, {3, 12, 1, 5}, {2, 37, 3, 5},
                {1, 16 + 10, 1, 5}, {2, 70, 1, 3}, {1, 33, 2, 16}, {2, 21, 1, 1},
                {35, 9, 1, 2}, {7, 13, 3, 2}, {3, 6, 20, 1},
                {67, 65, 1, 5}, {13, 81, 3, 3}, {9, 47, 2, 4},
                {40, 23, 1, 5}, {2, 8, 33, 1},
                {5, 2 * 5 + 64 + 3 * 8 + 7, 1, 5}, {3, 2 * 16 + 128 + 8, 1, 16},
                // Blocks of 16 one-channel rows moved eight by eight, with a
                // block of one row and positions left over.
                {33, 27, 1, 5}, {16, 40, 1, 2},
                // Blocks of 16 three-channel rows packed eight rows a
                // position at a time (the source's last tuple moved alone),
                // shorter blocks.
                {8, 30, 3, 5}, {17, 26, 3, 5}, {24, 9, 3, 4}, {40, 12, 3, 2},
                // Channel counts whose blocks leave a register partly used
                // or take one row (40 lanes for 20 channels, 33 for 33).
                {9, 25, 5, 3}, {5, 19, 20, 2}, {3, 14, 33, 1}, {2, 12, 64, 2}};
  // Eight lanes to a register where the processor has AVX-512, then four.
  for (const bool avx512 : {true, false})
  for (const TensorType s : kServed)
    for (const TensorType d : kServed)
      for (const Shape& sh : shapes) {
        ScopedProcessorFeatureMask mask({true, true, avx512});
        SCOPED_TRACE(testing::Message() << typeCode(s) << " -> " << typeCode(d) << " rows " << sh.rows << " n "
                                        << sh.n << " channels " << sh.channels << " h " << sh.h << " AVX-512 "
                                        << cpuHasAvx512f());
        const size_t count = static_cast<size_t>(sh.rows) * sh.n * sh.channels;
        const std::vector<uint8_t> src = sourceBytes(s, count, rng);
        std::vector<double> filter(static_cast<size_t>(2 * sh.h + 1)), norm(static_cast<size_t>(sh.n));
        for (auto& f : filter) f = std::ldexp(static_cast<double>(rng() % 100000), -16) - 0.3;
        for (auto& f : norm) f = 1.0 / (1.0 + static_cast<double>(rng() % 1000));
        const size_t dsize = static_cast<size_t>(elementSizeOf(d));
        std::vector<uint8_t> plain(count * dsize, 0xA5), vector(count * dsize, 0x5A);
        FilterHalfJob job;
        job.src = src.data();
        job.filter = filter.data();
        job.norm = norm.data();
        job.h = sh.h;
        job.rows = sh.rows;
        job.n = sh.n;
        job.channels = sh.channels;
        job.dst = plain.data();
        findFilterHalfKernel(s, d)(job);
        job.dst = vector.data();
        findFilterHalfVectorKernel(s, d)(job);
        filterVectorSameNan(plain, d);
        filterVectorSameNan(vector, d);
        ASSERT_EQ(plain, vector);
      }
}

// The destination at every element offset within a cache line: where the
// runs of a position fill whole lines, the first block is shortened so the
// later ones start on a line.
TEST(FilterHalfVector, EveryDestinationAlignmentMatchesThePlainKernel) {
  if (!cpuHasAvx()) GTEST_SKIP() << "no AVX on this processor";
  std::mt19937_64 rng(29);
  for (const bool avx512 : {true, false})
    for (const int32_t channels : {1, 3})
      for (int64_t offset = 0; offset < 16; ++offset) {
        ScopedProcessorFeatureMask mask({true, true, avx512});
        SCOPED_TRACE(testing::Message() << "channels " << channels << " offset " << offset << " AVX-512 "
                                        << cpuHasAvx512f());
        const int32_t rows = 48, n = 21, h = 3;
        const size_t count = static_cast<size_t>(rows) * n * channels;
        std::vector<float> src(count);
        for (auto& v : src) v = static_cast<float>(static_cast<int64_t>(rng() % 20001) - 10000) / 13.0f;
        std::vector<double> filter(2 * h + 1), norm(n);
        for (auto& f : filter) f = std::ldexp(static_cast<double>(rng() % 100000), -16) - 0.3;
        for (auto& f : norm) f = 1.0 / (1.0 + static_cast<double>(rng() % 1000));
        alignas(64) static float plain[48 * 21 * 3 + 16], vector[48 * 21 * 3 + 16];
        std::fill(std::begin(plain), std::end(plain), 1.0f);
        std::fill(std::begin(vector), std::end(vector), 1.0f);
        FilterHalfJob job{src.data(), plain + offset, filter.data(), norm.data(), h, rows, n, channels};
        findFilterHalfKernel(TensorType::f32, TensorType::f32)(job);
        job.dst = vector + offset;
        findFilterHalfVectorKernel(TensorType::f32, TensorType::f32)(job);
        ASSERT_EQ(0, std::memcmp(plain, vector, sizeof(plain)));
      }
}

TEST(FilterHalfVector, SameTableAsThePlainKernels) {
  EXPECT_EQ(findFilterHalfVectorKernel(TensorType::f16, TensorType::f32), nullptr);
  EXPECT_EQ(findFilterHalfVectorKernel(TensorType::f32, TensorType::f16), nullptr);
  EXPECT_EQ(findFilterHalfVectorKernel(TensorType::u8, TensorType::s8),
            findFilterHalfVectorKernel(TensorType::u8, TensorType::u8));
  EXPECT_NE(selectFilterHalfKernel(TensorType::f32, TensorType::f32), nullptr);
  EXPECT_EQ(selectFilterHalfKernel(TensorType::f32, TensorType::f16), nullptr);
}

}  // namespace
}  // namespace tessel
