// The File menu's dataset commands as a user gives them to the started
// program: a catalog named on the command line, Open Dataset, Scan Folder
// and Rescan Dataset, checked on the screen and on disk.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/json/Json.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/browser/SourceTile.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "tests/app/DetectorFixture.h"
#include "tests/platform/gm2d/DialogClicks.h"

namespace apptest {
namespace {


std::string wholeFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DatasetCommandsTest : public AppTest {
 protected:
  void TearDown() override {
    pnd::DirectoryScanner::resetStatics();
    pnd::DataScanner::waitUntilIdle(30);
    AppTest::TearDown();
  }
  // The next file or folder dialog answers with the path.
  void answerDialogsWith(const std::string& path) {
    auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    dialogs->answers.push_back(std::vector<std::string>{path});
    nme::setFileDialogProvider(dialogs);
  }
  // Pumps and draws the frames that are due (the command-line catalog is
  // opened by the first one) until the condition holds.
  bool runUntil(const std::function<bool()>& done, int seconds = 120) {
    return pumpUntil(
        [&] {
          host->step();
          return done();
        },
        seconds);
  }
  // Until nothing is read, scanned or queued any more.
  bool settle() {
    return runUntil([&] {
      return app->dataset && !app->scanner && !app->progress && nme::pendingMainThreadJobs() == 0 &&
             pnd::DataScanner::queued() == 0;
    });
  }
  // Three labelled photographs, the last in the sub-folder "late".
  static std::unique_ptr<pndtest::DatasetFolder> photosWithASubFolder() {
    auto photos = std::make_unique<pndtest::DatasetFolder>(
        std::vector<pndtest::SourceSpec>{{.name = "a", .points = {{10, 10}}, .status = pnd::Data::StatusGood},
                                         {.name = "b"},
                                         {.name = "c", .points = {{5, 5}}, .status = pnd::Data::StatusBad}});
    fs::create_directories(photos->folder() + "/late");
    fs::rename(photos->images[2], photos->folder() + "/late/c.jpg");
    fs::rename(photos->labelFiles[2], photos->folder() + "/late/c.crv");
    return photos;
  }
  // (image name, status, count) of every entry of the catalog, in its order.
  static std::vector<std::string> catalogEntries(const std::string& catalog) {
    const hostrt::Dyn saved = corvane::json::parse(wholeFileText(catalog));
    std::vector<std::string> out;
    if (auto* files = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "files")))
      for (const auto& e : files->items)
        out.push_back(hostrt::toText(hostrt::getField(e, "imageName")) + " status " +
                      std::to_string(hostrt::toInt(hostrt::getField(e, "status"))) + " count " +
                      std::to_string(hostrt::toInt(hostrt::getField(e, "count"))));
    return out;
  }
};

// Opening the catalog that is open again shows the tags given meanwhile:
// the catalog was read before the open dataset wrote its changes, so the
// fresh dataset showed the older statuses, and its next write put them
// back over the tag.
TEST_F(DatasetCommandsTest, OpeningTheOpenCatalogAgainKeepsTheTagsJustGiven) {
  pndtest::DatasetFolder photos({{.name = "a", .points = {{10, 10}}, .status = pnd::Data::StatusGood},
                                 {.name = "b", .points = {{20, 20}}, .status = pnd::Data::StatusGood},
                                 {.name = "c"}});
  setArgs({photos.catalog});
  start();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(app->project);
  ASSERT_TRUE(bar().invoke("Source/Next Image"));
  ASSERT_TRUE(bar().invoke("Source/Mark as Bad + Go Next"));  // b is bad now
  const auto before = app->dataset;
  answerDialogsWith(photos.catalog);
  ASSERT_TRUE(bar().invoke("File/Open Dataset"));
  ASSERT_TRUE(pumpUntil([&] { return app->dataset != before; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->dataset->getSourceList().at(1)->get_status(), pnd::Data::StatusBad);
  ASSERT_TRUE(bar().invoke("Source/Mark as Good + Go Next"));  // a, so the catalog is written at the end
  ASSERT_TRUE(bar().invoke("File/Exit"));
  EXPECT_EQ(catalogEntries(photos.catalog), (std::vector<std::string>{"a.jpg status 3 count 1", "b.jpg status 4 count 1",
                                                                      "c.jpg status 1 count 0"}));
}

// A catalog named on the command line that cannot be opened: one trace line
// naming it, no dialog, no dataset, and nothing written at the exit.
TEST_F(DatasetCommandsTest, ACommandLineCatalogThatCannotBeOpenedIsTracedAndLeftAsItIs) {
  pndtest::TempFolder folder;
  const std::string damaged = folder.path() + "/damaged.crvs", missing = folder.path() + "/missing.crvs";
  { std::ofstream(damaged) << R"({"files":[{"imageName":"a.jpg")"; }
  for (const std::string& path : {missing, damaged}) {
    SCOPED_TRACE(path);
    const std::string text = fs::exists(path) ? wholeFileText(path) : "";
    traces->lines.clear();
    setArgs({path});
    start();
    ASSERT_TRUE(runUntil([&] { return !tracedStarting("Could not open dataset: " + path + ":").empty(); }, 20));
    EXPECT_EQ(tracedStarting("Could not open dataset: ").size(), 1u);
    EXPECT_FALSE(app->dataset);
    EXPECT_FALSE(app->project);
    EXPECT_FALSE(gm2d::currentDialog());
    ASSERT_TRUE(bar().invoke("File/Exit"));
    EXPECT_TRUE(host->closed());
    EXPECT_EQ(fs::exists(path) ? wholeFileText(path) : "", text);
  }
}

// Scan Folder over a labelled folder that has a catalog, then Rescan
// Dataset after photographs were added, removed and renamed: labels and
// statuses stay with their photographs, the catalog lists what the folder
// holds, and no label file is written.
TEST_F(DatasetCommandsTest, ScanAndRescanKeepTheLabelsAndWriteTheCatalog) {
  pndtest::DatasetFolder photos({{.name = "a", .points = {{10, 10}, {30, 30}}, .status = pnd::Data::StatusGood},
                                 {.name = "b", .points = {{20, 20}}, .status = pnd::Data::StatusBad},
                                 {.name = "c", .points = {{5, 5}}, .status = pnd::Data::StatusUnverified}});
  std::vector<std::string> labels;
  for (const auto& f : photos.labelFiles) labels.push_back(wholeFileText(f));
  start();
  answerDialogsWith(photos.folder());
  ASSERT_TRUE(bar().invoke("File/Scan Folder"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(catalogEntries(photos.catalog), (std::vector<std::string>{"a.jpg status 3 count 2", "b.jpg status 4 count 1",
                                                                      "c.jpg status 2 count 1"}));
  ASSERT_TRUE(app->project);
  EXPECT_EQ(app->project->data->points->size(), 2u) << "the first photograph opens with its labels";

  fs::rename(photos.images[2], photos.folder() + "/d.jpg");
  fs::remove(photos.images[1]);
  fs::copy_file(photos.images[0], photos.folder() + "/e.jpg");
  ASSERT_TRUE(bar().invoke("File/Rescan Dataset"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(catalogEntries(photos.catalog), (std::vector<std::string>{"a.jpg status 3 count 2", "d.jpg status 1 count 0",
                                                                      "e.jpg status 1 count 0"}));
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(wholeFileText(photos.labelFiles[i]), labels[i]) << i;
  EXPECT_EQ(app->srcView->rows() ? app->srcView->rows()->size() : 0u, 3u) << "three tiles";
}

// Rescan Dataset while the folder is away (renamed, its drive unplugged for
// a moment): the browser is empty and the status line says why, and the
// catalog is not replaced by that empty tree, neither then nor by a save
// once the folder is back.  It was written with no photograph in it.
TEST_F(DatasetCommandsTest, ARescanOfAFolderThatIsAwayKeepsTheCatalogAndSaysWhy) {
  pndtest::DatasetFolder photos({{.name = "a", .points = {{10, 10}}, .status = pnd::Data::StatusGood},
                                 {.name = "b", .status = pnd::Data::StatusBad}});
  start();
  answerDialogsWith(photos.folder());
  ASSERT_TRUE(bar().invoke("File/Scan Folder"));
  ASSERT_TRUE(settle());
  const std::string whole = wholeFileText(photos.catalog);
  ASSERT_EQ(catalogEntries(photos.catalog).size(), 2u);

  const std::string away = photos.folder() + " away";
  fs::rename(photos.folder(), away);
  ASSERT_TRUE(bar().invoke("File/Rescan Dataset"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->dataset->getFileCount(), 0);
  const std::string status = app->statusBar()->getText();
  EXPECT_EQ(status.rfind("Could not list folder " + photos.folder(), 0), 0u) << status;
  EXPECT_NE(status.find(std::make_error_code(std::errc::no_such_file_or_directory).message()), std::string::npos)
      << status;

  fs::rename(away, photos.folder());
  ASSERT_TRUE(bar().invoke("File/Save"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(wholeFileText(photos.catalog), whole);

  // Scanned again once it is back, the folder is as it was.
  ASSERT_TRUE(bar().invoke("File/Rescan Dataset"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(app->dataset->getFileCount(), 2);
  EXPECT_EQ(catalogEntries(photos.catalog),
            (std::vector<std::string>{"a.jpg status 3 count 1", "b.jpg status 4 count 0"}));
}

// Open Dataset on a catalog that cannot be opened (damaged, gone by the
// time it is read, an empty dataset's without images, failing while its
// tree is built) leaves the dataset and the open image as they were, with
// one trace line naming the file; the status line names it too, or the
// user saw nothing happen.
TEST_F(DatasetCommandsTest, AnOpenThatFailsLeavesTheDatasetAndTheOpenImage) {
  pndtest::DatasetFolder photos({{.name = "a", .points = {{10, 10}}}, {.name = "b"}});
  pndtest::TempFolder elsewhere;
  const std::string damaged = elsewhere.path() + "/damaged.crvs", empty = elsewhere.path() + "/empty.crvs",
                    badRing = elsewhere.path() + "/bad-ring.crvs";
  { std::ofstream(damaged) << R"({"files":[{"imageName":)"; }
  { std::ofstream(empty) << R"({"remote":{"type":"local"}})"; }
  // Well-formed JSON, but one image's outline holds a text among its numbers.
  { std::ofstream(badRing) << R"({"images":[{"id":1,"file_name":"a.jpg"},{"id":2,"file_name":"b.jpg"}],)"
                              R"("annotations":[{"id":1,"image_id":2,"category_id":1,)"
                              R"("segmentation":[[1,2,"x",4,5,6]]}],"categories":[{"id":1,"name":"cell"}]})"; }
  const std::string badRingText = wholeFileText(badRing);
  setArgs({photos.catalog});
  start();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(bar().invoke("Source/Next Image"));
  const auto dataset = app->dataset;
  const auto project = app->project;
  ASSERT_TRUE(project);
  struct Case {
    std::string path, traced, named = "";
  } cases[] = {{damaged, "Could not open dataset: " + damaged + ":"},
               {elsewhere.path() + "/gone.crvs", "Could not open dataset: " + elsewhere.path() + "/gone.crvs:"},
               // An empty dataset's catalog: before, taken for a cancel.
               {empty, "Could not open dataset: " + empty + ":No images found."},
               // Failing while the tree is built: before, only a trace line
               // without the file, then "Cancelled", and nothing on screen.
               {badRing, "Could not open dataset: " + badRing + ":", "b.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    traces->lines.clear();
    answerDialogsWith(c.path);
    ASSERT_TRUE(bar().invoke("File/Open Dataset"));
    ASSERT_TRUE(pumpUntil([&] { return !tracedStarting(c.traced).empty() && !app->progress; }, 30));
    EXPECT_EQ(app->dataset, dataset);
    EXPECT_EQ(app->project, project) << "the open image stays";
    EXPECT_EQ(app->srcView->rows() ? app->srcView->rows()->size() : 0u, 2u) << "and the tiles";
    EXPECT_EQ(app->statusBar()->getText().rfind(c.traced, 0), 0u) << app->statusBar()->getText();
    EXPECT_NE(app->statusBar()->getText().find(c.named), std::string::npos) << app->statusBar()->getText();
    EXPECT_TRUE(tracedStarting("Cancelled").empty()) << "a failure is not a cancel";
  }
  EXPECT_EQ(wholeFileText(badRing), badRingText);
}

// Photographs opened with File > Load are a dataset without a catalog and
// without a folder of its own: Rescan Dataset has no folder to scan.  It
// scanned the program's working folder instead, eight levels down, and put
// whatever photographs lay there in place of the loaded ones.
TEST_F(DatasetCommandsTest, RescanAfterFileLoadScansNoFolder) {
  pndtest::DatasetFolder photos({{.name = "a"}, {.name = "b"}});
  const fs::path working = fs::current_path();
  fs::current_path(photos.folder());  // photographs lie in the working folder
  start();
  answerDialogsWith(photos.images[1]);
  ASSERT_TRUE(bar().invoke("File/Load"));
  ASSERT_TRUE(pumpUntil([&] { return app->project != nullptr; }));
  const auto project = app->project;
  ASSERT_TRUE(bar().invoke("File/Rescan Dataset"));
  const bool scanned = app->scanner || app->scanDialog;
  settle();
  fs::current_path(working);
  EXPECT_FALSE(scanned);
  EXPECT_EQ(app->project, project) << "the loaded photograph stays open";
  EXPECT_EQ(app->dataset->getFileCount(), 1);
}

// A scan shows its photographs while it walks the folder, and its scanning
// dialog's Cancel only closes the dialog.  Leaving the dataset before the
// walk has ended (another dataset opened, the program left) must not write
// the part scanned so far over a catalog that lists every photograph.
TEST_F(DatasetCommandsTest, LeavingAnUnfinishedRescanKeepsTheWholeCatalog) {
  const auto folder = photosWithASubFolder();
  const pndtest::DatasetFolder& photos = *folder;
  pndtest::DatasetFolder other({{.name = "o"}});
  struct Ending {
    const char* what;
    std::function<void()> leave;
  } endings[] = {
      {"File > Exit", [this] { ASSERT_TRUE(bar().invoke("File/Exit")); }},
      {"Open Dataset",
       [&] {
         answerDialogsWith(other.catalog);
         ASSERT_TRUE(bar().invoke("File/Open Dataset"));
         ASSERT_TRUE(pumpUntil([&] { return app->dataset && app->dataset->filename == other.catalog; }));
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    pnd::DirectoryScanner::resetStatics();
    start();
    answerDialogsWith(photos.folder());
    ASSERT_TRUE(bar().invoke("File/Scan Folder"));
    ASSERT_TRUE(settle());
    const std::string whole = wholeFileText(photos.catalog);
    ASSERT_EQ(app->dataset->getFileCount(), 3);

    // The walk waits in the sub-folder until it is let go.
    auto open = std::make_shared<std::atomic<bool>>(false);
    pnd::DirectoryScanner::listFolder = [open](const std::string& path) {
      if (path.find("/late") != std::string::npos)
        while (!*open) nme::Sys::sleep(0.01);
      return pnd::DirectoryScanner::listFileSystem(path);
    };
    ASSERT_TRUE(bar().invoke("File/Rescan Dataset"));
    // The walk's worker holds its scanner to the end; the test waits for it
    // so no walk outlives the test's own lister.
    const std::weak_ptr<pnd::DirectoryScanner> walk = app->scanner;
    ASSERT_FALSE(walk.expired());
    ASSERT_TRUE(pumpUntil([&] { return app->dataset->getFileCount() == 2 && app->project; }));
    gm2d::testing::clickDialogButton(*host, "Cancel");
    ASSERT_FALSE(app->scanDialog);
    ending.leave();
    *open = true;
    ASSERT_TRUE(pumpUntil([&] { return walk.expired() && nme::pendingMainThreadJobs() == 0; }));
    EXPECT_EQ(wholeFileText(photos.catalog), whole);
    stop();
  }
}

// While a rescan runs, the browser lists what the scan has found so far:
// the tiles of the sources it replaces went with them (a click on one
// opened a source no longer in the dataset).  It listed all of them until
// the scan's first batch.
TEST_F(DatasetCommandsTest, ARescanEmptiesTheBrowserUntilItsFirstFind) {
  pndtest::DatasetFolder photos({{.name = "a", .points = {{10, 10}}}, {.name = "b"}, {.name = "c"}});
  start();
  answerDialogsWith(photos.folder());
  ASSERT_TRUE(bar().invoke("File/Scan Folder"));
  ASSERT_TRUE(settle());
  host->step();
  ASSERT_EQ(app->srcView->active().size(), 3u);
  // The walk waits at the folder until it is let go.
  auto open = std::make_shared<std::atomic<bool>>(false);
  pnd::DirectoryScanner::listFolder = [open](const std::string& path) {
    while (!*open) nme::Sys::sleep(0.01);
    return pnd::DirectoryScanner::listFileSystem(path);
  };
  ASSERT_TRUE(bar().invoke("File/Rescan Dataset"));
  host->step();
  EXPECT_EQ(app->dataset->getFileCount(), 0);
  EXPECT_EQ(app->srcView->rows() ? app->srcView->rows()->size() : 0u, 0u);
  EXPECT_TRUE(app->srcView->active().empty());
  *open = true;
  ASSERT_TRUE(settle());
  host->step();
  const auto& listed = app->dataset->getSourceList();
  ASSERT_EQ(app->srcView->active().size(), 3u);
  for (const auto& [row, tile] : app->srcView->active())
    EXPECT_NE(std::ranges::find(listed, tile->asSourceTile()->source()), listed.end()) << "row " << row;
}

}  // namespace
}  // namespace apptest
