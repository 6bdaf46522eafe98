/*
 * Checks max pooling and global average pooling. A direct, unoptimised max pool sets the expected
 * output for a table of shapes, and the layer must match it bit for bit under each vector-level
 * cap, since the kernel is picked from element type, channel count and level. Other tests cover
 * geometry worked out without a run, reuse of offered output tensors, and refused input. The
 * global pool is also given data written in channels-first order to an accelerator buffer, and has
 * to average it as it does a plain CPU tensor.
 */
#include "tessel/native/layers/Pooling.h"

#include <gtest/gtest.h>

#include "../graph/FakeAccelerator.h"
#include "LayerTestSupport.h"

using namespace tessel;
using namespace layertest;

namespace {
// Image sizes are given height first, but kernel and stride x first: 3, 2, 1, 3 is a window 3 wide
// and 2 high that moves by 1 across and 3 down. Mode 0 pads and rounds the output size up; mode 1
// has no padding and rounds down.
struct PoolCase {
  int h, w, c, kx, ky, sx, sy, mode;
};

// The definition, written out: output size, centred padding, clipped
// windows, first value then strictly greater ones.
template <class T>
std::vector<T> naiveMaxPool(const std::vector<T>& in, const PoolCase& p, int& outH, int& outW) {
  int padX = 0, padY = 0;
  if (p.mode == 0) {
    outW = (p.w + p.sx - 1) / p.sx;
    outH = (p.h + p.sy - 1) / p.sy;
    // Dividing in double lets floor round a negative total down, where integer division would
    // round towards 0. For width 6, kernel 1 and stride 2, outW is 3 and (4 + 1 - 6) / 2 = -0.5,
    // so padX is -1 and the windows start at 1, 3 and 5.
    padX = static_cast<int>(std::floor((p.sx * (outW - 1) + p.kx - p.w) / 2.0));
    padY = static_cast<int>(std::floor((p.sy * (outH - 1) + p.ky - p.h) / 2.0));
  } else {
    outW = p.w / p.sx;
    outH = p.h / p.sy;
  }
  std::vector<T> out;
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x)
      for (int c = 0; c < p.c; ++c) {
        // The first value inside the image starts the maximum. Starting from the zero in best
        // instead would beat a window of negative values.
        bool have = false;
        T best{};
        for (int r = y * p.sy - padY; r < y * p.sy - padY + p.ky; ++r)
          for (int s = x * p.sx - padX; s < x * p.sx - padX + p.kx; ++s) {
            if (r < 0 || r >= p.h || s < 0 || s >= p.w) continue;
            T v = in[static_cast<size_t>((r * p.w + s) * p.c + c)];
            // Strictly greater keeps the earlier of two equal values, so whichever of -0 and +0
            // comes first shows in the bits. A NaN seen first stays, as no comparison with it is
            // true, while a later NaN is passed over. The kernels have to reproduce this scan
            // order.
            if (!have || v > best) best = v;
            have = true;
          }
        out.push_back(best);
      }
  return out;
}

// keep hands out the output tensor itself, for checks on its shape; the returned values are a
// copy.
template <class T>
std::vector<T> runMaxPool(const PoolCase& p, const std::vector<T>& in, Ref<Tensor>* keep = nullptr) {
  Ref<MaxPool> pool(MaxPool::create(p.kx, p.ky, p.sx, p.sy, Padding{p.mode, 0}));
  Ref<Tensor> out = pool->run(tensorOf<T>({p.h, p.w, p.c}, in), nullptr);
  if (keep) *keep = out;
  return valuesOf<T>(*out);
}

const PoolCase kCases[] = {
    {8, 8, 3, 3, 3, 2, 2, 0},    // the networks' pooling, few channels
    {9, 10, 8, 3, 3, 2, 2, 0},   // C % 8: 256-bit path
    {9, 9, 12, 3, 3, 2, 2, 0},   // C % 4 only: 128-bit path
    {5, 5, 16, 2, 2, 2, 2, 0},   // 2 x 2 with odd W: the last column alone
    {6, 7, 4, 2, 2, 2, 2, 0},    // 2 x 2, C % 4
    {5, 6, 5, 2, 2, 2, 2, 0},    // 2 x 2, other C
    {4, 6, 2, 1, 1, 2, 2, 0},    // pad -1: windows start at 1, 3, 5
    {4, 4, 3, 3, 3, 2, 2, 1},    // mode 1: the second window cut to 2 columns
    {7, 7, 16, 3, 2, 1, 3, 0},   // unequal sizes and strides
    {3, 3, 8, 5, 5, 1, 1, 0},    // windows wider than the image
    {0, 4, 8, 3, 3, 2, 2, 0},    // no rows
};
}  // namespace

TEST(MaxPool, MatchesTheDefinitionAtEveryVectorLevel) {
  uint32_t seed = 1;
  for (const PoolCase& p : kCases) {
    SCOPED_TRACE(testing::Message() << p.h << "x" << p.w << "x" << p.c << " pool " << p.kx << "x" << p.ky << " stride "
                                    << p.sx << "," << p.sy << " mode " << p.mode);
    const size_t n = static_cast<size_t>(p.h * p.w * p.c);
    std::vector<float> in = awkwardFloats(n, seed++);
    int outH = 0, outW = 0;
    const std::vector<float> expected = naiveMaxPool(in, p, outH, outW);
    for (VectorLevel level : {VectorLevel::Scalar, VectorLevel::Sse, VectorLevel::Avx}) {
      // The cap ends with each turn of this loop, so the byte comparison below runs at the level
      // found on entry.
      VectorCap cap(level);
      Ref<Tensor> out;
      EXPECT_TRUE(sameBits(runMaxPool(p, in, &out), expected)) << "level " << static_cast<int>(level);
      EXPECT_EQ(out->shape(), (Shape{outH, outW, p.c}));
    }
    std::vector<uint8_t> bytes(n);
    // 37 and 251 share no factor, so any 251 bytes in a row are distinct, and a wrong window is
    // unlikely to hit the right maximum by chance.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + seed) % 251);
    EXPECT_EQ(runMaxPool(p, bytes), naiveMaxPool(bytes, p, outH, outW));
  }
}

// Eight floats fill a 256-bit register and four a 128-bit one. So 64 channels take the wide
// kernel, 12 the narrower one even where AVX is allowed, and 6 the scalar one. Bytes get the
// scalar kernel here even at the AVX level.
TEST(MaxPool, KernelChoiceFollowsTheChannelCount) {
  EXPECT_EQ(chooseMaxPoolKernel(TensorType::f32, 64, VectorLevel::Avx), &maxPoolRowF32Avx);
  EXPECT_EQ(chooseMaxPoolKernel(TensorType::f32, 12, VectorLevel::Avx), &maxPoolRowF32Sse);
  EXPECT_EQ(chooseMaxPoolKernel(TensorType::f32, 64, VectorLevel::Sse), &maxPoolRowF32Sse);
  EXPECT_EQ(chooseMaxPoolKernel(TensorType::f32, 6, VectorLevel::Avx), &maxPoolRowScalar<float>);
  EXPECT_EQ(chooseMaxPoolKernel(TensorType::f32, 64, VectorLevel::Scalar), &maxPoolRowScalar<float>);
  EXPECT_EQ(chooseMaxPoolKernel(TensorType::u8, 64, VectorLevel::Avx), &maxPoolRowScalar<uint8_t>);
}

TEST(MaxPool, GeometryOfTheEdgeCases) {
  struct Geo {
    PoolCase p;
    int outW, padX;
  } cases[] = {
      {{1024, 1024, 64, 3, 3, 2, 2, 0}, 512, 0},
      {{1, 6, 1, 1, 1, 2, 2, 0}, 3, -1},
      {{1, 4, 1, 3, 3, 2, 2, 1}, 2, 0},
      {{1, 5, 1, 2, 2, 2, 2, 0}, 3, 0},
  };
  // getGraphInfo alone has to set the geometry and the output shape, with no tensor involved. For
  // width 1024, kernel 3 and stride 2 the output is 1025 / 2 = 512 and the padding floor((1022 + 3
  // - 1024) / 2) = 0, so the last window reaches one column past the right edge.
  for (const Geo& g : cases) {
    Ref<MaxPool> pool(MaxPool::create(g.p.kx, g.p.ky, g.p.sx, g.p.sy, Padding{g.p.mode, 0}));
    GraphInfo info;
    info.inputShapes = {{g.p.h, g.p.w, g.p.c}};
    info.inputTypes = {TensorType::f32};
    pool->getGraphInfo(info);
    EXPECT_EQ(pool->geometry().outWidth, g.outW);
    EXPECT_EQ(pool->geometry().padX, g.padX);
    EXPECT_EQ(info.outputShape[1], g.outW);
  }
  // Padding never takes part: all-negative windows stay negative.
  EXPECT_EQ(runMaxPool<float>({1, 2, 1, 2, 1, 2, 1, 1}, {-5, -3}), (std::vector<float>{-3}));
  // Padding is 1 on this 2 x 2 image, so each 3 x 3 window covers all four values and the answer
  // is -3 everywhere.
  EXPECT_EQ(runMaxPool<float>({2, 2, 1, 3, 3, 1, 1, 0}, {-5, -3, -4, -6}), (std::vector<float>{-3, -3, -3, -3}));
}

TEST(MaxPool, UInt8KeepsTheInputsQuantisation) {
  Ref<MaxPool> pool(MaxPool::create(2, 2, 2, 2, Padding{0, 0}));
  Ref<Tensor> in = tensorOf<uint8_t>({2, 2, 1}, {3, 9, 4, 1});
  // The bytes stand for values only together with these parameters. A maximum passes bytes through
  // unscaled, so the output has to carry the same parameters as the input.
  in->setQuantization(new QuantizationData({0}, {1}));
  Ref<Tensor> out = pool->run(in, nullptr);
  EXPECT_EQ(out->type(), TensorType::u8);
  EXPECT_EQ(out->quantization(), in->quantization());
  EXPECT_EQ(valuesOf<uint8_t>(*out), (std::vector<uint8_t>{9}));
  EXPECT_TRUE(pool->supportsInt8());
}

TEST(MaxPool, ReusesAFittingOutputButNeverItsOwnInput) {
  Ref<MaxPool> pool(MaxPool::create(3, 3, 1, 1, Padding{0, 0}));
  Ref<Tensor> in = tensorOf<float>({2, 2, 1}, {1, 2, 3, 4});
  Ref<Tensor> offered(new Tensor(TensorType::f32, {2, 2, 1}));
  EXPECT_EQ(pool->run(in, offered), offered);
  // Each window here reads all four inputs, so writing into the input would destroy values that
  // later windows need. The layer must answer with another tensor and leave the input as it was.
  Ref<Tensor> out = pool->run(in, in);
  EXPECT_NE(out, in);
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{4, 4, 4, 4}));
  EXPECT_EQ(valuesOf<float>(*in), (std::vector<float>{1, 2, 3, 4}));
}

TEST(MaxPool, NamesAndMessages) {
  Ref<MaxPool> pool(MaxPool::create(3, 2, 1, 4, Padding{0, 0}));
  EXPECT_EQ(pool->getName(), "MaxPool 3x2, (1,4)");
  EXPECT_EQ(failureOf([&] { pool->run(new Tensor(TensorType::f32, {4, 4}), nullptr); }),
            "MaxPool only supports H*W*C tensors");
  EXPECT_EQ(failureOf([&] { pool->run(new Tensor(TensorType::s16, {4, 4, 1}), nullptr); }),
            "MaxPool only supports Float32 or UInt8 tensors");
  GraphInfo info;
  info.inputShapes = {{4, 4}};
  info.inputTypes = {TensorType::f32};
  EXPECT_EQ(failureOf([&] { pool->getGraphInfo(info); }), "MaxPool only supports H*W*C tensors");
  // Each entry puts one of the four sizes below 1. The refusal comes from create itself, before
  // any run.
  for (auto sizes : {std::vector<int>{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, -2}})
    EXPECT_EQ(failureOf([&] { Ref<MaxPool>(MaxPool::create(sizes[0], sizes[1], sizes[2], sizes[3], Padding{})); }),
              "MaxPool - pool size and stride must be at least 1");
}

TEST(GlobalPool, AveragesEachChannel) {
  Ref<GlobalPool> pool(GlobalPool::create(true));
  EXPECT_EQ(pool->getName(), "GlobalPool");
  EXPECT_EQ(valuesOf<float>(*pool->run(tensorOf<float>({2, 2, 1}, {1, 2, 3, 4}), nullptr)),
            (std::vector<float>{2.5f}));
  // A 1 x 1 image is its own average, so the three channels come through unchanged.
  EXPECT_EQ(valuesOf<float>(*pool->run(tensorOf<float>({1, 1, 3}, {7, -1, 0.25f}), nullptr)),
            (std::vector<float>{7, -1, 0.25f}));
  GraphInfo info;
  info.inputShapes = {{5, 6, 7}};
  info.inputTypes = {TensorType::f32};
  pool->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{1, 1, 7}));

  EXPECT_EQ(failureOf([&] { pool->run(new Tensor(TensorType::f32, {4, 4}), nullptr); }),
            "GlobalPool only supports H*W*C tensors");
  EXPECT_EQ(failureOf([&] { pool->run(new Tensor(TensorType::u8, {4, 4, 2}), nullptr); }),
            "GlobalPool only supports Float32 tensors");
  info.inputShapes = {{5}};
  EXPECT_EQ(failureOf([&] { pool->getGraphInfo(info); }), "GlobalPool only supports H*W*C tensors");
}

TEST(GlobalPool, ChannelsFirstDeviceCopyGivesTheSameResult) {
  // [2, 3, 2]: channel 0 holds 1..6, channel 1 holds 10, 20, .. 60.
  std::vector<float> nhwc{1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 60};
  std::vector<float> nchw{1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
  Ref<GlobalPool> pool(GlobalPool::create(true));
  // valuesOf copies, so the second run of the same pool cannot alter expected, whichever tensor it
  // writes to. The averages are 21 / 6 = 3.5 and 210 / 6 = 35.
  std::vector<float> expected = valuesOf<float>(*pool->run(tensorOf<float>({2, 3, 2}, nhwc), nullptr));
  EXPECT_EQ(expected, (std::vector<float>{3.5f, 35.0f}));

  Ref<graphtest::FakeAccelerator> acc(new graphtest::FakeAccelerator);
  Ref<Tensor> device(new Tensor(TensorType::f32, {2, 3, 2}));
  // The values are written only to the device buffer, channels-first. Read as interleaved they
  // would average to 16.5 and 22, so a pool that ignored the layout would fail here.
  AcceleratorBuffer buffer = device->data()->getAccelerator(device.get(), acc.get(), false, true, LayoutNchw);
  std::memcpy(acc->bytes(buffer).data(), nchw.data(), nchw.size() * sizeof(float));
  Ref<Tensor> out = pool->run(device, nullptr);
  EXPECT_EQ(valuesOf<float>(*out), expected);
}
