// A reviewer stepping through the dataset in the started program's window:
// the page keys, the pane's buttons and the Source menu's shortcuts over a
// dataset of one, an empty dataset, a photograph gone from disk, unsaved
// edits, and the timing lines each tag prints.

#include <filesystem>

#include "platform/gm2d/DialogTesting.h"
#include "platform/nme/Sys.h"
#include "pnd/labels/Data.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/FakeClock.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using gm2d::KeyCode::PAGE_UP;

using testsupport::fakeNow;

class NavigationSessionTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    testsupport::useFakeClock(500);
  }
  void TearDown() override {
    testsupport::useRealClock();
    WindowTest::TearDown();
  }
  int openIndex() const {
    if (!app->project) return -1;
    const auto list = dataset->getSourceList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == app->project->sourceInfo) return int(i);
    return -2;
  }
  // The save's own line before the timing lines.
  std::string saved(int i) const { return "Saved:" + source(i)->dataPath + "\n"; }
  // What a click on the pane's button prints on the standard output.
  std::string tagPrints(const std::string& icon) {
    ::testing::internal::CaptureStdout();
    click(navButton(icon));
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(NavigationSessionTest, ADatasetOfOneStaysOnItsPhotograph) {
  showPhotos({{.name = "only"}});
  ASSERT_TRUE(open(0));
  host->step();
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"PgDn", [&] { press(PAGE_DOWN); }},
      {"PgUp", [&] { press(PAGE_UP); }},
      {"Ctrl+N", [&] { press('N', {.ctrl = true}); }},
      {"Ctrl+PgDn", [&] { press(PAGE_DOWN, {.ctrl = true}); }},
  };
  const auto project = app->project;
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(app->project, project) << s.what;
    EXPECT_FALSE(gm2d::currentDialog()) << s.what;
  }
  fakeNow() += 12;
  const std::string printed = tagPrints("thumbsup");
  EXPECT_EQ(source(0)->get_status(), pnd::Data::StatusGood);
  EXPECT_EQ(app->project, project) << "the tag saves and stays";
  EXPECT_NE(printed.find("Frame time :12\nDone 1/1 = 100%\nFrame avg :12\nFrame window:12\nEta :0:00:00\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(status(), "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase");
}

TEST_F(NavigationSessionTest, AnEmptyDatasetOpensNothing) {
  showPaths({});
  host->step();
  for (const char* icon : {"thumbsup", "shrug", "thumbsdown"}) {
    const std::string printed = tagPrints(icon);
    EXPECT_FALSE(app->project) << icon;
    EXPECT_EQ(printed.find("Frame time"), std::string::npos) << icon;
  }
  press(PAGE_DOWN);
  press(PAGE_UP);
  press('N', {.ctrl = true});
  press('D', {.ctrl = true});
  EXPECT_FALSE(app->project);
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_EQ(status(), "Load an image to start");
  EXPECT_EQ(app->countField->text, "0");
}

// The pane's tag writes the edits with the status and goes on without the
// unsaved-edits question; coming back shows what was written.
TEST_F(NavigationSessionTest, ATagCarriesTheEditsAlong) {
  openThree();
  click(onImage(300, 300));
  click(onImage(500, 300));
  EXPECT_EQ(app->countField->text, "2");
  click(navButton("thumbsdown"));
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_EQ(openIndex(), 1);
  EXPECT_EQ(app->countField->text, "0");
  press(PAGE_UP);
  EXPECT_FALSE(gm2d::currentDialog());
  ASSERT_EQ(openIndex(), 0);
  EXPECT_EQ(pointCount(), 2u);
  EXPECT_EQ(app->countField->text, "2");
  EXPECT_EQ(app->project->data->status, pnd::Data::StatusBad);
}

// A photograph deleted while it is open: its tag is still written next to
// where it was, and the steps go on around it.
TEST_F(NavigationSessionTest, APhotographRemovedWhileOpen) {
  openThree();
  press(PAGE_DOWN);
  ASSERT_EQ(openIndex(), 1);
  std::filesystem::remove(source(1)->getImagePath());
  click(navButton("thumbsup"));
  EXPECT_EQ(openIndex(), 2);
  EXPECT_EQ(source(1)->get_status(), pnd::Data::StatusGood);
  press(PAGE_UP);
  EXPECT_EQ(openIndex(), 1);
  press(PAGE_UP);
  EXPECT_EQ(openIndex(), 0);
  press('N', {.ctrl = true});
  EXPECT_EQ(openIndex(), 1) << "the good one, gone from disk";
  click(navButton("shrug"));
  EXPECT_EQ(source(1)->get_status(), pnd::Data::StatusUnverified);
  EXPECT_EQ(openIndex(), 2);
}

// Timing over a session: each tag prints the time since that photograph
// opened; a long pause leaves the visit out; a photograph reached by
// PgDn restarts the time.
TEST_F(NavigationSessionTest, TimingLinesOfASession) {
  openThree();
  fakeNow() += 10;
  EXPECT_EQ(tagPrints("thumbsup"),
            saved(0) + "Frame time :10\nDone 1/3 = 33.3333333333333%\nFrame avg :10\nFrame window:10\nEta :0:00:20\n");
  fakeNow() += 150;
  EXPECT_EQ(tagPrints("thumbsdown"), saved(1) + "Frame time :150\n");
  EXPECT_EQ(openIndex(), 2);
  press(PAGE_UP);
  fakeNow() += 20;
  EXPECT_EQ(tagPrints("shrug"),
            saved(1) + "Frame time :20\nDone 1/3 = 33.3333333333333%\nFrame avg :15\nFrame window:15\nEta :0:00:30\n");
  EXPECT_EQ(app->frameTimes, (std::vector<double>{10, 20}));
}

// A dataset switch closes the open photograph: the read-out and the hint
// no longer speak of it.
TEST_F(NavigationSessionTest, ReadOutAndHintAfterTheDatasetGoes) {
  openThree();
  click(onImage(300, 300));
  click(navButton("thumbsup"));
  press(PAGE_UP);
  ASSERT_EQ(app->countField->text, "1");
  app->setDataset(pnd::Dataset::create(std::nullopt, std::vector<std::string>{}, false));
  host->step();
  EXPECT_FALSE(app->project);
  EXPECT_EQ(app->countField->text, "0");
  EXPECT_EQ(status(), "Load an image to start");
  click(navButton("thumbsup"));
  EXPECT_FALSE(app->project);
}

// Stepping with PgDn keeps the current photograph's tile in the browser's
// window, down a list longer than the window and back up.
TEST_F(NavigationSessionTest, TheCurrentTileStaysInViewWhileStepping) {
  std::vector<Photo> photos;
  for (int i = 0; i < 40; ++i) photos.push_back({.name = "p" + std::to_string(100 + i), .width = 64, .height = 48});
  showPhotos(photos);
  ASSERT_TRUE(open(0));
  host->step();
  auto shownHighlighted = [&] {
    std::vector<int> rows;
    const double top = app->srcView->localToGlobal(nme::Point(0, 0)).y;
    const double bottom = top + app->srcView->windowHeight();
    for (const auto& [row, tile] : app->srcView->active()) {
      const double y0 = tile->localToGlobal(nme::Point(0, 0)).y;
      if (tile->getState() == gm2d::SELECTED && y0 >= top - 1 && y0 < bottom) rows.push_back(row);
    }
    return rows;
  };
  for (int i = 1; i < 40; ++i) {
    press(PAGE_DOWN);
    ASSERT_EQ(openIndex(), i);
    EXPECT_EQ(shownHighlighted(), std::vector<int>{i}) << "after PgDn to " << i;
  }
  for (int i = 38; i >= 0; --i) {
    press(PAGE_UP);
    ASSERT_EQ(openIndex(), i);
    EXPECT_EQ(shownHighlighted(), std::vector<int>{i}) << "after PgUp to " << i;
  }
}

// Each mode tool is pressed where the user sees it, whatever the slide
// bar's width and the window's size, and the browser's rows stay below
// the tools.
TEST_F(NavigationSessionTest, ToolsAreClickedAtEveryBarWidth) {
  openThree();
  const std::vector<std::pair<std::string, std::string>> tools = {{"Eraser", "eraser"},
                                                                  {"Processing rectangle", "digitizeRect"},
                                                                  {"Processing circle", "digitizeCircle"},
                                                                  {"Create label", "digitize"}};
  auto check = [&](const std::string& when) {
    for (const auto& [name, mode] : tools) {
      auto t = tool(name);
      ASSERT_TRUE(t) << name;
      const nme::Point centre = t->localToGlobal(nme::Point(t->widgetWidth() / 2, t->widgetHeight() / 2));
      click(centre);
      EXPECT_EQ(app->modeGroup->getState(), mode) << name << " " << when;
      EXPECT_EQ(t->getState(), gm2d::DOWN) << name << " " << when;
      const double toolBottom = t->localToGlobal(nme::Point(0, t->widgetHeight())).y;
      EXPECT_LE(toolBottom, app->srcView->localToGlobal(nme::Point(0, 0)).y + 0.5) << name << " " << when;
    }
  };
  check("at the start");
  auto grip = app->left->getChildByName("grip");
  ASSERT_TRUE(grip);
  nme::Point at = grip->localToGlobal(nme::Point(2, 100));
  drag(at, nme::Point(20, at.y));
  host->step();
  check("narrowest");
  at = grip->localToGlobal(nme::Point(2, 100));
  drag(at, nme::Point(780, at.y));
  host->step();
  check("widest");
  host->resize(500, 350);
  host->step();
  check("small window");
}

}  // namespace
}  // namespace apptest
