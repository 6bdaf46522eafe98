// Automatic cores: the newest polygon of the source category grows the
// destination polygon beside it into the box around both, or becomes a new
// destination box.  The change joins the last undo step, so one undo takes
// back the source polygon and its core together.
#include <vector>

#include "pnd/View.h"
#include "pnd/geom/Envelope.h"
#include "pnd/geom/EnvelopeTools.h"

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
    double overlap = EnvelopeTools::overlapY(env, src);  // NaN for a polygon without vertices
    if (!(overlap > 0)) continue;
    if (EnvelopeTools::contains(env, src)) return;
    if (pos && env.yMin <= pos->y && pos->y <= env.yMax) overlap += kPositionBonus;
    if (overlap > best) {
      best = overlap;
      bestIndex = int(d);
      env.addEnvelope(src);
      box = env;
    }
  }
  // The corners (xMin, yMin), (xMax, yMin), (xMax, yMax), (xMin, yMax).
  if (box)
    project->setPolyPoints(bestIndex, std::make_shared<Polygon>(EnvelopeTools::getBounds(*box)), true);
  else
    project->addPoly(EnvelopeTools::getBounds(src), autoCoreDest, true);
}

void View::setAutoCore(bool on) { autoCore = on; }

}  // namespace pnd
