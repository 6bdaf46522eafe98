// Zoom, pan and hover of the labelling view.
#include <algorithm>
#include <cmath>

#include "platform/io/Trace.h"
#include "pnd/View.h"

namespace pnd {

namespace {
constexpr double kZoomIn = 1.25, kZoomOut = 0.8;
constexpr double kBrushStep = 1.1, kSmallestBrush = 4;
}  // namespace

// Shift and wheel steps through the candidates or sizes the brush; the
// wheel alone zooms about the pointer, never below half the home zoom.
void View::onWheel(nme::MouseEvent& event) {
  const bool up = event.delta > 0;
  if (event.shiftKey) {
    if (mouseMode.kind == MouseMode::mmSegs) {
      if (!polyStack || polyStack->empty()) return;
      const int n = int(polyStack->size());
      polyStackPos = ((polyStackPos + n + (up ? 1 : -1)) % n + n) % n;
      rebuildPolys();
    } else if (mouseMode.kind == MouseMode::mmPaint) {
      paintRadius1 = up ? paintRadius1 * kBrushStep : std::max(paintRadius1 / kBrushStep, kSmallestBrush);
      paintRadius2 = paintRadius1 * std::sqrt(0.5);
      rebuildPaintCursor();
    }
    return;
  }
  const nme::Point pointer(event.stageX, event.stageY);
  lastPointer_ = pointer;
  const double zoom = std::max(trans->scale * (up ? kZoomIn : kZoomOut), 0.5 * scale0);
  const nme::Point grabbed = trans->globalToProject(pointer);
  trans->setScale(zoom);
  const nme::Point now = trans->projectToGlobal(grabbed);
  trans->setOffset(trans->x0 - (now.x - pointer.x), trans->y0 - (now.y - pointer.y), imageHeight * zoom);
  // The cursor is where the pointer is now, to the last bit: a click that
  // follows without a move is then at its own press point, and spans no
  // processing rectangle or circle out of the rounding of the zoom.
  if (digiCursor) digiCursor = trans->globalToProject(pointer);
  rebuild();
}

void View::onMove(nme::MouseEvent& event) {
  const nme::Point pointer(event.stageX, event.stageY);
  lastPointer_ = pointer;
  const nme::Point image = trans->globalToProject(pointer);
  if (onProjectPos) onProjectPos(image);
  digiCursor = image;
  const nme::Point local = globalToLocal(pointer);
  cursorGfx->x = local.x;
  cursorGfx->y = local.y;
  if (cursorGfx->visible) invalidate();
  if (digiPoints) rebuildDigi();
}

void View::onMiddleClick(nme::MouseEvent&) { corvane::io::trace("onMiddleClick"); }

}  // namespace pnd
