// Geom: construction from a path, curve splitting, closeness and point tests,
// checks and dumps.
#include <cmath>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "platform/nme/Graphics.h"
#include "platform/nme/Number.h"
#include "pnd/paint/Algebra.h"
#include "pnd/paint/Geom.h"

namespace pnd::paint {

// Builds a graph of shared nodes and straight or quadratic segments from a path's commands, and
// answers geometric questions about it. The constructor checks the commands while reading them,
// closes each sub-path, splits the segments at their crossings and groups the nodes into islands.
// The point tests count crossings of a ray: the one on graph segments may answer "undecided", the
// one on a plain point list gives yes or no. The checks and dumps leave the graph as it is.
std::atomic<int> Geom::drawCount{0};
nme::Graphics* Geom::gfx = nullptr;

namespace {

using corvane::io::trace;
using nme::formatNumber;

std::string pointText(const nme::Point* p) { return p ? p->toString() : "null"; }

std::string segmentsText(const std::vector<Segment*>& segs) {
  std::string text = "[";
  for (size_t i = 0; i < segs.size(); ++i) text += (i ? "," : "") + segs[i]->toString();
  return text + "]";
}

// Reads a path's command list, checking each code and operand before use.
class PathReader {
 public:
  PathReader(const std::vector<nme::PointRef>& points, const std::vector<int>& commands)
      : points_(points), commands_(commands) {}

  bool done() const { return pos_ >= commands_.size(); }
  // Takes the next entry without a bounds check, so done() must have been false just before.
  int code() {
    const int c = commands_[pos_++];
    if (c != Path::MOVE && c != Path::LINE && c != Path::CURVE) throw std::runtime_error("Unkown command");
    return c;
  }
  int operand() {
    if (pos_ >= commands_.size()) throw std::runtime_error("Path - missing operand");
    const int i = commands_[pos_++];
    if (i < 0 || static_cast<size_t>(i) >= points_.size()) throw std::runtime_error("Path - point index out of range");
    const nme::PointRef& p = points_[i];
    if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) throw std::runtime_error("Path - point not finite");
    return i;
  }

 private:
  const std::vector<nme::PointRef>& points_;
  const std::vector<int>& commands_;
  size_t pos_ = 0;
};

// Where a quadratic curve, y(u) = (1-u)^2 y0 + 2 (1-u) u yc + u^2 y1, meets
// y = 0 strictly inside (0, 1): at most two parameters, a double root once.
struct RayCrossings {
  double u[2];
  int count = 0;
};
RayCrossings curveCrossings(double y0, double yc, double y1) {
  RayCrossings out;
  // Power form of the curve, A u^2 + B u + C. For y0 = -1, yc = 0, y1 = 1 it gives A = 0, B = 2, C
  // = -1, which takes the linear branch and crosses at u = 0.5.
  const double A = y0 - 2 * yc + y1;
  const double B = 2 * yc - 2 * y0;
  const double C = y0;
  const double disc = B * B - 4 * A * C;
  if (disc < 0) return out;
  // -1 lies outside (0, 1), so a root left unset is filtered out below.
  double r0 = -1, r1 = -1;
  if (A != 0) {
    const Algebra::RootPair r = Algebra::quadraticPair(A, B, C, std::sqrt(disc));
    r0 = r.minus;
    r1 = r.plus;
  } else if (B != 0) {
    r0 = -C / B;
  }
  if (r0 > 0 && r0 < 1) out.u[out.count++] = r0;
  if (r1 > 0 && r1 < 1 && r1 != r0) out.u[out.count++] = r1;
  return out;
}

}  // namespace

// Null arguments or an empty point list leave an empty graph; a malformed command list throws.
Geom::Geom(const std::vector<nme::PointRef>* points, const std::vector<int>* commands) {
  if (!points || points->empty() || !commands) return;
  PathReader reader(*points, *commands);
  Node* first = nullptr;
  Node* prev = nullptr;
  auto edge = [this](Node* from, Node* to, Node* ctrl) { addSegment(from, to, ctrl, Segment::POLY_A0); };
  auto closeSubPath = [&] {
    if (prev && first && first->oid != prev->oid) edge(prev, first, nullptr);
  };
  while (!reader.done()) {
    const int code = reader.code();
    if (code == Path::MOVE) {
      const int i = reader.operand();
      // Must run before first and prev move on, or the old sub-path would lose its closing edge.
      closeSubPath();
      first = prev = makeNode(*points, i);
      continue;
    }
    if (code == Path::LINE) {
      const int i = reader.operand();
      if (!prev) throw std::runtime_error("Path - no current point");
      Node* node = makeNode(*points, i);
      if (!first) first = node;
      edge(prev, node, nullptr);
      prev = node;
      continue;
    }
    const int c = reader.operand();
    const int i = reader.operand();
    if (!prev) throw std::runtime_error("Path - no current point");
    Node* ctrl = makeNode(*points, c);
    Node* node = makeNode(*points, i);
    // A control exactly in line with both ends is not used, and the edge becomes a plain line.
    edge(prev, node, colinear(prev, ctrl, node) ? nullptr : ctrl);
    prev = node;
  }
  closeSubPath();
  // Both counts are taken before crossings add nodes: removeUnusedNodes() later keeps the first
  // origNodeCount nodes in place and numbers the used ones behind them from origPointCount.
  origPointCount = newPid = static_cast<int>(points->size());
  origNodeCount = static_cast<int>(nodes.size());
  // The path is all polygon A, and pairs within one polygon are skipped unless true is passed; a
  // self-crossing path would stay unsplit.
  bruteForce(true);
  calculate();
}

Segment* Geom::addSegment(Node* p0, Node* p1, Node* ctrl, int flags) {
  // A loop from a node to itself would trap the face walks.
  if (p0 == p1) return nullptr;
  Segment* s = Segment::create(store_, p0, p1, ctrl, flags);
  if (s) segments.push_back(s);
  return s;
}

void Geom::calculate() {
  trace("Nodes    :" + std::to_string(nodes.size()));
  trace("Segments :" + std::to_string(segments.size()));
  trace("Calculated :" + std::to_string(calculatedTo));
  bruteForce();
  trace("New segments :" + std::to_string(segments.size()));
  findAndSortIslands(true, false);
}

// The control of a half is where the tangent at the split meets the tangent at the kept end. For
// p0 (0,0), ctrl (1,2), p1 (2,0) and a split at (1,1) with t = 0.5, the tangents are (2,0) and,
// for the first half, (1,2); cross is 4, s is -0.25 and the control is (0.5,1). The node's own
// position is used because it may be a joined vertex slightly off the curve.
Segment* Geom::createSubCurve(Segment* seg, Node* split, double t, bool firstHalf, int flags) {
  if (!seg->ctrl) throw std::logic_error("Geom.createSubCurve - the segment is a line");
  const Node& p0 = *seg->p0;
  const Node& p1 = *seg->p1;
  const Node& c = *seg->ctrl;
  const double tx = -2 * (1 - t) * p0.x + (2 - 4 * t) * c.x + 2 * t * p1.x;
  const double ty = -2 * (1 - t) * p0.y + (2 - 4 * t) * c.y + 2 * t * p1.y;
  const double tLen = std::hypot(tx, ty);
  Node* control = nullptr;
  if (tLen > 0.001) {
    const Node& end = firstHalf ? p0 : p1;
    const double dx = firstHalf ? c.x - p0.x : p1.x - c.x;
    const double dy = firstHalf ? c.y - p0.y : p1.y - c.y;
    const double dLen = std::hypot(dx, dy);
    if (dLen > 0.001) {
      const double cross = tx * dy - ty * dx;
      // Compares the sine of the angle between the tangents with the limit. Nearly parallel
      // tangents meet far away or nowhere, so control stays null and the half becomes a line.
      if (std::fabs(cross) > tLen * dLen * TOO_FLAT) {
        const double s = ((end.x * dy - end.y * dx) - (split->x * dy - split->y * dx)) / cross;
        control = pointToCtrl(split->x + s * tx, split->y + s * ty);
      }
    }
  }
  return firstHalf ? Segment::create(store_, seg->p0, split, control, flags)
                   : Segment::create(store_, split, seg->p1, control, flags);
}

// The limit applies to the squared distance, so it is about 0.032 units: points 0.03 apart are
// close, points 0.04 apart are not.
bool Geom::close(const nme::Point* a, const nme::Point* b) {
  if (a == b) return true;
  const double dx = a->x - b->x, dy = a->y - b->y;
  return dx * dx + dy * dy < 0.001;
}

bool Geom::closeCtrl(const nme::Point* a, const nme::Point* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return close(a, b);
}

// Returns -1 for inside, 1 for outside and 0 when this ray cannot decide, so the caller can retry
// with another sample or axis. Without own, parity decides: in the square (0,0) to (4,4), the ray
// from (1,2) meets just the right edge, 3 units ahead, so count is 1 and the result -1. With own,
// the segment carrying the point, a signed sum is tested for zero instead.
int Geom::pointInSegments(const nme::Point* pt, const std::vector<Segment*>& segs, bool swap, const Segment* own,
                          bool debug) const {
  if (!pt || segs.size() < 2) {
    trace("------------------------- No segments?" + pointText(pt) + ":" + segmentsText(segs));
    return -1;
  }
  if (debug) trace("pointIn " + pt->toString());
  // Deltas from the point; "y" is across the ray, "x" along it.
  struct Delta {
    double x, y;
  };
  auto delta = [&](const nme::Point& p) {
    const double dx = p.x - pt->x, dy = p.y - pt->y;
    return swap ? Delta{dy, dx} : Delta{dx, dy};
  };
  int count = 0;
  for (const Segment* s : segs) {
    const Delta a1 = delta(*s->p1);
    const Delta a0 = delta(*s->p0);
    // An end almost on the ray's line could be counted for both, one or neither of its edges, so
    // the answer is left open.
    if (std::fabs(a1.y) < 0.0001 || std::fabs(a0.y) < 0.0001) {
      if (debug) trace("  too close - dunno");
      return 0;
    }
    if (s == own) {
      // The ray may leave from either side of own, depending on its direction; this correction
      // makes the sum refer to the same side both ways.
      if (a0.y > 0) --count;
      if (debug) trace(std::to_string(count));
      continue;
    }
    if (own && s->isInternalA()) continue;
    if (s->ctrl) {
      if (debug) trace("  check ctrl");
      const Delta cd = delta(*s->ctrl);
      const RayCrossings crossings = curveCrossings(a0.y, cd.y, a1.y);
      for (int k = 0; k < crossings.count; ++k) {
        const double u = crossings.u[k];
        const double x = (1 - u) * (1 - u) * a0.x + 2 * (1 - u) * u * cd.x + u * u * a1.x;
        if (!(x > 0)) continue;
        const double d = -2 * (1 - u) * a0.y + (2 - 4 * u) * cd.y + 2 * u * a1.y;
        if (std::fabs(d) < 0.0001) {
          if (debug) trace("  too close - dunno");
          return 0;
        }
        count += !own ? 1 : d < 0 ? 1 : -1;
      }
      continue;
    }
    if (a1.y * a0.y < 0) {
      const double x = a0.x + (a1.x - a0.x) * a0.y / (a0.y - a1.y);
      if (x > 0) {
        count += !own ? 1 : a0.y < 0 ? 1 : -1;
        if (debug) {
          trace(std::to_string(count));
          if (gfx) {
            const double cx = swap ? pt->x : pt->x + x;
            const double cy = swap ? pt->y + x : pt->y;
            gfx->lineStyle(0, a0.y < 0 ? 0xFFFF00 : 0xFFFFFF);
            gfx->drawRect(cx - 2, cy - 2, 4, 4);
          }
        }
      }
    }
  }
  if (debug) trace(std::to_string(count));
  if (own) {
    // Swapping the axes mirrors the plane and reverses the direction signs; the extra one makes
    // the zero test refer to the same side of own as without the swap.
    if (swap) ++count;
    return count == 0 ? 1 : -1;
  }
  return count % 2 == 0 ? 1 : -1;
}

bool Geom::pointInPoly(const nme::Point* pt, const PointList& pts) const {
  if (!pt || pts.size() < 2) return false;
  // Shifts the ray a little so that vertices level with the point, common with whole coordinates,
  // do not fall exactly on it; there is no undecided result to fall back on here.
  constexpr double yOffset = -0.0001231221;
  struct Delta {
    double x, y;
  };
  auto delta = [&](const nme::Point* p) {
    if (!p) throw std::invalid_argument("Geom.pointInPoly - missing vertex");
    return Delta{p->x - pt->x, p->y - pt->y + yOffset};
  };
  auto controlAt = [&](size_t i) { return i < pts.size() ? pts[i] : nullptr; };
  // The last even index: 4 for a list of 6 and also for a list of 5, whose closing edge then has
  // no control and is straight.
  const size_t lastVertex = (pts.size() - 1) & ~size_t{1};
  Delta prev = delta(pts[lastVertex]);
  const nme::Point* ctrl = controlAt(lastVertex + 1);
  int winding = 0;
  for (size_t i = 0; i < pts.size(); i += 2) {
    const Delta cur = delta(pts[i]);
    if (ctrl) {
      const Delta cd = delta(ctrl);
      const RayCrossings crossings = curveCrossings(prev.y, cd.y, cur.y);
      for (int k = 0; k < crossings.count; ++k) {
        const double u = crossings.u[k];
        const double x = (1 - u) * (1 - u) * prev.x + 2 * (1 - u) * u * cd.x + u * u * cur.x;
        if (!(x > 0)) continue;
        const double d = -2 * (1 - u) * prev.y + (2 - 4 * u) * cd.y + 2 * u * cur.y;
        if (d < 0) ++winding;
        if (d > 0) --winding;
      }
    } else if (cur.y * prev.y < 0) {
      const double x = prev.x + (cur.x - prev.x) * prev.y / (prev.y - cur.y);
      if (x > 0) winding += prev.y < 0 ? 1 : -1;
    }
    prev = cur;
    ctrl = controlAt(i + 1);
  }
  return winding != 0;
}

// Returns the hit's distance in lengths of dir, or -1 for none. From o (0,0) with dir (1,0), the
// line (2,-1) to (2,3) has den 4 and t = 8 / 4 = 2, with s = 0.25 along the line.
double Geom::lineHitsRay(const nme::Point& p0, const nme::Point& p1, const nme::Point& o, const nme::Point& dir) {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  if (dx == 0 && dy == 0) return -1;
  const double den = dir.x * dy - dir.y * dx;
  if (den == 0) return -1;
  const double t = (p0.x * dy - p0.y * dx - o.x * dy + o.y * dx) / den;
  if (t <= 0) return -1;
  // Dividing by the larger extent avoids a zero divisor. The range below excludes s = 1, so a
  // vertex shared by two chained edges is not hit at the end of one and again at the start of the
  // next.
  const double s = std::fabs(dy) < std::fabs(dx) ? (o.x + t * dir.x - p0.x) / dx : (o.y + t * dir.y - p0.y) / dy;
  trace(formatNumber(s));
  return s >= 0 && s < 1 ? t : -1;
}

// A negative island admits nodes of any island. The done list is indexed by oid, and a node whose
// oid lies outside it counts as not done.
Segment* Geom::findLeftmostSeg(int island, const std::vector<bool>* done) const {
  Node* best = nullptr;
  double minX = 1e39;
  for (Node* n : nodes) {
    if (!n) continue;
    if (done && n->oid >= 0 && static_cast<size_t>(n->oid) < done->size() && (*done)[n->oid]) continue;
    if (island >= 0 && n->island != island) continue;
    if (n->x < minX) {
      minX = n->x;
      best = n;
    }
  }
  trace("Leftmost " + pointText(best));
  if (!best) return nullptr;
  Segment* result = nullptr;
  double minV = 1e39;
  for (Segment* e : best->segments) {
    const nme::Point* p = e->getDirPoint(best);
    if (!p) continue;
    const double dx = p->x - best->x, dy = p->y - best->y;
    const double len2 = dx * dx + dy * dy;
    // Cosine of the angle to the x axis: the smallest value picks the segment leaning furthest
    // left, and a tie keeps the earlier one in the node's list.
    const double v = len2 > 0 ? dx / std::sqrt(len2) : 0;
    if (v < minV) {
      minV = v;
      result = e;
    }
  }
  return result;
}

// With all set, dead segments are verified too, but the nodes are left out.
void Geom::verifyAll(const std::string& label, bool all) const {
  for (size_t i = 0; i < segments.size(); ++i)
    if (all || !segments[i]->isDead()) segments[i]->verify(label, static_cast<int>(i));
  if (!all)
    for (const Node* n : nodes)
      if (n) n->verify();
}

// Compares addresses, so two separate segments over the same nodes pass.
void Geom::verifyDuplicates() const {
  for (size_t i = 0; i < segments.size(); ++i)
    for (size_t j = i + 1; j < segments.size(); ++j)
      if (segments[i] == segments[j]) throw std::runtime_error("Duplucate segement!");
}

void Geom::dumpNodeConnections(const std::string& label) const {
  trace(" ==== " + label + " ==== ");
  for (const Node* n : nodes) {
    if (!n) continue;
    std::string line = std::to_string(n->oid) + " => [";
    for (size_t i = 0; i < n->segments.size(); ++i) {
      const Node* far = n->segments[i]->other(n);
      line += (i ? "," : "") + (far ? std::to_string(far->oid) : std::string("null"));
    }
    trace(line + "]");
  }
}

}  // namespace pnd::paint
