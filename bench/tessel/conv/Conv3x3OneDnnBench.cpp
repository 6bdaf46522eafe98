// oneDNN's convolution on the same 3x3 shapes (OneDnnConv3x3.h), timed
// alone; and each direct form of the library's float rows against it in
// interleaved pairs (bench/support/InterleavedRatio.h: one run of each per
// iteration, the order alternating, the median of the pairs' ratios as
// `speed`, above 1 ours faster).  Built only when oneDNN is installed.
#include <benchmark/benchmark.h>

#include <string>

#include "Conv3x3Layer.h"
#include "Conv3x3Shapes.h"
#include "OneDnnConv3x3.h"
#include "bench/support/InterleavedRatio.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace {

std::string shapeName(const convbench::Conv3x3Shape& s) {
  return std::to_string(s.height) + "x" + std::to_string(s.width) + "x" + std::to_string(s.inputs) + "->" +
         std::to_string(s.outputs);
}

void BM_Conv3x3_OneDnn(benchmark::State& state) {
  const convbench::Conv3x3Shape& s = convbench::kConv3x3Shapes[state.range(0)];
  convbench::OneDnnConv3x3 conv(s);
  for (auto _ : state) conv.run();
  convbench::reportFlops(state, s);
  state.SetLabel(conv.implementation() + " " + shapeName(s));
}

void pairWithOneDnn(benchmark::State& state, tessel::ConvClass form) {
  if (form == tessel::ConvClass::Conv2DAvx && !tessel::cpuHasAvx()) {
    state.SkipWithError("no AVX and FMA");
    return;
  }
  const convbench::Conv3x3Shape& s = convbench::kConv3x3Shapes[state.range(0)];
  convbench::Conv3x3Layer ours(s, form);
  convbench::OneDnnConv3x3 theirs(s);
  benchsupport::interleavedPairs(
      state, "oneDNN", [&] { ours.run(); }, [&] { theirs.run(); });
  state.SetLabel(theirs.implementation() + " " + shapeName(s));
}

void BM_Conv3x3_128bit_PairedWithOneDnn(benchmark::State& state) { pairWithOneDnn(state, tessel::ConvClass::Conv2D); }
void BM_Conv3x3_256bit_PairedWithOneDnn(benchmark::State& state) {
  pairWithOneDnn(state, tessel::ConvClass::Conv2DAvx);
}

BENCHMARK(BM_Conv3x3_OneDnn)->Apply(convbench::conv3x3ShapeArgs);
BENCHMARK(BM_Conv3x3_128bit_PairedWithOneDnn)->Apply(convbench::conv3x3ShapeIndices)->UseManualTime();
BENCHMARK(BM_Conv3x3_256bit_PairedWithOneDnn)->Apply(convbench::conv3x3ShapeIndices)->UseManualTime();

}  // namespace
