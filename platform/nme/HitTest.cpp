/*
 * Finds the object under a stage point by walking the display tree with the same matrices that
 * place it. hitContent checks the clips of the root's ancestors, then hitLeaf descends, composing
 * each child's matrix with its parent's, and asks ownContentHit about the object itself once its
 * children have missed. Vector graphics are answered by GraphicsHit, which receives the grouped
 * blocks of GraphicsBlocks. mouseTarget starts from the leaf found and climbs to the object that
 * should receive the event.
 */
#include "platform/nme/HitTest.h"

#include <algorithm>
#include <cmath>

#include "platform/nme/Bitmap.h"
#include "platform/nme/GraphicsBlocks.h"
#include "platform/nme/Shape.h"
#include "platform/nme/TextField.h"

namespace nme {
namespace {

// Projects the point on the segment and clamps to its ends. For (0,0)-(10,0), the point (5,3) has
// t = 0.5 and distance 3; (14,3) has t = 1.4, clamped to 1, and distance 5. A segment of no length
// has t = 0, which avoids dividing by zero.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// One graphics' content at a point: p in stage space, local in the graphics'
// space, m from the graphics' space to the stage.
class GraphicsHit : public render::GraphicsBlocks {
 public:
  GraphicsHit(const Matrix& m, double px, double py) : m_(m), px_(px), py_(py) {
    // hitLeaf has already turned away matrices that are not usable, so the inverse exists here.
    Matrix inv = m;
    inv.invert();
    inv.apply(px, py, lx_, ly_);
    // The square root of the area factor serves as one scale for lengths: scaling by 2 and 8 gives
    // 4.
    scale_ = std::sqrt(std::abs(m.a * m.d - m.b * m.c));
  }
  bool hit = false;

 private:
  void onBlock(const gfx::BeginFill* fill, const render::Path& path,
               const std::vector<render::StrokeRun>& strokes) override {
    // walk() cannot be stopped midway, so blocks after a hit are passed over here.
    if (hit) return;
    if (fill && insideEvenOdd(path)) {
      hit = true;
      return;
    }
    for (const render::StrokeRun& s : strokes) {
      // At least half a pixel each side, so thin lines can be hit: thickness 0.4 at scale 1 gives
      // 0.5, thickness 3 at scale 2 gives 3.
      double half = s.style.thickness == 0 ? 0.5 : std::max(0.5, s.style.thickness * scale_ / 2);
      if (onLine(s.path, half)) {
        hit = true;
        return;
      }
    }
  }

  void onTiles(const gfx::DrawTiles& t) override {
    if (hit || !(t.flags & TILE_MOUSE_ENABLE)) return;
    // Fixed-size tiles stand in device pixels: compare the stage point.
    const bool fixed = t.flags & TILE_FIXED_SIZE;
    const double qx = fixed ? px_ : lx_, qy = fixed ? py_ : ly_;
    render::forEachTile(t, m_, [&](const Rectangle& r, double x, double y) {
      // Left and top edges belong to the tile, right and bottom ones do not, so tiles that abut
      // never both claim a point. Returning false ends the loop at the first hit.
      hit = qx >= x && qy >= y && qx < x + r.width && qy < y + r.height;
      return !hit;
    });
  }

  // Even-odd: the point is inside when an odd number of rings hold it.
  bool insideEvenOdd(const render::Path& path) const {
    bool inside = false;
    double startX = 0, startY = 0, lastX = 0, lastY = 0;
    bool ringOpen = false;
    auto edge = [&](double ax, double ay, double bx, double by) {
      // Counts edges crossed by a ray to the right of the point. Testing > at both ends counts a
      // vertex level with the point once where the outline passes through, and skips horizontal
      // edges, so by - ay is not zero. In the square 0..10 the point (5,5) crosses only the edge
      // at x = 10 and is inside.
      if ((ay > ly_) != (by > ly_) && lx_ < ax + (ly_ - ay) * (bx - ax) / (by - ay)) inside = !inside;
    };
    auto closeRing = [&] {
      // The edge back to the ring's start is not in the path; without it an outline left open
      // would be miscounted.
      if (ringOpen) edge(lastX, lastY, startX, startY);
      ringOpen = false;
    };
    for (const render::PathOp& op : path) {
      switch (op.kind) {
        case render::PathOp::Move:
          closeRing();
          startX = lastX = op.a, startY = lastY = op.b, ringOpen = true;
          break;
        case render::PathOp::Line:
          if (!ringOpen) startX = lastX, startY = lastY, ringOpen = true;
          edge(lastX, lastY, op.a, op.b);
          lastX = op.a, lastY = op.b;
          break;
        case render::PathOp::Rect: {
          closeRing();
          // Width and height may be negative: x = 10 with width -4 covers 6..10.
          double x0 = std::min(op.a, op.a + op.c), x1 = std::max(op.a, op.a + op.c);
          double y0 = std::min(op.b, op.b + op.d), y1 = std::max(op.b, op.b + op.d);
          // Toggles instead of setting, so a rectangle within another ring cuts a hole.
          if (lx_ >= x0 && lx_ < x1 && ly_ >= y0 && ly_ < y1) inside = !inside;
          break;
        }
        case render::PathOp::Circle:
          closeRing();
          if (std::hypot(lx_ - op.a, ly_ - op.b) <= op.c) inside = !inside;
          break;
      }
    }
    closeRing();
    return inside;
  }

  // Within `half` stage pixels of the path's lines.
  bool onLine(const render::Path& path, double half) const {
    auto near = [&](double ax, double ay, double bx, double by) {
      double sax, say, sbx, sby;
      // Both ends go to the stage first, because `half` is in stage pixels.
      m_.apply(ax, ay, sax, say);
      m_.apply(bx, by, sbx, sby);
      return segmentDistance(px_, py_, sax, say, sbx, sby) <= half;
    };
    double lastX = 0, lastY = 0;
    for (const render::PathOp& op : path) {
      switch (op.kind) {
        case render::PathOp::Move: lastX = op.a, lastY = op.b; break;
        case render::PathOp::Line:
          if (near(lastX, lastY, op.a, op.b)) return true;
          lastX = op.a, lastY = op.b;
          break;
        case render::PathOp::Rect: {
          const double x1 = op.a + op.c, y1 = op.b + op.d;
          if (near(op.a, op.b, x1, op.b) || near(x1, op.b, x1, y1) || near(x1, y1, op.a, y1) ||
              near(op.a, y1, op.a, op.b))
            return true;
          break;
        }
        case render::PathOp::Circle:
          // Distance from the outline, not the centre: radius 10, a point 12 away and scale 2 give
          // 4 stage pixels.
          if (std::abs(std::hypot(lx_ - op.a, ly_ - op.b) - op.c) * scale_ <= half) return true;
          break;
      }
    }
    return false;
  }

  Matrix m_;
  double px_, py_, lx_ = 0, ly_ = 0, scale_ = 1;
};

bool graphicsHit(const Graphics& g, const Matrix& m, double x, double y) {
  // Spares the matrix inversion for objects that draw nothing.
  if (g.empty()) return false;
  GraphicsHit h(m, x, y);
  h.walk(g);
  return h.hit;
}

bool ownContentHit(const DisplayObject& o, const Matrix& m, double x, double y) {
  if (auto* shape = dynamic_cast<const Shape*>(&o)) return graphicsHit(shape->graphics, m, x, y);
  if (auto* sprite = dynamic_cast<const Sprite*>(&o)) return graphicsHit(sprite->graphics, m, x, y);
  if (auto* bitmap = dynamic_cast<const Bitmap*>(&o)) {
    const BitmapDataRef data = bitmap->bitmapData;
    // A bitmap object without pixels has no area to hit.
    if (!data) return false;
    Matrix inv = m;
    inv.invert();
    double lx, ly;
    inv.apply(x, y, lx, ly);
    return lx >= 0 && ly >= 0 && lx < data->width() && ly < data->height();
  }
  if (auto* text = dynamic_cast<const TextField*>(&o)) {
    Matrix inv = m;
    inv.invert();
    double lx, ly;
    inv.apply(x, y, lx, ly);
    return lx >= 0 && ly >= 0 && lx < text->width() && ly < text->height();
  }
  // Objects of other kinds can be hit only through their children.
  return false;
}

// Whether the stage point lies inside the object's clip (always without one).
bool insideClip(const DisplayObject& o, const Matrix& m, double x, double y) {
  if (!o.clip) return true;
  Matrix inv = m;
  inv.invert();
  double lx, ly;
  inv.apply(x, y, lx, ly);
  const Rectangle& c = *o.clip;
  return lx >= c.x && ly >= c.y && lx < c.x + c.width && ly < c.y + c.height;
}

const DisplayObject* hitLeaf(const DisplayObject& o, const Matrix& m, double x, double y) {
  // The usable check comes first since insideClip inverts m. A miss here rules out the children as
  // well, as the clip covers them too.
  if (!m.isUsable() || !insideClip(o, m, x, y)) return nullptr;
  if (auto* container = dynamic_cast<const DisplayObjectContainer*>(&o)) {
    const std::vector<DisplayObjectRef> children = container->children();
    // Later children lie on top, so the search runs backwards and the first hit wins.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const DisplayObject& child = **it;
      if (!child.visible || !child.hasUsablePlacement()) continue;
      Matrix cm = child.localMatrix();
      // The child's own placement applies first, then the parent's: a child at x = 5 under a scale
      // of 2 and an offset of 10 stands at 20.
      cm.concat(m);
      if (const DisplayObject* hit = hitLeaf(child, cm, x, y)) return hit;
    }
  }
  return ownContentHit(o, m, x, y) ? &o : nullptr;
}

DisplayObjectRef refOf(const DisplayObject* o) {
  // The cast is needed to get a reference to a non-const object. An object that no shared pointer
  // owns gives null.
  return o ? const_cast<DisplayObject*>(o)->weak_from_this().lock() : nullptr;
}

// The matrix from the object's space to the space of its root's parent.
Matrix rootedMatrix(const DisplayObject& o) { return o.concatenatedMatrix(); }

}  // namespace

DisplayObjectRef hitContent(const DisplayObject& root, double stageX, double stageY) {
  if (!root.visible) return nullptr;
  // An ancestor's clip cuts the root too.
  for (const DisplayObject* a = root.parent(); a; a = a->parent())
    if (a->clip && !insideClip(*a, rootedMatrix(*a), stageX, stageY)) return nullptr;
  return refOf(hitLeaf(root, rootedMatrix(root), stageX, stageY));
}

bool hitTestPoint(const DisplayObject& object, double stageX, double stageY) {
  // Any content hit counts; mouseEnabled and mouseChildren play no part.
  return hitContent(object, stageX, stageY) != nullptr;
}

DisplayObjectRef mouseTarget(const DisplayObjectRef& root, double stageX, double stageY) {
  if (!root) return nullptr;
  DisplayObjectRef leaf = hitContent(*root, stageX, stageY);
  if (!leaf) return root;
  const DisplayObject* target = leaf.get();
  // The highest container with mouseChildren off takes the hit.
  for (const DisplayObject* a = leaf->parent(); a; a = a->parent()) {
    // No break on a match, so a higher container replaces a lower one: with mouseChildren off on
    // both a parent and its grandparent, the grandparent wins.
    if (auto* c = dynamic_cast<const DisplayObjectContainer*>(a); c && !c->mouseChildren) target = a;
    // Comes after the test, so the root itself may take the hit but nothing above it can.
    if (a == root.get()) break;
  }
  // Objects that cannot be targets pass the hit to their parent.
  while (target != root.get() && (!target->isInteractive() || !target->mouseEnabled)) {
    const DisplayObject* up = target->parent();
    if (!up) break;
    target = up;
  }
  return refOf(target);
}

}  // namespace nme
