// The tags a user gives with "Go Next" reach the catalog by the time the
// program ends: the catalog's statuses are what the next start shows in
// the browser, writes in the report and picks for Batch Reprocess, and the
// tag itself writes only the label file.  The started program scans a
// folder, two photographs are tagged from the Source menu, and the program
// is left without File > Save, by File > Exit and by the window's close
// button.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/io/ReplaceFile.h"
#include "platform/json/Json.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "pnd/labels/Data.h"
#include "tests/app/DetectorFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace {

class ExitCatalogTest : public DetectorTest {
 protected:
  // Scans a folder of three photographs into a dataset, the first open.
  void scanThree() { scan({"a", "b", "c"}); }
  void scan(const std::vector<std::string>& names) {
    images = std::make_unique<pndtest::TempFolder>();
    for (const std::string& name : names)
      nme::BitmapData::create(120, 80, false, 0xFF000000u)->save(images->path() + "/" + name + ".png", "png");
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

// The window closed while "Mark Selected Good" still writes label files:
// the program stops the run after the photograph it is writing and ends
// once the run has handed back, so the catalog is written after the last
// label file and the next start shows what the label files hold.  Ended
// at once, the catalog went out while the worker still tagged photographs.
TEST_F(ExitCatalogTest, ClosedWhileMarkSelectedRunsTheCatalogAgreesWithTheLabelFiles) {
  scan({"a", "b", "c", "d"});
  const std::vector<int> scanned = catalogStatuses();
  ASSERT_EQ(scanned.size(), 4u);
  ASSERT_TRUE(bar().invoke("Source/Invert Selection"));
  // The worker waits inside the third photograph's write until the window
  // is being closed.
  std::atomic<bool> reached{false}, closing{false};
  corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
    if (target.size() < 6 || target.substr(target.size() - 6) != "/c.crv") return;
    reached = true;
    while (!closing) nme::Sys::sleep(0.005);
  });
  ASSERT_TRUE(bar().invoke("Source/Mark Selected Good"));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  ASSERT_TRUE(pumpUntil([&] { return reached.load(); }));
  closing = true;
  host->requestClose();
  const bool endedAtOnce = host->closed();
  EXPECT_FALSE(endedAtOnce) << "the program ends after the run, not under it";
  const std::string labels = images->path() + "/";
  if (endedAtOnce) {
    // Once closed the program runs no more jobs: only the worker goes on.
    for (int i = 0; i < 2000 && !std::filesystem::exists(labels + "d.crv"); ++i) nme::Sys::sleep(0.01);
  } else {
    EXPECT_TRUE(pumpUntil([&] { return host->closed(); }));
  }
  corvane::io::testing::setReplaceHook(nullptr);
  std::vector<int> onDisk;
  for (int i = 0; i < 4; ++i) {
    const std::string path = labels + std::string(1, char('a' + i)) + ".crv";
    onDisk.push_back(std::filesystem::exists(path) ? pnd::Data::fromJson(path)->status : scanned[size_t(i)]);
  }
  EXPECT_EQ(onDisk[1], pnd::Data::StatusGood);
  EXPECT_EQ(onDisk[2], pnd::Data::StatusGood);
  EXPECT_EQ(catalogStatuses(), onDisk);
}

// Asked again while the stopped run finishes, the program ends at once.
TEST_F(ExitCatalogTest, ASecondCloseRequestDoesNotWaitForTheRun) {
  scan({"a", "b", "c"});
  ASSERT_TRUE(bar().invoke("Source/Invert Selection"));
  std::atomic<bool> reached{false}, closing{false};
  corvane::io::testing::setReplaceHook([&](const std::string& target, const std::string&) {
    if (target.size() < 6 || target.substr(target.size() - 6) != "/c.crv") return;
    reached = true;
    while (!closing) nme::Sys::sleep(0.005);
  });
  ASSERT_TRUE(bar().invoke("Source/Mark Selected Good"));
  ASSERT_TRUE(gm2d::testing::press("Ok"));
  ASSERT_TRUE(pumpUntil([&] { return reached.load(); }));
  host->requestClose();
  EXPECT_FALSE(host->closed());
  // The worker may go on: the quit's catalog waits for its photograph.
  closing = true;
  host->requestClose();
  EXPECT_TRUE(host->closed());
  EXPECT_TRUE(pumpUntil([&] { return !app->sourceRunGoing.lock() && nme::pendingMainThreadJobs() == 0; }));
  corvane::io::testing::setReplaceHook(nullptr);
}

}  // namespace
}  // namespace apptest
