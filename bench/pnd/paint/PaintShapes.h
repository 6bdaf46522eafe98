#pragma once
// Shapes shared by the polygon engine benchmarks and their peers.

#include <vector>

#include "platform/nme/Point.h"

namespace paint_bench {

// A closed path of n segments around a circle of radius 500 with random radii
// and angles shifted by up to two steps (seeded): it crosses itself about
// once per segment.
std::vector<nme::PointRef> wobblyRing(int n, unsigned seed = 5);

// Silences the engine's trace lines for the process.
void muteTraces();

}  // namespace paint_bench
