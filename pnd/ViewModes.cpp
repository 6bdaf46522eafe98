// The labelling view's mouse modes, and the layer redraws, selection and
// input handlers that the label layers fill in.  A redraw that is still
// empty draws nothing; it carries no behaviour of its own.
#include <algorithm>

#include "pnd/View.h"

namespace pnd {

// The core of a mode change: the outline being digitised ends, the
// rectangle layer is redrawn and the shell refreshes its status line.
void View::set_mouseMode(MouseMode mode) {
  mouseMode = mode;
  digiPoints.reset();
  digiCursor.reset();
  digiInfo = nullptr;
  rebuildRect();
  invalidate();
  pendryApp.updateStatus();
}

void View::setMode(const std::string& mode) { set_mouseMode(mouseModeFor(mode)); }

std::optional<nme::Rectangle> View::getDigitizeRect() const {
  if (!digiCursor || !downTrans) return std::nullopt;
  const double x = std::min(digiCursor->x, downTrans->x), y = std::min(digiCursor->y, downTrans->y);
  return nme::Rectangle(x, y, std::max(digiCursor->x, downTrans->x) - x, std::max(digiCursor->y, downTrans->y) - y);
}

void View::rebuildSegs() {}
void View::rebuildInstanceMap() {}
void View::rebuildPolys() {}
void View::rebuildDepth() {}
void View::rebuildDigi() {}
void View::rebuildPaintCursor() {}
void View::updateAutoCores(const std::optional<nme::Point>&) {}
void View::onMouseDown(nme::MouseEvent&) {}
void View::onMouseDrag(nme::MouseEvent&) {}
void View::onMouseUp(nme::MouseEvent&) {}

}  // namespace pnd
