#pragma once
// A radio group over the items of one menu: at most one member carries the
// check mark.  There is no mark until an item is chosen; choosing a member
// moves the mark to it, then runs that item's own `onSelect`.  Members are
// told apart by identity, never by text.
//
// `setChecked` moves the mark without running anything (putting the mark
// back after a choice that failed).

#include <memory>
#include <vector>

#include "platform/gm2d/MenuItem.h"

namespace gm2d {

class MenuRadioGroup : public std::enable_shared_from_this<MenuRadioGroup> {
 public:
  static std::shared_ptr<MenuRadioGroup> create(const MenuItemRef& menu) {
    return std::shared_ptr<MenuRadioGroup>(new MenuRadioGroup(menu));
  }

  // Appends the item to the group's menu as a member (checkable, unmarked).
  MenuItemRef add(const MenuItemRef& item);
  // The mark on that member only (null or a stranger: no mark at all).
  void setChecked(const MenuItem* item);
  // The marked member, or null.
  MenuItemRef checkedItem() const;
  std::vector<MenuItemRef> members() const;

 private:
  explicit MenuRadioGroup(const MenuItemRef& menu) : menu_(menu) {}
  std::weak_ptr<MenuItem> menu_;
  std::vector<std::weak_ptr<MenuItem>> members_;
};

}  // namespace gm2d
