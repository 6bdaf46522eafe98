// Labelling of the 4-connected regions of an 8-bit image into an Int32 label
// map, with each region's count, value, box, extreme corners and moments.
// Two forms: one image (every pixel joins the region of equal neighbours;
// the background is a region too) and two images (regions grow from the
// image's non-zero pixels through the constraint's non-zero pixels).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tessel/native/core/Tensor.h"

namespace tessel {

// A pass-through pixel of the two-image form that was not counted: not -1
// (never reached), so the flood does not visit it again, and no region id.
constexpr int32_t kPassThroughLabel = -2;

struct PixelRegion {
  int32_t count = 0;
  int32_t value = 0;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t topLeft[2] = {0, 0};
  int32_t topRight[2] = {0, 0};
  int32_t bottomRight[2] = {0, 0};
  int32_t bottomLeft[2] = {0, 0};
  double ox = 0, oy = 0;
  double sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;

  // A region seeded at (x, y) with no pixel added yet.
  PixelRegion(int32_t x, int32_t y);
  void addPixel(int32_t x, int32_t y);
};

// The two-image form.  Validation failures come before the map is written.
std::vector<PixelRegion> createConnectedPixels(Ref<Tensor> image, Ref<Tensor> constraint, Ref<Tensor> map,
                                               bool countConstraintPixels);
// The one-image form.
std::vector<PixelRegion> createConnectedPixelsSingle(Ref<Tensor> image, Ref<Tensor> map);
// What a caller labelling many images keeps between calls, so that their
// storage is reused: the region list (the result), the flood's stack and
// its bitmaps (one bit a pixel): open (a flood may still take the pixel),
// labelled (its label is in the map) and, for the two-image form, the
// constraint's pixels.  Each call clears or refills them all first.
struct ConnectedPixelsLists {
  std::vector<PixelRegion> regions;
  std::vector<std::pair<int32_t, int32_t>> stack;
  std::vector<uint64_t> open, labelled, passable;
};
// The same two forms filling a caller's lists.
void createConnectedPixels(Ref<Tensor> image, Ref<Tensor> constraint, Ref<Tensor> map, bool countConstraintPixels,
                           ConnectedPixelsLists& lists);
void createConnectedPixelsSingle(Ref<Tensor> image, Ref<Tensor> map, ConnectedPixelsLists& lists);

// The principal-axis angle in radians (0 when |cxy| < 0.001).
double regionAngle(const PixelRegion& region);

struct RegionExtents {
  double cx = 0, cy = 0, major = 0, minor = 0;
};
// The extents along and across `angle` of the pixels labelled `id` in the
// region's box, and the centre of that rotated box.
RegionExtents regionExtents(const Tensor& map, int32_t id, const PixelRegion& region, double angle);

}  // namespace tessel
