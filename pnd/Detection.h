#pragma once
// One finding of the depth-mark reading task: a text placed in the image, a
// polygon outline, or a cut-out sub-image.  The case index tells the kind
// (Text 0, Poly 1, SubImage 2); coordinates are pixels of the caller's
// bitmap, y upward from the bottom edge unless the call asked otherwise.
// A SubImage's tensor belongs to whoever holds the value; the consumer
// releases it.

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/nme/Point.h"
#include "tessel/host/Tensor.h"

namespace pnd {

struct DetectedText {
  int id;
  std::string text;
  double x;
  double y;
};

struct DetectedPoly {
  int id;
  std::vector<nme::Point> points;
};

struct DetectedSubImage {
  tessel::Tensor image;
  double x;  // the region's left edge
  double y;  // the region's bottom edge
  int channel;
};

class Detection {
 public:
  enum Case { Text = 0, Poly = 1, SubImage = 2 };

  Detection(DetectedText v) : value_(std::move(v)) {}
  Detection(DetectedPoly v) : value_(std::move(v)) {}
  Detection(DetectedSubImage v) : value_(std::move(v)) {}

  Case index() const { return static_cast<Case>(value_.index()); }
  const DetectedText* text() const { return std::get_if<DetectedText>(&value_); }
  const DetectedPoly* poly() const { return std::get_if<DetectedPoly>(&value_); }
  const DetectedSubImage* subImage() const { return std::get_if<DetectedSubImage>(&value_); }

  // ---- by name, for generic access
  // The index of "Text", "Poly" or "SubImage"; none for another name.
  static std::optional<Case> caseIndex(std::string_view name);
  // 4, 2, 4.
  static int argumentCount(Case c);
  // A value from a case name and its arguments in order (int, std::string,
  // double, std::vector<nme::Point>, tessel::Tensor; ints are taken where a
  // double is due).  Fails (std::invalid_argument) on an unknown name, a
  // wrong count or a wrong argument type.
  static Detection fromName(std::string_view name, const std::vector<std::any>& args);

 private:
  std::variant<DetectedText, DetectedPoly, DetectedSubImage> value_;
};

}  // namespace pnd
