// The labelling view's selection commands and deletions: select the next
// polygon, select the polygons of other categories, delete the selection and
// delete by category.  Each deletion is one step of the open Project; the
// step's refresh clears the selection, so `onDelete` selects after it.
#include <algorithm>

#include "pnd/View.h"

namespace pnd {

namespace {

size_t sizeOf(const auto& list) { return list ? list->size() : 0; }

// The indices below count: flags refer to positions in lists that may have
// shrunk since they were set.
IndexList below(IndexList ids, size_t count) {
  std::erase_if(ids, [count](int i) { return size_t(i) >= count; });
  return ids;
}

}  // namespace

void View::selectAllBut(const std::string& name) {
  if (!project || !project->data->polyTypes) return;
  const Data& data = *project->data;
  const size_t n = sizeOf(data.polys);
  polySelection.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    const LabelInfo* category = categoryOf(data.polyType(i));
    polySelection[i] = !category || category->name != name;
  }
  rebuildPolys();
}

// n counts the polygons themselves; a stale flag past the end still steps
// to a polygon that exists.
void View::selectNextPolygon(int step) {
  if (!project) return;
  const int n = int(sizeOf(project->data->polys));
  if (n == 0) return;
  const auto first = std::find(polySelection.begin(), polySelection.end(), true);
  int k = 0;
  if (first != polySelection.end()) k = ((int(first - polySelection.begin()) + step) % n + n) % n;
  polySelection.assign(size_t(k) + 1, false);
  polySelection[size_t(k)] = true;
  rebuildPolys();
}

void View::onDelete() {
  if (!project) return;
  if (mouseMode.kind == MouseMode::mmDigitizeRect) {
    if (project->get_processRect()) project->setProcessRect(nullptr);
    return;
  }
  if (mouseMode.kind == MouseMode::mmDigitizeCircle) {
    if (project->get_processCircle()) project->setProcessCircle(nullptr);
    return;
  }
  const Data& data = *project->data;
  const IndexList pids = below(getSelectedPids(), sizeOf(data.polys));
  const IndexList tids = below(getSelectedTids(), sizeOf(data.textPoints));
  clearSelection(false);
  clearPolyStack();
  if (pids.empty() && tids.empty()) return;
  project->deletePolyText(pids, tids);
  // The polygon that moved into the deleted one's place, so repeated
  // deletes walk through the list.
  if (pids.size() == 1 && tids.empty() && size_t(pids[0]) < sizeOf(project->data->polys)) {
    polySelection.assign(size_t(pids[0]) + 1, false);
    polySelection[size_t(pids[0])] = true;
    rebuildPolys();
  }
}

// Without a selection and without a current category nothing is deleted.
void View::onDeleteByLabel() {
  if (!project || !project->data->polyTypes) return;
  const Data& data = *project->data;
  const size_t n = sizeOf(data.polys);
  IntList types;
  for (int i : below(getSelectedPids(), n)) {
    const int type = data.polyType(size_t(i));
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  if (types.empty()) {
    const LabelInfoRef current = pendryApp.getLabeInfo();
    if (!current) return;
    types.push_back(current->id);
  }
  IndexList doomed;
  for (size_t i = 0; i < n; ++i)
    if (std::find(types.begin(), types.end(), data.polyType(i)) != types.end()) doomed.push_back(int(i));
  project->deletePolys(doomed);
  clearSelection(true);
  rebuildDepth();
}

}  // namespace pnd
