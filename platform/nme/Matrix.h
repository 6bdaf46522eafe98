#pragma once
// The 2-D affine matrix: (x, y) maps to (a*x + c*y + tx, b*x + d*y + ty).

#include <string>

#include "platform/nme/Point.h"

namespace nme {

class Matrix {
 public:
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  Matrix(double a = 1, double b = 0, double c = 0, double d = 1, double tx = 0, double ty = 0)
      : a(a), b(b), c(c), d(d), tx(tx), ty(ty) {}

  Matrix& identity();
  // A new point: this matrix applied to p.
  PointRef transformPoint(const Point& p) const;
  void apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + tx;
    oy = b * x + d * y + ty;
  }
  // In place.  A singular matrix (determinant 0) becomes the map of every
  // point to (-tx, -ty), as the library's transform inverse does.
  Matrix& invert();
  // Every entry finite, and the determinant finite, not 0 and with a finite
  // reciprocal: a placement the renderer can draw and hit-test through.
  bool isUsable() const;
  // In place: the result applies this matrix first, then m.
  Matrix& concat(const Matrix& m);
  Matrix& scale(double sx, double sy);
  Matrix& translate(double dx, double dy);

  Matrix clone() const { return *this; }
  bool operator==(const Matrix&) const = default;
  std::string toString() const;
};

}  // namespace nme
