/*
 * Builds, links and measures the edges of the planar graph. An edge enters the graph through
 * `create`, which first lets the start node absorb it into an existing one; `remap` and `unlink`
 * then change or end its life there. Both end nodes list the segment while the segment points back
 * at them, a two-way link that `verify` checks. `inPoly` serves both as the flag word and as the
 * life mark, since zero means dead. The geometric queries work from the node coordinates, with the
 * box stored at construction as a quick filter.
 */
#include "pnd/paint/Segment.h"

#include <cmath>
#include <stdexcept>

#include "platform/nme/Number.h"
#include "pnd/paint/Algebra.h"
#include "pnd/paint/GraphStore.h"
#include "pnd/paint/Node.h"

namespace pnd::paint {

std::atomic<int> Segment::allocId{0};

namespace {

// The extremum of one coordinate of a quadratic curve inside (0, 1) widens
// the box on that axis.
void widen(double e0, double c, double e1, double& lo, double& hi) {
  // The derivative vanishes at t = (e0 - c) / d. With e0 = 0, c = 10, e1 = 0, d is -20 and t is
  // 0.5, so v is 5 and `hi` grows from 0 to 5. When d is 0 the coordinate is linear in t and its
  // extremes are the ends, already in the box.
  const double d = e1 + e0 - 2 * c;
  if (d == 0) return;
  const double t = (e0 - c) / d;
  if (!(t > 0 && t < 1)) return;
  const double v = (1 - t) * (1 - t) * e0 + 2 * t * (1 - t) * c + t * t * e1;
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

double bezier(double e0, double c, double e1, double t) {
  return (1 - t) * (1 - t) * e0 + 2 * (1 - t) * t * c + t * t * e1;
}

}  // namespace

// Every construction consumes an id, even one without ends. `inPoly` starts at 0, so the segment
// counts as dead until flags are set.
Segment::Segment(Node* p0, Node* p1, Node* ctrl) : p0(p0), p1(p1), ctrl(ctrl), id(allocId++) {
  if (!p0 || !p1) {  // an unlinked segment (a copy of one) has no box
    minX = minY = maxX = maxY = 0;
    return;
  }
  minX = min(p0->x, p1->x);
  minY = min(p0->y, p1->y);
  maxX = max(p0->x, p1->x);
  maxY = max(p0->y, p1->y);
  if (ctrl) {
    widen(p0->x, ctrl->x, p1->x, minX, maxX);
    widen(p0->y, ctrl->y, p1->y, minY, maxY);
  }
}

// A null answer means the flags went to an existing edge, so callers must not treat it as a
// failure. The flags must be non-zero, or the new segment would read as dead at once.
Segment* Segment::create(GraphStore& store, Node* p0, Node* p1, Node* ctrl, int flags) {
  if (p0->combineLink(p0, p1, ctrl, flags)) return nullptr;
  Segment* seg = store.makeSegment(p0, p1, ctrl);
  seg->inPoly = flags;
  p0->addSegment(seg);
  p1->addSegment(seg);
  return seg;
}

// The object itself is not freed here. A second call finds both ends null and does nothing more.
void Segment::unlink() {
  inPoly = 0;
  if (p0) {
    p0->removeLink(this);
    p0 = nullptr;
  }
  if (p1) {
    p1->removeLink(this);
    p1 = nullptr;
  }
}

// Only the pointer changes: the box and the nodes' segment lists stay as they were.
void Segment::remap(Node* from, Node* to) {
  if (p0 == from)
    p0 = to;
  else if (p1 == from)
    p1 = to;
  else
    throw std::runtime_error("Bad merge");
}

Node* Segment::other(const Node* node) const {
  if (node == p0) return p1;
  if (node == p1) return p0;
  return nullptr;
}

void Segment::traceFrom(const Node* from, bool inside) {
  const bool side0 = from == p0;
  inPoly |= side0 ? TRACED0 : TRACED1;
  if (inside) inPoly |= side0 ? INSIDE0 : INSIDE1;
}

std::string Segment::polyString(int flags) {
  static constexpr std::pair<int, const char*> names[] = {
      {POLY_A0, "In A"},       {POLY_A1, "Out A"},      {POLY_B0, "In B"},
      {POLY_B1, "Out B"},      {INSIDE0, "Poly Edge"}, {INSIDE1, "World Edge"}};
  std::string text;
  for (const auto& [bit, name] : names) {
    // Flags 9 (1 + 8) give "In A/Out B"; bits outside the table, such as the traced ones, add no
    // text.
    if (!(flags & bit)) continue;
    if (!text.empty()) text += "/";
    text += name;
  }
  return text;
}

nme::Point Segment::cubicAt(double t) const {
  if (!ctrl) throw std::logic_error("Segment.cubicAt - the segment is a line");
  return {bezier(p0->x, ctrl->x, p1->x, t), bezier(p0->y, ctrl->y, p1->y, t)};
}

nme::Point Segment::midpoint(double t) const {
  if (ctrl) return cubicAt(t);
  return {p0->x + (p1->x - p0->x) * t, p0->y + (p1->y - p0->y) * t};
}

const nme::Point* Segment::getDirPoint(const Node* node) const {
  if (ctrl) return ctrl;
  if (node == p0) return p1;
  if (node == p1) return p0;
  return nullptr;
}

nme::Point Segment::getStableDirPoint(const Node* node) const {
  if (ctrl) return cubicAt(0.01);
  const nme::Point* p = getDirPoint(node);
  if (!p) throw std::logic_error("Segment.getStableDirPoint - the node is not an end");
  return {p->x, p->y};
}

bool Segment::aabbReject(const Segment& o) const {
  // Boxes that miss each other by no more than the tolerance still count as touching: with `maxX`
  // 10, a box starting at 10.0005 goes on to the exact test.
  return o.minX > maxX + AABB_TOL || o.minY > maxY + AABB_TOL || minX - AABB_TOL > o.maxX ||
         minY - AABB_TOL > o.maxY;
}

bool Segment::connectedLines(const Segment& o) const {
  // Compares control pointers: two lines pass with null on both sides, two curves only when they
  // share the same control node.
  if (ctrl != o.ctrl) return false;
  // The turn at the shared end `at` from this segment's far end toward the
  // other's far end: under 0.0001 the lines are collinear and may overlap.
  auto apart = [&](const Node* at, const Node* far) {
    if (ctrl) return true;
    const Node* f = o.p0 == at ? o.p1 : o.p0;
    // The product grows with both lengths as well as the angle. From (0,0), far ends (10,0) and
    // (5,0) give 0, a possible overlap, while (10,0) and (0,5) give 50.
    const double cross = (far->x - at->x) * (f->y - at->y) - (far->y - at->y) * (f->x - at->x);
    return std::fabs(cross) >= 0.0001;
  };
  if (o.p0 == p0 || o.p1 == p0) return apart(p0, p1);
  if (o.p0 == p1 || o.p1 == p1) return apart(p1, p0);
  return false;
}

double Segment::ray(const nme::Point& pt) const {
  double a = 0;
  if (ctrl) {
    if (minY > pt.y || pt.y > maxY) return -1;
    a = p0->y - 2 * ctrl->y + p1->y;
    const double b = 2 * ctrl->y - 2 * p0->y;
    const double c = p0->y - pt.y;
    const double disc = b * b - 4 * a * c;
    if (disc < 0) return -1;
    // When a is 0, y is linear in t, so the curve falls through to the line code below, which
    // still evaluates x on the curve.
    if (a != 0) {
      const double s = std::sqrt(disc);
      // A root outside the curve gets an x left of the point, so the comparisons below discard it.
      // Of two crossings to the right, the nearer wins.
      auto xAt = [&](double t) { return t >= 0 && t <= 1 ? bezier(p0->x, ctrl->x, p1->x, t) : pt.x - 1; };
      const Algebra::RootPair roots = Algebra::quadraticPair(a, b, c, s);
      const double x1 = xAt(roots.plus);
      const double x2 = xAt(roots.minus);
      if (x1 > pt.x && x2 > pt.x) return min(x1, x2) - pt.x;
      if (x1 > pt.x) return x1 - pt.x;
      if (x2 > pt.x) return x2 - pt.x;
      return -1;
    }
  }
  if (pt.y == p0->y) {
    if (pt.y == p1->y) return p0->x > pt.x && p1->x > pt.x ? min(p0->x, p1->x) - pt.x : -1;
    return p0->x - pt.x;
  }
  if (pt.y == p1->y) return p1->x - pt.x;
  if ((pt.y > p0->y && pt.y > p1->y) || (pt.y < p0->y && pt.y < p1->y)) return -1;
  // The early returns have ruled out equal end heights, so the divisor is not zero. For the line
  // (0,0) to (10,10), the point (2,5) gives t = 0.5, x = 5 and the answer 3; the point (8,5) gives
  // -3.
  const double t = (pt.y - p0->y) / (p1->y - p0->y);
  const double x = ctrl ? bezier(p0->x, ctrl->x, p1->x, t) : p0->x + t * (p1->x - p0->x);
  return x - pt.x;
}

void Segment::verify(const std::string& message, int index) const {
  const std::string where = message + " @" + std::to_string(index);
  if (isDead()) throw std::runtime_error("Seg is dead " + where);
  auto lists = [this](const Node* n) {
    if (!n) return false;
    for (const Segment* s : n->segments)
      if (s == this) return true;
    return false;
  };
  if (!lists(p0) || !lists(p1)) throw std::runtime_error("No backref1 " + where);
}

std::string Segment::toString() const {
  if (!p0 || !p1) return "Segment(null)";
  using nme::formatNumber;
  return std::string(ctrl ? "Curve(" : "Line(") + std::to_string(p0->oid) + (canTraceFrom(false) ? "*" : "X") +
         "," + std::to_string(p1->oid) + (canTraceFrom(true) ? "*" : "X") + "|" + formatNumber(p0->x) + "," +
         formatNumber(p0->y) + " - " + formatNumber(p1->x) + "," + formatNumber(p1->y) + "|" +
         polyString(inPoly) + ")";
}

}  // namespace pnd::paint
