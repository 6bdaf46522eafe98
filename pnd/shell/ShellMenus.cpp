// The menu bar: built once, while the shell builds.  Which menus and items
// exist is decided then, by the class-wide switches, the predicates and the
// hooks; afterwards the toolkit flips the check marks and `onUndoText`
// rewrites Undo and Redo.  Each menu is a table: one row per item, in
// order, with the condition under which the row exists.

#include <optional>

#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Assets.h"
#include "pnd/View.h"
#include "pnd/browser/ItemTile.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

using gm2d::MenuItem;
using gm2d::MenuItemRef;

namespace {

// One row of a menu table: an item made through addMenu, or a separator.
struct Row {
  std::string text;  // empty: a separator
  // The order here is text, shortcut, icon, while addMenu takes text, icon, handler, shortcut. All
  // the texts are strings, so a swapped pair compiles and only shows up in the menu.
  std::string shortcut;
  std::string icon;
  // Left null by `separator`, whose rows never reach addMenu.
  std::function<void()> action;
  // Evaluated once, when the table is written out; a condition that changes later neither adds nor
  // removes the item.
  bool present = true;
};
// Takes the condition of the rows it borders, so that a group that is left out takes its line with
// it.
Row separator(bool present = true) { return Row{"", "", "", nullptr, present}; }

// One check item of the View menu: its action gets the item's new mark.
struct CheckRow {
  std::string text;
  std::string shortcut;
  // Sets the item's mark only. Nothing here passes it on to the view, so it has to agree with the
  // state the view starts in.
  bool checked;  // at start
  std::function<void(PendryApp&, bool)> action;
  bool present = true;
};

}  // namespace

// Wraps an operation so that a menu item holds the shell weakly. The shell keeps some of these
// items itself (undoMenu, redoMenu), and a strong reference in their actions would make a cycle.
// Member functions such as `&PendryApp::onSave` convert to `op` directly.
std::function<void()> PendryApp::act(std::function<void(PendryApp&)> op) {
  std::weak_ptr<PendryApp> weak = weakSelf();
  return [weak, op = std::move(op)] {
    // The locked pointer keeps the shell alive until `op` returns; once the shell is gone, the
    // action does nothing.
    if (auto app = weak.lock()) op(*app);
  };
}

MenuItemRef PendryApp::addMenu(const MenuItemRef& menu, const std::string& text, const std::string& icon,
                               std::function<void()> handler, const std::string& shortcut) {
  MenuItem::OnSelect action;
  // Wrapped only when there is a handler: a lambda around an empty std::function would look like a
  // valid action and throw std::bad_function_call when chosen.
  if (handler) action = [handler = std::move(handler)](MenuItem&) { handler(); };
  auto item = MenuItem::create(text, std::move(action));
  // The icon name doubles as the item's id, even when no such asset exists. Ids are therefore not
  // unique: both backup items carry "backup".
  item->id = icon;
  // The skin draws a missing asset as a transparent square: only a real
  // asset gives an icon.
  if (!icon.empty() && nme::Assets::exists(icon)) item->icon = skin().createBitmapData(icon, 16);
  item->shortcut = shortcut;
  menu->add(item);
  return item;
}

namespace {

void addRows(PendryApp& app, const MenuItemRef& menu, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Tested before the text, since separators can be absent too.
    if (!row.present) continue;
    if (row.text.empty())
      menu->addSeparator();
    else
      app.addMenu(menu, row.text, row.icon, row.action, row.shortcut);
  }
}

// An action on the shell's labelling view as it is when the item is chosen;
// nothing without one.
std::function<void()> onView(PendryApp& app, std::function<void(View&)> op) {
  // Two checks happen at choosing time, the shell in `act` and the view here. The view is looked
  // up anew rather than captured, so an item follows a view that was replaced after the menus were
  // built.
  return app.act([op = std::move(op)](PendryApp& a) {
    if (a.view) op(*a.view);
  });
}
// The same on the dataset browser.
std::function<void()> onBrowser(PendryApp& app, std::function<void(SourceView&)> op) {
  return app.act([op = std::move(op)](PendryApp& a) {
    if (a.srcView) op(*a.srcView);
  });
}

}  // namespace

void PendryApp::addMenus() {
  auto bar = createMenubar(hasMenuWidgets());
  addFileMenu(*bar);
  // Without `editable` this step leaves undoMenu and redoMenu unset, which is why followUndoTexts
  // and onUndoText test them before use.
  if (editable) addEditMenu(*bar);
  if (labels) addSourceMenu(*bar);
  addViewMenu(*bar);
  if (showTraining) addTrainMenu(*bar);
  createAppMenus(bar);
}

void PendryApp::addFileMenu(gm2d::MenuBar& bar) {
  auto file = MenuItem::create("File");
  addFileDatasetOptions(file);
  addFileLoadOptions(file);
  // Shared by the item and the separator after it. With `editable` true and no point radius, the
  // menu reads Save, one separator, then the extra options, not two separators in a row.
  const bool properties = editable && hasPointRadius();
  addRows(*this, file,
          {{"Save", "Ctrl+S", "save", act(&PendryApp::onSave), editable},
           separator(editable),
           {"Properties...", "", "", act(&PendryApp::onProperties), properties},
           separator(properties)});
  // The table is split in two calls to give the hook its place. About follows whatever it adds
  // with no separator between them.
  addFileExtraOptions(file);
  addRows(*this, file, {{"About", "", "", act(&PendryApp::onAbout)}, separator(), {"Exit", "Ctrl+X", "", act(&PendryApp::onExit)}});
  bar.add(file);
}

void PendryApp::addFileDatasetOptions(const MenuItemRef& menu) {
  addRows(*this, menu,
          {{"Open Dataset", "Ctrl+O", "", act(&PendryApp::onOpenDataset)},
           {"Scan Folder", "", "", act(&PendryApp::onCreateDataset)},
           {"Rescan Dataset", "", "", act(&PendryApp::onRescanDataset)},
           {"Backup Dataset", "", "backup", act([](PendryApp& a) { a.onBackupDataset(false); })},
           {"Backup Dataset and Images", "", "backup", act([](PendryApp& a) { a.onBackupDataset(true); })},
           separator()});
}

void PendryApp::addFileLoadOptions(const MenuItemRef& menu) {
  addRows(*this, menu, {{"Load", "Ctrl+L", "", act(&PendryApp::onLoad)}});
}

void PendryApp::addFileExtraOptions(const MenuItemRef&) {}
void PendryApp::addViewExtraOptions(const MenuItemRef&) {}

void PendryApp::addEditMenu(gm2d::MenuBar& bar) {
  auto edit = MenuItem::create("Edit");
  // Undo and Redo go through addMenu directly because the shell has to keep the items to rewrite
  // them; addRows drops what addMenu returns.
  undoMenu = addMenu(edit, "Undo", "arrow_undo.png", act(&PendryApp::onUndo), "Ctrl+Z");
  redoMenu = addMenu(edit, "Redo", "arrow_redo.png", act(&PendryApp::onRedo), "Ctrl+Y");
  addRows(*this, edit,
          {{"Delete", "Del", "delete", act(&PendryApp::onDelete)},
           {"Delete Last Point", "X", "delete", act(&PendryApp::onDeleteLast), hasPoints()},
           {"Delete All By Label", "Shift+X", "", onView(*this, [](View& v) { v.onDeleteByLabel(); }),
            hasDifferentLabels()},
           separator(showPolyMenu),
           {"Select Previous Polygon", "[", "", onView(*this, [](View& v) { v.selectNextPolygon(-1); }), showPolyMenu},
           {"Select Next Polygon", "]", "", onView(*this, [](View& v) { v.selectNextPolygon(1); }), showPolyMenu},
           {"Select Non-Core Polygons", "P", "", onView(*this, [](View& v) { v.selectAllBut("Core"); }),
            showPolyMenu},
           {"Roll Polygon", "R", "", onView(*this, [](View& v) { v.rollPolygon(); }), showPolyMenu}});
  // Needs both items assigned first. With no project open it returns at once, and the items keep
  // their plain texts.
  onUndoText();
  bar.add(edit);
}

void PendryApp::addSourceMenu(gm2d::MenuBar& bar) {
  auto source = MenuItem::create("Source");
  // `this` is used only while the table is being built; the action that comes out holds the status
  // by value and the shell weakly.
  auto saveNext = [this](int status) { return act([status](PendryApp& a) { a.onSaveNext(status); }); };
  addRows(*this, source,
          {{"Previous Image", "PgUp", "arrow_up.png", act(&PendryApp::onPrev)},
           {"Mark as Bad + Go Next", "", "thumbsdown", saveNext(Data::StatusBad)},
           {"Mark as Unknown + Go Next", "", "shrug", saveNext(Data::StatusUnverified)},
           {"Mark as Good + Go Next", "Ctrl+D", "thumbsup", saveNext(Data::StatusGood)},
           {"Next Marked Image", "Ctrl+N", "", act(&PendryApp::onNextMarked)},
           {"Next Selected Image", "Ctrl+PgDn", "", act(&PendryApp::onNextSelected)},
           {"Next Image", "PgDn", "arrow_down.png", act(&PendryApp::onNext)},
           separator(),
           {"Select By...", "", "", act(&PendryApp::selectBy), wantSelectyBy()},
           {"Invert Selection", "", "", onBrowser(*this, [](SourceView& s) { s.invertSelection(); })},
           {"Expand All Items", "", "", onBrowser(*this, [](SourceView& s) { s.setExpanded(true); }), groupSource},
           // So spelled: the item's text is the framework's.
           {"Collalse All Items", "", "", onBrowser(*this, [](SourceView& s) { s.setExpanded(false); }),
            groupSource}});
  if (!groupSource && showTraining && showTrainingIcon) {
    // Made directly (no id, no shortcut), each icon scaled to 16 pixels wide.
    static const char* const useTexts[] = {"Exclude From Training", "Random Use", "Use for Training",
                                           "Use for Validation", "Use for Testing"};
    // The use code is also the index into useTexts, so the codes must be consecutive from 0 and
    // the texts in the same order. A code beyond the fifth text would read past the array.
    for (int use = Data::UseIgnore; use <= Data::UseVerification; ++use) {
      auto item = MenuItem::create(useTexts[use], [action = act([use](PendryApp& a) { a.onSourceUse(use); })](
                                                      MenuItem&) { action(); });
      const nme::BitmapDataRef bitmap = ItemTile::getUseBitmap(use);
      // The factor is floating point on purpose: a bitmap 32 pixels wide gives 0.5, where integer
      // division would give 0. The height is scaled by the same factor, so only the width is sure
      // to be 16.
      item->icon = gm2d::Skin::scaleBitmap(*bitmap, 16.0 / bitmap->width());
      source->add(item);
    }
  }
  // Unlike `saveNext`, this goes to onSourceStatus and does not itself step to the next image.
  auto status = [this](int code) { return act([code](PendryApp& a) { a.onSourceStatus(code); }); };
  // The leading separator stands whether or not the training items were added above it.
  addRows(*this, source,
          {separator(),
           {"Tag Selected for Reprocessing", "", "", status(Data::StatusUnprocessed)},
           {"Mark Selected Bad", "", "thumbsdown", status(Data::StatusBad)},
           {"Mark Selected Unknown", "", "shrug", status(Data::StatusUnverified)},
           {"Mark Selected Good", "", "thumbsup", status(Data::StatusGood)},
           separator(showPolyMenu),
           {"Clear Label...", "", "", act(&PendryApp::onClearLabel), showPolyMenu},
           {"Auto Directions...", "", "", act(&PendryApp::onAutoDirections), showPolyMenu}});
  bar.add(source);
}

void PendryApp::addViewMenu(gm2d::MenuBar& bar) {
  auto viewMenu = MenuItem::create("View");
  addMenu(viewMenu, "Home", "", act(&PendryApp::onHome), "Home");
  // Turns a View setter into a check action, ignored while there is no view.
  auto viewSwitch = [](void (View::*set)(bool)) {
    return [set](PendryApp& a, bool on) {
      if (a.view) ((*a.view).*set)(on);
    };
  };
  const std::vector<CheckRow> checks = {
      {"Smooth Image", "S", true, [](PendryApp& a, bool on) { a.setSmooth(on); }},
      {"Solid Polygons", "F", true, viewSwitch(&View::setSolidPoly), View::showPolys},
      {"Show Up", "U", false, viewSwitch(&View::setShowUp), View::showPolys},
      {"Show Radii", "R", false, viewSwitch(&View::setShowRadius), hasPointRadius()},
      {"Show Instances", "I", false, viewSwitch(&View::setShowInstanceMap), hasPointRadius()},
      {"Show Text Labels", "T", true, viewSwitch(&View::setShowText), hasTextLabels()},
  };
  std::weak_ptr<PendryApp> weak = weakSelf();
  for (const CheckRow& row : checks) {
    if (!row.present) continue;
    // Made without a handler, because addMenu's wrapper drops the item argument that a check
    // action needs; onSelect is set below instead.
    auto item = addMenu(viewMenu, row.text, "", nullptr, row.shortcut);
    item->checkable = true;
    item->checked = row.checked;
    // The toolkit flips the mark before the action runs: the action reads
    // the new mark from its own item.
    item->onSelect = [weak, action = row.action](MenuItem& chosen) {
      // "Solid Polygons" starts checked, so choosing it first flips the mark to false and calls
      // setSolidPoly(false). The action is copied from the row, as the table ends with this
      // function.
      if (auto app = weak.lock()) action(*app, chosen.checked);
    };
  }
  addViewExtraOptions(viewMenu);
  bar.add(viewMenu);
}

void PendryApp::addTrainMenu(gm2d::MenuBar& bar) {
  auto train = MenuItem::create("Train");
  // "All" and "Selected" reach applyToSource as its filter. The clearing skips negative ids, and
  // getTestPolyId and getTestTextId answer -1 by default, so a shell has to supply ids for these
  // two items to clear anything.
  addRows(*this, train,
          {{"Export Label Images", "", "", act([](PendryApp& a) { a.onExportSubrects(false, true); })},
           {"Export Subrects", "", "", act([](PendryApp& a) { a.onExportSubrects(true, false); })},
           {"Export Detected Sub Images", "", "", act(&PendryApp::onExportDetection)},
           separator(),
           {"Export Dataset", "", "", act(&PendryApp::onExportDataset)},
           {"Export Image Classes", "", "", act(&PendryApp::onExportClasses), getImageClasses().has_value()},
           separator(),
           {"Clear All Testing", "", "", act([](PendryApp& a) { a.onClearTesting("All"); })},
           {"Clear Selected Testing", "", "", act([](PendryApp& a) { a.onClearTesting("Selected"); })}});
  bar.add(train);
}

void PendryApp::setSmooth(bool on) {
  if (view) view->setSmooth(on);
}

void PendryApp::onHome() {
  if (view) view->layout();
}

bool PendryApp::hasMenuWidgets() { return false; }
// Decides three rows: Properties in the File menu, Show Radii and Show Instances in the View menu.
bool PendryApp::hasPointRadius() { return false; }

// Asked while the Edit menu is built, so the label list must be in place by then for "Delete Last
// Point" to appear.
bool PendryApp::hasPoints() {
  if (!labels) return false;
  // Entries can be null and are passed over; a single point category is enough.
  for (const auto& info : *labels)
    if (info && info->type == LabelType::LabelPoint) return true;
  return false;
}

bool PendryApp::hasDifferentLabels() { return showLabelView(); }

}  // namespace pnd
