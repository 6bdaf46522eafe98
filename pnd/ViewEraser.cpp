// The labelling view's eraser: removes the points and text points under a
// circle around the pointer, or the vertices of the one selected polygon of
// a free polygon category.  Every erase of a stroke joins one undo step
// "Erase Points", closed at the release (or when Space is released).
//
// The step is the eraser's own: it remembers the undo manager whose step it
// opened and that step's name, so a step another gesture left open (a vertex
// drag when Space is pressed mid-drag) is closed first instead of being
// continued.  Continuing it would let the eraser's do-action replace the
// drag's, and undo would no longer restore the erased vertices.
#include <algorithm>

#include "pnd/View.h"

namespace pnd {

namespace {

constexpr const char* kEraseStep = "Erase Points";

bool under(const nme::Point& q, const nme::Point& centre, double r2) {
  const double dx = q.x - centre.x, dy = q.y - centre.y;
  return dx * dx + dy * dy < r2;  // strictly inside: a label on the circle stays
}

// The indices of the listed positions under the eraser, ascending.
template <class List>
IndexList indicesUnder(const std::shared_ptr<List>& list, const nme::Point& centre, double r2) {
  IndexList found;
  if (!list) return found;
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& item = (*list)[i];
    if (item && under(*item, centre, r2)) found.push_back(int(i));
  }
  return found;
}

}  // namespace

bool View::canErasePointFrom(int type) const {
  const LabelInfo* category = categoryOf(type);
  return category && category->type == LabelType::LabelPoly;
}

bool View::eraseStepIsOpen() const {
  const gm2d::Ado& ado = *project->ado;
  return eraseAdo_.lock() == project->ado && ado.hasBegun() && ado.edit->name == kEraseStep;
}

void View::openEraseStep() {
  if (eraseStepIsOpen()) return;
  gm2d::Ado& ado = *project->ado;
  if (ado.hasBegun()) ado.finishEdit();
  ado.beginEdit(kEraseStep);
  eraseAdo_ = project->ado;
  erasePoly_ = nullptr;
}

void View::closeEraseStroke() {
  if (project && eraseStepIsOpen()) project->ado->finishEdit();
  erasePoly_ = nullptr;
}

void View::eraseByPoint(nme::MouseEvent& event, double size, bool finish) {
  if (!project) return;
  const nme::Point centre = trans->globalToProject(nme::Point(event.stageX, event.stageY));
  const double r = markerSize * size / trans->scale;
  const double r2 = r * r;
  const IndexList pids = getSelectedPids();
  if (pids.empty())
    erasePointsAndTexts(centre, r2);
  else if (pids.size() == 1)
    erasePolygonVertices(pids[0], polygonLayerPoint(centre), r2);
  // Several selected polygons: nothing is erased, points neither.
  if (finish) {
    project->ado->finishEdit();
    erasePoly_ = nullptr;
  }
}

// The vertex list is written directly and only the polygon layer redrawn,
// so the selection stays and the stroke keeps erasing from this polygon.
// The step holds one pair per polygon: its undo restores the polygon as the
// stroke found it, its do gives the latest state.
void View::erasePolygonVertices(int poly, const nme::Point& centre, double r2) {
  const Data& data = *project->data;
  if (!data.polys || size_t(poly) >= data.polys->size()) return;
  if (!canErasePointFrom(data.polyType(size_t(poly)))) return;
  const PolygonRef target = (*data.polys)[size_t(poly)];
  if (!target) return;
  const Polygon old = *target;
  Polygon kept;
  for (const nme::PointRef& v : old)
    if (!v || !under(*v, centre, r2)) kept.push_back(v);
  // Nothing under the eraser, or fewer than 3 vertices left: refused whole.
  if (kept.size() == old.size() || kept.size() < 3) return;
  followDraggedVertex(poly, old, kept);
  std::weak_ptr<View> weak = std::static_pointer_cast<View>(ref());
  auto assign = [weak, target](Polygon vertices) {
    return [weak, target, vertices = std::move(vertices)] {
      *target = vertices;
      if (auto view = weak.lock()) {
        view->rebuildPolys();
        view->invalidate();
      }
    };
  };
  openEraseStep();
  if (erasePoly_ == target) {
    project->ado->addDo(assign(std::move(kept)), nullptr);
  } else {
    project->ado->addDo(assign(std::move(kept)), assign(old));
    erasePoly_ = target;
  }
}

// A vertex drag of this polygon (Space pressed while dragging) goes on with
// the same vertex at its new index, or ends when that vertex was erased, so
// that it never moves the vertex that took its place.
void View::followDraggedVertex(int poly, const Polygon& old, const Polygon& kept) {
  if (dragPolyId != poly || dragPointId < 0) return;
  const nme::PointRef held = size_t(dragPointId) < old.size() ? old[size_t(dragPointId)] : nullptr;
  const auto at = std::find(kept.begin(), kept.end(), held);
  if (held && at != kept.end()) {
    dragPointId = int(at - kept.begin());
  } else {
    dragPolyId = dragPointId = -1;
  }
}

// The removal and its undo are the session's; its refresh redraws the view.
void View::erasePointsAndTexts(const nme::Point& centre, double r2) {
  const Data& data = *project->data;
  const IndexList points = indicesUnder(data.points, centre, r2);
  const IndexList texts = indicesUnder(data.textPoints, centre, r2);
  if (points.empty() && texts.empty()) return;
  openEraseStep();
  erasePoly_ = nullptr;
  project->deletePointsText(points, texts, true);
}

}  // namespace pnd
