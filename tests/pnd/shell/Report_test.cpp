// The count report: the CSV text byte for byte, the file written through
// the crash-safe writer, the save dialog with its default, the wait for the
// background label loader behind "... Is Scanning", and the refusals.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gm2d/FileChooser.h"
#include "platform/nme/FileDialogs.h"
#include "pnd/BatchProcess.h"
#include "tessel/host/TensorTestSupport.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "platform/nme/Sys.h"
#include "tests/pnd/shell/CommandShellFixture.h"
#include "tests/pnd/shell/HeldScan.h"

namespace pnd::testing {
namespace {

using gm2d::testing::currentButtons;
using gm2d::testing::currentRows;
using gm2d::testing::currentTitle;
using Rows = std::vector<std::vector<std::string>>;

const std::string header = "\"File\",\"Directory\",\"Status\",\"Count\"";

// What a command prints on its standard output.
std::string outputOf(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(ReportText, HeaderQuotedValuesBareCountLineFeedsBetween) {
  struct Case {
    const char* what;
    Rows rows;
    std::string text;
  } cases[] = {
      {"no sources: the header alone", {}, header},
      {"one row", {{"frame1", "hives/a", "Good", "312"}}, header + "\n\"frame1\",\"hives/a\",\"Good\",312"},
      {"two rows, no line feed after the last",
       {{"a", "", "Unknown", "0"}, {"b", "d", "Bad", "7"}},
       header + "\n\"a\",\"\",\"Unknown\",0\n\"b\",\"d\",\"Bad\",7"},
      {"a comma stays between its quotes", {{"a,b", "x,y", "Good", "1"}}, header + "\n\"a,b\",\"x,y\",\"Good\",1"},
      {"a quote is doubled", {{"say \"hi\"", "d", "Good", "1"}}, header + "\n\"say \"\"hi\"\"\",\"d\",\"Good\",1"},
      {"a formula-like name is written as it is", {{"=SUM(A1)", "+d", "Good", "2"}},
       header + "\n\"=SUM(A1)\",\"+d\",\"Good\",2"},
  };
  for (const auto& c : cases) EXPECT_EQ(PendryApp::reportText(c.rows), c.text) << c.what;
}

class ReportTest : public CommandShellTest {
 protected:
  void SetUp() override {
    CommandShellTest::SetUp();
    dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    nme::setFileDialogProvider(dialogs);
  }
  void TearDown() override {
    if (gate) gate->open = true;
    DataScanner::resetForTests();
    nme::setFileDialogProvider(nullptr);
    CommandShellTest::TearDown();
  }
  // Sources whose label files store the statuses; the catalog knows none of
  // them, so the background loader must read each file first.  The loader
  // waits at its first read until the gate opens.
  void makeLoadingSources(const std::vector<int>& statuses) {
    buildCommandShell();
    gate = std::make_unique<Gate>();
    DataScanner::beforeRead = [g = gate.get()](const SourceRef&) { g->pass(); };
    DataScanner::onUpdate = [this] { loaderUpdate(); };
    std::vector<pndtest::SourceSpec> specs;
    for (size_t i = 0; i < statuses.size(); ++i)
      specs.push_back({.name = "s" + std::to_string(i), .status = statuses[i]});
    folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
    dataset = Dataset::create(std::nullopt, folder->images, false);
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
  }
  // Sources whose statuses and counts the catalog already records.
  void makeKnownSources(const std::vector<std::pair<int, int>>& statusCount) {
    SourceInfo::queues().queueLabels = [](const SourceRef&) {};
    makeSources(int(statusCount.size()));
    for (size_t i = 0; i < statusCount.size(); ++i) {
      source(int(i))->defaultStatus = statusCount[i].first;
      source(int(i))->defaultCount = statusCount[i].second;
    }
  }
  static nme::FileDialogAnswer answer(const std::string& path) { return std::vector<std::string>{path}; }
  std::string reportPath(const std::string& name = "report.csv") const { return folder->folder() + "/" + name; }
  std::string row(int i, const std::string& status, int count) const {
    return "\"" + source(i)->getName() + "\",\"" + source(i)->dir + "\",\"" + status + "\"," + std::to_string(count);
  }

  std::shared_ptr<nme::ScriptedFileDialogs> dialogs;
  std::unique_ptr<Gate> gate;
};

TEST_F(ReportTest, ACatalogWithEveryStatusKnownExportsAtOnceAndTheNextExportOffersThePath) {
  makeKnownSources({{3, 12}, {4, 0}, {2, 5}});
  dialogs->answers = {answer(reportPath()), std::nullopt};
  shell->doExport();
  ASSERT_EQ(dialogs->requests.size(), 1u);
  const auto& r = dialogs->requests[0];
  EXPECT_EQ(r.kind, nme::FileDialogRequest::Kind::Save);
  EXPECT_EQ(r.title, "Export Report");
  EXPECT_EQ(r.message, "Export Filename");
  EXPECT_EQ(r.filter, "CSV Files|*.csv");
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(readFile(reportPath()),
            header + "\n" + row(0, "Good", 12) + "\n" + row(1, "Bad", 0) + "\n" + row(2, "Unverified", 5));
  EXPECT_EQ(shell->defaultReport, std::optional<std::string>(reportPath()));
  EXPECT_EQ(nme::rememberedFolder("exportName"), folder->folder());

  shell->doExport();  // cancelled: nothing written, the default stays
  ASSERT_EQ(dialogs->requests.size(), 2u);
  EXPECT_EQ(dialogs->requests[1].name, "report.csv");
  EXPECT_EQ(dialogs->requests[1].folder, folder->folder());
  EXPECT_EQ(shell->defaultReport, std::optional<std::string>(reportPath()));
}

// A name typed into the in-app save dialog without ".csv" gets it; one
// typed with it is kept.
TEST_F(ReportTest, ANameTypedWithoutTheExtensionWritesTheCsvFile) {
  makeKnownSources({{3, 12}});
  gm2d::installInAppFileDialogs();
  for (const char* typed : {"counts", "summary.csv"}) {
    SCOPED_TRACE(typed);
    shell->doExport();
    ASSERT_EQ(currentTitle(), "Export Report");
    gm2d::testing::typeIntoField(*host, "name", folder->folder() + "/" + typed);
    gm2d::testing::clickDialogButton(*host, "Save");
    EXPECT_EQ(gm2d::currentDialog(), nullptr);
  }
  EXPECT_EQ(readFile(reportPath("counts.csv")), header + "\n" + row(0, "Good", 12));
  EXPECT_EQ(readFile(reportPath("summary.csv")), header + "\n" + row(0, "Good", 12));
  EXPECT_FALSE(std::filesystem::exists(reportPath("counts")));
  EXPECT_EQ(shell->defaultReport, std::optional<std::string>(reportPath("summary.csv")));
}

TEST_F(ReportTest, ADatasetWithoutSourcesWritesTheHeaderAlone) {
  makeKnownSources({});
  shell->doExportName(reportPath());
  EXPECT_EQ(readFile(reportPath()), header);
}

TEST_F(ReportTest, NamesWithCommasAndQuotesStayInsideTheirQuotes) {
  SourceInfo::queues().queueLabels = [](const SourceRef&) {};
  buildCommandShell();
  folder = std::make_unique<pndtest::DatasetFolder>(
      std::vector<pndtest::SourceSpec>{{.name = "frame,1"}, {.name = "say \"hi\""}, {.name = "plain"}},
      pndtest::DatasetOptions{.labelExt = ".pndi"});
  dataset = Dataset::create(std::nullopt, folder->images, false);
  shell->dataset = dataset;
  for (int i = 0; i < 3; ++i) source(i)->defaultStatus = Data::StatusGood;
  shell->doExportName(reportPath());
  // Rows follow the dataset's sorted order; each name is quoted as a whole.
  std::string expected = header;
  for (int i = 0; i < 3; ++i) {
    std::string name = source(i)->getName();
    if (name == "say \"hi\"") name = "say \"\"hi\"\"";
    expected += "\n\"" + name + "\",\"" + source(i)->dir + "\",\"Good\",0";
  }
  EXPECT_EQ(readFile(reportPath()), expected);
  EXPECT_NE(expected.find("\"frame,1\","), std::string::npos);
}

// Python's csv module as a spreadsheet's import would read the file: every
// row comes back as the four values it was made of, whatever the names
// hold (commas, quotes, a line break, a leading "=", letters beyond ASCII),
// and unprocessed images keep their counts.
TEST_F(ReportTest, PythonsCsvReaderGetsEveryRowBackAsItsFourValues) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no Python";
  SourceInfo::queues().queueLabels = [](const SourceRef&) {};
  buildCommandShell();
  const std::vector<std::string> names = {"frame,1", "say \"hi\"", "two\nlines", "=1+2", "cadre \xC3\xA9t\xC3\xA9 \"\"",
                                          "plain"};
  std::vector<pndtest::SourceSpec> specs;
  for (const auto& name : names) specs.push_back({.name = name});
  folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
  dataset = Dataset::create(std::nullopt, folder->images, false);
  shell->dataset = dataset;
  const std::vector<std::pair<int, int>> statusCount = {{3, 12}, {1, 7}, {4, 0}, {1, 0}, {2, 1000}, {1, 3}};
  for (size_t i = 0; i < names.size(); ++i) {
    source(int(i))->defaultStatus = statusCount[i].first;
    source(int(i))->defaultCount = statusCount[i].second;
  }
  shell->doExportName(reportPath());
  const std::string script = folder->folder() + "/read.py";
  std::ofstream(script) << R"(import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        print(json.dumps(row, ensure_ascii=False))
)";
  const std::string rows = outputOf("/usr/bin/python3 " + script + " " + reportPath() + " 2>&1");
  // A row as Python's json.dumps writes it (ensure_ascii off).
  auto json = [](const std::vector<std::string>& row) {
    std::string out = "[";
    for (const auto& value : row) {
      if (out.size() > 1) out += ", ";
      out += '"';
      for (char c : value) out += c == '"' ? "\\\"" : c == '\n' ? "\\n" : std::string(1, c);
      out += '"';
    }
    return out + "]\n";
  };
  const std::vector<std::string> statusNames = {"Unknown", "Unprocessed", "Unverified", "Good", "Bad"};
  std::string expected = json({"File", "Directory", "Status", "Count"});
  for (int i = 0; i < int(names.size()); ++i)
    expected += json({source(i)->getName(), source(i)->dir, statusNames[size_t(source(i)->get_status())],
                      std::to_string(source(i)->getCount())});
  EXPECT_EQ(rows, expected);
  EXPECT_NE(rows.find("[\"two\\nlines\", "), std::string::npos) << "the line break stays inside its value";
}

TEST_F(ReportTest, AHandWrittenCatalogGivesNamesAndFoldersRelativeToTheDataset) {
  // A catalog and label files as another program would write them: two
  // images in a folder whose name holds a comma, one beside the catalog.
  buildCommandShell();
  pndtest::TempFolder base;
  std::filesystem::create_directory(base.path() + "/hive 3,a");
  for (const char* image : {"hive 3,a/frame 1.jpg", "hive 3,a/frame 2.jpg", "top.v2.jpg"})
    nme::BitmapData::create(8, 6, false, 0xFF202020)->save(base.path() + "/" + image, "jpg", 0.9);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(base.path() + "/" + name, std::ios::binary) << text;
  };
  write("hive 3,a/frame 1.pndi", R"({"status":3,"use":1,"points":[{"t":0,"x":1,"y":1},{"t":0,"x":4,"y":2}]})");
  write("hive 3,a/frame 2.pndi", R"({"status":4,"use":1})");
  write("top.v2.pndi", R"({"status":2,"use":1})");
  write("catalog.crvs",
        R"({"remote":{"type":"local"},"cacheDir":null,"files":[)"
        R"({"dataPath":"hive 3,a/frame 1.pndi","count":2,"status":3,"imageName":"hive 3,a/frame 1.jpg"},)"
        R"({"dataPath":"hive 3,a/frame 2.pndi","count":0,"status":4,"imageName":"hive 3,a/frame 2.jpg"},)"
        R"({"dataPath":"top.v2.pndi","count":17,"status":2,"imageName":"top.v2.jpg"}]})");
  commandShell()->realParse = true;
  shell->parseDataset(base.path() + "/catalog.crvs", false, nullptr);
  pumpUntil([&] { return shell->dataset != nullptr && !shell->progress; });
  ASSERT_EQ(shell->dataset->getFileCount(), 3);
  ASSERT_TRUE(shell->isReportReady());
  const std::string path = base.path() + "/report.csv";
  shell->doExportName(path);
  EXPECT_EQ(readFile(path), header +
                                "\n\"frame 1\",\"hive 3,a\",\"Good\",2"
                                "\n\"frame 2\",\"hive 3,a\",\"Bad\",0"
                                "\n\"top.v2\",\"\",\"Unverified\",17");
}

TEST_F(ReportTest, AnUnwritablePathShowsTheErrorAndKeepsTheDefault) {
  makeKnownSources({{3, 1}});
  shell->defaultReport = "/earlier/report.csv";
  const std::string bad = folder->folder() + "/missing/folder/report.csv";
  shell->doExportName(bad);
  EXPECT_EQ(currentTitle(), "Error Saving Report");
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Could not save \"" + bad + "\""});
  EXPECT_EQ(shell->defaultReport, std::optional<std::string>("/earlier/report.csv"));
  EXPECT_FALSE(std::filesystem::exists(bad));
  gm2d::closeDialog();
  shell->doExportName(std::nullopt);
  EXPECT_EQ(gm2d::currentDialog(), nullptr) << "no path: nothing";
}

TEST_F(ReportTest, WithoutADatasetOrDuringABatchNothingIsWritten) {
  buildCommandShell();
  EXPECT_TRUE(shell->isReportReady());
  shell->doExport();
  EXPECT_EQ(currentTitle(), "Export");
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Export - no data loaded"});
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Ok"});
  gm2d::closeDialog();

  makeKnownSources({{3, 1}});
  commandShell()->batchRunning = true;
  shell->doExport();
  EXPECT_EQ(commandShell()->batchShown, 1) << "the batch's own dialog";
  EXPECT_TRUE(dialogs->requests.empty());
  EXPECT_FALSE(shell->scanDialog);
}

TEST_F(ReportTest, ARunningBatchShowsItsOwnDialogAndTheExportFollowsItsEnd) {
  tensortest::bindLibrary();
  makeKnownSources({{3, 1}, {3, 2}});
  Gate batchGate;
  shell->doBatchProcess(
      [&](const SourceInfoRef&) -> DataRef {
        batchGate.pass();
        return nullptr;  // no result: nothing applied
      },
      [this] { return shell->srcView->getSourceList(); });
  auto run = shell->batchProcess;
  ASSERT_TRUE(run);
  ASSERT_TRUE(batchGate.waitEntered());
  gm2d::closeDialog();  // the batch dialog hidden
  shell->doExport();
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::currentDialog()->pane(), run->getPanel()) << "the batch's dialog again";
  EXPECT_TRUE(dialogs->requests.empty());
  EXPECT_FALSE(shell->scanDialog);
  batchGate.open = true;
  pumpUntil([&] { return !shell->batchProcess; });
  gm2d::closeAllDialogs();
  dialogs->answers = {answer(reportPath())};
  shell->doExport();
  EXPECT_EQ(dialogs->requests.size(), 1u) << "no batch: the save dialog";
  EXPECT_TRUE(std::filesystem::exists(reportPath()));
}

TEST_F(ReportTest, TheWaitDialogOpensTheSaveDialogOnceTheLastSummaryArrives) {
  makeLoadingSources({3, 4, 2});
  ASSERT_TRUE(gate->waitEntered());
  dialogs->answers = {answer(reportPath())};
  shell->doExport();
  EXPECT_EQ(currentTitle(), "Corvane Is Scanning");
  EXPECT_EQ(currentRows(), std::vector<std::string>{"Please wait while scan completes..."});
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Cancel"});
  EXPECT_TRUE(shell->scanExportPending);
  EXPECT_TRUE(dialogs->requests.empty());
  gate->open = true;
  pumpUntil([&] { return !dialogs->requests.empty(); });
  EXPECT_FALSE(shell->scanDialog);
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  EXPECT_EQ(readFile(reportPath()),
            header + "\n" + row(0, "Good", 0) + "\n" + row(1, "Bad", 0) + "\n" + row(2, "Unverified", 0));
}

TEST_F(ReportTest, CancelOnTheWaitDialogMeansNoSaveDialogLater) {
  makeLoadingSources({3, 3});
  ASSERT_TRUE(gate->waitEntered());
  shell->doExport();
  ASSERT_TRUE(gm2d::testing::press("Cancel"));
  EXPECT_FALSE(shell->scanDialog);
  gate->open = true;
  ASSERT_TRUE(DataScanner::waitUntilIdle(10));
  pumpUntil([&] { return shell->isReportReady() && nme::pendingMainThreadJobs() == 0; });
  EXPECT_TRUE(dialogs->requests.empty());
}

TEST_F(ReportTest, ALabelFileStoringStatusZeroEndsTheWaitOnceTheLoaderIsDone) {
  makeLoadingSources({3, 0});
  ASSERT_TRUE(gate->waitEntered());
  EXPECT_FALSE(shell->isReportReady());
  dialogs->answers = {answer(reportPath())};
  shell->doExport();
  ASSERT_TRUE(shell->scanDialog);
  gate->open = true;
  pumpUntil([&] { return !dialogs->requests.empty(); });
  EXPECT_EQ(readFile(reportPath()), header + "\n" + row(0, "Good", 0) + "\n" + row(1, "Unknown", 0));
}

TEST_F(ReportTest, ARescansWaitDialogIsClosedWithoutAnExport) {
  makeKnownSources({{0, 0}});
  shell->showScanDialog();
  ASSERT_TRUE(shell->scanDialog);
  shell->checkReport();  // the loader has nothing left to read: ready
  pumpUntil([&] { return !shell->scanDialog; });
  EXPECT_EQ(gm2d::currentDialog(), nullptr);
  EXPECT_TRUE(dialogs->requests.empty());
}

// A Scan Folder whose second photograph lies in a folder the walk holds
// until `release` is set; it returns once the first photograph's summary is
// in and the loader has nothing left, with the scanning dialog cancelled.
class ScanReportTest : public ReportTest {
 protected:
  void TearDown() override {
    if (release) *release = true;
    if (shell) pumpUntil([&] { return shell->scanner == nullptr; });
    DirectoryScanner::resetStatics();
    ReportTest::TearDown();
  }
  void startHeldScan() {
    buildCommandShell();
    DataScanner::onUpdate = [this] { loaderUpdate(); };
    folder = std::make_unique<pndtest::DatasetFolder>(
        std::vector<pndtest::SourceSpec>{{.name = "f0", .status = 3}, {.name = "f1", .status = 4}},
        pndtest::DatasetOptions{.labelExt = ".pndi"});
    release = holdScanAtLateFolder(*folder);
    shell->doScanOrRescan(folder->folder(), nullptr, true);
    pumpUntil([&] {
      return shell->dataset->getFileCount() == 1 && shell->dataset->getFirst()->isReportReady() &&
             !DataScanner::hasPending(shell->dataset.get());
    });
    ImageShellTest::answer("Cancel");  // the scanning dialog
  }
  std::shared_ptr<std::atomic<bool>> release;
};

// While a scan still walks the folder the dataset holds only the
// photographs found so far, whose label files may all be read already.  A
// report asked for then (the scanning dialog's Cancel only closes it) waits
// for the scan's end and lists every photograph, not the first ones alone.
TEST_F(ScanReportTest, AReportAskedForDuringAScanWaitsForTheScanToEnd) {
  startHeldScan();
  dialogs->answers = {answer(reportPath())};
  shell->doExport();
  EXPECT_TRUE(dialogs->requests.empty()) << "no save dialog while the scan goes on";
  EXPECT_EQ(currentTitle(), "Corvane Is Scanning");
  *release = true;
  pumpUntil([&] { return shell->scanner == nullptr && !dialogs->requests.empty(); });
  EXPECT_EQ(readFile(reportPath()), header + "\n\"f1\",\"late\",\"Bad\",0\n\"f0\",\"\",\"Good\",0");
}

// A backup asked for during the scan shows the scan's wait dialog again;
// an export whose wait was cancelled before does not come back with it.
TEST_F(ScanReportTest, ABackupsWaitDuringAScanStartsNoCancelledExport) {
  startHeldScan();
  shell->doExport();
  ImageShellTest::answer("Cancel");  // the export's wait
  shell->onBackupDataset(false);
  EXPECT_EQ(currentTitle(), "Corvane Is Scanning");
  *release = true;
  pumpUntil([&] { return shell->scanner == nullptr && !shell->scanDialog; });
  EXPECT_TRUE(dialogs->requests.empty()) << "neither the report's nor the backup's save dialog";
}

}  // namespace
}  // namespace pnd::testing
