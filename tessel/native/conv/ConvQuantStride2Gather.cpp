// The gather of the stride-2 8-bit rows, shared by both forms (plain
// x86-64 code).
#include <cstring>

#include "tessel/native/conv/ConvQuantStride2.h"

namespace tessel {

// Copies each output column's 3x3 window into one contiguous block, so the row code can read it in
// sequence. The caller resolves rows above or below the image through the three sources; only
// columns are checked here. The tail of a block, 5 bytes of 32 for CIN 3, keeps the caller's
// zeros.
template <int32_t CIN>
void gatherStride2Blocks(const QuantConvolutionJob& j, uint8_t* blocks, const uint8_t* top, const uint8_t* middle,
                         const uint8_t* bottom, const uint8_t* paddingRow) {
  constexpr int32_t B = stride2BlockBytes(CIN);
  constexpr int32_t R = 3 * CIN;  // one window row
  const uint8_t* const source[3] = {top, middle, bottom};
  const int64_t inW = j.inputWidth;
  for (int32_t i = 0; i < j.outputWidth; ++i) {
    uint8_t* b = blocks + static_cast<int64_t>(i) * B;
    const int64_t G = 2 * static_cast<int64_t>(i) - j.padX;
    // With padX 1 and inputWidth 8, column 0 starts at -1 and goes pixel by pixel; column 3 starts
    // at 5 and just fits, as 5 + 3 = 8.
    if (G >= 0 && G + 3 <= inW) {
      // Inside: three runs of 3 x CIN consecutive bytes.
      for (int32_t ky = 0; ky < 3; ++ky) std::memcpy(b + ky * R, source[ky] + G * CIN, R);
      continue;
    }
    for (int32_t ky = 0; ky < 3; ++ky)
      for (int32_t kx = 0; kx < 3; ++kx) {
        const int64_t x = G + kx;
        const uint8_t* p = x >= 0 && x < inW ? source[ky] + x * CIN : paddingRow;
        std::memcpy(b + ky * R + kx * CIN, p, CIN);
      }
  }
}

template void gatherStride2Blocks<3>(const QuantConvolutionJob&, uint8_t*, const uint8_t*, const uint8_t*,
                                     const uint8_t*, const uint8_t*);
template void gatherStride2Blocks<6>(const QuantConvolutionJob&, uint8_t*, const uint8_t*, const uint8_t*,
                                     const uint8_t*, const uint8_t*);

}  // namespace tessel
