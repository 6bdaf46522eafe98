// The 8-bit 3x3 direct rows of the 256-bit form: on one set of tables
// (built by a Conv2DAvx layer) every member that can serve the layer gives
// the bytes of the 128-bit members and of the scalar model, called
// directly on a job of the test's own; and the layer's run reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConvQuantTestSupport.h"
#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace convtest {
namespace {

using tessel::QuantConvolutionJob;

// Runs a row function on every worker of a pool, the way a layer's
// parallel run does (work counter from 0).
class RowHost : public tessel::Layer {
 public:
  std::function<void(int32_t)> rows;
  void runRows(int32_t workerIndex) override { rows(workerIndex); }
};

struct DirectCase {
  int cin, cout, activation;
  int stride = 1;
  Padding padding = same;
  int height = 5, width = 4;
  int workers = 1;
  int extraChannels = 0;      // a concatenation target: destC = cout + extra, chanOff = extra / 2
  float tinyRange = 0.0f;     // channel 0's output range when not 0
  // Weights +-0.5 in pairs of one sign and every input byte 255: the
  // largest pair sums the tables allow (255 x +-128).
  bool extremePairs = false;
};

std::string describe(const DirectCase& c) {
  return "cin " + std::to_string(c.cin) + " cout " + std::to_string(c.cout) + " act " +
         std::to_string(c.activation) + " stride " + std::to_string(c.stride) + " " + std::to_string(c.height) +
         "x" + std::to_string(c.width) + " workers " + std::to_string(c.workers) +
         (c.extraChannels ? " concat" : "");
}

// A Conv2DAvx layer with its 8-bit tables, and a job over them.
struct DirectTables {
  Ref<DirectConv2D> layer;
  Ref<Tensor> input;
  RowHost host;
  std::vector<float*> blocks;
  QuantConvolutionJob job;
  int destC = 0, offset = 0;

  DirectTables(const DirectCase& c, uint32_t seed) {
    if (c.extremePairs) {
      std::vector<float> w(static_cast<size_t>(c.cout) * 9 * c.cin);
      for (size_t k = 0; k < w.size(); ++k) w[k] = (k % (9 * static_cast<size_t>(c.cin))) % 4 < 2 ? 0.5f : -0.5f;
      Ref<Tensor> wt = floats({c.cout, 3, 3, c.cin}, w);
      layer = Ref<DirectConv2D>(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
          ConvClass::Conv2DAvx, c.stride, c.stride, false, c.activation, c.padding, wt.get(), nullptr, nullptr, 1, 1)));
    } else {
      layer = makeLayer(ConvClass::Conv2DAvx, {c.cout, 3, 3, c.cin}, c.stride, c.activation, c.padding, seed);
    }
    recordOutputStatistics(*layer);
    if (c.tinyRange > 0.0f) {
      tessel::QuantRecord stats;
      stats.minimums.assign(static_cast<size_t>(c.cout), 0.0f);
      stats.maximums.assign(static_cast<size_t>(c.cout), 4.0f);
      stats.maximums[0] = c.tinyRange;
      layer->setQuantization(stats);
    }
    input = bytes({c.height, c.width, c.cin}, seed + 7);
    if (c.extremePairs) std::memset(input->cpuUpdate<uint8_t>(), 255, static_cast<size_t>(input->byteSize()));
    input->setQuantization(inputRecord(c.cin, true));
    // Builds the tables and the padding row (a new pool would drop them).
    layer->setWorkerPool(&pool(1));
    layer->run(input, nullptr);

    destC = c.cout + c.extraChannels;
    offset = c.extraChannels / 2;
    // Window blocks of the size the layer guarantees (12 x cin, at least a
    // weight row), filled with 0xFF: bytes past the window meet zero
    // weights and must count nothing.
    const size_t blockBytes = std::max<size_t>(12 * static_cast<size_t>(c.cin) + 16, 64);
    for (int w = 0; w < c.workers; ++w) {
      float* b = host.allocScratch((blockBytes + 3) / 4, false);
      std::memset(b, 0xFF, blockBytes);
      blocks.push_back(b);
    }

    const DirectConv2D& l = *layer;
    job.inputChannels = l.inputChannels;
    job.outputChannels = l.outputChannels;
    job.activation = l.activation;
    job.strideX = l.strideX;
    job.strideY = l.strideY;
    job.padX = l.padX;
    job.padY = l.padY;
    job.inputWidth = l.inputWidth;
    job.inputHeight = l.inputHeight;
    job.outputWidth = l.outputWidth;
    job.outputHeight = l.outputHeight;
    job.destChannels = destC;
    job.channelOffset = offset;
    job.kernelHeight = job.kernelWidth = 3;
    job.input = input->cpuRead<uint8_t>();
    job.inputRowStride = input->strides()[0];
    job.inputBytes = input->byteSize();
    job.weights16 = reinterpret_cast<const int8_t*>(l.qWeights16->cpuRead<uint8_t>());
    job.rowLength = static_cast<int32_t>(l.qWeights16->elementCount() / l.outputChannels);
    job.weightScale = l.weightScale.data();
    job.floatBias = l.floatBias->cpuRead<float>();
    job.outputMinimum = l.outputQuantization->offset.data();
    job.outputInverseStep = l.outputQuantization->inverseStep.data();
    job.allMinimumsZero = l.outputQuantization->allMinimumsZero != 0;
    job.zeroCodes = l.paddingRow->cpuRead<uint8_t>();
    job.windowBlocks = &blocks;
  }

  // The destination after one member's run (other channels 0xA5).
  std::vector<uint8_t> run(bool wide, int32_t volume, int32_t outputs, int workers) {
    std::vector<uint8_t> dest(static_cast<size_t>(job.outputHeight) * job.outputWidth * destC, 0xA5);
    job.output = dest.data();
    host.rows = [&](int32_t worker) {
      if (wide)
        tessel::runQuantDirectRows256(job, volume, outputs, host, worker);
      else
        tessel::runQuantDirectRows128(job, volume, outputs, host, worker);
    };
    host.runParallelOn(pool(workers));
    return dest;
  }

  // The model's bytes in the destination's layout.
  std::vector<uint8_t> model() const {
    const std::vector<uint8_t> codes =
        referenceQuantLayer(quantModelOf(*layer), RefQuantForm::Direct128, codesOf(*input), job.inputHeight,
                            job.inputWidth);
    std::vector<uint8_t> dest(static_cast<size_t>(job.outputHeight) * job.outputWidth * destC, 0xA5);
    const size_t pixels = static_cast<size_t>(job.outputHeight) * job.outputWidth;
    for (size_t p = 0; p < pixels; ++p)
      std::memcpy(&dest[p * destC + offset], &codes[p * job.outputChannels], static_cast<size_t>(job.outputChannels));
    return dest;
  }
};

int32_t builtInVolume(int cin) {
  const int v = 9 * cin;
  return v == 144 || v == 288 || v == 576 || v == 1152 ? v : 0;
}

// Every member that can serve the layer: (volume, outputs) with each size
// built in or not.
std::vector<std::pair<int32_t, int32_t>> membersFor(int cin, int cout) {
  std::vector<int32_t> volumes{0}, outputs{0};
  if (builtInVolume(cin)) volumes.push_back(builtInVolume(cin));
  if (cout == 16 || cout == 32) outputs.push_back(cout);
  std::vector<std::pair<int32_t, int32_t>> members;
  for (int32_t v : volumes)
    for (int32_t o : outputs) members.emplace_back(v, o);
  return members;
}

std::string memberName(bool wide, std::pair<int32_t, int32_t> m) {
  auto size = [](int32_t s) { return s ? std::to_string(s) : std::string("Any"); };
  return std::string(wide ? "256" : "128") + "<" + size(m.first) + "," + size(m.second) + ">";
}

TEST(ConvQuantDirect256, EveryMemberGivesTheBytesOfThe128BitMembers) {
  if (!tessel::cpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  const Padding valid1{1, 0};
  const std::vector<DirectCase> cases = {
      // cin 3, ReLU, cout 8: generic member, vector path, rows of 27 in 32.
      {3, 8, 1},
      // cin 8, ReLU, stride 1, cout 8, odd output height: the 128-bit rows
      // pair, these never do.
      {8, 8, 1, 1, same, 7, 5},
      // ReLU with cout 12 (per channel) and 16 (vector path); sigmoid 16.
      {12, 12, 1},
      {12, 16, 1},
      {8, 16, 2},
      // cin 16, cout 24, not ReLU: <144,Any>; cin 48: <Any,Any> (432).
      {16, 24, 0},
      {48, 24, 0},
      // The members with cin built in, every activation, both built-in
      // cout; strides and valid padding.
      {16, 16, 5, 2},
      {16, 32, 3},
      {32, 16, 4, 3, valid1, 7, 7},
      {32, 32, 0},
      {32, 8, 1, 1, same, 4, 3},
      {64, 16, 2, 1, valid1},
      {64, 32, 1},
      {64, 12, 5},
      {128, 16, 0, 2},
      {128, 32, 2, 1, same, 3, 3},
      {128, 8, 3, 1, same, 3, 2},
      // One pixel wide and one high; stride 2 linear; cout not a multiple
      // of 4.
      {24, 6, 0, 1, same, 6, 1},
      {5, 10, 4, 1, same, 1, 6},
      {40, 20, 0, 2, same, 9, 7},
      // Leaky and an unknown code (the identity) on the per-channel path.
      {12, 12, 3},
      {16, 24, 7, 1, valid1},
      // A channel whose output range is tiny: values far above 255.
      {12, 8, 1, 1, same, 5, 4, 1, 0, 1e-7f},
      {12, 8, 0, 1, same, 5, 4, 1, 0, 1e-7f},
      // The largest pair sums (valid padding: no zero codes in the window).
      {16, 16, 0, 1, valid1, 5, 5, 1, 0, 0.0f, true},
      {8, 8, 1, 1, valid1, 4, 4, 1, 0, 0.0f, true},
      // A concatenation target; several workers.
      {16, 16, 2, 1, same, 6, 5, 1, 7},
      {8, 16, 1, 1, same, 9, 6, 3},
      {20, 32, 0, 1, same, 9, 5, 3, 4},
  };
  uint32_t seed = 300;
  for (const DirectCase& c : cases) {
    DirectTables t(c, seed++);
    const std::vector<uint8_t> want = t.model();
    if (c.extremePairs) {
      // The pair bound holds the largest pair at 127 or 128 in magnitude.
      int largest = 0;
      for (int k = 0; k + 1 < t.job.rowLength; k += 2)
        largest = std::max(largest, std::abs(t.job.weights16[k] + t.job.weights16[k + 1]));
      EXPECT_GE(largest, 127);
      EXPECT_LE(largest, 128);
    }
    if (c.cin == 3) {
      EXPECT_EQ(t.job.rowLength, 32);
    }
    for (auto member : membersFor(c.cin, c.cout))
      for (bool wide : {true, false})
        expectSameBytes(t.run(wide, member.first, member.second, c.workers), want,
                    describe(c) + " " + memberName(wide, member));
    if (c.tinyRange > 0.0f) {
      size_t saturated = 0;
      for (size_t p = 0; p < want.size(); p += static_cast<size_t>(c.cout)) {
        EXPECT_TRUE(want[p] == 0 || want[p] == 255) << p;
        saturated += want[p] == 255;
      }
      EXPECT_GT(saturated, 0u);
    }
  }
}

TEST(ConvQuantDirect256, ReluPathDependsOnTheOutputChannels) {
  if (!tessel::cpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  // Output minimums below 0 on odd channels: with cout 12 the per-channel
  // path subtracts them (G), with cout 16 the vector path does not (F).
  for (int cout : {12, 16}) {
    DirectTables t({12, cout, 1, 1, same, 6, 6}, 400);
    const std::vector<uint8_t> got = t.run(true, 0, cout == 16 ? 16 : 0, 1);
    const RefQuantLayer m = quantModelOf(*t.layer);
    const std::vector<uint8_t> codes = codesOf(*t.input);
    size_t differ = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x)
        for (int o = 0; o < cout; ++o) {
          const int32_t sum = refQuantSum(m, codes, 6, 6, y, x, o);
          const uint8_t g = refRequantG(m, o, sum), f = refRequantF(m, o, sum);
          ASSERT_EQ(got[(static_cast<size_t>(y) * 6 + x) * cout + o], cout == 16 ? f : g) << y << " " << x << " " << o;
          differ += f != g;
        }
    EXPECT_GT(differ, 0u) << "cout " << cout;
  }
}

TEST(ConvQuantDirect256, LayersRunTheDirectRowsOfTheirForm) {
  // Through the layer's run: the 256-bit members (the 128-bit ones
  // without AVX2), and the scalar 8-bit rows for the 3x3 layers they do
  // not serve, all with the same path choice.
  struct Case {
    Shape weights;
    int stride, activation;
    int dilation;
  };
  const std::vector<Case> cases = {
      {{24, 3, 3, 24}, 1, 2, 1}, {{12, 3, 3, 12}, 1, 1, 1}, {{16, 3, 3, 8}, 1, 1, 1},
      {{16, 3, 3, 16}, 2, 0, 1}, {{8, 3, 3, 16}, 1, 0, 2},  {{8, 5, 5, 4}, 1, 1, 1},
  };
  uint32_t seed = 500;
  for (const Case& c : cases)
    for (int workers : {1, 2}) {
      Ref<DirectConv2D> l = makeLayer(ConvClass::Conv2DAvx, c.weights, c.stride, c.activation, same, seed, c.dilation);
      recordOutputStatistics(*l);
      l->setWorkerPool(&pool(workers));
      const int cin = static_cast<int>(c.weights.back());
      Ref<Tensor> input = bytes({7, 6, cin}, seed + 1);
      input->setQuantization(inputRecord(cin, true));
      Ref<Tensor> out = l->run(input, nullptr);
      const std::vector<uint8_t> want =
          referenceQuantLayer(quantModelOf(*l), RefQuantForm::Direct128, codesOf(*input), 7, 6);
      expectSameBytes(codesOf(*out), want, "layer " + std::to_string(seed) + " workers " + std::to_string(workers));
      l->setWorkerPool(nullptr);
      ++seed;
    }
}

}  // namespace
}  // namespace convtest
