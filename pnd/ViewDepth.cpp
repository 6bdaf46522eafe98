// The depth layer: a ruler along every run of core, one vertical tick per
// depth step (1/tpm), long ticks every tpmBigSpace steps; and the depth
// proposed for a new depth mark.
//
// Depths come from label texts and may be NaN or huge: tick numbers are
// computed in double, and a run or span whose values are not finite, whose
// tick numbers leave the 32-bit range, or which would take 200 ticks or more
// gets its line only.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/nme/Number.h"
#include "pnd/NNText.h"
#include "pnd/View.h"

namespace pnd {

namespace {

constexpr uint32_t kRulerColour = 0x00FFFF;
constexpr int kMaxTicks = 200;

bool isMultiple(int64_t k, int m) { return m != 0 && k % m == 0; }

bool inIntRange(double k) {
  return std::isfinite(k) && k >= double(std::numeric_limits<int32_t>::min()) &&
         k <= double(std::numeric_limits<int32_t>::max());
}

void line(nme::Graphics& g, const nme::Point& a, const nme::Point& b) {
  g.moveTo(a.x, a.y);
  g.lineTo(b.x, b.y);
}

// The ruler's spacing and the tick sizes of one run or core.
struct Ticks {
  double tpm;
  int bigSpace, fatSpace;
  bool doubling;  // every fatSpace-th tick twice as long
  double thick;
};

// Ticks k0 … k1 − 1 (k0 = trunc(depth0·tpm), k1 likewise), each at `at(k)`.
template <class At>
void drawTicks(nme::Graphics& g, double depth0, double depth1, const Ticks& s, At at) {
  const double k0 = std::trunc(depth0 * s.tpm), k1 = std::trunc(depth1 * s.tpm);
  if (!inIntRange(k0) || !inIntRange(k1) || !(k1 < k0 + kMaxTicks)) return;
  for (int64_t k = int64_t(k0); k < int64_t(k1); ++k) {
    const nme::Point p = at(double(k) / s.tpm);
    double len = (isMultiple(k, s.bigSpace) ? 0.25 : 0.05) * s.thick;
    if (s.doubling && isMultiple(k, s.fatSpace)) len *= 2;
    g.moveTo(p.x, p.y - len);
    g.lineTo(p.x, p.y + len);
  }
}

}  // namespace

void View::rebuildDepth() {
  if (!showDepth || !depthDisplay) return;
  nme::Graphics& g = depthDisplay->graphics;
  g.clear();
  invalidate();
  if (!project || !depthVisible) return;
  const CoreInfo info = project->getCoreInfo(1.1);
  g.lineStyle(0, kRulerColour);
  if (info.valid()) {
    // Each run from its start to its end depth; the end depth has no tick.
    for (const auto& row : info.rows) {
      const Ticks ticks{tpm, tpmBigSpace, tpmFatSpace, true, row->thick};
      for (const CoreRun& run : row->coreRuns) {
        const nme::Point p0 = run.getP0(), p1 = run.getP1();
        const double d0 = run.depth0, d1 = run.depth1;
        line(g, p0, p1);
        drawTicks(g, d0, d1, ticks, [&](double depth) {
          const double f = (depth - d0) / (d1 - d0);
          return nme::Point(p0.x + (p1.x - p0.x) * f, p0.y + (p1.y - p0.y) * f);
        });
      }
    }
    return;
  }
  // From the depth marks: between each two ranges, over the cores they span.
  std::vector<Core> cores;
  std::vector<Range> ranges;
  project->getCores(cores, ranges);
  if (ranges.size() < 2) return;
  const double n = double(cores.size());
  Range prev = ranges[0];
  for (size_t i = 1; i < ranges.size(); prev = ranges[i], ++i) {
    const Range& r = ranges[i];
    if (!(std::abs(r.core - prev.core) > 0.0001)) continue;
    const double c0 = std::trunc(prev.core), c1 = std::trunc(r.core);
    const double slope = (r.depth - prev.depth) / (r.core - prev.core);
    if (!std::isfinite(c0) || !std::isfinite(c1)) continue;
    for (double ci = std::max(c0, 0.0); ci <= c1 && ci < n; ++ci) {
      const Core& core = cores[size_t(ci)];
      const double t0 = ci == c0 ? prev.core - ci : 0, t1 = ci == c1 ? r.core - ci : 1;
      const nme::Point a = core.p0, v(core.p1.x - core.p0.x, core.p1.y - core.p0.y);
      auto along = [&](double t) { return nme::Point(a.x + v.x * t, a.y + v.y * t); };
      line(g, along(t0), along(t1));
      // A slope that is not a number gives depths that are not: no ticks.
      const double depthAt0 = prev.depth + (ci + t0 - prev.core) * slope;
      const double depthAt1 = prev.depth + (ci + t1 - prev.core) * slope;
      drawTicks(g, depthAt0, depthAt1, Ticks{tpm, tpmBigSpace, tpmFatSpace, false, core.thick},
                [&](double depth) { return along(prev.core + (depth - prev.depth) / slope - ci); });
    }
  }
}

void View::setDepthVisible(bool on) {
  depthVisible = on;
  rebuildDepth();
}

// Depths are interpolated between the two ranges around the position and
// rounded to the default's decimal places.  The rounding, trunc(x + 0.5),
// rounds negative depths toward zero; tray depths are positive.
std::string View::getDefaultDepthText(const nme::Point& pos, const std::string& defaultText) const {
  if (!project) return defaultText;
  std::vector<Core> cores;
  std::vector<Range> ranges;
  project->getCores(cores, ranges);
  if (ranges.size() < 2) return defaultText;
  const double f = Project::corePosition(cores, pos) * double(cores.size());
  const Range* prev = nullptr;
  for (const Range& r : ranges) {
    if (r.core > f) {
      if (!prev || !(r.core - prev->core > 0)) return defaultText;
      double depth = prev->depth + (r.depth - prev->depth) * (f - prev->core) / (r.core - prev->core);
      const int dps = NNText::getDps(defaultText);
      if (dps >= 2)
        depth = std::trunc(depth * 100 + 0.5) * 0.01;
      else if (dps == 1)
        depth = std::trunc(depth * 10 + 0.5) * 0.1;
      else
        depth = std::trunc(depth + 0.5);
      // A depth just below zero rounds to -0, which must read "0".
      return std::isfinite(depth) ? nme::formatNumber(depth + 0.0) : defaultText;
    }
    prev = &r;
  }
  return defaultText;
}

}  // namespace pnd
