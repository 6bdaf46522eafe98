/*
 * Arithmetic for rectangles, points and affine matrices, with text forms built by formatNumber.
 * The matrix methods that change a matrix do so in place and return it, so calls chain; concat,
 * scale and translate add their step after those already held.
 */
#include <algorithm>
#include <cmath>

#include "platform/nme/Matrix.h"
#include "platform/nme/Number.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"

namespace nme {

std::string Point::toString() const {
  return "(x=" + formatNumber(x) + ", y=" + formatNumber(y) + ")";
}

Rectangle Rectangle::intersection(const Rectangle& o) const {
  double l = std::max(x, o.x), t = std::max(y, o.y);
  double r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
  // Written as negated comparisons so that an edge that came out NaN gives the default rectangle
  // too, as touching ones do: spans 0..10 and 10..20 give l = r = 10.
  if (!(r > l) || !(b > t)) return Rectangle();
  return Rectangle(l, t, r - l, b - t);
}

std::string Rectangle::toString() const {
  return "(x=" + formatNumber(x) + ", y=" + formatNumber(y) + ", w=" + formatNumber(width) +
         ", h=" + formatNumber(height) + ")";
}

Matrix& Matrix::identity() {
  a = d = 1;
  b = c = tx = ty = 0;
  return *this;
}

PointRef Matrix::transformPoint(const Point& p) const {
  double ox, oy;
  apply(p.x, p.y, ox, oy);
  return Point::make(ox, oy);
}

Matrix& Matrix::invert() {
  double det = a * d - b * c;
  if (det == 0) {
    // No inverse exists: the linear part becomes zero and only the offset is negated.
    a = b = c = d = 0;
    tx = -tx;
    ty = -ty;
    return *this;
  }
  double r = 1.0 / det;
  double na = d * r, nd = a * r, nb = b * -r, nc = c * -r;
  // The old offset goes through the new linear part: a = 2, tx = 10 gives na = 0.5 and ntx = -5.
  double ntx = -na * tx - nc * ty;
  double nty = -nb * tx - nd * ty;
  a = na, b = nb, c = nc, d = nd, tx = ntx, ty = nty;
  return *this;
}

bool Matrix::isUsable() const {
  for (double v : {a, b, c, d, tx, ty})
    if (!std::isfinite(v)) return false;
  const double det = a * d - b * c;
  // A tiny determinant such as 1e-310 is not zero, yet its reciprocal overflows to infinity and
  // would spoil invert().
  return std::isfinite(det) && det != 0 && std::isfinite(1 / det);
}

Matrix& Matrix::concat(const Matrix& m) {
  // All six results are computed before any is stored, so m may be this very matrix.
  double na = a * m.a + b * m.c;
  double nb = a * m.b + b * m.d;
  double nc = c * m.a + d * m.c;
  double nd = c * m.b + d * m.d;
  double ntx = tx * m.a + ty * m.c + m.tx;
  double nty = tx * m.b + ty * m.d + m.ty;
  a = na, b = nb, c = nc, d = nd, tx = ntx, ty = nty;
  return *this;
}

Matrix& Matrix::scale(double sx, double sy) { return concat(Matrix(sx, 0, 0, sy, 0, 0)); }

Matrix& Matrix::translate(double dx, double dy) {
  tx += dx;
  ty += dy;
  return *this;
}

std::string Matrix::toString() const {
  return "(a=" + formatNumber(a) + ", b=" + formatNumber(b) + ", c=" + formatNumber(c) +
         ", d=" + formatNumber(d) + ", tx=" + formatNumber(tx) + ", ty=" + formatNumber(ty) + ")";
}

}  // namespace nme
