#pragma once
// The bounding box of a polygon's vertices, starting at vertex 0.

#include "pnd/geom/Envelope.h"
#include "pnd/geom/Polygon.h"

namespace pnd {

// An empty envelope for a polygon without vertices.
inline Envelope polygonBounds(const Polygon& poly) {
  Envelope box;
  for (const auto& v : poly) box.add(v->x, v->y);
  return box;
}

}  // namespace pnd
