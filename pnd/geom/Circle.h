#pragma once
// A circle label given by the two ends of one of its diameters, in image
// pixels.  The order of the ends does not matter.

#include <cmath>
#include <memory>

#include "platform/nme/Point.h"

namespace pnd {

class Circle {
 public:
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  Circle(double x0, double y0, double x1, double y1) : x0(x0), y0(y0), x1(x1), y1(y1) {}

  double centreX() const { return (x0 + x1) * 0.5; }
  double centreY() const { return (y0 + y1) * 0.5; }
  // The squared diameter.
  double diam2() const { return (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0); }
  double rad() const { return std::sqrt(diam2()) * 0.5; }
  // The same properties under their accessor names.
  double get_centreX() const { return centreX(); }
  double get_centreY() const { return centreY(); }
  double get_diam2() const { return diam2(); }
  double get_rad() const { return rad(); }

  // Inside or on the boundary (squared lengths, no root).  Any NaN involved
  // makes the point outside.
  bool contains(double x, double y) const;
  bool contains(const nme::Point& p) const { return contains(p.x, p.y); }
  // A null point fails with std::invalid_argument.
  bool contains(const nme::PointRef& p) const;

  std::shared_ptr<Circle> clone() const { return std::make_shared<Circle>(*this); }
};

using CircleRef = std::shared_ptr<Circle>;

}  // namespace pnd
