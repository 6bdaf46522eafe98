/*
 * Tests the layer that resamples an image through an affine transform with a Gaussian filter in
 * two passes. Most numeric checks run the layer first, then hand it to reference, which reads the
 * transform and sigmas the layer settled on and repeats both passes in double precision. Other
 * tests need no reference: they compare two runs bit for bit across worker counts, channel counts
 * and byte or float input, or change pixels that must not matter. The rest pin down kernel sizes,
 * the choice of transform and the refused inputs.
 */
#include "tessel/native/layers/GaussianExtract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "LayerTestSupport.h"
#include "tessel/native/core/WorkerPool.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

using V = std::vector<float>;

// Values stay between 50 and 154, so they also fit a byte. The sine and cosine vary slowly, while
// the remainder term adds 0 to 4 from pixel to pixel, so a sample taken one pixel off shows up.
// The channel and seed shift the phase.
V smoothImage(int64_t h, int64_t w, int64_t c, uint32_t seed) {
  V v(static_cast<size_t>(h * w * c));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int64_t ch = 0; ch < c; ++ch)
        v[static_cast<size_t>((y * w + x) * c + ch)] = static_cast<float>(
            100.0 + 50.0 * std::sin(0.07 * x + 0.3 * ch + seed) * std::cos(0.05 * y - 0.2 * ch) + ((x * 7 + y * 13) % 5));
  return v;
}

// Both passes written out again in double precision.  Sample positions
// and row starts follow the layer's single-precision steps (they choose
// pixels, not values); taps, samples and sums are double.
V reference(const V& in, int64_t H, int64_t W, int64_t C, const GaussianExtractLayer& layer, int64_t tw, int64_t th,
            double outputScale) {
  // Read from the layer, so the layer must have run on this input already: an automatic transform
  // is worked out from the input size.
  const V t = layer.transform();
  const float a = t[0], b = t[1], c = t[2], d = t[3], tx = t[4], ty = t[5];
  auto taps = [&](float sigma) {
    // The sigma is truncated before it is scaled: 3.9 becomes 3, then 7.5, then radius 7. Below 1
    // this gives 0, which the next line lifts to 1.
    int64_t r = static_cast<int64_t>(std::trunc(std::trunc(sigma) * 2.5));
    r = std::max<int64_t>(r, 1);
    std::vector<double> k;
    double sum = 0;
    // emplace_back returns the new tap, so the sum gathers the taps before they are scaled.
    for (int64_t i = -r; i <= r; ++i) sum += k.emplace_back(std::exp(-0.5 * i * i / (double(sigma) * sigma)));
    // Each pass sums to the square root of the scale, so the two passes together multiply by the
    // whole of it.
    for (double& x : k) x *= std::sqrt(outputScale) / sum;
    return k;
  };
  const std::vector<double> k1 = taps(layer.kernelSigma(1)), k2 = taps(layer.kernelSigma(2));
  const int64_t r1 = static_cast<int64_t>(k1.size() / 2), r2 = static_cast<int64_t>(k2.size() / 2);
  // L and M are the source distances between neighbouring output columns and rows. The squares are
  // summed in float before the root is taken in double.
  const double L = std::sqrt(double(a * a + c * c)), M = std::sqrt(double(b * b + d * d));
  const float ux = float(a / L), uy = float(c / L), vx = float(b / M), vy = float(d / M);
  // Halving 100 rows to 50 with 5 taps gives trunc(49 * 2 + 1) + 5 = 104 rows, enough for the last
  // output row's taps and one more to interpolate with.
  const int64_t rows = static_cast<int64_t>(std::trunc((th - 1) * M + 1)) + static_cast<int64_t>(k2.size());
  // The line holds the radius on both sides, the centre and the span of all output columns: 2 * 2
  // + 1 + 98 = 103 in the halving case.
  const int64_t n = 2 * r1 + 1 + static_cast<int64_t>(std::trunc((tw - 1) * L));
  auto pixel = [&](int64_t y, int64_t x, int64_t ch) { return double(in[static_cast<size_t>((y * W + x) * C + ch)]); };
  auto axis = [](float p, int64_t size, int64_t& i0, int64_t& i1, double& w) {
    if (p < 0) {
      // Left of the image only the first pixel counts. This test comes first, so a negative
      // position is never truncated towards 0 and given a negative weight.
      i0 = i1 = 0, w = 0;
    } else if (p >= size - 2) {
      // The switch to the last pixel is at size - 2, not size - 1: with 10 pixels, 7.9 still
      // blends pixels 7 and 8, while 8.0 takes pixel 9 alone.
      i0 = i1 = size - 1, w = 0;
    } else {
      i0 = static_cast<int64_t>(p), i1 = i0 + 1, w = double(p) - double(i0);
    }
  };
  std::vector<double> mid(static_cast<size_t>(tw * rows * C));
  std::vector<double> line(static_cast<size_t>(n * C));
  for (int64_t l = 0; l < rows; ++l) {
    // Each line starts r1 steps before its first output column, and line r2 passes through (tx,
    // ty) itself; the lines before it feed the first output row's taps.
    float X = tx - float(r1) * ux + float(l - r2) * vx, Y = ty - float(r1) * uy + float(l - r2) * vy;
    // The position grows by repeated float addition. Computing start + s * ux instead would round
    // differently and could pick another pixel.
    for (int64_t s = 0; s < n; ++s, X += ux, Y += uy) {
      int64_t x0, x1, y0, y1;
      double wx, wy;
      axis(X, W, x0, x1, wx);
      axis(Y, H, y0, y1, wy);
      for (int64_t ch = 0; ch < C; ++ch) {
        const double top = pixel(y0, x0, ch) * (1 - wx) + pixel(y0, x1, ch) * wx;
        const double bottom = pixel(y1, x0, ch) * (1 - wx) + pixel(y1, x1, ch) * wx;
        line[static_cast<size_t>(s * C + ch)] = top * (1 - wy) + bottom * wy;
      }
    }
    for (int64_t j = 0; j < tw; ++j)
      for (int64_t ch = 0; ch < C; ++ch) {
        double sum = 0;
        // The start is truncated to a whole sample, and the taps run from there, centred r1
        // further on. The last start plus all taps is exactly n, so the line is never overrun.
        const int64_t start = static_cast<int64_t>(j * L);
        for (size_t k = 0; k < k1.size(); ++k) sum += line[static_cast<size_t>((start + int64_t(k)) * C + ch)] * k1[k];
        // Stored column by column, so that the second pass finds the rows it filters side by side.
        mid[static_cast<size_t>((j * rows + l) * C + ch)] = sum;
      }
  }
  V out(static_cast<size_t>(th * tw * C));
  for (int64_t e = 0; e < tw; ++e)
    for (int64_t i = 0; i < th; ++i) {
      // Unlike the first pass, the second keeps the fraction and blends neighbouring rows: a
      // position of 2.25 takes 0.75 of row 2 and 0.25 of row 3 under the first tap.
      const float p = float(i * M);
      const int64_t r0 = static_cast<int64_t>(p);
      const double f = double(p) - double(r0);
      for (int64_t ch = 0; ch < C; ++ch) {
        double sum = 0;
        for (size_t k = 0; k < k2.size(); ++k) {
          // Rounding the position to float can lift it to the next whole row, where lo is already
          // the last row; the limit keeps hi inside.
          const int64_t lo = r0 + int64_t(k), hi = std::min(lo + 1, rows - 1);
          const double p0 = mid[static_cast<size_t>((e * rows + lo) * C + ch)];
          const double p1 = mid[static_cast<size_t>((e * rows + hi) * C + ch)];
          sum += (p0 * (1 - f) + p1 * f) * k2[k];
        }
        out[static_cast<size_t>((i * tw + e) * C + ch)] = float(sum);
      }
    }
  return out;
}

// The tolerance is relative to the largest expected magnitude, not to each element, so small
// values are not held to a tighter bound. A failed ASSERT leaves only this helper; the calling
// test goes on.
void expectClose(const V& got, const V& want, double relative) {
  ASSERT_EQ(got.size(), want.size());
  double top = 0;
  for (float w : want) top = std::max(top, std::fabs(double(w)));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], relative * top) << "element " << i;
}

}  // namespace

TEST(GaussianExtract, AutomaticHalvingExample) {
  Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(50, 50, 1.0f, -1, -1, 0));
  EXPECT_EQ(layer->getName(), "GaussianExtract");
  const V in = smoothImage(100, 100, 1, 1);
  Ref<Tensor> out = layer->run(tensorOf<float>({100, 100, 1}, in), nullptr);
  // The scale is 100 / 50 = 2 on both axes, and the centres match: 50 - 25 * 2 = 0 leaves no
  // shift.
  EXPECT_EQ(layer->transform(), (V{2, 0, 0, 2, 0, 0}));
  // An automatic sigma is 0.71 times the scale, here 2 * 0.71. Truncated to 1 it gives radius
  // trunc(2.5) = 2 and so the five taps below.
  EXPECT_EQ(layer->kernelSigma(1), 1.42f);
  EXPECT_EQ(layer->kernelSigma(2), 1.42f);
  EXPECT_EQ(layer->kernel(1).size(), 5u);
  EXPECT_EQ(layer->kernel(2).size(), 5u);
  EXPECT_EQ(layer->intermediateRows(), 104);
  EXPECT_EQ(layer->lineLength(), 103);
  ASSERT_EQ(out->shape(), (Shape{50, 50, 1}));
  expectClose(valuesOf<float>(*out), reference(in, 100, 100, 1, *layer, 50, 50, 1.0), 1e-5);
}

TEST(GaussianExtract, KernelRadiiAndGain) {
  struct Case {
    float sigma;
    size_t taps;
  };
  // Sigma 2.2 gives radius 2 * 2.5 = 5 and 11 taps, 0.9 falls back to radius 1 and 3 taps, and 3.9
  // gives radius 7 and 15 taps.
  for (Case c : {Case{2.2f, 11}, Case{0.9f, 3}, Case{3.9f, 15}}) {
    Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(8, 8, 4.0f, c.sigma, c.sigma, 0));
    for (int32_t pass : {1, 2}) {
      const V& k = layer->kernel(pass);
      EXPECT_EQ(k.size(), c.taps) << c.sigma;
      float sum = 0;
      for (float t : k) sum += t;
      // Gain 4 is split evenly over the passes, sqrt(4) = 2 in each; the tolerance covers float
      // rounding in the sum.
      EXPECT_NEAR(sum, 2.0f, 2e-6f);
      // Exact equality holds because both ends come from the same squared distance.
      EXPECT_EQ(k.front(), k.back());
    }
  }
}

TEST(GaussianExtract, TransformsFollowTheSigmasAndSetTransform) {
  const V in = smoothImage(40, 60, 3, 2);
  // A sigma of exactly 0: automatic kernel, fixed (identity) transform.
  Ref<GaussianExtractLayer> zero(GaussianExtractLayer::create(20, 10, 1.0f, 0, 0, 0));
  // Only a negative sigma asks for the automatic transform. Zero merely leaves the sigma to be
  // derived, here from a scale of 1.
  zero->run(tensorOf<float>({40, 60, 3}, in), nullptr);
  EXPECT_EQ(zero->transform(), (V{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(zero->kernelSigma(1), 0.71f);
  // Both sigmas positive: a filtered crop of the top-left corner.
  Ref<GaussianExtractLayer> crop(GaussianExtractLayer::create(20, 10, 1.0f, 1.5f, 1.5f, 0));
  // create takes width before height while shapes put height first, so this cuts 20 columns by 10
  // rows out of 60 by 40.
  Ref<Tensor> cut = crop->run(tensorOf<float>({40, 60, 3}, in), nullptr);
  EXPECT_EQ(crop->transform(), (V{1, 0, 0, 1, 0, 0}));
  expectClose(valuesOf<float>(*cut), reference(in, 40, 60, 3, *crop, 20, 10, 1.0), 1e-5);
  // Automatic: follows the input size until a transform is set.
  Ref<GaussianExtractLayer> fit(GaussianExtractLayer::create(20, 10, 1.0f, -1, 2.0f, 0));
  fit->run(tensorOf<float>({40, 60, 3}, in), nullptr);
  // One negative sigma is enough for the automatic transform: 60 columns onto 20 give a scale of
  // 3.
  EXPECT_EQ(fit->transform()[0], 3.0f);
  // The same layer has to refit when the input size changes: 20 columns onto 20 give 1.
  fit->run(tensorOf<float>({20, 20, 3}, V(1200, 1.0f)), nullptr);
  EXPECT_EQ(fit->transform()[0], 1.0f);
  fit->setTransform(1.5f, 0.25f, -0.25f, 1.5f, 4.0f, 3.0f);
  // The explicit transform now stays, although the input size differs from the last run's.
  Ref<Tensor> affine = fit->run(tensorOf<float>({40, 60, 3}, in), nullptr);
  EXPECT_EQ(fit->transform(), (V{1.5f, 0.25f, -0.25f, 1.5f, 4.0f, 3.0f}));
  expectClose(valuesOf<float>(*affine), reference(in, 40, 60, 3, *fit, 20, 10, 1.0), 1e-5);
}

TEST(GaussianExtract, RotatedViewMatchesTheReference) {
  const V in = smoothImage(64, 48, 2, 3);
  Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(30, 20, 2.0f, -1, -1, 0.6));
  Ref<Tensor> out = layer->run(tensorOf<float>({64, 48, 2}, in), nullptr);
  ASSERT_EQ(out->shape(), (Shape{20, 30, 2}));
  // The gain is passed to reference separately because it is not read back from the layer.
  expectClose(valuesOf<float>(*out), reference(in, 64, 48, 2, *layer, 30, 20, 2.0), 1e-5);
}

TEST(GaussianExtract, SamplesOutsideTakeTheBorderPixels) {
  const int64_t H = 12, W = 10;
  V in = smoothImage(H, W, 1, 4);
  auto run = [&](const V& values, float tx) {
    Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(4, 6, 1.0f, 1, 1, 0));
    // A horizontal step of 0.1 keeps the line at 5 + trunc(3 * 0.1) = 5 samples, one pixel apart
    // from tx - 2 to tx + 2.
    layer->setTransform(0.1f, 0, 0, 1, tx, 0);
    return valuesOf<float>(*layer->run(tensorOf<float>({H, W}, values), nullptr));
  };
  // Every sample left of column 0 reads column 0 alone.
  V changed = in;
  // Changing every other column by a large amount must leave the output identical, which proves
  // that none of them is read.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 1; x < W; ++x) changed[static_cast<size_t>(y * W + x)] += 1000.0f;
  EXPECT_EQ(run(in, -5.0f), run(changed, -5.0f));
  // From size - 2 on, every sample reads the last column alone (the line
  // starts two whole steps, the radius, before tx).
  changed = in;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W - 1; ++x) changed[static_cast<size_t>(y * W + x)] += 1000.0f;
  // With W = 10, tx is 10.2 and the samples run from 8.2 to 12.2, all at or beyond size - 2 = 8.
  EXPECT_EQ(run(in, static_cast<float>(W - 2) + 2.2f), run(changed, static_cast<float>(W - 2) + 2.2f));
}

TEST(GaussianExtract, MapsBytesAndChannels) {
  const int64_t H = 30, W = 40;
  V in = smoothImage(H, W, 1, 5);
  std::vector<uint8_t> bytes(in.size());
  for (size_t i = 0; i < in.size(); ++i) bytes[i] = static_cast<uint8_t>(in[i]);
  // Taken back from the truncated bytes, so both runs see exactly the same values and can be
  // compared for equality.
  V asFloat(bytes.begin(), bytes.end());
  Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(15, 10, 1.0f, -1, -1, 0));
  Ref<Tensor> map = layer->run(tensorOf<float>({H, W}, asFloat), nullptr);
  // An input without a channel dimension gives an output without one.
  EXPECT_EQ(map->shape(), (Shape{10, 15}));
  Ref<Tensor> fromBytes = layer->run(tensorOf<uint8_t>({H, W}, bytes), nullptr);
  EXPECT_EQ(fromBytes->type(), TensorType::f32);
  EXPECT_EQ(valuesOf<float>(*fromBytes), valuesOf<float>(*map));
  // Five channels go through the general channel path.
  const V five = smoothImage(H, W, 5, 6);
  Ref<Tensor> out = layer->run(tensorOf<float>({H, W, 5}, five), nullptr);
  EXPECT_EQ(out->shape(), (Shape{10, 15, 5}));
  expectClose(valuesOf<float>(*out), reference(five, H, W, 5, *layer, 15, 10, 1.0), 1e-5);
}

TEST(GaussianExtract, SameResultOnOneTwoAndFourWorkers) {
  const V in = smoothImage(90, 120, 3, 7);
  std::vector<V> results;
  for (int32_t workers : {1, 2, 4}) {
    Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(37, 23, 1.0f, -1, -1, 0.3));
    // Set before the run, on a fresh layer each time, so the results differ in nothing but the
    // number of workers.
    layer->setWorkerPool(WorkerPool::create(workers));
    results.push_back(valuesOf<float>(*layer->run(tensorOf<float>({90, 120, 3}, in), nullptr)));
  }
  EXPECT_TRUE(layertest::sameBits(results[0], results[1]));
  EXPECT_TRUE(layertest::sameBits(results[0], results[2]));
}

TEST(GaussianExtract, BadInputsAndTransformsFail) {
  Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(10, 10, 1.0f, 1, 1, 0));
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({10}, V(10)), nullptr); }),
            "GaussianExtractLayer::run - invalid image shape");
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({1, 2, 2, 2}, V(8)), nullptr); }),
            "GaussianExtractLayer::run - invalid image shape");
  EXPECT_EQ(failureOf([&] { layer->run(Ref<Tensor>(new Tensor(TensorType::s16, {4, 4})), nullptr); }),
            "GaussianExtractLayer - expected Float32 or UInt8");
  const std::string bad = "GaussianExtract - bad transform or size";
  // a and c both 0 leave the first pass's sampling direction without length; the next case does
  // the same to the second pass with b and d.
  EXPECT_EQ(failureOf([&] { layer->setTransform(0, 1, 0, 1, 0, 0); }), bad);
  EXPECT_EQ(failureOf([&] { layer->setTransform(1, 0, 1, 0, 0, 0); }), bad);
  EXPECT_EQ(failureOf([&] { layer->setTransform(1, 0, 0, 1, NAN, 0); }), bad);
  EXPECT_EQ(layer->transform(), (V{1, 0, 0, 1, 0, 0}));  // refused: unchanged
  // The transform is accepted because it is finite and has a direction. The failure comes in run,
  // where 9 steps of 1e9 would need a line of billions of samples.
  layer->setTransform(1e9f, 0, 0, 1, 0, 0);  // a scale too large to sample
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({4, 4}, V(16)), nullptr); }), bad);
  // A zero width passes create and is refused only when the layer runs.
  Ref<GaussianExtractLayer> empty(GaussianExtractLayer::create(0, 10, 1.0f, -1, -1, 0));
  EXPECT_EQ(failureOf([&] { empty->run(tensorOf<float>({4, 4}, V(16)), nullptr); }), bad);
  Ref<GaussianExtractLayer> zeroInput(GaussianExtractLayer::create(4, 4, 1.0f, -1, -1, 0));
  EXPECT_EQ(failureOf([&] { zeroInput->run(tensorOf<float>({0, 4}, {}), nullptr); }), bad);
  // A sigma this large is refused at creation, before any run.
  EXPECT_EQ(failureOf([&] { GaussianExtractLayer::create(4, 4, 1.0f, 1e30f, 1, 0); }), bad);
}

// The three-channel and one-channel paths work lane by lane with the
// arithmetic of the general path: every channel gives the same bits
// however many channels travel with it, from bytes or from floats.
TEST(GaussianExtract, ChannelPathsGiveTheSameBits) {
  const int64_t H = 37, W = 53;
  std::vector<V> planes;
  for (uint32_t seed : {11u, 12u, 13u}) {
    V p = smoothImage(H, W, 1, seed);
    for (float& x : p) x = std::floor(x);  // byte values, so UInt8 input can match
    planes.push_back(p);
  }
  // A plane may appear more than once in order, which lets three planes fill five channels.
  auto interleave = [&](std::initializer_list<int> order) {
    V v;
    for (int64_t i = 0; i < H * W; ++i)
      for (int c : order) v.push_back(planes[static_cast<size_t>(c)][static_cast<size_t>(i)]);
    return v;
  };
  auto run = [&](Ref<Tensor> t) {
    Ref<GaussianExtractLayer> layer(GaussianExtractLayer::create(29, 17, 1.0f, -1, -1, 0.4));
    return valuesOf<float>(*layer->run(std::move(t), nullptr));
  };
  const V three = run(tensorOf<float>({H, W, 3}, interleave({0, 1, 2})));
  const V five = run(tensorOf<float>({H, W, 5}, interleave({0, 1, 2, 0, 1})));
  const V rgb = interleave({0, 1, 2});
  // The values are whole numbers between 50 and 154, so the conversion to bytes loses nothing.
  const V bytes3 = run(tensorOf<uint8_t>({H, W, 3}, std::vector<uint8_t>(rgb.begin(), rgb.end())));
  EXPECT_TRUE(layertest::sameBits(three, bytes3));
  const int64_t outputs = 29 * 17;
  for (int c = 0; c < 3; ++c) {
    const V one = run(tensorOf<float>({H, W}, planes[static_cast<size_t>(c)]));
    V fromThree, fromFive;
    for (int64_t i = 0; i < outputs; ++i) {
      // Picks channel c out of the interleaved result, to set it against the run that saw this
      // plane alone.
      fromThree.push_back(three[static_cast<size_t>(i * 3 + c)]);
      fromFive.push_back(five[static_cast<size_t>(i * 5 + c)]);
    }
    EXPECT_TRUE(layertest::sameBits(one, fromThree)) << "channel " << c;
    EXPECT_TRUE(layertest::sameBits(one, fromFive)) << "channel " << c;
  }
}
