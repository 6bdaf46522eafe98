#pragma once
// Working images cut from a photograph: a part of it (a rectangle) reduced to
// a requested size.  Wide reductions by more than two go through a smoothed
// resampling (a Gaussian kernel sized from the reduction, applied in two
// separable passes per channel on the raw 32-bit pixels); anything else is
// halved in smoothed steps until it is at most twice the output, then drawn
// once through a scaling transform.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Rectangle.h"

namespace pnd::processimage {

// Largest working set (intermediate and result) a request may need; a
// larger one (a damaged label file's rectangle) gives no image.  The
// photograph's own pixels are read where they are, so its size counts for
// nothing here (a 200-megapixel photograph holds 800 MB).
inline constexpr int64_t maxBytes = int64_t(512) << 20;
// Largest number of taps the smoothed resampling may read (a 100-megapixel
// photograph at width 640 reads about 3e8).
inline constexpr double maxTapReads = 4e9;

// What a request works out to before any pixel is touched.
struct Plan {
  nme::Rectangle rect;  // the part of the image
  int outW = 0;
  int outH = 0;
  double sx = 0;
  double sy = 0;
  bool smoothed = false;
  int radius = 0;    // smoothed: the kernel has 2 × radius + 1 taps
  int rows = 0;      // smoothed: rows of the intermediate
  int halvings = 0;  // halving path: halving steps before the final draw
};

// None for a rectangle whose size is not positive and finite (or whose
// corners are out of any image's reach), a width or height below 1, a
// halving that leaves a side of no pixels, or a request beyond maxBytes
// (traced).  rect null: the whole image.
std::optional<Plan> plan(int imageWidth, int imageHeight, const nme::Rectangle* rect, int width,
                         std::optional<int> height);

// The normalised kernel of a reduction by sx.
std::vector<double> kernel(double sx, int radius);

// Row y of an image as imageWidth 32-bit ARGB values, valid until the next
// call.
using PixelRows = std::function<const uint32_t*(int y)>;

// The smoothed resampling of plan.rect of the image to outW × outH opaque
// pixels: from its rows, or from its pixels row after row (imageWidth per
// row).
std::vector<uint32_t> smoothedResample(const PixelRows& rows, int imageWidth, int imageHeight, const Plan& plan);
std::vector<uint32_t> smoothedResample(std::span<const uint32_t> pixels, int imageWidth, int imageHeight,
                                       const Plan& plan);

// All pixels of a bitmap as 32-bit ARGB values, row after row, and back:
// the kit's byte-plane transfer (b, g, r, a bytes are one little-endian ARGB
// value), far cheaper than its value-by-value reads.
std::vector<uint32_t> readPixels(const nme::BitmapData& bitmap);
void writePixels(nme::BitmapData& bitmap, std::span<const uint32_t> pixels);

// The whole request: none for a null image, a failed plan, or a halving
// window under 32 pixels.
nme::BitmapDataRef make(const nme::BitmapDataRef& image, const nme::Rectangle* rect, int width,
                        std::optional<int> height);

}  // namespace pnd::processimage
