// NaN, infinities and signed zeros through the pooling, element-wise,
// concatenation and up-sampling layers on PoCL against their processor
// twins, at odd sizes and channel counts 1, 3, 4 and 5: a device layer must
// give what the processor gives for every value a network can produce.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OpenCLTestSupport.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/UpSampling2D.h"

namespace {

using namespace ocltest;
using tessel::Padding;

// Seeded values with every seventh one replaced by NaN, +inf, -inf, -0 or
// +0 in turn (starting at `phase`), so windows and pairs meet each kind
// first, last and beside ordinary values.
Ref<Tensor> specialTensor(const Shape& shape, uint32_t seed, int phase = 0) {
  // The same shape, seed and phase give the same tensor. phase must not be negative, because it
  // indexes the table of five specials.
  Ref<Tensor> t = seededTensor(TensorType::f32, shape, seed);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, -0.0f, 0.0f};
  float* v = t->cpuUpdate<float>();
  int k = phase;
  // The seed also sets the first position. Seed 11 with phase 0 starts at 11 % 7 = 4, so elements
  // 4, 11, 18, 25 and 32 become NaN, +inf, -inf, -0 and +0, and then the cycle repeats. A tensor
  // with no more than seed % 7 elements gets no special value.
  for (int64_t i = static_cast<int64_t>(seed % 7); i < t->elementCount(); i += 7) v[i] = specials[k++ % 5];
  return t;
}

// Equal bits, or NaN on both sides (a NaN's sign and payload are not a
// result anyone reads).
void expectSameValues(const Tensor& opencl, const Tensor& twin) {
  // A fatal assertion leaves this function at once, which keeps the loop from reading past the end
  // of a smaller twin.
  ASSERT_EQ(opencl.shape(), twin.shape());
  const float* a = opencl.cpuRead<float>();
  const float* b = twin.cpuRead<float>();
  int64_t bad = 0;
  for (int64_t i = 0; i < opencl.elementCount(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    // Comparing bytes tells -0 from +0, which == would call equal. NaN pairs have to be passed
    // over first, since their bytes may differ.
    if (std::memcmp(&a[i], &b[i], sizeof(float)) == 0) continue;
    // Only the first three differences are printed, but all of them are counted for the final
    // check.
    if (bad++ < 3) ADD_FAILURE() << "element " << i << ": device " << a[i] << ", processor " << b[i];
  }
  EXPECT_EQ(bad, 0) << "of " << opencl.elementCount();
}

// Takes one or two inputs. Each layer gets its own clones, so whatever it does to them, the other
// layer starts from the same values.
Ref<Tensor> runOn(tessel::Layer& layer, const std::vector<Ref<Tensor>>& inputs) {
  if (inputs.size() == 1) return layer.run(cloneOf(*inputs[0]), nullptr);
  return layer.run2(cloneOf(*inputs[0]), cloneOf(*inputs[1]), nullptr);
}

void expectTwinsOnSpecials(tessel::Layer& opencl, tessel::Layer& twin, const std::vector<Ref<Tensor>>& inputs) {
  Ref<Tensor> a = runOn(opencl, inputs), b = runOn(twin, inputs);
  ASSERT_TRUE(a && b);
  expectSameValues(*a, *b);
}

// The unnamed namespace keeps this type apart from the one of the same name in the pooling twin
// tests.
struct PoolCase {
  int32_t pool, stride, paddingMode;
  Shape input;
};

TEST(OpenCLSpecialValues, MaxPoolKeepsWhatTheProcessorKeeps) {
  ASSERT_TRUE(pocl());
  const PoolCase cases[] = {
      {2, 2, 0, {7, 9, 1}},  {2, 2, 0, {8, 6, 3}},   {2, 1, 1, {5, 7, 4}},  {3, 2, 0, {9, 11, 5}},
      {3, 1, 0, {6, 5, 4}},  {3, 1, 1, {7, 3, 1}},   {3, 2, 2, {5, 13, 3}}, {2, 2, 0, {1, 1, 5}},
      {3, 2, 0, {1, 37, 3}}, {2, 1, 0, {41, 1, 4}},
  };
  uint32_t seed = 11;
  for (const PoolCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.pool << "x" << k.pool << " stride " << k.stride << " padding " << k.paddingMode
                                    << " on " << k.input[0] << "x" << k.input[1] << "x" << k.input[2]);
    const Padding padding{k.paddingMode, 1};
    Ref<tessel::Layer> opencl(pocl()->createMaxPool(k.pool, k.pool, k.stride, k.stride, padding));
    ASSERT_TRUE(opencl);
    Ref<tessel::Layer> twin(tessel::MaxPool::create(k.pool, k.pool, k.stride, k.stride, padding));
    // Phases 0, 2 and 4 make NaN, -inf and +0 the first special value in turn. The seed moves on
    // each time, so the positions shift too, and the same two layers serve all three runs.
    for (int phase = 0; phase < 5; phase += 2) expectTwinsOnSpecials(*opencl, *twin, {specialTensor(k.input, seed++, phase)});
  }
}

TEST(OpenCLSpecialValues, EltwiseOperationsAndReluKeepWhatTheProcessorKeeps) {
  ASSERT_TRUE(pocl());
  uint32_t seed = 40;
  const Shape shapes[] = {{3, 5, 1}, {1, 1, 3}, {7, 3, 4}, {2, 9, 5}};
  for (int32_t op : {0, 1, 2})
    for (int32_t activation : {0, 1}) {
      // setActivation changes the layer, so every pairing of operation and activation starts with
      // new ones.
      Ref<tessel::Layer> opencl(pocl()->createEltwise(op));
      Ref<tessel::Layer> twin(tessel::Eltwise::create(op));
      ASSERT_TRUE(opencl->setActivation(activation));
      ASSERT_TRUE(twin->setActivation(activation));
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "operation " << op << " activation " << activation << " on " << shape[0]
                                        << "x" << shape[1] << "x" << shape[2]);
        // Neighbouring seeds place the specials one element apart, modulo 7, so they never share a
        // position: each special value in one operand meets an ordinary number in the other.
        expectTwinsOnSpecials(*opencl, *twin, {specialTensor(shape, seed, 0), specialTensor(shape, seed + 1, 1)});
        seed += 2;
      }
    }
}

TEST(OpenCLSpecialValues, ConcatMovesEveryValueUntouched) {
  ASSERT_TRUE(pocl());
  // The layers join along axis 2, so each pair agrees in height and width and differs only in
  // channels: 3x5x1 with 3x5x3 gives 3x5x4.
  const std::pair<Shape, Shape> pairs[] = {{{3, 5, 1}, {3, 5, 3}}, {{9, 1, 5}, {9, 1, 4}}, {{1, 1, 4}, {1, 1, 5}}};
  uint32_t seed = 70;
  for (const auto& [a, b] : pairs) {
    Ref<tessel::Layer> opencl(pocl()->createConcat(2));
    ASSERT_TRUE(opencl);
    Ref<tessel::Layer> twin(tessel::Concat::create(2));
    expectTwinsOnSpecials(*opencl, *twin, {specialTensor(a, seed, 0), specialTensor(b, seed + 1, 3)});
    seed += 2;
  }
}

TEST(OpenCLSpecialValues, UpSamplingKeepsWhatTheProcessorKeeps) {
  ASSERT_TRUE(pocl());
  struct UpCase {
    int32_t fx, fy, mode;
    Shape input;
  };
  // Each mode appears with equal and with unequal factors, so a layer that swapped the two would
  // return a different shape.
  const UpCase cases[] = {
      {2, 2, 0, {5, 3, 3}}, {3, 2, 0, {1, 1, 1}}, {2, 2, 1, {5, 7, 4}}, {3, 3, 1, {4, 3, 1}},
      {2, 2, 2, {3, 5, 5}}, {4, 2, 2, {6, 1, 3}}, {2, 3, 1, {1, 6, 4}},
  };
  uint32_t seed = 90;
  for (const UpCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.fx << "x" << k.fy << " mode " << k.mode << " on " << k.input[0] << "x"
                                    << k.input[1] << "x" << k.input[2]);
    Ref<tessel::Layer> opencl(pocl()->createUpSampling2D(k.fx, k.fy, k.mode));
    ASSERT_TRUE(opencl);
    Ref<tessel::Layer> twin(tessel::UpSampling2D::create(k.fx, k.fy, k.mode, false));
    expectTwinsOnSpecials(*opencl, *twin, {specialTensor(k.input, seed++, static_cast<int>(seed % 5))});
  }
}

TEST(OpenCLSpecialValues, GlobalPoolCarriesNaNAndInfinitiesIntoTheMean) {
  ASSERT_TRUE(pocl());
  // Channel 0 meets a NaN, 1 a +inf, 2 both infinities, 3 only numbers.
  Ref<Tensor> input = seededTensor(TensorType::f32, {5, 3, 4}, 5);
  float* v = input->cpuUpdate<float>();
  // The index is pixel * 4 + channel. The 5x3 input has pixels 0 to 14, so the -inf of channel 2
  // sits in the last pixel, far from its +inf in pixel 1.
  v[2 * 4 + 0] = std::numeric_limits<float>::quiet_NaN();
  v[7 * 4 + 1] = INFINITY;
  v[1 * 4 + 2] = INFINITY;
  v[14 * 4 + 2] = -INFINITY;
  Ref<tessel::Layer> opencl(pocl()->createGlobalPool(true));
  Ref<tessel::Layer> twin(tessel::GlobalPool::create(true));
  // The results are checked by hand because ordinary means may differ in their last bits with the
  // order of summation, which expectTwinsOnSpecials would reject.
  Ref<Tensor> a = runOn(*opencl, {input}), b = runOn(*twin, {input});
  const float* pa = a->cpuRead<float>();
  const float* pb = b->cpuRead<float>();
  EXPECT_TRUE(std::isnan(pa[0]) && std::isnan(pb[0]));
  EXPECT_EQ(pa[1], INFINITY);
  EXPECT_EQ(pb[1], INFINITY);
  // Adding +inf and -inf gives NaN, whatever the order of the other values.
  EXPECT_TRUE(std::isnan(pa[2]) && std::isnan(pb[2]));
  // Channel 3 received no special value, so a finite mean shows that nothing leaked in from its
  // neighbours.
  EXPECT_TRUE(std::isfinite(pa[3]));
}

}  // namespace
