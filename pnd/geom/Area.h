#pragma once
// One oriented region found in an image: its axis-aligned rectangle, centre,
// orientation and extents, written directly by the task that finds it.

#include <any>
#include <memory>

#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"

namespace pnd {

class Area {
 public:
  int id;
  nme::RectangleRef rect;
  double centreX = 0;
  double centreY = 0;
  double angle = 0;  // radians
  double major = 0;
  double minor = 0;
  // A value attached by the creating task (the slice it measured the area on).
  std::any slice;
  // Scale from the area's own frame to image pixels along its first axis.
  double extractionScale = 1.0;
  int count = 0;

  explicit Area(int id) : id(id) {}

  // Maps the corners of r (in the area's own frame) into the image and
  // answers the uppermost-leftmost one (smallest x + 2y, the earlier on a
  // tie) as a new point.  The search starts from (centreX, 2 centreY), which
  // scores centreX + 4 centreY: when no corner scores lower, that point is
  // the answer.  (0, 0) for a null r.  Traces r and rect.  An area without
  // rect fails with std::logic_error.
  nme::PointRef getAnchor(const nme::RectangleRef& r) const;
  nme::PointRef getAnchor(const nme::Rectangle& r) const;
};

using AreaRef = std::shared_ptr<Area>;

}  // namespace pnd
