// The 3x3 convolutions of the application's networks that the direct
// float rows are measured on: height, width, input channels, output
// channels (same padding, stride 1, ReLU).  Rows 0, 3 and 4 are first
// layers (three input channels); rows 5 to 7 narrow layers of the cell
// network.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace convbench {

struct Conv3x3Shape {
  int64_t height, width, inputs, outputs;
};

inline const Conv3x3Shape kConv3x3Shapes[] = {
    {512, 1024, 3, 16},
    {256, 512, 32, 32},
    {64, 128, 128, 128},
    {512, 1024, 3, 12},  // the cell network's first layer
    {512, 1024, 3, 8},
    // Stride-1 layers of the cell network at 1024 x 512 (12, 24 and 48
    // channels).
    {256, 512, 12, 24},
    {512, 1024, 24, 12},
    {256, 512, 48, 24},
};

// Floating-point operations of one run: two per multiply-add.
inline double conv3x3Flops(const Conv3x3Shape& s) {
  return 2.0 * static_cast<double>(s.height * s.width * s.outputs * 9 * s.inputs);
}

// One benchmark argument per shape (its index), in milliseconds.
inline void conv3x3ShapeIndices(benchmark::internal::Benchmark* b) {
  for (int64_t i = 0; i < static_cast<int64_t>(sizeof kConv3x3Shapes / sizeof kConv3x3Shapes[0]); ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}
// ... timed in real time.
inline void conv3x3ShapeArgs(benchmark::internal::Benchmark* b) {
  conv3x3ShapeIndices(b);
  b->UseRealTime();
}

inline void reportFlops(benchmark::State& state, const Conv3x3Shape& s) {
  state.counters["FLOP/s"] = benchmark::Counter(conv3x3Flops(s), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(s.height) + "x" + std::to_string(s.width) + "x" + std::to_string(s.inputs) + "->" +
                 std::to_string(s.outputs));
}

}  // namespace convbench
