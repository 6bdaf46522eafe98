#pragma once
// Vector drawing, recorded as commands that the renderer, the hit test and
// tests read (`commands()`).
//
// A fill left open is closed and filled when the commands are drawn.  Rings
// of one fill combine by the even-odd rule (a ring inside another is a hole).
// Rectangles and circles are closed subpaths of the current fill.  Line
// thickness 0 is a hairline (one device pixel at any scale); above 0 the
// width scales with the accumulated transform.

#include <cstdint>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "platform/nme/Tilesheet.h"

namespace nme {

namespace gfx {
struct LineStyle {
  double thickness;  // NaN: no line
  uint32_t colour;
  double alpha;
  bool operator==(const LineStyle&) const = default;
};
struct BeginFill {
  uint32_t colour;
  double alpha;
  bool operator==(const BeginFill&) const = default;
};
struct EndFill {
  bool operator==(const EndFill&) const = default;
};
struct MoveTo {
  double x, y;
  bool operator==(const MoveTo&) const = default;
};
struct LineTo {
  double x, y;
  bool operator==(const LineTo&) const = default;
};
struct DrawRect {
  double x, y, width, height;
  bool operator==(const DrawRect&) const = default;
};
struct DrawCircle {
  double x, y, radius;
  bool operator==(const DrawCircle&) const = default;
};
// Only well-formed [x, y, id] triples with ids of the sheet are kept.
struct DrawTiles {
  TilesheetRef sheet;
  std::vector<double> data;
  bool smooth;
  int flags;
  bool operator==(const DrawTiles&) const = default;
};
}  // namespace gfx

using GraphicsCommand = std::variant<gfx::LineStyle, gfx::BeginFill, gfx::EndFill, gfx::MoveTo,
                                     gfx::LineTo, gfx::DrawRect, gfx::DrawCircle, gfx::DrawTiles>;

class Graphics {
 public:
  // Drops every command and any open fill.
  void clear() { commands_.clear(); }
  // No argument (NaN thickness): no line from here on.
  void lineStyle(double thickness = std::numeric_limits<double>::quiet_NaN(), uint32_t colour = 0,
                 double alpha = 1) {
    commands_.push_back(gfx::LineStyle{thickness, colour & 0xFFFFFF, alpha});
  }
  void beginFill(uint32_t colour, double alpha = 1) {
    commands_.push_back(gfx::BeginFill{colour & 0xFFFFFF, alpha});
  }
  void endFill() { commands_.push_back(gfx::EndFill{}); }
  void moveTo(double x, double y) { commands_.push_back(gfx::MoveTo{x, y}); }
  void lineTo(double x, double y) { commands_.push_back(gfx::LineTo{x, y}); }
  void drawRect(double x, double y, double width, double height) {
    commands_.push_back(gfx::DrawRect{x, y, width, height});
  }
  void drawCircle(double x, double y, double radius) { commands_.push_back(gfx::DrawCircle{x, y, radius}); }
  // data: [x, y, id]*.  Triples whose id is not a tile of the sheet (negative,
  // past the last, not whole, not finite) and an incomplete last triple are
  // skipped.  A null sheet records nothing.
  void drawTiles(const TilesheetRef& sheet, const std::vector<double>& data, bool smooth = false,
                 int flags = 0);

  const std::vector<GraphicsCommand>& commands() const { return commands_; }
  bool empty() const { return commands_.empty(); }

 private:
  std::vector<GraphicsCommand> commands_;
};

}  // namespace nme
