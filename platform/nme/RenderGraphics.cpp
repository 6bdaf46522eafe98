// Recorded vector commands on cairo (grouped by GraphicsBlocks).

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/nme/GraphicsBlocks.h"
#include "platform/nme/RenderInternal.h"
#include "platform/nme/Tilesheet.h"

namespace nme::render {

void setMatrix(cairo_t* cr, const Matrix& m) {
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.tx, m.ty);
  cairo_set_matrix(cr, &cm);
}

void setSourceColour(cairo_t* cr, uint32_t rgb, double alpha, const ColorTransform& ct) {
  auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  double r = unit((((rgb >> 16) & 0xFF) * ct.redMultiplier + ct.redOffset) / 255);
  double g = unit((((rgb >> 8) & 0xFF) * ct.greenMultiplier + ct.greenOffset) / 255);
  double b = unit(((rgb & 0xFF) * ct.blueMultiplier + ct.blueOffset) / 255);
  double a = unit(alpha * ct.alphaMultiplier + ct.alphaOffset / 255);
  cairo_set_source_rgba(cr, r, g, b, a);
}

namespace {

void replay(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  for (const PathOp& op : path) {
    switch (op.kind) {
      case PathOp::Move: cairo_move_to(cr, op.a, op.b); break;
      case PathOp::Line: cairo_line_to(cr, op.a, op.b); break;
      case PathOp::Rect: cairo_rectangle(cr, op.a, op.b, op.c, op.d); break;
      case PathOp::Circle:
        cairo_new_sub_path(cr);
        cairo_arc(cr, op.a, op.b, op.c, 0, 2 * M_PI);
        cairo_close_path(cr);
        break;
    }
  }
}

// Cairo keeps device coordinates in 24.8 fixed point: geometry reaching
// beyond this box is clipped to it in device space first (rings by
// Sutherland-Hodgman, which keeps the even-odd inside within the box; lines
// segment by segment), so huge coordinates neither wrap nor stall cairo.

struct DPt {
  double x, y;
};
using Ring = std::vector<DPt>;

// The device bounds of a path stay within the box.
bool withinLimit(const Path& path, const Matrix& m) {
  const double sx = std::abs(m.a) + std::abs(m.c), sy = std::abs(m.b) + std::abs(m.d);
  for (const PathOp& op : path) {
    double x0 = op.a, y0 = op.b, x1 = op.a, y1 = op.b;
    if (op.kind == PathOp::Rect) x1 += op.c, y1 += op.d;
    double pad = op.kind == PathOp::Circle ? op.c : 0;
    for (double x : {x0, x1})
      for (double y : {y0, y1}) {
        double dx, dy;
        m.apply(x, y, dx, dy);
        if (!(std::abs(dx) + pad * sx < kDeviceLimit && std::abs(dy) + pad * sy < kDeviceLimit)) return false;
      }
  }
  return true;
}

// The path in device space as rings (closed) and polylines (open).
void toDevice(const Path& path, const Matrix& m, std::vector<Ring>& rings, std::vector<Ring>& lines) {
  auto dev = [&m](double x, double y) {
    DPt p;
    m.apply(x, y, p.x, p.y);
    return p;
  };
  for (const PathOp& op : path) {
    switch (op.kind) {
      case PathOp::Move: lines.push_back({dev(op.a, op.b)}); break;
      case PathOp::Line:
        if (lines.empty()) lines.push_back({dev(op.a, op.b)});
        else lines.back().push_back(dev(op.a, op.b));
        break;
      case PathOp::Rect:
        rings.push_back({dev(op.a, op.b), dev(op.a + op.c, op.b), dev(op.a + op.c, op.b + op.d),
                         dev(op.a, op.b + op.d)});
        break;
      case PathOp::Circle: {
        const double scale = std::sqrt(std::abs(m.a * m.d - m.b * m.c)) * op.c;
        const int n = int(std::clamp(M_PI * std::sqrt(scale / 0.2), 16.0, 65536.0));
        Ring r;
        for (int i = 0; i < n; ++i) {
          double t = 2 * M_PI * i / n;
          r.push_back(dev(op.a + op.c * std::cos(t), op.b + op.c * std::sin(t)));
        }
        rings.push_back(std::move(r));
        break;
      }
    }
  }
}

// Sutherland-Hodgman against the box, one edge at a time.
Ring clipRing(const Ring& in) {
  Ring cur = in;
  for (int edge = 0; edge < 4 && !cur.empty(); ++edge) {
    const int axis = edge % 2;
    const double limit = edge < 2 ? -kDeviceLimit : kDeviceLimit;
    auto coord = [axis](const DPt& p) { return axis ? p.y : p.x; };
    auto inside = [&](const DPt& p) { return edge < 2 ? coord(p) >= limit : coord(p) <= limit; };
    Ring out;
    for (size_t i = 0; i < cur.size(); ++i) {
      const DPt& a = cur[i];
      const DPt& b = cur[(i + 1) % cur.size()];
      if (inside(a)) out.push_back(a);
      if (inside(a) != inside(b)) {
        double t = (limit - coord(a)) / (coord(b) - coord(a));
        DPt p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        (axis ? p.y : p.x) = limit;  // exact on the edge
        out.push_back(p);
      }
    }
    cur = std::move(out);
  }
  return cur;
}

// Cohen-Sutherland: the part of the segment inside the box, if any.  The
// clipped coordinate is set to the limit exactly, so segments far longer
// than the box keep their precision.
bool clipSegment(DPt& a, DPt& b) {
  auto code = [](const DPt& p) {
    return (p.x < -kDeviceLimit ? 1 : 0) | (p.x > kDeviceLimit ? 2 : 0) | (p.y < -kDeviceLimit ? 4 : 0) |
           (p.y > kDeviceLimit ? 8 : 0);
  };
  for (int round = 0; round < 8; ++round) {
    int ca = code(a), cb = code(b);
    if (!(ca | cb)) return true;
    if (ca & cb) return false;
    DPt& p = ca ? a : b;
    const DPt& q = ca ? b : a;
    const int c = ca ? ca : cb;
    if (c & 3) {
      const double x = (c & 1) ? -kDeviceLimit : kDeviceLimit;
      p.y = p.y + (q.y - p.y) * ((x - p.x) / (q.x - p.x));
      p.x = x;
    } else {
      const double y = (c & 4) ? -kDeviceLimit : kDeviceLimit;
      p.x = p.x + (q.x - p.x) * ((y - p.y) / (q.y - p.y));
      p.y = y;
    }
  }
  return false;
}

// Sets the clipped path in device space (cr's matrix left at identity).
void replayClipped(cairo_t* cr, const Path& path, const Matrix& m, bool asFill) {
  std::vector<Ring> rings, lines;
  toDevice(path, m, rings, lines);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  if (asFill)
    for (Ring& l : lines) rings.push_back(std::move(l));  // a fill closes every subpath
  for (const Ring& r : rings) {
    Ring c = clipRing(r);
    if (c.size() < 2) continue;
    cairo_move_to(cr, c[0].x, c[0].y);
    for (size_t i = 1; i < c.size(); ++i) cairo_line_to(cr, c[i].x, c[i].y);
    cairo_close_path(cr);
  }
  if (asFill) return;
  for (const Ring& l : lines)
    for (size_t i = 1; i < l.size(); ++i) {
      DPt a = l[i - 1], b = l[i];
      if (!clipSegment(a, b)) continue;
      cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
    }
}

class Painter : public GraphicsBlocks {
 public:
  Painter(cairo_t* cr, const Matrix& m, const ColorTransform& ct) : cr_(cr), m_(m), ct_(ct) {}

 private:
  void onTiles(const gfx::DrawTiles& t) override {
    const bool fixed = t.flags & TILE_FIXED_SIZE;
    if (fixed && blitFixedTiles(cr_, t, m_, ct_)) return;
    const BitmapData& bitmap = *t.sheet->bitmap();
    if (fixed) cairo_identity_matrix(cr_);
    else setMatrix(cr_, m_);
    // Fixed-size tiles stand on whole device pixels: each is shown as
    // drawn, and cairo copies it without resampling.
    forEachTile(t, m_, [&](const Rectangle& r, double x, double y) {
      drawBitmapRegion(cr_, bitmap, IntBox{int(r.x), int(r.y), int(r.width), int(r.height)}, x, y, t.smooth, ct_);
      return true;
    });
  }

  // Fills the block's rings, then strokes its lines.
  void onBlock(const gfx::BeginFill* fill, const Path& fillPath, const std::vector<StrokeRun>& strokes) override {
    if (fill && !fillPath.empty()) {
      setMatrix(cr_, m_);
      if (withinLimit(fillPath, m_)) replay(cr_, fillPath);
      else replayClipped(cr_, fillPath, m_, true);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
      setSourceColour(cr_, fill->colour, fill->alpha, ct_);
      cairo_fill(cr_);
    }
    for (const StrokeRun& s : strokes) {
      if (s.path.empty()) continue;
      setMatrix(cr_, m_);
      const bool plain = withinLimit(s.path, m_);
      if (plain) replay(cr_, s.path);
      else replayClipped(cr_, s.path, m_, false);
      if (s.style.thickness == 0) {
        // A hairline: one device pixel whatever the scale.
        cairo_identity_matrix(cr_);
        cairo_set_line_width(cr_, 1);
      } else if (plain) {
        cairo_set_line_width(cr_, s.style.thickness);
      } else {
        // Clipped in device space: the width scaled by the mean scale.
        const double w = s.style.thickness * std::sqrt(std::abs(m_.a * m_.d - m_.b * m_.c));
        cairo_set_line_width(cr_, std::isfinite(w) ? std::min(w, kDeviceLimit) : kDeviceLimit);
      }
      cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
      setSourceColour(cr_, s.style.colour, s.style.alpha, ct_);
      cairo_stroke(cr_);
    }
  }

  cairo_t* cr_;
  Matrix m_;
  ColorTransform ct_;
};

}  // namespace

void drawGraphics(cairo_t* cr, const Graphics& g, const Matrix& m, const ColorTransform& ct) {
  if (g.empty() || !m.isUsable()) return;
  cairo_save(cr);
  Painter(cr, m, ct).walk(g);
  cairo_restore(cr);
}

}  // namespace nme::render
