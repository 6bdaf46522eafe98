// Image classes and select-by: the "Select By" dialog with its remembered
// values, the class of a multiple selection (asked first) or of the open
// image.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentButtons;
using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;
using gm2d::testing::getField;
using gm2d::testing::setField;
using settings::Value;

// Fixture for the class and select-by tests. It gives each source a known catalog status and
// count, and reads the selection back as dataset indices that a test can compare directly.
class ClassesTest : public CommandShellTest {
 protected:
  // The base set-up runs first, because the queue hook replaced here must be the one left in force
  // when the test body starts.
  void SetUp() override {
    CommandShellTest::SetUp();
    // Statuses and counts come from the catalog values set here, not from
    // a background read.
    SourceInfo::queues().queueLabels = [](const SourceRef&) {};
  }
  // Sources with catalog status and count.
  void makeCatalogSources(const std::vector<std::pair<int, int>>& statusCount) {
    // The sources must exist before the loop can reach them by index. One is made per pair, so
    // pair i describes source i.
    makeSources(int(statusCount.size()));
    for (size_t i = 0; i < statusCount.size(); ++i) {
      source(int(i))->defaultStatus = statusCount[i].first;
      source(int(i))->defaultCount = statusCount[i].second;
    }
  }
  // Finds each selected source by comparing it with the dataset's entries. The set drops order and
  // repeats, and a selected source that the dataset doesn't hold would not show up in the result.
  std::set<int> selectedIndices() const {
    std::set<int> out;
    for (auto& s : shell->srcView->getSelectedSourceList())
      for (int i = 0; i < dataset->getFileCount(); ++i)
        if (source(i) == s) out.insert(i);
    return out;
  }
};

TEST_F(ClassesTest, SelectByDialogRemembersItsValuesOnlyOnOk) {
  // Each pair is status, then count. The filter "Good" later picks 0 and 2, the two sources with
  // status 3. Their counts 0 and 9 both pass, since the default range 0 to -1 has no upper limit.
  makeCatalogSources({{3, 0}, {2, 5}, {3, 9}, {1, 0}});
  EXPECT_FALSE(shell->wantSelectyBy());
  shell->selectBy();
  EXPECT_EQ(currentTitle(), "Select By");
  EXPECT_EQ(currentRows(), (std::vector<std::string>{"Filter", "Count Minimum", "Count Maximum (or -1)"}));
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Ok"});
  EXPECT_EQ(getField("filter", Value("")).asString(), "Verified");
  EXPECT_EQ(getField("countMin").asInt(), 0);
  EXPECT_EQ(getField("countMax").asInt(), -1);
  ASSERT_TRUE(setField("filter", Value("Good")));
  gm2d::closeDialog();
  EXPECT_TRUE(gm2d::panelMemory()->get("selectBy").isNull()) << "nothing stored without Ok";
  EXPECT_FALSE(shell->srcView->selection());

  // The second opening must show the default again, not the "Good" set in the dialog that was
  // closed without Ok.
  shell->selectBy();
  EXPECT_EQ(getField("filter", Value("")).asString(), "Verified");
  ASSERT_TRUE(setField("filter", Value("Good")));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  EXPECT_EQ(selectedIndices(), (std::set<int>{0, 2})) << "exactly the good sources";
  EXPECT_TRUE(traced("Found:2 items"));
  EXPECT_EQ(gm2d::panelMemory()->get("selectBy").field("filter").asString(), "Good");

  shell->selectBy();
  EXPECT_EQ(getField("filter", Value("")).asString(), "Good") << "restored";
  gm2d::closeDialog();
}

TEST_F(ClassesTest, SelectByCountRanges) {
  // Both bounds are inclusive and a maximum of -1 means no limit. With counts 0, 5, 9, 0, the
  // range 5..4 fits nothing, 0..0 fits sources 0 and 3, 5..-1 fits the counts 5 and 9, and 1..5
  // fits only the 5.
  struct Case {
    int countMin, countMax;
    std::set<int> selected;  // empty: no match, the selection stays
  } cases[] = {{5, 4, {}}, {0, 0, {0, 3}}, {5, -1, {1, 2}}, {1, 5, {1}}};
  makeCatalogSources({{3, 0}, {2, 5}, {3, 9}, {1, 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.countMin) + ".." + std::to_string(c.countMax));
    // A known selection before each case shows both outcomes: it must survive when nothing
    // matches, and be replaced when something does, as 5..-1 turns {3} into {1, 2}.
    select({3});
    // Without this, a message traced by an earlier case could satisfy the check below.
    traces.clear();
    shell->selectBy();
    // All three fields are set in every case, because the dialog reopens with the values
    // remembered from the previous Ok.
    ASSERT_TRUE(setField("filter", Value("All")));
    ASSERT_TRUE(setField("countMin", Value(c.countMin)));
    ASSERT_TRUE(setField("countMax", Value(c.countMax)));
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    if (c.selected.empty()) {
      EXPECT_TRUE(traced("No matching files found"));
      EXPECT_EQ(selectedIndices(), std::set<int>{3}) << "kept";
    } else {
      EXPECT_EQ(selectedIndices(), c.selected);
    }
  }
}

TEST_F(ClassesTest, AMultipleSelectionOfOneIsAskedAboutFirst) {
  struct Case {
    const char* answer;
    bool applied;
  } cases[] = {{"Cancel", false}, {"Ok", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Fresh sources for each answer keep the label file checks of one case apart from those of the
    // other.
    makeSources(3);
    select({1});
    traces.clear();
    shell->setImageClass("capped");
    EXPECT_TRUE(traced("Multi selction class:1"));
    EXPECT_EQ(currentTitle(), "Apply to All?");
    EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply image class \"capped\" to 1 items?"});
    EXPECT_EQ(currentButtons(), (std::vector<std::string>{"Ok", "Cancel"}));
    // The call above only raises the question. Nothing is applied until this answer, and Cancel
    // must leave source 1 without a label file.
    ASSERT_TRUE(gm2d::testing::press(c.answer));
    if (c.applied) {
      // The run's own dialog has replaced the question by now, so its title is checked before
      // waiting for the run to end.
      EXPECT_EQ(currentTitle(), "Set Image Class");
      waitForRun();
    }
    EXPECT_EQ(labelFileWritten(1), c.applied);
    if (c.applied) {
      EXPECT_EQ(stored(1)->imageClass, std::optional<std::string>("capped"));
      EXPECT_EQ(source(1)->defaultImageClass, std::optional<std::string>("capped")) << "the catalog's class";
      EXPECT_EQ(catalogWrites(), 1u);
    }
    EXPECT_FALSE(labelFileWritten(0));
  }
}

TEST_F(ClassesTest, TheOpenImageTakesTheClassAsOneStepAndIsSavedAtOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    size_t newSteps;
  } cases[] = {{"a new class", std::nullopt, 1}, {"the class it has", "capped", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeSources(2);
    open(0);
    // Set directly on the data, not through the shell, and before the steps are counted, so that
    // only the call under test can add a step.
    shell->project->data->imageClass = c.before;
    const size_t steps = shell->project->ado->stepCount();
    int notified = 0;
    auto previous = source(0)->watcher();
    // The counting callback wraps the earlier watcher, keeping its owner and passing each call on,
    // so whatever was listening before still hears the change.
    source(0)->setWatcher(previous.owner, [&, previous] {
      ++notified;
      if (previous.callback) previous.callback();
    });
    shell->setImageClass("capped");
    // Setting the class the image already has adds no undo step, yet the checks below still expect
    // a notification and a saved file.
    EXPECT_EQ(shell->project->ado->stepCount(), steps + c.newSteps);
    if (c.newSteps) { EXPECT_EQ(shell->project->ado->undoText, std::optional<std::string>("Set Class")); }
    EXPECT_GE(notified, 1);
    ASSERT_TRUE(stored(0)) << "saved at once";
    EXPECT_EQ(stored(0)->imageClass, std::optional<std::string>("capped"));
    EXPECT_FALSE(shell->project->isEdited());
    EXPECT_FALSE(shell->progress) << "no run";
  }
}

TEST_F(ClassesTest, AClassRunOverASelectionHoldingTheOpenImageLeavesItUnsaved) {
  makeSources(3);
  open(2);
  // Source 2 is both open and selected. It takes the class as an undoable, unsaved edit, while
  // source 0 gets it written to its label file and source 1 is left alone.
  select({0, 2});
  shell->setImageClass("open");
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  waitForRun();
  EXPECT_EQ(shell->project->ado->undoText, std::optional<std::string>("Set Class"));
  EXPECT_TRUE(shell->project->isEdited());
  EXPECT_FALSE(labelFileWritten(2));
  ASSERT_TRUE(stored(0));
  EXPECT_EQ(stored(0)->imageClass, std::optional<std::string>("open"));
  EXPECT_FALSE(labelFileWritten(1));
}

TEST_F(ClassesTest, NoSelectionAndNoOpenImageDoesNothing) {
  makeSources(2);
  EXPECT_FALSE(shell->getImageClasses());
  shell->setImageClass("capped");
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  EXPECT_FALSE(labelFileWritten(0));
}


// The open image outside the match: the selection holds only the matched
// images, and a command over "Selected" then leaves the open image alone.
// Every image matching selects them all.
TEST_F(ClassesTest, SelectByLeavesTheOpenImageOutsideItsMatch) {
  struct Case {
    const char* filter;
    std::set<int> selected;
    const char* found;
  } cases[] = {{"Good", {0, 2}, "Found:2 items"}, {"All", {0, 1, 2, 3}, "Found:4 items"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    makeCatalogSources({{3, 0}, {2, 5}, {3, 9}, {1, 0}});
    // Image 1 has status 2, so it falls outside "Good" but inside "All". The two cases therefore
    // cover the open image being left out and being included.
    open(1);
    traces.clear();
    shell->selectBy();
    ASSERT_TRUE(setField("filter", Value(c.filter)));
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    EXPECT_TRUE(traced(c.found));
    EXPECT_EQ(selectedIndices(), c.selected);
    ASSERT_TRUE(shell->project);
    EXPECT_EQ(shell->project->sourceInfo, source(1)) << "the open image stays open";
    shell->onSourceStatus(Data::StatusBad);
    EXPECT_EQ(currentRows(), std::vector<std::string>{"Apply to " + std::to_string(c.selected.size()) + " items?"});
    ASSERT_TRUE(gm2d::testing::press("Ok"));
    waitForRun();
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // In the "All" case this includes the open image: a status run writes its label file too,
      // unlike the class run above.
      EXPECT_EQ(labelFileWritten(i), c.selected.count(i) > 0);
      if (c.selected.count(i)) { EXPECT_EQ(stored(i)->status, Data::StatusBad); }
    }
    // Compares both ways: the open image's data turns bad when index 1 was selected, and must not
    // when it wasn't.
    EXPECT_EQ(shell->project->data->status == Data::StatusBad, c.selected.count(1) > 0);
    // Saves any edit left in the open project before the next case makes new sources and opens an
    // image again.
    shell->project->save();
  }
}

// The counts typed into the dialog's fields and "Ok" clicked, as a user
// does: a typed value below a field's minimum is held at the minimum.
TEST_F(ClassesTest, SelectByCountsTypedIntoTheDialog) {
  struct Case {
    const char *countMin, *countMax;
    std::set<int> selected;  // empty: no match, the selection stays
  } cases[] = {{"5", "4", {}}, {"0", "0", {0, 3}}, {"5", "-1", {1, 2}}, {"-3", "5", {0, 1, 3}}, {"1", "-7", {1, 2}}};
  makeCatalogSources({{3, 0}, {2, 5}, {3, 9}, {1, 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.countMin) + ".." + c.countMax);
    select({3});
    traces.clear();
    shell->selectBy();
    ASSERT_TRUE(setField("filter", Value("All")));
    gm2d::testing::typeIntoField(*host, "countMin", c.countMin);
    gm2d::testing::typeIntoField(*host, "countMax", c.countMax);
    gm2d::testing::clickDialogButton(*host, "Ok");
    // Ok closes the dialog whether or not anything matched.
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
    if (c.selected.empty()) {
      EXPECT_TRUE(traced("No matching files found"));
      EXPECT_EQ(selectedIndices(), std::set<int>{3}) << "kept";
    } else {
      EXPECT_EQ(selectedIndices(), c.selected);
    }
  }
}

}  // namespace
}  // namespace pnd::testing
