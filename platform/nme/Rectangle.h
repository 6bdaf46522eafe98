#pragma once
// An axis-aligned rectangle of doubles: (x, y) is its top-left corner.
// A value type; code that relies on the identity of a stored rectangle holds
// it through RectangleRef.

#include <memory>
#include <string>

namespace nme {

class Rectangle {
 public:
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Rectangle(double x = 0, double y = 0, double width = 0, double height = 0)
      : x(x), y(y), width(width), height(height) {}

  double left() const { return x; }
  double top() const { return y; }
  double right() const { return x + width; }
  double bottom() const { return y + height; }

  // Half-open: the left and top edges are inside, the right and bottom are not.
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }

  // The overlap of both, or an empty rectangle (all zero) when they do not meet.
  Rectangle intersection(const Rectangle& o) const;

  Rectangle clone() const { return *this; }
  bool operator==(const Rectangle&) const = default;

  // "(x=1, y=2, w=3, h=4)", numbers in the runtime's text form.
  std::string toString() const;
};

using RectangleRef = std::shared_ptr<Rectangle>;

}  // namespace nme
