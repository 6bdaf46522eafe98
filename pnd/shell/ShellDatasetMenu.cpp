// The File menu's dataset block: open, scan, rescan and the two backups,
// then a separator; and the Load item.

#include "platform/nme/Assets.h"
#include "platform/gm2d/Skin.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {

// An item as the menu bar makes them: the icon name kept as the id, the
// icon drawn 16 pixels large when an asset of that name exists.
gm2d::MenuItemRef addItem(const gm2d::MenuItemRef& menu, const std::string& text, const std::string& icon,
                          std::function<void()> handler, const std::string& shortcut = "") {
  auto item = gm2d::MenuItem::create(text, [handler](gm2d::MenuItem&) { handler(); });
  item->id = icon;
  if (!icon.empty() && nme::Assets::exists(icon)) item->icon = gm2d::Skin::getSkin().createBitmapData(icon, 16);
  item->shortcut = shortcut;
  menu->add(item);
  return item;
}

}  // namespace

void PendryApp::addFileDatasetOptions(const gm2d::MenuItemRef& menu) {
  auto weak = weakSelf();
  auto call = [weak](void (PendryApp::*op)()) {
    return [weak, op] {
      if (auto app = weak.lock()) ((*app).*op)();
    };
  };
  auto backup = [weak](bool withImages) {
    return [weak, withImages] {
      if (auto app = weak.lock()) app->onBackupDataset(withImages);
    };
  };
  addItem(menu, "Open Dataset", "", call(&PendryApp::onOpenDataset), "Ctrl+O");
  addItem(menu, "Scan Folder", "", call(&PendryApp::onCreateDataset));
  addItem(menu, "Rescan Dataset", "", call(&PendryApp::onRescanDataset));
  addItem(menu, "Backup Dataset", "backup", backup(false));
  addItem(menu, "Backup Dataset and Images", "backup", backup(true));
  menu->addSeparator();
}

void PendryApp::addFileLoadOptions(const gm2d::MenuItemRef& menu) {
  auto weak = weakSelf();
  addItem(menu, "Load", "", [weak] {
    if (auto app = weak.lock()) app->onLoad();
  }, "Ctrl+L");
}

void PendryApp::addFileExtraOptions(const gm2d::MenuItemRef&) {}
void PendryApp::addViewExtraOptions(const gm2d::MenuItemRef&) {}

}  // namespace pnd
