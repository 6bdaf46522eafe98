// Menus through the fake shell: the built tree, choosing items by click and
// by path, check items, disabled items, the menu radio group and failures.

#include <gtest/gtest.h>

#include "platform/gm2d/MenuTesting.h"
#include "tests/platform/gm2d/FrameFixture.h"

namespace gm2d::testing {
namespace {

// The exact text describeMenus() gives for the menus of FakeCorvane. Titles stand at the margin
// and items are indented by two spaces; shortcuts are in brackets, and "[x]" or "[ ]" is the mark
// of a check item. The two GeForce rows have the same text, so a text alone cannot tell them
// apart.
const char* const kCorvaneMenus = R"(File
  Open Dataset  [Ctrl+O]
  Scan Folder
  Rescan Dataset
  Backup Dataset  #backup
  Backup Dataset and Images  #backup
  ----
  Load  [Ctrl+L]
  Save  [Ctrl+S]  #save
  ----
  About
  ----
  Exit  [Ctrl+X]
Edit
  Undo  [Ctrl+Z]  icon 16x16  #arrow_undo.png
  Redo  [Ctrl+Y]  icon 16x16  #arrow_redo.png
  Delete  [Del]  icon 16x16  #delete
  Delete Last Point  [X]  icon 16x16  #delete
  Delete All By Label  [Shift+X]
Source
  Previous Image  [PgUp]  icon 16x16  #arrow_up.png
  Mark as Bad + Go Next  icon 16x16  #thumbsdown
  Mark as Good + Go Next  [Ctrl+D]  icon 16x16  #thumbsup
  Next Selected Image  [Ctrl+PgDn]
  Next Image  [PgDn]  icon 16x16  #arrow_down.png
  ----
  Mark Selected Good  icon 16x16  #thumbsup
View
  Home  [Home]
  Smooth Image  [S]  [x]
Labels
  Capped  [1]  #Capped
  Larva  [2]  #Larva
  Egg  [3]  #Egg
Process
  Run Detector  icon 16x16  #lightning.png
  Fit Frame  [Alt+F]
  ----
  CPU Mode  [ ]
  GeForce  [ ]
  GeForce  [ ]
)";

// The defaults with training on: polygon items, use items with icons 16
// pixels wide, text labels, the Train menu.
const char* const kTrainingMenusTail = R"(  Delete All By Label  [Shift+X]
  ----
  Select Previous Polygon  [[]
  Select Next Polygon  []]
  Select Non-Core Polygons  [P]
  Roll Polygon  [R]
Source
  Previous Image  [PgUp]  icon 16x16  #arrow_up.png
  Mark as Bad + Go Next  icon 16x16  #thumbsdown
  Mark as Good + Go Next  [Ctrl+D]  icon 16x16  #thumbsup
  Next Selected Image  [Ctrl+PgDn]
  Next Image  [PgDn]  icon 16x16  #arrow_down.png
  ----
  Exclude From Training  icon 16x12
  Random Use  icon 16x12
  Use for Training  icon 16x12
  Use for Validation  icon 16x12
  Use for Testing  icon 16x12
  Mark Selected Good  icon 16x16  #thumbsup
View
  Home  [Home]
  Smooth Image  [S]  [x]
  Show Text Labels  [T]  [x]
Train
  Export Dataset
)";

// Adds to the headless window a way to build the configured shell and to choose menu items with
// real mouse events, so that the tests cover hit testing and popups as well as the handlers.
class MenuTest : public FrameTest {
 protected:
  std::shared_ptr<FakeCorvane> makeCorvane() {
    FakeCorvane::configure();
    return create<FakeCorvane>(true);
  }
  // Opens the menu of that title and clicks the row of that text (the
  // n-th of that text).
  void clickItem(MenuBar& bar, const std::string& title, const std::string& text, int nth = 0) {
    // An unknown title leaves i at the end of the list, which the check below reports. A failed
    // ASSERT or FAIL leaves only this helper: the calling test goes on.
    size_t i = 0;
    while (i < bar.menus().size() && bar.menus()[i]->text != title) ++i;
    ASSERT_LT(i, bar.menus().size()) << title;
    bar.openMenu(i);
    ASSERT_EQ(bar.openPopups().size(), 1u);
    for (auto& row : bar.openPopups()[0]->rows())
      if (row->name == text && nth-- == 0) {
        // The point lies a little inside the row and is turned into stage coordinates, which the
        // host's mouse events take. The return after the click also ends the walk over the rows,
        // since a choice closes the popup they belong to.
        nme::Point p = row->localToGlobal(nme::Point(30, 5));
        click(p.x, p.y);
        return;
      }
    FAIL() << "no row " << text;
  }
};

TEST_F(MenuTest, TheTreeOfBothConfigurations) {
  auto app = makeCorvane();
  EXPECT_EQ(describeMenus(*app->menuBar()), kCorvaneMenus);
  // The first shell is released and is no longer the current screen before the second is built
  // with other switches.
  app.reset();
  Screen::setCurrent(nullptr);

  FakeShell::switches = {};
  FakeShell::switches.showTraining = true;
  auto other = create<FakeShell>(true);
  std::string all = describeMenus(*other->menuBar());
  std::string tail = kTrainingMenusTail;
  // Only the end of the text is compared. Without this check a shorter text would make the
  // unsigned difference below wrap, and substr would throw instead of the test failing plainly.
  ASSERT_GE(all.size(), tail.size());
  EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
}

TEST_F(MenuTest, SmoothImageTogglesItsMarkBeforeItsActionRuns) {
  auto app = makeCorvane();
  auto smooth = app->menuBar()->findItem("View/Smooth Image");
  ASSERT_TRUE(smooth);
  // The item starts checked, so the click must clear it. The log shows "setSmooth(false)", the new
  // state, which means the mark had already moved when the action ran. Invoking by path then takes
  // the same way back to true.
  clickItem(*app->menuBar(), "View", "Smooth Image");
  EXPECT_FALSE(smooth->checked);
  EXPECT_FALSE(app->view->smooth);
  EXPECT_TRUE(app->menuBar()->openPopups().empty()) << "a choice closes the menu";
  EXPECT_TRUE(app->menuBar()->invoke("View/Smooth Image"));
  EXPECT_TRUE(smooth->checked);
  EXPECT_TRUE(app->view->smooth);
  EXPECT_EQ(app->log, (std::vector<std::string>{"setSmooth(false)", "setSmooth(true)"}));
  EXPECT_THROW(app->menuBar()->invoke("View/Nothing"), std::invalid_argument);
}

TEST_F(MenuTest, DisabledItemsAndLaterTexts) {
  auto app = makeCorvane();
  app->undoMenu->text = "Undo Add Point";
  app->undoMenu->enabled = true;
  app->redoMenu->enabled = false;
  // A disabled item is tried by path, by click and by shortcut, and none of them may reach the
  // log. The path call answers false, whereas a path that names no item throws.
  EXPECT_FALSE(app->menuBar()->invoke("Edit/Redo"));
  clickItem(*app->menuBar(), "Edit", "Redo");
  press('Y', {.ctrl = true});
  EXPECT_TRUE(app->log.empty());
  // The open menu shows the new text; choosing it runs Undo.
  clickItem(*app->menuBar(), "Edit", "Undo Add Point");
  // The shortcut still works after the text was changed: one "onUndo" comes from the click above,
  // the other from this key.
  press('Z', {.ctrl = true});
  EXPECT_EQ(app->log, (std::vector<std::string>{"onUndo", "onUndo"}));
  EXPECT_NE(describeMenus(*app->menuBar()).find("Redo  [Ctrl+Y]  icon 16x16  (disabled)"), std::string::npos);
  // A disabled menu makes its items inert too.
  app->menuBar()->findItem("Edit")->enabled = false;
  // The path uses the item's present text, and the item itself is still enabled; the call is
  // refused because of its parent alone.
  EXPECT_FALSE(app->menuBar()->invoke("Edit/Undo Add Point"));
}

TEST_F(MenuTest, MenusCloseOnOutsideClickAndEscape) {
  auto app = makeCorvane();
  auto& bar = *app->menuBar();
  // Steps until nothing is left to draw. Otherwise the check after openMenu() could pass on
  // drawing left over from start-up.
  while (host->step()) {
  }
  bar.openMenu(0);
  EXPECT_EQ(bar.openPopups().size(), 1u);
  EXPECT_TRUE(host->step()) << "an opened menu is drawn";
  click(790, 500);  // outside: closes, runs nothing
  EXPECT_TRUE(bar.openPopups().empty());
  EXPECT_TRUE(host->step()) << "a closed menu is wiped";
  bar.openMenu(0);
  press(nme::Keyboard::ESCAPE);
  EXPECT_TRUE(bar.openPopups().empty());
  EXPECT_TRUE(app->view->keys.empty()) << "the Escape that closed the menu goes no further";
  // A click on a title opens its menu, a second one closes it.
  nme::Point t = corner(*bar.getChildAt(0));
  click(t.x + 5, t.y + 5);
  EXPECT_EQ(bar.openPopups().size(), 1u);
  click(t.x + 5, t.y + 5);
  EXPECT_TRUE(bar.openPopups().empty());
  EXPECT_TRUE(app->log.empty());
}

TEST_F(MenuTest, APressOnAnotherTitleOpensItsMenuInTheSamePress) {
  auto app = makeCorvane();
  auto& bar = *app->menuBar();
  while (host->step()) {
  }
  const nme::Point file = corner(*bar.getChildAt(0)), edit = corner(*bar.getChildAt(1));
  click(file.x + 5, file.y + 5);
  ASSERT_EQ(bar.openPopups().size(), 1u);
  EXPECT_EQ(bar.openPopups()[0]->name, "popup:File");
  click(edit.x + 5, edit.y + 5);  // one press moves to the Edit menu
  ASSERT_EQ(bar.openPopups().size(), 1u);
  EXPECT_EQ(bar.openPopups()[0]->name, "popup:Edit");
  EXPECT_TRUE(host->step()) << "the Edit menu is drawn in place of the File menu";
  // The popup must be gone from the stage too, not just from the bar's list of open popups.
  EXPECT_EQ(bar.stage()->getChildByName("popup:File"), nullptr);
  click(edit.x + 5, edit.y + 5);  // its own title closes it
  EXPECT_TRUE(bar.openPopups().empty());
  EXPECT_TRUE(app->log.empty());
}

TEST_F(MenuTest, RadioGroupOverMenuItems) {
  auto app = makeCorvane();
  auto group = app->backEnds;
  EXPECT_EQ(group->checkedItem(), nullptr) << "no mark after start-up";
  // The handler runs after the mark moved, and each same-named item is itself.
  std::vector<bool> markAtRun;
  // Wraps each device handler to note the mark at the moment it runs. The original is copied into
  // the wrapper first, because the assignment replaces it, and is then called so that the log is
  // still written.
  for (int i = 0; i < 2; ++i) {
    auto item = app->deviceItems[i];
    auto own = item->onSelect;
    item->onSelect = [own, &markAtRun](MenuItem& it) {
      markAtRun.push_back(it.checked);
      own(it);
    };
  }
  // The last argument picks among rows of equal text: 1 skips the first GeForce and clicks the
  // second, which must log "device 1" and mark only that item.
  clickItem(*app->menuBar(), "Process", "GeForce", 1);
  EXPECT_EQ(group->checkedItem(), app->deviceItems[1]);
  EXPECT_FALSE(app->deviceItems[0]->checked);
  clickItem(*app->menuBar(), "Process", "GeForce", 0);
  EXPECT_EQ(group->checkedItem(), app->deviceItems[0]);
  EXPECT_FALSE(app->deviceItems[1]->checked);
  EXPECT_EQ(app->log, (std::vector<std::string>{"device 1", "device 0"}));
  EXPECT_EQ(markAtRun, (std::vector<bool>{true, true}));
  // The mark can be put back without running anything.
  group->setChecked(app->cpuItem.get());
  // The log still has its two entries from the clicks, so setChecked() moved the mark without
  // calling a handler.
  EXPECT_TRUE(app->cpuItem->checked);
  EXPECT_FALSE(app->deviceItems[0]->checked);
  EXPECT_EQ(app->log.size(), 2u);
}

TEST_F(MenuTest, ThrowingActionsReachTheFailureHandlerAndTheLoopGoesOn) {
  auto app = makeCorvane();
  // Three ways to run an action are made to throw: a menu click, a shortcut and a tool button.
  // Each message must reach the failure handler, in the order the actions are run below.
  app->menuBar()->findItem("File/About")->onSelect = [](MenuItem&) { throw std::runtime_error("about failed"); };
  app->menuBar()->findItem("File/Open Dataset")->onSelect = [](MenuItem&) { throw std::runtime_error("open failed"); };
  app->tools.back()->action = [] { throw std::runtime_error("redo failed"); };
  clickItem(*app->menuBar(), "File", "About");
  press('O', {.ctrl = true});
  nme::Point b = corner(*app->tools.back());
  click(b.x + 5, b.y + 5);
  EXPECT_EQ(failures.handled, (std::vector<std::string>{"about failed", "open failed", "redo failed"}));
  EXPECT_TRUE(app->menuBar()->openPopups().empty());
  // After three failures an ordinary key still runs its action. It is the sole log entry, since
  // the replaced handlers wrote none.
  press(KeyCode::DELETE);
  EXPECT_EQ(app->log, (std::vector<std::string>{"onDelete"}));
}

}  // namespace
}  // namespace gm2d::testing

namespace gm2d::testing {
namespace {

TEST(MenuItemTree, AMenuCannotHoldItsOwnAncestor) {
  auto file = MenuItem::create("File");
  auto recent = file->add(MenuItem::create("Recent"));
  // Recent already sits under File, so adding File to it would close a loop; an item counts as its
  // own ancestor as well. Both calls must throw and leave the tree as it was, which the
  // description below confirms.
  EXPECT_THROW(recent->add(file), std::invalid_argument);
  EXPECT_THROW(file->add(file), std::invalid_argument);
  EXPECT_EQ(describeMenu(*file), "File\n  Recent\n");
  // Moving an item takes it out of its old menu.
  auto edit = MenuItem::create("Edit");
  // An item has one parent at a time: this add() must both remove Recent from File's items and
  // point its parent at Edit.
  edit->add(recent);
  EXPECT_TRUE(file->items().empty());
  EXPECT_EQ(recent->parent(), edit);
}

}  // namespace
}  // namespace gm2d::testing
