#pragma once
// The command vocabulary in which a shape enters the polygon engine: a point
// list and a flat command list whose operands are indices into it.  MOVE and
// LINE take one point index, CURVE a control point index and an end point
// index.  Every sub-path is closed implicitly.

namespace pnd::paint {

struct Path {
  static constexpr int MOVE = 0;
  static constexpr int LINE = 1;
  static constexpr int CURVE = 2;
};

}  // namespace pnd::paint
