// The selection of polygons and text points, and the adoption of offered
// polygons: the candidate stack of the segments mode, and `trySetPoly`, which
// the segments mode, the brush and the stack share.
#include <algorithm>

#include "platform/nme/Point.h"
#include "pnd/View.h"

namespace pnd {

namespace {

// Equal vertex for vertex, exactly; a NaN or a missing vertex never matches.
bool sameVertices(const Polygon& stored, const std::vector<nme::Point>& vertices) {
  if (stored.size() != vertices.size()) return false;
  for (size_t i = 0; i < stored.size(); ++i)
    if (!stored[i] || stored[i]->x != vertices[i].x || stored[i]->y != vertices[i].y) return false;
  return true;
}

}  // namespace

// A list of any length counts as a selection, also one with no flag set.
bool View::clearSelection(bool redraw) {
  bool result = false;
  if (!polySelection.empty()) {
    polySelection = {};
    if (redraw) rebuildPolys();
    result = true;
  }
  if (!textSelection.empty()) {
    textSelection = {};
    if (redraw) rebuildTextPoints();
    result = true;
  }
  return result;
}

std::vector<int> View::getIds(const std::vector<bool>& flags) {
  std::vector<int> ids;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) ids.push_back(int(i));
  return ids;
}

std::vector<int> View::getSelectedPids() const { return getIds(polySelection); }
std::vector<int> View::getSelectedTids() const { return getIds(textSelection); }

std::vector<nme::Point> View::vertexValues(const Polygon& polygon) {
  std::vector<nme::Point> vertices;
  vertices.reserve(polygon.size());
  for (const nme::PointRef& p : polygon)
    if (p) vertices.push_back(*p);
  return vertices;
}

int View::findPoly(const std::vector<nme::Point>& vertices) const {
  if (!project || !project->data->polys) return -1;
  const PolyList& polys = *project->data->polys;
  for (size_t i = 0; i < polys.size(); ++i)
    if (polys[i] && sameVertices(*polys[i], vertices)) return int(i);
  return -1;
}

// Without a current category nothing is adopted: a polygon needs a type.
bool View::trySetPoly(const std::vector<nme::Point>& vertices, bool merge, const std::optional<nme::Point>& position) {
  if (vertices.size() < 2 || !project) return false;
  const LabelInfoRef info = pendryApp.getLabeInfo();
  if (!info) return false;
  const int i = findPoly(vertices);
  if (i < 0) {
    Polygon polygon;
    polygon.reserve(vertices.size());
    for (const nme::Point& p : vertices) polygon.push_back(nme::Point::make(p.x, p.y));
    project->addPoly(polygon, info->id, merge);
    if (info->id == autoCoreSrc && autoCore) updateAutoCores(position);
    return true;
  }
  if (project->data->polyType(size_t(i)) == info->id) return false;
  project->setPolyType(i, info->id, merge);
  return true;
}

// An empty candidate list offers nothing: it withdraws the stack, so the
// keys and the wheel that step through it never see a list of length 0.
void View::setPolyStack(std::optional<std::vector<std::vector<nme::Point>>> candidates, int position,
                        std::optional<std::vector<int>> ids, std::optional<nme::Point> point) {
  if (candidates && candidates->empty()) {
    candidates.reset();
    position = 0;
    ids.reset();
    point.reset();
  }
  if (!candidates && !polyStack && position == polyStackPos) return;
  polyStack = std::move(candidates);
  polyStackPos = position;
  polySegs = std::move(ids);
  polyStackMouse = point;
  rebuildPolys();
}

void View::clearPolyStack() { setPolyStack(std::nullopt, 0, std::nullopt, std::nullopt); }

// Every candidate but the one taken is passed over; its segment is not
// offered first again.  Taking the first candidate records nothing.
void View::polyStackRejects() {
  if (polyStackPos <= 0 || !polySegs) return;
  const LabelInfoRef info = pendryApp.getLabeInfo();
  if (!info || info->id < 0) return;
  if (!polyRejectMaps) polyRejectMaps.emplace();
  for (size_t j = 0; j < polySegs->size(); ++j)
    if (int(j) != polyStackPos) (*polyRejectMaps)[(*polySegs)[j]] = true;
}

}  // namespace pnd
