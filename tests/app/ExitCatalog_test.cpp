// The tags a user gives with "Go Next" reach the catalog by the time the
// program ends: the catalog's statuses are what the next start shows in
// the browser, writes in the report and picks for Batch Reprocess, and the
// tag itself writes only the label file.  The started program scans a
// folder, two photographs are tagged from the Source menu, and the program
// is left without File > Save, by File > Exit and by the window's close
// button.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/json/Json.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "tests/app/DetectorFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace {

class ExitCatalogTest : public DetectorTest {
 protected:
  // Scans a folder of three photographs into a dataset, the first open.
  void scanThree() {
    images = std::make_unique<pndtest::TempFolder>();
    for (const char* name : {"a", "b", "c"})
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

}  // namespace
}  // namespace apptest
