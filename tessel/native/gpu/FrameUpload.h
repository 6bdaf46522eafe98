// The host arithmetic of the device input transform: how a frame's planes
// are laid out in the plane buffers, how many bytes of each are written,
// and which part of the frame the kernel reads (the centre crop).
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"

namespace tessel {

struct PlaneLayout {
  int32_t bytesPerPixel = 0;
  // Bytes between the starts of two rows of plane 0 in its buffer.
  int64_t pitch = 0;
  // Buffer shapes (UInt8) of planes 0, 1 and 2; empty where the format has
  // no such plane.
  Shape shapes[3];
  // Bytes written into each buffer, from offset 0.
  int64_t bytes[3] = {0, 0, 0};
  // Where plane 0's bytes start relative to the address given for it: 0, or
  // -(height - 1) pitch for a frame whose first row lies last in memory.
  int64_t firstByte = 0;
};

// False for a frame the device transform cannot take whole: a size below 1,
// a row stride shorter than a row of plane 0, or an odd width (height) in a
// format whose chroma has half the width (height).
bool frameAcceptable(int32_t format, int32_t width, int32_t height, int32_t stride);

// The plane buffers of an acceptable frame.  Plane 0: [height, width, b]
// when the pitch is b x width for b = 3, 4, 2 or 1, else [height, pitch].
// Plane 1 of formats 2 and 6 (chroma pitch = pitch) and of 5 (pitch / 2):
// [height / 2, width / 2, 1] when that pitch is width / 2, [height / 2,
// width / 2, 2] when it is width, else [height / 2, chroma pitch]; plane 2
// of format 5: [height / 2, pitch / 2].
PlaneLayout planeLayout(int32_t format, int32_t width, int32_t height, int32_t stride);

// The part of the frame the kernel reads: its size and the offset in plane
// 0's buffer of its first pixel (its top row for a positive stride, the last
// row in memory for a negative one).  Crop mode 1 centres a crop to the
// output's aspect ratio.
struct UsedRegion {
  int32_t width = 0, height = 0;
  int64_t start = 0;
};
UsedRegion usedRegion(int32_t bytesPerPixel, int32_t width, int32_t height, int32_t stride, int32_t outputWidth,
                      int32_t outputHeight, int32_t cropMode);

}  // namespace tessel
