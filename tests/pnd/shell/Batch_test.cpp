// Batch runs from the shell over a dataset of real sources: one run at a
// time, an empty list, worker counts, the order of the end, results that
// must not be applied, and an end that belongs to a run already forgotten.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/MainThread.h"
#include "pnd/NNUtils.h"
#include "support/DynValues.h"
#include "tessel/host/Backends.h"
#include "tessel/host/TensorTestSupport.h"
#include "tessel/host/Tqx.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/shell/UnprocessedPhotos.h"
#include "tests/pnd/shell/HeldScan.h"
#include "tests/pnd/shell/ImageShellFixture.h"
#include "tests/pnd/shell/SpyShell.h"

namespace pnd::testing {
namespace {

// A job that holds its workers until opened, then gives fresh labels of
// the status "unverified".
class Gate {
 public:
  DataRef run(const SourceInfoRef& source) {
    {
      std::unique_lock lock(mutex_);
      ++entered_;
      entered.notify_all();
      opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    seen.push_back(source->getName());
    auto data = Data::make();
    data->status = Data::StatusUnverified;
    return data;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Waits (bounded) until n jobs have started.
  bool waitEntered(int n) {
    std::unique_lock lock(mutex_);
    return entered.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= n; });
  }
  PendryApp::SourceJob job() {
    return [this](const SourceInfoRef& s) { return run(s); };
  }
  std::vector<std::string> seen;  // written by one worker at a time in these tests

 private:
  std::mutex mutex_;
  std::condition_variable opened_, entered;
  bool open_ = false;
  int entered_ = 0;
};

// Fresh labels at once.
DataRef freshLabels(const SourceInfoRef&) {
  auto data = Data::make();
  data->status = Data::StatusUnverified;
  return data;
}

class BatchTest : public ImageShellTest {
 protected:
  void SetUp() override {
    ImageShellTest::SetUp();
    SpyShell::spy = {};
    tensortest::bindLibrary();
    NNUtils::setAccelerator(nullptr);
    NNUtils::debug = false;
  }
  void TearDown() override {
    if (shell && shell->batchProcess) {
      gate.open();
      pumpUntil([&] { return !shell->batchProcess; });
    }
    NNUtils::setAccelerator(nullptr);
    NNUtils::debug = false;
    ImageShellTest::TearDown();
  }
  // The spy shell over n sources without label files.
  void makeSpyDataset(int n) {
    shell = gm2d::create<SpyShell>(categories({"a"}), true);
    makeDataset(n);
  }
  // The batch dialog on top, or null.
  bool batchDialogShown(const std::shared_ptr<BatchProcess>& run) const {
    auto dialog = gm2d::currentDialog();
    return dialog && run && dialog->pane() == run->getPanel();
  }
  bool anyDialogShowsPanelOf(const std::shared_ptr<BatchProcess>& run) const {
    for (auto& d : gm2d::dialogStack())
      if (d->pane() == run->getPanel()) return true;
    return false;
  }
  Gate gate;
};

TEST_F(BatchTest, SecondRequestShowsTheRunningDialogAndStartsNothing) {
  makeSpyDataset(2);
  shell->doBatchProcess(gate.job());
  auto run = shell->batchProcess;
  ASSERT_TRUE(run);
  ASSERT_TRUE(gate.waitEntered(1));
  EXPECT_TRUE(batchDialogShown(run));
  gm2d::closeDialog();  // "Hide"
  EXPECT_FALSE(batchDialogShown(run));

  calls().clear();
  bool otherRan = false;
  shell->doBatchProcess([&](const SourceInfoRef& s) {
    otherRan = true;
    return freshLabels(s);
  });
  EXPECT_EQ(calls(), std::vector<std::string>{"onBatchStart"});
  EXPECT_EQ(shell->batchProcess, run);
  EXPECT_TRUE(batchDialogShown(run));

  gate.open();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_FALSE(otherRan);
  EXPECT_EQ(run->getCompleted(), 2);
}

// Nothing to process: the run ends at once and a new one can start.
TEST_F(BatchTest, EmptyListEndsAtOnceAndLeavesTheShellIdle) {
  struct Case {
    const char* name;
    bool dataset;
  };
  for (const Case c : {Case{"all good or bad", true}, Case{"no dataset", false}}) {
    SCOPED_TRACE(c.name);
    makeSpyDataset(2);
    if (c.dataset) {
      source(0)->set_status(Data::StatusGood);
      source(1)->set_status(Data::StatusBad);
    } else {
      shell->srcView->setDataset(nullptr);
      shell->dataset = nullptr;
    }
    shell->doBatchProcess(freshLabels);
    ASSERT_TRUE(shell->batchProcess);
    pumpUntil([&] { return !shell->batchProcess; });
    auto box = gm2d::currentDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), "Batch Process");
    EXPECT_EQ(gm2d::dialogStack().size(), 1u);
    gm2d::closeAllDialogs();
    // Idle again: the next request makes a new run.
    shell->doBatchProcess(freshLabels);
    EXPECT_TRUE(shell->batchProcess);
    pumpUntil([&] { return !shell->batchProcess; });
    gm2d::closeAllDialogs();
    dropShell();
  }
}

// The default list: status unknown or unprocessed, in flat order; the
// browser's other lists for the reprocess and test runs.
TEST_F(BatchTest, JobListsPickSourcesByStatus) {
  makeSpyDataset(5);
  for (int i = 0; i < 5; ++i) source(i)->set_status(i);
  auto names = [](const std::vector<SourceInfoRef>& list) {
    std::vector<std::string> out;
    for (auto& s : list) out.push_back(s->getName());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(shell->getBatchJobs()), (V{"s0", "s1"}));
  traces.clear();
  EXPECT_EQ(names(shell->srcView->getBatchReporcessJobs()), (V{"s0", "s1", "s2"}));
  EXPECT_TRUE(traced("5"));
  EXPECT_EQ(names(shell->srcView->getSourceList()), (V{"s0", "s1", "s2", "s3", "s4"}));
  shell->srcView->setDataset(nullptr);
  EXPECT_TRUE(shell->getBatchJobs().empty());
  EXPECT_TRUE(shell->srcView->getBatchReporcessJobs().empty());
  EXPECT_TRUE(shell->srcView->getSourceList().empty());
}

// One worker on the processor or without a limit; the native pool's threads
// with a back end, read when the request is made.
TEST_F(BatchTest, WorkerCountFollowsTheBackEndWhenRequested) {
  const int pool = tessel::Tqx::getNativeThreadCount();
  ASSERT_GE(pool, 1);
  struct Case {
    const char* name;
    std::shared_ptr<tessel::Accelerator> backEnd;
    bool limit;
    int workers;
  };
  const Case cases[] = {
      {"processor", nullptr, true, 1},
      {"core ml", std::make_shared<tessel::Coreml>(), true, pool},
      {"a context", std::make_shared<tessel::Accelerator>(), true, pool},
      {"no limit given", std::make_shared<tessel::Accelerator>(), false, 1},
  };
  makeSpyDataset(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NNUtils::setAccelerator(c.backEnd);
    EXPECT_EQ(shell->getMaxThreads(), c.backEnd ? pool : 1);
    // Every source each time (the default list empties as sources are done).
    auto all = [this] { return shell->srcView->getSourceList(); };
    if (c.limit)
      shell->doBatchProcess(freshLabels, all, nullptr, nullptr, shell->getMaxThreads());
    else
      shell->doBatchProcess(freshLabels, all);
    auto run = shell->batchProcess;
    ASSERT_TRUE(run);
    // A later change of back end leaves the run as it was made.
    NNUtils::setAccelerator(c.backEnd ? nullptr : std::make_shared<tessel::Accelerator>());
    EXPECT_EQ(run->getThreadCount(), std::min(c.workers, 8));
    pumpUntil([&] { return !shell->batchProcess; });
    gm2d::closeAllDialogs();
  }
}

// The report waits for a running batch: it shows the batch's dialog (also
// when hidden) instead; with no batch, or one that ended, it goes on.
TEST_F(BatchTest, RunningBatchIsShownInsteadOfTheReport) {
  makeSpyDataset(1);
  EXPECT_FALSE(shell->showRunningBatch());
  shell->doBatchProcess(gate.job());
  auto run = shell->batchProcess;
  ASSERT_TRUE(gate.waitEntered(1));
  gm2d::closeDialog();  // "Hide"
  EXPECT_TRUE(shell->showRunningBatch());
  EXPECT_TRUE(batchDialogShown(run));
  gate.open();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_FALSE(shell->showRunningBatch());
}

// A CUDA device chosen in the back-end menu, then "Batch Process": the
// pool's threads; "CPU Mode" again: one worker.
TEST_F(BatchTest, BackEndMenuChoiceSetsTheNextRunsWorkers) {
  makeSpyDataset(8);
  auto& source = shell->acceleratorSource;
  source.oclPlatforms = [] { return testsupport::list({}); };
  source.cudaDevices = [] { return testsupport::list({testsupport::record({{"name", hostrt::makeString("Tesla")}})}); };
  source.makeCuda = [](const hostrt::Dyn&) { return std::make_shared<tessel::Accelerator>(); };
  auto process = gm2d::MenuItem::create("Process");
  shell->createAcceleratorMenu(process);
  shell->menuBar()->add(process);
  const int pool = tessel::Tqx::getNativeThreadCount();
  auto all = [this] { return shell->srcView->getSourceList(); };
  for (const auto& [item, workers] : {std::pair{"Process/CuDNN:Tesla", pool}, std::pair{"Process/CPU Mode", 1}}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(shell->menuBar()->invoke(item));
    shell->doBatchProcess(freshLabels, all, nullptr, nullptr, shell->getMaxThreads());
    ASSERT_TRUE(shell->batchProcess);
    EXPECT_EQ(shell->batchProcess->getThreadCount(), std::min(workers, 8));
    pumpUntil([&] { return !shell->batchProcess; });
    gm2d::closeAllDialogs();
  }
}

// The caller's end runs first; afterwards no diagnostics, no dialog, no run,
// and the view shows what the run wrote.
TEST_F(BatchTest, CallersFinishRunsBeforeTheShellsEnd) {
  makeSpyDataset(2);
  NNUtils::debug = true;
  auto run = std::weak_ptr<BatchProcess>();
  shell->doBatchProcess(freshLabels, nullptr, [] { note("caller's finish"); });
  run = shell->batchProcess;
  const int rebuilds = std::static_pointer_cast<RecordingView>(shell->view)->rebuildCount;
  calls().clear();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(calls(), (std::vector<std::string>{"caller's finish", "onBatchComplete"}));
  EXPECT_FALSE(NNUtils::debug);
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  EXPECT_GT(std::static_pointer_cast<RecordingView>(shell->view)->rebuildCount, rebuilds);
  EXPECT_TRUE(labelFileWritten(0));
  EXPECT_TRUE(labelFileWritten(1));
}

// An image whose label file the reader could not take (its hand labels cut
// short, say): the batch result replaces the file only after a copy of it
// was kept beside it.
TEST_F(BatchTest, AResultOverADamagedLabelFileKeepsTheFileFirst) {
  makeSpyDataset(1);
  const std::string file = source(0)->getDataPath();
  const std::string damaged = R"({"status": 3, "points": [{"t": 0, "x": 10, "y": 20}, {"t": 0, "x")";
  { std::ofstream(file, std::ios::binary) << damaged; }
  source(0)->loadData();
  ASSERT_TRUE(traced("Could not load point data from:" + file));
  shell->doBatchProcess(freshLabels);
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(readFile(file + ".bak"), damaged);
  EXPECT_EQ(Data::fromJson(file)->status, Data::StatusUnverified);
}

// Label files that cannot be written (a full disk, a folder made read-only)
// are counted and named once the run has ended, instead of a run that reads
// "Complete." over results kept only in memory; the others are written.
TEST_F(BatchTest, LabelFilesTheRunCouldNotWriteAreNamedAtTheEnd) {
  makeSpyDataset(3);
  std::vector<std::string> unwritable{source(0)->getDataPath(), source(2)->getDataPath()};
  auto saved = corvane::io::testing::setReplaceHook([unwritable](const std::string& target, const std::string&) {
    if (std::find(unwritable.begin(), unwritable.end(), target) != unwritable.end())
      throw corvane::io::FileError("Could not write file " + target + ": disk full");
  });
  shell->doBatchProcess(freshLabels);
  pumpUntil([&] { return !shell->batchProcess; });
  corvane::io::testing::setReplaceHook(saved);
  EXPECT_FALSE(labelFileWritten(0));
  EXPECT_TRUE(labelFileWritten(1));
  EXPECT_FALSE(labelFileWritten(2));
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
  EXPECT_EQ(gm2d::testing::currentRows(), std::vector<std::string>{"2 label files could not be written"});

  // A run whose files are all written ends without a word.
  gm2d::closeAllDialogs();
  for (int i : {0, 2}) source(i)->set_status(Data::StatusUnprocessed);
  shell->doBatchProcess(freshLabels);
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_TRUE(labelFileWritten(0));
  EXPECT_TRUE(labelFileWritten(2));
  EXPECT_FALSE(gm2d::currentDialog());
}

// A caller's finish that fails reaches the failure dialog, and the run is
// over all the same: the next request starts a new one.
TEST_F(BatchTest, FailingFinishStillEndsTheRun) {
  makeSpyDataset(1);
  shell->doBatchProcess(freshLabels, nullptr, [] { throw std::runtime_error("index not written"); });
  pumpUntil([&] { return !shell->batchProcess; });
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::currentDialog()->title(), "An Error Has Occurred");
  gm2d::closeAllDialogs();
  source(0)->set_status(Data::StatusUnprocessed);
  shell->doBatchProcess(freshLabels);
  EXPECT_TRUE(shell->batchProcess);
  pumpUntil([&] { return !shell->batchProcess; });
}

// The run's dialog goes at the end even when another dialog opened above it.
TEST_F(BatchTest, EndClosesTheRunsDialogUnderAnother) {
  makeSpyDataset(1);
  shell->doBatchProcess(gate.job());
  auto run = shell->batchProcess;
  gm2d::messageBox("Other", "above the batch");
  gate.open();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_FALSE(anyDialogShowsPanelOf(run));
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::currentDialog()->title(), "Other");
}

// A result for the open image with unsaved edits is not applied: the edits
// and their undo history stay, and the label file is not written.
TEST_F(BatchTest, ResultOverUnsavedEditsIsNotApplied) {
  makeSpyDataset(2);
  open(0);
  ASSERT_TRUE(shell->project);
  addPoint();
  const auto project = shell->project;
  const size_t steps = project->ado->stepCount();
  ASSERT_GT(steps, 0u);
  shell->doBatchProcess(freshLabels, [this] { return shell->srcView->getSourceList(); });
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_TRUE(traced("Batch result not applied, unsaved edits: s0"));
  EXPECT_EQ(shell->project, project);
  EXPECT_TRUE(project->isEdited());
  EXPECT_EQ(project->ado->stepCount(), steps);
  EXPECT_EQ(project->data->points->size(), 1u);
  EXPECT_FALSE(labelFileWritten(0));
  EXPECT_TRUE(labelFileWritten(1));
}

// Hand labels marked good while the run works on them (Mark as Good + Go
// Next) are not replaced by the run's result: the lists leave out what is
// marked good or bad.  The next source, open and unedited, takes its result.
TEST_F(BatchTest, ResultForASourceMarkedGoodDuringTheRunIsNotApplied) {
  makeSpyDataset(2);
  open(0);
  shell->doBatchProcess(gate.job());
  ASSERT_TRUE(gate.waitEntered(1));
  addPoint();
  shell->PendryApp::onSaveNext(Data::StatusGood);
  ASSERT_EQ(openIndex(), 1);
  gate.open();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(gate.seen, (std::vector<std::string>{"s0", "s1"}));
  EXPECT_TRUE(traced("Batch result not applied, marked good or bad during the run: s0"));
  const auto kept = Data::fromJson(source(0)->getDataPath());
  EXPECT_EQ(kept->status, Data::StatusGood);
  ASSERT_TRUE(kept->points);
  EXPECT_EQ(kept->points->size(), 1u);
  EXPECT_EQ(Data::fromJson(source(1)->getDataPath())->status, Data::StatusUnverified);
  EXPECT_EQ(shell->project->data->status, Data::StatusUnverified);
}

// "Stop" pressed while the first of four jobs runs: that result is still
// stored whole, no other label file is touched, and the catalog counts the
// stored result.
TEST_F(BatchTest, StoppedRunLeavesWholeFilesAndACatalogThatCountsThem) {
  makeSpyDataset(4);
  dataset->filename = folder->folder() + "/catalog.pndd";
  shell->doBatchProcess([this](const SourceInfoRef& s) {
    auto data = gate.run(s);
    data->points = std::make_shared<PointList>(
        PointList{nme::Point::make(1, 2), nme::Point::make(3, 4), nme::Point::make(5, 6)});
    data->pointTypes = std::make_shared<IntList>(IntList{0, 0, 0});
    return data;
  });
  ASSERT_TRUE(gate.waitEntered(1));
  answer("Stop");
  gate.open();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(gate.seen, std::vector<std::string>{"s0"});

  const auto stored = Data::fromJson(source(0)->getDataPath());
  EXPECT_FALSE(traced("Could not load point data from:"));
  EXPECT_EQ(stored->status, Data::StatusUnverified);
  ASSERT_TRUE(stored->points);
  EXPECT_EQ(stored->points->size(), 3u);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(labelFileWritten(i)) << i;

  std::string catalog = readFile(*dataset->filename);
  std::erase_if(catalog, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  const auto entry = [&](const std::string& pattern) {
    return std::regex_search(catalog, std::regex(R"("dataPath":"[^"]*)" + pattern));
  };
  EXPECT_TRUE(entry(R"(s0\.pndi","count":3,"status":2)")) << catalog;
  EXPECT_TRUE(entry(R"(s1\.pndi","count":0,"status":[01][,}])")) << catalog;
}

// Each result writes its label file at once; the catalog is written again
// for a result only when the time since its last write is at least nine
// times what that write took, and the run's end writes what was held back.
// A quick catalog is thus written for every result, a slow one (a large
// dataset's) for the first result and at the end; either way the catalog
// the run leaves counts every result.
TEST_F(BatchTest, TheCatalogIsWrittenAtTheRunsPaceAndCountsEveryResultAtTheEnd) {
  struct Case {
    const char* name;
    double writeSeconds;                   // what each catalog write takes
    std::vector<int> labelFilesAtWrites;   // label files written at each catalog write
  };
  for (const Case& c : {Case{"quick writes", 0, {1, 2, 3, 4}}, Case{"slow writes", 1, {1, 4}}}) {
    SCOPED_TRACE(c.name);
    makeSpyDataset(4);
    dataset->filename = folder->folder() + "/catalog.pndd";
    const std::string catalogPath = *dataset->filename;
    std::vector<int> labelFilesAtWrites;
    auto saved = corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
      if (target != catalogPath) return;
      int written = 0;
      for (int i = 0; i < 4; ++i) written += labelFileWritten(i);
      labelFilesAtWrites.push_back(written);
      fakeNow() += c.writeSeconds;
    });
    shell->doBatchProcess([](const SourceInfoRef& s) {
      auto data = freshLabels(s);
      data->points = std::make_shared<PointList>(PointList{nme::Point::make(1, 2), nme::Point::make(3, 4)});
      data->pointTypes = std::make_shared<IntList>(IntList{0, 0});
      return data;
    });
    pumpUntil([&] { return !shell->batchProcess; });
    corvane::io::testing::setReplaceHook(saved);
    EXPECT_EQ(labelFilesAtWrites, c.labelFilesAtWrites);
    EXPECT_FALSE(dataset->isDirty());

    std::string catalog = readFile(catalogPath);
    std::erase_if(catalog, [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); });
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(std::regex_search(catalog, std::regex("\"dataPath\":\"[^\"]*s" + std::to_string(i) +
                                                            R"(\.pndi","count":2,"status":2)")))
          << i << catalog;
    gm2d::closeAllDialogs();
    dropShell();
  }
}

// The program left while a run works: the jobs already queued still run
// in the main loop's last turn, and a result among them wrote its label
// file after the quit's catalog, the last the program writes (the pace
// held that result's catalog write back for the run's end, which never
// comes).  The quit stops the run, and what it still delivers is not
// stored: the catalog counts every label file the run wrote.
TEST_F(BatchTest, ResultsDeliveredAfterTheQuitAreNotStored) {
  makeSpyDataset(4);
  dataset->filename = folder->folder() + "/catalog.pndd";
  const std::string catalogPath = *dataset->filename;
  // Each catalog write takes a second: the next result's write waits.
  auto saved = corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
    if (target == catalogPath) fakeNow() += 1;
  });
  // s0 at once; s1 held until the run's first result is stored, s2 until
  // the program has quit.  The jobs share the gates with the run, which
  // may outlive a failed test's body; the gates open when the body ends.
  struct Held {
    Gate second, third;
    std::atomic<int> started{0};
  };
  auto held = std::make_shared<Held>();
  const std::shared_ptr<void> openAtEnd(nullptr, [held](void*) {
    held->second.open();
    held->third.open();
  });
  shell->doBatchProcess([held](const SourceInfoRef& s) {
    ++held->started;
    auto data = s->getName() == "s1"   ? held->second.run(s)
                : s->getName() == "s2" ? held->third.run(s)
                                       : freshLabels(s);
    data->points = std::make_shared<PointList>(PointList{nme::Point::make(1, 2), nme::Point::make(3, 4)});
    data->pointTypes = std::make_shared<IntList>(IntList{0, 0});
    return data;
  });
  ASSERT_TRUE(held->second.waitEntered(1));
  pumpUntil([&] { return labelFileWritten(0) && nme::pendingMainThreadJobs() == 0; });
  held->second.open();
  ASSERT_TRUE(held->third.waitEntered(1));  // s1's result is queued, not yet stored
  shell->realExit = true;
  shell->onExit();
  ASSERT_TRUE(host->closed());
  host->pump();  // the last turn

  EXPECT_TRUE(traced("Batch result dropped, the program is closing: s1"));
  std::string catalog = readFile(catalogPath);
  std::erase_if(catalog, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  for (int i = 0; i < 2; ++i) {
    const std::string counted = labelFileWritten(i) ? "2" : "0";
    EXPECT_TRUE(std::regex_search(catalog, std::regex("\"dataPath\":\"[^\"]*s" + std::to_string(i) +
                                                          "\\.pndi\",\"count\":" + counted + ",")))
        << i << catalog;
  }
  EXPECT_TRUE(labelFileWritten(0));
  held->third.open();
  pumpUntil([&] { return !shell->batchProcess; });
  corvane::io::testing::setReplaceHook(saved);
  EXPECT_FALSE(labelFileWritten(1));
  EXPECT_FALSE(labelFileWritten(2));
  EXPECT_EQ(held->started, 3) << "the run stops after the job in hand";
}

// Run A stopped by a dataset change with its results and end still queued;
// run B started on the new dataset.  A's results are dropped, A's end
// leaves B running and shown.
TEST_F(BatchTest, LateEndOfAStoppedRunLeavesTheNewRun) {
  makeSpyDataset(2);
  const auto firstFolder = std::move(folder);
  const auto first = dataset;
  // A's jobs are counted as they end; its workers then queue the results.
  std::atomic<int> ran{0};
  shell->doBatchProcess(
      [&](const SourceInfoRef& s) {
        auto data = freshLabels(s);
        ++ran;
        return data;
      },
      [this] { return shell->srcView->getSourceList(); });
  auto a = shell->batchProcess;
  ASSERT_TRUE(a);
  for (int i = 0; i < 20000 && ran < 2; ++i) nme::Sys::sleep(0.001);
  ASSERT_EQ(ran, 2);
  // The second dataset: A is stopped, waited for and forgotten.
  std::vector<pndtest::SourceSpec> specs{{.name = "t0", .labelFile = false}};
  auto secondFolder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
  auto second = Dataset::create(std::nullopt, secondFolder->images, false);
  shell->setDataset(second);
  EXPECT_EQ(shell->batchProcess, nullptr);
  dataset = second;

  shell->doBatchProcess(gate.job(), [this] { return shell->srcView->getSourceList(); });
  auto b = shell->batchProcess;
  ASSERT_TRUE(b);
  ASSERT_NE(a, b);
  ASSERT_TRUE(gate.waitEntered(1));
  for (int i = 0; i < 5; ++i) host->pump();
  EXPECT_EQ(shell->batchProcess, b);
  EXPECT_FALSE(b->isFinished());
  EXPECT_TRUE(batchDialogShown(b));
  EXPECT_FALSE(anyDialogShowsPanelOf(a));
  EXPECT_TRUE(traced("Batch result dropped, its dataset is closed: "));
  for (auto& s : first->getSourceList()) EXPECT_FALSE(std::filesystem::exists(s->getDataPath())) << s->getName();

  gate.open();
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(gate.seen, std::vector<std::string>{"t0"});
}

// A rescan while a run goes on replaces every source the run listed: the
// run is stopped, waited for and forgotten at once, so no job starts on a
// replaced source, and the results still queued for replaced sources are
// dropped, so no label file changes behind the rescanned source that reads
// it.  The label files, the rescanned sources and the catalog agree, and a
// new run goes on from there.
TEST_F(BatchTest, RescanStopsTheRunSoNoJobStartsOnAReplacedSource) {
  SourceInfo::dataPathExt = ".crv";  // the scan finds the label files beside the images
  build(categories({"a"}));
  std::vector<pndtest::SourceSpec> specs;
  for (int i = 0; i < 3; ++i) specs.push_back({.name = "r" + std::to_string(i), .points = {{10, 10}, {30, 20}}});
  folder = std::make_unique<pndtest::DatasetFolder>(specs);
  shell->realParse = true;
  shell->parseDataset(folder->catalog, false, nullptr);
  pumpUntil([&] { return shell->dataset != nullptr; });
  dataset = shell->dataset;
  // r0 at once, r1 held until the rescan has begun.
  shell->doBatchProcess(
      [&](const SourceInfoRef& s) { return s->getName() == "r0" ? freshLabels(s) : gate.run(s); },
      [this] { return shell->srcView->getSourceList(); });
  auto run = shell->batchProcess;
  ASSERT_TRUE(run);
  ASSERT_TRUE(gate.waitEntered(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.open();
  });
  shell->onRescanDataset();
  opener.join();
  EXPECT_EQ(shell->batchProcess, nullptr) << "the rescan stops the run and forgets it";
  pumpUntil([&] { return shell->scanner == nullptr && run->isFinished(); });
  for (int i = 0; i < 5; ++i) host->pump();
  EXPECT_EQ(run->processingLabel()->getText(), "Stopped.");
  EXPECT_FALSE(anyDialogShowsPanelOf(run));
  EXPECT_EQ(gate.seen, std::vector<std::string>{"r1"}) << "no job after the rescan began";

  ASSERT_EQ(dataset->getFileCount(), 3);
  EXPECT_TRUE(traced("Batch result dropped, the dataset was rescanned: r0"));
  EXPECT_TRUE(traced("Batch result dropped, the dataset was rescanned: r1"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto stored = Data::fromJson(folder->labelFiles[size_t(i)]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Data::StatusUnprocessed);
    EXPECT_EQ(stored->points ? int(stored->points->size()) : 0, 2);
    EXPECT_EQ(source(i)->get_status(), Data::StatusUnprocessed);
    EXPECT_EQ(source(i)->getCount(), 2);
  }
  std::string catalog = readFile(folder->catalog);
  std::erase_if(catalog, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  EXPECT_FALSE(std::regex_search(catalog, std::regex(R"("status":2)"))) << catalog;

  // Batch Process on the rescanned dataset takes up the rest.
  std::vector<std::string> ran;
  shell->doBatchProcess([&](const SourceInfoRef& s) {
    ran.push_back(s->getName());
    return freshLabels(s);
  });
  ASSERT_TRUE(shell->batchProcess);
  EXPECT_NE(shell->batchProcess, run);
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(ran, (std::vector<std::string>{"r0", "r1", "r2"}));
  for (const std::string& file : folder->labelFiles) EXPECT_EQ(Data::fromJson(file)->status, Data::StatusUnverified);
}

// The open catalog read again while a run stores results (File > Open
// Dataset on it): a result stored after the file was read and before the
// fresh dataset took over reached its label file only.  The fresh dataset
// kept the catalog's older count and status, showed them, and wrote them
// back at its next save.  Its sources now read again what the run wrote.
TEST_F(BatchTest, ResultsStoredWhileTheOpenCatalogIsReadAgainReachTheFreshDataset) {
  SourceInfo::dataPathExt = ".crv";  // the catalog's label files
  build(categories({"a"}));
  folder = std::make_unique<pndtest::DatasetFolder>(
      std::vector<pndtest::SourceSpec>{{.name = "r0", .points = {{10, 10}}}, {.name = "r1"}});
  shell->realParse = true;
  shell->parseDataset(folder->catalog, false, nullptr);
  pumpUntil([&] { return shell->dataset != nullptr; });
  const DatasetRef before = shell->dataset;
  shell->doBatchProcess(
      [this](const SourceInfoRef& s) {
        auto data = gate.run(s);
        data->points = std::make_shared<PointList>(
            PointList{nme::Point::make(1, 2), nme::Point::make(3, 4), nme::Point::make(5, 6)});
        data->pointTypes = std::make_shared<IntList>(IntList{0, 0, 0});
        return data;
      },
      [this] { return shell->srcView->getSourceList(); });
  ASSERT_TRUE(gate.waitEntered(1));
  // The fresh tree waits until both results are stored.
  std::atomic<bool> stored{false};
  Dataset::catalogSeams().beforeEntry = [&] {
    while (!stored) nme::Sys::sleep(0.01);
  };
  shell->parseDataset(folder->catalog, false, nullptr);
  gate.open();
  auto countIn = [](const std::string& file) {
    const DataRef d = Data::fromJson(file);
    return d ? SourceInfo::countOf(*d) : -1;
  };
  pumpUntil([&] { return countIn(folder->labelFiles[0]) == 3 && countIn(folder->labelFiles[1]) == 3; });
  stored = true;
  pumpUntil([&] { return shell->dataset != before && !shell->batchProcess && nme::pendingMainThreadJobs() == 0; });
  Dataset::catalogSeams().beforeEntry = nullptr;
  ASSERT_NE(shell->dataset, before);
  dataset = shell->dataset;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(source(i)->getCount(), 3);
    EXPECT_EQ(source(i)->get_status(), Data::StatusUnverified);
  }
  EXPECT_TRUE(dataset->isDirty()) << "the catalog is to be written with them";
}

// While a folder scan still walks the folder the dataset holds only the
// photographs found so far.  A run asked for then (the scanning dialog's
// Cancel only closes it) waits behind the scan's wait dialog and starts at
// the scan's end over every photograph; Cancel on that wait drops it.
TEST_F(BatchTest, ARunAskedForDuringAScanStartsAtItsEndOverEveryPhotograph) {
  struct Case {
    const char* name;
    bool cancelWait;
    bool backupAfterCancel;  // brings the wait dialog back, not the run
  };
  for (const Case c : {Case{"the run waits", false, false}, Case{"its wait cancelled", true, false},
                       Case{"its wait cancelled, then a backup asked for", true, true}}) {
    SCOPED_TRACE(c.name);
    shell = gm2d::create<SpyShell>(categories({"a"}), true);
    folder = std::make_unique<pndtest::DatasetFolder>(
        std::vector<pndtest::SourceSpec>{{.name = "f0"}, {.name = "f1"}}, pndtest::DatasetOptions{.labelExt = ".pndi"});
    const auto release = holdScanAtLateFolder(*folder);
    shell->doScanOrRescan(folder->folder(), nullptr, true);
    pumpUntil([&] { return shell->dataset->getFileCount() == 1; });
    answer("Cancel");  // the scanning dialog

    std::vector<std::string> ran;
    calls().clear();
    shell->doBatchProcess([&](const SourceInfoRef& s) {
      ran.push_back(s->getName());
      return freshLabels(s);
    });
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().front(), "onBatchStart");
    EXPECT_EQ(shell->batchProcess, nullptr) << "nothing runs over part of the folder";
    ASSERT_TRUE(gm2d::currentDialog());
    EXPECT_EQ(gm2d::currentDialog(), shell->scanDialog);
    EXPECT_EQ(gm2d::testing::currentRows(), std::vector<std::string>{"Please wait while scan completes..."});
    if (c.cancelWait) answer("Cancel");
    if (c.backupAfterCancel) {
      shell->PendryApp::onBackupDataset(false);  // the spy's own only records the call
      ASSERT_TRUE(gm2d::currentDialog());
      EXPECT_EQ(gm2d::currentDialog(), shell->scanDialog);
    }
    *release = true;
    pumpUntil([&] { return shell->scanner == nullptr && !shell->batchProcess && nme::pendingMainThreadJobs() == 0; });
    if (c.cancelWait) {
      EXPECT_TRUE(ran.empty());
      EXPECT_FALSE(gm2d::currentDialog());
    } else {
      std::sort(ran.begin(), ran.end());
      EXPECT_EQ(ran, (std::vector<std::string>{"f0", "f1"}));
      for (const auto& s : shell->dataset->getSourceList()) EXPECT_EQ(s->get_status(), Data::StatusUnverified);
    }
    DirectoryScanner::resetStatics();
    gm2d::closeAllDialogs();
    dropShell();
  }
}

TEST_F(BatchTest, DetectionRunsTheHookOnlyWithAnOpenImage) {
  makeSpyDataset(1);
  shell->projectClose();
  traces.clear();
  shell->doDetection();
  EXPECT_FALSE(traced("runDetector base"));
  open(0);
  shell->doDetection();
  EXPECT_TRUE(traced("runDetector base"));
}

// Photographs whose job fails (unreadable, cut short, no frame found) are
// named once the run has ended, the first few by name and the rest
// counted; nothing is written for them.  Before, the failures were
// only traced and the run ended as after a good one.
TEST_F(BatchTest, PhotographsWhoseJobFailedAreNamedAtTheEnd) {
  struct Case {
    int sources;
    std::vector<int> failing;
    std::string shown;  // empty: the run ends without a word
  };
  const std::vector<Case> cases = {
      {3, {}, ""},
      {3, {1}, "1 photograph could not be processed: s1"},
      {3, {0, 2}, "2 photographs could not be processed: s0, s2"},
      {8, {0, 1, 2, 3, 4, 5, 7}, "7 photographs could not be processed: s0, s1, s2, s3, s4 and 2 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    gm2d::closeAllDialogs();
    makeSpyDataset(c.sources);
    std::set<std::string> failing;
    for (int i : c.failing) failing.insert(source(i)->getName());
    shell->doBatchProcess([failing](const SourceInfoRef& s) -> DataRef {
      if (failing.count(s->getName())) throw std::runtime_error("No working image for " + s->getName());
      return freshLabels(s);
    });
    pumpUntil([&] { return !shell->batchProcess; });
    if (c.shown.empty()) {
      EXPECT_FALSE(gm2d::currentDialog());
    } else {
      ASSERT_TRUE(gm2d::currentDialog());
      EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
      EXPECT_EQ(gm2d::testing::currentRows(), std::vector<std::string>{c.shown});
    }
    for (int i = 0; i < c.sources; ++i) {
      const bool failed = failing.count(source(i)->getName()) > 0;
      EXPECT_EQ(labelFileWritten(i), !failed) << source(i)->getName();
    }
  }
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Beekeepers number the frames of every hive alike, so photographs of one
// name lie in several folders: the end of the run names each failed one by
// its file below the dataset's folder, which tells them apart and says
// where to look.  A photograph recorded by an absolute path (one opened
// with File > Load) keeps its name.  Before, the message read "Rahmen 1,
// Rahmen 1".
TEST_F(BatchTest, PhotographsOfOneNameInSeveralFoldersAreNamedApart) {
  makeSpyDataset(1);
  pndtest::TempFolder place;
  auto ds = Dataset::create(place.path() + "/catalog.pndd");
  struct Photo {
    std::string folder, imageName;
  };
  const std::vector<Photo> photos = {
      {"Volk 1", "Volk 1/Rahmen 1.jpg"},
      {"Volk 2", "Volk 2/Rahmen 1.jpg"},
      {"", "Rahmen 1.JPG"},
      {"", "/elsewhere/Rahmen 1.jpg"},
  };
  for (const Photo& p : photos) {
    GroupRef parent = ds->root;
    if (!p.folder.empty()) {
      parent = GroupInfo::create(ds, ds->root, p.folder);
      ds->root->add(parent);
    }
    parent->add(SourceInfo::create({.dataset = ds, .parent = parent, .imageName = p.imageName}));
  }
  ds->update();
  ASSERT_EQ(ds->getSourceList().size(), photos.size());
  shell->dataset = ds;
  shell->srcView->setDataset(ds);
  shell->doBatchProcess(
      [](const SourceInfoRef& s) -> DataRef { throw std::runtime_error("No working image for " + s->getName()); });
  pumpUntil([&] { return !shell->batchProcess; });
  ASSERT_TRUE(gm2d::currentDialog());
  std::vector<std::string> named;
  for (const auto& s : ds->getSourceList()) named.push_back(UnprocessedPhotos::nameOf(*s));
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named,
            (std::vector<std::string>{"Rahmen 1", "Rahmen 1.JPG", "Volk 1/Rahmen 1.jpg", "Volk 2/Rahmen 1.jpg"}));
  const std::string shown = gm2d::testing::currentRows().at(0);
  EXPECT_TRUE(shown.starts_with("4 photographs could not be processed: ")) << shown;
  for (const std::string& n : named) EXPECT_NE(shown.find(n), std::string::npos) << shown;
  gm2d::closeAllDialogs();
  shell->dataset = dataset;
  shell->srcView->setDataset(dataset);
}

}  // namespace
}  // namespace pnd::testing
