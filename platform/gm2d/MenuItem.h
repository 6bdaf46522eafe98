#pragma once
// Menu items: a tree of texts with actions.  A menu (a menu-bar title, or an
// item with children) holds items and separators in the order added.
//
// Choosing an item (`choose`, by a click, an accelerator or `invoke`): a
// disabled item (or one inside a disabled menu) does nothing; an item of a
// radio group takes the group's mark; a checkable item inverts `checked`;
// then `onSelect(item)` runs, guarded, so a failure goes to the failure
// handler and the loop goes on.  Texts, shortcuts, icons and enabled states
// may change at any time: menus read them when they open, accelerators when
// a key arrives.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"

namespace gm2d {

class MenuItem;
class MenuRadioGroup;
using MenuItemRef = std::shared_ptr<MenuItem>;

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  using OnSelect = std::function<void(MenuItem& item)>;

  static MenuItemRef create(const std::string& text, OnSelect onSelect = nullptr) {
    return MenuItemRef(new MenuItem(text, std::move(onSelect), false));
  }

  std::string text;
  OnSelect onSelect;
  std::string id;
  nme::BitmapDataRef icon;
  // Accelerator text ("Ctrl+O", "Del", ...); "" for none.
  std::string shortcut;
  bool checkable = false;
  bool checked = false;
  bool enabled = true;

  bool isSeparator() const { return separator_; }
  // Appends an item (it leaves a menu it was in); answers it.  An item
  // that holds this menu is refused (std::invalid_argument).
  MenuItemRef add(const MenuItemRef& item);
  void addSeparator();
  const std::vector<MenuItemRef>& items() const { return items_; }
  bool isMenu() const { return !items_.empty(); }
  MenuItemRef parent() const { return parent_.lock(); }

  // Enabled, and every menu above it enabled too.
  bool isActive() const;
  // Runs the choice as described above; answers whether the item acted.
  bool choose();

  // The child item with that text, or null.
  MenuItemRef child(const std::string& childText) const;
  std::shared_ptr<MenuRadioGroup> radioGroup() const { return group_; }

 private:
  friend class MenuRadioGroup;
  MenuItem(std::string text, OnSelect onSelect, bool separator)
      : text(std::move(text)), onSelect(std::move(onSelect)), separator_(separator) {}
  bool separator_;
  std::vector<MenuItemRef> items_;
  std::weak_ptr<MenuItem> parent_;
  std::shared_ptr<MenuRadioGroup> group_;
};

}  // namespace gm2d
