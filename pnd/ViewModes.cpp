// The labelling view's mouse modes, and the layer redraws, selection and
// input handlers that the label layers fill in.  A redraw that is still
// empty draws nothing; it carries no behaviour of its own.
#include <algorithm>

#include "pnd/View.h"
#include "pnd/paint/PolyPainter.h"

namespace pnd {

// Every change, also to the mode already set, abandons the gesture in
// progress (a brush stroke too), shows the mode's cursor and sets the drag
// threshold: the erasers act from the first move, the other modes wait for
// a marker's width (scaled).  The shell then refreshes its status line.
MouseMode View::set_mouseMode(MouseMode mode) {
  mouseMode = mode;
  digiPoints.reset();
  digiCursor.reset();
  digiInfo = nullptr;
  if (polyPainter) polyPainter->clear();
  const double threshold = markerSize * minDragScale;
  switch (mode.kind) {
    case MouseMode::mmErase: {
      cursorGfx->visible = true;
      nme::Graphics& g = cursorGfx->graphics;
      g.clear();
      g.beginFill(0xFF0000, 0.2);
      g.lineStyle(0, 0xFF0000);
      g.drawCircle(0, 0, mode.eraseSize ? markerSize * bigSize : markerSize);
      mouse->minDragDistance = 0;
      break;
    }
    case MouseMode::mmPaint:
      cursorGfx->visible = true;
      rebuildPaintCursor();
      mouse->minDragDistance = threshold;
      break;
    default:
      cursorGfx->visible = false;
      mouse->minDragDistance = threshold;
  }
  rebuildRect();
  invalidate();
  pendryApp.updateStatus();
  return mode;
}

// A tool chosen by name ends a key-held mode for good and withdraws the
// candidates.
void View::setMode(const std::string& mode) {
  keyDownMode.reset();
  clearPolyStack();
  set_mouseMode(mouseModeFor(mode));
}

// The octagonal brush at the pointer, in screen pixels.
void View::rebuildPaintCursor() {
  nme::Graphics& g = cursorGfx->graphics;
  g.clear();
  g.beginFill(uint32_t(PaintCursorCol), 0.25);
  g.lineStyle(0, uint32_t(PaintCursorCol));
  const double r1 = paintRadius1, r2 = paintRadius2;
  g.moveTo(r1, 0);
  const nme::Point ring[] = {{r2, r2}, {0, r1}, {-r2, r2}, {-r1, 0}, {-r2, -r2}, {0, -r1}, {r2, -r2}, {r1, 0}};
  for (const nme::Point& p : ring) g.lineTo(p.x, p.y);
}

std::optional<nme::Rectangle> View::getDigitizeRect() const {
  if (!digiCursor || !downTrans) return std::nullopt;
  const double x = std::min(digiCursor->x, downTrans->x), y = std::min(digiCursor->y, downTrans->y);
  return nme::Rectangle(x, y, std::max(digiCursor->x, downTrans->x) - x, std::max(digiCursor->y, downTrans->y) - y);
}


}  // namespace pnd
