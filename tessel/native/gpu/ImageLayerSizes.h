// Sizes the OpenCL image layers derive from their settings: the blur
// radius for a strength, the channels of a blur, the overlay's colour
// space and the image rows it draws into.
#pragma once

#include <cstdint>

namespace tessel {

// trunc(min(1, strength^2 / 10000) x min(width, height) x 0.5), at least 1:
// strength 20 gives the radius of creation (blurRadiusFor), 100 and more
// half the smaller side.
int32_t blurRadiusForStrength(double strength, int32_t width, int32_t height);

// 1 for frames of format 100, 2 for 102, else 3.
int32_t blurChannelsFor(int32_t format);
// The bytes of one pixel of a frame the horizontal blur reads: 4 for
// format 7 (its fourth byte is not blurred), else the blur's channels.
int32_t blurPixelBytesFor(int32_t format);

// 2 for two-plane frames (formats 2 and 6), 3 for format 4, else 4.
int32_t overlayColourSpace(int32_t format);

// The image rows of an image tensor whose first dimension is `rows`: in
// colour space 2 the luma rows of a two-plane frame kept in one tensor
// (2 rows / 3, truncated), else `rows`.
int32_t overlayImageRows(int32_t colourSpace, int64_t rows);

}  // namespace tessel
