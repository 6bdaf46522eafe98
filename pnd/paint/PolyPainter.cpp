#include "pnd/paint/PolyPainter.h"

#include <cmath>
#include <numbers>

#include "platform/io/Trace.h"
#include "platform/nme/Stage.h"

namespace pnd::paint {

void PolyPainter::onMouseDown(const nme::Point& pos, double r1, double r2) {
  r1_ = r1;
  r2_ = r2;
  last_ = pos;
  brush_ = {{r1, 0}, {r2, r2}, {0, r1}, {-r2, r2}, {-r1, 0}, {-r2, -r2}, {0, -r1}, {r2, -r2}};
  geom_ = std::make_unique<Geom>();
  lastCommands_.reset();
  frameScale_ = std::isfinite(r1) && r1 > 0 ? std::exp2(std::round(std::log2(10 / r1))) : 1;
  if (!std::isfinite(frameScale_) || frameScale_ == 0) frameScale_ = 1;
  addBlob(pos, &last_);
  last_ = pos;
}

void PolyPainter::onMouseMove(const nme::Point& pos) {
  if (!geom_ || brush_.empty()) return;  // no stroke held
  const nme::Point prev = last_;
  if (addBlob(pos, &prev)) last_ = pos;
}

std::vector<nme::Point> PolyPainter::blob(const nme::Point& pos, const nme::Point* prev) const {
  std::vector<nme::Point> vertices;
  if (brush_.size() != 8) return vertices;  // no stroke: no brush
  if (!prev || (pos.x == prev->x && pos.y == prev->y)) {
    for (const nme::Point& b : brush_) vertices.emplace_back(pos.x + b.x, pos.y + b.y);
    return vertices;
  }
  const double dx = pos.x - prev->x, dy = pos.y - prev->y;
  double angle = std::atan2(dy, dx);
  if (angle < 0) angle += 2 * std::numbers::pi;
  // A position that is not a number has no direction; converting its NaN
  // octant to an integer would be undefined.  Its vertices are not finite
  // either, so the merge refuses the piece.
  const double octant = std::floor(angle * 8 / (2 * std::numbers::pi) + 0.5);
  const int c = std::isfinite(octant) ? static_cast<int>(octant) & 7 : 0;
  const int lo = (c - 2) & 7, hi = (c + 2) & 7;
  vertices.emplace_back(prev->x + brush_[lo].x, prev->y + brush_[lo].y);
  const nme::Point& b0 = brush_[lo];
  const nme::Point& b1 = brush_[(lo + 1) & 7];
  const double ex = b1.x - b0.x, ey = b1.y - b0.y;
  // "Tiny" is measured in the brush's frame, like the merge's thresholds:
  // in image coordinates every move at a high zoom would count as tiny and
  // the band would come out with a saw-tooth along both sides.
  int first = 0, end = 5;
  if (std::fabs(ex * dy - ey * dx) * frameScale_ * frameScale_ < 0.01) first = 1, end = 4;
  for (int j = first; j < end; ++j) {
    const nme::Point& b = brush_[(j + lo) & 7];
    vertices.emplace_back(pos.x + b.x, pos.y + b.y);
  }
  vertices.emplace_back(prev->x + brush_[hi].x, prev->y + brush_[hi].y);
  return vertices;
}

nme::Point PolyPainter::toFrame(const nme::Point& p) const {
  return {p.x * frameScale_, p.y * frameScale_};
}

std::vector<nme::PointRef> PolyPainter::regionPoints() const {
  std::vector<nme::PointRef> pts = geom_->getNewPoints();
  for (nme::PointRef& p : pts)
    if (p) p = nme::Point::make(p->x / frameScale_, p->y / frameScale_);
  return pts;
}

bool PolyPainter::addBlob(const nme::Point& pos, const nme::Point* prev) {
  std::vector<nme::Point> vertices = blob(pos, prev);
  for (nme::Point& v : vertices) v = toFrame(v);
  PointList list;
  for (const nme::Point& v : vertices) list.insert(list.end(), {&v, nullptr});
  // The region before this piece: a failed merge leaves a broken graph, and
  // every later piece would merge into it.
  std::unique_ptr<Geom> before = geom_->clone();
  try {
    lastCommands_ = geom_->addPoly(list, true);
  } catch (const std::exception& e) {
    corvane::io::trace(std::string("Paint merge failed: ") + e.what());
    geom_ = std::move(before);
    return false;
  }
  rebuild();
  return true;
}

void PolyPainter::rebuild() {
  graphics.clear();
  if (lastCommands_ && geom_) {
    graphics.lineStyle(0, 0x000000);
    graphics.beginFill(0x00FF00, 0.25);
    const std::vector<nme::PointRef> pts = regionPoints();
    const std::vector<int>& cmds = *lastCommands_;
    auto at = [&](size_t k) -> const nme::Point* {
      if (k >= cmds.size() || cmds[k] < 0 || static_cast<size_t>(cmds[k]) >= pts.size()) return nullptr;
      return pts[cmds[k]].get();
    };
    for (size_t k = 0; k < cmds.size();) {
      const int code = cmds[k++];
      if (code == Path::MOVE || code == Path::LINE) {
        const nme::Point* p = at(k++);
        if (!p) continue;
        if (code == Path::MOVE)
          graphics.moveTo(p->x, p->y);
        else
          graphics.lineTo(p->x, p->y);
      } else {
        corvane::io::trace("Unknown other:" + std::to_string(code));
      }
    }
  }
  if (nme::Stage* s = stage()) s->invalidate();
}

std::optional<std::vector<Polygon>> PolyPainter::onMouseUp() const {
  if (!lastCommands_ || !geom_) return std::nullopt;
  const std::vector<nme::PointRef> pts = regionPoints();
  if (pts.size() <= 2) return std::nullopt;
  std::vector<Polygon> polygons;
  const std::vector<int>& cmds = *lastCommands_;
  for (size_t k = 0; k + 1 < cmds.size(); k += 2) {
    const int code = cmds[k];
    const int id = cmds[k + 1];
    if (id < 0 || static_cast<size_t>(id) >= pts.size()) continue;
    if (code == Path::MOVE)
      polygons.push_back({pts[id]});
    else if (code == Path::LINE && !polygons.empty())
      polygons.back().push_back(pts[id]);
  }
  return polygons;
}

void PolyPainter::clear() {
  graphics.clear();
  geom_.reset();
  lastCommands_.reset();
  brush_.clear();
  if (nme::Stage* s = stage()) s->invalidate();
}

}  // namespace pnd::paint
