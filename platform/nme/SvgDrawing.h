#pragma once
// Vector drawings read from SVG text: the subset our own icons use.
//
// Elements: `svg` (viewBox, width, height, preserveAspectRatio "none" or the
// centred "meet"), `g`, `path` (M L H V C S Q T Z, absolute and relative),
// `rect` (rx, ry), `circle`, `ellipse`, `line`, `polygon`, `polyline`.
// Attributes, directly or in `style`: fill, stroke, stroke-width, opacity,
// fill-opacity, stroke-opacity, display="none", transform (translate,
// scale, rotate, matrix, skewX, skewY).  Other elements are skipped with
// everything inside them; other attributes are ignored.  Paint: "none",
// "#rgb", "#rrggbb", "rgb(r, g, b)", "currentColor" (black), a few colour
// names; a "url(...)" paint counts as none.  Group opacity multiplies into
// the alphas of the elements inside.
//
// Curves and arcs of rounded rectangles and ellipses are flattened to lines
// when the text is read; the drawing is kept as polylines in its own units
// (0..width, 0..height), and `render` records them as `Graphics` commands:
// per element a line style, a fill of its rings (even-odd), an end of fill.
//
// Reading is bounded (nesting, elements, points) and independent of the
// locale.  Anything malformed fails with an SvgError "SVG - <what> (line N)".

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nme/Graphics.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Rectangle.h"

namespace nme {

class Shape;

class SvgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SvgDrawing {
 public:
  static constexpr size_t kMaxTextBytes = 8u << 20;
  static constexpr int kMaxDepth = 64;
  static constexpr int kMaxElements = 20000;
  static constexpr size_t kMaxPoints = 2000000;

  // Throws SvgError.
  static std::shared_ptr<SvgDrawing> parse(std::string_view text);
  // The text asset of that name (SvgError when missing or malformed).
  static std::shared_ptr<SvgDrawing> fromAsset(const std::string& name);

  // The drawing's size in its units (width and height, else the viewBox's).
  double width() const { return width_; }
  double height() const { return height_; }

  // Records the drawing into g, its units mapped through `placement`.
  void render(Graphics& g, const Matrix& placement = Matrix()) const;
  // A new shape holding the drawing.
  std::shared_ptr<Shape> createShape(const Matrix& placement = Matrix()) const;

  // One element as read: polylines in drawing units.
  struct Polyline {
    std::vector<double> xy;  // x0, y0, x1, y1, ...
    bool closed = false;
  };
  struct Item {
    bool filled = false;
    uint32_t fillColour = 0;
    double fillAlpha = 1;
    bool stroked = false;
    uint32_t strokeColour = 0;
    double strokeAlpha = 1;
    double strokeWidth = 1;  // in drawing units
    std::vector<Polyline> lines;
  };
  const std::vector<Item>& items() const { return items_; }

 private:
  friend class SvgReader;
  double width_ = 0, height_ = 0;
  std::vector<Item> items_;
};

}  // namespace nme
