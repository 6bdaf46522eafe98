// The contour tools of Seg: outline tracing, 4-connected erasing, the
// straight-line test, simplification and point-in-polygon.

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "pnd/geom/Seg.h"

namespace pnd {

namespace {

void checkGrid(const char* op, const uint8_t* bytes, size_t length, int w, int h) {
  if (w < 0 || h < 0) throw std::invalid_argument(std::string(op) + " - negative grid size");
  size_t need = size_t(w) * size_t(h);
  if (need && !bytes) throw std::invalid_argument(std::string(op) + " - null buffer");
  if (length < need) throw std::invalid_argument(std::string(op) + " - buffer holds fewer than w * h bytes");
}

const nme::Point& vertex(const Polygon& poly, size_t i, const char* op) {
  const nme::PointRef& p = poly[i];
  if (!p) throw std::invalid_argument(std::string(op) + " - null point in the polygon");
  return *p;
}

// Clears the 4-connected region from index start; the stack is reused
// between calls.  Counted in 64 bits: a region may hold more pixels than a
// 32-bit count reaches (a mask read from a file may be 50000 x 50000).
uint64_t fill4(uint8_t* bytes, size_t start, size_t w, size_t h, std::vector<size_t>& stack) {
  bytes[start] = 0;
  stack.clear();
  stack.push_back(start);
  uint64_t count = 0;
  while (!stack.empty()) {
    size_t i = stack.back();
    stack.pop_back();
    ++count;
    size_t fx = i % w, fy = i / w;
    if (fx > 0 && bytes[i - 1]) bytes[i - 1] = 0, stack.push_back(i - 1);
    if (fy > 0 && bytes[i - w]) bytes[i - w] = 0, stack.push_back(i - w);
    if (fx + 1 < w && bytes[i + 1]) bytes[i + 1] = 0, stack.push_back(i + 1);
    if (fy + 1 < h && bytes[i + w]) bytes[i + w] = 0, stack.push_back(i + w);
  }
  return count;
}

// The outline's points, offset by (x, y).  They are made in one block: each
// point is its own object, shared by reference, and the block lives as long
// as any of its points.
Polygon outline(const std::vector<std::pair<int64_t, int64_t>>& corners, int x, int y) {
  auto block = std::make_shared<std::vector<nme::Point>>();
  block->reserve(corners.size());
  for (auto [px, py] : corners) block->emplace_back(double(x) + double(px), double(y) + double(py));
  Polygon poly;
  poly.reserve(corners.size());
  for (nme::Point& p : *block) poly.emplace_back(block, &p);
  return poly;
}

}  // namespace

int Seg::remove4nn(uint8_t* bytes, size_t length, int x, int y, int w, int h) {
  checkGrid("remove4nn", bytes, length, w, h);
  if (x < 0 || y < 0 || x >= w || y >= h) throw std::invalid_argument("remove4nn - start pixel outside the grid");
  std::vector<size_t> stack;
  const uint64_t count = fill4(bytes, size_t(y) * size_t(w) + size_t(x), size_t(w), size_t(h), stack);
  return count > uint64_t(INT32_MAX) ? INT32_MAX : int(count);
}

std::vector<Polygon> Seg::traceByteMask(uint8_t* bytes, size_t length, int x, int y, int w, int h) {
  checkGrid("traceByteMask", bytes, length, w, h);
  std::vector<Polygon> result;
  // Pixel (ix, iy), 0 outside the grid.
  auto at = [&](int64_t ix, int64_t iy) -> uint8_t {
    if (ix < 0 || iy < 0 || ix >= w || iy >= h) return 0;
    return bytes[size_t(iy) * size_t(w) + size_t(ix)];
  };
  // Per direction (0 up, 1 right, 2 down, 3 left): the step, and the inside
  // and outside pixels next to the edge leaving corner (px, py), as offsets.
  static constexpr int step[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  static constexpr int inside[4][2] = {{0, -1}, {0, 0}, {-1, 0}, {-1, -1}};
  static constexpr int outside[4][2] = {{-1, -1}, {0, -1}, {0, 0}, {-1, 0}};
  std::vector<size_t> stack;
  std::vector<std::pair<int64_t, int64_t>> corners;  // the outline being walked
  for (int gy = 0; gy < h; ++gy) {
    for (int gx = 0; gx < w; ++gx) {
      size_t gi = size_t(gy) * size_t(w) + size_t(gx);
      if (!bytes[gi]) continue;
      corners.clear();
      int64_t px = gx, py = gy;
      int dir = 2;
      do {
        corners.emplace_back(px, py);
        int next = -1;
        for (int t = -1; t <= 1 && next < 0; ++t) {
          int d = (dir + t + 4) & 3;
          if (at(px + inside[d][0], py + inside[d][1]) && !at(px + outside[d][0], py + outside[d][1])) next = d;
        }
        // Every step keeps a region pixel on its right and background on its left.
        if (next < 0) throw std::logic_error("traceByteMask - lost the outline");
        px += step[next][0];
        py += step[next][1];
        dir = next;
      } while (px != gx || py != gy);
      const uint64_t count = fill4(bytes, gi, size_t(w), size_t(h), stack);
      if (corners.size() >= 4 && count > 10) result.push_back(outline(corners, x, y));
    }
  }
  return result;
}

std::vector<Polygon> Seg::traceByteMask(std::vector<uint8_t>& bytes, int x, int y, int w, int h) {
  return traceByteMask(bytes.data(), bytes.size(), x, y, w, h);
}

std::vector<Polygon> Seg::traceMasks(const AlphaMask& mask, int x, int y) {
  const uint8_t* src = mask.data();
  std::vector<uint8_t> copy(src, src + mask.size());
  return traceByteMask(copy, x, y, mask.width(), mask.height());
}

bool Seg::lineOk(const Polygon& poly, int i0, int i1, double tol) {
  int n = int(poly.size());
  if (i0 < 0 || i1 < 0 || i0 >= n || i1 >= n) throw std::out_of_range("lineOk - index outside the polygon");
  const nme::Point& p0 = vertex(poly, i0, "lineOk");
  const nme::Point& p1 = vertex(poly, i1, "lineOk");
  double dx = p1.x - p0.x, dy = p1.y - p0.y;
  if (dx == 0 && dy == 0) return false;
  double len = std::sqrt(dx * dx + dy * dy);
  double ux = -dy / len, uy = dx / len;
  double c = -(ux * p0.x + uy * p0.y);
  for (int k = i0 + 1; k < i1; ++k) {
    const nme::Point& q = vertex(poly, k, "lineOk");
    if (std::fabs(ux * q.x + uy * q.y + c) > tol) return false;
  }
  return true;
}

Polygon Seg::filterPoly(const Polygon& poly, double tol) {
  Polygon result;
  int n = int(poly.size());
  if (n == 0) return result;
  result.push_back(poly[0]);
  int a = 0;
  while (a < n) {
    for (int e = a + 2;; ++e) {
      if (e >= n) {
        result.push_back(poly[n - 1]);
        a = e;
        break;
      }
      if (!lineOk(poly, a, e, tol)) {
        result.push_back(poly[e - 1]);
        a = e - 1;
        break;
      }
    }
  }
  return result;
}

bool Seg::pointInPoly(const nme::Point& p, const Polygon& poly) {
  int winding = 0;
  double qy = p.y + 0.0001212312;
  size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const nme::Point& a = vertex(poly, i, "pointInPoly");
    const nme::Point& b = vertex(poly, (i + 1) % n, "pointInPoly");
    if ((qy > a.y && b.y > qy) || (a.y > qy && qy > b.y)) {
      double t = std::fabs(a.y - qy) / std::fabs(b.y - a.y);
      double ix = a.x + (b.x - a.x) * t;
      if (ix > p.x) winding += qy > a.y ? 1 : -1;
    }
  }
  return winding != 0;
}

}  // namespace pnd
