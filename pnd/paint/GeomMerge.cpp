// Geom: islands and the merge of a further polygon into the graph.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "platform/io/Trace.h"
#include "platform/nme/Graphics.h"
#include "platform/nme/Number.h"
#include "platform/nme/Sys.h"
#include "pnd/paint/Geom.h"

namespace pnd::paint {

namespace {

using corvane::io::trace;

bool finite(const nme::Point* p) { return std::isfinite(p->x) && std::isfinite(p->y); }

// Every vertex and control of a vertex / control list on one line (or on one
// point): the polygon has no area.
bool noArea(const PointList& points) {
  const nme::Point* p = nullptr;
  const nme::Point* q = nullptr;
  for (const nme::Point* r : points) {
    if (!r) continue;
    if (!p) {
      p = r;
    } else if (!q) {
      if (r->x != p->x || r->y != p->y) q = r;
    } else if (!Geom::colinear(p, q, r)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<int> Geom::addPoly(const PointList& points, bool unite) {
  insertSegments(points);
  return *extractPoly(unite, false);
}

void Geom::insertSegments(const PointList& points) {
  for (size_t i = 0; i < points.size(); ++i) {
    const nme::Point* p = points[i];
    if (i % 2 == 0 ? !p || !finite(p) : p && !finite(p)) throw std::runtime_error("Path - point not finite");
  }
  // A polygon of no area bounds nothing.  Its edges run over one another,
  // and the edges of one polygon are never intersected with each other: left
  // overlapping, they would break the face walks.
  if (noArea(points)) {
    calculatedTo = static_cast<int>(segments.size());
    return;
  }
  std::vector<Node*> vertices;
  std::vector<Node*> controls;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i % 2 == 0)
      vertices.push_back(pointToNode(points[i]));
    else
      controls.push_back(points[i] ? pointToCtrl(points[i]->x, points[i]->y) : nullptr);
  }
  calculatedTo = static_cast<int>(segments.size());
  const size_t n = vertices.size();
  for (size_t i = 0; i < n; ++i) {
    Node* a = vertices[i];
    Node* b = vertices[(i + 1) % n];
    if (a == b) continue;  // a zero-length edge bounds nothing
    Segment* seg = Segment::create(store_, a, b, i < controls.size() ? controls[i] : nullptr, Segment::POLY_B0);
    if (!seg) continue;
    if (std::find(segments.begin(), segments.end(), seg) != segments.end())
      throw std::runtime_error("Segment already in A");
    segments.push_back(seg);
  }
}

std::optional<std::vector<int>> Geom::extractPoly(bool unite, bool diagnostic) {
  bruteForce();
  // An edge that B runs along both ways bounds B on neither side or on both:
  // the tip of a sliver of B collapsed by the join radius (two crossings
  // closer than 0.01 become one node), a piece of no area, or a slit.  Its B
  // flags say nothing of where B lies, and read as B's boundary they
  // mislead: the point tests would count its one crossing, a face walk
  // around it would take B to lie on the face outside everything, and on an
  // edge of A it would read as B running against A and take A's edge away.
  // B alone, it is never an edge of the result; on an edge of A, the edge is
  // A's only, classified against the rest of B like any other.
  constexpr int bothWaysB = Segment::POLY_B0 | Segment::POLY_B1;
  bool changed = false;
  for (Segment* s : segments) {
    if ((s->inPoly & bothWaysB) != bothWaysB || s->isDead()) continue;
    if (s->isPolyA()) {
      s->inPoly &= ~bothWaysB;
    } else {
      removeArc(s);
      changed = true;
    }
  }
  if (changed) removeDeadSegments();
  std::vector<Segment*> aList, bList;
  for (Segment* s : segments) {
    const bool a = s->isPolyA(), b = s->isPolyB();
    if (!a && !b) throw std::runtime_error("Odd seg?");
    if (a && !s->isInternalA()) aList.push_back(s);
    if (b) bList.push_back(s);
  }
  if (gfx) {
    for (Segment* s : segments) {
      if (s->isInternalA()) continue;
      gfx->lineStyle(1, s->p1->y > s->p0->y ? 0x0000FF : 0x00FFFF);
      gfx->moveTo(s->p0->x, s->p0->y);
      gfx->lineTo(s->p1->x, s->p1->y);
    }
  }
  auto apply = [&](Segment* seg, int d, bool& undecided) {
    if (d == -1) {
      changed = true;
      removeArc(seg);
    } else if (d == 1) {
      keepArc(seg);
    } else {
      undecided = true;
    }
  };
  auto sampleAt = [](int pass) { return pass < 2 ? 0.5 : 0.1 + 0.8 * nme::Random::next(); };
  if (!aList.empty() && !bList.empty()) {
    bool undecided = false;
    for (int pass = 0; pass < 10; ++pass) {
      const double t = sampleAt(pass);
      const bool swap = pass % 2 == 1;
      for (size_t i = 0; i < segments.size(); ++i) {
        Segment* seg = segments[i];
        if (seg->isTagged()) continue;
        const bool a = seg->isPolyA(), b = seg->isPolyB();
        int d;
        if (a && b) {
          if (seg->isAOppositeB()) {
            d = unite ? -1 : 1;
          } else if (seg->isInternalA()) {
            d = -1;
            trace(" ---> A internal!");
          } else {
            d = 1;
          }
        } else if (a && seg->isInternalA()) {
          // A on both sides, or a sliver of A collapsed to a spike: an edge
          // of neither the union nor the difference, wherever it lies.
          d = -1;
        } else {
          const nme::Point p = seg->midpoint(t);
          d = pointInSegments(&p, a ? bList : aList, swap, nullptr);
          if (b && !unite) d = -d;
        }
        apply(seg, d, undecided);
      }
      if (!undecided) break;
    }
  } else if (diagnostic) {
    bool undecided = false;
    for (int pass = 0; pass < 10; ++pass) {
      const double t = sampleAt(pass);
      const bool swap = pass % 2 == 1;
      for (size_t i = 0; i < segments.size(); ++i) {
        Segment* seg = segments[i];
        if (seg->isTagged()) continue;
        const bool mark = drawCount++ == 2499999;
        const nme::Point p = seg->midpoint(t);
        const int d = seg->isInternalA() ? -1 : pointInSegments(&p, aList, swap, seg, mark);
        apply(seg, d, undecided);
        if (gfx) {
          gfx->lineStyle(0, d == -1 ? 0xFF0000 : d == 1 ? 0x00FF00 : 0x000000);
          gfx->drawRect(p.x - 3, p.y - 3, 6, 6);
        }
        if (mark) {
          if (gfx) {
            gfx->moveTo(p.x, p.y);
            if (swap)
              gfx->lineTo(p.x, 1000);
            else
              gfx->lineTo(1000, p.y);
          }
          return std::nullopt;
        }
      }
      if (!undecided) break;
    }
  }
  if (changed) {
    removeDeadSegments();
    removeUnusedNodes();
  }
  for (Node* n : nodes) n->sortSegments();
  for (size_t i = 0; i < segments.size(); ++i) {
    Segment* seg = segments[i];
    for (bool fromP1 : {false, true}) {
      if (!seg->canTraceFrom(fromP1)) continue;
      const int flags = calcRegion(seg, fromP1);
      const bool inside = unite ? (flags & (Segment::POLY_A0 | Segment::POLY_B0)) != 0
                                : (flags & Segment::POLY_A0) && !(flags & Segment::POLY_B0);
      traceRegion(seg, inside, fromP1);
    }
  }
  std::vector<Segment*> outlineSegs;
  std::unordered_set<Segment*> listed, twice;
  std::vector<int> result;
  while (auto outline = nextOutline(outlineSegs, listed, &twice)) {
    simplifyPoints(*outline);
    encodeOutline(*outline, result);
  }
  keepOnlyOutlines(outlineSegs, twice);
  segments = std::move(outlineSegs);
  return result;
}

// The graph after a merge is the result's outlines and nothing else.  A
// segment the outlines pass both ways lies inside the result (a spike the
// outline cleaning dropped); a live segment that no outline passes (left
// undecided by the classification) bounds nothing.  Left linked, either
// would stay in the node lists without being in `segments`: never
// intersected again, yet walked by every later trace, so later faces would
// not close and holes would come out twice.
void Geom::keepOnlyOutlines(std::vector<Segment*>& outlineSegs, const std::unordered_set<Segment*>& twice) {
  if (!twice.empty()) {
    std::erase_if(outlineSegs, [&](Segment* s) { return twice.count(s) != 0; });
    for (Segment* s : twice) s->tagDead();
  }
  for (Node* n : nodes)
    if (!n->isControl()) n->clearSegments();
  for (Segment* s : outlineSegs) {
    s->p0->addSegment(s);
    s->p1->addSegment(s);
  }
}

void Geom::keepArc(Segment* seg) {
  // Along the arc through nodes of exactly two segments, without recursion.
  std::vector<Segment*> todo = {seg};
  while (!todo.empty()) {
    Segment* s = todo.back();
    todo.pop_back();
    if (s->isTagged()) continue;
    s->tagKeep();
    for (Node* end : {s->p0, s->p1})
      if (end && end->segments.size() == 2) todo.push_back(end->segments[0] == s ? end->segments[1] : end->segments[0]);
  }
}

void Geom::removeArc(Segment* seg) {
  // Depth first like the recursive form (p0's dangling chain before p1's),
  // with an explicit stack: chains can be thousands of segments long.
  struct Frame {
    Segment* seg;
    int end;  // the next end to handle: 0 = p0, 1 = p1, 2 = done
  };
  if (seg->isDead()) return;
  seg->tagDead();
  std::vector<Frame> stack = {{seg, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.end == 2) {
      stack.pop_back();
      continue;
    }
    Node* end = f.end == 0 ? f.seg->p0 : f.seg->p1;
    ++f.end;
    end->removeLink(f.seg);
    if (end->segments.size() == 1 && !end->segments[0]->isDead()) {
      Segment* next = end->segments[0];
      next->tagDead();
      stack.push_back({next, 0});
    }
  }
}

void Geom::removeDeadSegments() {
  size_t n = segments.size();
  for (size_t i = 0; i < n;) {
    const Segment* s = segments[i];
    if (!s->p0 || !s->p1 || s->inPoly == 0) {
      segments[i] = segments[n - 1];
      --n;
    } else {
      ++i;
    }
  }
  segments.resize(n);
}

void Geom::removeUnusedNodes() {
  if (nodes.empty()) return;
  std::vector<bool> used(nodes.size(), false);
  auto mark = [&](const Node* n) {
    if (n && n->nodeId >= 0 && static_cast<size_t>(n->nodeId) < used.size() && nodes[n->nodeId] == n)
      used[n->nodeId] = true;
  };
  for (const Segment* s : segments) {
    mark(s->p0);
    mark(s->p1);
    mark(s->ctrl);
  }
  newPid = origPointCount;
  size_t write = static_cast<size_t>(origNodeCount);
  const size_t end = nodes.size();
  for (size_t j = static_cast<size_t>(origNodeCount); j < end; ++j) {
    if (!used[j]) continue;
    Node* n = nodes[j];
    n->oid = newPid++;
    n->nodeId = static_cast<int>(write);
    nodes[write++] = n;
  }
  nodes.resize(write);
}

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

std::vector<std::vector<Segment*>> Geom::getIslandSegments() const {
  std::vector<std::vector<Segment*>> islands(static_cast<size_t>(std::max(islandCount, 0)));
  for (Segment* s : segments) {
    const int island = s->p0 ? s->p0->island : -1;
    if (island < 0) continue;
    if (island >= islandCount) throw std::runtime_error("HUH - bad island count");
    islands[island].push_back(s);
  }
  return islands;
}

void Geom::tagIslandDead(const std::vector<Segment*>& list) {
  for (Segment* s : list) s->tagDead();
}

double Geom::outlineOrientation(const Outline& outline) {
  // The vertices sit at the even indices; a list without its last control
  // entry still runs from its last vertex back to the first.
  double sum = 0;
  const size_t vertices = (outline.size() + 1) / 2;
  for (size_t k = 0; k < vertices; ++k) {
    const Node* a = outline[2 * k];
    const Node* b = outline[2 * ((k + 1) % vertices)];
    sum += a->x * b->y - a->y * b->x;
  }
  return sum;
}

void Geom::dump() const {
  using nme::formatNumber;
  for (const Node* n : nodes)
    if (n) trace(std::to_string(n->oid) + "] " + formatNumber(n->x) + "," + formatNumber(n->y));
  for (const Segment* s : segments) trace(s->toString());
}

void Geom::dumpOutline(const std::string& title, const Outline& outline) const {
  std::string line = title + " ";
  for (size_t i = 0; i < outline.size(); i += 2)
    if (outline[i]) line += outline[i]->toString();
  trace(line);
}

std::unique_ptr<Geom> Geom::clone() const {
  auto copy = std::make_unique<Geom>();
  copy->origPointCount = origPointCount;
  copy->origNodeCount = origNodeCount;
  copy->calculatedTo = calculatedTo;
  copy->islandCount = islandCount;
  copy->newPid = newPid;
  // Listed nodes are found by their index (nodeId); others, if any, by address.
  std::vector<Node*> byIndex(nodes.size(), nullptr);
  std::unordered_map<const Node*, Node*> unlisted;
  auto mapNode = [&](const Node* n) -> Node* {
    if (!n) return nullptr;
    const bool listed = n->nodeId >= 0 && static_cast<size_t>(n->nodeId) < nodes.size() && nodes[n->nodeId] == n;
    Node*& slot = listed ? byIndex[n->nodeId] : unlisted[n];
    if (!slot) {
      slot = copy->store_.makeNode(*n, n->oid, n->nodeId, n->isControl());
      slot->island = n->island;
    }
    return slot;
  };
  copy->nodes.reserve(nodes.size());
  for (const Node* n : nodes) copy->nodes.push_back(mapNode(n));
  std::unordered_map<const Segment*, Segment*> segMap;
  segMap.reserve(segments.size() * 2);
  auto mapSegment = [&](const Segment* s) -> Segment* {
    Segment*& slot = segMap[s];
    if (!slot) {
      slot = copy->store_.makeSegment(mapNode(s->p0), mapNode(s->p1), mapNode(s->ctrl));
      slot->inPoly = s->inPoly;
      slot->id = s->id;
      slot->minX = s->minX, slot->minY = s->minY, slot->maxX = s->maxX, slot->maxY = s->maxY;
    }
    return slot;
  };
  copy->segments.reserve(segments.size());
  for (const Segment* s : segments) copy->segments.push_back(mapSegment(s));
  // Node lists may also hold segments that are not in the live list.
  for (size_t i = 0; i < nodes.size(); ++i) {
    Node* c = copy->nodes[i];
    c->segments.reserve(nodes[i]->segments.size());
    for (const Segment* s : nodes[i]->segments) c->segments.push_back(mapSegment(s));
  }
  return copy;
}

}  // namespace pnd::paint
