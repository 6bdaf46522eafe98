// The menu bar: its tree for this application's switches and for the
// framework's combinations (snapshots in data/menus), every fixed argument
// an action passes, check items, icons, and the accelerators through the
// window's keys.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MenuTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/nme/Assets.h"
#include "tests/pnd/shell/SpyShell.h"

namespace pnd::testing {
namespace {

// The icons the menus reach, as assets; "save" and "backup" have a drawing
// in the skin but no asset, so their items must show none.
void registerMenuAssets() {
  // The array is static, so the pointer handed to registerEmbedded stays valid after this function
  // returns.
  static const uint8_t bytes[] = {0};
  for (const char* name : {"arrow_undo.png", "arrow_redo.png", "arrow_up.png", "arrow_down.png", "delete",
                           "thumbsup", "shrug", "thumbsdown", "lightning.png"})
    nme::Assets::registerEmbedded(name, nme::AssetKind::Image, bytes, sizeof bytes);
  // These two get a skin drawing only, a blank square of whatever size is asked for, and are
  // deliberately absent from the asset list above.
  for (const char* name : {"save", "backup"})
    gm2d::Skin::getSkin().registerIcon(name, [](int px) { return nme::BitmapData::create(px, px, true, 0); });
}

// Base for the menu tests. The menus depend on class-wide switches that outlive a test, so the
// fixture keeps their values at the start and puts them back at the end; a test may set them
// freely before it builds its shell.
class MenuTest : public SpyShellTest {
 protected:
  void SetUp() override {
    SpyShellTest::SetUp();
    registerMenuAssets();
    // The order here is the index order TearDown reads: 0 polygon menu, 1 training, 2 training
    // icons, 3 polygons shown. A switch added in one place must be added in the other, and the
    // array made longer.
    saved_ = {PendryApp::showPolyMenu, PendryApp::showTraining, PendryApp::showTrainingIcon, View::showPolys};
  }
  // The base fixture is torn down first, while the test's own switch values still hold; only then
  // do the statics go back.
  void TearDown() override {
    SpyShellTest::TearDown();
    PendryApp::showPolyMenu = saved_[0];
    PendryApp::showTraining = saved_[1];
    PendryApp::showTrainingIcon = saved_[2];
    View::showPolys = saved_[3];
  }
  gm2d::MenuBar& bar() { return *shell->menuBar(); }
  std::array<bool, 4> saved_{};
};

// The brood-frame application's categories: a point category, then text
// points.
std::shared_ptr<LabelInfoList> broodCategories() {
  // The last argument follows the position in the list, 0 to 3.
  auto list = std::make_shared<LabelInfoList>();
  list->push_back(LabelInfo::make("Brood Cell", LabelType::LabelPoint, 0x00FFFF, 0));
  list->push_back(LabelInfo::make("Good Match", LabelType::LabelTextPoint, 0x808080, 1));
  list->push_back(LabelInfo::make("Missing", LabelType::LabelTextPoint, 0xFF0000, 2));
  list->push_back(LabelInfo::make("Extra", LabelType::LabelTextPoint, 0xFFFF00, 3));
  return list;
}

// One row of the snapshot table. The defaults describe the "framework" row, so each other row
// names only what differs from it. Designated initialisers must keep the order in which the
// members are declared here.
struct Combination {
  const char* name;  // the snapshot file data/menus/<name>.txt
  bool editable = true, groupSource = false, showTraining = false, showTrainingIcon = true, showPolyMenu = true;
  bool showLabelView = true, showPolys = false, hasPointRadius = false, imageClasses = false;
  bool brood = false, noCategories = false;
};

// Each row is compared with its own snapshot file, so a new row needs a new file. For example,
// "grouped" turns on groupSource and showTraining and leaves the rest at the defaults.
const Combination combinations[] = {
    // This application: no polygon items, no label panel, text categories.
    {.name = "brood", .showPolyMenu = false, .showLabelView = false, .brood = true},
    {.name = "framework"},
    {.name = "not-editable", .editable = false},
    {.name = "grouped", .groupSource = true, .showTraining = true},
    {.name = "training-without-icons", .showTraining = true, .showTrainingIcon = false},
    {.name = "training", .showTraining = true},
    {.name = "no-poly-menu", .showPolyMenu = false},
    {.name = "image-classes", .showTraining = true, .hasPointRadius = true, .imageClasses = true},
    {.name = "show-polys", .showPolys = true},
    {.name = "no-categories", .noCategories = true},
};

// A file that cannot be opened gives an empty string, so a missing snapshot shows up as a failed
// comparison with its path, not as an exception.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MenuSnapshot : public MenuTest, public ::testing::WithParamInterface<Combination> {};

// Set CORVANE_WRITE_SNAPSHOTS=1 to write the snapshots afresh (then read
// them against the menu tables before committing).
TEST_P(MenuSnapshot, TreeMatchesTheTables) {
  // The switches, the answers and the spy are all set before buildSpy, because the tree is read
  // straight after it and nothing here builds the menus again.
  const Combination& c = GetParam();
  PendryApp::editable = c.editable;
  PendryApp::showTraining = c.showTraining;
  PendryApp::showTrainingIcon = c.showTrainingIcon;
  PendryApp::showPolyMenu = c.showPolyMenu;
  View::showPolys = c.showPolys;
  TestShell::answers.showLabelView = c.showLabelView;
  // The whole spy is assigned, so members not named here go back to their defaults and nothing
  // carries over from an earlier case.
  SpyShell::spy = {.hasPointRadius = c.hasPointRadius, .imageClasses = c.imageClasses, .appMenu = true};
  // noCategories wins over brood: a null list when it is set, then the four brood categories,
  // otherwise two plain ones.
  buildSpy(c.noCategories ? nullptr : c.brood ? broodCategories() : categories({"a", "b"}), c.groupSource);

  const std::string text = gm2d::describeMenus(bar());
  const std::string path = std::string(SHELL_TEST_DATA) + "/menus/" + c.name + ".txt";
  // Any value turns writing on, even "0", since only the variable's presence is tested. The
  // comparison below then reads the text just written, so such a run says nothing about the menus
  // being right.
  if (std::getenv("CORVANE_WRITE_SNAPSHOTS")) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // readText opens the file.
    std::ofstream(path) << text;
  }
  EXPECT_EQ(text, readText(path)) << path;
  // The application's menus come last.
  EXPECT_EQ(bar().menus().back()->text, "Process");
}

INSTANTIATE_TEST_SUITE_P(Combinations, MenuSnapshot, ::testing::ValuesIn(combinations),
                         [](const auto& info) {
                           // Test names may not contain a dash, so "not-editable" becomes
                           // "noteditable". Two rows that differ only in dashes would clash.
                           std::string n = info.param.name;
                           std::erase(n, '-');
                           return n;
                         });

// Every item that passes a fixed value passes its own, and the view and
// browser actions reach the view the shell has when they run.
TEST_F(MenuTest, ActionsPassTheirFixedArguments) {
  // Set before building, because the paths below reach into the training, polygon and radius
  // items.
  PendryApp::showTraining = true;
  View::showPolys = true;
  SpyShell::spy.hasPointRadius = true;
  buildSpy(categories({"a", "b"}));
  // Each path is paired with the exact text the spy records. The check items run once each on a
  // fresh shell, so their argument is the flipped starting state: Smooth Image starts on and
  // passes false, Show Up starts off and passes true.
  const std::pair<const char*, const char*> cases[] = {
      {"Source/Mark as Bad + Go Next", "onSaveNext(4)"},
      {"Source/Mark as Unknown + Go Next", "onSaveNext(2)"},
      {"Source/Mark as Good + Go Next", "onSaveNext(3)"},
      {"Source/Tag Selected for Reprocessing", "onSourceStatus(1)"},
      {"Source/Mark Selected Bad", "onSourceStatus(4)"},
      {"Source/Mark Selected Unknown", "onSourceStatus(2)"},
      {"Source/Mark Selected Good", "onSourceStatus(3)"},
      {"Source/Exclude From Training", "onSourceUse(0)"},
      {"Source/Random Use", "onSourceUse(1)"},
      {"Source/Use for Training", "onSourceUse(2)"},
      {"Source/Use for Validation", "onSourceUse(3)"},
      {"Source/Use for Testing", "onSourceUse(4)"},
      {"File/Backup Dataset", "onBackupDataset(false)"},
      {"File/Backup Dataset and Images", "onBackupDataset(true)"},
      {"Train/Export Label Images", "onExportSubrects(false,true)"},
      {"Train/Export Subrects", "onExportSubrects(true,false)"},
      {"Train/Clear All Testing", "onClearTesting(All)"},
      {"Train/Clear Selected Testing", "onClearTesting(Selected)"},
      {"Edit/Delete All By Label", "view.onDeleteByLabel"},
      {"Edit/Select Previous Polygon", "view.selectNextPolygon(-1)"},
      {"Edit/Select Next Polygon", "view.selectNextPolygon(1)"},
      {"Edit/Select Non-Core Polygons", "view.selectAllBut(Core)"},
      {"Edit/Roll Polygon", "view.rollPolygon"},
      {"View/Smooth Image", "setSmooth(false)"},
      {"View/Solid Polygons", "view.setSolidPoly(false)"},
      {"View/Show Up", "view.setShowUp(true)"},
      {"View/Show Instances", "view.setShowInstanceMap(true)"},
      {"File/Exit", "onExit"},
  };
  for (const auto& [path, expected] : cases) {
    // The record keeps growing through the loop, so its length before the action marks where this
    // item's calls begin. Comparing with a one-element list also catches an item that makes a
    // second call.
    const size_t from = calls().size();
    EXPECT_TRUE(bar().invoke(path)) << path;
    EXPECT_EQ(callsSince(from), std::vector<std::string>{expected}) << path;
  }
  // The radii switch is the view's own.
  EXPECT_TRUE(bar().invoke("View/Show Radii"));
  EXPECT_TRUE(shell->view->showRadius);
}

// The view actions read the shell's view when they run: none, nothing.
TEST_F(MenuTest, ViewActionsWithoutViewDoNothing) {
  buildSpy(categories({"a"}));
  // The view is dropped after the menus are built, so an action that had kept hold of the view
  // from build time would still record a call.
  shell->view = nullptr;
  const size_t from = calls().size();
  for (const char* path : {"Edit/Roll Polygon", "View/Smooth Image", "View/Home", "Edit/Delete All By Label"})
    EXPECT_TRUE(bar().invoke(path)) << path;
  // Smooth Image alone leaves a record, because its call is made on the shell; the other three go
  // to the view. The items still count as invoked, so invoke returns true for all four.
  EXPECT_EQ(callsSince(from), std::vector<std::string>{"setSmooth(false)"});
}

// Two choices take the item from on to off and back, and after each one the check mark and the
// view's flag must agree.
TEST_F(MenuTest, SmoothImageTurnsMarkAndSmoothingTogether) {
  buildSpy(categories({"a"}));
  auto smooth = bar().findItem("View/Smooth Image");
  ASSERT_TRUE(smooth);
  EXPECT_TRUE(smooth->checked);
  EXPECT_TRUE(shell->view->smoothing);
  bar().invoke("View/Smooth Image");
  EXPECT_FALSE(smooth->checked);
  EXPECT_FALSE(shell->view->smoothing);
  bar().invoke("View/Smooth Image");
  EXPECT_TRUE(smooth->checked);
  EXPECT_TRUE(shell->view->smoothing);
}

// As a user does it: a click on the title, then on the row.
TEST_F(MenuTest, ItemsChosenByClicksOnTheStage) {
  buildSpy(categories({"a"}));
  host->step();
  // Opens the menu by its index and then clicks the row with the pointer. The assertions leave
  // only this lambda, so after a failure the test goes on to its next line.
  auto clickItem = [&](const std::string& title, const std::string& text) {
    size_t i = 0;
    while (i < bar().menus().size() && bar().menus()[i]->text != title) ++i;
    ASSERT_LT(i, bar().menus().size()) << title;
    bar().openMenu(i);
    ASSERT_EQ(bar().openPopups().size(), 1u);
    for (auto& row : bar().openPopups()[0]->rows())
      if (row->name == text) {
        // A point just inside the row, turned from the row's own coordinates into the stage
        // coordinates that click takes.
        const nme::Point p = row->localToGlobal(nme::Point(30, 5));
        click(p.x, p.y);
        return;
      }
    FAIL() << "no row " << text;
  };
  const size_t from = calls().size();
  clickItem("Source", "Mark as Good + Go Next");
  clickItem("View", "Smooth Image");
  // One call for each click, in the order of the clicks.
  EXPECT_EQ(callsSince(from), (std::vector<std::string>{"onSaveNext(3)", "setSmooth(false)"}));
  EXPECT_FALSE(shell->view->smoothing);
  EXPECT_TRUE(bar().openPopups().empty());
}

// Uses the brood categories because they include text points. One choice must clear both the
// item's mark and the view's flag.
TEST_F(MenuTest, ShowTextLabelsSwitchesTheViewsTextLayer) {
  buildSpy(broodCategories());
  bar().invoke("View/Show Text Labels");
  EXPECT_FALSE(bar().findItem("View/Show Text Labels")->checked);
  EXPECT_FALSE(shell->view->showText);
}

TEST_F(MenuTest, UseIconsAreSixteenPixelsWide) {
  PendryApp::showTraining = true;
  buildSpy(categories({"a"}));
  for (const char* path : {"Source/Exclude From Training", "Source/Random Use", "Source/Use for Training",
                           "Source/Use for Validation", "Source/Use for Testing"}) {
    auto item = bar().findItem(path);
    // Stops here when the item or its icon is missing, since the checks below dereference both.
    ASSERT_TRUE(item && item->icon) << path;
    EXPECT_EQ(item->icon->width(), 16) << path;
    EXPECT_TRUE(item->id.empty()) << path;
    EXPECT_TRUE(item->shortcut.empty()) << path;
  }
}

// Undo and Redo keep their plain texts until an image is open.
TEST_F(MenuTest, UndoAndRedoStartEnabledWithPlainTexts) {
  buildSpy(categories({"a"}));
  // The shell's members must be the very items in the tree, or a text set through them would not
  // appear in the menu.
  EXPECT_EQ(shell->undoMenu, bar().findItem("Edit/Undo"));
  EXPECT_EQ(shell->redoMenu, bar().findItem("Edit/Redo"));
  // Run with no image open, this must leave both texts and both enabled states as they were.
  shell->onUndoText();
  EXPECT_EQ(shell->undoMenu->text, "Undo");
  EXPECT_TRUE(shell->undoMenu->enabled);
  EXPECT_EQ(shell->redoMenu->text, "Redo");
  EXPECT_TRUE(shell->redoMenu->enabled);
}

// Every key of the File, Edit, Source and View tables reaches its item
// through the window; none does while a dialog is shown.
TEST_F(MenuTest, AcceleratorsReachTheirItemsUnlessADialogIsShown) {
  // Polygons shown and a text category, so every check item has its key.
  View::showPolys = true;
  auto cats = categories({"a"});
  cats->push_back(LabelInfo::make("Depth", LabelType::LabelTextPoint, 0, 1));
  buildSpy(cats);
  host->step();
  using gm2d::KeyCode::DELETE;
  using gm2d::KeyCode::HOME;
  using gm2d::KeyCode::LEFT_BRACKET;
  using gm2d::KeyCode::PAGE_DOWN;
  using gm2d::KeyCode::PAGE_UP;
  using gm2d::KeyCode::RIGHT_BRACKET;
  const nme::KeyModifiers ctrl{.ctrl = true};
  const nme::KeyModifiers shift{.shift = true};
  struct Key {
    int code;
    nme::KeyModifiers mods;
    const char* item;
  };
  // Modifiers are part of the match: X alone deletes the last point, Shift+X deletes by label and
  // Ctrl+X exits. The same holds for S and Page Down.
  const Key keys[] = {
      {'O', ctrl, "File/Open Dataset"},
      {'L', ctrl, "File/Load"},
      {'S', ctrl, "File/Save"},
      {'X', ctrl, "File/Exit"},
      {'Z', ctrl, "Edit/Undo"},
      {'Y', ctrl, "Edit/Redo"},
      {DELETE, {}, "Edit/Delete"},
      {'X', {}, "Edit/Delete Last Point"},
      {'X', shift, "Edit/Delete All By Label"},
      {LEFT_BRACKET, {}, "Edit/Select Previous Polygon"},
      {RIGHT_BRACKET, {}, "Edit/Select Next Polygon"},
      {'P', {}, "Edit/Select Non-Core Polygons"},
      {'R', {}, "Edit/Roll Polygon"},
      {PAGE_UP, {}, "Source/Previous Image"},
      {'D', ctrl, "Source/Mark as Good + Go Next"},
      {'N', ctrl, "Source/Next Marked Image"},
      {PAGE_DOWN, ctrl, "Source/Next Selected Image"},
      {PAGE_DOWN, {}, "Source/Next Image"},
      {HOME, {}, "View/Home"},
      {'S', {}, "View/Smooth Image"},
      {'F', {}, "View/Solid Polygons"},
      {'U', {}, "View/Show Up"},
      {'T', {}, "View/Show Text Labels"},
  };
  // Every item records that it was chosen instead of acting.
  std::vector<std::string> chosen;
  for (const Key& k : keys) {
    auto item = bar().findItem(k.item);
    ASSERT_TRUE(item) << k.item;
    // Each handler owns a copy of its item's name, while all share the one list, so the list tells
    // which item a key reached.
    item->onSelect = [&chosen, name = std::string(k.item)](gm2d::MenuItem&) { chosen.push_back(name); };
  }
  for (const Key& k : keys) {
    chosen.clear();
    press(k.code, k.mods);
    // Exactly one entry is expected, so a key that reaches a second item, or the same one twice,
    // fails too.
    EXPECT_EQ(chosen, std::vector<std::string>{k.item}) << k.item;
  }
  gm2d::messageBox("Busy", "A dialog is shown.");
  // Makes sure a dialog really is up; without it the empty list below would prove nothing about
  // blocked keys.
  ASSERT_TRUE(gm2d::currentDialog());
  chosen.clear();
  for (const Key& k : keys) press(k.code, k.mods);
  EXPECT_TRUE(chosen.empty());
  // Once the dialog is gone the keys work again.
  gm2d::closeAllDialogs();
  // The list is still empty from the check above, so this press must supply its only entry.
  press(HOME);
  EXPECT_EQ(chosen, std::vector<std::string>{"View/Home"});
}

}  // namespace
}  // namespace pnd::testing
