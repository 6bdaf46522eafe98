#pragma once
// One edge of the polygon engine's planar graph: a straight line, or a
// quadratic curve when `ctrl` is set, between two nodes, with one word of
// flags recording per side which polygon it bounds, which faces were traced
// and which lie inside the result.  Side 0 is the face a walk reaches
// leaving p0 toward p1, side 1 the face of the walk leaving p1.

#include <atomic>
#include <string>

#include "platform/nme/Point.h"

namespace pnd::paint {

class Node;
class GraphStore;

class Segment {
 public:
  static constexpr int POLY_A0 = 1;    // polygon A runs p0 -> p1 (its interior on side 0)
  static constexpr int POLY_A1 = 2;    // polygon A runs p1 -> p0
  static constexpr int POLY_B0 = 4;    // polygon B runs p0 -> p1
  static constexpr int POLY_B1 = 8;    // polygon B runs p1 -> p0
  static constexpr int TRACED0 = 16;   // the face on side 0 was traced
  static constexpr int TRACED1 = 32;
  static constexpr int INSIDE0 = 64;   // the face on side 0 belongs to the result
  static constexpr int INSIDE1 = 128;
  static constexpr int POLY_NEW = 256;
  static constexpr int POLY_KEEP = 512;  // kept by the merge's arc keeping
  static constexpr double AABB_TOL = 0.001;

  // The next segment id, process-wide; never reset.
  static std::atomic<int> allocId;

  Node* p0;
  Node* p1;
  Node* ctrl;  // null for a line
  int inPoly = 0;
  int id;
  double minX, minY, maxX, maxY;

  // Takes an id and computes the bounding box; does not link to the nodes.
  Segment(Node* p0, Node* p1, Node* ctrl);

  // Merges into an equal live segment of p0 (null answer) or makes a new
  // one, owned by store and listed by p0 and p1.
  static Segment* create(GraphStore& store, Node* p0, Node* p1, Node* ctrl, int flags);

  // Kills the segment and removes it from its nodes' lists.
  void unlink();
  // Replaces the end `from` by `to`; fails "Bad merge" when neither end is from.
  void remap(Node* from, Node* to);
  Node* other(const Node* node) const;

  // Flags.
  void polyA(const Node* from) { inPoly = from == p0 ? POLY_A0 : POLY_A1; }
  void polyB() { inPoly |= POLY_B0; }
  bool isPolyA() const { return (inPoly & (POLY_A0 | POLY_A1)) != 0; }
  bool isPolyB() const { return (inPoly & (POLY_B0 | POLY_B1)) != 0; }
  bool isInternalA() const { return (inPoly & (POLY_A0 | POLY_A1)) == (POLY_A0 | POLY_A1); }
  bool isAOppositeB() const {
    return ((inPoly & POLY_A0) && (inPoly & POLY_B1)) || ((inPoly & POLY_A1) && (inPoly & POLY_B0));
  }
  bool isInternal() const { return ((inPoly & INSIDE0) != 0) == ((inPoly & INSIDE1) != 0); }
  bool canTraceFrom(bool fromP1) const { return (inPoly & (TRACED0 << (fromP1 ? 1 : 0))) == 0; }
  void traceFrom(const Node* from, bool inside);
  int borderFrom(const Node* from) const { return from == p0 ? inPoly : reverseFlags(inPoly); }
  void resetTrace() { inPoly &= INSIDE0 | INSIDE1; }
  bool isDead() const { return inPoly == 0; }
  void tagDead() { inPoly = 0; }
  void tagKeep() { inPoly |= POLY_KEEP; }
  bool isTagged() const { return inPoly == 0 || (inPoly & POLY_KEEP) != 0; }
  static int reverseFlags(int flags) { return ((flags & 10) >> 1) | ((flags & 5) << 1); }
  // "In A/Out A/In B/Out B/Poly Edge/World Edge", the set ones joined by "/".
  static std::string polyString(int flags);

  // Geometry.  cubicAt evaluates the quadratic curve; it is defined for
  // curves only and fails with std::logic_error on a line.
  nme::Point cubicAt(double t) const;
  nme::Point midpoint(double t) const;
  // The control for a curve, the far end for a line (null when node is
  // neither end).
  const nme::Point* getDirPoint(const Node* node) const;
  // For a curve the point at t = 0.01, for a line as getDirPoint.
  nme::Point getStableDirPoint(const Node* node) const;
  bool aabbReject(const Segment& other) const;
  // The two meet only at a shared end and need no intersection test.
  bool connectedLines(const Segment& other) const;
  // Signed horizontal distance from pt to the edge's crossing of y = pt.y,
  // or -1.
  double ray(const nme::Point& pt) const;
  static double min(double a, double b) { return a < b ? a : b; }
  static double max(double a, double b) { return a > b ? a : b; }

  // Fails "Seg is dead <message> @<index>" or "No backref1 <message> @<index>".
  void verify(const std::string& message, int index = 0) const;
  std::string toString() const;

  bool isCurve() const { return ctrl != nullptr; }
};

// A segment found at a distance.
struct SegHit {
  Segment* segment;
  double distance;
  SegHit(Segment* segment, double distance) : segment(segment), distance(distance) {}
};

}  // namespace pnd::paint
