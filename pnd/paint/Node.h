#pragma once
// A vertex of the polygon engine's planar graph, or the control point of a
// curve.  A vertex lists the segments that end at it; once the graph is
// built the list is in angular order (increasing atan2, counter-clockwise
// with y up) so that the walks turn from a segment to its neighbour.  A
// control node has no list and is never an end of a segment.
//
// Nodes belong to their graph (GraphStore): links are plain pointers and
// identity is the address.

#include <string>
#include <vector>

#include "platform/nme/Point.h"

namespace pnd::paint {

class Segment;

class Node : public nme::Point {
 public:
  // The point id: the index of the source point in the caller's point list,
  // or an id the engine handed out.
  int oid;
  // The node's position in the graph's node list.
  int nodeId;
  // The segments that end here (empty and unused for a control node).
  std::vector<Segment*> segments;
  // Island number, -1 until numbered.
  int island = -1;

  Node(const nme::Point& pt, int oid, int nodeId, bool isControl);

  bool isControl() const { return control_; }

  // The list operations below are defined for vertices only: on a control
  // node they fail with std::logic_error naming the operation.
  void addSegment(Segment* seg);
  // Fails "Bad link removal" (after three trace lines) when seg is not listed.
  void removeLink(Segment* seg);
  // Removes seg from this node's list (only) when another segment leads to
  // the same far node with an equal control; answers whether it did.
  bool removeDuplicate(Segment* seg);
  // ORs flags into a live listed segment with the same ends (either way) and
  // a close control, reversed when it runs p1 -> p0; answers whether one did.
  bool combineLink(Node* p0, Node* p1, Node* ctrl, int flags);
  // An empty segment list, on a control node too (which then is a vertex).
  void clearSegments();
  // The segment after (findNext) or before (findRight) seg, cyclic; null
  // when seg is not listed.
  Segment* findNext(Segment* seg) const;
  Segment* findRight(Segment* seg) const;
  // Angular order from the first segment's direction; ties within 0.01
  // radian involving a curve are ordered by points a little along them.
  void sortSegments();
  // Fails "Bad node reference" when a listed segment does not end here.
  void verify() const;

  // "Point(oid: x,y)" or "Ctrl(oid: x,y)".
  std::string toString() const override;

 private:
  void requireVertex(const char* operation) const;
  bool control_;
};

}  // namespace pnd::paint
