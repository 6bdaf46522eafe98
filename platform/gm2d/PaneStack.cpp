/*
 * Keeps a list of panes and the index of the shown one, and rebuilds the sprite's child from them.
 * Adding, removing and showing settle the index and then go through attachCurrent, which swaps the
 * child and, once place has been called, lays it out in the remembered rectangle.
 */
#include "platform/gm2d/PaneStack.h"

#include <algorithm>
#include <stdexcept>

#include "platform/gm2d/Skin.h"

namespace gm2d {

void PaneStack::add(const PaneRef& pane, bool showIt) {
  if (!pane || pane->isDestroyed() || !pane->displayObject())
    throw std::invalid_argument("Pane - a destroyed pane cannot be docked again");
  // A pane already stacked is not listed twice; adding it again can still make it the shown one.
  if (std::find(panes_.begin(), panes_.end(), pane) == panes_.end()) panes_.push_back(pane);
  size_t index = std::find(panes_.begin(), panes_.end(), pane) - panes_.begin();
  if (showIt || panes_.size() == 1) current_ = index;
  attachCurrent();
}

bool PaneStack::remove(const PaneRef& pane) {
  auto it = std::find(panes_.begin(), panes_.end(), pane);
  if (it == panes_.end()) return false;
  size_t index = it - panes_.begin();
  panes_.erase(it);
  pane->removedFromHost();
  // Keeps the same pane shown when an earlier one goes, and steps back when the shown one was
  // last. With three panes and current_ 2, removing index 0 or index 2 gives 1.
  if (current_ > index || current_ >= panes_.size()) current_ = current_ > 0 ? current_ - 1 : 0;
  attachCurrent();
  return true;
}

void PaneStack::show(size_t index) {
  if (index >= panes_.size()) return;
  current_ = index;
  attachCurrent();
}

void PaneStack::attachCurrent() {
  removeChildren();
  graphics.clear();
  auto pane = currentPane();
  if (!pane) return;
  if (auto o = pane->displayObject()) addChild(o);
  if (placed_) place(x, y, w_, h_);
}

void PaneStack::place(double px, double py, double w, double h) {
  x = px;
  y = py;
  w_ = w;
  h_ = h;
  placed_ = true;
  graphics.clear();
  auto pane = currentPane();
  if (!pane) return;
  Attribs a;
  a.fill = FillLight{};
  Skin::getSkin().renderBackground(graphics, a.merged(pane->frameAttribs), w, h);
  // Starts at 0, 0 because the object is a child of this sprite, which already stands at px, py.
  pane->getLayout()->setRect(0, 0, w, h);
}

}  // namespace gm2d
