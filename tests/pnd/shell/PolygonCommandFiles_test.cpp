// The polygon and class commands over label files written from the file
// rules alone (tools/polycmdfixtures): every image of a small dataset (many
// polygons of three categories, none, polygons without a type list, only
// other categories) through the menus and dialogs, and each file afterwards
// compared byte for byte with what it must hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pnd/PolySprite.h"
#include "pnd/View.h"
#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;
using settings::Value;

// In the order the dataset lists them (by name).
const std::vector<std::string> kImages{"many", "none", "others", "untyped"};
const std::string kClass = "Capped cells \xC3\xA9t\xC3\xA9 \xE2\x80\x93 2";

std::string fixturePath(const std::string& file) { return std::string(SHELL_TEST_DATA) + "/polycmds/" + file; }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PolygonCommandFilesTest : public CommandShellTest {
 protected:
  void SetUp() override {
    CommandShellTest::SetUp();
    buildCommandShell({"cell", "capped", "edge"});
    std::vector<pndtest::SourceSpec> specs;
    for (const auto& name : kImages) specs.push_back({.name = name, .labelFile = false});
    folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
    for (size_t i = 0; i < kImages.size(); ++i)
      std::filesystem::copy_file(fixturePath(kImages[i] + ".pndi"), folder->labelFiles[i]);
    dataset = Dataset::create(std::nullopt, folder->images, false);
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
    host->step();
  }
  gm2d::MenuBar& bar() { return *shell->menuBar(); }

  // What image i's file must hold after the command (its image name is its
  // source's).
  std::string expected(const std::string& command, int i) const {
    std::string text = readAll(fixturePath(command + "/" + kImages[size_t(i)] + ".pndi"));
    const std::string mark = "@IMAGE@";
    if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), *source(i)->imageName);
    return text;
  }
  void expectFiles(const std::string& command, const std::vector<int>& changed) {
    for (int i = 0; i < int(kImages.size()); ++i) {
      SCOPED_TRACE(kImages[size_t(i)]);
      const bool isChanged = std::find(changed.begin(), changed.end(), i) != changed.end();
      const std::string want = isChanged ? expected(command, i) : readAll(fixturePath(kImages[size_t(i)] + ".pndi"));
      EXPECT_EQ(readAll(source(i)->getDataPath()), want);
    }
  }
};

// The category dialog from the Source menu, "Class" and "Filter" chosen,
// "Ok", then the question about the four images answered "Ok".
TEST_F(PolygonCommandFilesTest, EachCommandOverAllWritesWhatTheFileRulesSay) {
  struct Case {
    const char* item;
    const char* command;
    std::vector<int> counts;  // the catalog's label counts afterwards: polygons and text points
  } cases[] = {{"Source/Clear Label...", "clear1", {3, 0, 2, 2}}, {"Source/Auto Directions...", "turn1", {7, 0, 2, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    for (size_t i = 0; i < kImages.size(); ++i) {
      std::filesystem::copy_file(fixturePath(kImages[i] + ".pndi"), folder->labelFiles[i],
                                 std::filesystem::copy_options::overwrite_existing);
      source(int(i))->clearData();
    }
    ASSERT_TRUE(bar().invoke(c.item));
    ASSERT_TRUE(gm2d::testing::setField("label", Value(1)));
    ASSERT_TRUE(gm2d::testing::setField("filter", Value("All")));
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply to 4 items?"});
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    waitForRun();
    expectFiles(c.command, {0, 1, 2, 3});
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) counts.push_back(source(i)->defaultCount);
    EXPECT_EQ(counts, c.counts);
  }
}

// A class with blanks and letters beyond ASCII over a multiple selection
// made with Ctrl-clicks on the tiles.
TEST_F(PolygonCommandFilesTest, AClassOverASelectionReachesEachFileAndTheCatalog) {
  dataset->filename = folder->folder() + "/classes.crvs";
  ctrlClickTiles({0, 2, 3});
  shell->setImageClass(kClass);
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply image class \"" + kClass + "\" to 3 items?"});
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  waitForRun();
  expectFiles("class", {0, 2, 3});
  for (int i : {0, 2, 3}) EXPECT_EQ(source(i)->getImageClass(), std::optional<std::string>(kClass)) << i;
  EXPECT_EQ(catalogWrites(), 1u);
  // The catalog writes text beyond ASCII as it is.
  const std::string catalog = readAll(*dataset->filename);
  const std::string entry = "\"imageClass\": \"" + kClass + "\"";
  size_t entries = 0;
  for (size_t at = catalog.find(entry); at != std::string::npos; at = catalog.find(entry, at + 1)) ++entries;
  EXPECT_EQ(entries, 3u) << catalog;
  EXPECT_EQ(catalog.find("old class"), std::string::npos);
}


// The open image in the real window: the command's change is one step of
// its history; the file holds what the image shows; the polygon layer shows
// the change, its undo and its redo.
TEST_F(PolygonCommandFilesTest, OnTheOpenImageEachCommandIsOneStepTheLayerFollows) {
  struct Case {
    const char* command;
    std::function<void(PendryApp&)> run;
    const char* step;
    std::vector<int> typesShown;  // of the polygon layer's sprites, after the command
  } cases[] = {
      {"clear1", [](PendryApp& app) { app.clearLabel("Selected", 1); }, "Clearing Label", {2}},
      {"turn1", [](PendryApp& app) { app.autoDirections("Selected", 1); }, "Setting Direction", {1, 1, 1, 1, 2}},
  };
  dropShell();
  auto real = gm2d::create<PendryApp>(categories({"cell", "capped", "edge"}), true);
  real->dataset = dataset;
  real->srcView->setDataset(dataset);
  auto shownTypes = [&] {
    std::vector<int> types;
    for (const auto& child : real->view->polyDisplay->children())
      if (auto sprite = std::dynamic_pointer_cast<PolySprite>(child)) types.push_back(sprite->type);
    std::sort(types.begin(), types.end());
    return types;
  };
  auto firstVertices = [&] {
    std::vector<std::pair<double, double>> out;
    for (const auto& poly : *real->project->data->polys) out.emplace_back((*poly)[0]->x, (*poly)[0]->y);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::copy_file(fixturePath("many.pndi"), folder->labelFiles[0],
                               std::filesystem::copy_options::overwrite_existing);
    real->projectClose();
    source(0)->clearData();
    real->loadSourceInfo(source(0));
    ASSERT_TRUE(real->project);
    pumpUntil([&] { return shownTypes().size() == 5u; });
    const auto before = firstVertices();
    c.run(*real);
    pumpUntil([&] { return !real->progress; });
    host->step();
    EXPECT_EQ(readAll(source(0)->getDataPath()), expected(c.command, 0));
    EXPECT_EQ(real->project->ado->undoText, std::optional<std::string>(c.step));
    ASSERT_TRUE(real->undoMenu);
    EXPECT_EQ(real->undoMenu->text, std::string("Undo ") + c.step);
    EXPECT_FALSE(real->project->isEdited());
    EXPECT_EQ(shownTypes(), c.typesShown);
    const auto after = firstVertices();
    press('Z', {.ctrl = true});
    host->step();
    EXPECT_EQ(real->redoMenu->text, std::string("Redo ") + c.step);
    EXPECT_EQ(firstVertices(), before);
    EXPECT_EQ(shownTypes(), (std::vector<int>{1, 1, 1, 1, 2})) << "undone";
    EXPECT_TRUE(real->project->isEdited());
    press('Y', {.ctrl = true});
    host->step();
    EXPECT_EQ(firstVertices(), after);
    EXPECT_EQ(shownTypes(), c.typesShown) << "redone";
    EXPECT_FALSE(real->project->isEdited());
  }
  gm2d::closeAllDialogs();
  if (real->parent()) real->parent()->removeChild(real);
}

// Cancel in the progress dialog while the worker writes the second image:
// the image in hand is finished, the first stays changed, the rest keep
// their files byte for byte (the open image, last, is not reached and gets
// no step), and the catalog is written once.
TEST_F(PolygonCommandFilesTest, CancelPartwayFinishesTheImageInHandOnly) {
  open(3);
  ASSERT_TRUE(shell->project);
  const size_t steps = shell->project->ado->stepCount();
  Gate gate;
  corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
    if (target == folder->labelFiles[1]) gate.pass();
  });
  shell->clearLabel("All", 1);
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  ASSERT_TRUE(gate.waitEntered());
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  gate.open = true;
  waitForRun();
  corvane::io::testing::setReplaceHook(nullptr);
  EXPECT_EQ(readAll(source(0)->getDataPath()), expected("clear1", 0));
  EXPECT_EQ(readAll(source(1)->getDataPath()), expected("clear1", 1)) << "the image in hand";
  for (int i : {2, 3})
    EXPECT_EQ(readAll(source(i)->getDataPath()), readAll(fixturePath(kImages[size_t(i)] + ".pndi"))) << i;
  EXPECT_EQ(shell->project->ado->stepCount(), steps) << "the open image not reached";
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  EXPECT_EQ(catalogWrites(), 1u);
  EXPECT_EQ(commandShell()->progressValues, (std::vector<int>{25, 50}));
}

}  // namespace
}  // namespace pnd::testing
