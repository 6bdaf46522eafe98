#pragma once
// A polygon: a list of shared points, the closing edge implicit.

#include <vector>

#include "platform/nme/Point.h"

namespace pnd {

using Polygon = std::vector<nme::PointRef>;

}  // namespace pnd
