/*
 * Draws the menu titles, opens their popups on the stage and runs items by click, path or
 * shortcut. A press on a title leads to openMenu, which puts an invisible cover on the stage and
 * the first popup above it; a chosen row comes back through onRow, which either opens a submenu
 * one level deeper or closes everything and runs the item. popups_, cover_ and openIndex_ together
 * describe the open state, and closeMenus resets them as one. Shortcuts need listenToKeys to be
 * called with a stage first.
 */
#include "platform/gm2d/MenuBar.h"

#include <stdexcept>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Screen.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextInput.h"
#include "platform/io/Trace.h"
#include "platform/nme/HitTest.h"
#include "platform/nme/Lib.h"

namespace gm2d {

namespace {
const double kTitlePad = 8;  // skin units either side of a title
}

bool focusIsTextInput(const nme::Stage& stage) {
  // Walks up from the focused object, so focus on a part inside a TextInput counts too.
  for (nme::DisplayObject* o = stage.focus().get(); o; o = o->parent()) {
    if (auto* f = dynamic_cast<nme::TextField*>(o); f && f->isInput()) return true;
    if (dynamic_cast<TextInput*>(o)) return true;
  }
  return false;
}

std::shared_ptr<MenuBar> MenuBar::create() {
  auto bar = std::shared_ptr<MenuBar>(new MenuBar());
  bar->name = "menuBar";
  bar->build();
  return bar;
}

void MenuBar::add(const MenuItemRef& menu) {
  if (!menu) return;
  menus_.push_back(menu);
  refresh();
}

void MenuBar::refresh() {
  // Open popups belong to the old titles and openIndex_ refers to their order, so they go before
  // the titles are rebuilt.
  closeMenus();
  for (auto& t : titles_) removeChild(t);
  titles_.clear();
  titleListeners_.clear();
  const Skin& skin = Skin::getSkin();
  double x = 0;
  for (size_t i = 0; i < menus_.size(); ++i) {
    auto title = nme::Sprite::create();
    title->name = menus_[i]->text;
    // Makes the title the target of a press on its label.
    title->mouseChildren = false;
    auto label = TextLabel::create(menus_[i]->text);
    label->x = skin.toPixels(kTitlePad);
    title->addChild(label);
    const double w = label->textWidth() + 2 * skin.toPixels(kTitlePad);
    title->graphics.beginFill(skin.panelColour, 1);
    title->graphics.drawRect(0, 0, w, skin.toPixels(22));
    title->graphics.endFill();
    label->y = (skin.toPixels(22) - label->textHeight()) / 2;
    title->x = x;
    x += w;
    std::weak_ptr<MenuBar> weak = std::static_pointer_cast<MenuBar>(ref());
    titleListeners_.push_back(title->addEventListener(nme::MouseEvent::MOUSE_DOWN, [weak, i](nme::Event&) {
      auto self = weak.lock();
      if (!self) return;
      if (self->openIndex_ == int(i))
        self->closeMenus();
      else
        self->openMenu(i);
    }));
    addChild(title);
    titles_.push_back(title);
  }
  // Must be set before relayout, since itemBestSize reports it as the bar's width.
  titlesWidth_ = x;
  relayout();
}

Size MenuBar::itemBestSize() const {
  const Skin& skin = Skin::getSkin();
  return {titlesWidth_, double(skin.toPixels(22))};
}

void MenuBar::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  graphics.clear();
  graphics.beginFill(Skin::getSkin().panelColour, 1);
  graphics.drawRect(0, 0, w, h);
  graphics.endFill();
  graphics.lineStyle(1, Skin::getSkin().buttonLineColour);
  // Half a pixel up keeps the one-pixel line inside the bar's bottom edge.
  graphics.moveTo(0, h - 0.5);
  graphics.lineTo(w, h - 0.5);
}

// Resolves a path one part at a time: for "File/Export/Image" the first part is looked up among
// the menus, the others with child() of the item found before.
MenuItemRef MenuBar::findItem(const std::string& path) const {
  size_t start = 0;
  MenuItemRef at;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!at) {
      for (auto& m : menus_)
        if (m->text == part) {
          at = m;
          break;
        }
    } else {
      at = at->child(part);
    }
    // Stopping at a missing part is necessary: with a null item the next part would be looked up
    // among the top menus again.
    if (!at || slash == std::string::npos) break;
    start = slash + 1;
  }
  return at;
}

bool MenuBar::invoke(const std::string& path) {
  auto item = findItem(path);
  // An unknown path is an error of the caller and throws; for a known one the result of choose()
  // is passed on.
  if (!item) throw std::invalid_argument("No menu item \"" + path + "\"");
  closeMenus();
  return item->choose();
}

std::shared_ptr<nme::Stage> MenuBar::stageForPopups() const {
  // Prefers the stage the bar is on and falls back to the program's stage while the bar is on
  // none.
  if (auto* s = stage()) return std::static_pointer_cast<nme::Stage>(s->ref());
  return nme::Lib::stage();
}

void MenuBar::openMenu(size_t index) {
  if (index >= menus_.size()) return;
  // Comes before the new state is set, because it resets openIndex_ and removes the previous
  // cover.
  closeMenus();
  auto stage = stageForPopups();
  if (!stage || index >= titles_.size()) return;
  // An invisible cover takes the clicks outside the menus and closes them.
  cover_ = nme::Sprite::create();
  cover_->name = "menuCover";
  cover_->graphics.beginFill(0, 0);
  cover_->graphics.drawRect(0, 0, stage->stageWidth(), stage->stageHeight());
  cover_->graphics.endFill();
  std::weak_ptr<MenuBar> weak = std::static_pointer_cast<MenuBar>(ref());
  // A press on another menu's title opens that menu in the same press, as
  // menu bars do; anywhere else (the open menu's own title too) it closes.
  coverListener_ = cover_->addEventListener(nme::MouseEvent::MOUSE_DOWN, [weak](nme::Event& e) {
    e.stopPropagation();
    auto self = weak.lock();
    if (!self) return;
    const auto& m = static_cast<const nme::MouseEvent&>(e);
    // The cover lies above the titles and takes their presses, so the title under the pointer is
    // found by position.
    const int title = self->titleAt(m.stageX, m.stageY);
    if (title >= 0 && title != self->openIndex_)
      self->openMenu(size_t(title));
    else
      self->closeMenus();
  });
  // Added before the popup, so the popup lies above the cover and receives its own clicks.
  stage->addChild(cover_);
  openIndex_ = int(index);
  // The lower left corner of the title in stage coordinates, where the popup starts.
  nme::Point at = titles_[index]->localToGlobal(nme::Point(0, Skin::getSkin().toPixels(22)));
  openPopup(menus_[index], at.x, at.y, 0);
}

int MenuBar::titleAt(double stageX, double stageY) const {
  for (size_t i = 0; i < titles_.size(); ++i)
    if (titles_[i]->stage() && nme::hitTestPoint(*titles_[i], stageX, stageY)) return int(i);
  return -1;
}

// Opens a popup at a level, 0 for a title's menu and 1 for its submenu. Popups at this level or
// deeper are removed first, so choosing another submenu at level 1 replaces the old one together
// with whatever it had opened.
void MenuBar::openPopup(const MenuItemRef& menu, double x, double y, size_t depth) {
  auto stage = stageForPopups();
  if (!stage) return;
  while (popups_.size() > depth) {
    if (auto p = popups_.back()->parentRef()) p->removeChild(popups_.back());
    popups_.pop_back();
  }
  std::weak_ptr<MenuBar> weak = std::static_pointer_cast<MenuBar>(ref());
  auto popup = PopupMenu::create(menu, [weak, depth](const MenuItemRef& item, double top, double right) {
    if (auto self = weak.lock()) self->onRow(item, top, right, depth);
  });
  // Kept on the stage: the right and bottom edges push the popup back in.
  popup->x = std::max(0.0, std::min(x, stage->stageWidth() - popup->popupWidth()));
  // On a stage 600 high, a popup of 250 asked for at 400 moves to 350; one higher than the stage
  // starts at 0, which keeps its first rows visible.
  popup->y = std::max(0.0, std::min(y, stage->stageHeight() - popup->popupHeight()));
  stage->addChild(popup);
  popups_.push_back(popup);
  stage->invalidate();
}

void MenuBar::onRow(const MenuItemRef& item, double rowTop, double rowRight, size_t depth) {
  if (item->isMenu()) {
    openPopup(item, rowRight, rowTop, depth + 1);
    return;
  }
  // The menus are gone before the action runs, so whatever it shows does not appear beneath the
  // cover.
  closeMenus();
  item->choose();
}

void MenuBar::closeMenus() {
  // Requested while the popup is still on the stage; once removed it would no longer lead there.
  if (!popups_.empty()) redrawStageOf(*popups_.front());
  for (auto& p : popups_)
    if (auto parent = p->parentRef()) parent->removeChild(p);
  popups_.clear();
  if (cover_) {
    if (auto parent = cover_->parentRef()) parent->removeChild(cover_);
    coverListener_.remove();
    cover_.reset();
  }
  openIndex_ = -1;
}

void MenuBar::listenToKeys(const std::shared_ptr<nme::Stage>& stage) {
  // Drops the listener on the former stage, so a key is not handled twice after a second call; a
  // null stage just ends the listening.
  keyListener_.remove();
  keyStage_ = stage;
  if (!stage) return;
  std::weak_ptr<MenuBar> weak = std::static_pointer_cast<MenuBar>(ref());
  keyListener_ = stage->addEventListener(nme::KeyboardEvent::KEY_DOWN, [weak](nme::Event& e) {
    auto self = weak.lock();
    auto* k = dynamic_cast<nme::KeyboardEvent*>(&e);
    if (self && k) self->onKey(*k);
  });
}

std::vector<MenuBar::Binding> MenuBar::bindings() const {
  std::vector<Binding> out;
  // Items are pushed in reverse so that they are popped in menu order, parents before children.
  // That order decides who keeps a shortcut used twice: the first item met.
  std::vector<MenuItemRef> stack(menus_.rbegin(), menus_.rend());
  while (!stack.empty()) {
    MenuItemRef item = stack.back();
    stack.pop_back();
    for (auto it = item->items().rbegin(); it != item->items().rend(); ++it) stack.push_back(*it);
    if (item->isSeparator() || item->shortcut.empty()) continue;
    auto key = parseAccelerator(item->shortcut);
    if (!key) {
      // bindings runs for each key that gets this far in onKey, so traced_ remembers which
      // messages were written and lets each through once.
      if (traced_.insert("?" + item->shortcut).second)
        corvane::io::trace("Unknown accelerator \"" + item->shortcut + "\" of \"" + item->text + "\"");
      continue;
    }
    bool taken = false;
    for (auto& b : out)
      if (b.key == *key) {
        taken = true;
        if (traced_.insert("=" + item->shortcut + "/" + item->text).second)
          corvane::io::trace("Accelerator \"" + item->shortcut + "\" of \"" + item->text + "\" already belongs to \"" +
                             b.item->text + "\"");
      }
    if (!taken) out.push_back({*key, item});
  }
  return out;
}

void MenuBar::onKey(nme::KeyboardEvent& e) {
  // Escape is tested before the dialog check, so open menus can be closed even while a dialog is
  // up.
  if (!popups_.empty() && e.keyCode == nme::Keyboard::ESCAPE) {
    closeMenus();
    e.stopImmediatePropagation();
    return;
  }
  // While a dialog is current, menu shortcuts do nothing.
  if (currentDialog()) return;
  auto stage = keyStage_.lock();
  for (auto& b : bindings()) {
    if (!b.key.matches(e)) continue;
    // A plain key belongs to the text field that has the focus; returning without stopping the
    // event leaves it for typing.
    if (!b.key.isCommandKey() && stage && focusIsTextInput(*stage)) return;
    // The key of an inactive item is not consumed and passes on to other listeners.
    if (!b.item->isActive()) return;
    // Stops the event before the action runs, so later listeners on the stage do not act on the
    // same key.
    e.stopImmediatePropagation();
    closeMenus();
    b.item->choose();
    return;
  }
}

}  // namespace gm2d
