// Commands over many sources: the choice of sources, the confirmation, the
// run on its worker with progress, the stop, the open image, failures, and
// the one catalog write of the hand-back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentButtons;
using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;

// Tests that start a command over a list of sources and check what is left afterwards: label
// files, catalog writes, dialogs, progress values and notifications. A typical test builds sources
// with makeSources, starts the run through a command or directly through applyToSource or
// applyToSourceList, and calls waitForRun before it looks at results. That wait matters because
// the callback runs on a worker for sources that are not open, so state shared with it is atomic
// or locked. Where the moment of an event counts, a Gate holds the worker inside a source while
// the test presses Cancel or swaps the dataset.
class SourceCommandsTest : public CommandShellTest {};

// No tile is selected; source 1 is merely the current one, and the command falls back on it.
// Sources 0 and 2 check that the run does not spread beyond it.
TEST_F(SourceCommandsTest, OneSelectedSourceRunsWithoutAQuestionAndWritesItsLabelFile) {
  makeSources(3);
  shell->srcView->setCurrent(source(1));
  shell->onSourceStatus(Data::StatusGood);
  ASSERT_TRUE(shell->progress) << "the run starts at once";
  EXPECT_EQ(currentTitle(), "Set Source Status");
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Cancel"}) << "the progress dialog, no question";
  waitForRun();
  ASSERT_TRUE(stored(1));
  EXPECT_EQ(stored(1)->status, Data::StatusGood);
  EXPECT_FALSE(labelFileWritten(0));
  EXPECT_FALSE(labelFileWritten(2));
  EXPECT_EQ(catalogWrites(), 1u);
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
}

// Three ways to end up with an empty list. In each the command must return before the question and
// before a run, so neither a dialog nor a catalog write may appear.
TEST_F(SourceCommandsTest, NothingToActOnDoesNothingAtAll) {
  struct Case {
    const char* what;
    const char* filter;
    bool dataset;
  } cases[] = {
      {"Selected without a selection or a current source", "Selected", true},
      {"Unverified with no labels in memory", "Unverified", true},
      {"no dataset", "All", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeSources(2, 2);
    if (!c.dataset) shell->dataset = nullptr;
    // A plain int is enough here because no run is expected; tests that do run count in an atomic,
    // which the worker can write.
    int calls = 0;
    shell->applyToSource([&](const SourceInfoRef&) { ++calls; }, nullptr, std::nullopt, std::string(c.filter));
    EXPECT_FALSE(shell->progress);
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(catalogWrites(), 0u);
  }
}

// One answer to the question: title is what the caller passes, where nullopt asks for the default,
// caption is what the dialog must then show, and ok picks the button pressed.
struct QuestionCase {
  const char* what;
  std::optional<std::string> title;
  std::string caption;
  bool ok;
};

// The count alone brings up the question, and the answer decides everything after it: with Ok, 5
// callbacks, 5 label files and 1 catalog write; with Cancel, none of these.
TEST_F(SourceCommandsTest, SeveralSourcesAskFirstAndCancelChangesNothing) {
  const std::vector<QuestionCase> cases = {
      {"default title, Cancel", std::nullopt, "Set Source Status", false},
      {"own title, Cancel", "Clearing Label", "Clearing Label", false},
      {"default title, Ok", std::nullopt, "Set Source Status", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeSources(5);
    selectAll();
    std::atomic<int> calls{0};
    // No filter is passed, so the default one applies, and it takes the five sources selected
    // above.
    shell->applyToSource([&](const SourceInfoRef& s) { ++calls, s->set_status(Data::StatusBad); }, nullptr, c.title);
    EXPECT_EQ(currentTitle(), c.caption);
    EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply to 5 items?"});
    EXPECT_EQ(currentButtons(), (std::vector<std::string>{"Ok", "Cancel"}));
    EXPECT_FALSE(shell->progress) << "nothing runs before the answer";
    ASSERT_TRUE(gm2d::testing::press(c.ok ? "Ok" : "Cancel"));
    if (c.ok) waitForRun();
    EXPECT_EQ(calls.load(), c.ok ? 5 : 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(labelFileWritten(i), c.ok) << i;
    EXPECT_EQ(catalogWrites(), c.ok ? 1u : 0u) << "the catalog once per run";
  }
}

// The question depends on how many sources are found, not on the filter: "All" finds one here, so
// the run starts without a button being pressed.
TEST_F(SourceCommandsTest, AllOverASingleSourceAsksNothing) {
  makeSources(1);
  shell->applyToSource([](const SourceInfoRef& s) { s->set_use(Data::UseTraining); }, nullptr, std::nullopt,
                       std::string("All"));
  EXPECT_TRUE(shell->progress);
  waitForRun();
  ASSERT_TRUE(stored(0));
  EXPECT_EQ(stored(0)->use, Data::UseTraining);
}

// The filter takes s1 although it is marked bad, so "Unverified" covers more than
// StatusUnverified. Good labels are left out, and so is s3, because the filter does not load
// labels to find out their status.
TEST_F(SourceCommandsTest, UnverifiedTakesOnlySourcesWhoseLabelsAreInMemory) {
  makeSources(4, 4);
  // In memory: 0 unverified, 1 bad, 2 good; 3 is never loaded.
  const int statuses[] = {Data::StatusUnverified, Data::StatusBad, Data::StatusGood};
  // loadData is what brings the labels into memory; the loop stops short of source 3 on purpose.
  for (int i = 0; i < 3; ++i) source(i)->loadData()->status = statuses[i];
  // The callback runs on the worker, so the set is filled under a lock.
  std::mutex m;
  std::set<std::string> visited;
  shell->applyToSource(
      [&](const SourceInfoRef& s) {
        std::lock_guard lock(m);
        visited.insert(s->getName());
      },
      nullptr, std::nullopt, std::string("Unverified"));
  // Two sources match, which is enough for the question to come first.
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  waitForRun();
  EXPECT_EQ(visited, (std::set<std::string>{"s0", "s1"}));
}

// The use is the value the command sets; the unprocessed status shows that the rest of the new
// labels keeps its starting value.
TEST_F(SourceCommandsTest, ASourceWithoutALabelFileGetsFreshLabelsAndAFile) {
  makeSources(1);
  ASSERT_FALSE(labelFileWritten(0));
  shell->srcView->setCurrent(source(0));
  shell->onSourceUse(Data::UseTesting);
  waitForRun();
  ASSERT_TRUE(stored(0));
  EXPECT_EQ(stored(0)->status, Data::StatusUnprocessed);
  EXPECT_EQ(stored(0)->use, Data::UseTesting);
}

// The percent is cut, not rounded: 2 of 3 is 66.7 and reports 66, 6 of 7 is 85.7 and reports 85.
// The last source gives exactly 100.
TEST_F(SourceCommandsTest, ProgressIsTheWholePercentOfSourcesDone) {
  struct Case {
    int n;
    std::vector<int> values;
  } cases[] = {{3, {33, 66, 100}}, {1, {100}}, {7, {14, 28, 42, 57, 71, 85, 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    makeSources(c.n);
    // Cleared so that the comparison below sees the values of this round's run alone.
    commandShell()->progressValues.clear();
    // applyToSourceList starts at once even for several sources; the question belongs to
    // applyToSource.
    shell->applyToSourceList(dataset->getSourceList(), [](const SourceInfoRef&) {}, nullptr, "Progress");
    waitForRun();
    EXPECT_EQ(commandShell()->progressValues, c.values);
  }
}

TEST_F(SourceCommandsTest, StopFinishesTheSourceInHandAndTheHandBackStillRuns) {
  makeSources(3);
  std::vector<int> notified(3, 0);
  bool offMainThread = false;
  for (int i = 0; i < 3; ++i) {
    auto previous = source(i)->watcher();
    // The new watcher keeps the owner and calls the previous callback, so counting does not cut
    // off whoever was listening before.
    source(i)->setWatcher(previous.owner, [&, i, previous] {
      ++notified[size_t(i)];
      if (!nme::isMainThread()) offMainThread = true;
      if (previous.callback) previous.callback();
    });
  }
  Gate gate;
  std::atomic<int> calls{0};
  shell->applyToSourceList(
      dataset->getSourceList(),
      [&](const SourceInfoRef& s) {
        // Only the first call stops at the gate; if the stop failed, later sources would run
        // through and show up in the count.
        if (calls++ == 0) gate.pass();
        s->set_status(Data::StatusBad);
      },
      nullptr, "Stopping");
  // Cancel must come while the first source is in hand. Pressed earlier, it could stop the run
  // before any source and leave the count at 0.
  ASSERT_TRUE(gate.waitEntered());
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  // Opened only after Cancel, or the worker could reach the second source before the stop is set.
  gate.open = true;
  waitForRun();
  EXPECT_EQ(calls.load(), 1) << "the stop takes effect before the next source";
  ASSERT_TRUE(stored(0)) << "the source in hand is finished and saved";
  EXPECT_EQ(stored(0)->status, Data::StatusBad);
  EXPECT_FALSE(labelFileWritten(1));
  EXPECT_FALSE(labelFileWritten(2));
  EXPECT_EQ(gm2d::currentDialog(), nullptr) << "the hand-back closes the progress dialog";
  EXPECT_EQ(catalogWrites(), 1u);
  // One of three sources done gives 33; the two skipped ones add no value, and there is no closing
  // 100.
  EXPECT_EQ(commandShell()->progressValues, std::vector<int>{33});
  EXPECT_FALSE(offMainThread) << "no notification reaches a tile from the worker";
  for (int i = 0; i < 3; ++i) EXPECT_GE(notified[size_t(i)], 1) << "every source of the list is notified, " << i;
}

// applyClass brings its own operation for the open image, so source 1 is changed through the
// project as an undoable edit, while sources 0 and 2 are changed and saved by the run.
TEST_F(SourceCommandsTest, TheOpenImageWithItsOwnOperationGetsOneUndoStepAndNoWrite) {
  makeSources(3);
  open(1);
  ASSERT_TRUE(shell->project);
  // Opening may already have left steps, so the check is on the difference.
  const size_t steps = shell->project->ado->stepCount();
  shell->applyClass(dataset->getSourceList(), "capped");
  waitForRun();
  EXPECT_EQ(shell->project->ado->stepCount(), steps + 1);
  EXPECT_EQ(shell->project->ado->undoText, std::optional<std::string>("Set Class"));
  EXPECT_EQ(shell->project->data->imageClass, std::optional<std::string>("capped"));
  EXPECT_TRUE(shell->project->isEdited()) << "left unsaved";
  EXPECT_FALSE(labelFileWritten(1));
  for (int i : {0, 2}) {
    ASSERT_TRUE(stored(i)) << i;
    EXPECT_EQ(stored(i)->imageClass, std::optional<std::string>("capped"));
  }
  // The open image still counts as done: the value after 33 is 100, and the 66 in between is the
  // one left out.
  EXPECT_EQ(commandShell()->progressValues, (std::vector<int>{33, 100})) << "no value for the open image";
}

// With nullptr for the open image's operation, the ordinary callback is used for it too, but on
// the main thread, where the project's data is in use. Here the run does save it.
TEST_F(SourceCommandsTest, TheOpenImageWithoutItsOwnOperationIsChangedOnTheMainThread) {
  makeSources(3);
  open(1);
  std::mutex m;
  std::vector<std::pair<std::string, bool>> where;
  shell->applyToSourceList(
      dataset->getSourceList(),
      [&](const SourceInfoRef& s) {
        // The main thread and the worker both append to this list.
        std::lock_guard lock(m);
        where.emplace_back(s->getName(), nme::isMainThread());
        s->set_status(Data::StatusGood);
      },
      nullptr, "Set Source Status");
  waitForRun();
  // Sorted by name, so the check does not depend on when the main thread takes its turn.
  std::sort(where.begin(), where.end());
  EXPECT_EQ(where, (std::vector<std::pair<std::string, bool>>{{"s0", false}, {"s1", true}, {"s2", false}}));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(stored(i)) << "written by the run, the open image too: " << i;
    EXPECT_EQ(stored(i)->status, Data::StatusGood);
  }
  EXPECT_EQ(shell->project->data->status, Data::StatusGood);
  EXPECT_EQ(commandShell()->progressValues, (std::vector<int>{33, 66, 100}));
}

// Labels put in whole on the open image (the test command's "Set data") are
// what the user sees and will save: a status run over it must mark those,
// not the labels they replaced, or the mark is gone with the next save.
TEST_F(SourceCommandsTest, TheOpenImageWithLabelsPutInWholeIsMarkedOnWhatItShows) {
  makeSources(2);
  open(1);
  auto whole = Data::make();
  // A single point serves as the mark of the new labels: finding it in the file later proves that
  // these were written.
  whole->points = std::make_shared<PointList>(PointList{nme::Point::make(11, 12)});
  whole->pointTypes = std::make_shared<IntList>(IntList{0});
  shell->project->setData(whole);
  shell->applyToSourceList(
      dataset->getSourceList(), [](const SourceInfoRef& s) { s->set_status(Data::StatusGood); }, nullptr,
      "Set Source Status");
  waitForRun();
  EXPECT_EQ(shell->project->data->status, Data::StatusGood);
  ASSERT_TRUE(stored(1));
  EXPECT_EQ(stored(1)->status, Data::StatusGood);
  ASSERT_TRUE(stored(1)->points) << "the file holds what the image shows";
  EXPECT_EQ(stored(1)->points->size(), 1u);
  shell->project->save();
  EXPECT_EQ(stored(1)->status, Data::StatusGood) << "a later save keeps the mark";
}

// Each source meets a different fate: s0 succeeds, s1 throws in the callback, s2 cannot be written
// and s3 cannot be read. The callback therefore runs three times, and one label file is saved.
TEST_F(SourceCommandsTest, FailuresOfOneSourceAreTracedAndTheRunGoesOn) {
  makeSources(4);
  const std::string unreadable = source(3)->getDataPath();
  // Swapped once the label loader has read the new sources.
  ASSERT_TRUE(DataScanner::waitUntilIdle(10));
  SourceInfo::dataFactory = [unreadable](const std::string& path) -> DataRef {
    if (path == unreadable) throw std::runtime_error("damaged");
    return Data::fromJson(path);
  };
  const std::string unwritable = source(2)->getDataPath();
  // Only the label file of s2 is refused; other targets, the catalog among them, are still
  // replaced as usual.
  corvane::io::testing::setReplaceHook([unwritable](const std::string& target, const std::string&) {
    if (target == unwritable) throw corvane::io::FileError("Could not write file " + target + ": disk full");
  });
  std::atomic<int> calls{0};
  shell->applyToSourceList(
      dataset->getSourceList(),
      [&](const SourceInfoRef& s) {
        ++calls;
        if (s->getName() == "s1") throw std::runtime_error("boom");
        s->set_status(Data::StatusGood);
      },
      nullptr, "Marking");
  waitForRun();
  EXPECT_TRUE(traced("Error in Marking: boom"));
  EXPECT_EQ(calls.load(), 3) << "the unreadable source is left alone";
  ASSERT_TRUE(stored(0));
  EXPECT_EQ(stored(0)->status, Data::StatusGood);
  EXPECT_FALSE(labelFileWritten(1));
  EXPECT_FALSE(labelFileWritten(2));
  EXPECT_FALSE(labelFileWritten(3));
  EXPECT_EQ(currentTitle(), "Marking");
  // Only the failed write of s2 is counted; the callback error of s1 goes to the trace, and s3
  // never got as far as a write.
  EXPECT_EQ(currentRows(), std::vector<std::string>{"1 label files could not be written"});
  EXPECT_EQ(catalogWrites(), 1u);
  // Failed sources count as done, so the values still reach 100.
  EXPECT_EQ(commandShell()->progressValues, (std::vector<int>{25, 50, 75, 100}));
}

// Tiles chosen with Ctrl-clicks, then a status item of the Source menu: a
// label file the reader cannot take whole (hand labels cut short) is left
// as it is, byte for byte and without a copy, and its image keeps what it
// showed; the other chosen images are marked and the rest left alone.
TEST_F(SourceCommandsTest, AStatusItemLeavesADamagedLabelFileAsItIs) {
  makeSources(4, 4);
  // The text breaks off inside the second point, after a status and one whole point that a lenient
  // reader could have kept.
  const std::string damaged = R"({"status": 1, "points": [{"t": 0, "x": 10, "y": 20}, {"t": 0, "x")";
  const std::string file = source(1)->getDataPath();
  { std::ofstream(file, std::ios::binary) << damaged; }
  const std::string untouched = readFile(source(3)->getDataPath());
  ctrlClickTiles({0, 1, 2});
  ASSERT_EQ(shell->srcView->getSelectedSourceList().size(), 3u);
  ASSERT_TRUE(shell->menuBar()->invoke("Source/Mark Selected Good"));
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply to 3 items?"});
  answer("Ok");
  waitForRun();
  EXPECT_EQ(readFile(file), damaged);
  EXPECT_FALSE(std::filesystem::exists(file + ".bak"));
  for (int i : {0, 2}) {
    ASSERT_TRUE(stored(i)) << i;
    EXPECT_EQ(stored(i)->status, Data::StatusGood) << i;
  }
  EXPECT_EQ(readFile(source(3)->getDataPath()), untouched);
  EXPECT_NE(source(1)->get_status(), Data::StatusGood) << "its tile does not show it marked";
  // Unlike a failed write, a label file that cannot be read brings up no message at the end.
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
}

// The run starts on one dataset and ends with another open. The hand-back must request a catalog
// write for neither: the first is no longer open, and the second was not touched.
TEST_F(SourceCommandsTest, TheHandBackWritesOnlyTheCatalogOfTheDatasetStillOpen) {
  makeSources(2);
  const DatasetRef first = dataset;
  Gate gate;
  shell->applyToSourceList(
      first->getSourceList(), [&](const SourceInfoRef&) { gate.pass(); }, nullptr, "Set Source Status");
  ASSERT_TRUE(gate.waitEntered());
  // Swapped while the worker is held at the gate, so the hand-back is sure to find the new
  // dataset.
  shell->dataset = Dataset::create(std::nullopt, std::nullopt, false);
  gate.open = true;
  waitForRun();
  EXPECT_TRUE(first->catalogRequests.empty());
  EXPECT_TRUE(shell->dataset->catalogRequests.empty());
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// The shell with its own labelling view (no stand-in): the hand-back redraws
// the open image changed by the run.
TEST_F(SourceCommandsTest, TheHandBackRedrawsTheRealViewOfTheOpenImage) {
  makeSources(2);
  // The fixture's shell goes first; its dataset stays and is handed to the shell built here.
  dropShell();
  auto real = gm2d::create<PendryApp>(categories({"a"}), true);
  real->dataset = dataset;
  real->srcView->setDataset(dataset);
  real->loadSourceInfo(source(0));
  ASSERT_TRUE(real->project);
  real->project->addPoint(std::make_shared<nme::Point>(5, 5));
  real->applyToSourceList(dataset->getSourceList(), [](const SourceInfoRef& s) { s->set_status(Data::StatusGood); },
                          nullptr, "Set Source Status");
  // This shell is a local variable, so the test pumps on its own progress until the hand-back has
  // cleared it.
  pumpUntil([&] { return !real->progress; });
  host->step();
  ASSERT_TRUE(stored(0));
  EXPECT_EQ(stored(0)->status, Data::StatusGood);
  // The one point added before the run is still counted after the redraw.
  EXPECT_EQ(real->countField->text, "1");
  gm2d::closeAllDialogs();
  // The test put this shell up itself, so it also takes it off its parent.
  if (real->parent()) real->parent()->removeChild(real);
}

}  // namespace
}  // namespace pnd::testing
