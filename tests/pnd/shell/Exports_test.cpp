// The Train menu's training exports through the shell: each command's
// dialog as a user sees it, its values remembered, the exporter started
// behind the progress dialog, and the files it writes.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/MenuBar.h"
#include "tests/pnd/shell/CommandShellFixture.h"

namespace pnd::testing {
namespace {

// A shell that has image classes, so "Export Image Classes" is offered.
class ExportsShell : public CommandShell {
 public:
  using CommandShell::CommandShell;
  // Order counts here: "brood" sits at position 1, the number the class export test looks for as
  // "classId": 1.
  std::optional<std::vector<std::string>> getImageClasses() override {
    return std::vector<std::string>{"comb", "brood"};
  }
};

// A test calls exportsSetUp before anything else, as it creates the shell, the sources and the
// target folder that the other helpers and the checks rely on.
class ExportsShellTest : public TrainingShellTest {
 protected:
  // The shell with these categories and n sources with label files.
  void exportsSetUp(std::shared_ptr<LabelInfoList> cats, int n) {
    shell = gm2d::create<ExportsShell>(std::move(cats), true);
    makeSources(n, n);
    target = folder->folder() + "/export";
    // Made up front because the exporters do not create a missing output folder; the test with the
    // missing folder expects a failed write instead.
    std::filesystem::create_directory(target);
  }
  // The dialog of a Train command, filled in and confirmed with a click on "Ok".
  void runExportsDialog(const std::string& item, const std::vector<std::pair<std::string, settings::Value>>& fields) {
    // An ASSERT in a void helper leaves only the helper, not the calling test, so after a failure
    // here the caller still runs its own checks against whatever dialog is open.
    ASSERT_TRUE(shell->menuBar()->invoke("Train/" + item));
    // setField returns false for a value it refuses, such as a width above the limit, so a bad
    // entry is reported with its field id and "Ok" is never pressed.
    for (const auto& [id, value] : fields) ASSERT_TRUE(gm2d::testing::setField(id, value)) << id;
    answer("Ok");
  }
  std::vector<std::string> exportsListing(const std::string& dir) const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to compare equal to a
    // literal list. Subfolders appear as plain names and are not entered.
    std::sort(names.begin(), names.end());
    return names;
  }
  template <class W>
  std::shared_ptr<W> exportsWidget(const std::string& id) const {
    // Needs an open dialog, since currentDialog() is dereferenced unchecked. A widget of another
    // type gives null, which the caller has to assert on.
    return std::dynamic_pointer_cast<W>(gm2d::currentDialog()->pane()->findById(id));
  }

  std::string target;
};

// The last number of each entry is the one addPoly takes as its second argument, so addPoly(1, 1,
// ...) draws a "To" polygon on source 1.
std::shared_ptr<LabelInfoList> fromToCategories() {
  auto list = std::make_shared<LabelInfoList>();
  list->push_back(LabelInfo::make("From", LabelType::LabelPoly, 0xFF0000, 0));
  list->push_back(LabelInfo::make("To", LabelType::LabelPoly, 0x00FF00, 1));
  return list;
}

TEST_F(ExportsShellTest, SubrectsDialogOffersTheModesAndExportsTheVerifiedImages) {
  exportsSetUp(fromToCategories(), 2);
  addPoly(0, 0, {{10, 10}, {20, 10}, {20, 20}});
  addText(0, 11, 11, "12.5");
  addPoly(1, 1, {{30, 10}, {40, 10}, {40, 20}});
  addText(1, 31, 11, "14");
  source(1)->loadData()->status = Data::StatusBad;  // left out

  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Subrects"));
  EXPECT_EQ(gm2d::testing::currentTitle(), "Export Subrectangles");
  EXPECT_EQ(gm2d::testing::currentRows(), (std::vector<std::string>{"Class", "Directory"}));
  EXPECT_EQ(gm2d::testing::currentButtons(), std::vector<std::string>{"Ok"});
  auto combo = exportsWidget<gm2d::ComboBox>("exportClass");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->choices(), (std::vector<std::string>{"from/to", "from/to/edge/block/core", "From", "To"}));
  // The class choice is left as the dialog opened it; only the folder is filled in.
  ASSERT_TRUE(gm2d::testing::setField("exportDir", settings::Value(target)));
  answer("Ok");
  EXPECT_EQ(gm2d::testing::currentTitle(), "Exporting Subrectangles");
  waitForRun();
  // Source 1 also has a polygon and a text, "14", but its bad status keeps it out, so the one
  // entry belongs to source 0.
  EXPECT_EQ(readFile(target + "/strings.json"), R"({"0":"12.5"})");
  EXPECT_EQ(exportsListing(target), (std::vector<std::string>{"img0.jpg", "masks", "strings.json"}));
  EXPECT_EQ(commandShell()->progressValues.back(), 100);

  // "Export Label Images": the same dialog, the folder remembered; mask sets only.
  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Label Images"));
  EXPECT_EQ(gm2d::testing::getField("exportDir", settings::Value("")).asString(), target);
  answer("Ok");
  waitForRun();
  EXPECT_EQ(exportsListing(target + "/masks"), (std::vector<std::string>{"img0.jpg", "tag0.png", "xdir0.png"}));
  // The second export replaces the file of the first: {"0":"12.5"} is gone, not merged with the
  // new content.
  EXPECT_EQ(readFile(target + "/strings.json"), "{}");
}

TEST_F(ExportsShellTest, AnExportThatCannotStartReachesTheFailureDialog) {
  exportsSetUp(categories({"a", "b"}), 1);
  // Each case spoils one input: the categories "a" and "b" include no "From" or "To", the dataset
  // folder is empty, and the list name contains a slash.
  struct Case {
    const char* item;
    std::vector<std::pair<std::string, settings::Value>> fields;
    const char* message;
  } cases[] = {
      {"Export Subrects", {{"exportDir", settings::Value(target)}}, "Could not find from/to classes"},
      {"Export Dataset", {{"directory", settings::Value("")}}, "DatasetExporter - no output folder"},
      {"Export Image Classes",
       {{"directory", settings::Value(target)}, {"listName", settings::Value("lists/v2")}},
       "DatasetExporter - refused name: lists/v2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    runExportsDialog(c.item, c.fields);
    EXPECT_EQ(gm2d::testing::currentTitle(), "An Error Has Occurred");
    const auto rows = gm2d::testing::currentRows();
    ASSERT_FALSE(rows.empty());
    // A search, not an equality check, because the row holds the whole failure report, with a
    // header before the message and the call stack after it.
    EXPECT_NE(rows[0].find(c.message), std::string::npos) << rows[0];
    EXPECT_FALSE(shell->progress) << "no progress dialog opens";
    // The failure dialog is still open at this point and would otherwise be carried into the next
    // case.
    gm2d::closeAllDialogs();
  }
  EXPECT_EQ(exportsListing(target), std::vector<std::string>{}) << "nothing written";
}

TEST_F(ExportsShellTest, DatasetDialogChoosesCategoriesAndWritesTheSummary) {
  // Row and category number differ on purpose of the check: "Cell" is the first row but has number
  // 2, which is why the polygon below is added with 2.
  auto cats = std::make_shared<LabelInfoList>();
  cats->push_back(LabelInfo::make("Cell", LabelType::LabelPoly, 0xFF0000, 2, std::nullopt, Export::ExpBinary));
  cats->push_back(LabelInfo::make("Frame", LabelType::LabelPoly, 0x00FF00, 0, std::nullopt, Export::ExpBinary));
  exportsSetUp(cats, 2);
  addPoly(0, 2, {{10, 10}, {40, 10}, {40, 30}});

  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Dataset"));
  EXPECT_EQ(gm2d::testing::currentTitle(), "Export Dataset");
  EXPECT_EQ(gm2d::testing::currentRows(),
            (std::vector<std::string>{"Directory", "Model Name", "Filter", "Exports", "Keep Original Format",
                                      "Export Width", "Export Height", "Process Width", "Process Height"}));
  std::shared_ptr<gm2d::ListControl> list;
  // The outer loop runs once, over the pane itself. The list has no row label to look it up by, so
  // the first direct child of the right type is taken.
  for (auto& w : {gm2d::currentDialog()->pane()})
    for (int i = 0; i < w->numChildren() && !list; ++i) list = std::dynamic_pointer_cast<gm2d::ListControl>(w->getChildAt(i));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->getMultiSelected(), (std::vector<bool>{true, true}));
  // A click on the second row ("Frame") leaves it out.
  host->step();
  // One and a half item heights is the middle of the second row: with a height of 20, y is 30,
  // between 20 and 40. The point is converted because click takes stage coordinates.
  const nme::Point row = list->localToGlobal(nme::Point(10, list->itemHeight() * 1.5));
  click(row.x, row.y);
  // The click toggles one row and leaves the first chosen, so no modifier key is needed to keep a
  // multiple selection.
  EXPECT_EQ(list->getMultiSelected(), (std::vector<bool>{true, false}));
  for (const auto& [id, value] : std::vector<std::pair<std::string, settings::Value>>{
           {"directory", settings::Value(target)},
           {"modelName", settings::Value("cells")},
           {"filter", settings::Value("All")},
           {"expWidth", settings::Value(32)},
           {"expHeight", settings::Value(32)}})
    ASSERT_TRUE(gm2d::testing::setField(id, value)) << id;
  answer("Ok");
  EXPECT_EQ(gm2d::testing::currentTitle(), "Exporting Dataset");
  waitForRun();

  const std::string summary = readFile(target + "/cells.json");
  EXPECT_NE(summary.find("\"modelName\": \"cells\""), std::string::npos) << summary;
  // Process Width is not among the fields set above, so 800 is the value the dialog started with,
  // independent of the export width of 32.
  EXPECT_NE(summary.find("\"procWidth\": 800"), std::string::npos) << summary;
  // One mask per image, of "Cell" only: two images, two masks, the summary.
  EXPECT_EQ(exportsListing(target).size(), 5u);
  size_t masks = 0;
  // Counts arrays that open with a line break, so the check depends on the indented layout of the
  // summary. Searching on from at + 1 steps past the last hit; without it the loop would never
  // end.
  for (size_t at = summary.find("\"targetNames\": [\n"); at != std::string::npos;
       at = summary.find("\"targetNames\": [\n", at + 1))
    ++masks;
  EXPECT_EQ(masks, 2u) << summary;

  // Opened again: every category chosen, the other values remembered.
  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Dataset"));
  EXPECT_EQ(gm2d::testing::getField("modelName", settings::Value("")).asString(), "cells");
  EXPECT_EQ(gm2d::testing::getField("expWidth", settings::Value(0)).asInt(), 32);
  // Without this reset the loop below would stop at once, and the check would read the list of the
  // dialog that was already confirmed.
  list = nullptr;
  for (int i = 0; i < gm2d::currentDialog()->pane()->numChildren() && !list; ++i)
    list = std::dynamic_pointer_cast<gm2d::ListControl>(gm2d::currentDialog()->pane()->getChildAt(i));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->getMultiSelected(), (std::vector<bool>{true, true}));
  gm2d::closeAllDialogs();
}

TEST_F(ExportsShellTest, ClassExportWritesTheSelectedImagesUnderTheirClasses) {
  exportsSetUp(categories({"a"}), 3);
  // Source 0 is in the class but not selected, source 1 is both, and source 2 is selected with no
  // class set here. Only source 1 may therefore land in "brood".
  for (int i : {0, 1}) source(i)->loadData()->imageClass = "brood";
  select({1, 2});
  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Image Classes"));
  EXPECT_EQ(gm2d::testing::currentTitle(), "Export Classes");
  EXPECT_EQ(gm2d::testing::currentRows(),
            (std::vector<std::string>{"File Version", "Directory", "Filter", "Export Width", "Export Height"}));
  EXPECT_EQ(gm2d::testing::getField("expWidth", settings::Value(0)).asInt(), 240);
  EXPECT_EQ(gm2d::testing::getField("expHeight", settings::Value(0)).asInt(), 180);
  EXPECT_FALSE(gm2d::testing::setField("expWidth", settings::Value(4096))) << "at most 2048";
  ASSERT_TRUE(gm2d::testing::setField("directory", settings::Value(target)));
  ASSERT_TRUE(gm2d::testing::setField("filter", settings::Value("Selected")));
  answer("Ok");
  EXPECT_EQ(gm2d::testing::currentTitle(), "Exporting Dataset");
  waitForRun();
  // "comb" is present although no source was given that class here; its content is not checked.
  EXPECT_EQ(exportsListing(target), (std::vector<std::string>{"brood", "classList.json", "comb"}));
  EXPECT_EQ(exportsListing(target + "/brood").size(), 1u) << "only the selected source of that class";
  const std::string summary = readFile(target + "/classList.json");
  EXPECT_NE(summary.find("\"classId\": 1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"origin\": \"" + source(1)->getDataPath() + "\""), std::string::npos) << summary;
}

// Unlike the exports that cannot start, these pass their first checks, open the progress dialog
// and fail only when writing, so the failure is reported under the progress title.
TEST_F(ExportsShellTest, AnExportThatFailsSaysSoWhenItsProgressDialogCloses) {
  exportsSetUp(fromToCategories(), 1);
  const std::string missing = target + "/missing/folder";
  struct Case {
    const char* item;
    std::vector<std::pair<std::string, settings::Value>> fields;
    const char* progressTitle;
  } cases[] = {
      {"Export Subrects", {{"exportDir", settings::Value(missing)}}, "Exporting Subrectangles"},
      {"Export Dataset", {{"directory", settings::Value(missing)}, {"filter", settings::Value("All")}},
       "Exporting Dataset"},
  };
  for (const Case& c : cases) {
    runExportsDialog(c.item, c.fields);
    EXPECT_EQ(gm2d::testing::currentTitle(), c.progressTitle) << c.item;
    waitForRun();
    EXPECT_EQ(gm2d::testing::currentTitle(), c.progressTitle) << c.item << ": the failure, not a silent close";
    const auto rows = gm2d::testing::currentRows();
    ASSERT_EQ(rows.size(), 1u) << c.item;
    // rfind from position 0 tests for a prefix. The file name after the slash is left open because
    // the exporters write different files.
    EXPECT_EQ(rows[0].rfind("Export failed: Could not write file " + missing + "/", 0), 0u) << rows[0];
    EXPECT_EQ(gm2d::testing::currentButtons(), std::vector<std::string>{"Ok"});
    gm2d::closeAllDialogs();
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ExportsShellTest, WithNothingToExportTheProgressDialogWaitsForCancel) {
  exportsSetUp(fromToCategories(), 1);
  // The only source is made unverified, which leaves the exporter with no image at all.
  source(0)->loadData()->status = Data::StatusUnverified;
  runExportsDialog("Export Subrects", {{"exportDir", settings::Value(target)}});
  EXPECT_EQ(gm2d::testing::currentTitle(), "Exporting Subrectangles");
  // Pending main-thread work is run by hand, so the next check shows that the dialog outlived it
  // and was not merely checked too early.
  host->pump();
  nme::pollMainThreadJobs();
  EXPECT_TRUE(shell->progress);
  answer("Cancel");
  EXPECT_FALSE(shell->progress) << "Cancel closes the dialog that no report will close";
  EXPECT_EQ(gm2d::testing::currentTitle(), "");
  // With no image the file is not even created, whereas the label image export above leaves one
  // holding "{}".
  EXPECT_FALSE(std::filesystem::exists(target + "/strings.json"));
}

}  // namespace
}  // namespace pnd::testing
