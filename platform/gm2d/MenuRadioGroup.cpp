/*
 * Ties menu items into a group with one mark. The group holds its members weakly while they hold
 * it strongly, so a member keeps the group alive and no ownership cycle forms.
 */
#include "platform/gm2d/MenuRadioGroup.h"

namespace gm2d {

MenuItemRef MenuRadioGroup::add(const MenuItemRef& item) {
  if (!item) return item;
  item->checkable = true;
  item->checked = false;
  item->group_ = shared_from_this();
  members_.push_back(item);
  // With the menu gone the item still becomes a member, but is put into no menu.
  if (auto menu = menu_.lock()) menu->add(item);
  return item;
}

void MenuRadioGroup::setChecked(const MenuItem* item) {
  for (auto& w : members_)
    if (auto m = w.lock()) m->checked = m.get() == item;
}

MenuItemRef MenuRadioGroup::checkedItem() const {
  for (auto& w : members_)
    if (auto m = w.lock(); m && m->checked) return m;
  return nullptr;
}

std::vector<MenuItemRef> MenuRadioGroup::members() const {
  std::vector<MenuItemRef> r;
  for (auto& w : members_)
    if (auto m = w.lock()) r.push_back(m);
  return r;
}

}  // namespace gm2d
