#pragma once
// Widget attributes: how a widget is painted and placed.  Every member is
// optional; a set member overrides the same member of the sets below it
// (the skin's defaults, then the style classes in lineage order, then the
// widget's own).  Per-state overrides apply on top while the widget is in
// that state.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/nme/TextField.h"

namespace gm2d {

// Fills.
struct FillNone {
  bool operator==(const FillNone&) const = default;
};
struct FillLight {  // the skin's light panel colour
  bool operator==(const FillLight&) const = default;
};
struct FillSolid {
  FillSolid(uint32_t colour, double alpha = 1) : colour(colour & 0xFFFFFF), alpha(alpha) {}
  uint32_t colour;
  double alpha;
  bool operator==(const FillSolid&) const = default;
};
using Fill = std::variant<FillNone, FillLight, FillSolid>;

// Outlines.
struct LineNone {
  bool operator==(const LineNone&) const = default;
};
struct LineHighlight {  // the skin's highlight colour, one pixel
  bool operator==(const LineHighlight&) const = default;
};
struct LineSolid {
  LineSolid(double width, uint32_t colour, double alpha = 1) : width(width), colour(colour & 0xFFFFFF), alpha(alpha) {}
  double width;
  uint32_t colour;
  double alpha;
  bool operator==(const LineSolid&) const = default;
};
using Line = std::variant<LineNone, LineHighlight, LineSolid>;

// Outline shapes: the whole rectangle, or only its bottom edge.
enum class Shape { None, Rect, UnderlineRect };
inline constexpr Shape ShapeNone = Shape::None;
inline constexpr Shape ShapeRect = Shape::Rect;
inline constexpr Shape ShapeUnderlineRect = Shape::UnderlineRect;

// Placement of an item in its cell.
enum class Align { Left, Centre, Right };

// A rectangle in pixels (layouts) or skin units (the `margin` attribute).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Widget states; overrides are kept per state value.
inline constexpr int NORMAL = 0;
inline constexpr int DOWN = 1;
inline constexpr int SELECTED = 32;

struct Attribs {
  // `padding` (skin units) may be present but empty: no padding, and the
  // style classes' padding
  // is not used either.
  std::optional<std::optional<double>> padding;
  std::optional<Align> itemAlign;
  std::optional<Align> align;
  std::optional<Size> minSize;
  std::optional<Fill> fill;
  std::optional<Line> line;
  std::optional<Shape> shape;
  std::optional<bool> bold;
  std::optional<double> fontSize;  // skin units
  std::optional<nme::TextFormat> textFormat;
  std::optional<double> itemHeight;  // pixels (list rows)
  // Space around an item (skin units): x left, y top, width and height the
  // whole horizontal and vertical space (a separator's gap in a tool bar).
  std::optional<Rect> margin;
  // Overrides by state (DOWN, SELECTED, ...); a vector, since the type is
  // still incomplete here.
  std::vector<std::pair<int, Attribs>> states;

  // The overrides of one state, made when missing.
  Attribs& forState(int state);
  const Attribs* findState(int state) const;
  // Sugar for the two states the program names.
  Attribs& stateDown() { return forState(DOWN); }
  Attribs& stateSelected() { return forState(SELECTED); }

  // This set with the set members of `over` on top (state overrides merge
  // per state).
  Attribs merged(const Attribs& over) const;
  // The members in effect in `state`: this set with that state's overrides.
  Attribs inState(int state) const;
};

}  // namespace gm2d
