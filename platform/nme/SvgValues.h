#pragma once
// Attribute values of the SVG reader: numbers, lengths, paint, transforms
// and path data.  Numbers are read without the locale; every reader throws
// SvgError "SVG - <what>" on malformed text (the caller adds the line).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/nme/Matrix.h"
#include "platform/nme/SvgDrawing.h"

namespace nme::svg {

// Reads numbers separated by blanks and commas.
class NumberScanner {
 public:
  explicit NumberScanner(std::string_view s) : s_(s) {}
  void skipSeparators();
  bool atEnd();
  // The next number, or none when the next text is not one (nothing read).
  std::optional<double> tryNumber();
  double number();  // throws when there is none
  // A one-character flag "0" or "1".
  bool flag();
  // The next character after separators, without taking it ('\0' at the end).
  char peekChar();
  char takeChar();

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// A length in user units: a number with an optional "px".
double parseLength(std::string_view s);

struct Paint {
  bool none = true;
  uint32_t rgb = 0;
};
Paint parsePaint(std::string_view s);

// A transform list; the first transform written is the outermost.
Matrix parseTransform(std::string_view s);

// Path data, flattened, each point mapped through m.  `pointBudget` is
// lowered by the points made; running out throws.
void parsePathData(std::string_view d, const Matrix& m, std::vector<SvgDrawing::Polyline>& out,
                   size_t& pointBudget);

// Flattening of the elementary curves, in the element's own units.
struct Flattener {
  const Matrix& m;
  std::vector<SvgDrawing::Polyline>& out;
  size_t& budget;
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void cubicTo(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
  void quadTo(double x0, double y0, double x1, double y1, double x2, double y2);
  // An elliptical arc of the axis-aligned ellipse, angles in radians,
  // continuing the current polyline.
  void arc(double cx, double cy, double rx, double ry, double from, double to);
  void close();
};

}  // namespace nme::svg
