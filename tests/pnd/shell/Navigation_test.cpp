// The navigation pane (its buttons, their places and the count read-out)
// and the steps through a dataset of ten sources: previous, next, next
// good, next selected, and tag-and-go-next through the pane's buttons.

#include "platform/gm2d/Button.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/StatusBar.h"
#include "platform/json/Json.h"
#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {
namespace {

std::shared_ptr<gm2d::Button> navButton(const PendryApp& shell, const std::string& icon) {
  auto pane = std::static_pointer_cast<nme::DisplayObjectContainer>(shell.navPane);
  for (int i = 0; i < pane->numChildren(); ++i)
    if (pane->getChildAt(i)->name == icon) return std::dynamic_pointer_cast<gm2d::Button>(pane->getChildAt(i));
  return nullptr;
}

TEST_F(ImageShellTest, PaneHoldsThreeSquareButtonsAndTheCount) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    gm2d::Skin::getSkin().setScale(scale);
    build(categories({"a"}));
    const gm2d::Skin& skin = gm2d::Skin::getSkin();
    auto pane = std::static_pointer_cast<nme::DisplayObjectContainer>(shell->navPane);
    ASSERT_EQ(pane->numChildren(), 4);
    double x = skin.toPixels(4);
    for (const char* icon : {"thumbsup", "shrug", "thumbsdown"}) {
      SCOPED_TRACE(icon);
      auto button = navButton(*shell, icon);
      ASSERT_TRUE(button);
      EXPECT_TRUE(button->getText().empty());
      ASSERT_TRUE(button->bitmap());
      EXPECT_TRUE(button->bitmap()->smoothing);
      EXPECT_EQ(button->bitmap()->bitmapData->width(), skin.toPixels(24));
      const gm2d::Size best = button->getLayout()->getBestSize();
      const gm2d::Rect r = button->getLayout()->rect();
      const double side = std::max(best.width, best.height);
      EXPECT_EQ(r.x, x);
      EXPECT_EQ(r.y, 0);
      EXPECT_EQ(r.width, side);
      EXPECT_EQ(r.height, side);
      x += best.width + skin.toPixels(4);
    }
    ASSERT_EQ(shell->countField, pane->getChildAt(3));
    EXPECT_EQ(shell->countField->text, "0");
    EXPECT_EQ(shell->countField->x, x);
    EXPECT_EQ(shell->countField->y, 0);
    const nme::TextFormat& format = shell->countField->defaultTextFormat();
    EXPECT_EQ(format.font, "_sans");
    EXPECT_EQ(format.size, skin.toPixels(32));
    EXPECT_EQ(format.color, 0x00FFFFu);
    EXPECT_EQ(shell->countField->autoSize, nme::TextFieldAutoSize::LEFT);
    dropShell();
  }
  gm2d::Skin::getSkin().setScale(1);
}

// The pane sits at the view's corner; its buttons answer clicks on the
// stage: each tags the open image and opens the next one.
TEST_F(ImageShellTest, PaneButtonsTagAndGoNext) {
  struct Case {
    const char* icon;
    int status;
  } cases[] = {{"thumbsup", Data::StatusGood}, {"shrug", Data::StatusUnverified}, {"thumbsdown", Data::StatusBad}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    dropShell();
    makeDataset(3);
    open(0);
    host->step();
    auto button = navButton(*shell, c.icon);
    const nme::Point corner = shell->view->localToGlobal(nme::Point(0, 0));
    EXPECT_EQ(shell->navPane->x, corner.x);
    EXPECT_EQ(shell->navPane->y, corner.y);
    const nme::Point p = button->localToGlobal(nme::Point(8, 8));
    click(p.x, p.y);
    EXPECT_EQ(openIndex(), 1);
    EXPECT_EQ(currentIndex(), 1);
    EXPECT_EQ(source(0)->get_status(), c.status);
    EXPECT_TRUE(labelFileWritten(0));
    EXPECT_FALSE(labelFileWritten(1));
  }
}

TEST_F(ImageShellTest, SteppingThroughTenSources) {
  enum Step { Prev, Next, Marked, Selected, Good, Unknown };
  struct Case {
    const char* name;
    int open;                   // -1: nothing open, no current source
    std::vector<int> good;      // sources tagged good beforehand
    std::vector<int> selected;  // the browser's multiple selection
    std::vector<Step> steps;
    std::vector<int> opened;    // the open source after each step
    std::vector<int> written;   // sources whose label file was written
    std::vector<const char*> traced;
  } cases[] = {
      {"next and previous", 4, {}, {}, {Next, Next, Prev}, {5, 6, 5}, {}, {}},
      {"next on the last does nothing", 9, {}, {}, {Next}, {9}, {}, {}},
      {"previous on the first does nothing", 0, {}, {}, {Prev}, {0}, {}, {}},
      {"tagging the last saves and stays", 9, {}, {}, {Good}, {9}, {9}, {}},
      {"nothing open: a tag opens the first, saves nothing", -1, {}, {}, {Unknown}, {0}, {}, {}},
      {"nothing open: next opens the first", -1, {}, {}, {Next}, {0}, {}, {}},
      {"next good wraps to the other good one", 6, {2}, {}, {Marked}, {2}, {}, {"Got SourceInfo(s2)"}},
      {"the only good one is open", 2, {2}, {}, {Marked}, {2}, {}, {"no valid status?", "Got null"}},
      {"next good with nothing open", -1, {2}, {}, {Marked}, {-1}, {}, {"no valid?", "Got null"}},
      {"next selected walks the selection", 5, {}, {2, 5, 7}, {Selected, Selected, Selected}, {7, 2, 5}, {},
       {"Got SourceInfo(s7)", "Got SourceInfo(s2)", "Got SourceInfo(s5)"}},
      {"next selected without a selection", 5, {}, {}, {Selected}, {5}, {}, {"Got null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropShell();
    traces.clear();
    makeDataset(10);
    for (int g : c.good) source(g)->set_status(Data::StatusGood);
    if (c.open >= 0) open(c.open);
    std::vector<SourceInfoRef> selection;
    for (int s : c.selected) selection.push_back(source(s));
    shell->srcView->setMultiSelect(selection);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case Prev: shell->onPrev(); break;
        case Next: shell->onNext(); break;
        case Marked: shell->onNextMarked(); break;
        case Selected: shell->onNextSelected(); break;
        case Good: shell->onSaveNext(Data::StatusGood); break;
        case Unknown: shell->onSaveNext(Data::StatusUnverified); break;
      }
      EXPECT_EQ(openIndex(), c.opened[i]) << "step " << i;
      if (c.opened[i] >= 0) { EXPECT_EQ(currentIndex(), c.opened[i]) << "step " << i; }
    }
    EXPECT_EQ(shell->srcView->getMultiSelect(), selection);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(labelFileWritten(i), std::find(c.written.begin(), c.written.end(), i) != c.written.end()) << i;
    for (const char* t : c.traced) EXPECT_TRUE(traced(t)) << t;
  }
}

// Next Selected Image hands the browser back the selection it took, not
// only its sources: a group chosen by its row (or a Shift range over group
// rows) stays selected and highlighted while the walk goes on.
TEST_F(ImageShellTest, NextSelectedKeepsGroupsOfTheSelection) {
  makeDataset(4);
  auto group = GroupInfo::create(dataset, dataset->root, std::string("g"));
  open(0);
  const std::set<int> selection{source(1)->id(), source(3)->id(), group->id()};
  shell->srcView->setSelection(selection);
  for (int expected : {1, 3, 1}) {
    shell->onNextSelected();
    EXPECT_EQ(openIndex(), expected);
    EXPECT_EQ(shell->srcView->selection(), std::optional<std::set<int>>(selection));
    EXPECT_TRUE(shell->srcView->isSelected(*group));
  }
}

// The unknown tag stores "unverified" in the label file, not "unknown".
TEST_F(ImageShellTest, UnknownTagStoresUnverified) {
  makeDataset(2);
  open(0);
  navButton(*shell, "shrug")->activate();
  EXPECT_EQ(source(0)->get_status(), Data::StatusUnverified);
  source(0)->clearData();
  auto reread = SourceInfo::fromDataPath(source(0)->getDataPath());
  EXPECT_EQ(reread->get_status(), Data::StatusUnverified);
}

// A COCO dataset keeps every image's status and labels in its catalog; its
// images have no label file.  A tag given with "Go Next" (and the polygon
// drawn before it) is then the catalog's to write: leaving the program asks
// about it, and Save Changes writes it.  The next image is one already seen
// (or there is none), so opening it changes nothing of the dataset.
TEST_F(ImageShellTest, TagInACocoDatasetIsKeptForTheCatalog) {
  struct Case {
    const char* name;
    int tagged;  // the image tagged; the other one was opened before
    bool drawn;
    int openAfter;
  } cases[] = {{"the last image, tag only", 1, false, 1}, {"a polygon, then tag and go on", 0, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dropShell();
    host = std::make_unique<nme::HeadlessHost>(800, 600, 1);
    nme::Lib::create(nullptr);
    build(categories({"a"}));
    folder = std::make_unique<pndtest::DatasetFolder>(std::vector<pndtest::SourceSpec>{{.name = "c0"}, {.name = "c1"}});
    std::filesystem::create_directories(folder->folder() + "/data");
    for (int i = 0; i < 2; ++i) {
      std::filesystem::rename(folder->images[size_t(i)], folder->folder() + "/data/c" + std::to_string(i) + ".jpg");
      std::filesystem::remove(folder->labelFiles[size_t(i)]);
    }
    { std::ofstream(folder->catalog) <<
        R"({"images":[{"id":7,"file_name":"c0.jpg","width":64,"height":48,"status":1},)"
        R"({"id":8,"file_name":"c1.jpg","width":64,"height":48,"status":1}],)"
        R"("annotations":[],"categories":[{"id":0,"name":"a"}]})"; }
    shell->realParse = true;
    shell->realExit = true;
    shell->parseDataset(folder->catalog, false, nullptr);
    pumpUntil([&] { return shell->dataset && shell->project && !shell->progress; });
    dataset = shell->dataset;
    ASSERT_TRUE(dataset->cocoFormat);
    open(1 - c.tagged);
    open(c.tagged);
    ASSERT_EQ(openIndex(), c.tagged);
    dataset->clearDirty();
    if (c.drawn) {
      Polygon square;
      for (auto [x, y] : {std::pair{10, 10}, {30, 10}, {30, 30}, {10, 30}})
        square.push_back(std::make_shared<nme::Point>(x, y));
      shell->project->addPoly(square, 0);
    }
    host->step();
    const nme::Point p = navButton(*shell, "thumbsup")->localToGlobal(nme::Point(8, 8));
    click(p.x, p.y);
    EXPECT_EQ(openIndex(), c.openAfter);

    shell->onExit();
    ASSERT_EQ(question(), kCloseQuestion) << "the catalog's changes are asked about";
    answer("Save Changes");
    EXPECT_TRUE(host->closed());
    const hostrt::Dyn saved = corvane::json::parse(readFile(folder->catalog));
    auto* images = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "images"));
    ASSERT_TRUE(images);
    EXPECT_EQ(hostrt::toInt(hostrt::getField(images->items.at(size_t(c.tagged)), "status")), Data::StatusGood);
    auto* annotations = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "annotations"));
    ASSERT_TRUE(annotations);
    EXPECT_EQ(annotations->items.size(), c.drawn ? 1u : 0u);
  }
}

// A tag whose label file cannot be written stays on the image, with the
// failure in the status bar; the visit counts in no statistics.  Once the
// file can be written the same button tags it and goes on.
TEST_F(ImageShellTest, TagThatCannotBeSavedStaysOnTheImage) {
  makeDataset(3);
  open(0);
  const std::string labelFile = source(0)->getDataPath();
  std::filesystem::create_directory(labelFile);  // the write cannot replace a folder
  host->step();
  auto button = navButton(*shell, "thumbsdown");
  const nme::Point p = button->localToGlobal(nme::Point(8, 8));
  click(p.x, p.y);
  EXPECT_EQ(openIndex(), 0);
  EXPECT_EQ(currentIndex(), 0);
  EXPECT_EQ(shell->statusBar()->getText().rfind("Could not save : ", 0), 0u) << shell->statusBar()->getText();
  EXPECT_TRUE(shell->frameTimes.empty());

  std::filesystem::remove(labelFile);
  click(p.x, p.y);
  EXPECT_EQ(openIndex(), 1);
  EXPECT_EQ(SourceInfo::fromDataPath(labelFile)->get_status(), Data::StatusBad);
  EXPECT_EQ(shell->frameTimes.size(), 1u);
}

// A tag whose label file could not be written is on the screen only: every
// way of leaving the image asks about it, Discard Changes drops it (the
// image opens again as it was saved) and Save Changes writes it once the
// file can be written.
TEST_F(ImageShellTest, ATagThatCouldNotBeSavedIsAskedForOnEveryWayOut) {
  enum Way { Next, Previous, Tile, Exit };
  struct Case {
    const char* name;
    Way way;
    const char* answer;
    int left;  // the open image afterwards; -1 when the program quit
  } cases[] = {
      {"next, cancel", Next, "Cancel", 1},
      {"next, discard", Next, "Discard Changes", 2},
      {"previous, save", Previous, "Save Changes", 0},
      {"tile, discard", Tile, "Discard Changes", 2},
      {"exit, save", Exit, "Save Changes", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dropShell();
    if (c.way == Exit) {
      host = std::make_unique<nme::HeadlessHost>(800, 600, 1);
      nme::Lib::create(nullptr);
    }
    makeDataset(3);
    shell->realExit = c.way == Exit;
    open(1);
    host->step();
    const std::string labelFile = source(1)->getDataPath();
    std::filesystem::create_directory(labelFile);  // the write cannot replace a folder
    const nme::Point p = navButton(*shell, "thumbsdown")->localToGlobal(nme::Point(8, 8));
    click(p.x, p.y);
    ASSERT_EQ(openIndex(), 1);
    EXPECT_TRUE(shell->project->isEdited());

    std::filesystem::remove(labelFile);
    switch (c.way) {
      case Next: shell->onNext(); break;
      case Previous: shell->onPrev(); break;
      case Tile: open(2); break;
      case Exit: host->requestClose(); break;
    }
    EXPECT_EQ(question(), kCloseQuestion);
    answer(c.answer);
    const bool saved = std::string(c.answer) == "Save Changes";
    if (c.left < 0) {
      EXPECT_TRUE(host->closed());
    } else {
      EXPECT_EQ(openIndex(), c.left);
    }
    EXPECT_EQ(labelFileWritten(1), saved);
    if (saved) { EXPECT_EQ(SourceInfo::fromDataPath(labelFile)->get_status(), Data::StatusBad); }
    if (std::string(c.answer) == "Discard Changes") {
      EXPECT_NE(source(1)->get_status(), Data::StatusBad);
      open(1);
      EXPECT_NE(shell->project->data->status, Data::StatusBad);
      EXPECT_FALSE(shell->project->isEdited());
    }
  }
}

// In this application the view digitises from the start (no select tool):
// a press on the pane's buttons, which float over the image, tags the
// image and adds no point under the button, neither to the image tagged
// nor to the next one.
TEST_F(ImageShellTest, PaneButtonsAddNoPointUnderThem) {
  View::allowSelect = false;
  TestShell::answers.showLabelView = false;
  build(categories({"a"}));
  makeDataset(2);
  open(0);
  host->step();
  ASSERT_EQ(shell->view->mouseMode.kind, MouseMode::mmDigitize);
  const nme::Point p = navButton(*shell, "thumbsup")->localToGlobal(nme::Point(8, 8));
  click(p.x, p.y);
  EXPECT_EQ(openIndex(), 1);
  auto saved = Data::fromJson(source(0)->getDataPath());
  EXPECT_TRUE(!saved->points || saved->points->empty());
  EXPECT_FALSE(shell->project->isEdited());
  EXPECT_EQ(source(1)->getCount(), 0);
}

}  // namespace
}  // namespace pnd::testing
