// The labelling view's keyboard and right button: the candidate stack's
// keys, the temporary mode held by Space, "V" for the bare image, and
// `popJob`, which ends or backs out of the gesture in progress.
//
// The keys are listened to on the stage, not on the view: a shown dialog
// and a focused text input stop them before they get here.
#include "platform/io/Trace.h"
#include "pnd/View.h"

namespace pnd {

void View::pushKeyMode(MouseMode mode) {
  if (keyDownMode) return;  // auto-repeat: the first saved mode stays
  keyDownMode = mouseMode;
  set_mouseMode(mode);
}

void View::popKeyMode() {
  if (!keyDownMode) return;
  const MouseMode back = *keyDownMode;
  keyDownMode.reset();
  set_mouseMode(back);
}

// Releasing Space returns to the saved mode and closes the eraser's step.
void View::releaseSpace() {
  popKeyMode();
  if (project) project->ado->finishEdit();
}

// Releasing "V" shows the labels again.
void View::releaseV() {
  trans->showOverlays(bitmap, true);
  invalidate();
}

void View::endKeyHolds() {
  if (keyDownMode) releaseSpace();
  if (trans->wasVisible) releaseV();
}

bool View::isModMode() const {
  switch (mouseMode.kind) {
    case MouseMode::mmDigitize:
    case MouseMode::mmDigitizeRect:
    case MouseMode::mmErase:
    case MouseMode::mmDigitizeText:
      return true;
    default:
      return false;
  }
}

void View::popJob(PopMode reason) {
  switch (mouseMode.kind) {
    case MouseMode::mmSelect:
    case MouseMode::mmSelectDelPoint:
      clearSelection(true);
      return;
    case MouseMode::mmDigitize:
    case MouseMode::mmDigitizeRect:
      break;
    default:
      return;
  }
  if (!digiInfo || !digiPoints || digiPoints->empty()) return;
  corvane::io::trace("popJob:" + std::string(pnd::name(reason)));
  const bool finishes = reason == PopMode::popRight || reason == PopMode::popEnter;
  if (digiInfo->type == LabelType::LabelPoly && finishes) {
    if (digiPoints->size() >= 3 && project) {
      Polygon poly;
      for (const nme::Point& p : polygonLayerPoints(*digiPoints)) poly.push_back(nme::Point::make(p.x, p.y));
      project->addPoly(poly, digiInfo->id);
      if (digiInfo->id == autoCoreSrc && autoCore) updateAutoCores(std::nullopt);
    }
    digiPoints.reset();
    digiCursor.reset();
  } else {
    digiPoints->pop_back();
    if (digiPoints->empty() || reason == PopMode::popEscape) {
      digiPoints.reset();
      digiCursor.reset();
      digiInfo = nullptr;
    }
  }
  rebuildDigi();
}

void View::onRightClick(nme::MouseEvent&) {
  corvane::io::trace("onRightClick");
  popJob(PopMode::popRight);
  clearPolyStack();
}

void View::onKeyDown(nme::KeyboardEvent& event) {
  const int k = event.keyCode;
  if (k == nme::Keyboard::V) {
    trans->showOverlays(bitmap, false);
    invalidate();
  }
  if (mouseMode.kind != MouseMode::mmSegs && polyStack) clearPolyStack();
  if (polyStack) {
    const int n = int(polyStack->size());
    if (k == nme::Keyboard::ESCAPE) {
      clearPolyStack();
    } else if (n > 0 && (k == nme::Keyboard::DOWN || k == nme::Keyboard::UP)) {
      polyStackPos = ((polyStackPos + (k == nme::Keyboard::DOWN ? 1 : n - 1)) % n + n) % n;
      rebuildPolys();
    } else if (k == nme::Keyboard::ENTER) {
      polyStackRejects();
      if (polyStackPos >= 0 && polyStackPos < n) trySetPoly((*polyStack)[size_t(polyStackPos)], false, polyStackMouse);
      clearPolyStack();
    }
    return;
  }
  switch (k) {
    case nme::Keyboard::SPACE:
      if (mouseMode.kind == MouseMode::mmSelect || (isModMode() && project)) pushKeyMode({MouseMode::mmErase, false});
      break;
    case nme::Keyboard::BACKSPACE:
      popJob(PopMode::popBack);
      break;
    case nme::Keyboard::ESCAPE:
      clearSelection(true);
      popJob(PopMode::popEscape);
      break;
    case nme::Keyboard::ENTER:
      if (digiInfo && digiInfo->type == LabelType::LabelPoly) popJob(PopMode::popEnter);
      break;
    default:
      break;
  }
}

void View::onKeyUp(nme::KeyboardEvent& event) {
  if (event.keyCode == nme::Keyboard::V)
    releaseV();
  else if (event.keyCode == nme::Keyboard::SPACE)
    releaseSpace();
}

}  // namespace pnd
