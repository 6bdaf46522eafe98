#pragma once
// The menu bar: a row of menu titles with drop-down menus, and the keyboard
// accelerators of every item under it.
//
// A click on a title opens its menu (a click on the open title closes it);
// a choice, a click outside the menus or Escape closes them.  An item with
// children opens its submenu beside it.
//
// Accelerators.  The bar listens to the stage's "keyDown" events (keys that
// the focused object let bubble).  The bindings are read from the items
// when a key arrives, in menu order; the first item bound to a key wins and
// the others are traced once.  A shortcut text the parser does not know
// binds nothing and is traced once.  A key runs its item only when
//   - no dialog is shown (dialogs are modal),
//   - the item is enabled (a disabled item consumes nothing),
//   - and, for a key without Ctrl or Alt, no text input has the focus
//     (typing "X" into a field must not run a command).
// A key that ran an item goes no further; any other key reaches the stage's
// later listeners unchanged.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gm2d/Accelerator.h"
#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/PopupMenu.h"
#include "platform/gm2d/Widget.h"
#include "platform/nme/Stage.h"

namespace gm2d {

class MenuBar : public Widget {
 public:
  static std::shared_ptr<MenuBar> create();

  // Appends a menu (an item whose children are its entries).
  void add(const MenuItemRef& menu);
  const std::vector<MenuItemRef>& menus() const { return menus_; }

  // The item at "Title/Item/Sub item", or null.
  MenuItemRef findItem(const std::string& path) const;
  // Chooses the item at the path as a click would; answers whether it acted
  // (false for a disabled item).  std::invalid_argument when the path names
  // no item.
  bool invoke(const std::string& path);

  // Opens the drop-down of the i-th menu (as a click on its title).
  void openMenu(size_t index);
  void closeMenus();
  // The open drop-downs, outermost first.
  const std::vector<std::shared_ptr<PopupMenu>>& openPopups() const { return popups_; }

  // Starts following the stage's keys (once; a later call moves to the new
  // stage).
  void listenToKeys(const std::shared_ptr<nme::Stage>& stage);

  struct Binding {
    Accelerator key;
    MenuItemRef item;
  };
  // The accelerators in effect, in menu order.
  std::vector<Binding> bindings() const;

  // Redraws the titles (after menus were added or renamed).
  void refresh();

  void onLayout(double x, double y, double w, double h) override;

 protected:
  MenuBar() : Widget({"MenuBar"}, {}) {}
  Size itemBestSize() const override;

 private:
  void onKey(nme::KeyboardEvent& e);
  void openPopup(const MenuItemRef& menu, double x, double y, size_t depth);
  void onRow(const MenuItemRef& item, double rowTop, double rowRight, size_t depth);
  std::shared_ptr<nme::Stage> stageForPopups() const;
  // The index of the title under a stage point, or -1.
  int titleAt(double stageX, double stageY) const;

  std::vector<MenuItemRef> menus_;
  std::vector<std::shared_ptr<nme::Sprite>> titles_;
  std::vector<nme::ListenerHandle> titleListeners_;
  std::vector<std::shared_ptr<PopupMenu>> popups_;
  std::shared_ptr<nme::Sprite> cover_;
  nme::ListenerHandle coverListener_, keyListener_;
  std::weak_ptr<nme::Stage> keyStage_;
  int openIndex_ = -1;
  double titlesWidth_ = 0;
  mutable std::set<std::string> traced_;
};

// Whether the object with the keyboard focus is a text input (or inside
// one): keys without Ctrl or Alt belong to the typing then.
bool focusIsTextInput(const nme::Stage& stage);

}  // namespace gm2d
