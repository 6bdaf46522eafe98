// The wide members' weight layout and the test of where they run.
#include <cstdint>

#include "tessel/native/conv/ConvWideRows.h"

namespace tessel {

bool wideRowsPackable(int32_t kernelHeight, int32_t kernelWidth, int32_t dilationX, int32_t dilationY,
                      bool depthwise, bool separable, bool deconvolution, int32_t outputChannels) {
  return kernelHeight == 3 && kernelWidth == 3 && dilationX == 1 && dilationY == 1 && !depthwise && !separable &&
         !deconvolution && outputChannels > 0 && outputChannels % 4 == 0;
}

int64_t wideWeightFloats(int32_t outputChannels, int32_t window, int32_t width) {
  // Channels round up to whole vectors: 12 channels at width 8 over a 27-position window take 16 x
  // 27 = 432 floats. Widening first keeps the product in 64 bits.
  return (int64_t{outputChannels} + width - 1) / width * width * window;
}

void packWideWeights(const float* weights, int32_t outputChannels, int32_t window, int32_t chains, int32_t width,
                     float* packs) {
  const int32_t groups = (outputChannels + width - 1) / width;
  float* dst = packs;
  for (int32_t g0 = 0; g0 < groups;) {
    // Seven groups split into blocks of 4, 2 and 1 with eight chains, but 2, 2, 2 and 1 with four.
    const int32_t blockGroups = wideBlockGroups(groups - g0, chains);
    // A 27-position window with eight chains gives lane 0 positions 0, 8, 16, 24 and lane 3 only
    // 3, 11, 19; short chains get no filler, so the total matches wideWeightFloats.
    for (int32_t lane = 0; lane < chains; ++lane)
      for (int32_t q = lane; q < window; q += chains)
        for (int32_t g = g0; g < g0 + blockGroups; ++g)
          for (int32_t i = 0; i < width; ++i, ++dst) {
            const int32_t o = g * width + i;
            *dst = o < outputChannels ? weights[int64_t{o} * window + q] : 0.0f;
          }
    g0 += blockGroups;
  }
}

bool wideRowsFit(const FloatConvolutionJob& job, ConvRowKernel kernel, int32_t chains, int32_t width,
                 const float* packs, int64_t packFloats) {
  const bool direct = kernel == ConvRowKernel::Direct || kernel == ConvRowKernel::DirectToU8 ||
                      kernel == ConvRowKernel::DirectU8In || kernel == ConvRowKernel::DirectU8InToU8;
  // Nine is the 3x3 kernel, which wideRowsPackable confirms before this value is used.
  const int32_t window = 9 * job.inputChannels;
  // The null test must precede size(); each general pack covers four output channels, so the count
  // proves that no channel is left over.
  return direct && job.packWidth == chains && job.packs != nullptr &&
         static_cast<int64_t>(job.packs->size()) * 4 == job.outputChannels && job.pointwiseRows == nullptr &&
         wideRowsPackable(job.kernelHeight, job.kernelWidth, job.dilationX, job.dilationY, job.depthwise, false,
                          job.deconvolution, job.outputChannels) &&
         job.inputChannels >= 1 && job.strideX >= 1 && job.strideY >= 1 && job.outputWidth > 0 &&
         packs != nullptr && packFloats == wideWeightFloats(job.outputChannels, window, width);
}

}  // namespace tessel
