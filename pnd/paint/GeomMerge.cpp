// Geom: islands and the merge of a further polygon into the graph.
#include <stdexcept>

#include "platform/io/Trace.h"
#include "pnd/paint/Geom.h"

namespace pnd::paint {

void Geom::findAndSortIslands(bool sortSegments, bool reset) {
  if (reset)
    for (Node* n : nodes)
      if (n) n->island = -1;
  islandCount = 0;
  std::vector<Node*> stack;
  for (Node* start : nodes) {
    if (!start || start->isControl()) continue;
    if (sortSegments) start->sortSegments();
    if (start->island >= 0) continue;
    const int island = islandCount++;
    start->island = island;
    stack.push_back(start);
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      for (Segment* s : n->segments) {
        if (s->ctrl) s->ctrl->island = island;
        Node* far = s->other(n);
        if (far && far->island < 0) {
          far->island = island;
          stack.push_back(far);
        }
      }
    }
  }
  corvane::io::trace("islandCount : " + std::to_string(islandCount));
}

}  // namespace pnd::paint
