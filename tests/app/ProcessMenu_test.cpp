// The Process menu on the application itself: its items in order after the
// shell's menus (the shell's snapshot for this application), and each item
// reaching its command.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/MenuTesting.h"
#include "platform/gm2d/TextInput.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "pnd/BatchProcess.h"
#include "pnd/BitmapManager.h"
#include "pnd/NNUtils.h"
#include "pnd/browser/SourceTile.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/geom/Circle.h"
#include "tessel/host/Tqx.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const processMenu =
    "Process\n"
    "  Select Tray Rectangle\n"
    "  Run Detector  icon 16x16  #lightning.png\n"
    "  Detect Tray\n"
    "  ----\n"
    "  Batch Process\n"
    "  Batch Reprocess\n"
    "  ----\n"
    "  Test Model - Current Frame\n"
    "  Clear Tests - Current Frame\n"
    "  Test Model - Batch\n"
    "  Clear Tests - Batch\n"
    "  ----\n"
    "  CPU Mode  [ ]\n"
    "  ----\n"
    "  Export Results\n";

class ProcessMenuTest : public DetectorTest {
 protected:
  // Pumps until the batch run has ended and nothing is queued (20 s at most).
  bool waitForBatch() {
    return pumpUntil([&] { return !app->batchProcess && nme::pendingMainThreadJobs() == 0; });
  }
  // A photograph with a frame and one cell at (200, 200), under each name.
  static std::vector<Photo> framedPhotos(std::initializer_list<const char*> names) {
    std::vector<Photo> photos;
    for (const char* name : names)
      photos.push_back({.name = name, .width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400),
                        .cells = {{200, 200}}});
    return photos;
  }
};

TEST_F(ProcessMenuTest, TheShellsMenusForThisApplicationThenProcess) {
  // The shell's snapshot for this application's switches, without "Show
  // Text Labels" (this application answers that it has none) and with its
  // own Process menu.
  std::string expected = readText(std::string(SHELL_MENUS) + "/brood.txt");
  const std::string showText = "  Show Text Labels  [T]  [x]\n";
  ASSERT_NE(expected.find(showText), std::string::npos);
  expected.erase(expected.find(showText), showText.size());
  expected = expected.substr(0, expected.find("Process\n")) + processMenu;
  EXPECT_EQ(gm2d::describeMenus(bar()), expected);
  // Nothing is ever disabled.
  for (const auto& item : bar().menus().back()->items()) EXPECT_TRUE(item->enabled) << item->text;
}

TEST_F(ProcessMenuTest, WithoutAnImageTheDetectorItemsDoNothing) {
  EXPECT_NO_THROW(bar().invoke("Process/Run Detector"));
  EXPECT_NO_THROW(bar().invoke("Process/Detect Tray"));
  EXPECT_NO_THROW(bar().invoke("Process/Clear Tests - Current Frame"));
  EXPECT_FALSE(corvane::NN::crvModel);
  EXPECT_FALSE(gm2d::currentDialog());
}

TEST_F(ProcessMenuTest, TheItemsReachTheirCommands) {
  const std::vector<std::pair<int, int>> cells{{200, 200}, {500, 300}};
  showPhotos({{.name = "p", .width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400), .cells = cells}});
  auto project = open(0);
  ASSERT_TRUE(project);

  bar().invoke("Process/Detect Tray");
  EXPECT_EQ(undoNames(*project), std::vector<std::string>{"Set processing rect"});
  bar().invoke("Process/Run Detector");
  EXPECT_EQ(project->data->points->size(), cells.size());
  bar().invoke("Process/Select Tray Rectangle");
  EXPECT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmDigitizeRect);

  app->totalTest = app->totalErr = 5;
  bar().invoke("Process/Test Model - Current Frame");
  EXPECT_EQ(undoNames(*project).back(), "Set data");
  EXPECT_EQ(app->totalTest, 2);
  ASSERT_TRUE(project->data->textPoints);
  EXPECT_TRUE(project->data->textPoints->empty()) << "the detections match the points";
  project->addText(std::make_shared<pnd::TextPoint>(1, 1, "extra", corvane::Corvane::EXTRA));
  bar().invoke("Process/Clear Tests - Current Frame");
  ASSERT_TRUE(pumpUntil([&] { return !app->progress && undoNames(*project).back() == "Clear Text"; }));
  EXPECT_FALSE(project->data->textPoints);
  EXPECT_EQ(project->data->points->size(), cells.size()) << "the points stay";
}

TEST_F(ProcessMenuTest, SelectTrayRectangleThenADragSetsTheAreaTheDetectorSearches) {
  // Cells on both halves; the dragged rectangle holds only the left ones.
  const std::vector<std::pair<int, int>> left{{150, 200}, {300, 400}}, right{{900, 300}};
  Photo photo{.name = "drag", .cells = left};
  photo.cells.insert(photo.cells.end(), right.begin(), right.end());
  showPhotos({photo});
  auto project = open(0);
  ASSERT_TRUE(project);
  host->step();
  // The tool bar shows the mode the command leaves the view in.
  auto pressed = [&] {
    std::vector<std::string> names;
    for (const auto& t : app->toolbar->tools())
      if (auto b = std::dynamic_pointer_cast<gm2d::Button>(t); b && b->isToggled()) names.push_back(b->name);
    return names;
  };
  ASSERT_EQ(pressed(), std::vector<std::string>{"Create label"});
  bar().invoke("Process/Select Tray Rectangle");
  EXPECT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmDigitizeRect);
  EXPECT_EQ(pressed(), std::vector<std::string>{"Processing rectangle"});
  const nme::Point from = app->view->trans->projectToGlobal(nme::Point(100, 100));
  const nme::Point to = app->view->trans->projectToGlobal(nme::Point(600, 600));
  host->mouse("mouseDown", from.x, from.y);
  host->mouse("mouseMove", (from.x + to.x) / 2, (from.y + to.y) / 2);
  host->mouse("mouseMove", to.x, to.y);
  host->mouse("mouseUp", to.x, to.y);
  ASSERT_TRUE(project->get_processRect());
  const nme::Rectangle r = *project->get_processRect();
  // The drag is in stage pixels: good to about one image pixel per stage
  // pixel at this zoom.
  const double tolerance = 1200.0 / app->view->viewWidth + 1;
  EXPECT_NEAR(r.x, 100, tolerance);
  EXPECT_NEAR(r.right(), 600, tolerance);
  bar().invoke("Process/Run Detector");
  EXPECT_TRUE(sameCells(*project->data->points, left, 2));
}

TEST_F(ProcessMenuTest, ClearTestsBatchClearsEveryLabelFile) {
  showPhotos({{.name = "a"}, {.name = "b"}});
  for (int i : {0, 1}) {
    auto d = source(i)->loadData();
    d->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(5, 5)});
    d->pointTypes = std::make_shared<pnd::IntList>(1, 0);
    d->textPoints = std::make_shared<pnd::TextPointList>(
        pnd::TextPointList{std::make_shared<pnd::TextPoint>(9, 9, "missing", corvane::Corvane::MISSING)});
    source(i)->saveData();
  }
  bar().invoke("Process/Clear Tests - Batch");
  ASSERT_TRUE(gm2d::testing::press("Ok"));  // "Apply to 2 items?"
  ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
  for (int i : {0, 1}) {
    const auto stored = pnd::Data::fromJson(source(i)->getDataPath());
    EXPECT_TRUE(!stored->textPoints || stored->textPoints->empty()) << i;
    EXPECT_EQ(stored->points->size(), 1u) << i;
  }
}

TEST_F(ProcessMenuTest, ExportResultsWithoutADataset) {
  bar().invoke("Process/Export Results");
  auto dialog = gm2d::currentDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), "Export");
}

TEST_F(ProcessMenuTest, BatchItemsReadTheWorkerLimitWhenChosen) {
  showPhotos(framedPhotos({"a", "b", "c"}));
  // A back end chosen after the menu was built: the run takes the pool's
  // worker count (at most one per source).
  pnd::NNUtils::setAccelerator(std::make_shared<tessel::Accelerator>());
  const int limit = std::min(3, tessel::Tqx::getNativeThreadCount());
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(app->batchProcess);
  EXPECT_EQ(app->batchProcess->getThreadCount(), limit);
  ASSERT_TRUE(waitForBatch());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(source(i)->get_status(), pnd::Data::StatusUnverified);

  // Nothing left unprocessed; Reprocess takes every source not good or bad.
  pnd::NNUtils::setAccelerator(nullptr);
  source(1)->set_status(pnd::Data::StatusGood);
  bar().invoke("Process/Batch Reprocess");
  ASSERT_TRUE(app->batchProcess);
  EXPECT_EQ(app->batchProcess->getThreadCount(), 1);
  ASSERT_TRUE(waitForBatch());
  EXPECT_EQ(source(1)->get_status(), pnd::Data::StatusGood);
}

// The two readers of label files held before they read one (the label
// loader, and the image cache with each thumbnail), as they are for a while
// after a large folder is shown; let go (and waited for) at the end.
struct HeldLabelReaders {
  std::atomic<bool> release{false};
  HeldLabelReaders() {
    pnd::BitmapManager::pause();
    pnd::DataScanner::beforeRead = [this](const pnd::SourceRef&) {
      for (int i = 0; i < 20000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  ~HeldLabelReaders() {
    release = true;
    pnd::DataScanner::waitUntilIdle(20);
    pnd::DataScanner::beforeRead = nullptr;
    pnd::BitmapManager::resume();
  }
};

// "Batch Process" chosen before the label loader has read the images'
// label files, so their status is still unknown and both are listed: the
// file marked good holds hand-checked labels and stays as it was; the one
// not yet processed takes the detections.
TEST_F(ProcessMenuTest, BatchProcessKeepsALabelFileMarkedGoodThatWasNotYetRead) {
  HeldLabelReaders readers;
  showPhotos(framedPhotos({"checked", "fresh"}));
  for (int i : {0, 1}) {
    pnd::Data hand;
    hand.status = i == 0 ? pnd::Data::StatusGood : pnd::Data::StatusUnprocessed;
    hand.points = std::make_shared<pnd::PointList>(
        pnd::PointList{std::make_shared<nme::Point>(200, 200), std::make_shared<nme::Point>(700, 600)});
    hand.pointTypes = std::make_shared<pnd::IntList>(2, 0);
    ASSERT_TRUE(hand.save(source(i)->getDataPath(), std::nullopt, nullptr));
  }
  ASSERT_EQ(source(0)->get_status(), pnd::Data::StatusUnknown);
  const std::string handChecked = readText(source(0)->getDataPath());
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(waitForBatch());
  EXPECT_EQ(readText(source(0)->getDataPath()), handChecked);
  EXPECT_EQ(source(0)->get_status(), pnd::Data::StatusGood);
  const auto detected = pnd::Data::fromJson(source(1)->getDataPath());
  EXPECT_EQ(detected->status, pnd::Data::StatusUnverified);
  ASSERT_TRUE(detected->points);
  EXPECT_EQ(detected->points->size(), 1u);
}

// "Batch Reprocess" over images whose hand labels are not marked good or
// bad, in the browser's order: a photograph that cannot be read (cut short,
// or not an image at all) is reported and its label file stays as it was;
// the others take the detections.
TEST_F(ProcessMenuTest, BatchReprocessLeavesTheLabelsOfAnUnreadablePhotograph) {
  const std::vector<Photo> photos = framedPhotos({"a", "cut", "noise", "d"});
  const Photo& photo = photos[0];
  showPhotos(photos);
  std::vector<std::string> before(4);
  for (int i = 0; i < 4; ++i) {
    auto d = source(i)->loadData();
    d->status = pnd::Data::StatusUnverified;
    d->points = std::make_shared<pnd::PointList>(
        pnd::PointList{std::make_shared<nme::Point>(700, 600), std::make_shared<nme::Point>(710, 600)});
    d->pointTypes = std::make_shared<pnd::IntList>(2, 0);
    ASSERT_TRUE(source(i)->saveData());
    before[size_t(i)] = readText(source(i)->getDataPath());
  }
  const std::string cut = source(1)->getImagePath();
  const std::string whole = readText(cut);
  { std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 3); }
  { std::ofstream(source(2)->getImagePath(), std::ios::binary | std::ios::trunc) << "not a photograph"; }
  bar().invoke("Process/Batch Reprocess");
  ASSERT_TRUE(waitForBatch());
  EXPECT_EQ(tracedStarting("Error in batch: ").size(), 2u);
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(readText(source(i)->getDataPath()), before[size_t(i)]);
    ASSERT_TRUE(source(i)->data());
    EXPECT_EQ(source(i)->data()->points->size(), 2u);
  }
  for (int i : {0, 3}) {
    SCOPED_TRACE(i);
    const auto detected = pnd::Data::fromJson(source(i)->getDataPath());
    ASSERT_TRUE(detected->points);
    EXPECT_TRUE(sameCells(*detected->points, photo.cells, 1.5));
  }
}

// A catalog behind its label files: the program ended without writing it
// after an image was marked good, so it still says "unprocessed" and
// "Batch Process" lists the image.  The label file marks it good: it keeps
// its hand labels; the image the catalog rightly lists takes the detections.
// (The label file bears a time before the catalog's, as one put back from
// a copy may, so the open does not read it again.)
TEST_F(ProcessMenuTest, BatchProcessKeepsALabelFileMarkedGoodSinceTheCatalogWasWritten) {
  const Photo photo = framedPhotos({""})[0];
  // Named so that the image opened with the dataset, the first, is the
  // fresh one.
  const pndtest::DatasetFolder folder({{.name = "a-fresh"}, {.name = "b-checked", .points = {{700, 600}, {710, 600}}}},
                                      {.imageFormat = "png"});
  for (const std::string& image : folder.images) {
    auto b = nme::BitmapData::create(photo.width, photo.height, false, 0xFF000000u);
    b->fillRect(photo.green, 0xFF00FF00u);
    b->setPixel32(200, 200, 0xFFFF0000u);
    b->save(image, "png");
  }
  auto marked = pnd::Data::fromJson(folder.labelFiles[1]);
  ASSERT_TRUE(marked->save(folder.labelFiles[1], pnd::Data::StatusGood, nullptr));
  const std::string handChecked = readText(folder.labelFiles[1]);
  std::filesystem::last_write_time(folder.labelFiles[1], std::filesystem::last_write_time(folder.catalog) -
                                                             std::chrono::seconds(10));
  app->parseDataset(folder.catalog, false, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return app->dataset && app->dataset->getFileCount() == 2; }));
  dataset = app->dataset;
  ASSERT_EQ(source(1)->getDataPath(), folder.labelFiles[1]);
  ASSERT_EQ(source(1)->get_status(), pnd::Data::StatusUnprocessed) << "the catalog's word";
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(waitForBatch());
  EXPECT_EQ(readText(folder.labelFiles[1]), handChecked);
  EXPECT_EQ(source(1)->get_status(), pnd::Data::StatusGood);
  const auto detected = pnd::Data::fromJson(folder.labelFiles[0]);
  EXPECT_EQ(detected->status, pnd::Data::StatusUnverified);
  ASSERT_TRUE(detected->points);
  EXPECT_TRUE(sameCells(*detected->points, photo.cells, 1.5));
}

// Images checked by hand (marked good) and two of them chosen with
// Ctrl-clicks on their tiles, tagged for reprocessing from the Source menu:
// "Batch Process" then detects on exactly those two, their tiles show the
// detections' count, and the third image's label file stays as it was.
TEST_F(ProcessMenuTest, TaggedForReprocessingThenBatchProcessDetectsOnlyTheTaggedImages) {
  const std::vector<Photo> photos = framedPhotos({"a", "b", "c"});
  const Photo& photo = photos[0];
  showPhotos(photos);
  for (int i = 0; i < 3; ++i) {
    auto d = source(i)->loadData();
    d->status = pnd::Data::StatusGood;
    d->points = std::make_shared<pnd::PointList>(pnd::PointList{
        std::make_shared<nme::Point>(700, 600), std::make_shared<nme::Point>(710, 600), std::make_shared<nme::Point>(720, 600)});
    d->pointTypes = std::make_shared<pnd::IntList>(3, 0);
    ASSERT_TRUE(source(i)->saveData());
  }
  const std::string checked = readText(source(1)->getDataPath());
  host->step();
  auto tileOf = [&](int i) -> pnd::SourceTile* {
    for (const auto& [row, tile] : app->srcView->active())
      if (pnd::SourceTile* t = tile->asSourceTile(); t && t->source() == source(i)) return t;
    return nullptr;
  };
  for (int i : {0, 2}) {
    ASSERT_TRUE(tileOf(i));
    const nme::Point at = tileOf(i)->localToGlobal(nme::Point(60, 20));
    host->mouse("mouseDown", at.x, at.y, {.ctrl = true});
    host->mouse("mouseUp", at.x, at.y, {.ctrl = true});
  }
  bar().invoke("Source/Tag Selected for Reprocessing");
  ASSERT_TRUE(gm2d::testing::press("Ok"));  // "Apply to 2 items?"
  ASSERT_TRUE(pumpUntil([&] { return !app->progress && nme::pendingMainThreadJobs() == 0; }));
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(waitForBatch());
  host->step();
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    const auto detected = pnd::Data::fromJson(source(i)->getDataPath());
    EXPECT_EQ(detected->status, pnd::Data::StatusUnverified);
    ASSERT_TRUE(detected->points);
    EXPECT_TRUE(sameCells(*detected->points, photo.cells, 1.5));
    ASSERT_TRUE(tileOf(i));
    EXPECT_EQ(tileOf(i)->count->getText(), "count:1");
  }
  EXPECT_EQ(readText(source(1)->getDataPath()), checked);
  ASSERT_TRUE(tileOf(1));
  EXPECT_EQ(tileOf(1)->count->getText(), "count:3");
}

TEST_F(ProcessMenuTest, TestModelBatchWritesEverySourceAndTracesTheWholeError) {
  Photo photo{.width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400),
              .cells = {{200, 200}, {500, 300}}};
  photo.name = "one";
  Photo two = photo;
  two.name = "two";
  showPhotos({photo, two});
  // Hand labels: one point right, one wrong, on each.
  for (int i : {0, 1}) {
    auto d = source(i)->loadData();
    d->points = std::make_shared<pnd::PointList>(
        pnd::PointList{std::make_shared<nme::Point>(200, 200), std::make_shared<nme::Point>(700, 600)});
    d->pointTypes = std::make_shared<pnd::IntList>(2, 0);
  }
  app->totalTest = app->totalErr = 9;
  bar().invoke("Process/Test Model - Batch");
  ASSERT_TRUE(waitForBatch());
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::filesystem::exists(source(i)->getDataPath()));
    const auto stored = pnd::Data::fromJson(source(i)->getDataPath());
    ASSERT_TRUE(stored->textPoints);
    EXPECT_EQ(stored->textPoints->size(), 2u) << "one extra, one missing";
    EXPECT_EQ(stored->points->size(), 2u) << "the hand points stay";
  }
  EXPECT_EQ(app->totalTest, 4);
  EXPECT_EQ(app->totalErr, 0);
  ASSERT_FALSE(tracedStarting("err : ").empty());
  EXPECT_EQ(tracedStarting("err : ").back(), "err : 0");
}

// A label file that cannot be written (a full disk, a read-only folder):
// the run still writes the others and, once ended, says how many it could
// not write, instead of ending as if every result were stored.
TEST_F(ProcessMenuTest, BatchRunsNameTheLabelFilesTheyCouldNotWrite) {
  for (const char* item : {"Process/Batch Process", "Process/Test Model - Batch"}) {
    SCOPED_TRACE(item);
    showPhotos(framedPhotos({"one", "two"}));
    const std::string unwritable = source(1)->getDataPath();
    auto saved = corvane::io::testing::setReplaceHook([unwritable](const std::string& target, const std::string&) {
      if (target == unwritable) throw corvane::io::FileError("Could not write file " + target + ": disk full");
    });
    bar().invoke(item);
    const bool ended = waitForBatch();
    corvane::io::testing::setReplaceHook(saved);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(std::filesystem::exists(source(0)->getDataPath()));
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
    EXPECT_EQ(gm2d::testing::currentRows(), std::vector<std::string>{"1 label files could not be written"});
    gm2d::closeAllDialogs();
  }
}

// "Test Model - Batch" chosen again while the test runs (its dialog hidden,
// say) only shows the run: the totals still cover every photograph and the
// label file it could not write is still named at the end.
TEST_F(ProcessMenuTest, TestModelBatchChosenAgainWhileItRunsKeepsItsCounts) {
  showPhotos(framedPhotos({"one", "two", "three", "four"}));
  for (int i = 0; i < 4; ++i) {
    auto d = source(i)->loadData();
    d->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(200, 200)});
    d->pointTypes = std::make_shared<pnd::IntList>(1, 0);
  }
  // The first photograph's label file cannot be written; as its result is
  // stored the networks are held, so the run is still going when the item
  // is chosen again.
  std::unique_lock<std::recursive_mutex> networks(pnd::NNUtils::mutex, std::defer_lock);
  const std::string unwritable = source(0)->getDataPath();
  auto saved = corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
    if (target != unwritable) return;
    if (!networks.owns_lock()) networks.lock();
    throw corvane::io::FileError("Could not write file " + target + ": disk full");
  });
  bar().invoke("Process/Test Model - Batch");
  auto run = app->batchProcess;
  ASSERT_TRUE(run);
  ASSERT_TRUE(pumpUntil([&] { return networks.owns_lock(); }));
  EXPECT_FALSE(run->isFinished());
  bar().invoke("Process/Test Model - Batch");
  EXPECT_EQ(app->batchProcess, run) << "only shown again";
  networks.unlock();
  const bool ended = waitForBatch();
  corvane::io::testing::setReplaceHook(saved);
  ASSERT_TRUE(ended);
  EXPECT_EQ(run->getCompleted(), 4);
  EXPECT_EQ(app->totalTest, 4);
  EXPECT_EQ(app->totalErr, 0);
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
  EXPECT_EQ(gm2d::testing::currentRows(), std::vector<std::string>{"1 label files could not be written"});
}

// "Test Model - Current Frame" chosen while "Test Model - Batch" runs (its
// dialog hidden): the open photograph's comparison is traced on its own,
// and the run's totals still cover exactly the photographs the run tested.
// The open photograph, its labels replaced by the frame's outcome and not
// saved, keeps them: the run passes it over.
TEST_F(ProcessMenuTest, ACurrentFrameTestDuringABatchTestLeavesTheRunsTotals) {
  showPhotos(framedPhotos({"one", "two", "three", "four"}));
  for (int i = 0; i < 4; ++i) {
    auto d = source(i)->loadData();
    d->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(200, 200)});
    if (i == 3) d->points->push_back(std::make_shared<nme::Point>(700, 600));  // one point the detector misses
    d->pointTypes = std::make_shared<pnd::IntList>(d->points->size(), 0);
  }
  ASSERT_TRUE(open(3));
  // As the first result is stored the networks are held on the main
  // thread, so the run is still going when the current frame is tested.
  std::unique_lock<std::recursive_mutex> networks(pnd::NNUtils::mutex, std::defer_lock);
  const std::string first = source(0)->getDataPath();
  auto saved = corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
    if (target == first && !networks.owns_lock()) networks.lock();
  });
  bar().invoke("Process/Test Model - Batch");
  auto run = app->batchProcess;
  ASSERT_TRUE(run);
  ASSERT_TRUE(gm2d::testing::press("Hide"));
  ASSERT_TRUE(pumpUntil([&] { return networks.owns_lock() && nme::pendingMainThreadJobs() == 0; }));
  EXPECT_FALSE(run->isFinished());
  EXPECT_EQ(app->totalTest, 1);
  bar().invoke("Process/Test Model - Current Frame");
  EXPECT_EQ(undoNames(*app->project), std::vector<std::string>{"Set data"});
  EXPECT_EQ(tracedStarting("err : ").back(), "err : 0.5") << "the open photograph: 2 hand points, 1 found";
  networks.unlock();
  const bool ended = waitForBatch();
  corvane::io::testing::setReplaceHook(saved);
  ASSERT_TRUE(ended);
  EXPECT_EQ(app->totalTest, 3) << "the three photographs the run tested";
  EXPECT_EQ(app->totalErr, 0);
  EXPECT_EQ(tracedStarting("err : ").back(), "err : 0");
}

// A label file cut short reads as the part before the cut: the batch test
// leaves it as it is (no fragment with markers written over it) and tests
// the other photograph.
TEST_F(ProcessMenuTest, TestModelBatchLeavesADamagedLabelFileAsItIs) {
  showPhotos(framedPhotos({"one", "two"}));
  for (int i : {0, 1}) {
    auto d = source(i)->loadData();
    d->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(200, 200)});
    d->pointTypes = std::make_shared<pnd::IntList>(1, 0);
    ASSERT_TRUE(source(i)->saveData(false));
  }
  const std::string path = source(1)->getDataPath();
  std::string text = readText(path);
  text.resize(text.size() / 2);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  source(1)->clearData();
  bar().invoke("Process/Test Model - Batch");
  ASSERT_TRUE(waitForBatch());
  EXPECT_EQ(readText(path), text);
  EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
  EXPECT_FALSE(tracedStarting("No data for two").empty());
  const auto tested = pnd::Data::fromJson(source(0)->getDataPath());
  EXPECT_TRUE(!tested->textPoints || tested->textPoints->empty()) << "the one cell found where the hand put it";
  EXPECT_EQ(app->totalTest, 1);
}

TEST_F(ProcessMenuTest, TestModelBatchWithoutADatasetHasNothingToDo) {
  bar().invoke("Process/Test Model - Batch");
  ASSERT_TRUE(waitForBatch());
  auto dialog = gm2d::currentDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), "Batch Process");
}

// A network file the model reader refuses (here cut off in the middle):
// the commands that need it show the failure dialog naming that network,
// and change nothing: the open image keeps its points, gets no processing
// rectangle and no undo step, no run starts and the label file stays as it
// was.  Every batch job locates the frame first, so without a frame locator
// the batch items start no run that would fail on every image.  With whole
// networks again the detector works.
TEST_F(ProcessMenuTest, ADamagedNetworkIsNamedAndChangesNothing) {
  showPhotos(framedPhotos({"a"}));
  {
    auto d = source(0)->loadData();
    d->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(700, 600)});
    d->pointTypes = std::make_shared<pnd::IntList>(1, 0);
    ASSERT_TRUE(source(0)->saveData());
  }
  const std::string labels = readText(source(0)->getDataPath());
  pndtest::TempFolder folder;
  const std::string cells = std::string(NN_TEST_DATA) + "/peaks.tsx", frame = std::string(NN_TEST_DATA) + "/frame.tsx";
  auto damagedCopy = [&](const std::string& path, const std::string& name) {
    const std::string whole = readText(path), out = folder.path() + "/" + name;
    std::ofstream(out, std::ios::binary) << whole.substr(0, whole.size() / 2);
    return out;
  };
  const std::string damagedCells = damagedCopy(cells, "cells.tsx"), damagedFrame = damagedCopy(frame, "frame.tsx");
  const struct {
    std::string cellFile, trayFile, named;
    std::vector<const char*> items;
  } cases[] = {{damagedCells, frame, damagedCells, {"Process/Run Detector", "Process/Batch Process"}},
               {cells, damagedFrame, damagedFrame,
                {"Process/Run Detector", "Process/Detect Tray", "Process/Batch Process", "Process/Batch Reprocess",
                 "Process/Test Model - Batch"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    corvane::NN::nnFilename = c.cellFile;
    corvane::NN::nnTrayName = c.trayFile;
    corvane::NN::crvModel.reset();
    corvane::NN::trayModel.reset();
    corvane::NN::currentAccelerator.reset();
    app->projectClose();
    auto project = open(0);
    ASSERT_TRUE(project);
    for (const char* item : c.items) {
      SCOPED_TRACE(item);
      bar().invoke(item);
      EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
      const auto rows = gm2d::testing::currentRows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find("\nNN - could not build network " + c.named + ": "), std::string::npos) << rows[0];
      ASSERT_TRUE(gm2d::testing::press(" Ok "));
      EXPECT_FALSE(app->batchProcess);
      EXPECT_EQ(rounded(*project->data->points), (std::vector<std::pair<int, int>>{{700, 600}}));
      EXPECT_FALSE(project->get_processRect());
      EXPECT_TRUE(undoNames(*project).empty());
      EXPECT_EQ(readText(source(0)->getDataPath()), labels);
    }
  }
  useFixtureNetworks();
  bar().invoke("Process/Run Detector");
  EXPECT_FALSE(gm2d::currentDialog());
  EXPECT_EQ(rounded(*app->project->data->points), (std::vector<std::pair<int, int>>{{200, 200}}));
}

// File > Load where the platform has no multi-image dialog: the toolkit's
// open dialog hands over the chosen photograph's bytes, and the photograph
// opens in a dataset of its own.  "Run Detector" on it finds its cells, as
// on a photograph opened from the browser.
TEST_F(ProcessMenuTest, RunDetectorOnAPhotographOpenedThroughTheLoadDialog) {
  const Photo photo = framedPhotos({"loaded"})[0];
  showPhotos({photo});
  auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  dialogs->refuseImages = true;
  nme::setFileDialogProvider(dialogs);
  app->defaultLoadPath = images->path();
  bar().invoke("File/Load");
  auto dialog = gm2d::currentDialog();
  ASSERT_TRUE(dialog);
  ASSERT_EQ(dialog->title(), "Load Image");
  auto name = std::dynamic_pointer_cast<gm2d::TextInput>(dialog->pane()->findById("name"));
  ASSERT_TRUE(name);
  name->setText("loaded.png");
  ASSERT_TRUE(gm2d::testing::press("Open"));
  ASSERT_TRUE(app->project && app->project->image);
  ASSERT_NE(app->dataset, dataset) << "a dataset of its own";
  bar().invoke("Process/Run Detector");
  EXPECT_FALSE(gm2d::currentDialog()) << gm2d::testing::currentTitle();
  ASSERT_TRUE(app->project->data->points);
  EXPECT_TRUE(sameCells(*app->project->data->points, photo.cells, 1.5));
  EXPECT_EQ(app->countField->text, "1");
}

// A photograph shown from the image cache, where another source of the
// same file put it (File > Load of a photograph of the open dataset, a
// dataset opened again), before its own size is learnt: "Run Detector"
// failed with "No working image for" it, the photograph in plain view.
// The photograph shown gives its source the size.
TEST_F(ProcessMenuTest, RunDetectorOnAPhotographTheCacheHeldForAnotherSource) {
  const Photo photo = framedPhotos({"again"})[0];
  showPhotos({photo});
  ASSERT_TRUE(open(0));
  pnd::BitmapManager::pause();  // no thumbnail load learns the size first
  auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  dialogs->answers.push_back(std::vector<std::string>{source(0)->getImagePath()});
  nme::setFileDialogProvider(dialogs);
  bar().invoke("File/Load");
  ASSERT_NE(app->dataset, dataset) << "a dataset of the loaded photograph";
  ASSERT_TRUE(app->project && app->project->image);
  EXPECT_EQ(app->project->sourceInfo->srcWidth.load(), photo.width);
  EXPECT_EQ(app->project->sourceInfo->srcHeight.load(), photo.height);
  bar().invoke("Process/Run Detector");
  EXPECT_FALSE(gm2d::currentDialog()) << ::testing::PrintToString(gm2d::testing::currentRows());
  gm2d::closeAllDialogs();
  pnd::BitmapManager::resume();
  ASSERT_TRUE(app->project->data->points);
  EXPECT_TRUE(sameCells(*app->project->data->points, photo.cells, 1.5));
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// A label file written elsewhere may hold a processing area with nothing in
// it (a rectangle of no width or height, or turned inside out; a circle of
// no radius; numbers beyond the range).  "Run Detector" says which area is
// empty, where the photograph plainly shows, and changes nothing: the
// points, the area, the status, the undo history and the label file stay.
TEST_F(ProcessMenuTest, RunDetectorNamesAnEmptyProcessingArea) {
  showPhotos(framedPhotos({"marked"}));
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::optional<nme::Rectangle> rect;
    std::optional<pnd::Circle> circle;
    std::string said;
  } cases[] = {
      {"no width", nme::Rectangle(100, 100, 0, 300), std::nullopt, "The processing rectangle of marked is empty"},
      {"no size", nme::Rectangle(100, 100, 0, 0), std::nullopt, "The processing rectangle of marked is empty"},
      {"inside out", nme::Rectangle(500, 500, -300, -200), std::nullopt, "The processing rectangle of marked is empty"},
      {"beyond the numbers", nme::Rectangle(100, 100, inf, 300), std::nullopt,
       "The processing rectangle of marked is empty"},
      {"circle of no radius", std::nullopt, pnd::Circle(300, 300, 300, 300), "The processing circle of marked is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->projectClose();
    {
      auto d = source(0)->loadData();
      d->status = pnd::Data::StatusGood;
      d->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(700, 600)});
      d->pointTypes = std::make_shared<pnd::IntList>(1, 0);
      d->rects.reset();
      d->circles.reset();
      if (c.rect) d->set_mainRect(std::make_shared<nme::Rectangle>(*c.rect));
      if (c.circle) d->set_mainCircle(std::make_shared<pnd::Circle>(*c.circle));
      ASSERT_TRUE(source(0)->saveData());
    }
    const std::string labels = readText(source(0)->getDataPath());
    auto project = open(0);
    ASSERT_TRUE(project && project->image);
    bar().invoke("Process/Run Detector");
    EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
    const auto rows = gm2d::testing::currentRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("\n" + c.said), std::string::npos) << rows[0];
    ASSERT_TRUE(gm2d::testing::press(" Ok "));
    EXPECT_EQ(rounded(*project->data->points), (std::vector<std::pair<int, int>>{{700, 600}}));
    EXPECT_EQ(project->data->status, pnd::Data::StatusGood);
    EXPECT_TRUE(undoNames(*project).empty());
    EXPECT_EQ(readText(source(0)->getDataPath()), labels);
  }
  // Detect Tray puts a frame in the empty rectangle's place; then the
  // detector works.
  bar().invoke("Process/Detect Tray");
  bar().invoke("Process/Run Detector");
  EXPECT_FALSE(gm2d::currentDialog()) << gm2d::testing::currentTitle();
  EXPECT_EQ(rounded(*app->project->data->points), (std::vector<std::pair<int, int>>{{200, 200}}));
}

}  // namespace
}  // namespace apptest
