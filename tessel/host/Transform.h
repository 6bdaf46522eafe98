// A 2 by 3 affine map between pixel grids: (x, y) goes to
// (m00·x + m01·y + tx, m10·x + m11·y + ty).
#pragma once

#include <memory>
#include <string>

#include "hostrt/Value.h"
#include "platform/nme/Point.h"

namespace tessel {

class Transform;
using TransformRef = std::shared_ptr<Transform>;

class Transform {
 public:
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1, tx = 0, ty = 0;

  Transform() = default;  // the identity
  static TransformRef make() { return std::make_shared<Transform>(); }
  static TransformRef full(double m00, double m01, double m10, double m11, double tx, double ty);
  static TransformRef scaled(double sx, double sy);

  TransformRef clone() const { return std::make_shared<Transform>(*this); }
  // Inverts the map in place and answers the receiver.  A zero determinant
  // zeroes the matrix and negates the offsets.
  Transform& invert();
  // A new point: the receiver applied to p (p unchanged).
  nme::PointRef apply(const nme::Point& p) const;
  // A new map applying the receiver first and `other` second.
  TransformRef multiply(const Transform& other) const;
  void translate(double dx, double dy);
  void scaleAll(double s);
  // The length of the first row.
  double getScale() const;
  // "[ m00 m01  tx | m10 m11  ty]", numbers as "%.15g".
  std::string toString() const;

  // The record the native library reads by field name.
  hostrt::Dyn toHost() const;
};

// Codes of the batch builder's interpolation, border and value-scaling
// arguments.
struct ExtractOptions {
  static constexpr int INTERP_NEAREST = 0;
  static constexpr int INTERP_LINEAR = 1;
  static constexpr int BORDER_ZERO = 0;
  static constexpr int BORDER_CLAMP = 1;
  static constexpr int SCALING_NONE = 0;
  static constexpr int SCALING_1275 = 1;
  static constexpr int SCALING_1on255 = 2;
  static constexpr int SCALING_CUSTOM = 3;
  static constexpr int SCALING_128 = 4;
};

}  // namespace tessel
