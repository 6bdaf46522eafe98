#pragma once
// Operations on envelopes that take the envelope as their first argument.

#include <vector>

#include "platform/nme/Point.h"
#include "pnd/geom/Envelope.h"

namespace pnd::EnvelopeTools {

// Adds every point in list order; answers e.  A null point in the list fails
// with std::invalid_argument before e changes.
Envelope& addArray(Envelope& e, const std::vector<nme::PointRef>& points);
// Four new points: (xMin,yMin), (xMax,yMin), (xMax,yMax), (xMin,yMax).
std::vector<nme::PointRef> getBounds(const Envelope& e);
// Strict: ranges that only touch in y do not intersect.
bool intersectY(const Envelope& a, const Envelope& b);
// The length of the common y range, 0 when there is none, NaN for an empty operand.
double overlapY(const Envelope& a, const Envelope& b);
// Half-open: the minimum edges are inside, the maximum edges are not; a null
// point is outside.
bool hasPoint(const Envelope& e, const nme::PointRef& p);
bool hasPoint(const Envelope& e, const nme::Point& p);
// Inclusive: an envelope contains itself.
bool contains(const Envelope& a, const Envelope& b);

}  // namespace pnd::EnvelopeTools
