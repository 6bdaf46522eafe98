/*
 * Turns a menu's items into a column of row sprites. A first pass makes the labels and measures
 * the widest text and shortcut; a second draws the rows at the width found and places tick, icon
 * and labels in them. Rows other than separators get a click listener that hands the item and a
 * stage position to the caller's callback, which decides what happens next.
 */
#include "platform/gm2d/PopupMenu.h"

#include <algorithm>

#include "platform/gm2d/Skin.h"
#include "platform/nme/Bitmap.h"

namespace gm2d {

// The menu must not be null, as its text and items are read at once.
std::shared_ptr<PopupMenu> PopupMenu::create(const MenuItemRef& menu, OnRow onRow) {
  auto p = std::shared_ptr<PopupMenu>(new PopupMenu());
  p->menu_ = menu;
  p->name = "popup:" + menu->text;
  p->build(std::move(onRow));
  return p;
}

void PopupMenu::build(OnRow onRow) {
  const Skin& skin = Skin::getSkin();
  const double rowH = skin.toPixels(22), sepH = skin.toPixels(7);
  const double markW = skin.toPixels(18), iconW = skin.toPixels(22), gap = skin.toPixels(24);
  const double pad = skin.toPixels(6);

  struct Cells {
    std::shared_ptr<TextLabel> text, keys;
  };
  // Separators get an entry with null labels too, so that index i in the second pass finds the
  // labels of its own item.
  std::vector<Cells> cells;
  double textW = 0, keysW = 0;
  for (auto& item : menu_->items()) {
    Cells c;
    if (!item->isSeparator()) {
      Attribs a;
      if (!item->isActive()) a.textFormat = nme::TextFormat("_sans", skin.toPixels(skin.fontSize), 0x909090);
      c.text = TextLabel::create(item->text, a);
      textW = std::max(textW, c.text->textWidth());
      if (!item->shortcut.empty()) {
        c.keys = TextLabel::create(item->shortcut, a);
        keysW = std::max(keysW, c.keys->textWidth());
      }
    }
    cells.push_back(c);
  }
  // From left to right: pad, mark, icon, text, gap, shortcut, pad. The gap and shortcut column
  // take room only when some item has a shortcut. If toPixels left numbers unchanged, a text width
  // of 100 and a shortcut width of 40 would give 18 + 22 + 100 + 24 + 40 + 12 = 216, and 152
  // without shortcuts.
  width_ = markW + iconW + textW + (keysW > 0 ? gap + keysW : 0) + 2 * pad;

  double y = skin.toPixels(2);
  size_t i = 0;
  for (auto& item : menu_->items()) {
    auto row = nme::Sprite::create();
    // Makes the row itself the target of clicks that land on its labels or icon.
    row->mouseChildren = false;
    row->y = y;
    const double h = item->isSeparator() ? sepH : rowH;
    row->graphics.beginFill(skin.lightColour, 1);
    row->graphics.drawRect(0, 0, width_, h);
    row->graphics.endFill();
    if (item->isSeparator()) {
      row->name = "separator";
      row->graphics.lineStyle(1, skin.buttonLineColour);
      row->graphics.moveTo(pad, h / 2);
      row->graphics.lineTo(width_ - pad, h / 2);
      row->mouseEnabled = false;
    } else {
      row->name = item->text;
      if (item->checkable && item->checked) {  // a tick in the mark column
        row->graphics.lineStyle(2, skin.textColour);
        row->graphics.moveTo(pad + markW * 0.2, rowH * 0.5);
        row->graphics.lineTo(pad + markW * 0.4, rowH * 0.7);
        row->graphics.lineTo(pad + markW * 0.8, rowH * 0.3);
      }
      if (item->icon) {
        auto bmp = nme::Bitmap::create(item->icon, nme::PixelSnapping::AUTO, true);
        bmp->x = pad + markW;
        bmp->y = (rowH - item->icon->height()) / 2;
        row->addChild(bmp);
      }
      auto& c = cells[i];
      c.text->x = pad + markW + iconW;
      c.text->y = (rowH - c.text->textHeight()) / 2;
      row->addChild(c.text);
      if (c.keys) {
        c.keys->x = width_ - pad - c.keys->textWidth();
        c.keys->y = c.text->y;
        row->addChild(c.keys);
      }
      if (item->isMenu()) {  // an arrow for a submenu
        // Clears the line style a tick may have left set, so the arrow is filled without an
        // outline.
        row->graphics.lineStyle();
        row->graphics.beginFill(skin.textColour, 1);
        row->graphics.moveTo(width_ - pad - 6, rowH / 2 - 4);
        row->graphics.lineTo(width_ - pad, rowH / 2);
        row->graphics.lineTo(width_ - pad - 6, rowH / 2 + 4);
        row->graphics.endFill();
      }
      // The row holds its listener, so a strong pointer to the row in it would be a cycle and the
      // row would never be freed.
      std::weak_ptr<MenuItem> weakItem = item;
      std::weak_ptr<nme::Sprite> weakRow = row;
      listeners_.push_back(row->addEventListener(nme::MouseEvent::CLICK, [weakItem, weakRow, onRow,
                                                                          w = width_](nme::Event&) {
        auto it = weakItem.lock();
        auto r = weakRow.lock();
        // Activity is asked again at the click, so an item disabled while the popup is open no
        // longer answers.
        if (!it || !r || !it->isActive() || !onRow) return;
        // The callback takes the top before the right edge, hence y before x.
        nme::Point corner = r->localToGlobal(nme::Point(w, 0));
        onRow(it, corner.y, corner.x);
      }));
    }
    addChild(row);
    rows_.push_back(row);
    y += h;
    ++i;
  }
  // The same margin as above the first row. With unscaled pixels, two rows and a separator give 2
  // + 22 + 7 + 22 + 2 = 55.
  height_ = y + skin.toPixels(2);
  graphics.clear();
  graphics.lineStyle(1, skin.buttonLineColour);
  graphics.beginFill(skin.lightColour, 1);
  // A sprite's own graphics lie beneath its children, so this background does not cover the rows
  // although it is drawn last.
  graphics.drawRect(0, 0, width_, height_);
  graphics.endFill();
}

}  // namespace gm2d
