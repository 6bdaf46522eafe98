// The tile step of the Winograd convolutions F(6x6, 3x3): one 8x8 input
// window in, up to 6x6 output pixels out, for every output channel.
//
// Three forms of one body (WinogradTileBody.h): the plain scalar form (the
// oracle, and the fallback on processors without the vector sets), the
// 128-bit form (SSE4.1, width 4) and the 256-bit form (AVX2 with FMA,
// width 8).  A form of width V reads the transformed weights in the layout
// of that width (WinogradTransform.h).  The scalar form of width 8 fuses
// its multiply-adds as the 256-bit form does, so each vector form equals
// its scalar form bit for bit.
//
// This header is included by the files compiled for the vector sets: it
// holds no inline code.
#pragma once

#include <cstdint>

namespace tessel {

struct WinogradTileJob {
  int32_t inputChannels = 0;                  // a multiple of the width
  int32_t outputChannels = 0;                 // a multiple of the width
  const float* transformedWeights = nullptr;  // the layout of the width
  const float* bias = nullptr;                // outputChannels floats
  int32_t activation = 0;
  bool bytesOut = false;          // UInt8 output: one byte per channel (activation 4)
  int64_t outputRowStride = 0;    // elements between output rows
  int64_t outputPixelStride = 0;  // elements between output pixels
};

// Tiles one step computes together: each reads every transformed kernel
// once for all of them, so the kernels of large layers are fetched from
// far memory once per set instead of once per tile.  Each tile's result
// is exactly what the tile alone would give.
constexpr int32_t kWinogradTileSet = 4;

// The tiles of one step.  windows[t]: 64 x inputChannels floats, position
// 8r + c (window row r, column c) at (8r + c) x inputChannels, channel
// fastest; overwritten with its transform.  outputs[t]: the tile's first
// pixel and first channel (floats, or bytes when job.bytesOut), of which
// the first heights[t] rows and widths[t] columns are written.
struct WinogradTileSet {
  int32_t count = 0;  // 1 .. kWinogradTileSet
  float* windows[kWinogradTileSet] = {};
  void* outputs[kWinogradTileSet] = {};
  int32_t widths[kWinogradTileSet] = {};
  int32_t heights[kWinogradTileSet] = {};
};

// `products`: kWinogradTileSet x 64 x width floats of working space.
using WinogradTileStep = void (*)(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products);

void winogradTileScalar4(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products);
void winogradTileScalar8(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products);
// Only on processors with SSE4.1.
void winogradTileSse41(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products);
// Only on processors with AVX2 and FMA.
void winogradTileAvx2(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products);

// The step of width 4 or 8 for this processor: the vector form when the
// processor has its instruction set, else the scalar form.
WinogradTileStep winogradTileStepFor(int32_t width);

// The four-value activation routine of ConvActivation.h, declared here so
// that the vector files need not include that header's inline code.
void applyActivation(void* destination, const float* source, int32_t code);

}  // namespace tessel
