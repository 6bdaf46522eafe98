#pragma once
// The owner of a polygon graph's nodes and segments: every object it makes
// stays at its address until the store goes, dead segments and dropped nodes
// included (a graph lives one stroke).  The graph's lists and links refer to
// them by plain pointers.

#include <memory>
#include <vector>

#include "pnd/paint/Node.h"
#include "pnd/paint/Segment.h"

namespace pnd::paint {

class GraphStore {
 public:
  Node* makeNode(const nme::Point& pt, int oid, int nodeId, bool isControl) {
    nodes_.push_back(std::make_unique<Node>(pt, oid, nodeId, isControl));
    return nodes_.back().get();
  }
  Segment* makeSegment(Node* p0, Node* p1, Node* ctrl) {
    segments_.push_back(std::make_unique<Segment>(p0, p1, ctrl));
    return segments_.back().get();
  }
  size_t nodeCount() const { return nodes_.size(); }
  size_t segmentCount() const { return segments_.size(); }

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Segment>> segments_;
};

}  // namespace pnd::paint
