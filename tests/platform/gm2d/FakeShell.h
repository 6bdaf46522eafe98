#pragma once
// A stand-in for the program's shell, built from the tables its menu bar and
// tool bar follow, to drive the application frame in tests.  Every operation
// only logs its name (with its argument); the view is a sprite that records
// its size, smoothing and mode.

#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/App.h"
#include "platform/gm2d/Button.h"
#include "platform/gm2d/Dock.h"
#include "platform/gm2d/MenuRadioGroup.h"
#include "platform/gm2d/Pane.h"
#include "platform/gm2d/RadioGroup.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/nme/DisplayObject.h"

namespace gm2d::testing {

struct ShellSwitches {
  bool editable = true;
  bool showPolyMenu = true;
  bool showTraining = false;
  bool showTrainingIcon = true;
  bool allowSelect = true;  // the view's
  bool groupSource = false;
};

class FakeView : public nme::Sprite {
 public:
  static std::shared_ptr<FakeView> create() { return std::shared_ptr<FakeView>(new FakeView()); }
  int width = 0, height = 0;
  bool smooth = true;
  std::vector<std::string> modes;
  std::vector<int> keys;  // key codes its stage listener saw
};

class FakeShell : public App {
 public:
  // Class-wide switches: read while the shell builds.
  static ShellSwitches switches;
  static std::vector<std::string> built;  // hooks and skin factory, in call order

  explicit FakeShell(bool withCategories = true, std::string title = "Corvane")
      : App(true), withCategories(withCategories), title(std::move(title)) {}

  const bool withCategories;
  const std::string title;
  std::vector<std::string> log;
  std::shared_ptr<FakeView> view;
  std::shared_ptr<Widget> sourceView, labelView;
  std::shared_ptr<nme::Sprite> navPane;
  PaneRef centrePane, sourcePane, labelPane;
  std::shared_ptr<ToolBar> toolbar;
  std::shared_ptr<RadioGroup> modeGroup;
  std::vector<std::shared_ptr<Button>> tools;  // in bar order, separator excluded
  WidgetRef separator;
  MenuItemRef undoMenu, redoMenu;
  std::vector<double> centreRects;  // x, y, w, h of each inner-rectangle call
  nme::ListenerHandle viewKeys;

  void init() override;
  Skin& createSkin() override;

  // Hooks, the shell's answers.
  virtual bool showLabelView() { return note("showLabelView"), true; }
  virtual bool hasTextLabels() { return note("hasTextLabels"), true; }
  virtual void createAppMenus(const std::shared_ptr<MenuBar>&) { note("createAppMenus"); }
  virtual bool hasProcessingRect() { return note("hasProcessingRect"), false; }
  virtual bool hasProcessingCircle() { return note("hasProcessingCircle"), false; }

  MenuItemRef addMenu(const MenuItemRef& menu, const std::string& text, const std::string& icon,
                      const std::string& op, const std::string& shortcut = "");
  void setMode(const std::string& mode);
  void onMode(const std::string& mode);

 protected:
  static void note(const std::string& what) { built.push_back(what); }
  std::function<void()> op(const std::string& name) {
    return [this, name] { log.push_back(name); };
  }

 private:
  void addMenus();
  void createToolbar();
  std::shared_ptr<Button> createButton(const std::string& icon, const std::string& mode, std::function<void()> action);
};

// This application's shell: no select tool, no polygon menu, both
// processing tools, no text labels, and its own menus: the label menu
// (digit accelerators) and the Process menu with the back-end group.
class FakeCorvane : public FakeShell {
 public:
  using FakeShell::FakeShell;
  static void configure() {
    switches = {};
    switches.showPolyMenu = false;
    switches.allowSelect = false;
  }
  MenuItemRef cpuItem;
  std::vector<MenuItemRef> deviceItems;
  std::shared_ptr<MenuRadioGroup> backEnds;

  bool hasTextLabels() override { return note("app:hasTextLabels"), false; }
  bool hasProcessingRect() override { return note("app:hasProcessingRect"), true; }
  bool hasProcessingCircle() override { return note("app:hasProcessingCircle"), true; }
  void createAppMenus(const std::shared_ptr<MenuBar>& bar) override;
};

// Lays icons out for the names the fake asset store holds.
void registerFakeIcons();

}  // namespace gm2d::testing
