// Geom: walking faces and outlines, cleaning outlines, reading points.
#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "platform/io/Trace.h"
#include "pnd/paint/Geom.h"

namespace pnd::paint {

namespace {

using corvane::io::trace;

// Walks the face of seg on the side left from `node` with findRight, calling
// visit(seg, from) for each further segment; stops at the start segment or,
// with the trace line, at a segment seen before.
template <typename Visit>
void walkFace(Segment* start, Node* node, Visit visit) {
  // Holds the ids met after the start; the start is tested apart, since coming back to it is the
  // normal end.
  std::unordered_set<int> visited;
  Segment* seg = start;
  node = seg->other(node);
  for (;;) {
    if (!node) return;  // a node listing a segment that does not end there
    seg = node->findRight(seg);
    if (!seg || seg->id == start->id) return;
    // A walk caught in a loop that misses the start would otherwise go round for ever.
    if (!visited.insert(seg->id).second) {
      trace("loop not meeting back!");
      return;
    }
    visit(seg, node);
    node = seg->other(node);
  }
}

}  // namespace

// ORs the border flags of a whole face, each segment seen from the node the walk leaves it by.
// fromP1 chooses the face: leaving seg from p1 instead of p0 walks its other side.
int Geom::calcRegion(Segment* seg, bool fromP1) const {
  Node* node = fromP1 ? seg->p1 : seg->p0;
  int flags = seg->borderFrom(node);
  walkFace(seg, node, [&](Segment* s, Node* from) { flags |= s->borderFrom(from); });
  return flags;
}

int Geom::traceRegion(Segment* seg, bool inside, bool fromP1) {
  Node* node = fromP1 ? seg->p1 : seg->p0;
  seg->traceFrom(node, inside);
  // walkFace does not visit the start, so it is traced and counted here; a triangle gives 1 + 2 =
  // 3.
  int count = 1;
  walkFace(seg, node, [&](Segment* s, Node* from) {
    s->traceFrom(from, inside);
    ++count;
  });
  return count;
}

std::optional<Outline> Geom::nextOutline(std::vector<Segment*>& outlineSegs) {
  // Filled from outlineSegs on each call so that segments of earlier outlines are not appended
  // again. A caller tracing many outlines can keep the set itself and use the overload below.
  std::unordered_set<Segment*> listed(outlineSegs.begin(), outlineSegs.end());
  return nextOutline(outlineSegs, listed);
}

std::optional<Outline> Geom::nextOutline(std::vector<Segment*>& outlineSegs, std::unordered_set<Segment*>& listed,
                                         std::unordered_set<Segment*>* twice) {
  Segment* start = nullptr;
  // The search begins at the front each time, so a later call finds another outline only once the
  // inside flags of the walked segments have changed.
  for (Segment* s : segments) {
    if (s->isDead()) throw std::runtime_error("DeadSeg?");
    if (s->inPoly & (Segment::INSIDE0 | Segment::INSIDE1)) {
      start = s;
      break;
    }
  }
  if (!start) return std::nullopt;
  if (!start->p0 || !start->p1) throw std::runtime_error("H<MMMMMMM");
  Node* node = (start->inPoly & Segment::INSIDE0) ? start->p0 : start->p1;
  // Keeps outlineSegs free of repeats. A segment that is already listed, from this outline or an
  // earlier one, goes into twice when the caller passed that set.
  auto take = [&](Segment* s) {
    if (listed.insert(s).second)
      outlineSegs.push_back(s);
    else if (twice)
      twice->insert(s);
  };
  Outline outline;
  start->polyA(node);
  take(start);
  // An outline is a flat list of pairs: a vertex, then the control of the segment leaving it, null
  // when straight. Vertices therefore sit at even indices.
  outline.insert(outline.end(), {node, start->ctrl});
  node = start->other(node);
  // A walk over a sound graph returns to its start; a broken one would not.
  const size_t limit = segments.size() + 1;
  Segment* seg = start;
  for (size_t steps = 0;; ++steps) {
    if (steps > limit || !node) throw std::runtime_error("Outline does not close");
    seg = node->findRight(seg);
    if (!seg || !seg->p0 || !seg->p1) throw std::runtime_error("H<MMMMMMM");
    // The end is the start segment, not the start node, so an outline that touches its first
    // vertex midway goes on.
    if (seg == start) break;
    take(seg);
    seg->polyA(node);
    outline.insert(outline.end(), {node, seg->ctrl});
    node = seg->other(node);
  }
  return outline;
}

// Follows findNext where nextOutline follows findRight, and ends at the first return to the start
// node. A null seg means the first segment of the graph.
Outline Geom::traceOutline(Segment* seg, std::vector<bool>* done, std::vector<Segment*>* used,
                           std::optional<int> forward) {
  Outline outline;
  if (!seg) {
    if (segments.empty()) return outline;
    seg = segments.front();
  }
  // Without forward the walk starts at the end with the larger y: p0.y = 5 and p1.y = 2 give 0, so
  // p0. Equal values give p1.
  const int dir = forward ? *forward : (seg->p0->y > seg->p1->y ? 0 : 1);
  auto mark = [done](const Node* n) {
    if (!done || n->oid < 0) return;
    // done is indexed by point id and grows on demand: id 7 with 3 entries extends it to 8.
    if (done->size() <= static_cast<size_t>(n->oid)) done->resize(n->oid + 1, false);
    (*done)[n->oid] = true;
  };
  Node* start = dir == 1 ? seg->p1 : seg->p0;
  outline.push_back(start);
  seg->polyA(start);
  outline.push_back(seg->ctrl);
  mark(start);
  Node* node = seg->other(start);
  if (used) used->push_back(seg);
  const size_t limit = segments.size() + 1;
  for (size_t steps = 0; node != start; ++steps) {
    if (steps > limit || !node) throw std::runtime_error("Outline does not close");
    mark(node);
    seg = node->findNext(seg);
    if (!seg) throw std::runtime_error("Outline does not close");
    if (used) used->push_back(seg);
    outline.push_back(node);
    seg->polyA(node);
    outline.push_back(seg->ctrl);
    node = seg->other(node);
  }
  return outline;
}

void Geom::simplifyPoints(Outline& pts) {
  // A list without its last control entry closes with a straight edge
  // (a list of 3 entries or fewer is only tested for emptying below).
  if (pts.size() > 3 && pts.size() % 2) pts.push_back(nullptr);
  size_t i = 0;
  auto eraseAt = [&pts](size_t at) { pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(at), pts.begin() + static_cast<std::ptrdiff_t>(at) + 2); };
  for (;;) {
    const size_t len = pts.size();
    if (i >= len || len <= 3) break;
    Node* P = pts[i];
    Node* cP = pts[i + 1];
    Node* Q = pts[(i + 2) % len];
    if (P == Q) {  // a zero-length segment
      eraseAt(i);
      // Steps back one pair, because the vertex before now has a new neighbour and must be tested
      // again.
      if (i > 0) i -= 2;
      continue;
    }
    Node* cQ = pts[(i + 3) % len];
    Node* R = pts[(i + 4) % len];
    if (R == P && cQ == cP) {  // out to Q and straight back
      // Drops Q and its control. P is then followed by itself, which the zero-length test removes
      // on a later turn.
      eraseAt((i + 2) % len);
      i = i >= 2 ? i - 2 : 0;
      continue;
    }
    if (!cP && !cQ && colinear(P, Q, R)) {  // Q on a straight run
      // i stays, so P is tested against the next vertex too and a long straight run shrinks to its
      // two ends.
      eraseAt((i + 2) % len);
      continue;
    }
    i += 2;
  }
  const auto present = std::count_if(pts.begin(), pts.end(), [](const Node* n) { return n != nullptr; });
  // Counts controls as well as vertices: two vertices joined by one line and one curve give 3 and
  // are kept, while a bare line back and forth is emptied.
  if (!pts.empty() && present <= 2) pts.clear();
}

void Geom::encodeOutline(const Outline& outline, std::vector<int>& commands) {
  const size_t n = outline.size() / 2;
  if (n == 0) return;
  commands.insert(commands.end(), {Path::MOVE, outline[0]->oid});
  for (size_t k = 1; k <= n; ++k) {
    const Node* ctrl = outline[2 * (k - 1) + 1];
    const Node* to = outline[2 * (k % n)];
    if (ctrl)
      commands.insert(commands.end(), {Path::CURVE, ctrl->oid, to->oid});
    else
      commands.insert(commands.end(), {Path::LINE, to->oid});
  }
}

std::vector<nme::PointRef> Geom::getNewPoints() const {
  std::vector<nme::PointRef> pts;
  // Keeps node order, entry k being node origNodeCount + k. PolyPainter uses command operands as
  // indices into this list, so leaving out or reordering entries would shift its shapes.
  for (size_t i = static_cast<size_t>(origNodeCount); i < nodes.size(); ++i)
    pts.push_back(nme::Point::make(nodes[i]->x, nodes[i]->y));
  return pts;
}

std::vector<nme::PointRef> Geom::getAllPoints() const {
  std::vector<nme::PointRef> pts;
  for (const Node* n : nodes) pts.push_back(nme::Point::make(n->x, n->y));
  return pts;
}

}  // namespace pnd::paint
