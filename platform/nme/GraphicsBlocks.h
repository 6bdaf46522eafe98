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

#include <optional>
#include <vector>

#include "platform/nme/Graphics.h"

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

}  // namespace nme::render
