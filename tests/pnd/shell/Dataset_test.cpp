// Datasets in the shell: a catalog read behind the progress dialog, a folder
// scan behind the scanning dialog, and failures that change nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/io/ReplaceFile.h"
#include "platform/json/Json.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {
namespace {

class ShellDatasetTest : public ImageShellTest {
 protected:
  void SetUp() override {
    ImageShellTest::SetUp();
    savedExtension_ = PendryApp::datasetExtension;
    PendryApp::datasetExtension = "crvs";
  }
  void TearDown() override {
    nme::setFileDialogProvider(nullptr);
    PendryApp::datasetExtension = savedExtension_;
    ImageShellTest::TearDown();
  }
  void makeFolder(int n) {
    std::vector<pndtest::SourceSpec> specs;
    for (int i = 0; i < n; ++i) specs.push_back({.name = "f" + std::to_string(i)});
    folder = std::make_unique<pndtest::DatasetFolder>(specs);
  }
  // Runs main-thread jobs until `done` holds (bounded).
  bool traced(const std::string& start) const {
    for (auto& line : traces)
      if (line.find(start) != std::string::npos) return true;
    return false;
  }
  // A shell that reads the catalog of a folder of n sources for real.
  void readCatalogOf(int n) {
    build(categories({"a"}));
    makeFolder(n);
    shell->realParse = true;
    shell->parseDataset(folder->catalog, false, nullptr);
    pumpUntil([&] { return shell->dataset != nullptr; });
  }
  std::string savedExtension_;
};

TEST_F(ShellDatasetTest, ReadsCatalogBehindProgressDialogAndOpensFirstSource) {
  readCatalogOf(3);
  EXPECT_EQ(shell->dataset->filename, folder->catalog);
  EXPECT_EQ(shell->dataset->getFileCount(), 3);
  ASSERT_TRUE(shell->project);
  EXPECT_EQ(shell->project->sourceInfo, shell->dataset->getFirst());
  EXPECT_FALSE(shell->progress) << "the reading dialog closes at the end";
}

// A label file can be written after its catalog by another dataset holding
// the same photograph (File > Load over the catalog's folder, a run over the
// loaded photographs): the catalog opened again named the count it held
// before, and wrote it back.  A label file newer than the catalog gives its
// source the summary; one older than it leaves the catalog's.
TEST_F(ShellDatasetTest, LabelFilesWrittenAfterTheCatalogGiveTheirCounts) {
  build(categories({"a"}));
  makeFolder(3);  // f0 is opened, which reads its label file anyway
  const auto catalogTime = std::filesystem::last_write_time(folder->catalog);
  struct Case {
    int source;
    int points;
    std::chrono::seconds written;  // against the catalog's time
    int count;
  };
  const Case cases[] = {{1, 3, std::chrono::seconds(5), 3}, {2, 2, std::chrono::seconds(-5), 0}};
  for (const Case& c : cases) {
    const std::string& path = folder->labelFiles[size_t(c.source)];
    const DataRef d = Data::fromJson(path);
    ASSERT_TRUE(d);
    d->points = std::make_shared<PointList>();
    for (int i = 0; i < c.points; ++i) d->points->push_back(nme::Point::make(i, i));
    d->pointTypes = std::make_shared<IntList>(size_t(c.points), 0);
    ASSERT_TRUE(d->save(path));
    std::filesystem::last_write_time(path, catalogTime + c.written);
  }
  shell->realParse = true;
  shell->parseDataset(folder->catalog, false, nullptr);
  pumpUntil([&] { return shell->dataset != nullptr; });
  ASSERT_TRUE(shell->dataset);
  const SourceList sources = shell->dataset->getSourceList();
  ASSERT_EQ(sources.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_FALSE(sources[size_t(c.source)]->data()) << "only the summary is read";
    EXPECT_EQ(sources[size_t(c.source)]->getCount(), c.count);
  }
  EXPECT_TRUE(shell->dataset->isDirty()) << "the catalog is to be written with the file's count";
}

TEST_F(ShellDatasetTest, UnreadableCatalogIsTracedAndKeepsTheOpenDataset) {
  makeDataset(2);
  open(0);
  const auto before = shell->dataset;
  std::filesystem::path bad = std::filesystem::path(folder->folder()) / "bad.crvs";
  std::ofstream(bad) << "{ not json";
  struct Case {
    std::string path;
  };
  for (const Case& c : {Case{bad.string()}, Case{(std::filesystem::path(folder->folder()) / "none.crvs").string()}}) {
    traces.clear();
    shell->realParse = true;
    shell->parseDataset(c.path, false, nullptr);
    EXPECT_TRUE(traced("Could not open dataset: " + c.path + ":")) << c.path;
    EXPECT_EQ(shell->dataset, before);
    EXPECT_EQ(openIndex(), 0) << "the open image stays";
  }
}

TEST_F(ShellDatasetTest, ScanFolderBuildsNewCatalogBehindScanningDialog) {
  build(categories({"a"}));
  makeFolder(2);
  std::filesystem::remove(folder->catalog);
  shell->doScanOrRescan(folder->folder(), nullptr, true);
  EXPECT_TRUE(traced("setDataset " + folder->catalog));
  ASSERT_TRUE(shell->scanDialog);
  EXPECT_EQ(question().front(), "Corvane Is Scanning");
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_FALSE(shell->scanDialog);
  EXPECT_EQ(shell->dataset->getFileCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(folder->catalog)) << "the scan's end writes the catalog";
  ASSERT_TRUE(shell->project);
  EXPECT_EQ(shell->project->sourceInfo, shell->dataset->getFirst());

  // The same folder again, not forced: the open dataset is rescanned.
  traces.clear();
  const auto open = shell->dataset;
  shell->doScanOrRescan(folder->folder(), nullptr);
  EXPECT_TRUE(traced("Do rescan " + folder->catalog));
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_EQ(shell->dataset, open);
  EXPECT_EQ(shell->dataset->getFileCount(), 2);
}

// A catalog the scan's end cannot write (a read-only folder, a full disk)
// is named in the status line: the scan otherwise ends as if the dataset
// had been made, and Open Dataset later finds no catalog.  The dataset stays
// changed, so its close tries again.
TEST_F(ShellDatasetTest, ACatalogTheScansEndCannotWriteIsNamedInTheStatusLine) {
  build(categories({"a"}));
  makeFolder(2);
  std::filesystem::remove(folder->catalog);
  const std::string catalog = folder->catalog;
  auto saved = corvane::io::testing::setReplaceHook([catalog](const std::string& target, const std::string&) {
    if (target == catalog) throw corvane::io::FileError("Could not write file " + target + ": disk full");
  });
  shell->doScanOrRescan(folder->folder(), nullptr, true);
  pumpUntil([&] { return shell->scanner == nullptr; });
  corvane::io::testing::setReplaceHook(saved);
  EXPECT_FALSE(std::filesystem::exists(catalog));
  EXPECT_EQ(shell->statusBar()->getText(), "Could not save : " + catalog);
  EXPECT_TRUE(shell->dataset->isDirty());
}

TEST_F(ShellDatasetTest, StaleScanEndIsIgnoredAndRescanWithoutDatasetDoesNothing) {
  build(categories({"a"}));
  shell->onRescanDataset();
  EXPECT_FALSE(shell->scanner);
  EXPECT_FALSE(shell->scanDialog);

  makeFolder(1);
  shell->doScanOrRescan(folder->folder(), nullptr, true);
  auto first = shell->scanner;
  ASSERT_TRUE(first);
  shell->onRescanDataset();  // replaces the scan
  ASSERT_TRUE(shell->scanner);
  EXPECT_NE(shell->scanner, first);
  shell->onScanFinished(first);
  EXPECT_TRUE(shell->scanner) << "the end of the earlier scan is not acted upon";
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_EQ(shell->dataset->getFileCount(), 1);
}

TEST_F(ShellDatasetTest, CancelInScanningDialogOnlyClosesIt) {
  build(categories({"a"}));
  makeFolder(2);
  std::filesystem::remove(folder->catalog);
  shell->doScanOrRescan(folder->folder(), nullptr, true);
  ASSERT_TRUE(shell->scanDialog);
  answer("Cancel");
  EXPECT_FALSE(shell->scanDialog);
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_TRUE(shell->scanner) << "the scan goes on";
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_EQ(shell->dataset->getFileCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(folder->catalog));
}

// Nothing else changes on the screen when a folder without photographs has
// been scanned: the closed dialog itself has to ask for the next frame.
TEST_F(ShellDatasetTest, ScanOfAFolderWithoutPhotographsTakesItsDialogOffTheScreen) {
  build(categories({"a"}));
  makeFolder(0);
  std::filesystem::remove(folder->catalog);
  while (host->step()) host->pump();
  shell->doScanOrRescan(folder->folder(), nullptr, true);
  ASSERT_TRUE(shell->scanDialog);
  const auto frame = shell->scanDialog->frame();
  const int x = int(frame->x + 10), y = int(frame->y + 10);
  const uint32_t under = host->pixels()->getPixel32(x, y);
  ASSERT_TRUE(host->step());
  ASSERT_NE(host->pixels()->getPixel32(x, y), under) << "the dialog is drawn";
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_FALSE(shell->scanDialog);
  EXPECT_TRUE(host->step()) << "a frame is due once the dialog has closed";
  EXPECT_EQ(host->pixels()->getPixel32(x, y), under) << "the dialog is gone from the screen";
}

TEST_F(ShellDatasetTest, OpenDatasetCancelKeepsAllAndChosenFileAsksAboutEditsFirst) {
  makeDataset(2);
  open(1);
  addPoint();
  const auto before = shell->dataset;
  auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(scripted);

  shell->onOpenDataset();  // no answer scripted: Cancel
  ASSERT_EQ(scripted->requests.size(), 1u);
  EXPECT_EQ(scripted->requests[0].title, "Open Dataset");
  EXPECT_EQ(scripted->requests[0].filter, "Dataset Files|*.crvs");
  EXPECT_EQ(shell->dataset, before);
  EXPECT_EQ(openIndex(), 1);

  auto other = std::make_unique<pndtest::DatasetFolder>(std::vector<pndtest::SourceSpec>{{.name = "g0"}});
  scripted->answers = {nme::FileDialogAnswer{std::vector<std::string>{other->catalog}}};
  shell->realParse = true;
  shell->onOpenDataset();
  EXPECT_EQ(question().front(), "Close Existing Project") << "unsaved edits are asked about first";
  EXPECT_EQ(shell->dataset, before);
  answer("Cancel");
  EXPECT_EQ(shell->dataset, before);
  EXPECT_EQ(openIndex(), 1);
}

TEST_F(ShellDatasetTest, ScanFolderOverACocoCatalogReadsItFirstAndLeavesItUnchanged) {
  build(categories({"a"}));
  makeFolder(1);
  // The COCO form: the image under "data/", its labels in the catalog.
  std::filesystem::create_directories(folder->folder() + "/data");
  std::filesystem::copy_file(folder->images[0], folder->folder() + "/data/c0.jpg");
  std::filesystem::remove(folder->images[0]);
  std::filesystem::remove(folder->labelFiles[0]);
  const std::string coco =
      R"({"images":[{"id":7,"file_name":"c0.jpg","width":64,"height":48}],)"
      R"("annotations":[{"id":1,"image_id":7,"category_id":0,"bbox":[1,2,3,4],"area":12,"iscrowd":0}],)"
      R"("categories":[{"id":0,"name":"a"}]})";
  { std::ofstream(folder->catalog) << coco; }
  shell->realParse = true;
  shell->doScanOrRescan(folder->folder(), nullptr, true);  // Scan Folder
  EXPECT_TRUE(traced("COCO catalog, parseDataset " + folder->catalog));
  EXPECT_FALSE(traced("setDataset " + folder->catalog));
  pumpUntil([&] { return shell->dataset && !shell->scanner && !shell->progress; });
  EXPECT_TRUE(shell->dataset->cocoFormat);
  EXPECT_EQ(shell->dataset->getFileCount(), 1);
  EXPECT_TRUE(traced("No autosave"));
  EXPECT_EQ(readFile(folder->catalog), coco) << "the labels in the catalog are kept";
}

// Create Dataset From Folder over a catalog that cannot be read (a COCO
// catalog cut short, which may hold every label of the dataset): the new
// catalog is written only after the old text was kept beside it.
TEST_F(ShellDatasetTest, CreatingOverAnUnreadableCatalogKeepsItFirst) {
  build(categories({"a"}));
  makeFolder(1);
  const std::string damaged =
      R"({"images":[{"id":7,"file_name":"c0.jpg"}],"annotations":[{"id":1,"image_id":7,"bbox":[1,2,)";
  { std::ofstream(folder->catalog) << damaged; }
  { std::ofstream(folder->catalog + ".bak") << "an older copy"; }
  shell->doScanOrRescan(folder->folder(), nullptr, true);
  EXPECT_TRUE(traced("Kept the unreadable catalog as " + folder->catalog + ".bak1"));
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_EQ(shell->dataset->getFileCount(), 1);
  EXPECT_EQ(readFile(folder->catalog + ".bak"), "an older copy");
  EXPECT_EQ(readFile(folder->catalog + ".bak1"), damaged);
  EXPECT_NE(readFile(folder->catalog), damaged) << "the scan's end writes the new catalog";
}

// Rescanning a COCO dataset rebuilds its tree from the folder: the labels
// kept in the catalog stay with their images, so a later Save writes them
// again instead of an empty annotation list.
TEST_F(ShellDatasetTest, ACocoRescanKeepsTheLabelsOfTheCatalogForTheNextSave) {
  build(categories({"a"}));
  makeFolder(2);
  std::filesystem::create_directories(folder->folder() + "/data");
  for (int i = 0; i < 2; ++i) {
    std::filesystem::copy_file(folder->images[i], folder->folder() + "/data/c" + std::to_string(i) + ".jpg");
    std::filesystem::remove(folder->images[i]);
    std::filesystem::remove(folder->labelFiles[i]);
  }
  { std::ofstream(folder->folder() + "/data/added.jpg") << readFile(folder->folder() + "/data/c0.jpg"); }
  { std::ofstream(folder->catalog) <<
      R"({"images":[{"id":7,"file_name":"c0.jpg","width":64,"height":48},)"
      R"({"id":8,"file_name":"c1.jpg","width":64,"height":48}],)"
      R"("annotations":[{"id":1,"image_id":7,"category_id":0,"bbox":[1,2,3,4],"area":12,"iscrowd":0},)"
      R"({"id":2,"image_id":8,"category_id":0,"bbox":[5,6,7,8],"area":56,"iscrowd":0}],)"
      R"("categories":[{"id":0,"name":"a"}]})"; }
  shell->realParse = true;
  for (const char* command : {"Scan Folder", "Rescan Dataset"}) {
    SCOPED_TRACE(command);
    if (std::string(command) == "Scan Folder")
      shell->doScanOrRescan(folder->folder(), nullptr, true);
    else
      shell->onRescanDataset();
    pumpUntil([&] { return shell->dataset && !shell->scanner && !shell->progress; });
    ASSERT_EQ(shell->dataset->getFileCount(), 3);
    shell->onSave();
    const hostrt::Dyn saved = corvane::json::parse(readFile(folder->catalog));
    auto items = [&](const char* key) {
      auto* list = hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, key));
      return list ? list->items : std::vector<hostrt::Dyn>{};
    };
    std::map<std::string, std::string> boxes;  // file name -> its boxes
    std::map<int, std::string> names;
    for (const auto& image : items("images"))
      names[hostrt::toInt(hostrt::getField(image, "id"))] = hostrt::toText(hostrt::getField(image, "file_name"));
    for (const auto& a : items("annotations"))
      boxes[names[hostrt::toInt(hostrt::getField(a, "image_id"))]] +=
          corvane::json::stringify(hostrt::getField(a, "bbox"));
    EXPECT_EQ(boxes, (std::map<std::string, std::string>{{"c0.jpg", "[1,2,3,4]"}, {"c1.jpg", "[5,6,7,8]"}}));
  }
}

// A COCO catalog holds the labels.  Saved while a rescan is still walking
// the folder (its dialog's Cancel only closes it), the catalog lost the
// labels of every photograph not walked yet; it is written once the scan
// has ended.
TEST_F(ShellDatasetTest, ACocoCatalogIsNotWrittenFromAnUnfinishedRescan) {
  build(categories({"a"}));
  makeFolder(2);
  std::filesystem::create_directories(folder->folder() + "/data/late");
  std::filesystem::copy_file(folder->images[0], folder->folder() + "/data/c0.jpg");
  std::filesystem::copy_file(folder->images[1], folder->folder() + "/data/late/c1.jpg");
  for (int i = 0; i < 2; ++i) {
    std::filesystem::remove(folder->images[i]);
    std::filesystem::remove(folder->labelFiles[i]);
  }
  const std::string coco =
      R"({"images":[{"id":7,"file_name":"c0.jpg","width":64,"height":48},)"
      R"({"id":8,"file_name":"late/c1.jpg","width":64,"height":48}],)"
      R"("annotations":[{"id":1,"image_id":7,"category_id":0,"bbox":[1,2,3,4],"area":12,"iscrowd":0},)"
      R"({"id":2,"image_id":8,"category_id":0,"bbox":[5,6,7,8],"area":56,"iscrowd":0}],)"
      R"("categories":[{"id":0,"name":"a"}]})";
  { std::ofstream(folder->catalog) << coco; }
  shell->realParse = true;
  shell->parseDataset(folder->catalog, false, nullptr);
  pumpUntil([&] { return shell->dataset && !shell->progress; });
  ASSERT_EQ(shell->dataset->getFileCount(), 2);

  auto open = std::make_shared<std::atomic<bool>>(false);
  DirectoryScanner::listFolder = [open](const std::string& path) {
    if (path.find("/late") != std::string::npos)
      while (!*open) nme::Sys::sleep(0.01);
    return DirectoryScanner::listFileSystem(path);
  };
  shell->onRescanDataset();
  pumpUntil([&] { return shell->dataset->getFileCount() == 1; });
  answer("Cancel");
  shell->onSave();
  EXPECT_TRUE(traced("Catalog not written, the scan of its folder has not ended: " + folder->catalog));
  EXPECT_EQ(readFile(folder->catalog), coco) << "the labels of the photograph not walked yet stay";
  *open = true;
  pumpUntil([&] { return shell->scanner == nullptr; });
  DirectoryScanner::resetStatics();
  ASSERT_EQ(shell->dataset->getFileCount(), 2);
  shell->onSave();
  const std::string saved = readFile(folder->catalog);
  EXPECT_NE(saved.find("late/c1.jpg"), std::string::npos);
  EXPECT_NE(corvane::json::stringify(hostrt::getField(corvane::json::parse(saved), "annotations")).find("[5,6,7,8]"),
            std::string::npos)
      << "written once the scan has ended, with every label";
}

TEST_F(ShellDatasetTest, ReadingACatalogPausesTheImageCacheBehindTheShellsDialog) {
  build(categories({"a"}));
  makeFolder(2);
  auto& seams = Dataset::catalogSeams();
  std::vector<std::string> seen;
  seams.pauseCache = [&] { seen.push_back(std::string("pause, dialog ") + (shell->progress ? "shown" : "none")); };
  seams.resumeCache = [&] { seen.push_back(std::string("resume, dialog ") + (shell->progress ? "shown" : "none")); };
  shell->realParse = true;
  shell->parseDataset(folder->catalog, false, nullptr);
  ASSERT_TRUE(shell->progress);
  EXPECT_EQ(shell->progress->dialog()->title(), "Reading Dataset");
  pumpUntil([&] { return shell->dataset != nullptr; });
  EXPECT_EQ(seen, (std::vector<std::string>{"pause, dialog shown", "resume, dialog shown"}));
  EXPECT_FALSE(shell->progress) << "closed after the cache resumed";
}

// A catalog with neither "files" nor "images" (what an empty dataset
// writes) opens nothing: the status line names it and why, and the open
// dataset and image stay.  Taken for a cancel, it was only traced
// "Cancelled", and Open Dataset (or the program started on the catalog)
// showed nothing and said nothing.  Cancel in "Reading Dataset" is the
// user's own: only traced, the status line left as it was.
TEST_F(ShellDatasetTest, AnEmptyCatalogIsNamedInTheStatusLineAndACancelIsOnlyTraced) {
  makeDataset(2);
  open(1);
  const auto before = shell->dataset;
  shell->realParse = true;

  std::filesystem::path none = std::filesystem::path(folder->folder()) / "none.crvs";
  { std::ofstream(none) << R"({"remote":{"type":"local"}})"; }
  shell->parseDataset(none.string(), false, nullptr);
  const std::string named = "Could not open dataset: " + none.string() + ":No images found.";
  pumpUntil([&] { return traced(named); });
  EXPECT_EQ(shell->statusBar()->getText(), named);
  EXPECT_FALSE(traced("Cancelled"));
  EXPECT_EQ(shell->dataset, before);
  EXPECT_EQ(openIndex(), 1);

  // Cancel in "Reading Dataset" while the tree is built.
  traces.clear();
  shell->updateStatus();
  const std::string hint = shell->statusBar()->getText();
  auto other = std::make_unique<pndtest::DatasetFolder>(
      std::vector<pndtest::SourceSpec>{{.name = "g0"}, {.name = "g1"}, {.name = "g2"}});
  std::atomic<bool> cancelled{false};
  Dataset::catalogSeams().beforeEntry = [&] {
    for (int i = 0; i < 500 && !cancelled; ++i) nme::Sys::sleep(0.01);
  };
  shell->parseDataset(other->catalog, false, nullptr);
  ASSERT_TRUE(shell->progress);
  answer("Cancel");
  cancelled = true;
  pumpUntil([&] { return traced("Cancelled"); });
  EXPECT_EQ(shell->statusBar()->getText(), hint);
  EXPECT_FALSE(traced("Could not open dataset: "));
  EXPECT_EQ(shell->dataset, before);
  EXPECT_EQ(openIndex(), 1);
}

TEST_F(ShellDatasetTest, AnEmptyDatasetOpensNoImage) {
  makeDataset(1);
  open(0);
  pndtest::TempFolder empty;
  shell->setDataset(Dataset::create(empty.path() + "/catalog.crvs"), false);
  EXPECT_EQ(shell->dataset->getFileCount(), 0);
  EXPECT_FALSE(shell->project) << "the open image is dropped and none opened";
  EXPECT_TRUE(shell->srcView->rows() ? shell->srcView->rows()->empty() : true);

  // Scanning an empty folder: the scan ends without a first image.
  shell->doScanOrRescan(empty.path(), nullptr, true);
  pumpUntil([&] { return shell->scanner == nullptr; });
  EXPECT_EQ(shell->dataset->getFileCount(), 0);
  EXPECT_FALSE(shell->project);
}

TEST_F(ShellDatasetTest, RescanKeepsAnEditedImageOpenUntilTheFirstImageAsks) {
  readCatalogOf(2);
  ASSERT_TRUE(shell->project);
  shell->project->addPoint(std::make_shared<nme::Point>(5, 5));
  const auto edited = shell->project;
  shell->onRescanDataset();
  EXPECT_EQ(shell->project, edited) << "the scan starts at once; the image stays";
  ASSERT_TRUE(shell->scanner);
  // The scan's first image asks about the unsaved edits.
  pumpUntil([&] { return question().size() > 0 && question().front() == "Close Existing Project"; });
  EXPECT_EQ(shell->project, edited);
  answer("Discard Changes");
  pumpUntil([&] { return shell->scanner == nullptr; });
  ASSERT_TRUE(shell->project);
  EXPECT_NE(shell->project, edited);
  EXPECT_EQ(shell->project->sourceInfo, shell->dataset->getFirst());
}

// The rescan's new source for the edited image is read from disk before
// the question is answered: after "Save Changes" it shows the saved edit,
// and a later save of it keeps that edit.
TEST_F(ShellDatasetTest, EditsSavedWhenARescanAsksAreShownAndKeptByTheRescannedImage) {
  SourceInfo::dataPathExt = ".crv";  // the label files beside the images
  readCatalogOf(2);
  ASSERT_TRUE(shell->project);
  const int before = shell->project->sourceInfo->getCount();
  addPoint();
  shell->onRescanDataset();
  pumpUntil([&] { return question().size() > 0 && question().front() == "Close Existing Project"; });
  answer("Save Changes");
  pumpUntil([&] { return shell->scanner == nullptr; });
  ASSERT_TRUE(shell->project);
  ASSERT_EQ(shell->project->sourceInfo, shell->dataset->getFirst());
  EXPECT_EQ(shell->project->sourceInfo->getCount(), before + 1) << "the saved edit is shown";
  addPoint();
  shell->onSave();
  EXPECT_EQ(shell->project->sourceInfo->loadNewData()->points->size(), size_t(before + 2))
      << "both edits are in the label file";
}

// A folder scan delivers its images in batches, and under load the first
// image opens before the last batch arrives.  Each later batch hands the
// dataset to the browser again: the open image stays the browser's current
// one, so "next" opens the second image (not the first one again), and a
// rescan's new sources leave no stale current one behind.
TEST_F(ShellDatasetTest, AScansLaterBatchKeepsTheOpenImageCurrentSoNextGoesOn) {
  makeDataset(3);
  const std::vector<std::string> images = folder->images;
  // The first batch holds one image: the list rebuilt, then that image opened.
  dataset->clearFiles();
  dataset->root->add(SourceInfo::create({.dataset = dataset, .parent = dataset->root, .imageName = images[0]}));
  shell->onScanProgress();
  shell->onScanFirst();
  ASSERT_EQ(openIndex(), 0);
  ASSERT_EQ(currentIndex(), 0);
  // The later batch: the other two.
  for (size_t i = 1; i < images.size(); ++i)
    dataset->root->add(SourceInfo::create({.dataset = dataset, .parent = dataset->root, .imageName = images[i]}));
  shell->onScanProgress();
  ASSERT_EQ(dataset->getFileCount(), 3);
  EXPECT_EQ(currentIndex(), 0) << "the open image stays current";
  shell->onNext();
  EXPECT_EQ(openIndex(), 1);
  EXPECT_EQ(currentIndex(), 1);

  // A rescan replaces every source: the old current one is not kept.
  const SourceInfoRef previous = shell->srcView->current();
  dataset->clearFiles();
  for (const std::string& image : images)
    dataset->root->add(SourceInfo::create({.dataset = dataset, .parent = dataset->root, .imageName = image}));
  shell->onScanProgress();
  EXPECT_FALSE(shell->srcView->current());
  EXPECT_NE(source(1), previous);
}

TEST_F(ShellDatasetTest, TheSameCatalogAgainReplacesTheOpenDatasetSavingItWhenDirty) {
  readCatalogOf(2);
  const auto first = shell->dataset;
  first->setDirty();
  shell->parseDataset(folder->catalog, false, nullptr);
  pumpUntil([&] { return shell->dataset != first; });
  EXPECT_EQ(shell->dataset->filename, folder->catalog);
  EXPECT_EQ(shell->dataset->getFileCount(), 2);
  EXPECT_FALSE(first->isDirty()) << "the old dataset was saved as it closed";
  EXPECT_FALSE(first->root) << "and its tree released";
  ASSERT_TRUE(shell->project);
  EXPECT_EQ(shell->project->sourceInfo, shell->dataset->getFirst());
}

// A label file cut short (it reads as nothing) under an image the catalog
// records as good with class "queen": opening the image, then closing the
// dataset or saving without an edit, leaves both in the catalog and writes
// them into the new label file, the damaged one kept beside it.
TEST_F(ShellDatasetTest, ADamagedLabelFileKeepsTheStatusAndClassTheCatalogRecorded) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "File > Save" : "dataset closed");
    if (!shell) build(categories({"a"}));
    folder = std::make_unique<pndtest::DatasetFolder>(
        std::vector<pndtest::SourceSpec>{{.name = "f0", .status = Data::StatusGood}, {.name = "f1"}});
    std::string catalog = readFile(folder->catalog);
    catalog.replace(catalog.find("\"count\""), 0, "\"imageClass\": \"queen\",\n   ");
    { std::ofstream(folder->catalog) << catalog; }
    const std::string damaged = "{\n \"points\": [\n  {\n   \"t\": 0,\n   \"x\": 10,\n   \"y\": 12\n  }\n ],\n \"sta";
    { std::ofstream(folder->labelFiles[0]) << damaged; }
    shell->realParse = true;
    shell->parseDataset(folder->catalog, false, nullptr);
    pumpUntil([&] { return shell->dataset && shell->project; });
    ASSERT_EQ(shell->project->sourceInfo->name(), "f0") << "the first image is open";
    if (save)
      shell->onSave();
    else
      shell->setDataset(nullptr, false, nullptr);
    const hostrt::Dyn files = hostrt::getField(corvane::json::parse(readFile(folder->catalog)), "files");
    ASSERT_TRUE(hostrt::as<hostrt::ValueArray>(files));
    const hostrt::Dyn entry = hostrt::as<hostrt::ValueArray>(files)->at(0);
    EXPECT_EQ(hostrt::getFieldNumber(entry, "status"), Data::StatusGood);
    EXPECT_EQ(hostrt::toText(hostrt::getField(entry, "imageClass")), "queen");
    if (save) {
      EXPECT_EQ(readFile(folder->labelFiles[0] + ".bak"), damaged);
      const hostrt::Dyn written = corvane::json::parse(readFile(folder->labelFiles[0]));
      EXPECT_EQ(hostrt::getFieldNumber(written, "status"), Data::StatusGood);
      EXPECT_EQ(hostrt::toText(hostrt::getField(written, "imageClass")), "queen");
    }
    shell->setDataset(nullptr, false, nullptr);
  }
}

}  // namespace
}  // namespace pnd::testing
