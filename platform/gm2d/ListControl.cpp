/*
 * Shows rows in a scrolling box and turns clicks into a selection. Changes to the rows go through
 * rebuildRows, which recreates the row sprites, updates the scroll extent and redraws the
 * highlights; a mere change of selection needs just redraw. A click is converted from stage to row
 * coordinates and ends in select or, in multiple-selection mode, in a toggled flag. In that mode
 * flags_ must stay as long as rows_, because redraw and onClick index it by row.
 */
#include "platform/gm2d/ListControl.h"

#include <cmath>

#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Bitmap.h"

namespace gm2d {

std::shared_ptr<ListControl> ListControl::create(Attribs attribs) {
  auto l = std::shared_ptr<ListControl>(new ListControl(std::move(attribs)));
  l->scrollBar = true;
  l->listen();
  auto rows = l->makeContentContainer();
  // The rows and their layers take no mouse events, so clicks reach the list itself, whose redraw
  // fills its box for that purpose.
  rows->mouseEnabled = false;
  rows->mouseChildren = false;
  for (auto* layer : {&l->marks_, &l->rowLayer_}) {
    *layer = nme::Sprite::create();
    (*layer)->mouseEnabled = false;
    (*layer)->mouseChildren = false;
    rows->addChild(*layer);
  }
  // The list owns this listener through click_; a strong reference inside it would keep the list
  // alive for good.
  std::weak_ptr<ListControl> weak = std::static_pointer_cast<ListControl>(l->ref());
  l->click_ = l->addEventListener(nme::MouseEvent::CLICK, [weak](nme::Event& e) {
    auto self = weak.lock();
    auto* m = dynamic_cast<nme::MouseEvent*>(&e);
    if (!self || !m || self->pressDragScrolled() || self->pressOnBar()) return;
    // Adding the scroll turns a y in the box into a y of the rows: 30 in the box with 50 scrolled
    // is 80, which is row 4 at a height of 20.
    self->onClick(self->globalToLocal(nme::Point(m->stageX, m->stageY)).y + self->scrollY());
  });
  l->build();
  return l;
}

double ListControl::itemHeight() const {
  Attribs a = currentAttribs();
  return a.itemHeight && *a.itemHeight > 0 ? *a.itemHeight : Skin::getSkin().toPixels(20);
}

Size ListControl::itemBestSize() const {
  // An empty list still asks for the height of one row.
  return {double(Skin::getSkin().toPixels(160)), itemHeight() * std::max<size_t>(rows_.size(), 1)};
}

Size ListControl::itemMinSize() const { return {double(Skin::getSkin().toPixels(160)), itemHeight()}; }

void ListControl::holdUpdates(bool hold) {
  held_ = hold;
  if (!hold) rebuildRows();
}

void ListControl::clear() {
  rows_.clear();
  flags_.clear();
  // Drops the selection without calling onSelect; the selection mode stays as it was.
  selected_ = -1;
  rebuildRows();
  setScrollY(0);
}

void ListControl::addRow(const nme::BitmapDataRef& bitmap, const std::string& text) {
  rows_.push_back({bitmap, text});
  // Keeps one flag per row once multiple selection is on.
  if (multi_) flags_.push_back(false);
  rebuildRows();
}

void ListControl::select(int row, int flags) {
  if (row < 0 || row >= rowCount()) return;
  selected_ = row;
  redraw();
  // Choosing the row that is already selected notifies again.
  if (!(flags & NO_NOTIFY) && onSelect) onSelect(row);
}

void ListControl::setMultiSelect(const std::vector<bool>& flags) {
  multi_ = true;
  flags_.assign(rows_.size(), false);
  for (size_t i = 0; i < flags.size() && i < flags_.size(); ++i) flags_[i] = flags[i];
  redraw();
}

int ListControl::rowAt(double rowsY) const {
  double h = itemHeight();
  // Written as a negation so that NaN is refused as well as a negative y.
  if (!(rowsY >= 0) || h <= 0) return -1;
  double row = std::floor(rowsY / h);
  // Compared before the conversion, so a huge y cannot overflow int.
  return row < rowCount() ? int(row) : -1;
}

void ListControl::onClick(double rowsY) {
  int row = rowAt(rowsY);
  if (row < 0) return;
  if (!multi_) return select(row);
  flags_[row] = !flags_[row];
  redraw();
  if (onMultiSelect) {
    // The handler gets a copy, so it may call clear or setMultiSelect without changing the flags
    // it is reading.
    std::vector<bool> copy = flags_;
    onMultiSelect(copy);
  }
}

void ListControl::rebuildRows() {
  // While updates are held the sprites stay as they were; the release rebuilds them from rows_ in
  // one go.
  if (held_ || !rowLayer_) return;
  rowLayer_->removeChildren();
  double h = itemHeight();
  for (size_t i = 0; i < rows_.size(); ++i) {
    double x = Skin::getSkin().toPixels(4);
    if (rows_[i].bitmap) {
      auto b = nme::Bitmap::create(rows_[i].bitmap, nme::PixelSnapping::AUTO, true);
      b->x = x;
      // Centres the bitmap in its row; one higher than the row starts at the row's top.
      b->y = i * h + std::max(0.0, (h - rows_[i].bitmap->height()) / 2);
      rowLayer_->addChild(b);
      x += rows_[i].bitmap->width() + Skin::getSkin().toPixels(4);
    }
    auto label = TextLabel::create(rows_[i].text);
    Size s = label->getLayout()->getBestSize();
    label->getLayout()->setRect(x, i * h + (h - s.height) / 2, s.width, s.height);
    rowLayer_->addChild(label);
  }
  sizeRows();
  redraw();
}

void ListControl::sizeRows() { setVirtualSize(widgetWidth(), itemHeight() * rowCount()); }

void ListControl::onLayout(double px, double py, double w, double h) {
  ScrollWidget::onLayout(px, py, w, h);
  // The extent uses the list's width, so it is set again after each layout.
  sizeRows();
}

void ListControl::redraw() {
  Widget::redraw();
  double h = itemHeight(), w = widgetWidth();
  const Skin& skin = Skin::getSkin();
  if (marks_) {
    auto& g = marks_->graphics;
    g.clear();
    g.lineStyle();
    for (int i = 0; i < rowCount(); ++i) {
      bool on = multi_ ? bool(flags_[i]) : i == selected_;
      if (!on) continue;
      g.beginFill(skin.highlightColour, 0.3);
      g.drawRect(0, i * h, w, h);
      g.endFill();
    }
  }
  // Rows must be hit anywhere across the list's box, even where nothing is
  // drawn; the rows scrolled out of it take no clicks.
  graphics.beginFill(0, 0);
  graphics.drawRect(0, 0, w, widgetHeight());
  graphics.endFill();
}

}  // namespace gm2d
