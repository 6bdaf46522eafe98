#pragma once
// Pointer paths of brush strokes shared by the painter benchmarks and peers,
// and the brush pieces the painter merges for them.

#include <string>
#include <vector>

#include "platform/nme/Point.h"

namespace paint_bench {

enum class Stroke { Straight, ZigZag, Spiral, SelfCrossing };
const char* strokeName(Stroke s);
std::vector<nme::Point> strokePath(Stroke s, int moves);
// The vertices of every piece of the stroke (radius 10, the view's brush).
std::vector<std::vector<nme::Point>> strokePieces(const std::vector<nme::Point>& path);

}  // namespace paint_bench
