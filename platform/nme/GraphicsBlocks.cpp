/*
 * Replays recorded commands as a small state machine and hands them on in drawing order. Each
 * overload of on() updates the pen, the current fill or the current line; shapes and segments
 * gather in one fill path and a list of stroke runs. flush() passes the gathered block to onBlock
 * and empties it, and runs wherever the order could otherwise be lost: at a fill's start and end,
 * before tiles and after the last command.
 */
#include "platform/nme/GraphicsBlocks.h"

#include <cmath>
#include <initializer_list>
#include <variant>

namespace nme::render {
namespace {

bool finite(std::initializer_list<double> vs) {
  for (double v : vs)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

void GraphicsBlocks::walk(const Graphics& g) {
  // State left from an earlier walk is dropped, so one object can walk several times.
  fill_.reset();
  fillPath_.clear();
  fillOpen_ = false;
  line_ = gfx::LineStyle{0, 0, 1};
  lineOn_ = false;
  strokes_.clear();
  strokeOpen_ = false;
  penX_ = penY_ = 0;
  for (const GraphicsCommand& c : g.commands()) std::visit([this](const auto& cmd) { on(cmd); }, c);
  flush();
}

void GraphicsBlocks::on(const gfx::LineStyle& s) {
  line_ = s;
  lineOn_ = std::isfinite(s.thickness) && s.thickness >= 0 && std::isfinite(s.alpha);
  // The next line drawn starts a new run; runs already gathered keep their own copy of the old
  // style.
  strokeOpen_ = false;
}

void GraphicsBlocks::on(const gfx::BeginFill& f) {
  // Must come before fill_ changes, or the gathered shapes would be reported with the new fill.
  flush();
  fill_ = f;
  fillOpen_ = false;
}

void GraphicsBlocks::on(const gfx::EndFill&) {
  flush();
  fill_.reset();
}

void GraphicsBlocks::on(const gfx::MoveTo& p) {
  if (!finite({p.x, p.y})) return;
  penX_ = p.x, penY_ = p.y;
  if (fill_) fillPath_.push_back({PathOp::Move, p.x, p.y}), fillOpen_ = true;
  if (lineOn_) stroke().path.push_back({PathOp::Move, p.x, p.y});
}

void GraphicsBlocks::on(const gfx::LineTo& p) {
  if (!finite({p.x, p.y})) return;
  if (fill_) {
    // After a closed shape or a flush no ring is open, so the new one starts at the pen: after a
    // rectangle at (10, 10) that is (10, 10).
    if (!fillOpen_) fillPath_.push_back({PathOp::Move, penX_, penY_}), fillOpen_ = true;
    fillPath_.push_back({PathOp::Line, p.x, p.y});
  }
  if (lineOn_) {
    StrokeRun& s = stroke();
    if (s.path.empty()) s.path.push_back({PathOp::Move, penX_, penY_});
    s.path.push_back({PathOp::Line, p.x, p.y});
  }
  penX_ = p.x, penY_ = p.y;
}

void GraphicsBlocks::on(const gfx::DrawRect& r) {
  if (!finite({r.x, r.y, r.width, r.height})) return;
  closedShape({PathOp::Rect, r.x, r.y, r.width, r.height}, r.x, r.y);
}

void GraphicsBlocks::on(const gfx::DrawCircle& c) {
  if (!finite({c.x, c.y, c.radius}) || c.radius <= 0) return;
  closedShape({PathOp::Circle, c.x, c.y, c.radius}, c.x + c.radius, c.y);
}

void GraphicsBlocks::on(const gfx::DrawTiles& t) {
  // fill_ stays set, so shapes drawn after the tiles form another block with the same fill.
  flush();
  if (t.sheet) onTiles(t);
}

// A rectangle or circle: a closed ring of the fill and of the line.
void GraphicsBlocks::closedShape(const PathOp& op, double endX, double endY) {
  if (fill_) fillPath_.push_back(op), fillOpen_ = false;
  if (lineOn_) stroke().path.push_back(op);
  penX_ = endX, penY_ = endY;
}

StrokeRun& GraphicsBlocks::stroke() {
  if (!strokeOpen_ || strokes_.empty()) strokes_.push_back(StrokeRun{line_, {}}), strokeOpen_ = true;
  return strokes_.back();
}

void GraphicsBlocks::flush() {
  bool anyStroke = false;
  for (const StrokeRun& s : strokes_) anyStroke |= !s.path.empty();
  if ((fill_ && !fillPath_.empty()) || anyStroke) onBlock(fill_ ? &*fill_ : nullptr, fillPath_, strokes_);
  fillPath_.clear();
  fillOpen_ = false;
  strokes_.clear();
  strokeOpen_ = false;
}

}  // namespace nme::render
