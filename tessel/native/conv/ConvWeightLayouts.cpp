// The weight layouts of the direct processor convolutions, rebuilt at
// every weight change.
#include <algorithm>
#include <cstring>

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/ConvWideRows.h"

namespace tessel {

// In order: free every block; drop the half copies and the 8-bit tables;
// point at the weight rows and the bias; pad 4-D rows to a multiple of 4
// (two or more output channels); make the gather rows and pointwise blocks
// of every worker (not for a 1x1 kernel); regroup a deconvolution's
// weights by output phase; pack; lay depthwise weights out by tap.
void DirectConv2D::weightsChanged() {
  freeScratch();
  halfWeights = nullptr;
  halfBias = nullptr;
  inputQuantization = nullptr;
  qWeights = qWeights16 = qWeights8x4 = qMultiplier = qReciprocal = qBias = floatBias = nullptr;
  workerRows.clear();
  workerPointwise.clear();
  packs.clear();
  workerBytes.clear();
  workerBytesSize = -1;
  tapWeights = nullptr;
  dequantizedInput_ = nullptr;

  biasData = bias ? bias->cpuRead<float>() : nullptr;
  paddedWeights = nullptr;
  weightData = weights->cpuRead<float>();
  rowLength = kernelWidth * inputChannels * kernelHeight;

  if (!pointwiseWeights && !isDepthwise && rowLength % 4 != 0 && outputChannels >= 2) {
    const int32_t plain = rowLength;
    rowLength = (rowLength + 3) / 4 * 4;
    paddedWeights = allocScratch(static_cast<size_t>(rowLength) * static_cast<size_t>(outputChannels), false);
    for (int32_t o = 0; o < outputChannels; ++o)
      std::memcpy(paddedWeights + static_cast<int64_t>(o) * rowLength, weightData + static_cast<int64_t>(o) * plain,
                  sizeof(float) * static_cast<size_t>(plain));
    weightData = paddedWeights;
  }

  const int32_t windowRows = deconvolution ? kernelHeight / strideY : kernelHeight;
  const int32_t windowColumns = deconvolution ? kernelWidth / strideX : kernelWidth;
  gatherStride = gatherStrideFor(windowRows, windowColumns, inputChannels);
  if (!is1x1) {
    const int32_t workers = workerCount();
    for (int32_t w = 0; w < workers; ++w) {
      workerRows.push_back(allocScratch(2 * static_cast<size_t>(gatherStride), true));
      if (pointwiseInputChannels != 0)
        workerPointwise.push_back(allocScratch(static_cast<size_t>(pointwiseInputChannels), false));
    }
  }

  if (deconvolution) buildPhaseWeights();

  if (pack4 || pack8) {
    if (!biasData) biasData = allocScratch(static_cast<size_t>(outputChannels), true);
    if (isDepthwise)
      packDepthwiseWeights(pack8);
    else
      packWeights(pack8);
  }
  widePacks = wideVexPacks = nullptr;
  widePackFloats = wideVexPackFloats = 0;
  if ((pack4 || pack8) && wideRowsPackable(kernelHeight, kernelWidth, dilationX, dilationY, isDepthwise,
                                           pointwiseWeights != nullptr, deconvolution, outputChannels)) {
    const int32_t window = kernelHeight * kernelWidth * inputChannels, lanes = pack8 ? 8 : 4;
    widePackFloats = wideWeightFloats(outputChannels, window, lanes);
    widePacks = allocScratch(static_cast<size_t>(widePackFloats), false);
    packWideWeights(weights->cpuRead<float>(), outputChannels, window, lanes, lanes, widePacks);
    if (lanes == 4) {
      // The 128-bit order eight channels a vector, for processors with AVX.
      wideVexPackFloats = wideWeightFloats(outputChannels, window, 8);
      wideVexPacks = allocScratch(static_cast<size_t>(wideVexPackFloats), false);
      packWideWeights(weights->cpuRead<float>(), outputChannels, window, 4, 8, wideVexPacks);
    }
  }

  if (weights->dims() == 3) {
    const int32_t taps = kernelHeight * kernelWidth;
    const float* w = weights->cpuRead<float>();
    tapWeights = allocScratch(static_cast<size_t>(taps) * static_cast<size_t>(inputChannels), false);
    for (int32_t c = 0; c < inputChannels; ++c)
      for (int32_t t = 0; t < taps; ++t)
        tapWeights[static_cast<int64_t>(t) * inputChannels + c] = w[static_cast<int64_t>(c) * taps + t];
  }
  paddingRow = nullptr;
}

// Phase p = py x strideX + px holds, per output channel o, the taps (j, i)
// of kernel row (j x strideY + py + kh / 2) mod kh and column (i x strideX
// + px + kw / 2) mod kw, input channel fastest.  Read from the tensor's own
// values (never the padded rows).
void DirectConv2D::buildPhaseWeights() {
  const int32_t kh = kernelHeight, kw = kernelWidth, cin = inputChannels;
  const int32_t rows = kh / strideY, columns = kw / strideX;
  const int32_t length = rows * columns * cin;
  const float* src = weights->cpuRead<float>();
  float* block = allocScratch(static_cast<size_t>(length) * static_cast<size_t>(strideY) *
                                  static_cast<size_t>(strideX) * static_cast<size_t>(outputChannels),
                              false);
  float* dst = block;
  for (int32_t py = 0; py < strideY; ++py)
    for (int32_t px = 0; px < strideX; ++px)
      for (int32_t o = 0; o < outputChannels; ++o)
        for (int32_t j = 0; j < rows; ++j) {
          const int32_t ky = (j * strideY + py + kh / 2) % kh;
          for (int32_t i = 0; i < columns; ++i) {
            const int32_t kx = (i * strideX + px + kw / 2) % kw;
            const float* tap = src + ((static_cast<int64_t>(o) * kh + ky) * kw + kx) * cin;
            std::memcpy(dst, tap, sizeof(float) * static_cast<size_t>(cin));
            dst += cin;
          }
        }
  paddedWeights = block;
  weightData = block;
  rowLength = length;
}

// Per group of four output channels: for each run g of G values, the four
// channels' values g x G .. g x G + G - 1 in turn; zeros past the row.
void DirectConv2D::packWeights(bool eightWide) {
  const int32_t g = eightWide ? 8 : 4;
  const int32_t k = kernelHeight * kernelWidth * inputChannels;
  const int32_t r = (k + g - 1) / g * g;
  const float* src = weights->cpuRead<float>();
  packGroups = r / g;
  for (int32_t o0 = 0; o0 + 4 <= outputChannels; o0 += 4) {
    float* block = allocScratch(4 * static_cast<size_t>(r), true);
    float* dst = block;
    for (int32_t run = 0; run < packGroups; ++run)
      for (int32_t c = 0; c < 4; ++c) {
        const float* row = src + static_cast<int64_t>(o0 + c) * k;
        for (int32_t v = run * g; v < run * g + g; ++v) *dst++ = v < k ? row[v] : 0.0f;
      }
    packs.push_back(block);
  }
}

// Per group of G channels: value t x G + c is tap t of channel c0 + c.
void DirectConv2D::packDepthwiseWeights(bool eightWide) {
  const int32_t g = eightWide ? 8 : 4;
  const int32_t taps = kernelHeight * kernelWidth;
  const float* src = weights->cpuRead<float>();
  for (int32_t c0 = 0; c0 + g <= outputChannels; c0 += g) {
    float* block = allocScratch(static_cast<size_t>(taps) * static_cast<size_t>(g), false);
    for (int32_t t = 0; t < taps; ++t)
      for (int32_t c = 0; c < g; ++c) block[t * g + c] = src[static_cast<int64_t>(c0 + c) * taps + t];
    packs.push_back(block);
  }
}

}  // namespace tessel
