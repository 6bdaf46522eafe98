// The tags a user gives with "Go Next" reach the catalog by the time the
// program ends: the catalog's statuses are what the next start shows in
// the browser, writes in the report and picks for Batch Reprocess, and the
// tag itself writes only the label file.  The started program scans a
// folder, two photographs are tagged from the Source menu, and the program
// is left without File > Save, by File > Exit and by the window's close
// button.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/json/Json.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "pnd/labels/Data.h"
#include "tests/app/WindowFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace {

class ExitCatalogTest : public WindowTest {
 protected:
  // Scans a folder of three photographs into a dataset, the first open.
  void scanThree() { scan({"a", "b", "c"}); }
  // Black photographs of those names, without a frame or cells.
  void scan(const std::vector<std::string>& names) {
    std::vector<Photo> photos;
    for (const std::string& name : names) photos.push_back({.name = name, .width = 120, .height = 80});
    scan(photos);
  }
  void scan(const std::vector<Photo>& photos) {
    writePhotos(photos);
    auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    dialogs->answers.push_back(std::vector<std::string>{images->path()});
    nme::setFileDialogProvider(dialogs);
    ASSERT_TRUE(bar().invoke("File/Scan Folder"));
    ASSERT_TRUE(pumpUntil([&] { return !app->scanner && app->project && nme::pendingMainThreadJobs() == 0; }));
    ASSERT_TRUE(std::filesystem::exists(catalog()));
  }
  std::string catalog() const { return images->path() + "/catalog.crvs"; }

  // The status the catalog records for each source, in its order.
  std::vector<int> catalogStatuses() const {
    const hostrt::Dyn saved = corvane::json::parse(pnd::testing::readFile(catalog()));
    std::vector<int> out;
    if (auto* files = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "files")))
      for (const auto& entry : files->items) out.push_back(hostrt::toInt(hostrt::getField(entry, "status")));
    return out;
  }

  // Each catalog entry's image name, count and status, and the same as its
  // label file has them (the catalog's own where there is no label file).
  struct Summary {
    std::string image;
    int count, status;
    bool operator==(const Summary&) const = default;
    friend void PrintTo(const Summary& s, std::ostream* out) {
      *out << s.image << " count " << s.count << " status " << s.status;
    }
  };
  std::vector<Summary> catalogSummaries() const {
    const hostrt::Dyn saved = corvane::json::parse(pnd::testing::readFile(catalog()));
    std::vector<Summary> out;
    if (auto* files = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "files")))
      for (const auto& entry : files->items)
        out.push_back({hostrt::toText(hostrt::getField(entry, "imageName")),
                       hostrt::toInt(hostrt::getField(entry, "count")), hostrt::toInt(hostrt::getField(entry, "status"))});
    return out;
  }
  std::vector<Summary> labelFileSummaries() const {
    std::vector<Summary> out = catalogSummaries();
    for (Summary& s : out) {
      const std::string labels = images->path() + "/" + std::filesystem::path(s.image).replace_extension(".crv").string();
      if (!std::filesystem::exists(labels)) continue;
      const pnd::DataRef d = pnd::Data::fromJson(labels);
      s.count = pnd::SourceInfo::countOf(*d);
      s.status = d->status;
    }
    return out;
  }
  bool waitForBatch() {
    return pumpUntil([&] { return !app->batchProcess && nme::pendingMainThreadJobs() == 0; });
  }
};

TEST_F(ExitCatalogTest, TagsGivenWithGoNextAreInTheCatalogWhenTheProgramEnds) {
  struct Ending {
    const char* what;
    std::function<void()> leave;
  } endings[] = {
      {"File > Exit", [this] { ASSERT_TRUE(bar().invoke("File/Exit")); }},
      {"the close button", [this] { host->requestClose(); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    start();
    useFixtureNetworks();
    scanThree();
    const std::vector<int> scanned = catalogStatuses();
    ASSERT_EQ(scanned.size(), 3u);
    ASSERT_TRUE(bar().invoke("Source/Mark as Bad + Go Next"));
    ASSERT_TRUE(bar().invoke("Source/Mark as Good + Go Next"));
    ending.leave();
    EXPECT_TRUE(host->closed());
    EXPECT_EQ(catalogStatuses(), (std::vector<int>{pnd::Data::StatusBad, pnd::Data::StatusGood, scanned[2]}));
  }
}

// The window closed while "Mark Selected Good" still works: the run stops
// after the photograph in hand and the program ends at its hand-back, the
// catalog written after the last label file, so the next start shows what
// the label files hold.  Ended at once, the catalog went out while the
// worker still tagged photographs.  (The hand-back is a job of the main
// thread, so the run is still there when the window is closed right after
// "Ok", however far its worker got.)
TEST_F(ExitCatalogTest, ClosedWhileMarkSelectedRunsTheCatalogAgreesWithTheLabelFiles) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  scan(names);
  const std::vector<int> scanned = catalogStatuses();
  ASSERT_EQ(scanned.size(), names.size());
  ASSERT_TRUE(bar().invoke("Source/Invert Selection"));
  ASSERT_TRUE(bar().invoke("Source/Mark Selected Good"));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  host->requestClose();
  ASSERT_FALSE(host->closed()) << "the program ends after the run, not under it";
  ASSERT_TRUE(pumpUntil([&] { return host->closed(); }));
  std::vector<int> onDisk;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = images->path() + "/" + names[i] + ".crv";
    onDisk.push_back(std::filesystem::exists(path) ? pnd::Data::fromJson(path)->status : scanned[i]);
  }
  EXPECT_EQ(catalogStatuses(), onDisk);
  EXPECT_FALSE(app->sourceRunGoing.lock());
}

// Asked again while the stopped run finishes, the program ends at once.
TEST_F(ExitCatalogTest, ASecondCloseRequestDoesNotWaitForTheRun) {
  scan({"a", "b", "c"});
  ASSERT_TRUE(bar().invoke("Source/Invert Selection"));
  ASSERT_TRUE(bar().invoke("Source/Mark Selected Good"));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  host->requestClose();
  EXPECT_FALSE(host->closed());
  host->requestClose();
  EXPECT_TRUE(host->closed());
  EXPECT_TRUE(pumpUntil([&] { return !app->sourceRunGoing.lock() && nme::pendingMainThreadJobs() == 0; }));
}

// Run Detector on the open photograph, its points deleted, a batch run
// whose catalog write takes the open photograph's unsaved count (its own
// result waits for the edits), the deletions undone, then File > Exit
// answered "Discard Changes": the catalog names what the label file holds.
// The labels dropped counted what the file holds, so the discard found
// nothing to write, and the catalog kept the count of none.
TEST_F(ExitCatalogTest, EditsDiscardedAtExitLeaveNoUnsavedCountInTheCatalog) {
  const std::vector<std::pair<int, int>> cells = {{200, 200}, {300, 250}, {400, 300}, {500, 350}, {600, 400}};
  std::vector<Photo> photos;
  for (const char* name : {"a", "b"})
    photos.push_back({.name = name, .width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400),
                      .cells = cells});
  scan(photos);
  ASSERT_TRUE(bar().invoke("Process/Batch Process"));
  ASSERT_TRUE(waitForBatch());
  ASSERT_EQ(app->project->sourceInfo->getName(), "a");
  ASSERT_EQ(pointCount(), cells.size());

  ASSERT_TRUE(bar().invoke("Process/Run Detector"));
  for (size_t i = 0; i < cells.size(); ++i) ASSERT_TRUE(bar().invoke("Edit/Delete Last Point"));
  ASSERT_EQ(pointCount(), 0u);
  ASSERT_TRUE(bar().invoke("Process/Batch Reprocess"));
  ASSERT_TRUE(waitForBatch());
  ASSERT_FALSE(tracedStarting("Batch result not applied, unsaved edits: a").empty());
  for (size_t i = 0; i < cells.size(); ++i) press('Z', {.ctrl = true});
  ASSERT_EQ(pointCount(), cells.size());
  ASSERT_TRUE(app->project->isEdited()) << "the detector's step stays";

  ASSERT_TRUE(bar().invoke("File/Exit"));
  ASSERT_TRUE(gm2d::testing::press("Discard Changes"));
  ASSERT_TRUE(host->closed());
  EXPECT_EQ(catalogSummaries(), labelFileSummaries());
}

// The catalog's photographs loaded without it (File > Load) and processed
// there: their label files hold the run's cells, the catalog still the
// scan's none.  File > Open Dataset on the catalog, then File > Exit: the
// catalog names what the label files hold.  Its counts were read as they
// stood, shown in the tiles and written back at the exit.
TEST_F(ExitCatalogTest, LabelFilesWrittenWithoutTheCatalogReachItWhenItIsOpened) {
  const std::vector<std::pair<int, int>> cells = {{200, 200}, {300, 250}, {400, 300}};
  std::vector<Photo> photos;
  for (const char* name : {"a", "b"})
    photos.push_back({.name = name, .width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400),
                      .cells = cells});
  scan(photos);
  const std::vector<Summary> scanned = catalogSummaries();
  ASSERT_EQ(scanned.size(), 2u);

  auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  dialogs->answers.push_back(std::vector<std::string>{images->path() + "/a.png", images->path() + "/b.png"});
  dialogs->answers.push_back(std::vector<std::string>{catalog()});
  nme::setFileDialogProvider(dialogs);
  ASSERT_TRUE(bar().invoke("File/Load"));
  ASSERT_TRUE(app->dataset && !app->dataset->filename) << "a dataset without a catalog";
  ASSERT_TRUE(bar().invoke("Process/Batch Process"));
  ASSERT_TRUE(waitForBatch());
  ASSERT_EQ(catalogSummaries(), scanned) << "the run did not write the catalog";
  ASSERT_NE(labelFileSummaries(), scanned);

  ASSERT_TRUE(bar().invoke("File/Open Dataset"));
  ASSERT_TRUE(pumpUntil([&] {
    return app->dataset && app->dataset->filename == catalog() && nme::pendingMainThreadJobs() == 0;
  }));
  for (const auto& source : app->dataset->getSourceList())
    EXPECT_EQ(source->getCount(), int(cells.size())) << source->getName();
  ASSERT_TRUE(bar().invoke("File/Exit"));
  ASSERT_TRUE(host->closed());
  EXPECT_EQ(catalogSummaries(), labelFileSummaries());
}

}  // namespace
}  // namespace apptest
