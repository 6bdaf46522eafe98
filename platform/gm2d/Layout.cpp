/*
 * Combines set sizes with content sizes and places display objects in their cells. Parents ask for
 * minimum and best sizes first, then call setRect, which stores the rectangle, lets the subclass
 * place its content and reports to onRect last.
 */
#include "platform/gm2d/Layout.h"

#include <algorithm>

#include "platform/gm2d/Widget.h"
#include "platform/nme/Bitmap.h"
#include "platform/nme/TextField.h"

namespace gm2d {

Layout& Layout::setMinSize(double w, double h) {
  min_ = {std::max(0.0, w), std::max(0.0, h)};
  return *this;
}

Layout& Layout::setBestSize(double w, double h) {
  best_ = Size{std::max(0.0, w), std::max(0.0, h)};
  return *this;
}

Size Layout::getMinSize() const {
  Size c = contentMinSize();
  return {std::max(min_.width, c.width), std::max(min_.height, c.height)};
}

Size Layout::getBestSize() const {
  // The minimum wins over a smaller best size: minimum 50 with best 30 gives 50.
  Size m = getMinSize();
  Size b = best_ ? *best_ : contentBestSize();
  return {std::max(m.width, b.width), std::max(m.height, b.height)};
}

void Layout::setRect(double x, double y, double w, double h) {
  // Stored before placing, so that relayout can repeat it later.
  rect_ = Rect{x, y, w, h};
  place(x, y, w, h);
  if (onRect) onRect(x, y, w, h);
}

void Layout::relayout() {
  if (rect_) setRect(rect_->x, rect_->y, rect_->width, rect_->height);
}

Size displaySize(const nme::DisplayObject& object) {
  if (auto* w = dynamic_cast<const Widget*>(&object)) return w->getLayout()->getBestSize();
  if (auto* b = dynamic_cast<const nme::Bitmap*>(&object)) {
    if (!b->bitmapData) return {};
    // The absolute scale keeps the size positive for a mirrored bitmap.
    return {b->bitmapData->width() * std::abs(b->scaleX), b->bitmapData->height() * std::abs(b->scaleY)};
  }
  if (auto* t = dynamic_cast<const nme::TextField*>(&object))
    return {t->width() * std::abs(t->scaleX), t->height() * std::abs(t->scaleY)};
  return {};
}

Size DisplayLayout::contentMinSize() const {
  auto o = object_.lock();
  return o ? displaySize(*o) : Size{};
}

void DisplayLayout::place(double x, double y, double w, double h) {
  auto o = object_.lock();
  if (!o) return;
  Size s = displaySize(*o);
  // Moves the object without resizing it: 100 wide, centred in 160, starts 30 in; one larger than
  // the cell starts at the cell's edge.
  double dx = align == Align::Centre ? (w - s.width) / 2 : align == Align::Right ? w - s.width : 0;
  o->x = x + std::max(0.0, dx);
  o->y = y + std::max(0.0, (h - s.height) / 2);
}

}  // namespace gm2d
