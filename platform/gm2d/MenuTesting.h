#pragma once
// A text picture of menus for tests and traces: one line per item, indented
// two spaces per level:
//   text  [shortcut]  icon WxH  [x] / [ ] (check items)  (disabled)  #id
// separators are "----".

#include <string>

#include "platform/gm2d/MenuBar.h"

namespace gm2d {

std::string describeMenu(const MenuItem& menu, int depth = 0);
std::string describeMenus(const MenuBar& bar);

}  // namespace gm2d
