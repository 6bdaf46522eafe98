#pragma once
// A 2-D point of doubles.  Points are shared by reference: labels keep
// identity (a text point or a polygon node is the same object wherever it is
// listed), so they are held through PointRef and subclassed.

#include <memory>
#include <string>

namespace nme {

class Point;
using PointRef = std::shared_ptr<Point>;

class Point {
 public:
  double x = 0;
  double y = 0;

  Point(double x = 0, double y = 0) : x(x), y(y) {}
  Point(const Point&) = default;
  Point& operator=(const Point&) = default;
  virtual ~Point() = default;

  static PointRef make(double x = 0, double y = 0) { return std::make_shared<Point>(x, y); }

  // A new object of the same class with the same values.
  virtual PointRef clone() const { return std::make_shared<Point>(*this); }

  // "(x=1, y=2)", numbers in the runtime's text form.
  virtual std::string toString() const;
};

}  // namespace nme
