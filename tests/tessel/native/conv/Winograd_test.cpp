// The Winograd convolutions: the scalar transforms against their matrices,
// the vector tile steps against the scalar step, whole layers against the
// reference convolution, and the factory's and the run's choice of form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ConvTestSupport.h"
#include "tessel/native/conv/Conv2DWinograd.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/conv/WinogradTile.h"
#include "tessel/native/conv/WinogradTransform.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/ConvolutionFactory.h"

namespace convtest {
namespace {

using tessel::ConvClass;
using tessel::Conv2DBase;
using tessel::Padding;
using tessel::WinogradConv2D;
using tessel::WorkerPool;

const Padding same{0, 0};

// The matrices, written out independently of the code's expressions.
const double G[8][3] = {{1, 0, 0},
                        {-2.0 / 9, -2.0 / 9, -2.0 / 9},
                        {-2.0 / 9, 2.0 / 9, -2.0 / 9},
                        {1.0 / 90, 1.0 / 45, 2.0 / 45},
                        {1.0 / 90, -1.0 / 45, 2.0 / 45},
                        {1.0 / 45, 1.0 / 90, 1.0 / 180},
                        {1.0 / 45, -1.0 / 90, 1.0 / 180},
                        {0, 0, 1}};
const double BT[8][8] = {{1, 0, -5.25, 0, 5.25, 0, -1, 0},        {0, 1, 1, -4.25, -4.25, 1, 1, 0},
                         {0, -1, 1, 4.25, -4.25, -1, 1, 0},       {0, 0.5, 0.25, -2.5, -1.25, 2, 1, 0},
                         {0, -0.5, 0.25, 2.5, -1.25, -2, 1, 0},   {0, 2, 4, -2.5, -5, 0.5, 1, 0},
                         {0, -2, 4, 2.5, -5, -0.5, 1, 0},         {0, -1, 0, 5.25, 0, -5.25, 0, 1}};
const double AT[6][8] = {{1, 1, 1, 1, 1, 32, 32, 0},   {0, 1, -1, 2, -2, 16, -16, 0}, {0, 1, 1, 4, 4, 8, 8, 0},
                         {0, 1, -1, 8, -8, 4, -4, 0},  {0, 1, 1, 16, 16, 2, 2, 0},    {0, 1, -1, 32, -32, 1, -1, 1}};

// G g G^T in double.
std::vector<double> kernelTransformOf(const float* g) {
  std::vector<double> u(64, 0.0);
  for (int k = 0; k < 8; ++k)
    for (int l = 0; l < 8; ++l)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) u[8 * k + l] += G[k][a] * g[3 * a + b] * G[l][b];
  return u;
}

TEST(WinogradTransforms, ScalarFormsApplyTheMatrices) {
  std::vector<float> v = values(9 + 8 + 8, 3);
  float u[64];
  tessel::winogradTransformKernel(v.data(), u);
  std::vector<double> want = kernelTransformOf(v.data());
  for (int p = 0; p < 64; ++p) EXPECT_NEAR(u[p], want[p], 1e-6) << "kernel position " << p;

  const float* d = v.data() + 9;
  float r[8];
  tessel::winogradTransformInput(d, r);
  for (int k = 0; k < 8; ++k) {
    double s = 0;
    for (int c = 0; c < 8; ++c) s += BT[k][c] * d[c];
    EXPECT_NEAR(r[k], s, 1e-5) << "input row " << k;
  }
  const float* m = v.data() + 17;
  float o[6];
  tessel::winogradTransformOutput(m, o);
  for (int k = 0; k < 6; ++k) {
    double s = 0;
    for (int c = 0; c < 8; ++c) s += AT[k][c] * m[c];
    EXPECT_NEAR(o[k], s, 1e-5) << "output row " << k;
  }
}

// With 8 input and 8 output channels the 128-bit form keeps two 4x4 blocks
// per position for each of its two output groups, the 256-bit form one
// 8x8 block.
TEST(WinogradTransforms, KernelBlocksOfEachWidth) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 8}, 4);
  Ref<WinogradConv2D> narrow(new tessel::Conv2DWinograd(0, same, w.get(), nullptr));
  Ref<WinogradConv2D> wide(new tessel::Conv2DWinogradAvx(0, same, w.get(), nullptr));
  ASSERT_NE(narrow->transformedWeights, nullptr);
  ASSERT_NE(wide->transformedWeights, nullptr);
  const std::vector<float> weights = contents(*w);
  for (int o = 0; o < 8; ++o)
    for (int i = 0; i < 8; ++i) {
      float g[9];
      for (int t = 0; t < 9; ++t) g[t] = weights[(o * 9 + t) * 8 + i];
      std::vector<double> u = kernelTransformOf(g);
      for (int p = 0; p < 64; ++p) {
        // 4x4 blocks: group o/4 (2048 floats), position (32), input group
        // i/4 (16), row o%4 (4), column i%4.
        const size_t at4 = (o / 4) * 2048 + p * 32 + (i / 4) * 16 + (o % 4) * 4 + i % 4;
        // One 8x8 block per position: row o, column i.
        const size_t at8 = p * 64 + o * 8 + i;
        ASSERT_NEAR(narrow->transformedWeights[at4], u[p], 1e-6) << o << " " << i << " " << p;
        ASSERT_EQ(wide->transformedWeights[at8], narrow->transformedWeights[at4]) << o << " " << i << " " << p;
      }
    }
}

// ---- the vector tile steps against the scalar step, bit for bit

struct TileCase {
  int32_t cin, cout, activation, w, h;
};

// Runs `step` on `count` tiles (windows from `windowValues`, the last one
// cut to w x h, the others whole) and answers the windows after the step
// and the output bytes of every tile.
struct TileRun {
  std::vector<float> windows;
  std::vector<std::vector<uint8_t>> outputs;
};

TileRun runStep(tessel::WinogradTileStep step, const tessel::WinogradTileJob& job, int32_t width,
                const std::vector<float>& windowValues, int32_t first, int32_t count, const TileCase& c) {
  const size_t window = 64 * static_cast<size_t>(c.cin);
  const size_t bytes = static_cast<size_t>(6 * job.outputRowStride) * (job.bytesOut ? 1 : sizeof(float));
  TileRun run;
  run.windows.assign(windowValues.begin() + first * window, windowValues.begin() + (first + count) * window);
  run.outputs.assign(static_cast<size_t>(count), std::vector<uint8_t>(bytes, 0xAB));
  std::vector<float> products(tessel::kWinogradTileSet * 64 * static_cast<size_t>(width));
  tessel::WinogradTileSet set;
  set.count = count;
  for (int32_t t = 0; t < count; ++t) {
    const bool last = first + t == 2;
    set.windows[t] = run.windows.data() + t * window;
    set.outputs[t] = run.outputs[static_cast<size_t>(t)].data();
    set.widths[t] = last ? c.w : 6;
    set.heights[t] = last ? c.h : 6;
  }
  step(job, set, products.data());
  return run;
}

void expectStepsAgree(int32_t width, tessel::WinogradTileStep vector, tessel::WinogradTileStep scalar,
                      const TileCase& c) {
  std::vector<float> weights = values(static_cast<size_t>(c.cout) * 9 * c.cin, 21);
  std::vector<float> transformed(static_cast<size_t>(c.cout) * c.cin * 64);
  tessel::winogradTransformWeights(weights.data(), c.cout, c.cin, width, transformed.data());
  std::vector<float> bias = values(static_cast<size_t>(c.cout), 22);
  std::vector<float> windows = values(3 * 64 * static_cast<size_t>(c.cin), 23);
  windows[5] = 40.0f;  // large values drive the bytes of activation 4 to both ends
  windows[7] = -40.0f;
  tessel::WinogradTileJob job;
  job.inputChannels = c.cin;
  job.outputChannels = c.cout;
  job.transformedWeights = transformed.data();
  job.bias = bias.data();
  job.activation = c.activation;
  job.bytesOut = c.activation == 4;
  job.outputPixelStride = c.cout + 3;  // as in a concatenation buffer
  job.outputRowStride = 7 * job.outputPixelStride;

  // A set of three tiles, the last one cut: the vector step equals the
  // scalar step bit for bit, and each tile equals the tile alone.
  const TileRun v = runStep(vector, job, width, windows, 0, 3, c);
  const TileRun s = runStep(scalar, job, width, windows, 0, 3, c);
  EXPECT_EQ(std::memcmp(v.windows.data(), s.windows.data(), s.windows.size() * sizeof(float)), 0) << "windows";
  EXPECT_EQ(v.outputs, s.outputs) << "outputs";
  for (int32_t t = 0; t < 3; ++t) {
    const TileRun alone = runStep(vector, job, width, windows, t, 1, c);
    EXPECT_EQ(alone.outputs[0], v.outputs[static_cast<size_t>(t)]) << "tile " << t << " alone";
  }
  // Only w x h pixels of the cut tile and the layer's own channels are written.
  const size_t elem = job.bytesOut ? 1 : sizeof(float);
  size_t written = 0;
  for (uint8_t b : s.outputs[2]) written += b != 0xAB;
  EXPECT_LE(written, static_cast<size_t>(c.w) * c.h * c.cout * elem);
  EXPECT_GT(written, 0u);
}

const TileCase tileCases[] = {
    {8, 8, 0, 6, 6}, {8, 16, 1, 6, 6}, {16, 8, 3, 1, 6}, {8, 8, 4, 6, 1}, {24, 16, 5, 5, 3}, {32, 32, 0, 2, 2},
};

TEST(WinogradTiles, Sse41FormEqualsTheScalarForm) {
  if (!tessel::cpuHasSse41()) GTEST_SKIP() << "no SSE4.1";
  for (const TileCase& c : tileCases) {
    SCOPED_TRACE(::testing::Message() << c.cin << "/" << c.cout << " act " << c.activation);
    expectStepsAgree(4, &tessel::winogradTileSse41, &tessel::winogradTileScalar4, c);
  }
}

TEST(WinogradTiles, Avx2FormEqualsTheScalarForm) {
  if (!tessel::cpuHasAvx2()) GTEST_SKIP() << "no AVX2 with FMA";
  for (const TileCase& c : tileCases) {
    SCOPED_TRACE(::testing::Message() << c.cin << "/" << c.cout << " act " << c.activation);
    expectStepsAgree(8, &tessel::winogradTileAvx2, &tessel::winogradTileScalar8, c);
  }
}

// ---- whole layers against the direct reference

// F(6x6, 3x3) amplifies rounding (the transforms reach factors of 32 and
// 5.25 and cancel); the error grows with the channel count.  Tolerance:
// `relative` x (1 + the largest reference magnitude of the output), 1e-4
// up to 16 input channels and 1e-3 beyond.
void expectCloseScaled(const std::vector<float>& got, const std::vector<float>& want, double relative,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double scale = 0;
  for (float v : want) scale = std::max(scale, static_cast<double>(std::fabs(v)));
  const double tol = relative * (1.0 + scale);
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (!(std::fabs(static_cast<double>(got[i]) - want[i]) <= tol) && ++bad <= 5)
      ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
  EXPECT_EQ(bad, 0u) << what;
}

struct LayerCase {
  const char* name;
  ConvClass form;
  int32_t cin, cout, height, width, activation;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class WinogradLayer : public ::testing::TestWithParam<LayerCase> {};

TEST_P(WinogradLayer, MatchesTheDirectReferenceAcrossTileEdges) {
  const LayerCase& c = GetParam();
  Ref<Tensor> w = randomFloats({c.cout, 3, 3, c.cin}, 31);
  Ref<Tensor> b = randomFloats({c.cout}, 32);
  Ref<Tensor> input = randomFloats({c.height, c.width, c.cin}, 33);
  Ref<WinogradConv2D> layer(static_cast<WinogradConv2D*>(
      tessel::createCpuConv2DAs(c.form, 1, 1, false, c.activation, same, w.get(), nullptr, b.get(), 1, 1)));
  const double relative = c.cin > 16 ? 1e-3 : 1e-4;
  std::vector<uint8_t> firstBytes;
  for (int32_t workers : {1, 3}) {
    layer->setWorkerPool(&pool(workers));
    Ref<Tensor> out = layer->run(input, nullptr);
    EXPECT_TRUE(layer->ranTiles());
    ASSERT_EQ(out->shape(), (Shape{c.height, c.width, c.cout}));
    const RefConvolution r = referenceOf(*layer);
    const std::vector<double> in = inputValues(*input);
    if (c.activation == 4) {
      // One byte per channel at the pixel's byte position: the rounded
      // (x + 2.5) x 51, clamped; rounding may differ by one at a tie.
      ASSERT_EQ(out->type(), TensorType::u8);
      const std::vector<double> sums = referenceSums(r, in, c.height, c.width);
      const uint8_t* p = out->cpuRead<uint8_t>();
      std::vector<uint8_t> got(p, p + sums.size());
      for (size_t i = 0; i < sums.size(); ++i) {
        const double want = std::nearbyint(std::clamp((static_cast<float>(sums[i]) + 2.5) * 51.0, 0.0, 255.0));
        ASSERT_NEAR(got[i], want, 1.0) << "element " << i;
      }
      if (firstBytes.empty()) firstBytes = got;
      EXPECT_EQ(got, firstBytes) << "on " << workers << " workers";
    } else {
      expectCloseScaled(contents(*out), referenceConvolution(r, in, c.height, c.width), relative, c.name);
    }
  }
  layer->setWorkerPool(nullptr);
}

const ConvClass narrowForm = ConvClass::Conv2DWinograd, wideForm = ConvClass::Conv2DWinogradAvx;

INSTANTIATE_TEST_SUITE_P(
    Shapes, WinogradLayer,
    ::testing::Values(LayerCase{"Narrow13x13", narrowForm, 8, 8, 13, 13, 0},
                      LayerCase{"Wide13x13", wideForm, 8, 8, 13, 13, 1},
                      LayerCase{"Narrow6x6", narrowForm, 4, 12, 6, 6, 3},
                      LayerCase{"Wide6x6", wideForm, 16, 8, 6, 6, 0},
                      LayerCase{"Narrow7x9", narrowForm, 8, 8, 7, 9, 5},
                      LayerCase{"Wide7x9", wideForm, 8, 16, 7, 9, 2},
                      LayerCase{"Narrow1x1", narrowForm, 4, 4, 1, 1, 0},
                      LayerCase{"Wide1x1", wideForm, 8, 8, 1, 1, 1},
                      LayerCase{"NarrowAlpha", narrowForm, 8, 8, 7, 9, 4},
                      LayerCase{"WideAlpha", wideForm, 8, 8, 13, 13, 4},
                      LayerCase{"Narrow64Channels", narrowForm, 64, 32, 7, 9, 0},
                      LayerCase{"Wide64Channels", wideForm, 64, 64, 13, 13, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinogradLayerWorkers, EachWorkerMakesItsBlocksOnItsFirstRun) {
  // The blocks of a worker exist from its first run on, one pair per
  // worker index, made again after a change of pool; the output is the
  // one-worker output bit for bit, whichever blocks the tiles went through.
  Ref<Tensor> w = randomFloats({16, 3, 3, 16}, 41);
  Ref<Tensor> b = randomFloats({16}, 42);
  Ref<Tensor> input = randomFloats({37, 29, 16}, 43);
  Ref<WinogradConv2D> layer(static_cast<WinogradConv2D*>(
      tessel::createCpuConv2DAs(wideForm, 1, 1, false, 0, same, w.get(), nullptr, b.get(), 1, 1)));
  layer->setWorkerPool(&pool(1));
  const std::vector<float> oneWorker = contents(*layer->run(input, nullptr));
  WorkerPool* callerRuns = WorkerPool::create(3, {}, WorkerPool::CallerRole::runsIndexZero);
  for (WorkerPool* p : {&pool(3), callerRuns, &pool(2)}) {
    layer->setWorkerPool(p);
    layer->weightsChanged();
    const size_t workers = static_cast<size_t>(p->workerCount());
    ASSERT_EQ(layer->workerTiles.size(), workers);
    for (size_t i = 0; i < workers; ++i) EXPECT_EQ(layer->workerTiles[i], nullptr) << "before the first run";
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(contents(*layer->run(input, nullptr)), oneWorker) << workers << " workers, run " << run;
      std::vector<const float*> blocks;
      for (size_t i = 0; i < workers; ++i) {
        ASSERT_NE(layer->workerTiles[i], nullptr) << "worker " << i;
        ASSERT_NE(layer->workerProducts[i], nullptr) << "worker " << i;
        blocks.push_back(layer->workerTiles[i]);
        blocks.push_back(layer->workerProducts[i]);
      }
      std::sort(blocks.begin(), blocks.end());
      EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end()) << "a block shared";
    }
  }
  layer->setWorkerPool(nullptr);
}

TEST(WinogradLayerBias, NoBiasIsAZeroBias) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 8}, 41);
  Ref<Tensor> zeros = floats({8}, std::vector<float>(8, 0.0f));
  Ref<Tensor> input = randomFloats({7, 9, 8}, 42);
  for (ConvClass form : {narrowForm, wideForm}) {
    Ref<Conv2DBase> none(static_cast<Conv2DBase*>(
        tessel::createCpuConv2DAs(form, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
    Ref<Conv2DBase> zero(static_cast<Conv2DBase*>(
        tessel::createCpuConv2DAs(form, 1, 1, false, 0, same, w.get(), nullptr, zeros.get(), 1, 1)));
    const std::vector<float> got = contents(*none->run(input, nullptr));
    EXPECT_EQ(got, contents(*zero->run(input, nullptr)));
    RefConvolution r = referenceOf(*none);
    r.bias.assign(8, 0.0f);
    expectCloseScaled(got, referenceConvolution(r, inputValues(*input), 7, 9), 1e-4, "no bias");
  }
}

// Into a concatenation buffer: the layer's channels at its offset, every
// other byte untouched.
TEST(WinogradLayerOutput, WritesItsChannelsIntoAConcatenationBuffer) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 8}, 51);
  Ref<Tensor> input = randomFloats({7, 8, 8}, 52);
  Ref<tessel::Layer> concat(new tessel::Layer);
  concat->setInputShape(0, Shape{7, 8, 4});
  for (ConvClass form : {narrowForm, wideForm}) {
    Ref<WinogradConv2D> layer(static_cast<WinogradConv2D*>(
        tessel::createCpuConv2DAs(form, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
    layer->linkConcatOutput(concat.get(), 1);
    layer->pushSize(*input);
    ASSERT_EQ(layer->outputChannelOffset, 4);
    Ref<Tensor> buffer(new Tensor(TensorType::f32, Shape{7, 8, 13}));
    buffer->fillRange(7.0, 0, buffer->elementCount());
    layer->run(input, buffer);
    EXPECT_TRUE(layer->ranTiles());
    const std::vector<float> got = contents(*buffer);
    const std::vector<float> want = referenceConvolution(referenceOf(*layer), inputValues(*input), 7, 8);
    std::vector<float> mine;
    for (size_t p = 0; p < 56; ++p)
      for (size_t c = 0; c < 13; ++c) {
        if (c >= 4 && c < 12)
          mine.push_back(got[p * 13 + c]);
        else
          ASSERT_EQ(got[p * 13 + c], 7.0f) << p << " " << c;
      }
    expectCloseScaled(mine, want, 1e-4, "concatenation");
  }
}

// ---- which form computes

TEST(WinogradChoice, FactoryPicksWinogradOnlyForOnePixelPadding) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 8}, 61);
  struct Case {
    Padding padding;
    bool winograd;
  };
  const Case cases[] = {{same, true}, {Padding{2, 1}, true}, {Padding{1, 0}, false}, {Padding{2, 2}, false},
                        {Padding{2, 0}, false}, {Padding{7, 0}, false}};
  for (const Case& c : cases) {
    Ref<tessel::Layer> made(
        tessel::createCpuConv2D(1, 1, false, 0, c.padding, w.get(), nullptr, nullptr, true, 1, 1, false));
    EXPECT_EQ(dynamic_cast<WinogradConv2D*>(made.get()) != nullptr, c.winograd)
        << "padding " << c.padding.mode << "/" << c.padding.amount;
    Ref<Tensor> input = randomFloats({9, 7, 8}, 62);
    auto* layer = static_cast<Conv2DBase*>(made.get());
    Ref<Tensor> out = made->run(input, nullptr);
    expectCloseScaled(contents(*out), referenceConvolution(referenceOf(*layer), inputValues(*input), 9, 7), 1e-4,
                      "padding");
  }
}

// A crop or an output bound that cuts the output, another padding made
// directly, or channels trimmed below the vector width: the direct form's
// rows compute the run.
TEST(WinogradChoice, RunsTheDirectFormWhereTheTilesDoNotFit) {
  testhost::connectInProcess();
  Ref<Tensor> w = randomFloats({8, 3, 3, 8}, 71);
  Ref<Tensor> b = randomFloats({8}, 72);
  Ref<Tensor> input = randomFloats({9, 10, 8}, 73);
  struct Case {
    const char* name;
    Padding padding;
    int32_t cropX, cropY, maxWidth, maxHeight;
    int64_t channels;
    bool tiles;
  };
  const Case cases[] = {
      {"plain", same, 0, 0, 0, 0, 8, true},
      {"crop", same, 1, 2, 0, 0, 8, false},
      {"bound", same, 0, 0, 4, 3, 8, false},
      {"loose bound", same, 0, 0, 40, 30, 8, true},
      {"valid", Padding{1, 0}, 0, 0, 0, 0, 8, false},
      {"trimmed to 3", same, 0, 0, 0, 0, 3, false},
  };
  for (ConvClass form : {narrowForm, wideForm})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<WinogradConv2D> layer(static_cast<WinogradConv2D*>(
          tessel::createCpuConv2DAs(form, 1, 1, false, 1, c.padding, w.get(), nullptr, b.get(), 1, 1)));
      layer->setOutputCrop(c.cropX, c.cropY);
      if (c.maxWidth) layer->setOutputSize(c.maxWidth, c.maxHeight);
      Ref<Tensor> in = input;
      if (c.channels != 8) {
        layer->setPadInput();
        in = randomFloats({9, 10, c.channels}, 74);
      }
      Ref<Tensor> out = layer->run(in, nullptr);
      EXPECT_EQ(layer->ranTiles(), c.tiles);
      EXPECT_EQ(out->shape(), (Shape{layer->outputHeight, layer->outputWidth, 8}));
      expectCloseScaled(contents(*out),
                        referenceConvolution(referenceOf(*layer), inputValues(*in), 9, 10), 1e-4, c.name);
    }
}

// Trimming the input channels to a multiple of the width rebuilds the
// transformed kernels for the kept channels; the tiles go on computing.
TEST(WinogradChoice, TrimmedChannelsThatFitKeepTheTiles) {
  Ref<Tensor> w = randomFloats({8, 3, 3, 16}, 81);
  Ref<Tensor> input = randomFloats({8, 7, 8}, 82);
  for (ConvClass form : {narrowForm, wideForm}) {
    Ref<WinogradConv2D> layer(static_cast<WinogradConv2D*>(
        tessel::createCpuConv2DAs(form, 1, 1, false, 0, same, w.get(), nullptr, nullptr, 1, 1)));
    layer->setPadInput();
    Ref<Tensor> out = layer->run(input, nullptr);
    EXPECT_TRUE(layer->ranTiles());
    EXPECT_EQ(layer->inputChannels, 8);
    expectCloseScaled(contents(*out), referenceConvolution(referenceOf(*layer), inputValues(*input), 8, 7), 1e-4,
                      "trimmed");
  }
}

}  // namespace
}  // namespace convtest
