// Whole-tensor statistics and the mean over the channels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ReductionTestSupport.h"
#include "tessel/native/kernels/Statistics.h"

using namespace tessel;
using namespace redtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Statistics, ChannelMaximumAndMinimum) {
  // The last axis holds the channels and the elements are interleaved: channel 0 is 1 and 4,
  // channel 1 is 5 and 2, channel 2 is -3 and 7. The result is one f64 per channel, whatever the
  // source type.
  Ref<Tensor> t = tensorOf<s8>({2, 3}, {1, 5, -3, 4, 2, 7});
  Ref<Tensor> max = t->channelMax();
  EXPECT_EQ(max->type(), TensorType::f64);
  EXPECT_EQ(max->shape(), Shape{3});
  EXPECT_EQ(doublesOf(*max), (std::vector<double>{4, 5, 7}));
  EXPECT_EQ(doublesOf(*t->channelMin()), (std::vector<double>{1, 2, -3}));
  // With three axes the two leading ones are folded together, leaving one value per channel.
  Ref<Tensor> rgb = tensorOf<u8>({1, 2, 3}, {1, 9, 3, 4, 2, 8});
  EXPECT_EQ(doublesOf(*rgb->channelMax()), (std::vector<double>{4, 9, 8}));
  EXPECT_EQ(doublesOf(*rgb->channelMin()), (std::vector<double>{1, 2, 3}));
  // [4]: four channels of one element; [N, 1]: one channel.
  EXPECT_EQ(doublesOf(*tensorOf<f32>({4}, {3, -1, 2, 8})->channelMax()), (std::vector<double>{3, -1, 2, 8}));
  EXPECT_EQ(doublesOf(*tensorOf<u16>({4, 1}, {3, 1, 9, 8})->channelMax()), std::vector<double>{9});
  EXPECT_EQ(doublesOf(*tensorOf<f16>({4, 1}, {3, -1, 0.5, 8})->channelMin()), std::vector<double>{-1});
  // The second template argument supplies the values as uint64_t, since a double cannot hold 2^64
  // - 1. The f64 result rounds to 2^64; a signed reading would have made the element -1 and the
  // maximum 1.
  EXPECT_EQ(doublesOf(*tensorOf<u64, uint64_t>({2, 1}, {1, ~0ull})->channelMax()),
            std::vector<double>{18446744073709551616.0});
}

TEST(Statistics, ChannelNaNSeedStays) {
  // Channel 0 sees NaN, 5, -2 and channel 1 sees 1, NaN, 3. The first element seeds the result and
  // a comparison with NaN is false, so a NaN in first place is never replaced, while a later one
  // never replaces the seed.
  std::vector<double> got = doublesOf(*tensorOf<f32>({3, 2}, {kNaN, 1, 5, kNaN, -2, 3})->channelMax());
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(got[1], 3);
  got = doublesOf(*tensorOf<f64>({3, 2}, {kNaN, 1, 5, kNaN, -2, 3})->channelMin());
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(got[1], 1);
}

TEST(Statistics, ChannelsOfAnEmptyTensor) {
  // No elements to seed from: every channel holds 0.
  Ref<Tensor> t = new Tensor(TensorType::f32, Shape{0, 3});
  EXPECT_EQ(doublesOf(*t->channelMax()), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(t->channelMin()->elementCount(), 3);
  // Two rows of zero channels give a result with no elements, not a result filled with zeros.
  Ref<Tensor> noChannels = new Tensor(TensorType::u8, Shape{2, 0});
  EXPECT_EQ(noChannels->channelMax()->elementCount(), 0);
}

TEST(Statistics, ChannelKernelContinuesAcrossCalls) {
  // The channel index carries over when the elements arrive in pieces.
  Ref<Tensor> t = tensorOf<s32>({3, 3}, {1, 2, 3, 9, 0, 0, 0, 0, 9});
  ChannelStatsAccumulator acc;
  // Init must come before the first kernel call, since the kernels update the result and the
  // channel index held in the accumulator.
  ChannelStatsInit(acc, *t);
  const int32_t* p = t->cpuRead<int32_t>();
  // Four elements end one past a full row of three, so the index stands at 1 and the next call has
  // to start with channel 1. The caller advances the pointer itself; only the index is carried in
  // `acc`. Five more elements complete the third row and bring the index back to 0.
  ChannelMaxKernel<s32>(p, 4, acc);
  EXPECT_EQ(acc.index, 1);
  ChannelMaxKernel<s32>(p + 4, 5, acc);
  EXPECT_EQ(acc.index, 0);
  EXPECT_EQ(doublesOf(*acc.result), (std::vector<double>{9, 2, 9}));
}

TEST(Statistics, WholeTensorMaximumMinimumMean) {
  Ref<Tensor> t = tensorOf<s16>({2}, {1, 2});
  EXPECT_EQ(t->getMean(), 1.5);
  EXPECT_EQ(t->getMax(), 2);
  EXPECT_EQ(t->getMin(), 1);
  // The elements are compared as unsigned and returned as f64, so 2^64 - 1 comes back rounded to
  // 2^64. INT64_MIN below is a power of two in magnitude and converts exactly.
  EXPECT_EQ((tensorOf<u64, uint64_t>({2}, {3, ~0ull})->getMax()), 18446744073709551616.0);
  EXPECT_EQ((tensorOf<s64, int64_t>({2}, {3, INT64_MIN})->getMin()), -9223372036854775808.0);
  EXPECT_EQ(tensorOf<f16>({3}, {0.5, -65504, 2})->getMin(), -65504);
  // The sum is rounded after every addition: the 1 is lost.
  EXPECT_EQ(tensorOf<f64>({3}, {1e16, 1, -1e16})->getMean(), 0.0);
  // A NaN seed stays; a later NaN changes nothing.
  EXPECT_TRUE(std::isnan(tensorOf<f32>({3}, {kNaN, 1, 5})->getMax()));
  EXPECT_EQ(tensorOf<f32>({3}, {1, kNaN, 5})->getMax(), 5);
  EXPECT_EQ(tensorOf<f32>({3}, {1, kNaN, 5})->getMin(), 1);
}

TEST(Statistics, EmptyTensorGivesZero) {
  Ref<Tensor> t = new Tensor(TensorType::f32, Shape{0});
  EXPECT_EQ(t->getMean(), 0.0);
  EXPECT_EQ(t->getMax(), 0.0);
  EXPECT_EQ(t->getMin(), 0.0);
  // With no elements the count stays 0, so the mean of 0 cannot come from dividing the sum by it.
  SumAccumulator acc;
  GetSumDispatch(*t, acc);
  EXPECT_EQ(acc.count, 0u);
  // The dispatch leaves the caller's seed alone when there is nothing to compare, so the 0 that
  // getMax returns for an empty tensor is not written by the dispatch.
  double seed = 7;
  GetMaxDispatch(*t, seed);
  EXPECT_EQ(seed, 7);
}

TEST(MeanChannel, ShapesAndRounding) {
  Ref<Tensor> px = tensorOf<u8>({1, 1, 3}, {1, 2, 4});
  // The channel axis is averaged away and the element type is kept: 7 / 3 truncates to 2 in u8.
  // The first flag keeps the axis with length 1; the second keeps its full length and repeats the
  // mean in every channel.
  Ref<Tensor> plain = px->getMeanChannel(false, false);
  EXPECT_EQ(plain->type(), TensorType::u8);
  EXPECT_EQ(plain->shape(), (Shape{1, 1}));
  EXPECT_EQ(doublesOf(*plain), std::vector<double>{2});
  EXPECT_EQ(px->getMeanChannel(true, false)->shape(), (Shape{1, 1, 1}));
  Ref<Tensor> filled = px->getMeanChannel(false, true);
  EXPECT_EQ(filled->shape(), (Shape{1, 1, 3}));
  EXPECT_EQ(doublesOf(*filled), (std::vector<double>{2, 2, 2}));
  EXPECT_FLOAT_EQ(doublesOf(*tensorOf<f32>({3}, {1, 2, 4})->getMeanChannel(false, false))[0], 2.3333333f);
  // One axis: the axis stays with length 1.
  EXPECT_EQ(tensorOf<s32>({3}, {1, 2, 4})->getMeanChannel(false, false)->shape(), Shape{1});
}

TEST(MeanChannel, PerTypeRules) {
  struct Case {
    const char* what;
    Ref<Tensor> in;
    // One expected value per input element, as the filling form returns them; the shorter form's
    // values are picked out of this list below.
    std::vector<double> fill;
  };
  // Integer means divide with truncation toward zero, so -3 / 2 is -1 and -7 / 2 is -3. The u32
  // pair sums to 0xFFFFFFFE in 32 bits; taken as signed that is -2, halved is -1, and stored as
  // u32 it reads 4294967295. The u64 pair also wraps, to 2^64 - 2, but is halved as unsigned to
  // 2^63 - 1.
  const Case cases[] = {
      {"s16 truncates toward zero", tensorOf<s16>({2, 2}, {1, 2, -1, -2}), {1, 1, -1, -1}},
      {"u16 as unsigned", tensorOf<u16>({1, 3}, {65535, 65535, 65534}), {65534, 65534, 65534}},
      {"s8 sign-extended", tensorOf<s8>({1, 2}, {-7, 0}), {-3, -3}},
      {"u32 by its 32-bit pattern", tensorOf<u32, uint32_t>({1, 1}, {3000000000u}), {3000000000.0}},
      {"u32 pair wraps in 32 bits", tensorOf<u32, uint32_t>({1, 2}, {4294967295u, 4294967295u}), {4294967295.0, 4294967295.0}},
      {"u64 unsigned", tensorOf<u64, uint64_t>({1, 2}, {~0ull, ~0ull}), {9223372036854775807.0, 9223372036854775807.0}},
      {"s64 signed", tensorOf<s64, int64_t>({1, 2}, {-3, 0}), {-1, -1}},
      {"f16 through single precision", tensorOf<f16>({1, 2}, {1, 2}), {1.5, 1.5}},
      {"f64 in double", tensorOf<f64>({1, 3}, {1, 2, 4}), {7.0 / 3, 7.0 / 3, 7.0 / 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(doublesOf(*c.in->getMeanChannel(false, true)), c.fill);
    Ref<Tensor> one = c.in->getMeanChannel(false, false);
    std::vector<double> perPixel;
    // Stepping by the channel count takes the first entry of each pixel, which is enough because
    // the filled values are equal within a pixel.
    for (size_t i = 0; i < c.fill.size(); i += static_cast<size_t>(c.in->shape().back())) perPixel.push_back(c.fill[i]);
    EXPECT_EQ(doublesOf(*one), perPixel);
  }
}

TEST(MeanChannel, NoChannels) {
  // Each of the two pixels has no channels, so there is neither a sum nor a usable divisor, and
  // the expected mean is 0. The filling form has zero channels to write to and comes out empty.
  Ref<Tensor> t = new Tensor(TensorType::s16, Shape{2, 0});
  Ref<Tensor> m = t->getMeanChannel(false, false);
  EXPECT_EQ(m->shape(), Shape{2});
  EXPECT_EQ(doublesOf(*m), (std::vector<double>{0, 0}));
  EXPECT_EQ(t->getMeanChannel(false, true)->elementCount(), 0);
}

}  // namespace
