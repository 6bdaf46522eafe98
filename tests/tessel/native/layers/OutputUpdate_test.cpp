/*
 * Checks a two-pass mask refinement: the horizontal pass turns alpha bytes into pairs of weighted
 * sum and weight total, and the vertical pass adds those pairs up along columns, divides, applies
 * a contrast strength and writes bytes. Each tap weighs a neighbour by its distance and by how
 * near its colour in image A is to the centre pixel's colour in image B. Plain reference versions
 * of both passes give the expected results for random images, and small cases are worked by hand.
 * The order of the passes matters, since the second takes the first's output tensor as input.
 */
#include "tessel/native/layers/OutputUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "FrameTestSupport.h"
#include "LayerTestSupport.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

// Every layer in these tests is made here, after connectInProcess has run, so the tests need not
// call it themselves.
Ref<OutputUpdate> layer(int32_t w, int32_t h, bool horizontal) {
  testhost::connectInProcess();
  return Ref<OutputUpdate>(OutputUpdate::create(w, h, horizontal));
}

// ---- the two passes written out pixel by pixel, as the rule reads

float spatial(int d) { return static_cast<float>(std::exp(-static_cast<double>(d * d) * 0.05) * 255.0); }

// The colour weight: integers for bytes; for floats the absolute
// differences summed in double and rounded to float.
template <class T>
float colourWeight(const std::vector<T>& centreImage, size_t c, const std::vector<T>& otherImage, size_t q) {
  // A summed difference of 64 or more gives weight 0. A change of 20 on each channel sums to 60
  // and leaves 4.
  if constexpr (std::is_same_v<T, uint8_t>) {
    int32_t s = 0;
    for (size_t k = 0; k < 3; ++k) s += std::abs(int32_t{centreImage[c + k]} - int32_t{otherImage[q + k]});
    return static_cast<float>(std::max(0, 64 - s));
  } else {
    double s = 0;
    for (size_t k = 0; k < 3; ++k) s += std::fabs(centreImage[c + k] - otherImage[q + k]);
    return std::max(0.0f, 64.0f - static_cast<float>(s));
  }
}

// Bytes use the truncated distance weight, floats the full one. At distance 1 the weight is
// 242.56, so with equal colours a byte tap is 64 * 242 = 15488 and a float tap about 15524. The
// largest tap, 64 * 255 = 16320, is exact in float.
template <class T>
float tap(const std::vector<T>& centreImage, size_t c, const std::vector<T>& otherImage, size_t q, int d) {
  const float w = colourWeight(centreImage, c, otherImage, q);
  if constexpr (std::is_same_v<T, uint8_t>)
    return static_cast<float>(static_cast<int32_t>(w) * static_cast<int32_t>(spatial(d)));
  else
    return w * spatial(d);
}

// A and alpha have rows of WA pixels, B and the output rows of W, so each index needs its own
// stride. Taps are bounded by WA, so a pixel near B's right edge can still read A's extra columns.
// W must not exceed WA.
template <class T>
std::vector<float> referenceHorizontal(const std::vector<T>& A, int WA, const std::vector<T>& B, int W, int H,
                                       const std::vector<uint8_t>& alpha, bool distinct) {
  std::vector<float> out(static_cast<size_t>(H * W * 2));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t al = alpha[static_cast<size_t>(y * WA + x)];
      // The pixel counts once with weight 1 before any tap, so den is at least 1 and the later
      // division is defined. A hard alpha that is not refined leaves as (0, 1) or (255, 1).
      float num = al, den = 1;
      const size_t c = static_cast<size_t>((y * W + x) * 3);
      bool refine = al > 0 && al < 255;
      // With separate images, a hard alpha is refined as well once the colour at its own position
      // has moved: a weight of 10 or less means a summed difference of 54 or more.
      if (!refine && distinct) {
        refine = colourWeight(B, c, A, static_cast<size_t>((y * WA + x) * 3)) <= 10;
      }
      if (refine)
        for (int dx = -7; dx <= 7; ++dx) {
          // A tap outside the image is left out of both sums, so the ratio is not pulled towards 0
          // at the edges.
          if (x + dx < 0 || x + dx >= WA) continue;
          const float t = tap(B, c, A, static_cast<size_t>((y * WA + x + dx) * 3), dx);
          num += t * alpha[static_cast<size_t>(y * WA + x + dx)];
          den += t;
        }
      out[static_cast<size_t>((y * W + x) * 2)] = num;
      out[static_cast<size_t>((y * W + x) * 2 + 1)] = den;
    }
  return out;
}

// Adds the numerators and denominators of the column neighbours separately instead of averaging
// their ratios, so a neighbour with a larger weight total counts for more. The sums are read for
// rows up to HA, so HA must not exceed H.
template <class T>
std::vector<uint8_t> referenceVertical(const std::vector<T>& A, int WA, int HA, const std::vector<T>& B, int W, int H,
                                       const std::vector<float>& sums, float strength) {
  std::vector<uint8_t> out(static_cast<size_t>(H * W));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float num = sums[static_cast<size_t>((y * W + x) * 2)], den = sums[static_cast<size_t>((y * W + x) * 2 + 1)];
      // num equal to 0 or to 255 * den means that the alphas which carried weight were all 0 or
      // all 255. Such a pixel skips the taps and keeps its ratio.
      if (num != 0 && num != 255 * den)
        for (int dy = -7; dy <= 7; ++dy) {
          if (y + dy < 0 || y + dy >= HA) continue;
          const float t = tap(B, static_cast<size_t>((y * W + x) * 3), A, static_cast<size_t>(((y + dy) * WA + x) * 3), dy);
          num += t * sums[static_cast<size_t>(((y + dy) * W + x) * 2)];
          den += t * sums[static_cast<size_t>(((y + dy) * W + x) * 2 + 1)];
        }
      // Strength stretches the distance from 128. The clamp has to come before the cast, since
      // converting a float outside the byte range is undefined. A ratio of 100 at strength 2 gives
      // -28 * 2 + 128 = 72.
      const float v = (num / den - 128) * strength + 128;
      out[static_cast<size_t>(y * W + x)] = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
    }
  return out;
}

// Channels lie in 100..139, plus up to 0.75 in quarters for floats, which float holds exactly.
// Three channels together can still differ by more than 64, so weights of 0 can occur too.
template <class T>
std::vector<T> randomImage(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  // Near colours so that many weights are above 0.
  for (T& x : v) x = static_cast<T>(100 + static_cast<int>(rng() % 40)) + (std::is_same_v<T, float> ? 0.25f * (rng() % 4) : 0);
  return v;
}

}  // namespace

TEST(OutputUpdate, SpatialWeightsFollowTheGaussianAndTheirTruncation) {
  // The weights run over distances -7 to 7, so index 7 is the pixel itself, and 0 and 14 are the
  // two ends, which must be equal.
  Ref<OutputUpdate> u = layer(1, 1, true);
  EXPECT_EQ(u->spatialWeights()[7], 255.0f);
  EXPECT_EQ(u->spatialWeightsInt()[7], 255);
  EXPECT_EQ(u->spatialWeightsInt()[0], 22);  // 255 exp(-2.45) = 21.9...
  EXPECT_EQ(u->spatialWeights()[0], u->spatialWeights()[14]);
  EXPECT_EQ(u->strength(), 2.0f);
  u->setOption("anything", 3.5);
  EXPECT_EQ(u->strength(), 3.5f);
  EXPECT_EQ(u->getName(), "OutputUpdate");
}

// Pixels 0 and 1 share a colour but carry 0 and 255, so any tap between them would show up in the
// pairs. The distinct tensors hold equal colours, so the weight of 64 is above 10 and hard alpha
// stays unrefined. The second pass then clamps back to the same bytes: (255 - 128) * 2 + 128 = 382
// becomes 255.
TEST(OutputUpdate, HardAlphaKeepsItsPairAndTheVerticalPassKeepsIt) {
  // A and B the same tensor, then distinct tensors of the same colours.
  const std::vector<uint8_t> image{10, 20, 30, 10, 20, 30, 90, 90, 90, 10, 20, 30};
  for (bool distinct : {false, true}) {
    Ref<Tensor> a = tensorOf<uint8_t>({2, 2, 3}, image);
    Ref<Tensor> b = distinct ? tensorOf<uint8_t>({2, 2, 3}, image) : a;
    Ref<Tensor> pairs = layer(2, 2, true)->runUpdate(a, b, tensorOf<uint8_t>({2, 2, 1}, {0, 255, 255, 0}));
    EXPECT_EQ(valuesOf<float>(*pairs), (std::vector<float>{0, 1, 255, 1, 255, 1, 0, 1}));
    Ref<Tensor> out = layer(2, 2, false)->runUpdate(a, b, pairs);
    EXPECT_EQ(valuesOf<uint8_t>(*out), (std::vector<uint8_t>{0, 255, 255, 0}));
  }
}

TEST(OutputUpdate, VerticalPassAppliesTheStrengthAndClamps) {
  // One row: the only tap is the pixel itself (64 x 255), so the ratio stays.
  const std::vector<uint8_t> image(6, 50);
  struct Case {
    float ratio, strength;
    uint8_t want;
  };
  // The own tap multiplies both sums by 1 + 16320, which cancels in the ratio. From there 130 at
  // strength 0.5 gives 2 * 0.5 + 128 = 129, and 50 at strength 2 gives -28, clamped to 0.
  for (const Case& c : {Case{100, 2, 72}, Case{200, 2, 255}, Case{50, 2, 0}, Case{100, 1, 100}, Case{130, 0.5f, 129}}) {
    Ref<OutputUpdate> v = layer(2, 1, false);
    v->setOption("hardness", c.strength);
    Ref<Tensor> out = v->runUpdate(tensorOf<uint8_t>({1, 2, 3}, image), tensorOf<uint8_t>({1, 2, 3}, image),
                                   tensorOf<float>({1, 2, 2}, {c.ratio, 1, c.ratio, 1}));
    EXPECT_EQ(valuesOf<uint8_t>(*out), (std::vector<uint8_t>{c.want, c.want})) << c.ratio << " " << c.strength;
  }
}

TEST(OutputUpdate, TapsBeyondTheEdgesAddNothing) {
  // A single column and a single row: only the pixel's own tap.
  const float t = 64.0f * 255.0f;
  Ref<Tensor> one = tensorOf<uint8_t>({1, 1, 3}, {7, 7, 7});
  Ref<Tensor> pairs = layer(1, 1, true)->runUpdate(one, one, tensorOf<uint8_t>({1, 1, 1}, {100}));
  // The pixel enters twice, once with weight 1 and once as its own tap of 16320. That makes
  // 1632100 over 16321, still a ratio of 100.
  EXPECT_EQ(valuesOf<float>(*pairs), (std::vector<float>{100 + t * 100, 1 + t}));
}

TEST(OutputUpdate, DistinctImagesRefineHardAlphaWhereTheColourMoved) {
  Ref<Tensor> a = tensorOf<uint8_t>({1, 2, 3}, {0, 0, 0, 200, 200, 200});
  Ref<Tensor> b = tensorOf<uint8_t>({1, 2, 3}, {0, 0, 60, 200, 200, 200});  // pixel 0: weight 4
  Ref<Tensor> pairs = layer(2, 1, true)->runUpdate(a, b, tensorOf<uint8_t>({1, 2, 1}, {255, 0}));
  const std::vector<float> v = valuesOf<float>(*pairs);
  // The third channel moved by 60, so the weight is 64 - 60 = 4 and the hard 255 is refined. Pixel
  // 1 of A differs from pixel 0 of B by 540 and adds nothing. Pixel 1 itself has not moved, so its
  // pair stays (0, 1).
  EXPECT_EQ(v[0], 255 + 4.0f * 255 * 255);  // its own tap only: pixel 1 is far in colour
  EXPECT_EQ(v[1], 1 + 4.0f * 255);
  EXPECT_EQ((std::vector<float>{v[2], v[3]}), (std::vector<float>{0, 1}));
}

TEST(OutputUpdate, BothPassesMatchTheReferenceForBytesAndFloatsAtEveryWorkerCount) {
  // A and alpha are wider than B and the layer, so mixing up the strides WA and W goes wrong from
  // the second row on.
  const int W = 13, H = 11, WA = 16;
  std::mt19937 rng(9);
  std::vector<uint8_t> alpha(static_cast<size_t>(H * WA));
  // About a third of the alphas are 0, two ninths are set to 255 and the rest are random bytes, so
  // kept and refined pixels both occur.
  for (uint8_t& a : alpha) a = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 255 : rng() & 0xff);
  const auto check = [&](auto tag) {
    using T = decltype(tag);
    const std::vector<T> A = randomImage<T>(static_cast<size_t>(H * WA * 3), 1);
    const std::vector<T> B = randomImage<T>(static_cast<size_t>(H * W * 3), 2);
    const std::vector<float> wantPairs = referenceHorizontal(A, WA, B, W, H, alpha, true);
    const std::vector<uint8_t> wantBytes = referenceVertical(A, WA, H, B, W, H, wantPairs, 2.0f);
    for (int32_t workers : frametest::kWorkerCounts) {
      Ref<OutputUpdate> h = layer(W, H, true), v = layer(W, H, false);
      h->setWorkerPool(frametest::poolOf(workers));
      v->setWorkerPool(frametest::poolOf(workers));
      Ref<Tensor> a = tensorOf<T>({H, WA, 3}, A), b = tensorOf<T>({H, W, 3}, B);
      Ref<Tensor> pairs = h->runUpdate(a, b, tensorOf<uint8_t>({H, WA, 1}, alpha));
      // Comparing bits holds the layer to the reference's order of float additions as well as to
      // its formula. The vertical pass takes pairs before the horizontal layer runs again, because
      // that run writes to the same tensor.
      EXPECT_TRUE(layertest::sameBits(valuesOf<float>(*pairs), wantPairs)) << workers;
      EXPECT_EQ(valuesOf<uint8_t>(*v->runUpdate(a, b, pairs)), wantBytes) << workers;
      // The same output tensor on every run of the same sizes.
      EXPECT_EQ(h->runUpdate(a, b, tensorOf<uint8_t>({H, WA, 1}, alpha)), pairs);
    }
  };
  check(uint8_t{});
  check(float{});
}

TEST(OutputUpdate, RefusesBadInputsBeforeAnyPixel) {
  Ref<Tensor> img = tensorOf<uint8_t>({2, 3, 3}, std::vector<uint8_t>(18, 1));
  Ref<Tensor> alpha = tensorOf<uint8_t>({2, 3, 1}, std::vector<uint8_t>(6, 1));
  Ref<Tensor> pairs = tensorOf<float>({2, 3, 2}, std::vector<float>(12, 1));
  struct Case {
    bool horizontal;
    Ref<Tensor> a, b, c;
    const char* message;
  };
  // The message depends on the argument at fault. A wrongly shaped B and a null B both give the
  // hard alpha message, float alpha in the horizontal pass has its own, and the rest share the
  // size message even where it is the type that differs. {3, 2, 3} has the element count of a
  // correct B, so the shape itself has to be compared.
  const Case cases[] = {
      {true, img, tensorOf<uint8_t>({3, 2, 3}, std::vector<uint8_t>(18, 1)), alpha, "Hard alpha size mismatch"},
      {false, img, nullptr, pairs, "Hard alpha size mismatch"},
      {true, img, img, tensorOf<float>({2, 3, 1}, std::vector<float>(6, 1)), "Unsupported float32 value"},
      {true, tensorOf<uint8_t>({2, 2, 3}, std::vector<uint8_t>(12, 1)), img, alpha, "OutputUpdate - size mismatch"},
      {true, tensorOf<uint8_t>({3, 3, 3}, std::vector<uint8_t>(27, 1)), img, alpha, "OutputUpdate - size mismatch"},
      {true, tensorOf<float>({2, 3, 3}, std::vector<float>(18, 1)), img, alpha, "OutputUpdate - size mismatch"},
      {true, img, img, tensorOf<uint8_t>({5, 1}, std::vector<uint8_t>(5, 1)), "OutputUpdate - size mismatch"},
      {false, img, img, tensorOf<float>({2, 3, 1}, std::vector<float>(6, 1)), "OutputUpdate - size mismatch"},
      {false, img, img, alpha, "OutputUpdate - size mismatch"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { layer(3, 2, c.horizontal)->runUpdate(c.a, c.b, c.c); }), c.message);
}

TEST(OutputUpdate, EveryRunAnswersTheKeptOutput) {
  Ref<OutputUpdate> v = layer(1, 1, false);
  Ref<Tensor> img = tensorOf<uint8_t>({1, 1, 3}, {1, 2, 3});
  Ref<Tensor> first = v->runUpdate(img, img, tensorOf<float>({1, 1, 2}, {0, 1}));
  EXPECT_EQ(first->shape(), (Shape{1, 1, 1}));
  EXPECT_EQ(first->type(), TensorType::u8);
  // The answer is the tensor from the first run, rewritten, so first reads 255 afterwards. A
  // caller that needs the old bytes has to copy them before running again.
  EXPECT_EQ(v->runUpdate(img, img, tensorOf<float>({1, 1, 2}, {255, 1})), first);
  EXPECT_EQ(valuesOf<uint8_t>(*first), std::vector<uint8_t>{255});
}
