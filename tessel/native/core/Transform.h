// The library's six-float affine record: (x, y) maps to
// (m00 x + m01 y + tx, m10 x + m11 y + ty).  The fields are read from the
// program's transform record by name; the order here is the stored order.
//
// A plain aggregate on purpose (no constructors, no inline members): the
// program has a class of the same name, and nothing of this one may be
// emitted under a name the other could also emit.
#pragma once

namespace tessel {

struct Transform {
  float m00;
  float m01;
  float m10;
  float m11;
  float tx;
  float ty;

  // The inverse map.  The determinant m00 m11 - m01 m10 is formed in single
  // precision; when it is exactly 0 the result is the zero matrix with the
  // translation negated.  Otherwise (NaN included) inv = 1 / det in float64,
  // each matrix entry of the inverse is formed in float64 and rounded to
  // single precision, and the translation -M' t in single precision.
  Transform inverse() const;
};

}  // namespace tessel
