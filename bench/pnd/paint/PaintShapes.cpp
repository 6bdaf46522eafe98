/*
 * Builds the seeded ring that the polygon benchmarks share and replaces the trace sink with one
 * that drops every line.
 */
#include "PaintShapes.h"

#include <cmath>
#include <numbers>
#include <random>

#include "platform/io/Trace.h"

namespace paint_bench {

std::vector<nme::PointRef> wobblyRing(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> radius(420, 580);
  std::uniform_real_distribution<double> shift(-2, 2);
  std::vector<nme::PointRef> pts;
  for (int k = 0; k < n; ++k) {
    // Shifts of up to two steps let neighbours swap order: point 5 can land at 7 and point 6 at 4.
    const double a = 2 * std::numbers::pi * (k + shift(rng)) / n;
    const double r = radius(rng);
    pts.push_back(nme::Point::make(r * std::cos(a), r * std::sin(a)));
  }
  return pts;
}

void muteTraces() { corvane::io::setTraceSink([](const std::string&) {}); }

}  // namespace paint_bench
