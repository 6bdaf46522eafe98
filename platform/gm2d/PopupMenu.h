#pragma once
// The drop-down list of one menu: a row per item with its check mark, icon,
// text and shortcut text; separators as thin lines; an item with children
// shows an arrow.  Disabled rows are greyed and ignore clicks.  The rows are
// read from the items when the popup is made.

#include <functional>
#include <memory>
#include <vector>

#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/TextLabel.h"

namespace gm2d {

class PopupMenu : public nme::Sprite {
 public:
  // Called for a click on an enabled row, with the stage position of the
  // row's top right corner (where a submenu opens).
  using OnRow = std::function<void(const MenuItemRef& item, double rowTop, double rowRight)>;
  static std::shared_ptr<PopupMenu> create(const MenuItemRef& menu, OnRow onRow);

  const MenuItemRef& menu() const { return menu_; }
  // The row sprites in item order (separators included), for tests.
  const std::vector<std::shared_ptr<nme::Sprite>>& rows() const { return rows_; }
  double popupWidth() const { return width_; }
  double popupHeight() const { return height_; }

 private:
  PopupMenu() = default;
  void build(OnRow onRow);
  MenuItemRef menu_;
  std::vector<std::shared_ptr<nme::Sprite>> rows_;
  std::vector<nme::ListenerHandle> listeners_;
  double width_ = 0, height_ = 0;
};

}  // namespace gm2d
