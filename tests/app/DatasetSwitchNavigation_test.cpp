// Stepping and choosing after the dataset changes, as a user does it in the
// started program: a folder is scanned from the File menu, a photograph
// tagged, then another folder scanned; the keys, the navigation pane and the
// Source menu then act on the new dataset only.

#include <filesystem>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "tests/app/DetectorFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using gm2d::KeyCode::PAGE_UP;

class DatasetSwitchTest : public DetectorTest {
 protected:
  void press(int keyCode, nme::KeyModifiers mods = {}) {
    host->key(keyCode, true, mods);
    host->key(keyCode, false, mods);
    host->step();
  }
  void clickPane(const std::string& icon) {
    auto pane = std::static_pointer_cast<nme::Sprite>(app->navPane);
    for (int i = 0; i < pane->numChildren(); ++i)
      if (auto child = pane->getChildAt(i); child->name == icon) {
        const nme::Point at = child->localToGlobal(nme::Point(16, 16));
        host->mouse("mouseDown", at.x, at.y);
        host->mouse("mouseUp", at.x, at.y);
        host->step();
        return;
      }
    ADD_FAILURE() << "no button " << icon;
  }
  // File > Scan Folder over the folder, until the scan has ended.
  void scan(const std::string& folder) {
    auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    dialogs->answers.push_back(std::vector<std::string>{folder});
    nme::setFileDialogProvider(dialogs);
    ASSERT_TRUE(bar().invoke("File/Scan Folder"));
    ASSERT_TRUE(pumpUntil([&] { return !app->scanner && nme::pendingMainThreadJobs() == 0; }));
    host->step();
  }
};

// A folder without photographs gives an empty dataset: nothing is left to
// step to or choose.  Before, the browser stayed on the closed dataset until
// a scan's first images came, so Next Marked Image opened a photograph of the
// folder scanned before and "Mark Selected Good" rewrote its label file.
TEST_F(DatasetSwitchTest, AfterScanningAnEmptyFolderNothingOfTheOldDatasetIsReached) {
  pndtest::TempFolder photos, empty;
  for (const char* name : {"a", "b"})
    nme::BitmapData::create(120, 80, false, 0xFF000000u)->save(photos.path() + "/" + name + ".png", "png");
  scan(photos.path());
  ASSERT_TRUE(app->project);
  press('D', {.ctrl = true});  // a is good, b open
  ASSERT_TRUE(app->project);
  const std::string labelsOfA = photos.path() + "/a.crv";
  const std::string taggedA = pnd::testing::readFile(labelsOfA);
  ASSERT_FALSE(taggedA.empty());

  scan(empty.path());
  EXPECT_FALSE(app->project);
  EXPECT_TRUE(app->srcView->dataset() == app->dataset) << "the browser shows the new dataset";
  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"Next Marked Image (Ctrl+N)", [&] { press('N', {.ctrl = true}); }},
      {"Next Image (PgDn)", [&] { press(PAGE_DOWN); }},
      {"Previous Image (PgUp)", [&] { press(PAGE_UP); }},
      {"Next Selected Image (Ctrl+PgDn)", [&] { press(PAGE_DOWN, {.ctrl = true}); }},
      {"the pane's good button", [&] { clickPane("thumbsup"); }},
      {"Mark Selected Good", [&] { bar().invoke("Source/Mark Selected Good"); }},
      {"Invert Selection, Mark Selected Bad", [&] {
         bar().invoke("Source/Invert Selection");
         bar().invoke("Source/Mark Selected Bad");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    pumpUntil([&] { return nme::pendingMainThreadJobs() == 0; }, 5);
    EXPECT_FALSE(app->project);
    EXPECT_FALSE(gm2d::currentDialog());
    EXPECT_EQ(nme::Lib::title(), "Corvane - b.png") << "the title of the last image stays";
  }
  EXPECT_EQ(pnd::testing::readFile(labelsOfA), taggedA);
  EXPECT_FALSE(std::filesystem::exists(photos.path() + "/b.crv")) << "b was never tagged";
}

}  // namespace
}  // namespace apptest
