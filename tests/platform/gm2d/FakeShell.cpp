/*
 * Builds a small but complete application frame for tests. init() runs the base setup, then makes
 * menus, tool bar, docked panes and a recording view, asking the static switches and the virtual
 * hooks what to include. Menu and button actions do no real work: they append a name to the log,
 * and a few also update the view. The hooks and createSkin note their calls in a static list, so
 * tests can check the order of building as well.
 */
#include "tests/platform/gm2d/FakeShell.h"

#include <set>

#include "platform/gm2d/Skin.h"
#include "platform/nme/Lib.h"

namespace gm2d::testing {

// Static, so the settings carry over from one shell to the next. Change them before init(), which
// reads them while building; later changes don't alter menus or buttons already made.
ShellSwitches FakeShell::switches;
// Grows with each note() call and isn't emptied by a new shell, so clear it before checking the
// order for one shell.
std::vector<std::string> FakeShell::built;

namespace {
// The fake asset store: the names that have an icon.
const std::set<std::string>& assetNames() {
  // Some names that the menus use, such as "backup" and "save", are not in this set; addMenu gives
  // those items no picture.
  static const std::set<std::string> names = {
      "arrow_undo.png", "arrow_redo.png", "arrow_up.png", "arrow_down.png", "delete", "thumbsup", "shrug",
      "thumbsdown", "cursor.png", "paint", "eraser.png", "square", "label", "lightning.png"};
  return names;
}
// A use icon as the browser's tiles have it: 32 pixels wide.
nme::BitmapDataRef useBitmap(int code) {
  // The code changes the low byte of the colour: codes 0 to 4 give 0, 40, 80, 120 and 160, so the
  // five icons can be told apart. From 7 on (280) the value would spill into the next byte.
  auto b = std::make_shared<nme::BitmapData>(32, 24, true, 0xFF000000u | unsigned(code * 40));
  return b;
}
}  // namespace

// Registers a maker for each name that draws a plain square at whatever pixel size is asked for.
// Call it before init(), since menus and tool buttons request their icons while they are built.
void registerFakeIcons() {
  for (auto& n : assetNames())
    Skin::getSkin().registerIcon(n, [](int px) { return std::make_shared<nme::BitmapData>(px, px, true, 0xFF2040C0u); });
}

Skin& FakeShell::createSkin() {
  note("createSkin");
  // Starts from the application's own skin and adds to it, so styles not named here stay as the
  // base class set them.
  Skin& skin = App::createSkin();
  Attribs tool;
  tool.padding = std::optional<double>{};
  tool.itemAlign = Align::Centre;
  tool.align = Align::Centre;
  tool.minSize = Size{32, 32};
  tool.fill = FillSolid(0xA0A0A0, 0);
  tool.line = LineNone{};
  skin.addAttribs("ToolButton", tool);
  Attribs down;
  // A second entry under the same name carries just the pressed state: the grey that has 0 as its
  // second value at rest gets 1 while the button is down.
  down.stateDown().fill = FillSolid(0xA0A0A0, 1);
  skin.addAttribs("ToolButton", down);
  Attribs icon;
  icon.itemAlign = Align::Centre;
  skin.addAttribs("PopupMenuItemIcon", icon);
  return skin;
}

// Creates one item whose action logs opName. The icon name is kept as the item's id even when it
// has no picture, so ids can repeat: both backup items have "backup".
MenuItemRef FakeShell::addMenu(const MenuItemRef& menu, const std::string& text, const std::string& icon,
                               const std::string& opName, const std::string& shortcut) {
  MenuItem::OnSelect action;
  // An empty opName leaves the action empty, for items whose handler is set afterwards or that
  // need none. The name is captured by value, but the shell by pointer, so the items must not be
  // triggered after the shell is gone.
  if (!opName.empty()) action = [this, opName](MenuItem&) { log.push_back(opName); };
  auto item = MenuItem::create(text, action);
  item->id = icon;
  if (assetNames().count(icon)) item->icon = Skin::getSkin().createBitmapData(icon, 16);
  item->shortcut = shortcut;
  menu->add(item);
  return item;
}

// The order matters: the tool bar must exist before it is docked on the left, and the view before
// the centre pane wraps it. Without categories there is no view, source pane or centre pane, and
// the pointers to them stay null.
void FakeShell::init() {
  App::init();
  createStatusBar(title);
  addMenus();
  createToolbar();
  // The menus and tool bar were built before the view exists, so their handlers look at the member
  // when they run and test it for null.
  if (withCategories) view = FakeView::create();
  auto left = addSlideBar(DOCK_LEFT, 20, 600, false, true);
  left->showText = false;
  left->showPin = false;
  left->tabGap = true;
  left->setPinned(false);
  left->showGrip = true;
  left->open(300);
  if (withCategories) {
    sourceView = Widget::create({"SourceView"});
    sourcePane = Pane::create(sourceView, "Source", Dock::DONT_DESTROY);
    sourcePane->frameAttribs.fill = FillNone{};
    left->addDockable(sourcePane, DOCK_OVER);
    // The hook is asked here and, in an editable shell, once more for the Edit menu, so its note
    // appears more than once in the built list.
    if (showLabelView()) {
      labelView = Widget::create({"LabelView"});
      labelPane = Pane::create(labelView, "Labels", 0);
      left->addDockable(labelPane, DOCK_OVER);
    }
  }
  left->addDockable(std::static_pointer_cast<Widget>(toolbar), DOCK_BAR);
  if (withCategories) {
    navPane = nme::Sprite::create();
    navPane->name = "navPane";
    centrePane = Pane::create(view, "View", 0);
    auto layout = centrePane->getLayout();
    // Runs whenever the layout assigns the pane's inner rectangle. Four numbers are stored for
    // each call, so call n starts at index 4n; the view's size drops fractions, so 300.7 becomes
    // 300.
    layout->onRect = [this](double x, double y, double w, double h) {
      centreRects.insert(centreRects.end(), {x, y, w, h});
      view->width = int(w);
      view->height = int(h);
      if (navPane) {
        // navPane is a child of the shell and not of the view, so the view's origin is converted
        // to global coordinates to keep the two aligned.
        nme::Point p = view->localToGlobal(nme::Point(0, 0));
        navPane->x = p.x;
        navPane->y = p.y;
      }
    };
    layout->setBestSize(skin().toPixels(400), skin().toPixels(400));
    layout->stretch();
    documentArea()->addPane(centrePane, DOCK_OVER);
    // Added after the centre pane is docked, which puts it above the children the shell already
    // has.
    addChild(navPane);
  }
  Screen::setCurrent(std::static_pointer_cast<Screen>(ref()));
  if (auto stage = screenStage()) {
    // A weak pointer keeps the listener from holding the view alive. In a shell without categories
    // it is empty, and keys are then ignored.
    std::weak_ptr<FakeView> v = view;
    viewKeys = stage->addEventListener(nme::KeyboardEvent::KEY_DOWN, [v](nme::Event& e) {
      if (auto view = v.lock()) view->keys.push_back(static_cast<nme::KeyboardEvent&>(e).keyCode);
    });
  }
}

// Builds the menus from left to right; the order of the add calls is the order on the bar.
// Switches and hooks leave out single items or whole menus.
void FakeShell::addMenus() {
  auto bar = createMenubar(false);
  const ShellSwitches& s = switches;

  auto file = MenuItem::create("File");
  addMenu(file, "Open Dataset", "", "onOpenDataset", "Ctrl+O");
  addMenu(file, "Scan Folder", "", "onCreateDataset");
  addMenu(file, "Rescan Dataset", "", "onRescanDataset");
  addMenu(file, "Backup Dataset", "backup", "onBackupDataset(false)");
  addMenu(file, "Backup Dataset and Images", "backup", "onBackupDataset(true)");
  file->addSeparator();
  addMenu(file, "Load", "", "onLoad", "Ctrl+L")->id.clear();
  if (s.editable) {
    addMenu(file, "Save", "save", "onSave", "Ctrl+S");
    file->addSeparator();
  }
  addMenu(file, "About", "", "onAbout");
  file->addSeparator();
  addMenu(file, "Exit", "", "onExit", "Ctrl+X");
  bar->add(file);

  if (s.editable) {
    auto edit = MenuItem::create("Edit");
    // The undo and redo items are kept for tests to inspect. They stay null when the shell isn't
    // editable, because the Edit menu is then not built.
    undoMenu = addMenu(edit, "Undo", "arrow_undo.png", "onUndo", "Ctrl+Z");
    redoMenu = addMenu(edit, "Redo", "arrow_redo.png", "onRedo", "Ctrl+Y");
    addMenu(edit, "Delete", "delete", "onDelete", "Del");
    if (withCategories) addMenu(edit, "Delete Last Point", "delete", "onDeleteLast", "X");
    if (showLabelView()) addMenu(edit, "Delete All By Label", "", "onDeleteByLabel", "Shift+X");
    if (s.showPolyMenu) {
      edit->addSeparator();
      addMenu(edit, "Select Previous Polygon", "", "selectNextPolygon(-1)", "[");
      addMenu(edit, "Select Next Polygon", "", "selectNextPolygon(1)", "]");
      addMenu(edit, "Select Non-Core Polygons", "", "selectAllBut(Core)", "P");
      addMenu(edit, "Roll Polygon", "", "rollPolygon", "R");
    }
    bar->add(edit);
  }

  if (withCategories) {
    auto source = MenuItem::create("Source");
    addMenu(source, "Previous Image", "arrow_up.png", "onPrev", "PgUp");
    addMenu(source, "Mark as Bad + Go Next", "thumbsdown", "onSaveNext(3)");
    addMenu(source, "Mark as Good + Go Next", "thumbsup", "onSaveNext(4)", "Ctrl+D");
    addMenu(source, "Next Selected Image", "", "onNextSelected", "Ctrl+PgDn");
    addMenu(source, "Next Image", "arrow_down.png", "onNext", "PgDn");
    source->addSeparator();
    // The five use items need an ungrouped source, training and its icon. showTraining is off by
    // default, so they are missing unless a test turns it on.
    if (!s.groupSource && s.showTraining && s.showTrainingIcon) {
      const char* uses[] = {"Exclude From Training", "Random Use", "Use for Training", "Use for Validation",
                            "Use for Testing"};
      for (int code = 0; code < 5; ++code) {
        // The code is captured by value, so each item logs its own number and not the loop's last
        // one.
        auto item = MenuItem::create(uses[code], [this, code](MenuItem&) {
          log.push_back("onSourceUse(" + std::to_string(code) + ")");
        });
        auto b = useBitmap(code);
        // The factor is 16.0 / 32 = 0.5, which makes a 16 by 12 icon. With the integer 16 the
        // division would give 0.
        item->icon = Skin::scaleBitmap(*b, 16.0 / b->width());
        source->add(item);
      }
    }
    addMenu(source, "Mark Selected Good", "thumbsup", "onSourceStatus(4)");
    bar->add(source);
  }

  auto viewMenu = MenuItem::create("View");
  addMenu(viewMenu, "Home", "", "onHome", "Home");
  // Made without an operation name, because its handler needs the item's new check mark and is
  // assigned below.
  auto smooth = addMenu(viewMenu, "Smooth Image", "", "", "S");
  smooth->checkable = true;
  smooth->checked = true;
  // The action reads the shell's view when it runs, and the new mark.
  smooth->onSelect = [this](MenuItem& item) {
    log.push_back(std::string("setSmooth(") + (item.checked ? "true" : "false") + ")");
    if (view) view->smooth = item.checked;
  };
  if (hasTextLabels()) {
    auto text = addMenu(viewMenu, "Show Text Labels", "", "", "T");
    text->checkable = true;
    text->checked = true;
  }
  bar->add(viewMenu);

  if (s.showTraining) {
    auto train = MenuItem::create("Train");
    addMenu(train, "Export Dataset", "", "onExportDataset");
    bar->add(train);
  }
  // Comes last, so a subclass's menus stand to the right of the common ones. The call is virtual
  // and runs from init(), after construction, so the override is reached.
  createAppMenus(bar);
}

// Names the button after its icon and appends it to both the bar and the tools list. It joins the
// mode group just when it has a mode and the group pointer is set.
std::shared_ptr<Button> FakeShell::createButton(const std::string& icon, const std::string& mode,
                                                std::function<void()> action) {
  auto b = Button::createBitmap(Skin::getSkin().createBitmapData(icon, 16), std::move(action));
  b->name = icon;
  if (!mode.empty() && modeGroup) modeGroup->add(b, mode);
  toolbar->add(b);
  tools.push_back(b);
  return b;
}

// Mode buttons come first, then the separator and the action buttons if the shell is editable.
// With the default switches and hooks the bar reads cursor, paint, eraser, label, delete,
// lightning, undo, redo.
void FakeShell::createToolbar() {
  toolbar = ToolBar::create("Tool");
  modeGroup = RadioGroup::create([this](const std::string& mode) { onMode(mode); });
  std::vector<std::shared_ptr<Button>> list;
  if (switches.allowSelect) list.push_back(createButton("cursor.png", "select", nullptr));
  list.push_back(createButton("paint", "digitize", nullptr));
  list.push_back(createButton("eraser.png", "eraser", nullptr));
  if (hasProcessingRect()) list.push_back(createButton("square", "digitizeRect", nullptr));
  if (hasProcessingCircle()) list.push_back(createButton("circle", "digitizeCircle", nullptr));
  if (hasTextLabels()) list.push_back(createButton("label", "digitizeText", nullptr));
  auto group = modeGroup;
  modeGroup = nullptr;  // later buttons join no group
  // The first mode button starts pressed: select where that is allowed, otherwise digitize.
  if (!list.empty()) list.front()->setToggled(true);
  if (switches.editable) {
    Attribs a;
    a.margin = Rect{4, 0, 8, 0};
    separator = toolbar->addSeparator(a);
    if (switches.allowSelect) createButton("delete", "", op("onDelete"));
    createButton("lightning.png", "", op("doDetection"));
    createButton("arrow_undo.png", "", op("onUndo"));
    createButton("arrow_redo.png", "", op("onRedo"));
  }
  // Put back because setMode() needs the group after building; without this it would call through
  // a null pointer.
  modeGroup = group;
}

// Reached from a press in the mode group and from setMode(). The log entry is written even when
// there is no view to record the mode.
void FakeShell::onMode(const std::string& mode) {
  log.push_back("onMode(" + mode + ")");
  if (view) view->modes.push_back(mode);
  invalidate();
}

// Changes the mode from code: the group's state is set first, so the bar already shows the new
// mode when onMode() records it.
void FakeShell::setMode(const std::string& mode) {
  modeGroup->setState(mode);
  onMode(mode);
}

void FakeCorvane::createAppMenus(const std::shared_ptr<MenuBar>& bar) {
  note("app:createAppMenus");
  auto labels = MenuItem::create("Labels");
  const char* names[] = {"Capped", "Larva", "Egg"};
  for (int id = 0; id < 3; ++id) {
    // The shortcut is the position plus one, so "Capped" gets "1" and logs "onLabel(Capped)", and
    // "Egg" gets "3".
    auto item = addMenu(labels, names[id], "", std::string("onLabel(") + names[id] + ")", std::to_string(id + 1));
    // addMenu set the id from the empty icon name, so it is replaced with the label's name to make
    // the item findable.
    item->id = names[id];
  }
  bar->add(labels);
  auto process = MenuItem::create("Process");
  addMenu(process, "Run Detector", "lightning.png", "doDetection");
  addMenu(process, "Fit Frame", "", "onFit", "Alt+F");
  // The group is tied to the Process menu: its add() also places the item there, which is why no
  // separate process->add follows. The separator is added before the first member and so stands
  // above the group.
  backEnds = MenuRadioGroup::create(process);
  process->addSeparator();
  // The returned items are kept so that tests can reach them directly. For the two devices that is
  // needed, because their captions are equal; their log entries, "device 0" and "device 1", tell
  // them apart.
  cpuItem = backEnds->add(MenuItem::create("CPU Mode", [this](MenuItem&) { log.push_back("CPU Mode"); }));
  // Two devices that report the same name stay two items.
  for (int i = 0; i < 2; ++i)
    deviceItems.push_back(backEnds->add(MenuItem::create(
        "GeForce", [this, i](MenuItem&) { log.push_back("device " + std::to_string(i)); })));
  bar->add(process);
}

}  // namespace gm2d::testing
