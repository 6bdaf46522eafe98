#pragma once
// A text label placed at a point: a platform point with a text (which may be
// absent) and a category code.  Shared by reference like every point.

#include <memory>
#include <optional>
#include <string>

#include "platform/nme/Point.h"

namespace pnd {

class TextPoint : public nme::Point {
 public:
  std::optional<std::string> text;
  int type = 0;

  TextPoint(double x, double y, std::optional<std::string> text, int type = 0)
      : nme::Point(x, y), text(std::move(text)), type(type) {}

  static std::shared_ptr<TextPoint> make(double x, double y, std::optional<std::string> text, int type = 0) {
    return std::make_shared<TextPoint>(x, y, std::move(text), type);
  }

  // A new plain point at (x, y), independent of this one.
  nme::PointRef getPosition() const { return nme::Point::make(x, y); }

  nme::PointRef clone() const override { return std::make_shared<TextPoint>(*this); }
  // "Text(1.5,2,3,abc)"; an absent text reads "null".
  std::string toString() const override;
};

using TextPointRef = std::shared_ptr<TextPoint>;

}  // namespace pnd
