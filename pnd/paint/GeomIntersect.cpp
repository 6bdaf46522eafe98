// Geom: making every crossing of the graph's segments a node.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "pnd/paint/Algebra.h"
#include "pnd/paint/Geom.h"

namespace pnd::paint {

namespace {

using corvane::io::trace;

// Makes each crossing of segments a node shared by both. The outer loop runs a pass over the
// pairs; a pair's crossing becomes a new node or joins a near vertex, and the segments it falls
// inside are replaced by two pieces. Pieces that bend away from their old course through such a
// join are looked for afterwards and tested again. Passes share calculatedTo, the count of leading
// segments already tested against each other. A returned crossing may point to crossing_, which
// the next intersection test can overwrite, so it must be used at once.
bool finite(const nme::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool isEnd(const Segment* s, const Node* n) { return s->p0 == n || s->p1 == n; }

// Whether a node falls strictly between a line's ends (along the line).
// Crossings count up to 1 % beyond an end; split there, a line would fold
// back over itself (one piece running backward past its old end), so a line
// is only split at nodes inside it.  Curves are split at their crossing
// parameter, which lies inside.
bool splitsInside(const Segment* s, const nme::Point& n) {
  if (s->ctrl) return true;
  const double dx = s->p1->x - s->p0->x, dy = s->p1->y - s->p0->y;
  // A dot product with the unscaled direction, so the line's end lies at its squared length. On
  // (0,0) to (10,0), a node at (10.05,0) gives 100.5, not below 100, and does not split.
  const double along = (n.x - s->p0->x) * dx + (n.y - s->p0->y) * dy;
  return along > 0 && along < dx * dx + dy * dy;
}

}  // namespace

// Control nodes are passed over, since joining a vertex to one would link edges to a point off the
// outline. At equal distance the earlier node wins.
Node* Geom::nearestVertex(const nme::Point& pt) const {
  Node* best = nullptr;
  double bestD2 = 0;
  for (Node* n : nodes) {
    if (!n || n->isControl()) continue;
    const double dx = n->x - pt.x, dy = n->y - pt.y;
    const double d2 = dx * dx + dy * dy;
    if (!(d2 < POINT_JOIN_DIST * POINT_JOIN_DIST)) continue;
    if (!best || d2 < bestD2) {
      best = n;
      bestD2 = d2;
    }
  }
  return best;
}

// The node gets its index in the list as nodeId. removeUnusedNodes() and clone() look nodes up by
// that index, so nodes must not be reordered without renumbering.
Node* Geom::addNode(const nme::Point& pt, int oid, bool control) {
  Node* n = store_.makeNode(pt, oid, static_cast<int>(nodes.size()), control);
  nodes.push_back(n);
  return n;
}

// A vertex near an existing one reuses it, which is how segments come to share a node. A control
// gets a node of its own even if one lies at the same place.
Node* Geom::pointToNode(const nme::Point* pt, bool control) {
  if (!pt) return nullptr;
  if (!control)
    if (Node* n = nearestVertex(*pt)) return n;
  return addNode(*pt, getNewPid(), control);
}

Node* Geom::pointToCtrl(double x, double y) {
  const nme::Point p(x, y);
  return pointToNode(&p, true);
}

Node* Geom::makeNode(const std::vector<nme::PointRef>& points, int index, bool control, const double* transform) {
  if (index < 0 || static_cast<size_t>(index) >= points.size() || !points[index])
    throw std::runtime_error("Path - point index out of range");
  nme::Point p = *points[index];
  if (transform) {
    const double* m = transform;
    // Affine map with the offsets in m[4] and m[5]: {2, 0, 0, 3, 5, 7} takes (1,1) to (7,10).
    // Joining is tested on the mapped point.
    p = nme::Point(m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]);
  }
  if (!control)
    if (Node* n = nearestVertex(p)) return n;
  return addNode(p, index, control);
}

// An exact test without tolerance. It also holds when two of the three points coincide.
bool Geom::colinear(const nme::Point* p, const nme::Point* q, const nme::Point* r) {
  return (q->x - p->x) * (r->y - p->y) - (q->y - p->y) * (r->x - p->x) == 0;
}

// Returns one crossing per call, or null. For a curve, t[0] receives the parameter on a and t[1]
// the one on b; a straight segment is split by the node alone and needs none.
const nme::Point* Geom::intersect(Segment* a, Segment* b, double* t) {
  ++counters.pairsTested;
  if (a->aabbReject(*b)) return nullptr;
  t[0] = t[1] = 0;
  if (!a->ctrl && b->ctrl) {
    const nme::Point* p = lineIntersectCurve(a, b, t);
    // The helper reports the curve's parameter in t[0], but here the curve is b, so it moves to
    // t[1].
    t[1] = t[0];
    t[0] = 0;
    return p;
  }
  if (a->ctrl && !b->ctrl) return lineIntersectCurve(b, a, t);
  if (a->ctrl && b->ctrl) return curveIntersectCurve(a, b, t);

  const Node& o = *a->p0;
  const double dx = a->p1->x - o.x, dy = a->p1->y - o.y;
  const double ex = b->p0->x - o.x, ey = b->p0->y - o.y;
  const double fx = b->p1->x - b->p0->x, fy = b->p1->y - b->p0->y;
  const double den = dx * fy - dy * fx;
  // Parallel lines: apart they do not meet, and on one line an end of one lying inside the other
  // serves as the crossing. For (0,0) to (10,0) and (4,0) to (14,0), la is 10 and l0 is 4, so b's
  // start is returned; further overlap is left to tests of the pieces.
  if (std::fabs(den) < 0.0001) {
    if (std::fabs(dx * ey - dy * ex) > 0.0001) return nullptr;
    const double len = std::hypot(dx, dy);
    if (!(len > 0)) return nullptr;
    const double ux = dx / len, uy = dy / len;
    const double la = ux * dx + uy * dy;
    const double l0 = ux * ex + uy * ey;
    const double l1 = ux * (b->p1->x - o.x) + uy * (b->p1->y - o.y);
    if (0 < l0 && l0 < la) return b->p0;
    if (0 < l1 && l1 < la) return b->p1;
    if ((l0 < 0 && 0 < l1) || (l1 < 0 && 0 < l0)) return a->p0;
    if ((l0 < la && la < l1) || (l1 < la && la < l0)) return a->p1;
    return nullptr;
  }
  const double s = (ex * fy - ey * fx) / den;
  if (!(s >= -0.01 && s <= 1.01)) return nullptr;
  // Position along b, taken on its longer axis to avoid a zero divisor. For a from (0,0) to (10,0)
  // and b from (4,-2) to (4,6), den is 80, s is 0.4, v is 0.25 and the crossing is (4,0).
  const double v = std::fabs(fx) > std::fabs(fy) ? (s * dx - ex) / fx : (s * dy - ey) / fy;
  if (!(v >= -0.01 && v <= 1.01)) return nullptr;
  crossing_ = nme::Point(o.x + s * dx, o.y + s * dy);
  // Overflow with huge coordinates: no crossing rather than a node at NaN.
  return finite(crossing_) ? &crossing_ : nullptr;
}

const nme::Point* Geom::lineIntersectCurve(Segment* line, Segment* curve, double* t) {
  const Node* c0 = curve->p0;
  const Node* c1 = curve->p1;
  const Node* k = curve->ctrl;
  if (isEnd(line, c0) && quickCurveTest(curve, line, true)) return nullptr;
  if (isEnd(line, c1) && quickCurveTest(curve, line, false)) return nullptr;
  const double dx = line->p1->x - line->p0->x, dy = line->p1->y - line->p0->y;
  if (dx == 0 && dy == 0) return nullptr;
  // This value is constant along the line, so its difference from h tells how far a point is off
  // it. Applied to the curve's three points it gives a quadratic: for the line (0,0) to (10,0) and
  // the curve (2,3), (4,-5), (6,3), A = -160, B = 160, C = -30, with roots 0.25 and 0.75.
  auto g = [&](const nme::Point& p) { return p.x * dy - p.y * dx; };
  const double h = g(*line->p0);
  const double m0 = g(*c0), mk = g(*k), m1 = g(*c1);
  const double A = m0 - 2 * mk + m1, B = 2 * mk - 2 * m0, C = m0 - h;
  double cand[2];
  if (A == 0) {
    if (B == 0) {
      trace("Degenerate?");
      return nullptr;
    }
    // The offset is linear in t: one root, which goes through the same
    // window as the quadratic's (an end root snapped to the end), so a curve
    // ending inside the line meets it at that end.
    cand[0] = cand[1] = -C / B;
  } else {
    const double disc = B * B - 4 * A * C;
    if (disc < 0) return nullptr;
    const double r = std::sqrt(disc);
    const Algebra::RootPair roots = Algebra::quadraticPair(A, B, C, r);
    cand[0] = roots.plus;
    cand[1] = roots.minus;
  }
  for (double tc : cand) {
    if (!(tc > -0.0001 && tc < 1.0001)) continue;
    if (tc < 0.0001)
      tc = 0;
    else if (tc > 0.9999)
      tc = 1;
    const nme::Point p = curve->cubicAt(tc);
    if (!finite(p)) continue;
    double s = std::fabs(dx) > std::fabs(dy) ? (p.x - line->p0->x) / dx : (p.y - line->p0->y) / dy;
    if (!(s > -0.00001 && s < 1.00001)) continue;
    if (s < 0.00001)
      s = 0;
    else if (s > 0.99999)
      s = 1;
    // End meeting end is no crossing; there is nothing to split.
    if ((s == 0 || s == 1) && (tc == 0 || tc == 1)) continue;
    t[0] = tc;
    crossing_ = p;
    return &crossing_;
  }
  return nullptr;
}

// True means the two cannot meet again beyond their shared node: across the perpendicular to the
// curve's end tangent, the curve's points lie on one side and the other segment's on the opposite
// one. With the node at (0,0), ctrl (1,0) and far (2,1), a line to (-3,5) projects to -3 against
// 2, so the result is true. False leaves the question open.
bool Geom::quickCurveTest(const Segment* curve, const Segment* other, bool atStart) const {
  if (!curve->ctrl) throw std::logic_error("Geom.quickCurveTest - the segment is a line");
  const Node* n = atStart ? curve->p0 : curve->p1;
  const Node* far = atStart ? curve->p1 : curve->p0;
  const double tx = curve->ctrl->x - n->x, ty = curve->ctrl->y - n->y;
  auto proj = [&](const nme::Point& p) { return tx * (p.x - n->x) + ty * (p.y - n->y); };
  if (proj(*far) < 0) return false;
  if (other->ctrl && proj(*other->ctrl) > 0) return false;
  const Node* q = other->other(n);
  if (!q || proj(*q) > 0) return false;
  return true;
}

// Expresses b's parameter as v = A s^2 + B s + C in a's parameter s, then puts it into one
// coordinate equation, which leaves a quartic in s.
const nme::Point* Geom::curveIntersectCurve(Segment* a, Segment* b, double* t) {
  if (isEnd(b, a->p0) && quickCurveTest(a, b, true)) return nullptr;
  if (isEnd(b, a->p1) && quickCurveTest(a, b, false)) return nullptr;
  const Node& ka = *a->ctrl;
  const Node& kb = *b->ctrl;
  const double ax2 = a->p0->x - 2 * ka.x + a->p1->x, ax1 = 2 * ka.x - 2 * a->p0->x, ax0 = a->p0->x - b->p0->x;
  const double ay2 = a->p0->y - 2 * ka.y + a->p1->y, ay1 = 2 * ka.y - 2 * a->p0->y, ay0 = a->p0->y - b->p0->y;
  const double bx2 = b->p0->x - 2 * kb.x + b->p1->x, bx1 = 2 * kb.x - 2 * b->p0->x;
  const double by2 = b->p0->y - 2 * kb.y + b->p1->y, by1 = 2 * kb.y - 2 * b->p0->y;
  double A, B, C;
  bool useX = true;
  if (bx2 == 0) {
    if (bx1 == 0) {
      trace("Dx==0");
      return nullptr;
    }
    A = ax2 / bx1;
    B = ax1 / bx1;
    C = ax0 / bx1;
    // The x equation has been used up to find v and would hold for any s, so the quartic must come
    // from y.
    useX = false;
  } else if (by2 == 0) {
    if (by1 == 0) {
      trace("Dy==0");
      return nullptr;
    }
    A = ay2 / by1;
    B = ay1 / by1;
    C = ay0 / by1;
  } else {
    const double den = bx1 * by2 - by1 * bx2;
    if (den == 0) {
      trace("Denom = 0");
      return nullptr;
    }
    A = (ax2 * by2 - ay2 * bx2) / den;
    B = (ax1 * by2 - ay1 * bx2) / den;
    C = (ax0 * by2 - ay0 * bx2) / den;
  }
  const double e2 = useX ? ax2 : ay2, e1 = useX ? ax1 : ay1, e0 = useX ? ax0 : ay0;
  const double f2 = useX ? bx2 : by2, f1 = useX ? bx1 : by1;
  const double q4 = -f2 * A * A;
  const double q3 = -2 * f2 * A * B;
  const double q2 = e2 - f1 * A - f2 * (2 * A * C + B * B);
  const double q1 = e1 - f1 * B - 2 * f2 * B * C;
  const double q0 = e0 - f1 * C - f2 * C * C;
  std::vector<double> roots;
  ++counters.quarticsSolved;
  const int n = Algebra::solveQuartic(q4, q3, q2, q1, q0, roots);
  constexpr double eps = 0.0001;
  for (int i = 0; i < n; ++i) {
    double s = roots[i];
    if (!(s >= -eps && s <= 1 + eps)) continue;
    double v = A * s * s + B * s + C;
    if (!(v >= -eps && v <= 1 + eps)) continue;
    // Snapping s to an end moves the point, so v is worked out again there: C at s = 0, A + B + C
    // at s = 1.
    if (s < eps) {
      s = 0;
      v = C;
    } else if (s > 1 - eps) {
      s = 1;
      v = A + B + C;
    }
    if (v < eps)
      v = 0;
    else if (v > 1 - eps)
      v = 1;
    if ((s == 0 || s == 1) && (v == 0 || v == 1)) continue;
    const nme::Point* p;
    // A crossing at an end returns that end's node itself, so pointToNode() finds a vertex at
    // distance zero instead of adding one beside it.
    if (s == 0) {
      p = a->p0;
    } else if (s == 1) {
      p = a->p1;
    } else if (v == 0) {
      p = b->p0;
    } else if (v == 1) {
      p = b->p1;
    } else {
      crossing_ = a->cubicAt(s);
      p = &crossing_;
    }
    if (!finite(*p)) continue;
    t[0] = s;
    t[1] = v;
    return p;
  }
  return nullptr;
}

// Unlinks the segment and fills pieces, either of which may be null; the caller must update the
// segment list. The flags are read before tagDead(), because an empty inPoly is what marks a
// segment as dead.
void Geom::splitSegment(size_t index, Node* node, double t, bool checkRecycled, std::vector<Segment*>& pieces) {
  Segment* seg = segments[index];
  const int flags = seg->inPoly;
  seg->p0->removeLink(seg);
  seg->p1->removeLink(seg);
  seg->tagDead();
  Segment* first;
  Segment* second;
  if (seg->ctrl) {
    first = createSubCurve(seg, node, t, true, flags);
    second = createSubCurve(seg, node, t, false, flags);
  } else {
    first = Segment::create(store_, seg->p0, node, nullptr, flags);
    second = Segment::create(store_, node, seg->p1, nullptr, flags);
  }
  if (checkRecycled && (first == seg || second == seg)) throw std::runtime_error("recycled seg0");
  pieces = {first, second};
}

bool Geom::bruteForce(bool allPairs) {
  // A piece of a split ends at the crossing's node, which may be an earlier
  // node up to the join radius away: the piece then runs a little off its
  // segment and can cross a segment the pass tested only against the whole
  // one (one at an earlier index).  Left so, the graph is not planar and the
  // face walks go wrong (a whole region can vanish).  Such pieces are moved
  // behind the rest and tested against everything again, until none is left.
  int firstId = Segment::allocId.load();
  bool found = crossPass(allPairs);
  for (int round = 0;; ++round) {
    std::vector<Segment*> late = missedCrossings(firstId, allPairs);
    if (late.empty()) break;
    if (round == 16) throw std::runtime_error("Intersection pass did not settle");
    std::erase_if(segments, [&](Segment* s) { return std::find(late.begin(), late.end(), s) != late.end(); });
    // With the late pieces behind the watermark, the next pass tests just the pairs that involve
    // one of them. If 2 of 10 segments are late, calculatedTo is 8 and the partner index starts at
    // 8.
    calculatedTo = static_cast<int>(segments.size());
    segments.insert(segments.end(), late.begin(), late.end());
    firstId = Segment::allocId.load();
    found = crossPass(allPairs) || found;
  }
  return found;
}

// Repeats the split decision of crossPass() without adding a node, so the two must be kept in
// step. If they differed, bruteForce() could miss pieces or repeat rounds without effect.
bool Geom::wouldSplit(const nme::Point& p, const Segment* a, const Segment* b) const {
  const Node* n = nearestVertex(p);
  auto splits = [&](const Segment* s) {
    if (n) return !isEnd(s, n) && splitsInside(s, *n);
    return splitsInside(s, p);
  };
  return splits(a) || splits(b);
}

std::vector<Segment*> Geom::missedCrossings(int firstId, bool allPairs) {
  std::vector<Segment*> late;
  double t[2] = {0, 0};
  for (Segment* s : segments) {
    if (s->id < firstId || s->isDead()) continue;
    for (Segment* o : segments) {
      if (o == s || o->isDead()) continue;
      if (!allPairs && ((s->isPolyA() && o->isPolyA()) || (s->isPolyB() && o->isPolyB()))) continue;
      if (s->connectedLines(*o)) continue;
      const nme::Point* p = intersect(s, o, t);
      if (p && wouldSplit(*p, s, o)) {
        late.push_back(s);
        break;
      }
    }
  }
  return late;
}

bool Geom::crossPass(bool allPairs) {
  double t[2] = {0, 0};
  bool found = false;
  // Crossings accepted a little beyond the ends can keep splitting in
  // degenerate cases: a pass that has not settled by then gives up.
  const int64_t n0 = static_cast<int64_t>(segments.size());
  // For 10 segments the limit is 4 * 100 + 1024 = 1424 splits.
  const int64_t splitLimit = 4 * n0 * n0 + 1024;
  int64_t splits = 0;
  auto countSplit = [&] {
    if (++splits > splitLimit) throw std::runtime_error("Intersection pass did not settle");
  };
  std::vector<Segment*> pieces;
  for (size_t i = 0; i < segments.size();) {
    Segment* seg0 = segments[i];
    bool dropped = false;
    // Pairs with both members below the watermark were tested by an earlier pass and are skipped.
    int64_t j = std::max<int64_t>(static_cast<int64_t>(i) + 1, calculatedTo);
    while (j < static_cast<int64_t>(segments.size()) && !dropped) {
      Segment* seg1 = segments[j];
      if (!allPairs && ((seg0->isPolyA() && seg1->isPolyA()) || (seg0->isPolyB() && seg1->isPolyB()))) {
        ++j;
        continue;
      }
      if (seg0->connectedLines(*seg1)) {
        ++j;
        continue;
      }
      const nme::Point* p = intersect(seg0, seg1, t);
      if (!p) {
        ++j;
        continue;
      }
      found = true;
      Node* node = pointToNode(p);
      if (!isEnd(seg0, node) && splitsInside(seg0, *node)) {
        countSplit();
        splitSegment(i, node, t[0], true, pieces);
        if (pieces[0]) {
          // The first piece takes over the slot and goes on as seg0; the second goes to the end,
          // where the loops reach it later.
          segments[i] = seg0 = pieces[0];
          if (pieces[1]) segments.push_back(pieces[1]);
        } else if (pieces[1]) {
          segments[i] = seg0 = pieces[1];
        } else {
          segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
          // The segments behind move down one place, the first untested one
          // too: the watermark moves with it, or that segment would be taken
          // for one already tested against everything before it.
          if (static_cast<int64_t>(i) < calculatedTo) --calculatedTo;
          dropped = true;
          break;
        }
      }
      if (!isEnd(seg1, node) && splitsInside(seg1, *node)) {
        countSplit();
        splitSegment(static_cast<size_t>(j), node, t[1], false, pieces);
        if (pieces[0]) {
          segments[j] = pieces[0];
          if (pieces[1]) segments.push_back(pieces[1]);
        } else if (pieces[1]) {
          segments[j] = pieces[1];
        } else {
          segments.erase(segments.begin() + j);
        }
        // Together with the increment below this keeps j in place, so the new piece, or the
        // segment that moved into an emptied slot, is tested against seg0 as well.
        --j;
      }
      ++j;
      if (seg0->isDead()) trace("Bugger in very end ");
    }
    // After a drop the next segment has moved into slot i, so i must not advance.
    if (dropped) {
      if (i < segments.size() && segments[i]->isDead()) trace("retry bugger");
    } else {
      ++i;
    }
  }
  calculatedTo = static_cast<int>(segments.size());
  return found;
}

}  // namespace pnd::paint
