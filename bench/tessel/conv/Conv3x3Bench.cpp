// The direct float rows on the networks' 3x3 convolutions, one worker
// (GFLOP/s per core): the 128-bit form (Conv2D), the 256-bit form
// (Conv2DAvx, where the processor has AVX and FMA) and a plain loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Conv3x3Layer.h"
#include "Conv3x3Shapes.h"
#include "ConvBenchInputs.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"

namespace {

using convbench::Conv3x3Shape;
using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;

// The form is checked before the layer is built, so a processor without AVX and FMA reports a skip
// and never constructs or runs the 256-bit layer.
void runForm(benchmark::State& state, tessel::ConvClass form) {
  if (form == tessel::ConvClass::Conv2DAvx && !tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  const Conv3x3Shape& s = convbench::kConv3x3Shapes[state.range(0)];
  // Construction already does one run, which plans the output, so the loop below times only runs
  // that reuse it.
  convbench::Conv3x3Layer layer(s, form);
  for (auto _ : state) {
    layer.run();
    benchmark::DoNotOptimize(layer.output());
  }
  convbench::reportFlops(state, s);
}

void BM_Conv3x3_128bit(benchmark::State& state) { runForm(state, tessel::ConvClass::Conv2D); }
void BM_Conv3x3_256bit(benchmark::State& state) { runForm(state, tessel::ConvClass::Conv2DAvx); }

// The plain loop: direct summation in float, ReLU, same padding.
void BM_Conv3x3_PlainLoop(benchmark::State& state) {
  const Conv3x3Shape& s = convbench::kConv3x3Shapes[state.range(0)];
  // Seeds 1 and 3 are those Conv3x3Layer uses, so this loop reads the same weights and input as
  // the direct forms.
  Ref<Tensor> weights = convbench::filledTensor({s.outputs, 3, 3, s.inputs}, 1);
  Ref<Tensor> input = convbench::filledTensor({s.height, s.width, s.inputs}, 3);
  const float* w = weights->cpuRead<float>();
  const float* in = input->cpuRead<float>();
  std::vector<float> out(static_cast<size_t>(s.height * s.width * s.outputs));
  const int64_t H = s.height, W = s.width, C = s.inputs, O = s.outputs;
  for (auto _ : state) {
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x)
        for (int64_t o = 0; o < O; ++o) {
          float sum = 0.0f;
          for (int64_t i = 0; i < 3; ++i) {
            const int64_t iy = y + i - 1;
            // Skipping taps outside the map equals padding with zeros: at y = 0, i = 0 gives iy =
            // -1, and the output keeps the input's height and width.
            if (iy < 0 || iy >= H) continue;
            for (int64_t j = 0; j < 3; ++j) {
              const int64_t ix = x + j - 1;
              if (ix < 0 || ix >= W) continue;
              const float* px = in + (iy * W + ix) * C;
              // Weights lie as output, row, column, input channel: with C = 3, the tap o = 1, i =
              // 2, j = 0 starts at ((1 * 3 + 2) * 3 + 0) * 3 = 45.
              const float* wr = w + ((o * 3 + i) * 3 + j) * C;
              for (int64_t c = 0; c < C; ++c) sum += px[c] * wr[c];
            }
          }
          out[static_cast<size_t>((y * W + x) * O + o)] = sum > 0.0f ? sum : 0.0f;
        }
    benchmark::DoNotOptimize(out.data());
  }
  // The count takes nine taps at every pixel, including the border taps skipped above, so the
  // rates of all forms rest on the same work.
  convbench::reportFlops(state, s);
}

// The argument is an index into kConv3x3Shapes. Conv3x3Main.cpp matches these function names as
// strings, so a renamed benchmark drops out of its ratio table.
BENCHMARK(BM_Conv3x3_128bit)->Apply(convbench::conv3x3ShapeArgs);
BENCHMARK(BM_Conv3x3_256bit)->Apply(convbench::conv3x3ShapeArgs);
BENCHMARK(BM_Conv3x3_PlainLoop)->Apply(convbench::conv3x3ShapeArgs);

}  // namespace
