// The polygon layer: one PolySprite per polygon, drawn in its category's
// colour, the selection with its vertex handles, and the candidate outlines
// of the segment tools above everything.
//
// Sizes are image pixels chosen to keep their screen size: h is half a marker
// on screen, lw the line width (h·0.33·polyOutlineSize).  Polygon types come
// from files: a type outside the categories, below 0 included, is skipped
// with a trace line; a missing type reads as 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "pnd/PolySprite.h"
#include "pnd/View.h"

namespace pnd {

namespace {

constexpr uint32_t kYellow = 0xFFFF00, kBlack = 0x000000, kCandidateRed = 0xBB0000;
// A vertex this close (squared) to its ring's first vertex closes the ring:
// a hundredth of an image pixel, or of a screen pixel once zoomed in beyond
// 1, where the vertices the pointer makes lie closer together than that.
constexpr double kRingClosing = 0.0001;

double ringClosing(double scale) { return scale > 1 ? kRingClosing / (scale * scale) : kRingClosing; }

double distance2(const nme::Point& a, const nme::Point& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Strokes the vertex list as rings: a vertex back at its ring's first vertex
// closes that ring and the next one starts another, so one polygon can hold
// holes.  Answers the first vertex of a ring left open, if any.
std::optional<nme::Point> walkRings(nme::Graphics& g, const std::vector<nme::Point>& v, double closing) {
  std::optional<nme::Point> first;
  for (const nme::Point& p : v) {
    if (!first) {
      first = p;
      g.moveTo(p.x, p.y);
    } else {
      g.lineTo(p.x, p.y);
      if (distance2(p, *first) < closing) first.reset();
    }
  }
  return first;
}

void closeRings(nme::Graphics& g, const std::vector<nme::Point>& v, double closing) {
  if (auto open = walkRings(g, v, closing)) g.lineTo(open->x, open->y);
}

// 2·p0 − pLast: the last edge continued beyond the first vertex.
nme::Point upStickEnd(const std::vector<nme::Point>& v) {
  return nme::Point(2 * v.front().x - v.back().x, 2 * v.front().y - v.back().y);
}

struct PolyStyle {
  double h, lw;
  double ringClosing;
  double polygonAlpha;
  bool solid, upStick;
};

// The category's outline and fill.  Boxes are stroked on three sides (the
// fill covers the whole box) with a stick from the centre along the first
// edge; segments are never filled and may carry end ticks.
void drawOutline(nme::Graphics& g, const LabelInfo& info, const std::vector<nme::Point>& v, bool selected,
                 const PolyStyle& s) {
  const uint32_t c = uint32_t(info.colour);
  g.lineStyle(selected ? 2 * s.lw : s.lw, c);
  const bool isLine = info.type == LabelType::LabelLineSeg, isBox = info.type == LabelType::LabelAABBDir;
  if (!isLine && info.alpha > 0) g.beginFill(c, s.solid ? info.alpha * s.polygonAlpha : 0);
  if (isBox) {
    double minX = v[0].x, minY = v[0].y, maxX = minX, maxY = minY;
    for (const nme::Point& p : v) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    g.moveTo(minX, minY);
    g.lineTo(maxX, minY);
    g.lineTo(maxX, maxY);
    g.lineTo(minX, maxY);
    g.endFill();
    if (v.size() > 2) {
      const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
      g.moveTo(cx, cy);
      g.lineTo(cx + v[1].x - v[0].x, cy + v[1].y - v[0].y);
    }
    return;
  }
  const std::optional<nme::Point> open = walkRings(g, v, s.ringClosing);
  if (isLine) {
    const double w = info.export_.kind() == Export::Case::ExpTSeg ? info.export_.value() : 0;
    if (v.size() == 2 && w > 0) {
      const double L = std::sqrt(distance2(v[0], v[1]));
      if (L > 0) {
        const double dx = (v[1].x - v[0].x) * w / L, dy = (v[1].y - v[0].y) * w / L;
        for (const nme::Point& p : v) {
          g.moveTo(p.x - dy, p.y + dx);
          g.lineTo(p.x + dy, p.y - dx);
        }
      }
    }
  } else {
    if (open) g.lineTo(open->x, open->y);
    g.endFill();
  }
  if (s.upStick && v.size() >= 3 && info.type != LabelType::LabelPoly) {
    const nme::Point end = upStickEnd(v);
    g.moveTo(v[0].x, v[0].y);
    g.lineTo(end.x, end.y);
  }
}

// The selection: a yellow line over the rings (filled faintly when polygons
// are solid) and yellow handles with black rims on the vertices.
void drawSelection(nme::Graphics& g, const LabelInfo& info, const std::vector<nme::Point>& v, const PolyStyle& s) {
  g.lineStyle(s.lw, kYellow);
  if (s.solid) g.beginFill(kYellow, 0.2);
  closeRings(g, v, s.ringClosing);
  g.lineStyle(0.25 * s.h, kBlack);
  g.beginFill(kYellow);
  for (const nme::Point& p : v) g.drawCircle(p.x, p.y, s.h);
  // Boxes get this handle too, though not the stick it ends.
  if (s.upStick && v.size() >= 3 && info.type != LabelType::LabelPoly) {
    const nme::Point end = upStickEnd(v);
    g.drawCircle(end.x, end.y, s.h);
  }
}

// Every candidate as a closed outline on a black border three times as
// wide; the current one yellow and drawn last, the others dark red.
void drawCandidates(nme::Graphics& g, const std::vector<std::vector<nme::Point>>& stack, int current, double lw) {
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < stack.size(); ++i) {
      const bool isCurrent = int(i) == current;
      if (isCurrent != (pass == 1) || stack[i].empty()) continue;
      const std::vector<nme::Point>& c = stack[i];
      for (uint32_t colour : {kBlack, isCurrent ? kYellow : kCandidateRed}) {
        g.lineStyle(colour == kBlack ? 3 * lw : lw, colour);
        g.moveTo(c[0].x, c[0].y);
        for (size_t k = 1; k < c.size(); ++k) g.lineTo(c[k].x, c[k].y);
        g.lineTo(c[0].x, c[0].y);
      }
    }
  }
}

}  // namespace

void View::rebuildPolys() {
  polyDisplay->graphics.clear();
  polyDisplay->removeChildren();
  invalidate();
  const double h = 0.5 * markerSize / trans->scale;
  const PolyStyle style{h, h * 0.33 * polyOutlineSize, ringClosing(trans->scale), polygonAlpha, solidPoly,
                        showUpStick};
  const PolyListRef polys = project ? project->data->polys : nullptr;
  if (polys && project->image) {
    const Data& data = *project->data;
    const int n = int(idTable.size());
    std::vector<std::shared_ptr<PolySprite>> others, selected;
    for (size_t i = 0; i < polys->size(); ++i) {
      const int t = data.polyType(i);
      const PolygonRef& poly = (*polys)[i];
      const std::vector<nme::Point> v = poly ? vertexValues(*poly) : std::vector<nme::Point>{};
      if (t < 0 || t >= n || v.empty() || !idTable[size_t(t)]) {
        corvane::io::trace("Skip bad poly:" + std::to_string(t));
        continue;
      }
      const LabelInfo& info = *idTable[size_t(t)];
      auto sprite = PolySprite::create(int(i), t);
      if (showLabels) sprite->setLabel(info.name, info.colour, 5 * h, v[0]);
      const bool isSelected = i < polySelection.size() && polySelection[i];
      drawOutline(sprite->graphics, info, v, isSelected, style);
      if (isSelected) {
        drawSelection(sprite->graphics, info, v, style);
        selected.push_back(sprite);
      } else {
        others.push_back(sprite);
      }
    }
    // Higher categories above lower ones, equal ones in list order; the
    // selection above all.
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a->type < b->type; });
    for (const auto& s : others) polyDisplay->addChild(s);
    for (const auto& s : selected) polyDisplay->addChild(s);
  }
  if (polyStack && !polyStack->empty()) {
    auto candidates = nme::Sprite::create();
    candidates->name = "polyStack";
    polyDisplay->addChild(candidates);
    drawCandidates(candidates->graphics, *polyStack, polyStackPos, style.lw);
  }
}

void View::setSolidPoly(bool on) {
  if (on == solidPoly) return;
  solidPoly = on;
  rebuildPolys();
}

void View::setShowUp(bool on) {
  if (on == showUpStick) return;
  showUpStick = on;
  rebuildPolys();
}

}  // namespace pnd
