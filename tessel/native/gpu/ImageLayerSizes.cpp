/*
 * Turns layer settings and format codes into the numbers that kernels are built with and tensors
 * are sized by, without any state.
 */
#include "tessel/native/gpu/ImageLayerSizes.h"

#include <algorithm>

#include "tessel/native/layers/ImageFormats.h"

namespace tessel {

int32_t blurRadiusForStrength(double strength, int32_t width, int32_t height) {
  // Strength 20 on 640 x 480 gives a share of 0.04, then 0.04 x 480 x 0.5 = 9.6, so radius 9.
  const double share = std::min(1.0, strength * strength / 10000.0);
  const double radius = share * std::min(width, height) * 0.5;
  // Compared before the truncation: values below 1 give 1.
  return radius >= 1.0 ? static_cast<int32_t>(radius) : 1;
}

int32_t blurChannelsFor(int32_t format) {
  return format == FormatBytes1 ? 1 : format == FormatBytes2 ? 2 : 3;
}

int32_t blurPixelBytesFor(int32_t format) { return format == FormatBgrx ? 4 : blurChannelsFor(format); }

int32_t overlayColourSpace(int32_t format) {
  return format == FormatNv12 || format == FormatNv21 ? 2 : format == FormatYuy2 ? 3 : 4;
}

int32_t overlayImageRows(int32_t colourSpace, int64_t rows) {
  // 720 rows in colour space 2 give 480.
  return static_cast<int32_t>(colourSpace == 2 ? 2 * rows / 3 : rows);
}

}  // namespace tessel
