/*
 * Builds the text by walking the menu tree depth first: an item's own line, then its children one
 * level deeper.
 */
#include "platform/gm2d/MenuTesting.h"

namespace gm2d {

std::string describeMenu(const MenuItem& menu, int depth) {
  // Two spaces per level: an item at depth 2 starts after four spaces.
  std::string out(size_t(depth) * 2, ' ');
  // A separator ends here, so its line carries no marks.
  if (menu.isSeparator()) return out + "----\n";
  out += menu.text;
  if (!menu.shortcut.empty()) out += "  [" + menu.shortcut + "]";
  if (menu.icon) out += "  icon " + std::to_string(menu.icon->width()) + "x" + std::to_string(menu.icon->height());
  if (menu.checkable) out += menu.checked ? "  [x]" : "  [ ]";
  if (!menu.enabled) out += "  (disabled)";
  if (!menu.id.empty()) out += "  #" + menu.id;
  out += "\n";
  for (auto& item : menu.items()) out += describeMenu(*item, depth + 1);
  return out;
}

std::string describeMenus(const MenuBar& bar) {
  std::string out;
  for (auto& m : bar.menus()) out += describeMenu(*m, 0);
  return out;
}

}  // namespace gm2d
