// Axis permutation copies: the scalar nested-loop oracle against the kernels.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "tessel/native/kernels/PermuteCopy.h"

namespace tessel {
namespace {

using I64 = std::vector<int64_t>;

// Row-major strides in elements, filled from the last axis back: {2, 3, 4} gives {12, 4, 1}. The
// loop test runs before the decrement, so i stops at 1 and an empty list is never indexed.
I64 denseStrides(const I64& dims) {
  I64 s(dims.size(), 1);
  for (size_t i = dims.size(); i-- > 1;) s[i - 1] = s[i] * dims[i];
  return s;
}

// The reference: walks every output index and computes the source offset.
template <class T>
std::vector<T> permuteOracle(const std::vector<T>& src, const I64& dims, const I64& strides, const I64& perm) {
  const size_t n = perm.size();
  I64 outDims(n);
  int64_t count = 1;
  // perm[k] names the source axis that becomes output axis k. A zero length makes count 0, so the
  // loop below never divides by it.
  for (size_t k = 0; k < n; ++k) count *= (outDims[k] = dims[static_cast<size_t>(perm[k])]);
  std::vector<T> out(static_cast<size_t>(count));
  I64 idx(n, 0);
  for (int64_t o = 0; o < count; ++o) {
    int64_t rest = o, offset = 0;
    // Peels the output index apart from the last axis, which varies fastest. For dims {2, 3} with
    // perm {1, 0}, o = 3 gives idx {1, 1} and offset 3 + 1 = 4, so out[3] is src[4].
    for (size_t k = n; k-- > 0;) {
      idx[k] = rest % outDims[k];
      rest /= outDims[k];
      offset += idx[k] * strides[static_cast<size_t>(perm[k])];
    }
    out[static_cast<size_t>(o)] = src[static_cast<size_t>(offset)];
  }
  return out;
}

TEST(PermuteCopy, TransposeOfTwoByThree) {
  const std::vector<int32_t> src{1, 2, 3, 4, 5, 6};
  std::vector<int32_t> out(6, 0);
  const I64 dims{2, 3}, strides{3, 1}, perm{1, 0};
  // Strides are those of the source, in source axis order and counted in elements; the last
  // argument is the number of axes.
  PermuteCopy<b32>::run(src.data(), out.data(), dims.data(), strides.data(), perm.data(), 2);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
}

TEST(PermuteCopy, IdentityAndSingleAxisAreExactCopies) {
  std::vector<uint16_t> src(24);
  std::iota(src.begin(), src.end(), 100);
  std::vector<uint16_t> out(24, 0);
  const I64 dims{2, 3, 4}, strides = denseStrides(dims), perm{0, 1, 2};
  PermuteCopy<b16>::run(src.data(), out.data(), dims.data(), strides.data(), perm.data(), 3);
  EXPECT_EQ(out, src);

  std::vector<uint16_t> flat(24, 0);
  const I64 one{24}, unit{1}, p0{0};
  PermuteCopy<b16>::run(src.data(), flat.data(), one.data(), unit.data(), p0.data(), 1);
  EXPECT_EQ(flat, src);
}

TEST(PermuteCopy, ChannelsLastToChannelsFirst) {
  const int64_t H = 3, W = 4, C = 5;
  std::vector<uint8_t> src(static_cast<size_t>(H * W * C));
  std::iota(src.begin(), src.end(), 0);
  // The source holds 0 to 59, so a byte left at 0xEE cannot pass for a copied one.
  std::vector<uint8_t> out(src.size(), 0xEE);
  const I64 dims{H, W, C}, strides = denseStrides(dims), perm{2, 0, 1};
  PermuteCopy<b8>::run(src.data(), out.data(), dims.data(), strides.data(), perm.data(), 3);
  // The expected positions are spelled out here instead of coming from permuteOracle. With strides
  // {20, 5, 1}, output element 12 (c = 1, h = w = 0) must be source element 1.
  for (int64_t c = 0; c < C; ++c)
    for (int64_t h = 0; h < H; ++h)
      for (int64_t w = 0; w < W; ++w)
        ASSERT_EQ(out[static_cast<size_t>(c * H * W + h * W + w)], src[static_cast<size_t>(h * W * C + w * C + c)]);
}

// Every permutation of up to five axes, for every member, against the oracle;
// one source is read through non-dense strides (a sub-block of a larger array).
TEST(PermuteCopy, AllPermutationsMatchOracle) {
  // Lengths above a tile (8 to 64 elements) exercise the tiled form's
  // partial last tile.
  const I64 shapes[] = {{3, 2}, {2, 3, 4}, {2, 1, 3, 2}, {2, 3, 1, 2, 3}, {3, 70}, {2, 19, 3}, {5, 2, 67}};
  for (const I64& dims : shapes) {
    const size_t n = dims.size();
    I64 strides = denseStrides(dims);
    int64_t count = strides[0] * dims[0];
    std::vector<uint64_t> src64(static_cast<size_t>(count));
    // The 64-bit values are all distinct and nonzero, so a misplaced or unwritten element shows.
    // The byte copy below keeps only the low byte, 8 * (i + 1) modulo 256, which repeats every 32
    // elements.
    for (size_t i = 0; i < src64.size(); ++i) src64[i] = 0x0102030405060708ull * (i + 1);
    I64 perm(n);
    // std::next_permutation reaches every order only when it starts from the sorted one. It
    // returns false on wrapping back to it, so the do-while runs the identity first and then the
    // rest.
    std::iota(perm.begin(), perm.end(), 0);
    do {
      SCOPED_TRACE(::testing::PrintToString(dims) + " perm " + ::testing::PrintToString(perm));
      std::vector<uint64_t> out64(src64.size());
      PermuteCopy<b64>::run(src64.data(), out64.data(), dims.data(), strides.data(), perm.data(),
                            static_cast<int32_t>(n));
      ASSERT_EQ(out64, permuteOracle(src64, dims, strides, perm));

      std::vector<uint8_t> src8(src64.begin(), src64.end()), out8(src8.size());
      PermuteCopy<b8>::run(src8.data(), out8.data(), dims.data(), strides.data(), perm.data(),
                           static_cast<int32_t>(n));
      ASSERT_EQ(out8, permuteOracle(src8, dims, strides, perm));
    } while (std::next_permutation(perm.begin(), perm.end()));
  }

  // Strided source: the [2, 3] block at the origin of a [4, 5] array.
  std::vector<double> big(20);
  std::iota(big.begin(), big.end(), 0.0);
  // The rows start at elements 0 and 5, so the block is 0 1 2 / 5 6 7. Strides derived from dims
  // would be {3, 1} and would start the second row at 3.
  const I64 dims{2, 3}, strides{5, 1}, perm{1, 0};
  std::vector<double> out(6);
  PermuteCopy<f64>::run(big.data(), out.data(), dims.data(), strides.data(), perm.data(), 2);
  EXPECT_EQ(out, permuteOracle(big, dims, strides, perm));
  // The literal result checks the oracle as well as the kernel.
  EXPECT_EQ(out, (std::vector<double>{0, 5, 1, 6, 2, 7}));
}

TEST(PermuteCopy, FloatBitsMoveUnchanged) {
  const uint32_t bits[] = {0x7FC12345u, 0xFFA00001u, 0x7F800001u /* signalling */, 0x80000000u, 0x3F800000u, 0x00000001u};
  std::vector<float> src(6);
  // The patterns are copied in as bytes, because passing a signalling NaN through a floating-point
  // conversion could set its quiet bit.
  for (size_t i = 0; i < 6; ++i) std::memcpy(&src[i], &bits[i], 4);
  std::vector<float> out(6);
  const I64 dims{2, 3}, strides{3, 1}, perm{1, 0};
  PermuteCopy<f32>::run(src.data(), out.data(), dims.data(), strides.data(), perm.data(), 2);
  const size_t from[] = {0, 3, 1, 4, 2, 5};
  // Compared as integers, since NaN is unequal to itself and -0 equals +0 as floats. from[i] is
  // the source index of output element i.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), bits[from[i]]) << i;
}

TEST(PermuteCopy, ZeroLengthAxisWritesNothing) {
  std::vector<uint32_t> out(4, 7u);
  const uint32_t src[1] = {1};
  // The empty axis is the middle one, so its neighbours still have nonzero lengths. The
  // single-axis call below covers a zero length with nothing around it.
  const I64 dims{2, 0, 3}, strides{0, 3, 1}, perm{2, 1, 0};
  PermuteCopy<b32>::run(src, out.data(), dims.data(), strides.data(), perm.data(), 3);
  const I64 none{0}, unit{1}, p0{0};
  PermuteCopy<b32>::run(src, out.data(), none.data(), unit.data(), p0.data(), 1);
  EXPECT_EQ(out, (std::vector<uint32_t>(4, 7u)));
}

TEST(PermuteCopy, DispatchByElementType) {
  const int64_t dims[] = {2, 2}, strides[] = {2, 1}, perm[] = {1, 0};
  const uint16_t half[] = {0x3C00, 0x7E01, 0x8000, 0xFC00};  // Float16 patterns
  uint16_t out[4] = {};
  EXPECT_TRUE(permuteCopyFor(TensorType::f16, half, out, dims, strides, perm, 2));
  EXPECT_EQ((std::vector<uint16_t>(out, out + 4)), (std::vector<uint16_t>{0x3C00, 0x8000, 0x7E01, 0xFC00}));
  // An element type without a copy is reported through the return value; out is not examined after
  // this call.
  EXPECT_FALSE(permuteCopyFor(tensorTypeFromCode(0x3000020), half, out, dims, strides, perm, 2));
}

}  // namespace
}  // namespace tessel
