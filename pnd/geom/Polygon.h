#pragma once
// A polygon: a list of shared points, the closing edge implicit.

#include <memory>
#include <vector>

#include "platform/nme/Point.h"

namespace pnd {

using Polygon = std::vector<nme::PointRef>;
// A stored polygon: label lists and undo steps share the vertex list itself.
using PolygonRef = std::shared_ptr<Polygon>;

}  // namespace pnd
