#pragma once
// An axis-aligned bounding box that starts empty (all NaN) and grows to
// include points and other boxes.  A value type; emptiness is xMin being NaN.

#include <cmath>
#include <memory>
#include <string>

namespace pnd {

class Envelope {
 public:
  double xMin = NAN;
  double yMin = NAN;
  double xMax = NAN;
  double yMax = NAN;

  Envelope() = default;
  // Stores the bounds as given: no reordering, no check.
  static Envelope create(double x0, double y0, double x1, double y1);
  // One point.
  static Envelope init(double x, double y);

  bool valid() const { return !std::isnan(xMin); }
  double width() const { return xMax - xMin; }
  double height() const { return yMax - yMin; }
  double area() const { return (yMax - yMin) * (xMax - xMin); }
  // The same properties under their accessor names.
  bool get_valid() const { return valid(); }
  double get_width() const { return width(); }
  double get_height() const { return height(); }
  double get_area() const { return area(); }

  // Grows to include (x, y).  A NaN coordinate added to a valid envelope
  // changes nothing.
  void add(double x, double y);
  // Grows to include the whole of other; true when this envelope changed.
  bool addEnvelope(const Envelope& other);
  // The common part, or a new empty envelope.  Touching boxes meet (width or
  // height 0); an empty operand gives an empty result.
  Envelope intersect(const Envelope& other) const;
  Envelope clone() const { return *this; }

  // "Envelope(new)" or "Envelope(1,2...3,4)".
  std::string toString() const;
};

using EnvelopeRef = std::shared_ptr<Envelope>;

}  // namespace pnd
