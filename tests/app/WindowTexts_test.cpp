// The application's window as a user drives it: clicks on the tools, the
// navigation pane and the image, keys, the wheel and menu choices go
// through the headless stage, and what the window then shows (status bar,
// title, count, menu texts and enabled states, dialogs) is read back.

#include <fstream>

#include "platform/gm2d/Button.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/StatusBar.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "pnd/BatchProcess.h"
#include "pnd/browser/GroupTile.h"
#include "pnd/View.h"
#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::DELETE;
using gm2d::KeyCode::HOME;
using gm2d::KeyCode::PAGE_DOWN;
using gm2d::KeyCode::PAGE_UP;
using nme::Keyboard;

constexpr const char* kNoImage = "Load an image to start";
constexpr const char* kDigitize = "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase";
constexpr const char* kErase = "Mouse Wheel=Zoom, Drag=Erase, Space-Drag=Fine Erase, Shift-Drag=Pan";
constexpr const char* kRectangle = "Drag target rectangle";
constexpr const char* kOtherMode = "Mouse Wheel=Zoom";

TEST_F(WindowTest, StatusBarFollowsTheToolsAndTheSpaceKey) {
  host->step();
  EXPECT_EQ(status(), kNoImage);
  openThree();
  EXPECT_EQ(status(), kDigitize);
  struct Case {
    const char* tool;
    const char* hint;
  };
  for (const Case& c : {Case{"Eraser", kErase}, Case{"Processing rectangle", kRectangle},
                        Case{"Processing circle", kOtherMode}, Case{"Create label", kDigitize}}) {
    clickTool(c.tool);
    EXPECT_EQ(status(), c.hint) << c.tool;
  }
  // Space holds the fine eraser while it is down.
  host->key(Keyboard::SPACE, true);
  EXPECT_EQ(status(), kErase);
  host->key(Keyboard::SPACE, false);
  EXPECT_EQ(status(), kDigitize);
  // The processing-rectangle tool also holds the eraser on Space; the
  // circle tool does not.
  clickTool("Processing rectangle");
  host->key(Keyboard::SPACE, true);
  EXPECT_EQ(status(), kErase);
  host->key(Keyboard::SPACE, false);
  EXPECT_EQ(status(), kRectangle);
  clickTool("Processing circle");
  host->key(Keyboard::SPACE, true);
  EXPECT_EQ(status(), kOtherMode);
  host->key(Keyboard::SPACE, false);
  // "Select Tray Rectangle" asks for the rectangle.
  clickTool("Create label");
  bar().invoke("Process/Select Tray Rectangle");
  EXPECT_EQ(status(), kRectangle);
}

TEST_F(WindowTest, TitleAndCountFollowTheOpenImage) {
  host->step();
  EXPECT_EQ(nme::Lib::title(), "Corvane");
  openThree();
  EXPECT_EQ(nme::Lib::title(), "Corvane - first.png");
  EXPECT_EQ(app->countField->text, "0");
  click(onImage(300, 300));
  EXPECT_EQ(pointCount(), 1u);
  EXPECT_EQ(app->countField->text, "1");
  // A Shift click is a selecting click: it places nothing.
  click(onImage(600, 300), {.shift = true});
  EXPECT_EQ(pointCount(), 1u);
  // About keeps the application's own title.
  bar().invoke("File/About");
  EXPECT_EQ(shown(), (Shown{"About Corvane", {"Corvane version 2.0.0"}, {"Ok"}}));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  EXPECT_FALSE(gm2d::currentDialog());
}

TEST_F(WindowTest, UndoAndRedoItemsNameTheirSteps) {
  openThree();
  click(onImage(300, 300));
  EXPECT_EQ(app->undoMenu->text, "Undo Add Point");
  EXPECT_TRUE(app->undoMenu->enabled);
  EXPECT_EQ(app->redoMenu->text, "Redo");
  EXPECT_FALSE(app->redoMenu->enabled);
  press('Z', {.ctrl = true});
  EXPECT_EQ(pointCount(), 0u);
  EXPECT_EQ(app->undoMenu->text, "Undo");
  EXPECT_FALSE(app->undoMenu->enabled);
  EXPECT_EQ(app->redoMenu->text, "Redo Add Point");
  EXPECT_TRUE(app->redoMenu->enabled);
  press('Y', {.ctrl = true});
  EXPECT_EQ(pointCount(), 1u);
  // "X" takes the last point back.
  press('X');
  EXPECT_EQ(pointCount(), 0u);
  EXPECT_EQ(app->undoMenu->text, "Undo Delete Last Point");
  // The tool bar's undo and redo buttons.
  clickTool("Undo");
  EXPECT_EQ(pointCount(), 1u);
  clickTool("Redo");
  EXPECT_EQ(pointCount(), 0u);
}

TEST_F(WindowTest, ProcessingAreasAreDraggedAndDeletedWithTheDeleteKey) {
  openThree();
  auto project = app->project;
  clickTool("Processing rectangle");
  drag(onImage(100, 100), onImage(600, 500));
  ASSERT_TRUE(project->get_processRect());
  EXPECT_EQ(app->undoMenu->text, "Undo Set processing rect");
  EXPECT_EQ(status(), kRectangle);
  press(DELETE);
  EXPECT_FALSE(project->get_processRect());
  clickTool("Processing circle");
  drag(onImage(200, 200), onImage(400, 200));
  ASSERT_TRUE(project->get_processCircle());
  EXPECT_EQ(app->undoMenu->text, "Undo Set processing circle");
  press(DELETE);
  EXPECT_FALSE(project->get_processCircle());
  // With a circle the count is of the points inside it.
  auto list = std::make_shared<pnd::PointList>();
  for (double x : {300.0, 320.0, 900.0}) list->push_back(std::make_shared<nme::Point>(x, 200));
  project->setPoints(list);
  EXPECT_EQ(app->countField->text, "3");
  drag(onImage(250, 200), onImage(350, 200));
  EXPECT_EQ(app->countField->text, "2");
  // "Select Tray Rectangle" shows the rectangle tool pressed; pressing
  // Create label goes back to placing points.
  bar().invoke("Process/Select Tray Rectangle");
  EXPECT_EQ(app->modeGroup->getState(), "digitizeRect");
  clickTool("Create label");
  EXPECT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmDigitize);
  EXPECT_EQ(status(), kDigitize);
}

TEST_F(WindowTest, WheelZoomsAboutThePointerAndHomeFitsAgain) {
  openThree();
  const double home = app->view->trans->scale;
  const nme::Point at = onImage(600, 350);
  host->wheel(at.x, at.y, 1);
  host->step();
  EXPECT_DOUBLE_EQ(app->view->trans->scale, home * 1.25);
  const nme::Point after = onImage(600, 350);
  EXPECT_NEAR(after.x, at.x, 1e-6);
  EXPECT_NEAR(after.y, at.y, 1e-6);
  for (int i = 0; i < 10; ++i) host->wheel(at.x, at.y, -1);
  EXPECT_DOUBLE_EQ(app->view->trans->scale, home * 0.5);
  // A drag in the labelling mode pans and adds nothing.
  const nme::Point before = onImage(0, 0);
  drag(at, nme::Point(at.x + 40, at.y + 20));
  EXPECT_EQ(pointCount(), 0u);
  EXPECT_NEAR(onImage(0, 0).x, before.x + 40, 1e-6);
  press(HOME);
  EXPECT_DOUBLE_EQ(app->view->trans->scale, home);
  // "S" turns smoothing off and the mark with it.
  press('S');
  EXPECT_FALSE(item("View/Smooth Image")->checked);
  EXPECT_FALSE(app->view->bitmap->get_smoothing());
  press('S');
  EXPECT_TRUE(item("View/Smooth Image")->checked);
  EXPECT_TRUE(app->view->bitmap->get_smoothing());
}

TEST_F(WindowTest, PageKeysAndThePaneStepThroughTheDataset) {
  openThree();
  press(PAGE_DOWN);
  EXPECT_EQ(app->project->sourceInfo, source(1));
  EXPECT_EQ(nme::Lib::title(), "Corvane - second.png");
  press(PAGE_UP);
  EXPECT_EQ(app->project->sourceInfo, source(0));
  click(navButton("thumbsup"));
  EXPECT_EQ(source(0)->get_status(), pnd::Data::StatusGood);
  EXPECT_EQ(app->project->sourceInfo, source(1));
  click(navButton("shrug"));
  EXPECT_EQ(source(1)->get_status(), pnd::Data::StatusUnverified);
  click(navButton("thumbsdown"));
  EXPECT_EQ(source(2)->get_status(), pnd::Data::StatusBad);
  EXPECT_EQ(app->project->sourceInfo, source(2)) << "the last image stays";
  // Ctrl+N: the next good image.
  press('N', {.ctrl = true});
  EXPECT_EQ(app->project->sourceInfo, source(0));
}

TEST_F(WindowTest, UnsavedEditsAreAskedAboutBeforeTheNextImage) {
  openThree();
  click(onImage(300, 300));
  press(PAGE_DOWN);
  EXPECT_EQ(shown(), (Shown{"Close Existing Project",
                            {"Your existing project has unsaved edits. Do you want to close it anyway?"},
                            {"Save Changes", "Discard Changes", "Cancel"}}));
  // The question is modal: the view's keys and clicks wait.
  host->key(Keyboard::SPACE, true);
  EXPECT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmDigitize);
  host->key(Keyboard::SPACE, false);
  host->key(Keyboard::V, true);
  EXPECT_TRUE(app->view->pointDisplay->visible);
  host->key(Keyboard::V, false);
  press('X');
  click(onImage(600, 300));
  EXPECT_EQ(pointCount(), 1u);
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  EXPECT_EQ(app->project->sourceInfo, source(0));
  // Cancel kept the image, but the browser already went on to the second:
  // the next step goes from there.
  EXPECT_EQ(app->srcView->current(), source(1));
  press(PAGE_DOWN);
  ASSERT_TRUE(gm2d::testing::press("Discard Changes"));
  EXPECT_EQ(app->project->sourceInfo, source(2));
}

TEST_F(WindowTest, DialogsOfTheCommandsWithoutData) {
  struct Case {
    const char* item;
    const char* title;
    const char* text;
  };
  for (const Case& c : {Case{"Process/Export Results", "Export", "Export - no data loaded"},
                        Case{"File/Backup Dataset", "Save Dataset", "No data are loaded"},
                        Case{"File/Backup Dataset and Images", "Save Dataset", "No data are loaded"}}) {
    bar().invoke(c.item);
    EXPECT_EQ(shown(), (Shown{c.title, {c.text}, {"Ok"}})) << c.item;
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    EXPECT_FALSE(gm2d::currentDialog());
  }
}

TEST_F(WindowTest, SeveralSelectedSourcesAreConfirmedFirst) {
  openThree();
  // A control click on the second tile in the browser selects it with the
  // open (current) one.
  const auto& tiles = app->srcView->active();
  ASSERT_TRUE(tiles.count(1));
  click(tiles.at(1)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
  EXPECT_EQ(app->srcView->getMultiSelect(), (std::vector<pnd::SourceInfoRef>{source(0), source(1)}));
  bar().invoke("Source/Mark Selected Good");
  EXPECT_EQ(shown(), (Shown{"Set Source Status", {"Apply to 2 items?"}, {"Ok", "Cancel"}}));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
  EXPECT_EQ(source(1)->get_status(), pnd::Data::StatusGood);
}

// Each command's file dialog as the platform is asked for it, and the folder
// it starts in: the one remembered under the command's own key.
TEST_F(WindowTest, FileDialogsOfTheCommands) {
  openThree();
  for (int i = 0; i < 3; ++i) source(i)->set_status(pnd::Data::StatusUnprocessed);  // the report is ready
  using Kind = nme::FileDialogRequest::Kind;
  struct Case {
    const char* item;
    Kind kind;
    const char* title;
    const char* message;
    const char* filter;
    int flags;
    const char* key;
  };
  const Case cases[] = {
      {"File/Open Dataset", Kind::Open, "Open Dataset", "Select Dataset File", "Dataset Files|*.crvs", 4, "datasetname"},
      {"File/Scan Folder", Kind::Folder, "Create Dataset From Folder", "Select directory to scan", "", 0,
       "lastDirectory"},
      {"File/Backup Dataset", Kind::Save, "Save Dataset", "Select Dataset Backup File",
       "Dataset Backup Files(*.zip)|*.zip", 1 + 2 + 32, "backupname"},
      {"File/Backup Dataset and Images", Kind::Save, "Save Dataset", "Select Dataset Backup File",
       "Dataset Backup Files(*.zip)|*.zip", 1 + 2 + 32, "backupname"},
      {"Process/Export Results", Kind::Save, "Export Report", "Export Filename", "CSV Files|*.csv", 1, "exportName"},
      // File > Load starts in the shell's load folder (the storage folder
      // here, where the sample lies), not in a remembered one.
      {"File/Load", Kind::Images, "Load Image", "Select file to process", "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    dialogs->answers.push_back(std::nullopt);  // Cancel
    nme::setFileDialogProvider(dialogs);
    const std::string remembered = c.key ? images->path() + "/" + c.key : app->defaultLoadPath;
    if (c.key) nme::rememberFolder(c.key, remembered);
    bar().invoke(c.item);
    ASSERT_EQ(dialogs->requests.size(), 1u);
    const nme::FileDialogRequest& r = dialogs->requests[0];
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.message, c.message);
    if (c.kind != Kind::Images) {
      EXPECT_EQ(r.filter, c.filter);
    }
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.folder, remembered);
    // A cancelled dialog changes nothing.
    EXPECT_FALSE(gm2d::currentDialog());
    EXPECT_EQ(app->project->sourceInfo, source(0));
  }
}

// While the labels' summaries are still coming, the report waits behind the
// scanning dialog; a rescan shows the same dialog.
TEST_F(WindowTest, WaitDialogsNameTheApplication) {
  openThree();
  bar().invoke("Process/Export Results");
  EXPECT_EQ(shown(), (Shown{"Corvane Is Scanning", {"Please wait while scan completes..."}, {"Cancel"}}));
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  EXPECT_FALSE(gm2d::currentDialog());
}

// The eraser tool erases under a circle of four markers while dragging, in
// one undo step; with Shift the drag pans instead.  Space in the labelling
// mode holds the fine eraser of one marker.
TEST_F(WindowTest, EraserDragsEraseInOneStepAndShiftDragsPan) {
  openThree();
  auto project = app->project;
  const double scale = app->view->trans->scale;
  const double marker = app->view->markerSize / scale;  // image pixels
  auto pointsAt = [&](std::vector<std::pair<double, double>> at) {
    auto list = std::make_shared<pnd::PointList>();
    for (auto [x, y] : at) list->push_back(std::make_shared<nme::Point>(x, y));
    project->setPoints(list);
  };
  // Two points three markers apart along the drag, one far away.
  pointsAt({{400, 300}, {400 + 3 * marker, 300}, {900, 600}});
  clickTool("Eraser");
  drag(onImage(400, 300), onImage(400 + 3 * marker, 300));
  EXPECT_EQ(pointCount(), 1u);
  EXPECT_EQ(app->undoMenu->text, "Undo Erase Points");
  press('Z', {.ctrl = true});
  EXPECT_EQ(pointCount(), 3u) << "one step";
  // Space turns the large eraser into the fine one while it is held.
  host->key(Keyboard::SPACE, true);
  EXPECT_FALSE(app->view->mouseMode.eraseSize);
  host->key(Keyboard::SPACE, false);
  EXPECT_TRUE(app->view->mouseMode.eraseSize);
  // Shift: the view moves, nothing is erased.
  const nme::Point before = onImage(0, 0);
  drag(onImage(400, 300), nme::Point(onImage(400, 300).x + 30, onImage(400, 300).y), {.shift = true});
  EXPECT_EQ(pointCount(), 3u);
  EXPECT_NEAR(onImage(0, 0).x, before.x + 30, 1e-6);
  // The fine eraser: a point two markers from the pointer stays.
  pointsAt({{400, 300}, {400 + 2 * marker, 300}});
  clickTool("Create label");
  host->key(Keyboard::SPACE, true);
  click(onImage(400, 300));
  host->key(Keyboard::SPACE, false);
  EXPECT_EQ(pointCount(), 1u);
  EXPECT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmDigitize);
  EXPECT_EQ(status(), kDigitize);
}

// Browser clicks: Shift selects the rows from the current source to the
// clicked one, Control toggles one source, a plain click opens the source
// and ends the selection; the highlight follows.
TEST_F(WindowTest, BrowserClicksSelectAndOpen) {
  showPhotos({{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}});
  ASSERT_TRUE(open(1));
  host->step();
  auto tileAt = [&](int row) -> nme::Point {
    const auto& tiles = app->srcView->active();
    EXPECT_TRUE(tiles.count(row)) << row;
    return tiles.count(row) ? tiles.at(row)->localToGlobal(nme::Point(60, 20)) : nme::Point();
  };
  auto highlighted = [&] {
    std::vector<int> rows;
    for (const auto& [row, tile] : app->srcView->active())
      if (tile->getState() == gm2d::SELECTED) rows.push_back(row);
    return rows;
  };
  EXPECT_EQ(highlighted(), std::vector<int>{1});
  click(tileAt(3), {.shift = true});
  EXPECT_EQ(highlighted(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(app->project->sourceInfo, source(1)) << "nothing opens";
  click(tileAt(2), {.ctrl = true});
  EXPECT_EQ(highlighted(), (std::vector<int>{1, 3}));
  // Ctrl+PgDn walks the selection, wrapping, and keeps it.
  press(PAGE_DOWN, {.ctrl = true});
  EXPECT_EQ(app->project->sourceInfo, source(3));
  press(PAGE_DOWN, {.ctrl = true});
  EXPECT_EQ(app->project->sourceInfo, source(1));
  EXPECT_EQ(highlighted(), (std::vector<int>{1, 3}));
  bar().invoke("Source/Invert Selection");
  EXPECT_EQ(highlighted(), (std::vector<int>{0, 2}));
  click(tileAt(0));
  EXPECT_EQ(app->project->sourceInfo, source(0));
  EXPECT_EQ(highlighted(), std::vector<int>{0});
  EXPECT_EQ(nme::Lib::title(), "Corvane - a.png");
}

// The right and middle buttons are traced and change nothing while points
// are placed; "V" held shows the bare image.
TEST_F(WindowTest, OtherButtonsAndTheVKey) {
  openThree();
  click(onImage(300, 300));
  const nme::Point at = onImage(500, 300);
  for (const char* button : {"rightMouse", "middleMouse"}) {
    host->mouse(std::string(button) + "Down", at.x, at.y);
    host->mouse(std::string(button) + "Up", at.x, at.y);
  }
  EXPECT_EQ(tracedStarting("onRightClick").size(), 1u);
  EXPECT_EQ(tracedStarting("onMiddleClick").size(), 1u);
  EXPECT_EQ(pointCount(), 1u);
  host->key(Keyboard::V, true);
  EXPECT_FALSE(app->view->pointDisplay->visible);
  EXPECT_TRUE(app->view->bitmap->visible);
  host->key(Keyboard::V, false);
  EXPECT_TRUE(app->view->pointDisplay->visible);
}

// Closing the window with unsaved edits asks as File > Exit does.
TEST_F(WindowTest, TheCloseButtonAsksAboutUnsavedEdits) {
  openThree();
  click(onImage(300, 300));
  host->requestClose();
  EXPECT_EQ(gm2d::testing::currentTitle(), "Close Existing Project");
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  EXPECT_FALSE(host->closed());
  press('X', {.ctrl = true});
  EXPECT_EQ(gm2d::testing::currentTitle(), "Close Existing Project");
  ASSERT_TRUE(gm2d::testing::press("Save Changes"));
  EXPECT_TRUE(host->closed());
  EXPECT_TRUE(std::filesystem::exists(source(0)->getDataPath()));
}

// The window's close button pressed again while its question shows (an
// impatient user, a second request from the desktop) asks nothing more:
// one Cancel gives the window back, and the next press asks again.
TEST_F(WindowTest, TheCloseButtonPressedAgainAsksOnce) {
  openThree();
  click(onImage(300, 300));
  host->requestClose();
  host->requestClose();
  host->requestClose();
  EXPECT_EQ(gm2d::dialogStack().size(), 1u);
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_FALSE(host->closed());
  EXPECT_EQ(pointCount(), 1u);
  host->requestClose();
  host->requestClose();
  EXPECT_EQ(gm2d::dialogStack().size(), 1u);
  ASSERT_TRUE(gm2d::testing::press("Discard Changes"));
  EXPECT_TRUE(host->closed());
  EXPECT_FALSE(std::filesystem::exists(source(0)->getDataPath()));
}

// The slide bar dragged wider by its grip moves the view, and the
// navigation pane goes with the view's corner and still takes clicks.
TEST_F(WindowTest, ThePaneFollowsTheViewWhenTheSlideBarIsDragged) {
  openThree();
  auto grip = app->left->getChildByName("grip");
  ASSERT_TRUE(grip);
  const nme::Point at = grip->localToGlobal(nme::Point(2, 100));
  drag(at, nme::Point(at.x + 100, at.y));
  host->step();
  const nme::Point origin = app->view->localToGlobal(nme::Point(0, 0));
  const nme::Point nav = app->navPane->localToGlobal(nme::Point(0, 0));
  EXPECT_GT(origin.x, at.x + 50);
  EXPECT_EQ(nav.x, origin.x);
  EXPECT_EQ(nav.y, origin.y);
  click(navButton("thumbsup"));
  EXPECT_EQ(source(0)->get_status(), pnd::Data::StatusGood);
  EXPECT_EQ(app->project->sourceInfo, source(1));
}

// The pressed tool through each kind of mode change: a command tool whose
// command fails (its button comes back up behind the failure dialog), a
// tool clicked, Select Tray Rectangle, Space held and let go, the next
// photograph.
TEST_F(WindowTest, ThePressedToolFollowsEveryModeChange) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string broken = images->path() + "/broken.png";
  std::ofstream(broken) << "not a picture";
  const std::string next = images->path() + "/next.png";
  nme::BitmapData::create(64, 48, false, 0xFF000000u)->save(next, "png");
  dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{broken, next}, false);
  app->dataset = dataset;
  app->srcView->setDataset(dataset);
  ASSERT_TRUE(open(0));
  host->step();
  const std::vector<std::string> modeTools = {"Create label", "Eraser", "Processing rectangle", "Processing circle"};
  auto pressed = [&] {
    std::vector<std::string> down;
    for (const std::string& name : modeTools)
      if (tool(name)->getState() == gm2d::DOWN) down.push_back(name);
    return down;
  };
  using Names = std::vector<std::string>;
  clickTool("Run detector");
  EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
  ASSERT_TRUE(gm2d::testing::press(" Ok "));
  EXPECT_EQ(tool("Run detector")->getState(), gm2d::NORMAL);
  EXPECT_EQ(pressed(), Names{"Create label"});
  clickTool("Eraser");
  EXPECT_EQ(pressed(), Names{"Eraser"});
  EXPECT_EQ(status(), kErase);
  bar().invoke("Process/Select Tray Rectangle");
  EXPECT_EQ(pressed(), Names{"Processing rectangle"});
  EXPECT_EQ(status(), kRectangle);
  host->key(Keyboard::SPACE, true);
  EXPECT_EQ(status(), kErase);
  EXPECT_EQ(pressed(), Names{"Processing rectangle"});
  host->key(Keyboard::SPACE, false);
  EXPECT_EQ(status(), kRectangle);
  press(PAGE_DOWN);
  EXPECT_EQ(app->project->sourceInfo, source(1));
  EXPECT_EQ(pressed(), Names{"Processing rectangle"});
  EXPECT_EQ(status(), kRectangle);
}

TEST_F(WindowTest, WithNothingUnsavedTheCloseButtonQuitsAtOnce) {
  openThree();
  host->requestClose();
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_TRUE(host->closed());
}

// Process > Batch Process: with nothing to process the runner says so and
// the shell is idle again; while a run exists the item shows its dialog.
TEST_F(WindowTest, BatchDialogs) {
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(pumpUntil([&] { return gm2d::currentDialog() && nme::pendingMainThreadJobs() == 0; }));
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Process");
  EXPECT_EQ(gm2d::testing::currentRows(), std::vector<std::string>{"No items to process."});
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_FALSE(app->batchProcess);

  Photo photo{.width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400), .cells = {{200, 200}}};
  showPhotos({photo});
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(app->batchProcess);
  auto run = app->batchProcess;
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
  EXPECT_EQ(gm2d::testing::currentButtons(), (std::vector<std::string>{"Stop", "Hide"}));
  ASSERT_TRUE(gm2d::testing::press("Hide"));
  bar().invoke("Process/Batch Process");
  EXPECT_EQ(app->batchProcess, run) << "no second run";
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
  ASSERT_TRUE(pumpUntil([&] { return !app->batchProcess && nme::pendingMainThreadJobs() == 0; }));
  EXPECT_EQ(run->processingLabel()->getText(), "Complete.");
  EXPECT_FALSE(gm2d::currentDialog()) << "the batch dialog goes at the end";
}

// A failure that escapes a menu command is shown with the report and the
// window goes on: here the detector on an image that could not be read.
TEST_F(WindowTest, AFailingCommandShowsTheFailureDialog) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string path = images->path() + "/broken.png";
  std::ofstream(path) << "not a picture";
  dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{path}, false);
  app->dataset = dataset;
  app->srcView->setDataset(dataset);
  ASSERT_TRUE(open(0));
  host->step();
  EXPECT_EQ(status(), "Could not read image " + path);
  bar().invoke("Process/Run Detector");
  EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
  const auto rows = gm2d::testing::currentRows();
  ASSERT_EQ(rows.size(), 1u);
  const std::string head =
      "An unhandled exception has occurred, and the program will attempt to recover.\nNo working image for broken\n";
  EXPECT_EQ(rows[0].substr(0, head.size()), head);
  EXPECT_EQ(gm2d::testing::currentButtons(), std::vector<std::string>{" Ok "});
  ASSERT_TRUE(gm2d::testing::press(" Ok "));
  EXPECT_FALSE(gm2d::currentDialog());
  // The window still works: the image stays open and the next command runs.
  EXPECT_TRUE(app->project);
  bar().invoke("File/About");
  EXPECT_EQ(gm2d::testing::currentTitle(), "About Corvane");
}

// File > Scan Folder over a folder of two subfolders: the browser shows a
// group row per folder, the one holding the opened image expanded ("[-]"),
// the other collapsed ("[+]"); a click on the expander opens it.
TEST_F(WindowTest, ScannedFoldersShowAsGroupRows) {
  images = std::make_unique<pndtest::TempFolder>();
  for (const char* folder : {"left", "right"}) {
    std::filesystem::create_directories(images->path() + "/" + folder);
    nme::BitmapData::create(120, 80, false, 0xFF000000u)->save(images->path() + "/" + folder + "/p.png", "png");
  }
  auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  dialogs->answers.push_back(std::vector<std::string>{images->path()});
  nme::setFileDialogProvider(dialogs);
  bar().invoke("File/Scan Folder");
  ASSERT_TRUE(pumpUntil([&] { return !app->scanner && app->project && nme::pendingMainThreadJobs() == 0; }));
  host->step();
  EXPECT_TRUE(std::filesystem::exists(images->path() + "/catalog.crvs"));
  EXPECT_FALSE(gm2d::currentDialog()) << "the scanning dialog closes at the end";
  auto groupRows = [&] {
    std::map<std::string, pnd::GroupTile*> rows;
    for (const auto& [row, tile] : app->srcView->active())
      if (auto* g = tile->asGroupTile()) rows[g->label->getText()] = g;
    return rows;
  };
  auto rows = groupRows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string open = app->project->sourceInfo->parent()->getTitle().value_or("");
  const std::string other = open == "left" ? "right" : "left";
  ASSERT_TRUE(rows.count(open) && rows.count(other));
  EXPECT_EQ(rows[open]->plus->getText(), "[-]");
  EXPECT_EQ(rows[other]->plus->getText(), "[+]");
  click(rows[other]->plus->localToGlobal(nme::Point(3, 5)));
  rows = groupRows();
  ASSERT_TRUE(rows.count(other));
  EXPECT_EQ(rows[other]->plus->getText(), "[-]");
  EXPECT_EQ(rows[open]->plus->getText(), "[-]") << "the glyph toggles its own group only";
}

// Every menu drops down inside the window, and a click on a row of the
// Process menu chooses it.
TEST_F(WindowTest, MenusOpenInsideTheWindowAndTheirRowsAreClicked) {
  host->step();
  for (size_t i = 0; i < bar().menus().size(); ++i) {
    SCOPED_TRACE(bar().menus()[i]->text);
    bar().openMenu(i);
    ASSERT_EQ(bar().openPopups().size(), 1u);
    const auto& popup = bar().openPopups()[0];
    const nme::Point topLeft = popup->localToGlobal(nme::Point(0, 0));
    EXPECT_GE(topLeft.x, 0);
    EXPECT_LE(topLeft.x + popup->popupWidth(), 800);
    EXPECT_LE(topLeft.y + popup->popupHeight(), 600);
    bar().closeMenus();
  }
  bar().openMenu(bar().menus().size() - 1);
  for (const auto& row : bar().openPopups()[0]->rows())
    if (row->name == "Export Results") {
      click(row->localToGlobal(nme::Point(30, 5)));
      break;
    }
  EXPECT_EQ(gm2d::testing::currentTitle(), "Export");
  EXPECT_TRUE(bar().openPopups().empty());
}

}  // namespace
}  // namespace apptest
