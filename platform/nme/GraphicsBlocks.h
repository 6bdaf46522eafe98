#pragma once
// Recorded vector commands grouped the way they are drawn and hit.
//
// A fill block runs from `beginFill` to `endFill` (or the next `beginFill`,
// or the end of the commands, where an open fill is closed).  Its rings are
// filled by the even-odd rule, then the lines drawn during the block are
// stroked over it, each run with the line style it was drawn with.  Lines
// drawn outside a fill block come as a block without fill when the next
// block begins, before tiles, or at the end, so the drawing order holds.
// Commands with coordinates that are not finite are left out.

#include <cmath>
#include <optional>
#include <vector>

#include "platform/nme/Graphics.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Tilesheet.h"

namespace nme::render {

// A path in the graphics' own space.
struct PathOp {
  enum Kind { Move, Line, Rect, Circle } kind;
  double a, b, c = 0, d = 0;  // Move/Line: x, y; Rect: x, y, w, h; Circle: x, y, r
};
using Path = std::vector<PathOp>;

struct StrokeRun {
  gfx::LineStyle style;  // thickness finite and >= 0
  Path path;
};

class GraphicsBlocks {
 public:
  virtual ~GraphicsBlocks() = default;
  // Walks the commands, calling onBlock and onTiles in drawing order.
  void walk(const Graphics& g);

 protected:
  // fill: null for lines outside a fill block.
  virtual void onBlock(const gfx::BeginFill* fill, const Path& fillPath, const std::vector<StrokeRun>& strokes) = 0;
  virtual void onTiles(const gfx::DrawTiles& tiles) = 0;

 private:
  void on(const gfx::LineStyle& s);
  void on(const gfx::BeginFill& f);
  void on(const gfx::EndFill&);
  void on(const gfx::MoveTo& p);
  void on(const gfx::LineTo& p);
  void on(const gfx::DrawRect& r);
  void on(const gfx::DrawCircle& c);
  void on(const gfx::DrawTiles& t);
  void closedShape(const PathOp& op, double endX, double endY);
  StrokeRun& stroke();
  void flush();

  std::optional<gfx::BeginFill> fill_;
  Path fillPath_;
  bool fillOpen_ = false;
  gfx::LineStyle line_{0, 0, 1};
  bool lineOn_ = false;
  std::vector<StrokeRun> strokes_;
  bool strokeOpen_ = false;
  double penX_ = 0, penY_ = 0;
};

// Where the tiles of a `drawTiles` stand, for the renderer and the hit test
// alike: fn(rect, x, y) gets each tile's rectangle in the sheet and its
// top-left corner, in whole device pixels with TILE_FIXED_SIZE (m: the
// graphics' transform to the device), else in the graphics' own space.
// Incomplete triples, coordinates that are not finite and ids that are no
// tile are skipped.  fn answers false to stop.
template <class Fn>
void forEachTile(const gfx::DrawTiles& t, const Matrix& m, Fn&& fn) {
  const bool fixed = t.flags & TILE_FIXED_SIZE;
  for (size_t i = 0; i + 3 <= t.data.size(); i += 3) {
    double x = t.data[i], y = t.data[i + 1];
    if (!std::isfinite(x) || !std::isfinite(y) || !t.sheet->validId(t.data[i + 2])) continue;
    const int id = int(t.data[i + 2]);
    const Point& o = t.sheet->tileOrigin(id);
    if (fixed) {
      m.apply(t.data[i], t.data[i + 1], x, y);
      x = std::round(x - o.x), y = std::round(y - o.y);
    } else {
      x -= o.x, y -= o.y;
    }
    if (!fn(t.sheet->tileRect(id), x, y)) return;
  }
}

}  // namespace nme::render
