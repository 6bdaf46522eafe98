// The pointer handlers of the labelling view: what a press, a drag and a
// release of the primary button do, by mouse mode and the Shift key, and
// panning by dragging.
#include <algorithm>

#include "platform/gm2d/Dialog.h"
#include "platform/io/Trace.h"
#include "platform/nme/HitTest.h"
#include "pnd/PolySprite.h"
#include "pnd/View.h"
#include "pnd/paint/PolyPainter.h"

namespace pnd {

namespace {

bool isDigitizing(MouseMode::Case mode) {
  return mode == MouseMode::mmDigitize || mode == MouseMode::mmDigitizeRect || mode == MouseMode::mmDigitizeCircle;
}

PolySprite* polySpriteOf(const nme::MouseEvent& event) { return dynamic_cast<PolySprite*>(event.target); }

// The polygon of the layer under the event's point, or null.
const PolySprite* polySpriteUnder(const nme::DisplayObject& layer, const nme::MouseEvent& event) {
  const nme::DisplayObjectRef leaf = nme::hitContent(layer, event.stageX, event.stageY);
  for (const nme::DisplayObject* o = leaf.get(); o && o != &layer; o = o->parent())
    if (auto* sprite = dynamic_cast<const PolySprite*>(o)) return sprite;
  return nullptr;
}

// Whether the entry at index is still the one the drag took hold of (any
// entry when none was recorded).
template <class ListRef, class Ref>
bool stillThere(const ListRef& list, int index, const Ref& held) {
  if (!list || index < 0 || size_t(index) >= list->size()) return false;
  const auto& entry = (*list)[size_t(index)];
  return entry && (!held || entry == held);
}

}  // namespace

nme::Point View::imagePoint(const nme::Point& stagePos) const {
  return polygonLayerPoint(bitmap->globalToLocal(stagePos));
}

nme::Point View::polygonLayerPoint(nme::Point imagePos) const {
  if (invertY) imagePos.y = imageHeight - imagePos.y;
  return imagePos;
}

std::vector<nme::Point> View::polygonLayerPoints(std::vector<nme::Point> imagePoints) const {
  for (nme::Point& p : imagePoints) p = polygonLayerPoint(p);
  return imagePoints;
}

void View::onMouseDown(nme::MouseEvent& event) {
  if (!project) return;
  // Shift on the masks with a polygon category switches to the segments
  // tool; the shell calls back setMode, and the press goes on in that mode.
  if (event.shiftKey && lastSegs && mouseMode.kind != MouseMode::mmSegs) {
    const LabelInfoRef current = pendryApp.getLabeInfo();
    if (current && current->type == LabelType::LabelPoly) {
      corvane::io::trace("Auto segs mode");
      pendryApp.setMode("segments");
    }
  }
  switch (mouseMode.kind) {
    case MouseMode::mmDigitizeRect: digiInfo = procssRectInfo; break;
    case MouseMode::mmDigitizeCircle: digiInfo = procssCircleInfo; break;
    default: digiInfo = pendryApp.getLabeInfo();
  }
  pressProject_ = project;
  downStage = nme::Point(event.stageX, event.stageY);
  lastPointer_ = downStage;
  downTrans = trans->globalToProject(*downStage);
  downImage = imagePoint(*downStage);
  panFrom_ = downTrans;
  disarmDrag();
  pressPolyId_ = -1;
  pressPoly_ = nullptr;
  lastTriedSeg = nullptr;

  const bool deleting = mouseMode.kind == MouseMode::mmSelectDelPoint;
  if (mouseMode.kind == MouseMode::mmSelect || deleting) {
    if (PolySprite* hit = polySpriteOf(event)) {
      const PolyListRef& polys = project->data->polys;
      const PolygonRef poly =
          polys && hit->polyId >= 0 && size_t(hit->polyId) < polys->size() ? (*polys)[size_t(hit->polyId)] : nullptr;
      const int k = poly ? findClosest(*poly, polygonLayerPoint(*downTrans)) : -1;
      if (poly) {
        pressPolyId_ = hit->polyId;
        pressPoly_ = poly;
      }
      if (k < 0) {
        clearSelection(true);
      } else if (deleting) {
        project->deletePolyPoint(hit->polyId, k);
        rebuildPolys();
      } else {
        clearSelection(false);
        if (polySelection.size() <= size_t(hit->polyId)) polySelection.resize(size_t(hit->polyId) + 1, false);
        polySelection[size_t(hit->polyId)] = true;
        dragPolyId = hit->polyId;
        dragPointId = k;
        dragPoly_ = poly;
        dragVertex_ = (*poly)[size_t(k)];
        mouse->minDragDistance = 0;
        rebuildPolys();
      }
    } else if (event.target == textPointDisplay.get()) {
      clearSelection(true);
      const int k = project->data->textPoints ? findClosest(*project->data->textPoints, *downTrans) : -1;
      if (k >= 0) {
        if (textSelection.size() <= size_t(k)) textSelection.resize(size_t(k) + 1, false);
        textSelection[size_t(k)] = true;
        dragTextId = k;
        dragText_ = (*project->data->textPoints)[size_t(k)];
        mouse->minDragDistance = 0;
        rebuildTextPoints();
      }
    } else {
      const auto* target = dynamic_cast<nme::DisplayObject*>(event.target);
      corvane::io::trace("onMouseDown target " + (target ? target->name : std::string("(none)")));
      clearSelection(true);
    }
  } else if (mouseMode.kind == MouseMode::mmPaint && polyPainter && !event.shiftKey) {
    // A press with Shift pans: it paints nothing, also when Shift is let go
    // before the button (its octagon would become a polygon label).
    polyPainter->onMouseDown(*downTrans, paintRadius1 / trans->scale, paintRadius2 / trans->scale);
  }
}

// A move that does something other than pan leaves the pan, should one
// follow in the same press (Space let go before the button, Shift pressed
// in a stroke), holding the image point under the pointer at that move:
// held at the press point, the photograph would jump by the whole stroke.
void View::onMouseDrag(nme::MouseEvent& event) {
  if (!pressedOnThisImage() || pressTakenByDialog()) return;
  const nme::Point pos(event.stageX, event.stageY);
  lastPointer_ = pos;
  if (!dragMove(event, pos)) panFrom_ = trans->globalToProject(pos);
}

bool View::dragMove(nme::MouseEvent& event, const nme::Point& pos) {
  switch (mouseMode.kind) {
    case MouseMode::mmErase:
      if (event.shiftKey) {
        doDrag(pos);
        return true;
      }
      eraseByPoint(event, mouseMode.eraseSize ? bigSize : 1, false);
      return false;
    case MouseMode::mmSegs:
      if (!event.shiftKey && !polyStack && lastSegs) segsFromMouse(event);
      return false;
    case MouseMode::mmPaint:
      if (event.shiftKey) {
        doDrag(pos);
        return true;
      }
      if (polyPainter) polyPainter->onMouseMove(trans->globalToProject(pos));
      return false;
    default: break;
  }
  if (isDigitizing(mouseMode.kind) && digiInfo &&
      (digiInfo->type == LabelType::LabelRect || digiInfo->type == LabelType::LabelCircle)) {
    digiCursor = trans->globalToProject(pos);
    rebuildRect();
    invalidate();
  } else if (dragPolyId >= 0 && dragPointId >= 0) {
    const PolyListRef& polys = project->data->polys;
    if (!stillThere(polys, dragPolyId, dragPoly_) || size_t(dragPointId) >= (*polys)[size_t(dragPolyId)]->size()) {
      endDrag();
    } else {
      followDragVertex();
      const nme::Point p = imagePoint(pos);
      const nme::PointRef moved = nme::Point::make(p.x, p.y);
      project->dragPolyPoint(dragPolyId, dragPointId, moved);
      dragVertex_ = moved;
    }
  } else if (dragTextId >= 0) {
    if (!stillThere(project->data->textPoints, dragTextId, dragText_)) {
      endDrag();
    } else {
      const nme::Point p = imagePoint(pos);
      project->dragTextPoint(dragTextId, nme::Point::make(p.x, p.y));
    }
  } else {
    doDrag(pos);
    return true;
  }
  return false;
}

// Shift turns every release but a segments one into a selecting release.
void View::onMouseUp(nme::MouseEvent& event) {
  if (!pressedOnThisImage() || pressTakenByDialog()) return;
  MouseMode::Case mode = mouseMode.kind;
  if (event.shiftKey && mode != MouseMode::mmSegs) mode = MouseMode::mmSelect;
  switch (mode) {
    case MouseMode::mmSelect:
      // A click on a polygon selects the polygon its press reached, while
      // that polygon is still at its index: the press cleared the selection
      // and redrew, so the polygon now on top under the pointer may be
      // another one (a higher category the deselected polygon covered).
      if (const int id = clickedPolyId(event); id >= 0 && !mouse->wasDragged) {
        clearSelection(false);
        clearPolyStack();
        if (polySelection.size() <= size_t(id)) polySelection.resize(size_t(id) + 1, false);
        polySelection[size_t(id)] = true;
        rebuildPolys();
      }
      // Ends the zero threshold of a vertex or text drag.  A Shift release
      // of the eraser only borrows this release: the eraser keeps acting
      // from the first move of its next stroke.
      mouse->minDragDistance = mouseMode.kind == MouseMode::mmErase ? 0 : markerSize;
      break;
    case MouseMode::mmDigitize:
    case MouseMode::mmDigitizeRect:
    case MouseMode::mmDigitizeCircle:
      if (digitizeRelease(event)) return;
      break;
    case MouseMode::mmErase:
      eraseByPoint(event, mouseMode.eraseSize ? bigSize : 1, true);
      digiInfo = nullptr;
      break;
    case MouseMode::mmDigitizeText: textRelease(); break;
    case MouseMode::mmSegs: segsRelease(event); break;
    case MouseMode::mmPaint: paintRelease(event); break;
    case MouseMode::mmSelectDelPoint: break;
  }
  // A processing area dragged with Shift held is not stored: its rubber
  // band ends with the release rather than stay drawn as if it were.
  if (mode != mouseMode.kind && isDigitizing(mouseMode.kind) && digiInfo &&
      (digiInfo->type == LabelType::LabelRect || digiInfo->type == LabelType::LabelCircle)) {
    digiInfo = nullptr;
    rebuildRect();
  }
  // A stroke of the eraser released with Shift held still ends there: left
  // open, its step would swallow the next stroke or the next vertex drag.
  if (mouseMode.kind == MouseMode::mmErase && mode != MouseMode::mmErase) closeEraseStroke();
  // A brush stroke released with Shift held (a pan) adds nothing, and its
  // shape goes with it rather than stay drawn until the next stroke.
  if (mouseMode.kind == MouseMode::mmPaint && mode != MouseMode::mmPaint && polyPainter) polyPainter->clear();
  if ((dragPolyId >= 0 && dragPointId >= 0) || dragTextId >= 0) endDrag();
}

// The eraser's and the brush's cursor and the brush's shape lie above the
// polygons, right under the pointer, and take its hits (the cursor's go to
// the view itself): a click on them reaches the polygon beneath.
int View::clickedPolyId(const nme::MouseEvent& event) const {
  const PolySprite* hit = polySpriteOf(event);
  if (!hit && (event.target == this || (polyPainter && event.target == polyPainter.get())))
    hit = polySpriteUnder(*polyDisplay, event);
  if (!hit) return -1;
  if (stillThere(project->data->polys, pressPolyId_, pressPoly_)) return pressPolyId_;
  return hit->polyId;  // read now: the redraws replace the sprite
}

// The vertex order of the dragged polygon changed (rolled): the drag takes
// up its vertex where it is now.  A vertex it no longer finds (the drag's
// step undone while the button is held) leaves the index as it was.
void View::followDragVertex() {
  const Polygon& poly = *(*project->data->polys)[size_t(dragPolyId)];
  if (!dragVertex_ || poly[size_t(dragPointId)] == dragVertex_) return;
  const auto at = std::find(poly.begin(), poly.end(), dragVertex_);
  if (at != poly.end()) dragPointId = int(at - poly.begin());
}

void View::disarmDrag() {
  dragPolyId = dragPointId = dragTextId = -1;
  dragPoly_ = nullptr;
  dragText_ = nullptr;
  dragVertex_ = nullptr;
}

// Closes the step of a vertex or text drag.  A drag whose polygon or text
// point was deleted under it (the Delete command while the button is held)
// ends here too, keeping what it moved so far, instead of moving the label
// that took the deleted one's place.
void View::endDrag() {
  disarmDrag();
  if (project) project->finishEdit();
}

// No press reaches the view while a dialog is shown (its cover takes
// them), so a move or release of the view's press under a dialog belongs to
// a press made before it came up: the unsaved-edits question of PgDn, or a
// menu's dialog by its shortcut, with the button still held.  Its moves
// would go on erasing, panning or dragging out an area under the dialog.
bool View::pressTakenByDialog() {
  if (!gm2d::currentDialog()) return false;
  endPress();
  return true;
}

void View::endPress() {
  const bool armed = (dragPolyId >= 0 && dragPointId >= 0) || dragTextId >= 0;
  abandonPress();
  if (armed && project) project->finishEdit();
  closeEraseStroke();
  if (isDigitizing(mouseMode.kind) && digiInfo &&
      (digiInfo->type == LabelType::LabelRect || digiInfo->type == LabelType::LabelCircle)) {
    digiInfo = nullptr;
    rebuildRect();
  }
  if (mouseMode.kind == MouseMode::mmPaint && polyPainter) polyPainter->clear();
}

void View::abandonPress() {
  pressProject_.reset();
  if ((dragPolyId >= 0 && dragPointId >= 0) || dragTextId >= 0)
    mouse->minDragDistance = mouseMode.kind == MouseMode::mmErase ? 0 : markerSize * minDragScale;
  disarmDrag();
  pressPolyId_ = -1;
  pressPoly_ = nullptr;
}

void View::doDrag(const nme::Point& pos) {
  const std::optional<nme::Point>& from = panFrom_ ? panFrom_ : downTrans;
  if (!from) return;
  const nme::Point p = trans->globalToProject(pos);
  const double s = trans->scale;
  trans->setOffset(trans->x0 + (p.x - from->x) * s, trans->y0 + (p.y - from->y) * s, imageHeight * s);
  invalidate();
}

}  // namespace pnd
