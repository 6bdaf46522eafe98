// The tool bar: which tools exist for the switches and hooks, the mode
// tools as one radio group, the view's mode switch, the skin of pressed
// tools and the drawn processing-circle icon.

#include <gtest/gtest.h>

#include "platform/gm2d/StatusBar.h"
#include "platform/gm2d/ToolBar.h"
#include "support/ToolkitFixture.h"
#include "platform/nme/RenderTestSupport.h"
#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {
namespace {

// The bar as a user reads it: each tool's name, "(pressed)" when pressed,
// "|" for the separator.
std::vector<std::string> describeBar(const gm2d::ToolBar& bar) {
  std::vector<std::string> out;
  for (const auto& tool : bar.tools()) {
    if (bar.isSeparator(*tool)) {
      out.push_back("|");
      continue;
    }
    auto button = std::static_pointer_cast<gm2d::Button>(tool);
    out.push_back(button->name + (button->isToggled() ? " (pressed)" : ""));
  }
  return out;
}

// The recorded calls without the view's resizes (every relayout makes one).
std::vector<std::string> modeCalls() {
  std::vector<std::string> out;
  for (auto& c : calls())
    if (c.rfind("view.setSize", 0) != 0) out.push_back(c);
  return out;
}

std::shared_ptr<gm2d::Button> tool(const PendryApp& shell, const std::string& name) {
  for (const auto& t : shell.toolbar->tools())
    if (t->name == name) return std::static_pointer_cast<gm2d::Button>(t);
  return nullptr;
}

TEST_F(ShellTest, ToolsFollowTheSwitchesAndHooks) {
  struct Case {
    const char* name;
    bool allowSelect, editable;
    Answers answers;
    std::vector<std::string> bar;
  } cases[] = {
      {"this application", false, true, {false, true, true, false},
       {"Create label (pressed)", "Eraser", "Processing rectangle", "Processing circle", "|", "Run detector", "Undo",
        "Redo"}},
      {"the shell's defaults", true, true, {},
       {"Select (pressed)", "Create label", "Eraser", "|", "Delete selected", "Run detector", "Undo", "Redo"}},
      {"text categories", true, true, {true, false, false, std::nullopt},
       {"Select (pressed)", "Create label", "Eraser", "Text label", "|", "Delete selected", "Run detector", "Undo",
        "Redo"}},
      {"not editable", true, false, {},
       {"Select (pressed)", "Create label", "Eraser"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View::allowSelect = c.allowSelect;
    PendryApp::editable = c.editable;
    TestShell::answers = c.answers;
    auto cats = categories({"a", "b"});
    if (std::string(c.name) == "text categories")
      cats->push_back(LabelInfo::make("Depth", LabelType::LabelTextPoint, 0, 2));
    build(cats);
    EXPECT_EQ(describeBar(*shell->toolbar), c.bar);
    // Every tool shows a 16-unit icon.
    for (const auto& t : shell->toolbar->tools())
      if (!shell->toolbar->isSeparator(*t)) {
        auto b = std::static_pointer_cast<gm2d::Button>(t);
        ASSERT_TRUE(b->bitmap());
        EXPECT_EQ(b->bitmap()->bitmapData->width(), t->name == "Processing circle" ? 24 : 16) << t->name;
      }
    dropShell();
  }
}

TEST_F(ShellTest, ProcessingCircleIconIsTheKitsDrawing) {
  auto icon = PendryApp::processingCircleIcon();
  nme::testing::expectMatchesGolden(*icon, "processing_circle");
  gm2d::testing::ScaleScope scope(2);
  EXPECT_EQ(PendryApp::processingCircleIcon()->width(), 48);
}

TEST_F(ShellTest, ViewSetsTheModeShownWithoutASecondReport) {
  View::allowSelect = false;
  TestShell::answers = {false, true, true, false};
  build(categories({"a"}));
  auto view = shell->recordingView();
  calls().clear();
  const int layouts = shell->layoutCount();
  shell->setMode("digitizeRect");
  EXPECT_TRUE(tool(*shell, "Processing rectangle")->isToggled());
  EXPECT_FALSE(tool(*shell, "Create label")->isToggled());
  // The label list, then the view, then one relayout.
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"onMode(digitizeRect)", "view.setMode(digitizeRect)", "updateStatus"}));
  EXPECT_EQ(shell->layoutCount(), layouts + 1);
  EXPECT_EQ(view->mouseMode.kind, MouseMode::mmDigitizeRect);

  // A name no tool carries releases every tool and still reaches the view.
  calls().clear();
  shell->setMode("segments");
  for (const auto& t : shell->toolbar->tools())
    if (!shell->toolbar->isSeparator(*t)) { EXPECT_FALSE(std::static_pointer_cast<gm2d::Button>(t)->isToggled()) << t->name; }
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"onMode(segments)", "view.setMode(segments)", "updateStatus"}));
  EXPECT_EQ(view->mouseMode.kind, MouseMode::mmSegs);
}

TEST_F(ShellTest, ModeChangesReachTheLabelListFirst) {
  build(categories({"a"}));
  calls().clear();
  shell->setMode("eraser");
  EXPECT_EQ(modeCalls(), (std::vector<std::string>{"onMode(eraser)", "labelView.setMode(eraser)", "view.setMode(eraser)",
                                               "updateStatus"}));
}

// Clicks on the real stage: a mode tool switches the view and the hint; a
// pressed tool shows the grey square, a released one none.
TEST_F(ShellTest, ClickingAToolPressesItAndSwitchesTheView) {
  build(categories({"a"}));
  shell->project = shell->createProject(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
  shell->updateStatus();
  auto eraser = tool(*shell, "Eraser");
  auto select = tool(*shell, "Select");
  host->step();
  const nme::Point e = eraser->localToGlobal(nme::Point(0, 0));
  const nme::Point s = select->localToGlobal(nme::Point(0, 0));
  // The corners lie outside the 16-pixel icon in the 32-pixel square.
  EXPECT_EQ(host->pixels()->getPixel32(int(s.x) + 2, int(s.y) + 2), 0xFFA0A0A0u);
  EXPECT_NE(host->pixels()->getPixel32(int(e.x) + 2, int(e.y) + 2), 0xFFA0A0A0u);

  calls().clear();
  click(e.x + 16, e.y + 16);
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "onMode(eraser)"), 1);
  EXPECT_TRUE(eraser->isToggled());
  EXPECT_FALSE(select->isToggled());
  EXPECT_EQ(shell->recordingView()->mouseMode.kind, MouseMode::mmErase);
  EXPECT_EQ(shell->statusBar()->getText(), "Mouse Wheel=Zoom, Drag=Erase, Space-Drag=Fine Erase, Shift-Drag=Pan");
  host->step();
  EXPECT_EQ(host->pixels()->getPixel32(int(e.x) + 2, int(e.y) + 2), 0xFFA0A0A0u);
  EXPECT_NE(host->pixels()->getPixel32(int(s.x) + 2, int(s.y) + 2), 0xFFA0A0A0u);
}

// Switching tools brings back the category last used with the new tool in
// the label list; that is no choice of the user's, so the polygons selected
// at the time keep their categories: the view is not asked to relabel them.
TEST_F(ShellTest, SwitchingToolsLeavesTheSelectedPolygonsCategoriesAlone) {
  auto cats = categories({"a", "b"});
  cats->push_back(LabelInfo::make("Depth", LabelType::LabelTextPoint, 0, 2));
  build(cats);
  shell->labelView->setLabel(1);  // "b" is the category in use
  host->step();
  const std::pair<const char*, const char*> switches[] = {{"Text label", "Depth"}, {"Select", "b"}};
  for (const auto& [name, category] : switches) {
    SCOPED_TRACE(name);
    calls().clear();
    const nme::Point p = tool(*shell, name)->localToGlobal(nme::Point(16, 16));
    click(p.x, p.y);
    ASSERT_TRUE(tool(*shell, name)->isToggled());
    // The category to digitise with follows the tool; no relabelling.
    EXPECT_EQ(shell->getLabeInfo()->name, category);
    EXPECT_EQ(std::count(calls().begin(), calls().end(), std::string("onLabelInfo(") + category + ")"), 1);
    for (const std::string& c : calls()) EXPECT_NE(c.rfind("view.onLabelInfo", 0), 0u) << c;
  }
  // A category the user picks is passed on to relabel the selection.
  calls().clear();
  shell->labelView->setLabel(0);
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "view.onLabelInfo(a)"), 1);
}

TEST_F(ShellTest, CommandToolsRunTheirCommands) {
  build(categories({"a"}));
  traces.clear();
  tool(*shell, "Run detector")->activate();
  EXPECT_FALSE(traced("runDetector base"));  // no open image
  shell->project = shell->createProject(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
  auto run = tool(*shell, "Run detector");
  host->step();
  const nme::Point p = run->localToGlobal(nme::Point(16, 16));
  click(p.x, p.y);
  EXPECT_TRUE(traced("runDetector base"));
  EXPECT_TRUE(tool(*shell, "Select")->isToggled());  // commands press no mode
}

// This application's tools, pressed on the stage one after another: each
// gives the view its mode and the status bar its hint; with no image open
// the hint asks for one whatever the tool.
TEST_F(ShellTest, EachToolOfThisApplicationGivesItsHint) {
  View::allowSelect = false;
  TestShell::answers = {false, true, true, false};
  build(categories({"a"}));
  struct Case {
    const char* tool;
    MouseMode::Case mode;
    const char* hint;
  } cases[] = {
      {"Eraser", MouseMode::mmErase, "Mouse Wheel=Zoom, Drag=Erase, Space-Drag=Fine Erase, Shift-Drag=Pan"},
      {"Processing rectangle", MouseMode::mmDigitizeRect, "Drag target rectangle"},
      {"Processing circle", MouseMode::mmDigitizeCircle, "Mouse Wheel=Zoom"},
      {"Create label", MouseMode::mmDigitize, "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase"},
  };
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "an image open" : "no image");
    if (open) shell->project = shell->createProject(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.tool);
      host->step();
      const nme::Point p = tool(*shell, c.tool)->localToGlobal(nme::Point(16, 16));
      click(p.x, p.y);
      EXPECT_TRUE(tool(*shell, c.tool)->isToggled());
      EXPECT_EQ(shell->recordingView()->mouseMode.kind, c.mode);
      EXPECT_EQ(shell->statusBar()->getText(), open ? c.hint : "Load an image to start");
    }
  }
}

}  // namespace
}  // namespace pnd::testing
