// Digitising in the labelling view: points, polygons and their fixed forms,
// text points through a small dialog, the processing rectangle and circle,
// polygons taken from the segmentation masks or painted with the brush, and
// the overlay of a polygon in progress.
#include <algorithm>
#include <cmath>

#include "platform/gm2d/BoundDialog.h"
#include "platform/gm2d/Panel.h"
#include "platform/gm2d/TextInput.h"
#include "pnd/Counter.h"
#include "pnd/View.h"
#include "pnd/geom/Segs.h"
#include "pnd/paint/PolyPainter.h"

namespace pnd {

namespace {

// Half a marker, in image pixels at the current zoom.
double halfMarker(int markerSize, double scale) { return 0.5 * markerSize / scale; }

nme::Point stagePoint(const nme::MouseEvent& event) { return nme::Point(event.stageX, event.stageY); }

}  // namespace

// A rectangle or circle with nothing inside is not an area, and neither is
// one spanned by a click: the few pixels a hand moves while it clicks stay
// below the drag distance, no band is drawn for them, and storing them
// would replace the area the user dragged out with a speck.
bool View::digitizeRelease(const nme::MouseEvent& event) {
  if (!digiInfo) return false;
  const bool dragged = mouse->wasDragged;
  switch (digiInfo->type) {
    case LabelType::LabelRect: {
      const std::optional<nme::Rectangle> rect = getDigitizeRect();
      downTrans.reset();
      digiCursor.reset();
      if (dragged && rect && rect->width > 0 && rect->height > 0)
        project->setProcessRect(std::make_shared<nme::Rectangle>(*rect));
      if (andRunFunc && project->get_processRect()) {
        set_mouseMode({MouseMode::mmDigitize});
        const std::function<void()> andRun = std::move(andRunFunc);
        andRunFunc = nullptr;
        pendryApp.updateStatus();
        andRun();
        return true;
      }
      break;
    }
    case LabelType::LabelPoint:
      if (!dragged && downImage) addPoint(*downImage, digiInfo->id);
      digiInfo = nullptr;
      break;
    case LabelType::LabelCircle:
      if (dragged && downTrans && digiCursor) {
        auto circle = std::make_shared<Circle>(digiCursor->x, digiCursor->y, downTrans->x, downTrans->y);
        if (circle->rad() > 0) project->setProcessCircle(circle);
      }
      digiInfo = nullptr;
      break;
    case LabelType::LabelPoly:
      if (!dragged) addPolyPoint(event, false, -1);
      break;
    case LabelType::LabelQuad:
    case LabelType::LabelQRect:
    case LabelType::LabelAABBDir:
    case LabelType::LabelLineSeg:
      if (!dragged)
        addPolyPoint(event, digiInfo->type == LabelType::LabelQRect,
                     digiInfo->type == LabelType::LabelLineSeg ? 2 : 4);
      break;
    default: break;
  }
  pendryApp.updateStatus();
  invalidate();
  return false;
}

void View::addPoint(const nme::Point& position, int type) {
  if (!project) return;
  const double r = halfMarker(markerSize, trans->scale);
  if (const PointListRef& points = project->data->points)
    for (const nme::PointRef& p : *points)
      if (p && (p->x - position.x) * (p->x - position.x) + (p->y - position.y) * (p->y - position.y) < r * r) return;
  project->addPoint(nme::Point::make(position.x, position.y), type);
  rebuildPoints();
}

void View::addPolyPoint(const nme::MouseEvent& event, bool asRect, int maxPoints) {
  if (!digiInfo) {
    digiPoints.reset();
  } else {
    const nme::Point p = trans->globalToProject(stagePoint(event));
    if (!digiPoints) digiPoints.emplace();
    digiPoints->push_back(p);
    digiCursor = p;
    std::vector<nme::Point>& pts = *digiPoints;
    if (pts.size() < 2) asRect = false;
    // A completed form is stored in the polygon layer's own coordinates:
    // mirrored first in a mirrored view, so a rectangle's corners and their
    // order come from the mirrored clicks.
    auto stored = [&](const nme::Point& v) { return polygonLayerPoint(v); };
    auto complete = [&](const std::vector<nme::Point>& vertices) {
      Polygon poly;
      for (const nme::Point& v : vertices) poly.push_back(nme::Point::make(v.x, v.y));
      project->addPoly(poly, digiInfo->id);
      digiPoints.reset();
      digiCursor.reset();
    };
    if (asRect) {
      // Two opposite corners; the ring starts so that its first edge runs
      // along the long side in the direction of the second click.
      const nme::Point a = stored(pts[0]), b = stored(pts[1]);
      const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x),
                   y1 = std::max(a.y, b.y);
      const nme::Point q[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
      int first;
      if (x1 - x0 > y1 - y0)
        first = b.x != x0 ? 0 : 2;
      else
        first = a.y == y0 ? 1 : 3;
      std::vector<nme::Point> ring;
      for (int i = 0; i < 4; ++i) ring.push_back(q[(first + i) % 4]);
      complete(ring);
    } else if (maxPoints >= 1 && int(pts.size()) >= maxPoints) {
      std::vector<nme::Point> vertices;
      for (const nme::Point& v : pts) vertices.push_back(stored(v));
      complete(vertices);
    }
  }
  rebuildDigi();
  rebuildDepth();
}

// Hiding also empties the layer: holding V gives it back the visibility it
// had before the key, which must not bring back an ended polygon.
void View::rebuildDigi() {
  if (!digiPoints || digiPoints->empty() || !digiInfo) {
    if (digiDisplay->visible) invalidate();
    digiDisplay->visible = false;
    digiDisplay->graphics.clear();
    return;
  }
  const double r = halfMarker(markerSize, trans->scale), w = 0.33 * r;
  const uint32_t colour = uint32_t(digiInfo->colour);
  const std::vector<nme::Point>& pts = *digiPoints;
  digiDisplay->visible = true;
  nme::Graphics& g = digiDisplay->graphics;
  g.clear();
  g.beginFill(colour, 0.2);
  g.lineStyle(w, colour);
  if (digiInfo->type == LabelType::LabelQRect) {
    if (digiCursor) {
      const nme::Point& a = pts[0];
      g.drawRect(std::min(a.x, digiCursor->x), std::min(a.y, digiCursor->y), std::abs(digiCursor->x - a.x),
                 std::abs(digiCursor->y - a.y));
    }
  } else {
    g.moveTo(pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) g.lineTo(pts[i].x, pts[i].y);
    if (digiCursor) g.lineTo(digiCursor->x, digiCursor->y);
    g.lineTo(pts[0].x, pts[0].y);
  }
  invalidate();
}

void View::selectTray(std::function<void()> andRun) {
  andRunFunc = std::move(andRun);
  set_mouseMode({MouseMode::mmDigitizeRect});
}

void View::textRelease() {
  if (!digiInfo || !digiInfo->isText()) return;
  if (!mouse->wasDragged && downImage) addTextPoint(digiInfo, *downImage);
  digiInfo = nullptr;
}

// The dialog returns at once; its confirmation adds to the image that was
// open when it opened, and only while that image is still the view's.
void View::addTextPoint(const LabelInfoRef& info, const nme::Point& position) {
  if (!info) return;
  auto panel = gm2d::Panel::create("Create Point");
  std::string label = "Text";
  if (info->type == LabelType::LabelDepthReg) {
    label = "Depth";
    depthData.setField("textVal", getDefaultDepthText(position, depthData.field("textVal").asString()));
  }
  panel->addLabelUI(label, gm2d::TextInput::create("", "textVal"));
  std::weak_ptr<View> weakView = std::static_pointer_cast<View>(ref());
  std::weak_ptr<Project> opened = project;
  const int type = info->id;
  gm2d::bindOk(panel, depthData, [weakView, opened, position, type] {
    auto view = weakView.lock();
    auto bound = opened.lock();
    if (!view || !bound || view->project != bound) return;
    bound->addText(TextPoint::make(position.x, position.y, depthData.field("textVal").asString(), type));
  });
  rebuildTextPoints();
}

// A plain release adopts the polygons of the topmost segment under the
// pointer that gives one; Shift offers every candidate, passed-over segments
// last; with candidates shown, the current one is taken.
void View::segsRelease(const nme::MouseEvent& event) {
  if (!digiInfo || digiInfo->type != LabelType::LabelPoly || !lastSegs) return;
  if (polyStack) {
    polyStackRejects();
    if (polyStackPos >= 0 && size_t(polyStackPos) < polyStack->size()) {
      const std::vector<nme::Point> candidate = (*polyStack)[size_t(polyStackPos)];
      trySetPoly(candidate, false, polyStackMouse);
    }
    clearPolyStack();
    return;
  }
  const nme::Point segsPos = trans->globalToSegs(stagePoint(event));
  const nme::Point imagePos = polygonLayerPoint(trans->globalToProject(stagePoint(event)));
  std::vector<SegRef> found, rejected;
  for (auto it = lastSegs->segs.rbegin(); it != lastSegs->segs.rend(); ++it) {
    const SegRef& seg = *it;
    if (!seg || !seg->hits(segsPos)) continue;
    (polyRejectMaps && polyRejectMaps->count(seg->id) ? rejected : found).push_back(seg);
  }
  const nme::PointRef hit = nme::Point::make(segsPos.x, segsPos.y);
  if (event.shiftKey) {
    found.insert(found.end(), rejected.begin(), rejected.end());
    std::vector<std::vector<nme::Point>> candidates;
    std::vector<int> ids;
    for (const SegRef& seg : found)
      for (const Polygon& poly : seg->toPolygons(hit, trans->segScaleX, trans->segScaleY)) {
        candidates.push_back(polygonLayerPoints(vertexValues(poly)));
        ids.push_back(seg->id);
      }
    setPolyStack(std::move(candidates), 0, std::move(ids), imagePos);
    return;
  }
  for (const SegRef& seg : found) {
    bool added = false;
    for (const Polygon& poly : seg->toPolygons(hit, trans->segScaleX, trans->segScaleY))
      if (trySetPoly(polygonLayerPoints(vertexValues(poly)), added, imagePos)) added = true;
    if (added) break;
  }
}

void View::segsFromMouse(const nme::MouseEvent& event) {
  if (!lastSegs || lastSegs->segs.empty()) return;
  const nme::Point segsPos = trans->globalToSegs(stagePoint(event));
  const nme::Point imagePos = polygonLayerPoint(trans->globalToProject(stagePoint(event)));
  SegRef entered;
  for (auto it = lastSegs->segs.rbegin(); it != lastSegs->segs.rend() && !entered; ++it)
    if (*it && !(polyRejectMaps && polyRejectMaps->count((*it)->id)) && (*it)->hits(segsPos)) entered = *it;
  if (!entered || entered == lastTriedSeg) return;
  lastTriedSeg = entered;
  for (const Polygon& poly :
       entered->toPolygons(nme::Point::make(segsPos.x, segsPos.y), trans->segScaleX, trans->segScaleY))
    trySetPoly(polygonLayerPoints(vertexValues(poly)), false, imagePos);
}

void View::paintRelease(const nme::MouseEvent& event) {
  if (!polyPainter) return;
  const nme::Point imagePos = polygonLayerPoint(trans->globalToProject(stagePoint(event)));
  const std::optional<std::vector<Polygon>> polygons = polyPainter->onMouseUp();
  polyPainter->clear();
  if (polygons)
    for (const Polygon& poly : *polygons) trySetPoly(polygonLayerPoints(vertexValues(poly)), false, imagePos);
}

// The map covers the processing rectangle: each axis is scaled by the
// rectangle's size over the map's.
void View::setResults(const OutputArray& results) {
  if (!project) return;
  auto points = std::make_shared<PointList>(Counter::getIslands(results));
  if (const nme::RectangleRef r = project->get_processRect(); r && results.width > 0 && results.height > 0) {
    const double sx = r->width / results.width, sy = r->height / results.height;
    for (nme::PointRef& p : *points)
      if (p) p = nme::Point::make(p->x * sx + r->x, p->y * sy + r->y);
  }
  project->data->status = Data::StatusUnverified;
  project->setPoints(points, nullptr);
  rebuild();
}

void View::rollPolygon() {
  if (!project) return;
  const std::vector<int> pids = getSelectedPids();
  if (!pids.empty()) project->rollPolys(pids);
}

}  // namespace pnd
