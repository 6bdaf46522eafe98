// The resampling layers and the Gaussian filter over the real library: the
// host adds nothing to the native layers' numbers, reuses and rebuilds
// layers as the sizes ask, and gives results and temporaries back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ModelTestSupport.h"
#include "tessel/host/BilinearResize.h"
#include "tessel/host/DataType.h"
#include "tessel/host/GaussianFilter.h"
#include "tessel/host/NmeTools.h"

using namespace modeltest;
using tensortest::errorOf;
using tensortest::f32;
using tensortest::values;
using tessel::BilinearResize;
using tessel::DataType;
using tessel::GaussianExtract;
using tessel::GaussianFilter;
using tessel::InputLayer;
using tessel::RecordDefinition;

namespace {

class Resampling : public ModelTest {
 protected:
  Tensor bytes(std::vector<int32_t> v, std::vector<int32_t> shape) {
    return keep(Tensor::create(tensortest::ints(std::move(v)), DataType::UInt8, tensortest::ints(std::move(shape))));
  }
  // A smooth image with some texture, h x w x c.
  Tensor image(int h, int w, int c, double seed = 1) {
    std::vector<float> v(static_cast<size_t>(h * w * c));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < c; ++ch)
          v[static_cast<size_t>((y * w + x) * c + ch)] = static_cast<float>(
              100 + 50 * std::sin(0.07 * x + 0.3 * ch + seed) * std::cos(0.05 * y) + (x * 7 + y * 13) % 5);
    return keep(f32(v, {h, w, c}));
  }
  // The native layer run directly, without the host classes: the reference
  // the host must match bit for bit.
  std::vector<double> direct(const hostrt::Dyn& layer, const Tensor& input,
                             const tessel::Transform* transform = nullptr) {
    if (transform)
      Layer::laySetTransform(layer, transform->m00, transform->m01, transform->m10, transform->m11, transform->tx,
                             transform->ty);
    const hostrt::Dyn r = Layer::layRun(layer, hostrt::makeObject(), input.handle());
    const Tensor out = Tensor::borrow(r);
    std::vector<double> v = values(out);
    out.release();
    Layer::layRelease(layer);
    return v;
  }
  hostrt::Dyn nativeGaussian(int w, int h, double scale, double sx, double sy, double rotation) {
    return GaussianExtract::layCreateGaussianExtract(hostrt::Dyn(), w, h, scale, sx, sy, rotation);
  }
};

RecordDefinition record(std::initializer_list<std::pair<const char*, hostrt::Dyn>> fields) {
  RecordDefinition d;
  for (const auto& [name, value] : fields) hostrt::setField(d.record(), name, value);
  return d;
}

int counterOf(const std::optional<std::string>& name, const std::string& prefix) {
  EXPECT_TRUE(name && name->rfind(prefix, 0) == 0) << (name ? *name : "null");
  return name ? std::stoi(name->substr(prefix.size())) : -1;
}

}  // namespace

TEST_F(Resampling, LayersReadTheirRecordsAndNameThemselves) {
  InputLayer in(nullptr);
  BilinearResize a(nullptr, RecordDefinition(), &in);
  BilinearResize named(nullptr, RecordDefinition::named("mine"), &in);
  BilinearResize b(nullptr, RecordDefinition(), &in);
  EXPECT_EQ(a.targetWidth, 640);
  EXPECT_EQ(a.targetHeight, 480);
  EXPECT_EQ(a.toString(), "BilinearResize(640 480)");
  EXPECT_EQ(counterOf(b.name(), "bilinearresize_"), counterOf(a.name(), "bilinearresize_") + 1)
      << "a named layer does not advance the counter";
  EXPECT_EQ(*named.name(), "mine");

  // Integers from numbers and numeric text, floats from text; null is absent.
  BilinearResize text(
      nullptr, record({{"targetWidth", hostrt::makeString("32")}, {"targetHeight", hostrt::makeFloat(20.9)}}), &in);
  EXPECT_EQ(text.toString(), "BilinearResize(32 20)");
  GaussianExtract g(nullptr,
                    record({{"targetWidth", hostrt::makeInt(8)},
                            {"sigmaX", hostrt::makeString("1.5")},
                            {"sigmaY", hostrt::Dyn()},
                            {"rotation", hostrt::makeFloat(0.25)}}),
                    &in);
  EXPECT_EQ(g.toString(), "GaussianExtract(8 480)");
  EXPECT_EQ(g.sigmaX, 1.5);
  EXPECT_EQ(g.sigmaY, -1);
  EXPECT_EQ(g.outputScale, 1);
  EXPECT_EQ(g.rotation, 0.25);
  EXPECT_EQ(g.name()->rfind("gaussianextract_", 0), 0u);
  EXPECT_EQ(errorOf([&] { BilinearResize(nullptr, record({{"transform", hostrt::makeInt(1)}}), &in); }),
            "transform - expected a record");
}

TEST_F(Resampling, ResizeRunAnswersNewTensorsOfTheNativeValues) {
  // The library's own reference cases: UInt8 truncates, borders clamp.
  const Tensor b = bytes({0, 3}, {1, 2});
  const Tensor r1 = keep(BilinearResize::run(b, 4, 1));
  const Tensor r2 = keep(BilinearResize::run(b, 4, 1));
  EXPECT_EQ(r1.type(), DataType::UInt8);
  EXPECT_EQ(r1.shape(), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(values(r1), (std::vector<double>{0, 0, 2, 3}));
  EXPECT_FALSE(r1 == r2) << "two calls, two tensors";
  EXPECT_EQ(values(r2), values(r1));
  EXPECT_FALSE(b.isReleased());
  EXPECT_EQ(values(b), (std::vector<double>{0, 3}));

  const Tensor f = keep(f32({0, 8, 16, 24}, {2, 2}));
  EXPECT_EQ(values(keep(BilinearResize::run(f, 4, 4))),
            (std::vector<double>{0, 2, 6, 8, 4, 6, 10, 12, 12, 14, 18, 20, 16, 18, 22, 24}));

  // A transform maps output pixels to input positions: m01 = 1 shifts row r
  // by r + 0.5 pixels.
  std::vector<float> coded;
  for (int i = 0; i < 5 * 7; ++i) coded.push_back(static_cast<float>(100 * (i / 7) + 10 * (i % 7)));
  const Tensor c = keep(f32(coded, {5, 7}));
  const tessel::Transform shear = *tessel::Transform::full(1, 1, 0, 1, 0, 0);
  const std::vector<double> v = values(keep(BilinearResize::run(c, 7, 5, &shear)));
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < 7; ++i) {
      const double expected = i + r + 1 <= 6 ? 100 * r + 10 * (i + r) + 5 : 100 * r + 60;
      EXPECT_EQ(v[static_cast<size_t>(r * 7 + i)], expected) << r << "," << i;
    }

  // A three-channel image matches the layer run directly.
  const Tensor photo = image(30, 40, 3);
  EXPECT_EQ(values(keep(BilinearResize::run(photo, 17, 11))),
            direct(BilinearResize::layCreateBilinearResize(hostrt::Dyn(), 17, 11), photo));
}

TEST_F(Resampling, OneShotsGiveTemporariesBackWhenTheRunFails) {
  const Tensor ints = keep(Tensor::create(tensortest::ints({1, 2, 3, 4}), DataType::Int32, tensortest::ints({2, 2})));
  EXPECT_EQ(errorOf([&] { BilinearResize::run(ints, 4, 4); }), "BilinearResize - expected Float32 or UInt8");
  EXPECT_EQ(errorOf([&] { GaussianFilter::runOnce(ints, 2, 2); }), "GaussianExtractLayer - expected Float32 or UInt8");
  EXPECT_EQ(errorOf([&] { GaussianFilter::extractOnce(ints, 1, 1); }),
            "GaussianExtractLayer - expected Float32 or UInt8");
  // The live-tensor count is checked when the test ends.
}

TEST_F(Resampling, RunOnceSmoothsAtTheInputSizeWithTheGivenSigmas) {
  const Tensor t = image(24, 32, 3);
  const Tensor r = keep(GaussianFilter::runOnce(t, 2, 2));
  EXPECT_EQ(r.type(), DataType::Float32);
  EXPECT_EQ(r.shape(), (std::vector<int32_t>{24, 32, 3}));
  EXPECT_EQ(values(r), direct(nativeGaussian(32, 24, 1, 2, 2, 0), t));

  // UInt8 in, Float32 out; a constant stays constant times the scale.
  const Tensor grey = bytes(std::vector<int32_t>(6 * 5, 40), {6, 5, 1});
  const Tensor s = keep(GaussianFilter::runOnce(grey, 1.5, 1.5, 0.5));
  EXPECT_EQ(s.type(), DataType::Float32);
  EXPECT_EQ(s.shape(), (std::vector<int32_t>{6, 5, 1}));
  for (double x : values(s)) EXPECT_NEAR(x, 20, 1e-4);
}

TEST_F(Resampling, ExtractOnceStretchesTheWholeInputWithAutomaticSigmas) {
  const Tensor t = image(100, 100, 1);
  const Tensor r = keep(GaussianFilter::extractOnce(t, 50, 50));
  EXPECT_EQ(r.shape(), (std::vector<int32_t>{50, 50, 1}));
  EXPECT_EQ(values(r), direct(nativeGaussian(50, 50, 1, -1, -1, 0), t));
  // The stretch covers the whole input: a left-to-right ramp keeps its ends.
  std::vector<float> ramp;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 80; ++x) ramp.push_back(static_cast<float>(x));
  const std::vector<double> v = values(keep(GaussianFilter::extractOnce(keep(f32(ramp, {40, 80, 1})), 20, 10)));
  EXPECT_NEAR(v[5 * 20 + 10], 40, 2.5);
  EXPECT_LT(v[5 * 20], 4);
  EXPECT_GT(v[5 * 20 + 19], 75);

  // A rotation and a transform reach the layer.
  const Tensor p = image(40, 60, 3);
  EXPECT_EQ(values(keep(GaussianFilter::extractOnce(p, 20, 10, 0.3))),
            direct(nativeGaussian(20, 10, 1, -1, -1, 0.3), p));
  const auto twice = tessel::Transform::scaled(2, 2);
  EXPECT_EQ(values(keep(GaussianFilter::extractOnce(p, 20, 10, 0, twice))),
            direct(nativeGaussian(20, 10, 1, -1, -1, 0), p, twice.get()));
}

TEST_F(Resampling, RunReusesTheLayerAtOneSizeAndRebuildsAtAnother) {
  GaussianFilter f(2, 2);
  const Tensor a = image(20, 30, 1, 1), b = image(20, 30, 1, 2), c = image(10, 12, 1, 3);
  const Tensor first = f.run(a);
  const std::string built = *f.layer->name();
  const std::vector<double> fromA = values(first);
  const Tensor second = f.run(b);
  EXPECT_EQ(*f.layer->name(), built) << "one layer for one size";
  EXPECT_TRUE(first == second) << "the same tensor, refilled";
  EXPECT_NE(values(first), fromA);
  EXPECT_EQ(values(second), direct(nativeGaussian(30, 20, 1, 2, 2, 0), b));
  const std::vector<double> fromB = values(second);

  const Tensor third = f.run(c);
  EXPECT_NE(*f.layer->name(), built);
  EXPECT_EQ(f.layer->toString(), "GaussianExtract(12 10)");
  EXPECT_FALSE(third == second);
  EXPECT_FALSE(second.isReleased()) << "the earlier result is now the caller's";
  EXPECT_EQ(values(second), fromB);
  keep(second);
  f.release();
  keep(third);
}

TEST_F(Resampling, ExtractRebuildsOnAnotherRotationAndRunKeepsTheLast) {
  GaussianFilter f;
  const Tensor t = image(40, 40, 1);
  auto layerName = [&] { return *f.layer->name(); };
  std::vector<Tensor> results;
  results.push_back(f.extract(t, 10, 10, 0.5));
  const std::string l1 = layerName();
  results.push_back(f.extract(t, 10, 10, 0.5));
  EXPECT_EQ(layerName(), l1) << "same size and rotation";
  results.push_back(f.extract(t, 10, 10, 0.25));
  EXPECT_NE(layerName(), l1) << "another rotation rebuilds";
  EXPECT_EQ(f.layer->rotation, 0.25);
  EXPECT_EQ(values(results.back()), direct(nativeGaussian(10, 10, 1, -1, -1, 0.25), t));

  // A NaN never equals the stored rotation: every such call rebuilds (and
  // the library then refuses the grid).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(errorOf([&] { f.extract(t, 10, 10, nan); }), "GaussianExtract - bad transform or size");
  const std::string l3 = layerName();
  EXPECT_NE(l3, l1);
  EXPECT_EQ(errorOf([&] { f.extract(t, 10, 10, nan); }), "GaussianExtract - bad transform or size");
  EXPECT_NE(layerName(), l3);

  // run compares sizes only; the rebuilt layer keeps the extract's rotation.
  results.push_back(f.extract(t, 10, 10, 0.75));
  const std::string l5 = layerName();
  results.push_back(f.run(t));
  EXPECT_NE(layerName(), l5);
  EXPECT_EQ(f.layer->rotation, 0.75);
  EXPECT_EQ(f.layer->toString(), "GaussianExtract(40 40)");
  f.release();
  // Each rebuild handed its last result over; equal handles are kept once.
  for (size_t i = 0; i < results.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || results[j] == results[i];
    if (!seen) keep(results[i]);
  }
}

TEST_F(Resampling, ReleaseIsFinalAndLeavesTheLastResult) {
  GaussianFilter f(1, 1);
  const Tensor t = image(8, 8, 2);
  const Tensor r = keep(f.run(t));
  const std::vector<double> before = values(r);
  f.release();
  f.release();
  EXPECT_EQ(f.layer, nullptr);
  EXPECT_EQ(f.input0, nullptr);
  EXPECT_EQ(values(r), before);
  EXPECT_EQ(errorOf([&] { f.run(t); }), "GaussianFilter - released");
  EXPECT_EQ(errorOf([&] { f.extract(t, 4, 4); }), "GaussianFilter - released");
}

TEST_F(Resampling, TheFilterIsTheRecordOfItsLayer) {
  GaussianFilter f(1.5, 2.5, 3, 0.5, tessel::Transform::scaled(2, 2));
  EXPECT_EQ(hostrt::toInt(f.get("targetWidth")), -1);
  EXPECT_EQ(hostrt::toNumber(f.get("sigmaY")), 2.5);
  EXPECT_TRUE(f.get("name").isNull());
  EXPECT_EQ(hostrt::toNumber(hostrt::getField(f.get("transform"), "m11")), 2);

  const Tensor t = image(40, 40, 1);
  f.sigmaX = 1;  // read when the layer is built
  const Tensor r = f.extract(t, 10, 8, 0.5);
  EXPECT_EQ(f.layer->sigmaX, 1);
  EXPECT_EQ(f.layer->sigmaY, 2.5);
  EXPECT_EQ(f.layer->outputScale, 3);
  const auto twice = tessel::Transform::scaled(2, 2);
  EXPECT_EQ(values(r), direct(nativeGaussian(10, 8, 3, 1, 2.5, 0.5), t, twice.get()));
  f.release();
  keep(r);
}

TEST_F(Resampling, FitBitmapExtractsStrongReductions) {
  auto source = nme::BitmapData::create(1000, 500, false, 0xFF336699);
  auto fitted = tessel::NmeTools::fitBitmap(*source, 400, 400);
  EXPECT_EQ(fitted->width(), 400);
  EXPECT_EQ(fitted->height(), 200);
  // A flat colour comes through (up to the float sums' last bit).
  const uint32_t p = fitted->getPixel32(200, 100);
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x33, 1);
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x66, 1);
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x99, 1);
  EXPECT_FALSE(source->isDisposed());
}

namespace {

// The sampled Gaussian the filter smooths with, written from its rule:
// radius max(1, trunc(trunc(sigma) x 2.5)), taps exp(-i^2 / (2 sigma^2)),
// summing to the square root of the output scale.
std::vector<double> gaussianTaps(double sigma, double outputScale = 1) {
  const int radius = std::max(1, static_cast<int>(std::trunc(sigma) * 2.5));
  std::vector<double> taps;
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    taps.push_back(std::exp(-0.5 * i * i / (sigma * sigma)));
    sum += taps.back();
  }
  for (double& t : taps) t *= std::sqrt(outputScale) / sum;
  return taps;
}

}  // namespace

// A unit impulse far from the borders comes out as the outer product of the
// vertical (sigmaY) and horizontal (sigmaX) kernels: the two sigmas act on
// their own axes, an automatic sigma at the input's own size is 0.71 pixels
// and the output scale multiplies every value.
TEST_F(Resampling, RunSmoothsAnImpulseIntoTheKernelsOfItsSigmas) {
  const int h = 16, w = 20, y0 = 8, x0 = 10;
  std::vector<float> impulse(static_cast<size_t>(h * w), 0.0f);
  impulse[static_cast<size_t>(y0 * w + x0)] = 1;
  const Tensor t = keep(f32(impulse, {h, w, 1}));
  const struct {
    double sigmaX, sigmaY, outputScale;
  } cases[] = {{2.2, 0.9, 1}, {0.9, 2.2, 1}, {-1, -1, 1}, {-1, -1, 4}, {3.5, 1.5, 0.25}};
  for (const auto& c : cases) {
    GaussianFilter filter(c.sigmaX, c.sigmaY, c.outputScale);
    const std::vector<double> out = values(filter.run(t));
    const std::vector<double> kx = gaussianTaps(c.sigmaX > 0 ? c.sigmaX : 0.71, c.outputScale);
    const std::vector<double> ky = gaussianTaps(c.sigmaY > 0 ? c.sigmaY : 0.71, c.outputScale);
    const int rx = static_cast<int>(kx.size() / 2), ry = static_cast<int>(ky.size() / 2);
    ASSERT_EQ(out.size(), impulse.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int dy = y - y0, dx = x - x0;
        const double expected = std::abs(dy) <= ry && std::abs(dx) <= rx
                                    ? ky[static_cast<size_t>(dy + ry)] * kx[static_cast<size_t>(dx + rx)]
                                    : 0.0;
        EXPECT_NEAR(out[static_cast<size_t>(y * w + x)], expected, 2e-6)
            << "sigmas " << c.sigmaX << ", " << c.sigmaY << " scale " << c.outputScale << " at " << y << "," << x;
      }
  }
}
