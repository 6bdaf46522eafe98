#pragma once
// One region of an image's segmentation: an integer box (half-open) and a
// mask of one byte per pixel over it.  Also the framework's contour tools:
// outline tracing of byte masks, 4-connected erasing, straight-line test,
// polygon simplification and point-in-polygon.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/nme/Point.h"
#include "pnd/geom/AlphaMask.h"
#include "pnd/geom/Polygon.h"

namespace pnd {

class Seg {
 public:
  int x0, y0, x1, y1;
  // (x1 - x0) x (y1 - y0) bytes; null when the box is empty.
  AlphaMaskRef mask;
  int id;
  int type;

  // The next region id; every new Seg takes one.
  static std::atomic<int> sIdAlloc;

  Seg(int x0, int y0, int x1, int y1, int type = 0);

  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }

  // Whether the pixel under p (coordinates truncated toward zero) is in the
  // box and set in the mask.  A null point fails with std::invalid_argument.
  bool hits(const nme::Point& p) const;
  bool hits(const nme::PointRef& p) const;

  // The mask's outlines in image coordinates; when hit is not null only those
  // around it.  Outlines of more than 10 vertices are simplified, then every
  // vertex is scaled by (sx, sy).  Empty without a mask.
  std::vector<Polygon> toPolygons(const nme::PointRef& hit, double sx, double sy) const;

  // Non-zero winding, tested just below the point: left and top sides of a
  // traced outline are inside, right and bottom sides are not.
  static bool pointInPoly(const nme::Point& p, const Polygon& poly);

  // Outlines of the mask's regions, offset by (x, y); the mask is not changed.
  static std::vector<Polygon> traceMasks(const AlphaMask& mask, int x, int y);

  // Outlines of every region of a w x h byte grid (row by row), offset by
  // (x, y): clockwise on screen, one vertex per unit edge, from the top-left
  // corner of each region's first pixel.  Holes are not traced; regions of 10
  // pixels or fewer give none.  Clears the grid: every byte is 0 afterwards.
  // A buffer shorter than w * h fails with std::invalid_argument.
  static std::vector<Polygon> traceByteMask(uint8_t* bytes, size_t length, int x, int y, int w, int h);
  static std::vector<Polygon> traceByteMask(std::vector<uint8_t>& bytes, int x, int y, int w, int h);

  // Clears the 4-connected region of non-zero bytes holding pixel (x, y), and
  // that pixel; answers the number of pixels visited (at most INT32_MAX).
  // The start must lie in the grid.
  static int remove4nn(uint8_t* bytes, size_t length, int x, int y, int w, int h);

  // Whether every vertex strictly between i0 and i1 lies within tol of the
  // line through them; false when they coincide.
  static bool lineOk(const Polygon& poly, int i0, int i1, double tol);

  // Greedy forward simplification; reuses the input's point objects.  Keeps
  // the first and the last vertex.  Empty for an empty polygon.
  static Polygon filterPoly(const Polygon& poly, double tol);
};

using SegRef = std::shared_ptr<Seg>;

}  // namespace pnd
