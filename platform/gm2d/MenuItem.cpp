/*
 * Keeps the menu tree consistent from both ends: a menu owns its items through shared pointers and
 * an item points back weakly, so a move updates both sides. Whether an item can act is worked out
 * through those back pointers at the moment of choosing, not stored.
 */
#include "platform/gm2d/MenuItem.h"

#include <algorithm>
#include <stdexcept>

#include "platform/gm2d/MenuRadioGroup.h"
#include "platform/nme/Failure.h"

namespace gm2d {

MenuItemRef MenuItem::add(const MenuItemRef& item) {
  if (!item) return item;
  // A menu inside itself would make the tree endless.
  for (const MenuItem* p = this; p; p = p->parent().get())
    if (p == item.get()) throw std::invalid_argument("MenuItem - \"" + item->text + "\" cannot hold itself");
  // Adding an item already in this menu takes it out first, so it moves to the end instead of
  // appearing twice.
  if (auto old = item->parent()) {
    auto& v = old->items_;
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
  }
  item->parent_ = weak_from_this();
  items_.push_back(item);
  return item;
}

void MenuItem::addSeparator() {
  auto s = MenuItemRef(new MenuItem("", nullptr, true));
  s->parent_ = weak_from_this();
  items_.push_back(s);
}

bool MenuItem::isActive() const {
  for (auto p = parent(); p; p = p->parent())
    if (!p->enabled) return false;
  return enabled;
}

bool MenuItem::choose() {
  if (separator_ || isMenu() || !isActive()) return false;
  auto keep = shared_from_this();  // the action may drop the menu
  // The mark changes before the action runs, so onSelect already sees the new state.
  if (group_)
    group_->setChecked(this);
  else if (checkable)
    checked = !checked;
  if (onSelect) {
    // Called through a copy, so an action that reassigns onSelect does not destroy the function it
    // is running in.
    OnSelect f = onSelect;
    nme::runGuarded([&] { f(*this); });
  }
  return true;
}

MenuItemRef MenuItem::child(const std::string& childText) const {
  for (auto& i : items_)
    if (!i->separator_ && i->text == childText) return i;
  return nullptr;
}

}  // namespace gm2d
