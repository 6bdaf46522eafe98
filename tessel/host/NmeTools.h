// Pixels between the platform kit's bitmaps and tensors.  Every conversion
// is one kit plane operation straight into or out of the tensor's memory (its
// `data` view): no pixel loop here and no intermediate array.
//
// Three-channel tensors from the float export are red, green, blue, or blue,
// green, red with TRANS_SWIZZLE_RGB (which `toTensor` adds by default; the
// float import ignores it).
#pragma once

#include <string>

#include "platform/nme/BitmapData.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class NmeTools {
 public:
  static constexpr int TRANS_UNSCALED = nme::TRANS_UNSCALED;
  static constexpr int TRANS_ZERO_MEAN = nme::TRANS_ZERO_MEAN;
  static constexpr int TRANS_128_MEAN = nme::TRANS_128_MEAN;
  static constexpr int TRANS_UNIT_SCALE = nme::TRANS_UNIT_SCALE;
  static constexpr int TRANS_STD_SCALE = nme::TRANS_STD_SCALE;
  static constexpr int TRANS_SWIZZLE_RGB = nme::TRANS_SWIZZLE_RGB;
  static constexpr int TRANS_STD = nme::TRANS_STD;

  // Float32 [h, w, 3], red first.  Fails "Could not load image <name>" when
  // the kit cannot decode the file (before any tensor is made).
  static Tensor loadImageF32(const std::string& name, int flags = TRANS_UNSCALED);
  // UInt8 [h, w, channels of the format].  Formats of more than one byte per
  // channel fail "loadImageUInt8 - unsupported pixel format <code>".
  static Tensor loadImageUInt8(const std::string& name, int format = nme::pfRGB);

  // Float32 [h, w, 3]; swizzle adds TRANS_SWIZZLE_RGB (blue first).
  static Tensor toTensor(const nme::BitmapData& bitmap, int flags = TRANS_UNIT_SCALE, bool swizzle = true);
  // UInt8 [h, w]: the bitmap's alpha.
  static Tensor toTensorUInt8(const nme::BitmapData& bitmap);
  // UInt8 [h, w, 3]: the bitmap's red, green and blue bytes (its alpha is
  // dropped), the form `toBitmapData` turns back into an opaque bitmap.
  static Tensor toTensorRgb8(const nme::BitmapData& bitmap);

  // A new bitmap from a [h, w], [h, w, 1], [h, w, 3] or [h, w, 4] Float32 or
  // UInt8 tensor (grey, opaque, transparent RGBA).
  static nme::BitmapDataRef toBitmapData(const Tensor& tensor, int flags = TRANS_UNIT_SCALE, bool swizzle = true);

  // PNG when the file's base name has no extension or the extension "png"
  // (any case), JPEG otherwise.  Nothing is written when a check fails.
  static void saveImageF32(const Tensor& tensor, const std::string& name, int flags = TRANS_UNIT_SCALE);
  static void saveImageRgb24(const Tensor& tensor, const std::string& name);
  // The encoder's format text for a file name: "png" or "jpg".
  static std::string formatFor(const std::string& name);

  // The size `fitBitmap` makes, and whether it draws (true) or extracts.
  struct Fit {
    int width;
    int height;
    bool draw;
  };
  static Fit fitSize(int bitmapWidth, int bitmapHeight, int width, int height, int mask = 0);
  // A new bitmap of the source fitted into width x height, keeping its
  // proportions (the derived side aligned by mask).  Reductions of less than
  // two are drawn smoothed; stronger ones go through the Gaussian extraction
  // (GaussianFilter::extractOnce, the model classes bound).
  static nme::BitmapDataRef fitBitmap(const nme::BitmapData& bitmap, int width, int height, int mask = 0);
};

}  // namespace tessel
