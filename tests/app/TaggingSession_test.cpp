// A reviewer's tagging session through the window: the pane's buttons and
// the Source menu's commands over the open photograph, with unsaved point
// edits, and what the label files and the close question say afterwards.

#include <filesystem>
#include <fstream>
#include <functional>

#include "pnd/labels/Data.h"
#include "tests/app/WindowFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using pnd::Data;

class TaggingSessionTest : public WindowTest {
 protected:
  // The label file of the photograph as stored; none when there is none.
  pnd::DataRef stored(int i) const {
    const std::string path = source(i)->getDataPath();
    return std::filesystem::exists(path) ? Data::fromJson(path) : nullptr;
  }
  static size_t points(const pnd::DataRef& d) { return d && d->points ? d->points->size() : 0; }
  // Scans a folder of small photographs named by `names` from the File
  // menu; the first one opens.  Answers the scanned folder.
  std::string scanPhotos(const std::vector<std::string>& names,
                         const std::function<void(const std::string& folder)>& before = nullptr) {
    // The folder scanned before stays until the end of the test: the
    // program still writes its catalog there when the next scan closes it.
    if (scanned) scannedBefore.push_back(std::move(scanned));
    scanned = std::make_unique<pndtest::TempFolder>();
    for (const std::string& name : names)
      nme::BitmapData::create(320, 200, false, 0xFF000000u)->save(scanned->path() + "/" + name + ".png", "png");
    if (before) before(scanned->path());
    dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    nme::setFileDialogProvider(dialogs);
    dialogs->answers.push_back(std::vector<std::string>{scanned->path()});
    bar().invoke("File/Scan Folder");
    pumpUntil([&] { return !app->scanner && nme::pendingMainThreadJobs() == 0; });
    host->step();
    return scanned->path();
  }
  // Opens the catalog again with File > Open Dataset; answers its sources.
  std::vector<pnd::SourceInfoRef> openCatalogAgain() {
    const pnd::DatasetRef before = app->dataset;
    dialogs->answers.push_back(std::vector<std::string>{*before->filename});
    bar().invoke("File/Open Dataset");
    pumpUntil([&] { return app->dataset != before && app->project && nme::pendingMainThreadJobs() == 0; });
    return app->dataset->getSourceList();
  }
  std::unique_ptr<pndtest::TempFolder> scanned;
  std::vector<std::unique_ptr<pndtest::TempFolder>> scannedBefore;
  std::shared_ptr<nme::ScriptedFileDialogs> dialogs;

  void runCommand(const std::string& item) {
    bar().invoke(item);
    ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
    host->step();
  }
};

// A status command over the open photograph writes its label file
// with everything the photograph shows, the points not yet saved included:
// the file then holds the image as it is, so leaving it asks nothing, and
// a question could only promise a discard the file no longer allows.
TEST_F(TaggingSessionTest, ACommandThatWritesTheOpenImageLeavesNothingUnsaved) {
  struct Case {
    const char* item;
    int status, use;
  } cases[] = {
      {"Source/Mark Selected Good", Data::StatusGood, Data::UseRandom},
      {"Source/Mark Selected Bad", Data::StatusBad, Data::UseRandom},
      {"Source/Tag Selected for Reprocessing", Data::StatusUnprocessed, Data::UseRandom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    gm2d::closeAllDialogs();
    ASSERT_NO_FATAL_FAILURE(openThree());
    click(onImage(300, 300));
    click(onImage(500, 200));
    ASSERT_EQ(pointCount(), 2u);
    ASSERT_TRUE(app->project->isEdited());
    ASSERT_NO_FATAL_FAILURE(runCommand(c.item));
    EXPECT_EQ(gm2d::currentDialog(), nullptr) << "one source: no question";
    auto file = stored(0);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, c.status);
    EXPECT_EQ(file->use, c.use);
    EXPECT_EQ(points(file), 2u) << "the file holds what the image shows";
    EXPECT_FALSE(app->project->isEdited());
    press(PAGE_DOWN);
    EXPECT_EQ(gm2d::currentDialog(), nullptr) << "nothing left unsaved to ask about";
    EXPECT_EQ(app->project->sourceInfo, source(1));
    press(gm2d::KeyCode::PAGE_UP);
    EXPECT_EQ(pointCount(), 2u) << "opened again from its file";
  }
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// The pane's buttons and the menu's "Mark as ... + Go Next" at the first, a
// middle and the last of five photographs, with a multiple selection of
// other photographs in force: the open photograph alone is tagged and
// written, the next one opens (the last stays), and the selection's
// photographs are left as they were.
TEST_F(TaggingSessionTest, TagsAndGoNextAlongTheDataset) {
  struct Case {
    const char* what;
    int at;
    bool viaMenu;
    const char* button;  // pane button, or the menu item
    int status;
    int openAfter;
  } cases[] = {
      {"first, good", 0, false, "thumbsup", Data::StatusGood, 1},
      {"middle, unknown", 2, false, "shrug", Data::StatusUnverified, 3},
      {"last, bad", 4, false, "thumbsdown", Data::StatusBad, 4},
      {"first, menu good", 0, true, "Source/Mark as Good + Go Next", Data::StatusGood, 1},
      {"middle, menu bad", 2, true, "Source/Mark as Bad + Go Next", Data::StatusBad, 3},
      {"last, menu unknown", 4, true, "Source/Mark as Unknown + Go Next", Data::StatusUnverified, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gm2d::closeAllDialogs();
    showPhotos({{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}, {.name = "e"}});
    ASSERT_TRUE(open(c.at));
    host->step();
    const int other = c.at == 0 ? 3 : 0;
    const auto& tiles = app->srcView->active();
    ASSERT_TRUE(tiles.count(other));
    click(tiles.at(other)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
    ASSERT_EQ(app->srcView->getMultiSelect().size(), 2u);
    if (c.viaMenu)
      ASSERT_TRUE(bar().invoke(c.button));
    else
      click(navButton(c.button));
    host->step();
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    EXPECT_EQ(app->project->sourceInfo, source(c.openAfter));
    for (int i = 0; i < 5; ++i) {
      auto file = stored(i);
      if (i == c.at) {
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, c.status);
        EXPECT_EQ(source(i)->get_status(), c.status);
      } else {
        EXPECT_FALSE(file) << "photograph " << i << " is not written";
      }
    }
    EXPECT_FALSE(app->project->isEdited());
  }
}

// At the last photograph a tag stays on it: pressed twice the second tag
// replaces the first; point edits go into the file with the tag, and undone
// afterwards they are an unsaved edit again, which leaving asks about.
TEST_F(TaggingSessionTest, TheLastPhotographTaggedTwiceThenUndone) {
  ASSERT_NO_FATAL_FAILURE(openThree());
  press(gm2d::KeyCode::PAGE_DOWN);
  press(gm2d::KeyCode::PAGE_DOWN);
  ASSERT_EQ(app->project->sourceInfo, source(2));
  click(onImage(300, 300));
  click(navButton("thumbsdown"));
  EXPECT_EQ(app->project->sourceInfo, source(2));
  ASSERT_TRUE(stored(2));
  EXPECT_EQ(stored(2)->status, Data::StatusBad);
  EXPECT_EQ(points(stored(2)), 1u);
  click(navButton("thumbsup"));
  EXPECT_EQ(stored(2)->status, Data::StatusGood);
  EXPECT_FALSE(app->project->isEdited());
  ASSERT_TRUE(app->undoMenu);
  EXPECT_EQ(app->undoMenu->text, "Undo Add Point");
  press('Z', {.ctrl = true});
  EXPECT_EQ(pointCount(), 0u);
  EXPECT_TRUE(app->project->isEdited());
  EXPECT_EQ(app->project->data->status, Data::StatusGood) << "a tag is no step of the history";
  press(gm2d::KeyCode::PAGE_UP);
  ASSERT_EQ(shown().title, "Close Existing Project");
  ASSERT_TRUE(gm2d::testing::press("Discard Changes"));
  EXPECT_EQ(app->project->sourceInfo, source(1));
  press(gm2d::KeyCode::PAGE_DOWN);
  EXPECT_EQ(pointCount(), 1u) << "the file's point again";
  EXPECT_EQ(app->project->data->status, Data::StatusGood);
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// A photograph from outside the dataset loaded with File > Load, edited, and
// then the scanned dataset opened again: the question asks for the outside
// photograph's point, Save Changes writes it beside that photograph, and the
// dataset comes back with the tag given before (its catalog and label file).
TEST_F(TaggingSessionTest, LoadAPhotographOutsideTheDatasetAndComeBack) {
  pndtest::TempFolder outside;
  nme::BitmapData::create(320, 200, false, 0xFF000000u)->save(outside.path() + "/far.png", "png");
  scanPhotos({"a", "b"});
  ASSERT_TRUE(app->project);
  ASSERT_TRUE(app->dataset && app->dataset->filename);
  const std::string catalog = *app->dataset->filename;
  press('D', {.ctrl = true});  // a good, b open
  ASSERT_EQ(app->project->sourceInfo->getName(), "b");

  dialogs->answers.push_back(std::vector<std::string>{outside.path() + "/far.png"});
  ASSERT_TRUE(bar().invoke("File/Load"));
  host->step();
  ASSERT_TRUE(app->project);
  ASSERT_EQ(app->project->sourceInfo->getImagePath(), outside.path() + "/far.png");
  EXPECT_EQ(nme::Lib::title(), "Corvane - far.png");
  click(onImage(100, 100));
  ASSERT_EQ(pointCount(), 1u);

  dialogs->answers.push_back(std::vector<std::string>{catalog});
  const pnd::DatasetRef loaded = app->dataset;
  ASSERT_TRUE(bar().invoke("File/Open Dataset"));
  host->step();
  ASSERT_EQ(shown().title, "Close Existing Project");
  ASSERT_TRUE(gm2d::testing::press("Save Changes"));
  ASSERT_TRUE(pumpUntil([&] { return app->dataset != loaded && app->project && nme::pendingMainThreadJobs() == 0; }));
  host->step();
  auto far = Data::fromJson(outside.path() + "/far.crv");
  ASSERT_TRUE(far);
  EXPECT_EQ(points(far), 1u);
  ASSERT_TRUE(app->dataset && app->dataset->filename);
  EXPECT_EQ(*app->dataset->filename, catalog);
  auto list = app->dataset->getSourceList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->get_status(), Data::StatusGood);
  EXPECT_EQ(app->project->sourceInfo, list[0]);
  EXPECT_EQ(nme::Lib::title(), "Corvane - a.png");
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// An image class beyond ASCII (quotes and a backslash too) given to a
// multiple selection of a scanned folder: the question names it, the label
// files and the catalog keep it byte for byte, and the catalog read again
// gives every photograph its class; a photograph outside the selection has
// none.
TEST_F(TaggingSessionTest, AnImageClassBeyondAsciiReachesTheFilesAndComesBack) {
  scanPhotos({"a", "b", "c"});
  ASSERT_TRUE(app->dataset && app->dataset->filename);
  const std::string catalog = *app->dataset->filename;
  auto list = app->dataset->getSourceList();
  ASSERT_EQ(list.size(), 3u);
  const auto& tiles = app->srcView->active();
  ASSERT_TRUE(tiles.count(1));
  click(tiles.at(1)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
  ASSERT_EQ(app->srcView->getMultiSelect().size(), 2u);

  const std::string name = "Couvain \u00e9t\u00e9 \"ferm\u00e9\" \\ \u8702";
  app->setImageClass(name);
  EXPECT_EQ(shown(), (Shown{"Apply to All?", {"Apply image class \"" + name + "\" to 2 items?"}, {"Ok", "Cancel"}}));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
  host->step();
  // The open photograph took it as a step of its own; saved, it is written.
  ASSERT_EQ(app->project->sourceInfo, list[0]);
  EXPECT_EQ(app->project->ado->undoText, std::optional<std::string>("Set Class"));
  bar().invoke("File/Save");
  for (int i : {0, 1}) {
    auto file = Data::fromJson(list[size_t(i)]->getDataPath());
    ASSERT_TRUE(file) << i;
    EXPECT_EQ(file->imageClass, std::optional<std::string>(name)) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(list[2]->getDataPath()) &&
               Data::fromJson(list[2]->getDataPath())->imageClass.has_value());

  // The catalog's own values, as the dataset opened again reads them.
  dialogs->answers.push_back(std::vector<std::string>{catalog});
  const pnd::DatasetRef before = app->dataset;
  ASSERT_TRUE(bar().invoke("File/Open Dataset"));
  ASSERT_TRUE(pumpUntil([&] { return app->dataset != before && app->project && nme::pendingMainThreadJobs() == 0; }));
  auto read = app->dataset->getSourceList();
  ASSERT_EQ(read.size(), 3u);
  for (int i : {0, 1}) EXPECT_EQ(read[size_t(i)]->defaultImageClass, std::optional<std::string>(name)) << i;
  EXPECT_FALSE(read[2]->defaultImageClass);
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// "Mark Selected Bad" over none, one, several and all photographs of a
// scanned folder, with the question's Cancel and Ok: the question's text,
// each label file afterwards (a damaged one left byte for byte, a missing
// one written), and the catalog as the dataset opened again reads it.
TEST_F(TaggingSessionTest, MarkSelectedOverNoneOneSeveralAndAll) {
  const std::string damaged = R"({"status": 3, "points": [{"t": 0, "x": 10, "y": 20}, {"t": 0, "x")";
  enum Choice { Emptied, CurrentOnly, Several, All };
  struct Case {
    const char* what;
    Choice choice;
    const char* question;  // "" for none
    const char* answer;
    std::vector<int> marked;  // photographs whose files and catalog say bad
  } cases[] = {
      {"an emptied selection", Emptied, "", "", {}},
      {"the current photograph", CurrentOnly, "", "", {0}},
      {"three, cancelled", Several, "Apply to 3 items?", "Cancel", {}},
      {"three", Several, "Apply to 3 items?", "Ok", {0, 2}},
      {"all five", All, "Apply to 5 items?", "Ok", {0, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gm2d::closeAllDialogs();
    std::string damagedFile;
    scanPhotos({"a", "b", "c", "d", "e"}, [&](const std::string& folder) {
      damagedFile = folder + "/b.crv";
      std::ofstream(damagedFile, std::ios::binary) << damaged;
    });
    auto list = app->dataset->getSourceList();
    ASSERT_EQ(list.size(), 5u);
    ASSERT_EQ(app->project->sourceInfo, list[0]);
    const auto& tiles = app->srcView->active();
    switch (c.choice) {
      case Emptied:
        click(tiles.at(1)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
        click(tiles.at(1)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
        click(tiles.at(0)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
        ASSERT_TRUE(app->srcView->getMultiSelect().empty());
        break;
      case CurrentOnly: break;
      case Several:
        click(tiles.at(1)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
        click(tiles.at(2)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
        break;
      case All:
        bar().invoke("Source/Invert Selection");
        click(tiles.at(0)->localToGlobal(nme::Point(60, 20)), {.ctrl = true});
        break;
    }
    bar().invoke("Source/Mark Selected Bad");
    if (*c.question) {
      EXPECT_EQ(shown(), (Shown{"Set Source Status", {c.question}, {"Ok", "Cancel"}}));
      ASSERT_TRUE(gm2d::testing::press(c.answer));
    } else {
      EXPECT_NE(shown().buttons, (std::vector<std::string>{"Ok", "Cancel"})) << "no question";
    }
    ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
    host->step();
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    EXPECT_EQ(pnd::testing::readFile(damagedFile), damaged) << "the damaged file is left as it is";
    for (int i : {0, 2, 3, 4}) {
      const bool marked = std::count(c.marked.begin(), c.marked.end(), i) > 0;
      const std::string path = list[size_t(i)]->getDataPath();
      if (marked) {
        ASSERT_TRUE(std::filesystem::exists(path)) << i;
        EXPECT_EQ(Data::fromJson(path)->status, Data::StatusBad) << i;
      } else if (std::filesystem::exists(path)) {
        EXPECT_NE(Data::fromJson(path)->status, Data::StatusBad) << i;
      }
      EXPECT_EQ(list[size_t(i)]->get_status() == Data::StatusBad, marked) << i;
    }
    EXPECT_FALSE(app->project->isEdited());
    auto read = openCatalogAgain();
    ASSERT_EQ(read.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const bool marked = std::count(c.marked.begin(), c.marked.end(), i) > 0;
      EXPECT_EQ(read[size_t(i)]->defaultStatus.load() == Data::StatusBad, marked) << "catalog, " << i;
    }
  }
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// A label file that could not be written is named in the status bar; once
// the same photograph's labels are written after all (the tag pressed
// again on the last photograph, which stays open, or File > Save), the
// status bar no longer says they could not be saved.
TEST_F(TaggingSessionTest, ASaveThatSucceedsAfterAFailureNoLongerReportsIt) {
  struct Case {
    const char* what;
    std::function<void()> save;
  } cases[] = {
      {"the pane's tag at the last photograph", [&] { click(navButton("thumbsdown")); }},
      {"Mark as Good + Go Next at the last photograph", [&] { press('D', {.ctrl = true}); }},
      {"File > Save", [&] { press('S', {.ctrl = true}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gm2d::closeAllDialogs();
    ASSERT_NO_FATAL_FAILURE(openThree());
    press(PAGE_DOWN);
    press(PAGE_DOWN);
    ASSERT_EQ(app->project->sourceInfo, source(2));
    click(onImage(300, 300));
    const std::string labelFile = source(2)->getDataPath();
    std::filesystem::create_directory(labelFile);  // no file can replace a folder
    c.save();
    ASSERT_EQ(status().rfind("Could not save : ", 0), 0u) << status();
    EXPECT_TRUE(app->project->isEdited());
    std::filesystem::remove(labelFile);
    c.save();
    EXPECT_EQ(app->project->sourceInfo, source(2));
    ASSERT_TRUE(stored(2));
    EXPECT_EQ(points(stored(2)), 1u);
    EXPECT_FALSE(app->project->isEdited());
    EXPECT_EQ(status().find("Could not save"), std::string::npos) << status();
    EXPECT_EQ(status(), "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase") << "the tool's hint again";
  }
}

}  // namespace
}  // namespace apptest
