/*
 * Keeps the cyclic list of segments around a vertex, which the face and outline walks step
 * through. addSegment appends without regard to angle; sortSegments then sets the angular order,
 * and findNext and findRight only step to a list neighbour, so a list changed by additions must be
 * sorted before it is walked. The control flag divides the methods: most list operations throw on
 * a control node, sortSegments and verify return at once, and clearSegments makes it a vertex.
 */
#include "pnd/paint/Node.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/paint/Geom.h"
#include "pnd/paint/Segment.h"

namespace pnd::paint {

namespace {

std::string listText(const std::vector<Segment*>& segs) {
  std::string text = "[";
  for (size_t i = 0; i < segs.size(); ++i) text += (i ? "," : "") + segs[i]->toString();
  return text + "]";
}

}  // namespace

Node::Node(const nme::Point& pt, int oid, int nodeId, bool isControl)
    : nme::Point(pt.x, pt.y), oid(oid), nodeId(nodeId), control_(isControl) {}

void Node::requireVertex(const char* operation) const {
  if (control_) throw std::logic_error(std::string("Node.") + operation + " - a control node has no segments");
}

void Node::addSegment(Segment* seg) {
  requireVertex("addSegment");
  segments.push_back(seg);
}

void Node::removeLink(Segment* seg) {
  requireVertex("removeLink");
  const auto it = std::find(segments.begin(), segments.end(), seg);
  if (it == segments.end()) {
    corvane::io::trace(toString());
    corvane::io::trace(seg ? seg->toString() : "null");
    corvane::io::trace(listText(segments));
    throw std::runtime_error("Bad link removal");
  }
  segments.erase(it);
}

bool Node::removeDuplicate(Segment* seg) {
  requireVertex("removeDuplicate");
  const Node* far = seg->other(this);
  for (Segment* t : segments) {
    if (t == seg || t->other(this) != far) continue;
    const bool sameCtrl = t->ctrl == seg->ctrl || (t->ctrl && seg->ctrl && Geom::close(t->ctrl, seg->ctrl));
    if (!sameCtrl) continue;
    // The erase invalidates the loop's iterators, so the method must return straight after it.
    segments.erase(std::find(segments.begin(), segments.end(), seg));
    return true;
  }
  return false;
}

bool Node::combineLink(Node* p0, Node* p1, Node* ctrl, int flags) {
  requireVertex("combineLink");
  for (Segment* s : segments) {
    if (s->isDead() || !Geom::closeCtrl(s->ctrl, ctrl)) continue;
    const bool same = s->p0 == p0 && s->p1 == p1;
    if (!same && !(s->p1 == p0 && s->p0 == p1)) continue;
    // flags describe the run p0 to p1. If the listed segment was stored the other way round, its
    // sides are exchanged, so the flags are reversed before merging.
    s->inPoly |= s->p1 == p1 ? flags : Segment::reverseFlags(flags);
    return true;
  }
  return false;
}

// A fresh empty list: a control node given one becomes a vertex.
void Node::clearSegments() {
  segments.clear();
  control_ = false;
}

Segment* Node::findNext(Segment* seg) const {
  requireVertex("findNext");
  const auto it = std::find(segments.begin(), segments.end(), seg);
  if (it == segments.end()) return nullptr;
  // Wraps round: in [a, b, c] the segment after c is a. A lone segment is its own neighbour, so a
  // walk turns back along it.
  return std::next(it) == segments.end() ? segments.front() : *std::next(it);
}

Segment* Node::findRight(Segment* seg) const {
  requireVertex("findRight");
  const auto it = std::find(segments.begin(), segments.end(), seg);
  if (it == segments.end()) return nullptr;
  return it == segments.begin() ? segments.back() : *std::prev(it);
}

void Node::sortSegments() {
  const size_t n = segments.size();
  // One or two segments have the same cyclic order however they are listed.
  if (control_ || n < 3) return;
  auto angleOf = [this](const Segment* s) {
    const nme::Point* d = s->getDirPoint(this);
    if (!d) throw std::runtime_error("Bad node reference");
    return std::atan2(d->y - y, d->x - x);
  };
  const double a0 = angleOf(segments[0]);
  std::vector<double> angle(n, 0.0);
  for (size_t i = 1; i < n; ++i) {
    double a = angleOf(segments[i]);
    // Angles are measured counter-clockwise from the first segment, which stays in place at 0.
    // With a0 = 2, an angle of -1 becomes 5.28 and is stored as 3.28.
    if (a < a0) a += 2 * std::numbers::pi;
    angle[i] = a - a0;
  }
  for (size_t i = 1; i + 1 < n; ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < n; ++j)
      if (angle[j] < angle[best]) best = j;
    if (best != i) {
      std::swap(angle[i], angle[best]);
      // Both arrays are swapped together so that angle[i] still belongs to segments[i].
      std::swap(segments[i], segments[best]);
    }
  }
  // Segments leaving almost together, one of them a curve: order them by a
  // point a little way along each.  The angles stay by position.  A pair is
  // exchanged at most once in a row, so the pass ends.
  for (size_t i = 0; i < n;) {
    // The wrap also pairs the last segment with the first, whose directions may nearly coincide
    // across the full turn.
    const size_t j = (i + 1) % n;
    double diff = std::fabs(angle[j] - angle[i]);
    // Takes the shorter way round: 6.28 becomes about 0.003 and counts as close.
    if (diff > std::numbers::pi) diff = 2 * std::numbers::pi - diff;
    if (diff < 0.01 && (segments[i]->isCurve() || segments[j]->isCurve())) {
      const nme::Point P = segments[i]->getStableDirPoint(this);
      const nme::Point Q = segments[j]->getStableDirPoint(this);
      const double cross = (Q.x - x) * (P.y - y) - (Q.y - y) * (P.x - x);
      // A positive value means P lies counter-clockwise of Q and must come after it. With the node
      // at the origin, P = (0, 1) and Q = (1, 0) give 1, so the two are swapped.
      if (cross > 0) {
        std::swap(segments[i], segments[j]);
        continue;
      }
    }
    ++i;
  }
}

void Node::verify() const {
  if (control_) return;
  for (const Segment* s : segments)
    if (s->p0 != this && s->p1 != this) throw std::runtime_error("Bad node reference");
}

std::string Node::toString() const {
  return std::string(control_ ? "Ctrl(" : "Point(") + std::to_string(oid) + ": " + nme::formatNumber(x) + "," +
         nme::formatNumber(y) + ")";
}

}  // namespace pnd::paint
