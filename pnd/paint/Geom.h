#pragma once
// The polygon engine's working object: a planar graph of nodes and segments
// built from a path (polygon A), split at every crossing, into which further
// polygons are merged.  The class is defined across several sources, one per
// concern: construction and point queries (GeomGraph.cpp), segment
// intersection (GeomIntersect.cpp), region and outline tracing
// (GeomTrace.cpp) and the merge (GeomMerge.cpp).
//
// Ownership: the graph owns every node and segment it makes, at stable
// addresses, until it is dropped; dead segments and dropped nodes stay owned
// too.  `nodes` and `segments` are the live lists.  Everything runs on the
// caller's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/nme/Point.h"
#include "pnd/paint/GraphStore.h"
#include "pnd/paint/Node.h"
#include "pnd/paint/Path.h"
#include "pnd/paint/Segment.h"

namespace nme {
class Graphics;
}

namespace pnd::paint {

// A vertex / control list: vertex, then the control point of the edge that
// leaves it (null for a straight edge); the last edge runs back to the first
// vertex.
using PointList = std::vector<const nme::Point*>;
// The same over the graph's own nodes: what the outline walks give.
using Outline = std::vector<Node*>;

class Geom {
 public:
  static constexpr double TOO_FLAT = 0.15;
  static constexpr double POINT_JOIN_DIST = 0.01;
  // Running count of the point tests of the diagnostic classification.
  static std::atomic<int> drawCount;
  // Optional surface for diagnostic drawing; nothing in the program sets it.
  static nme::Graphics* gfx;

  std::vector<Node*> nodes;
  std::vector<Segment*> segments;
  int origPointCount = 0;
  int origNodeCount = 0;
  int calculatedTo = 0;
  int islandCount = 0;
  int newPid = 0;

  // Work counters of this graph, for tests and benchmarks.
  struct Counters {
    int64_t pairsTested = 0;     // intersect calls
    int64_t quarticsSolved = 0;  // curve-curve quartics solved
  } counters;

  // An empty graph.
  Geom() = default;
  // The graph of a path (both lists may be null: an empty graph).  Bad paths
  // fail: "Unkown command", "Path - point index out of range",
  // "Path - missing operand", "Path - no current point",
  // "Path - point not finite".
  Geom(const std::vector<nme::PointRef>* points, const std::vector<int>* commands);
  Geom(const std::vector<nme::PointRef>& points, const std::vector<int>& commands)
      : Geom(&points, &commands) {}
  Geom(const Geom&) = delete;
  Geom& operator=(const Geom&) = delete;

  // Construction and point queries.
  void calculate();
  Segment* createSubCurve(Segment* seg, Node* split, double t, bool firstHalf, int flags);
  static bool close(const nme::Point* a, const nme::Point* b);
  static bool closeCtrl(const nme::Point* a, const nme::Point* b);
  // 1 outside, -1 inside, 0 undecided (retry with another point or axis).
  int pointInSegments(const nme::Point* pt, const std::vector<Segment*>& segs, bool swap, const Segment* own,
                      bool debug = false) const;
  bool pointInPoly(const nme::Point* pt, const PointList& pts) const;
  static double lineHitsRay(const nme::Point& p0, const nme::Point& p1, const nme::Point& o,
                            const nme::Point& dir);
  Segment* findLeftmostSeg(int island, const std::vector<bool>* done = nullptr) const;
  void verifyAll(const std::string& label, bool all = true) const;
  void verifyDuplicates() const;
  void dumpNodeConnections(const std::string& label) const;

  // Segment intersection.
  bool bruteForce(bool allPairs = false);
  const nme::Point* intersect(Segment* a, Segment* b, double* t);
  const nme::Point* lineIntersectCurve(Segment* line, Segment* curve, double* t);
  const nme::Point* curveIntersectCurve(Segment* a, Segment* b, double* t);
  bool quickCurveTest(const Segment* curve, const Segment* other, bool atStart) const;
  Node* pointToNode(const nme::Point* pt, bool control = false);
  Node* pointToCtrl(double x, double y);
  // transform: a, b, c, d, tx, ty or null.
  Node* makeNode(const std::vector<nme::PointRef>& points, int index, bool control = false,
                 const double* transform = nullptr);
  int getNewPid() { return newPid++; }
  static bool colinear(const nme::Point* p, const nme::Point* q, const nme::Point* r);

  // Region and outline tracing.  Point ids of the result command lists:
  // below origPointCount the caller's points, from it upward entry
  // (id - origPointCount) of getNewPoints(), valid with the points read
  // after the merge that produced the list.
  int calcRegion(Segment* seg, bool fromP1) const;
  int traceRegion(Segment* seg, bool inside, bool fromP1);
  // The next outline of the result, or none; fails "Outline does not close"
  // when a walk does not return to its start within segments + 1 steps.
  std::optional<Outline> nextOutline(std::vector<Segment*>& outlineSegs);
  Outline traceOutline(Segment* seg = nullptr, std::vector<bool>* done = nullptr,
                       std::vector<Segment*>* used = nullptr, std::optional<int> forward = std::nullopt);
  // A list of odd length (no last control entry) closes with a straight edge.
  static void simplifyPoints(Outline& pts);
  // Appends the outline's commands (MOVE, LINE / CURVE ..., closing command).
  static void encodeOutline(const Outline& outline, std::vector<int>& commands);
  std::vector<nme::PointRef> getNewPoints() const;
  std::vector<nme::PointRef> getAllPoints() const;

  // Polygon merge: B (a vertex / control list) into the graph's polygon A;
  // the union by default, else the part of A outside B.  The graph becomes
  // the result; the answer is its command list.
  std::vector<int> addPoly(const PointList& points, bool unite = true);
  // Fails "Path - point not finite" (before any change) for a vertex or
  // control that is not finite, "Segment already in A" for a listed one.
  void insertSegments(const PointList& points);
  // None only when the diagnostic classification stops at its draw mark.
  std::optional<std::vector<int>> extractPoly(bool unite = true, bool diagnostic = false);
  void keepArc(Segment* seg);
  void removeArc(Segment* seg);
  void removeDeadSegments();
  void removeUnusedNodes();
  // Islands: numbers the connected pieces (optionally sorting each node's
  // segments first).
  void findAndSortIslands(bool sortSegments, bool reset);
  std::vector<std::vector<Segment*>> getIslandSegments() const;
  static void tagIslandDead(const std::vector<Segment*>& list);
  // Twice the signed area through the outline's vertices (controls ignored).
  static double outlineOrientation(const Outline& outline);
  void dump() const;
  void dumpOutline(const std::string& title, const Outline& outline) const;

  // A deep copy: the same nodes, segments, links and counters in new objects.
  std::unique_ptr<Geom> clone() const;

  // Segment::create in this graph, a new segment appended to `segments`;
  // null when it merged into an equal one.  A zero-length edge (both ends
  // one node) bounds nothing and is not made (null).
  Segment* addSegment(Node* p0, Node* p1, Node* ctrl, int flags);

  // The store that owns this graph's objects.
  const GraphStore& store() const { return store_; }

 private:
  std::optional<Outline> nextOutline(std::vector<Segment*>& outlineSegs, std::unordered_set<Segment*>& listed,
                                     std::unordered_set<Segment*>* twice = nullptr);
  void keepOnlyOutlines(std::vector<Segment*>& outlineSegs, const std::unordered_set<Segment*>& twice);
  void splitSegment(size_t index, Node* node, double t, bool checkRecycled, std::vector<Segment*>& pieces);
  // One walk over the pairs (what bruteForce does before it settles).
  bool crossPass(bool allPairs);
  // Live segments made since the id firstId that cross a segment of the
  // other polygon (any, with allPairs) where the pass would split one.
  std::vector<Segment*> missedCrossings(int firstId, bool allPairs);
  bool wouldSplit(const nme::Point& p, const Segment* a, const Segment* b) const;
  Node* nearestVertex(const nme::Point& pt) const;
  Node* addNode(const nme::Point& pt, int oid, bool control);

  GraphStore store_;
  // A crossing point made by the intersection tests (valid until the next).
  nme::Point crossing_;
};

}  // namespace pnd::paint
