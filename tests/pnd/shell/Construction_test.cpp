// The shell's construction: which parts exist for each kind of category
// list, the category tables, the steps in their order, the thumbnail
// factory, the start-up catalog and the layout on the headless window.

#include <gtest/gtest.h>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/DialogTesting.h"
#include "support/ToolkitFixture.h"
#include "platform/nme/Stage.h"
#include "pnd/NNUtils.h"
#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {
namespace {

TEST_F(ShellTest, PartsFollowTheCategoryList) {
  struct Case {
    const char* name;
    std::shared_ptr<LabelInfoList> cats;
    bool parts;     // view, browser, label list, navigation pane, centre pane
    bool digitize;  // and the kernel cache
  } cases[] = {{"none", nullptr, false, false},
               {"empty", categories({}), true, false},
               {"with a gap", categories({"a", "b", "", "d"}), true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls().clear();
    traces.clear();
    build(c.cats);
    EXPECT_EQ(shell->view != nullptr, c.parts);
    EXPECT_EQ(shell->srcView != nullptr, c.parts);
    EXPECT_EQ(shell->labelView != nullptr, c.parts);
    EXPECT_EQ(shell->navPane != nullptr, c.parts);
    EXPECT_EQ(shell->centrePane != nullptr, c.parts);
    EXPECT_EQ(View::digitize, c.digitize);
    const bool cacheSet = std::find(calls().begin(), calls().end(), "setKernelCacheDir(/tmp/cache)") != calls().end();
    EXPECT_EQ(cacheSet, c.digitize);
    // The status bar, menu bar and tool bar always exist.
    ASSERT_TRUE(shell->statusBar());
    EXPECT_EQ(shell->statusBar()->getText(), "Load an image to start");
    EXPECT_TRUE(shell->menuBar());
    ASSERT_TRUE(shell->toolbar);
    EXPECT_EQ(shell->left->bar(), shell->toolbar);
    EXPECT_EQ(PendryApp::theApp, shell.get());
    // The label list reports its first non-text row as it is built.
    EXPECT_EQ(shell->labelInfo, c.cats && !c.cats->empty() ? c.cats->front() : nullptr);
    dropShell();
  }
}

TEST_F(ShellTest, GapsBecomePlaceholdersById) {
  auto cats = categories({"a", "b", "", "d"});
  build(cats);
  ASSERT_EQ(shell->idInfo.size(), 4u);
  const LabelInfoRef& gap = shell->idInfo[2];
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->name, "Unknown 2");
  EXPECT_EQ(gap->colour, 0xFF00FF);
  EXPECT_EQ(gap->id, 2);
  EXPECT_EQ(gap->type, LabelType::LabelNone);
  EXPECT_EQ(shell->labels->at(2), nullptr);
  EXPECT_EQ(shell->idInfo[3], cats->at(3));  // the same category object
  EXPECT_TRUE(traced("Warning: missing label 2"));
  // The view gets the table by id, the label list the categories as given.
  EXPECT_EQ(shell->recordingView()->idTable, shell->idInfo);
  EXPECT_EQ(shell->recordingLabels()->given(), *cats);
  // A later table reaches both.
  calls().clear();
  shell->setLabels(categories({"x"}));
  // The label list selects its first row again and reports it.
  EXPECT_EQ(calls(), (std::vector<std::string>{"view.setLabelInfo", "labelView.setLabelInfo", "onLabelInfo(x)",
                                               "view.onLabelInfo(x)", "updateStatus"}));
  EXPECT_EQ(shell->labelInfo->name, "x");
}

TEST_F(ShellTest, WithoutALabelListTheFirstCategoryIsCurrentAndTheHintNamesTheMouse) {
  TestShell::answers.showLabelView = false;
  auto cats = categories({"Brood Cell", "Good Match"});
  build(cats);
  EXPECT_EQ(shell->labelView, nullptr);
  EXPECT_EQ(shell->labelInfo, cats->front());
  shell->project = std::make_shared<Project>(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
  shell->setMode("digitize");
  EXPECT_EQ(shell->statusBar()->getText(), "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase");
}

// The steps that ask something of the application or the neighbours, in
// the order the window is built.
TEST_F(ShellTest, BuildingRunsItsStepsInOrder) {
  build(categories({"a", "b", "", "d"}));
  const std::vector<std::string> expected = {
      "createSkin",                        // 2: the frame
      "trace: Warning: missing label",     // 4: the tables
      "setThumbFactory",                   // 5
      "defaultCacheDir",                   // 7
      "setKernelCacheDir(/tmp/cache)",     //
      "setCacheUpdate",                    // 8
      "createNavPane",                     // 10
      "getTitle",                          // 11: the status bar
      "showLabelView",                     // 12: the menu bar ("Delete All By Label")
      "hasTextLabels",                     //   ("Show Text Labels")
      "createAppMenus",                    //   last
      "hasProcessingRect",                 // 13: the tool bar
      "hasProcessingCircle",               //
      "hasTextLabels",                     //
      "createView",                        // 14
      "updateStatus",                      //   the view's first mode
      "setLoaderUpdate",                   // 16
      "createSourceView",                  // 17
      "showLabelView",                     // 18
      "createLabelView",                   //
      "onLabelInfo(a)",                    //   the list reports its first row
      "view.onLabelInfo(a)",               //
      "updateStatus",                      //
      "updateStatus",                      // 20
  };
  std::vector<std::string> steps(calls().begin(), calls().begin() + std::min(calls().size(), expected.size()));
  EXPECT_EQ(steps, expected);
  // 22-24: the centre pane is laid out once the shell is the current screen.
  EXPECT_EQ(gm2d::Screen::current(), shell);
  ASSERT_GT(calls().size(), expected.size());
  EXPECT_EQ(calls()[expected.size()].rfind("view.setSize(", 0), 0u) << calls()[expected.size()];
  // 15, 19: the slide bar and its settings.
  EXPECT_FALSE(shell->left->showText);
  EXPECT_FALSE(shell->left->showPin);
  EXPECT_TRUE(shell->left->tabGap);
  EXPECT_FALSE(shell->left->isPinned());
  EXPECT_TRUE(shell->left->showGrip);
  EXPECT_EQ(shell->left->slideWidth(), 300);
  EXPECT_EQ(shell->left->minPixels(), 20);
  EXPECT_EQ(shell->left->maxPixels(), 600);
  // 21: closing the window runs the shell's exit command.
  calls().clear();
  host->requestClose();
  EXPECT_EQ(calls(), std::vector<std::string>{"onExit"});
  // 23: the navigation pane floats above the panes.
  EXPECT_EQ(shell->navPane->parent(), shell.get());
  EXPECT_EQ(shell->getChildIndex(shell->navPane), shell->numChildren() - 1);
  // 29: the shell handles failures that escape callbacks.
  EXPECT_TRUE(nme::hasFailureHandler());
  // The installed callbacks reach the shell.
  const int layouts = shell->layoutCount();
  cacheUpdate();
  EXPECT_EQ(shell->layoutCount(), layouts + 1);
  calls().clear();
  loaderUpdate();
  EXPECT_EQ(calls(), std::vector<std::string>{"checkReport"});
}

TEST_F(ShellTest, KernelCacheFolderThatCannotBeMadeLeavesStartUpRunning) {
  cacheDirError = "Could not create cache directory";
  build(categories({"a"}));
  EXPECT_TRUE(shell->view);
  EXPECT_TRUE(nme::hasFailureHandler());
  EXPECT_TRUE(traced("No compiled-kernel cache: Could not create cache directory"));
  EXPECT_TRUE(failures.startup.empty());
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "setKernelCacheDir(/tmp/cache)"), 0);
}

TEST_F(ShellTest, ThumbnailsAreOpaqueBlackAtTheSizeFixedWhenBuilt) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    gm2d::testing::ScaleScope scope(scale);
    build(categories({"a"}));
    ASSERT_TRUE(thumbFactory);
    auto a = thumbFactory();
    auto b = thumbFactory();
    EXPECT_NE(a, b);  // a new bitmap each time
    EXPECT_EQ(a->width(), int(52 * scale));
    EXPECT_EQ(a->height(), int(40 * scale));
    EXPECT_FALSE(a->transparent());
    EXPECT_EQ(a->getPixel32(0, 0), 0xFF000000u);
    EXPECT_EQ(a->getPixel32(a->width() - 1, a->height() - 1), 0xFF000000u);
    dropShell();
  }
}

TEST_F(ShellTest, StatusHintFollowsModeAndCategory) {
  build(categories({"a"}));
  auto view = shell->recordingView();
  const auto point = LabelInfo::make("p", LabelType::LabelPoint, 0, 0);
  const auto none = LabelInfo::make("n", LabelType::LabelNone, 0, 1);
  const char* wheel = "Mouse Wheel=Zoom";
  const char* eraser = "Mouse Wheel=Zoom, Drag=Erase, Space-Drag=Fine Erase, Shift-Drag=Pan";
  struct Case {
    bool project;
    MouseMode mode;
    LabelInfoRef category;
    const char* text;
  } cases[] = {
      {false, {MouseMode::mmDigitize}, point, "Load an image to start"},
      {true, {MouseMode::mmSelect}, point, "Select objects to modify"},
      {true, {MouseMode::mmDigitize}, point, "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase"},
      {true, {MouseMode::mmDigitize}, none, "Select label category"},
      {true, {MouseMode::mmDigitize}, nullptr, "Select label category"},
      {true, {MouseMode::mmDigitizeRect}, nullptr, "Drag target rectangle"},
      {true, {MouseMode::mmErase, true}, nullptr, eraser},
      {true, {MouseMode::mmErase, false}, point, eraser},
      {true, {MouseMode::mmDigitizeCircle}, point, wheel},
      {true, {MouseMode::mmDigitizeText}, point, wheel},
      {true, {MouseMode::mmSegs}, point, wheel},
      {true, {MouseMode::mmPaint}, point, wheel},
      {true, {MouseMode::mmSelectDelPoint}, point, wheel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    shell->project = c.project ? std::make_shared<Project>(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr) : nullptr;
    view->mouseMode = c.mode;
    shell->labelInfo = c.category;
    shell->updateStatus();
    EXPECT_EQ(shell->statusBar()->getText(), c.text);
  }
}

TEST_F(ShellTest, CatalogOnTheCommandLineOpensOnceBeforeTheFirstFrame) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> pending;
    bool backEnd;
  } cases[] = {{{}, std::nullopt, false}, {{"cat.crvs"}, "cat.crvs", false}, {{"-coreml", "cat.crvs"}, "cat.crvs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args.front());
    setArgs(c.args);
    build(categories({"a"}));
    EXPECT_EQ(shell->pendingLoad, c.pending);
    EXPECT_EQ(NNUtils::getAccelerator() != nullptr, c.backEnd);
    EXPECT_EQ(host->stage()->hasEventListener(nme::Event::RENDER), c.pending.has_value());
    calls().clear();
    host->step();
    shell->invalidate();
    host->step();
    const std::vector<std::string> opened =
        c.pending ? std::vector<std::string>{"parseDataset(cat.crvs,false,null)"} : std::vector<std::string>{};
    std::vector<std::string> parses;
    for (auto& call : calls())
      if (call.rfind("parseDataset", 0) == 0) parses.push_back(call);
    EXPECT_EQ(parses, opened);
    EXPECT_EQ(shell->pendingLoad, std::nullopt);
    EXPECT_FALSE(host->stage()->hasEventListener(nme::Event::RENDER));
    NNUtils::setAccelerator(nullptr);
    dropShell();
  }
}

TEST_F(ShellTest, FailingStartUpCatalogIsReportedAndNotRetried) {
  setArgs({"broken.crvs"});
  build(categories({"a"}));
  int attempts = 0;
  shell->onParse = [&](const std::string&) {
    ++attempts;
    throw std::runtime_error("Could not open dataset");
  };
  ::testing::internal::CaptureStdout();
  host->step();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
  gm2d::testing::press(" Ok ");
  shell->invalidate();
  host->step();
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(failures.startup.empty());
}

TEST_F(ShellTest, SetErrorTracesAndShowsTheMessage) {
  build(categories({"a"}));
  PendryApp::setError("Could not save : disk full");
  EXPECT_EQ(shell->statusBar()->getText(), "Could not save : disk full");
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces.back().find("Construction_test.cpp:"), std::string::npos) << traces.back();
  EXPECT_NE(traces.back().find("Could not save : disk full"), std::string::npos);
  // Without a shell only the trace remains.
  dropShell();
  EXPECT_EQ(PendryApp::theApp, nullptr);
  PendryApp::setError("late");
  EXPECT_NE(traces.back().find("late"), std::string::npos);
}

TEST_F(ShellTest, SourceWrittenByTheBatchReloadsOnlyTheOpenUneditedImage) {
  build(categories({"a"}));
  auto view = shell->recordingView();
  auto open = SourceInfo::create({.imageName = "A.jpg"});
  auto other = SourceInfo::create({.imageName = "B.jpg"});
  auto bitmap = nme::BitmapData::create(8, 8, false, 0);
  shell->project = shell->createProject(open, bitmap, nullptr);
  const ProjectRef first = shell->project;

  shell->onSourceWritten(other);
  EXPECT_EQ(shell->project, first);
  EXPECT_TRUE(view->projects.empty());

  const int rebuilds = view->rebuildCount;
  shell->onSourceWritten(open);
  ASSERT_NE(shell->project, first);
  EXPECT_EQ(shell->project->sourceInfo, open);
  EXPECT_EQ(shell->project->image, bitmap);  // the bitmap already on show
  EXPECT_EQ(shell->project->ado->stepCount(), 0u);
  EXPECT_TRUE(shell->project->ado->onUndoText);
  ASSERT_EQ(view->projects.size(), 1u);
  EXPECT_EQ(view->projects.back(), shell->project);
  EXPECT_GE(view->rebuildCount, rebuilds + 2);  // while made, then shown
  EXPECT_EQ(shell->statusBar()->getText(), "Select objects to modify");

  // Unsaved edits stay: the open project is kept as it is.
  const ProjectRef edited = shell->project;
  edited->ado->setDo("Add Point", [] {}, [] {});
  shell->onSourceWritten(open);
  EXPECT_EQ(shell->project, edited);
  EXPECT_EQ(edited->ado->stepCount(), 1u);
  EXPECT_EQ(view->projects.size(), 1u);
  EXPECT_TRUE(traced("Unsaved edits kept: A"));
}

// The count field (made by the navigation pane) shows the open image's count.
TEST_F(ShellTest, CountHookFillsTheCountField) {
  build(categories({"a"}));
  shell->updateCount();  // no field: nothing
  shell->countField = nme::TextField::create();
  shell->countField->text = "7";
  const int layouts = shell->layoutCount();
  shell->onPointsChange();
  EXPECT_EQ(shell->countField->text, "0");
  EXPECT_EQ(shell->layoutCount(), layouts + 1);
  shell->project = shell->createProject(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
  // The project's labels are the source's own: the source counts them.
  shell->project->data->points = std::make_shared<PointList>(42, nme::Point::make(1, 1));
  shell->updateView();
  EXPECT_EQ(shell->countField->text, "42");
}

TEST_F(ShellTest, HooksOfTheShell) {
  build(categories({"a"}));
  EXPECT_FALSE(shell->goBack());
  EXPECT_EQ(shell->getViewName(), "View");
  EXPECT_EQ(shell->getStage().get(), host->stage().get());
  // The text hook answers from the table by id.
  EXPECT_FALSE(shell->PendryApp::hasTextLabels());
  shell->setLabels(std::make_shared<LabelInfoList>(LabelInfoList{
      LabelInfo::make("p", LabelType::LabelPoint, 0, 0), LabelInfo::make("t", LabelType::LabelTextPoint, 0, 1)}));
  EXPECT_TRUE(shell->PendryApp::hasTextLabels());
  shell->labelInfo = nullptr;
  EXPECT_EQ(shell->getLabelType(), LabelType::LabelNone);
  shell->labelInfo = shell->idInfo[1];
  EXPECT_EQ(shell->getLabelType(), LabelType::LabelTextPoint);
  EXPECT_EQ(shell->getLabeInfo(), shell->idInfo[1]);
  // The detector runs only on an open image.
  traces.clear();
  shell->doDetection();
  EXPECT_FALSE(traced("runDetector base"));
  shell->project = shell->createProject(SourceInfo::create({.imageName = "A.jpg"}), nullptr, nullptr);
  shell->doDetection();
  EXPECT_TRUE(traced("runDetector base"));
}

}  // namespace
}  // namespace pnd::testing
