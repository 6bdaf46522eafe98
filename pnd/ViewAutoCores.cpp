// Automatic cores: the newest polygon of the source category grows the
// destination polygon beside it into the box around both, or becomes a new
// destination box.  The change joins the last undo step, so one undo takes
// back the source polygon and its core together.
#include <algorithm>
#include <vector>

#include "pnd/View.h"
#include "pnd/geom/Envelope.h"

namespace pnd {

namespace {

// A pointer position in a destination's vertical span counts for more than
// any overlap.
constexpr double kPositionBonus = 10000000;

Envelope envelopeOf(const PolygonRef& poly) {
  Envelope env;
  if (poly)
    for (const nme::PointRef& p : *poly)
      if (p) env.add(p->x, p->y);
  return env;
}

bool encloses(const Envelope& outer, const Envelope& inner) {
  return outer.xMax >= inner.xMax && outer.yMax >= inner.yMax && inner.xMin >= outer.xMin &&
         inner.yMin >= outer.yMin;
}

// (xMin, yMin), (xMax, yMin), (xMax, yMax), (xMin, yMax).
Polygon corners(const Envelope& e) {
  return {nme::Point::make(e.xMin, e.yMin), nme::Point::make(e.xMax, e.yMin), nme::Point::make(e.xMax, e.yMax),
          nme::Point::make(e.xMin, e.yMax)};
}

}  // namespace

void View::updateAutoCores(const std::optional<nme::Point>& pos) {
  // -1 names no category: no polygon is a source, and no box is made of it.
  if (!project || autoCoreSrc < 0 || autoCoreDest < 0) return;
  const Data& data = *project->data;
  if (!data.polys) return;
  std::vector<size_t> sources, destinations;
  for (size_t i = 0; i < data.polys->size(); ++i) {
    const int t = data.polyType(i);
    if (t == autoCoreSrc) sources.push_back(i);
    if (t == autoCoreDest) destinations.push_back(i);
  }
  if (sources.empty()) return;
  const Envelope src = envelopeOf((*data.polys)[sources.back()]);
  if (!src.valid()) return;

  double best = 0;
  int bestIndex = -1;
  std::optional<Envelope> box;
  for (size_t d : destinations) {
    Envelope env = envelopeOf((*data.polys)[d]);
    double overlap = std::max(0.0, std::min(env.yMax, src.yMax) - std::max(env.yMin, src.yMin));
    if (!(overlap > 0)) continue;
    if (encloses(env, src)) return;
    if (pos && env.yMin <= pos->y && pos->y <= env.yMax) overlap += kPositionBonus;
    if (overlap > best) {
      best = overlap;
      bestIndex = int(d);
      env.addEnvelope(src);
      box = env;
    }
  }
  if (box)
    project->setPolyPoints(bestIndex, std::make_shared<Polygon>(corners(*box)), true);
  else
    project->addPoly(corners(src), autoCoreDest, true);
}

void View::setAutoCore(bool on) { autoCore = on; }

}  // namespace pnd
