// The inverse of the affine record.
#include "tessel/native/core/Transform.h"

namespace tessel {

Transform Transform::inverse() const {
  const float detF = m00 * m11 - m01 * m10;
  const double det = detF;
  Transform r;
  if (det == 0.0) {
    r.m00 = r.m01 = r.m10 = r.m11 = 0.0f;
    r.tx = -tx;
    r.ty = -ty;
    return r;
  }
  const double inv = 1.0 / det;
  r.m00 = static_cast<float>(static_cast<double>(m11) * inv);
  r.m11 = static_cast<float>(static_cast<double>(m00) * inv);
  r.m01 = static_cast<float>(-static_cast<double>(m01) * inv);
  r.m10 = static_cast<float>(-static_cast<double>(m10) * inv);
  // The translation uses the rounded entries, so it must follow them. With m00 = 2, m11 = 4, m01 =
  // m10 = 0 and t = (6, 8), the diagonal becomes 0.5, 0.25 and the translation (-3, -2).
  r.tx = -r.m00 * tx - r.m01 * ty;
  r.ty = -r.m10 * tx - r.m11 * ty;
  return r;
}

}  // namespace tessel
