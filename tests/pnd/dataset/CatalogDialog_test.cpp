// Reading a catalog the shell's way on a headless host: the "Reading
// Dataset" progress dialog (the real toolkit dialog), the image cache paused
// while the worker builds the tree, cancelling through the dialog's button,
// a failing worker, and a message box that outlives the progress dialog.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/ProgressDialog.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

using gm2d::testing::currentButtons;
using gm2d::testing::currentTitle;
using pnd::Dataset;

// A native catalog of `n` sources in groups of 100.
std::string bigCatalog(int n) {
  std::string text = R"({"remote": {"type": "local"}, "files": [)";
  for (int g = 0; g * 100 < n; ++g) {
    text += std::string(g ? "," : "") + R"({"name": "g)" + std::to_string(g) + R"(", "type": "group", "files": [)";
    for (int i = g * 100; i < std::min(n, g * 100 + 100); ++i)
      text += std::string(i % 100 ? "," : "") + R"({"imageName": "g/s)" + std::to_string(i) +
              R"(.jpg", "count": 1, "status": 2})";
    text += "]}";
  }
  return text + "]}";
}

class CatalogDialogTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    gm2d::Skin::getSkin().setScale(1);
    gm2d::Skin::getSkin().resetAttribs();
    host = std::make_unique<nme::HeadlessHost>(640, 480, 1);
    nme::Lib::create([] {});
    // The shell's part, filled with the real dialog.
    auto& seams = Dataset::catalogSeams();
    seams.createProgress = [this](const std::string& title, std::function<void()> onCancel) {
      note("createProgress");
      progress = gm2d::ProgressDialog::create(title, "Progress", "", 100, std::move(onCancel));
      progress->show(true, false);
    };
    seams.setProgress = [this](int value) {
      progressValues.push_back(value);
      if (progress) progress->update(value);
    };
    seams.closeProgress = [this] {
      note("closeProgress");
      if (progress) progress->close();
      progress = nullptr;
    };
    seams.pauseCache = [this] { note("pause"); };
    seams.resumeCache = [this] { note("resume"); };
    seams.beforeEntry = [this] {
      std::unique_lock<std::mutex> lock(mutex);
      if (entries++ == 0) calls.push_back("first entry");
      if (holdAt >= 0 && entries == holdAt + 1) {
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
      }
    };
  }
  void TearDown() override {
    gm2d::closeAllDialogs();
    progress = nullptr;
    host.reset();
    CatalogTest::TearDown();
  }

  void note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> callList() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // Runs main-thread jobs until the completion callback ran (bounded).
  void waitForCompletion() {
    for (int i = 0; i < 3000 && !completed; ++i) {
      host->pump();
      if (!completed) nme::waitForMainThreadJobs(0.01);
    }
    ASSERT_TRUE(completed.has_value()) << "the build did not complete";
  }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [this] { return held; }));
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
  }
  // Clicks the current dialog's button with that text through the stage.
  void click(const std::string& text) {
    host->step();
    auto dialog = gm2d::currentDialog();
    ASSERT_NE(dialog, nullptr);
    for (auto& b : dialog->pane()->buttons())
      if (b->getText() == text) {
        nme::Point at = b->localToGlobal(nme::Point(3, 3));
        host->mouse("mouseDown", at.x, at.y);
        host->mouse("mouseUp", at.x, at.y);
        return;
      }
    FAIL() << "no button " << text;
  }

  std::unique_ptr<nme::HeadlessHost> host;
  std::shared_ptr<gm2d::ProgressDialog> progress;
  std::vector<int> progressValues;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  int entries = 0;  // entries the worker reached, groups included
  int holdAt = -1;  // the worker waits before entry holdAt + 1
  bool held = false;
};

TEST_F(CatalogDialogTest, TenThousandSourcesBehindTheReadingDatasetDialog) {
  const std::string file = path("catalog.pndd");
  writeText(file, bigCatalog(10000));
  holdAt = 0;  // look at the dialog while the worker waits
  auto ds = open(file);
  waitUntilHeld();
  EXPECT_EQ(currentTitle(), "Reading Dataset");
  EXPECT_EQ(currentButtons(), std::vector<std::string>{"Cancel"});
  EXPECT_FALSE(completed.has_value());
  release();
  waitForCompletion();
  EXPECT_EQ(completed, true);
  EXPECT_EQ(callList(), (std::vector<std::string>{"createProgress", "pause", "first entry", "resume",
                                                  "closeProgress"}));
  EXPECT_TRUE(gm2d::dialogStack().empty());
  EXPECT_EQ(ds->getFileCount(), 10000);  // `update` ran
  // One progress job per percentage point, in order.
  ASSERT_EQ(progressValues.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(progressValues[size_t(i)], i + 1);
}

TEST_F(CatalogDialogTest, CancelEndsTheBuildAfterTheCurrentSource) {
  const std::string file = path("catalog.pndd");
  writeText(file, bigCatalog(300));
  holdAt = 4;  // before the fourth source (the group's entry comes first)
  auto ds = open(file);
  waitUntilHeld();
  click("Cancel");
  release();
  waitForCompletion();
  EXPECT_EQ(completed, false);
  EXPECT_EQ(ds->getFileCount(), 4);  // the tree keeps what was made; `update` ran first
  EXPECT_FALSE(ds->readFailure()) << "a cancel is no failure";
  EXPECT_TRUE(gm2d::dialogStack().empty());
  EXPECT_EQ(callList().back(), "closeProgress");
}

TEST_F(CatalogDialogTest, AMessageBoxOutlivesTheProgressDialog) {
  const std::string file = path("catalog.pndd");
  writeText(file, bigCatalog(50));
  holdAt = 10;
  auto ds = open(file);
  waitUntilHeld();
  gm2d::messageBox("Batch Process", "No items to process.");
  release();
  waitForCompletion();
  ASSERT_EQ(gm2d::dialogStack().size(), 1u);
  EXPECT_EQ(currentTitle(), "Batch Process");
}

TEST_F(CatalogDialogTest, AFailingWorkerStillCompletesAndResumesTheCache) {
  const std::string file = path("catalog.pndd");
  writeText(file, bigCatalog(20));
  int made = 0;
  pnd::SourceInfo::thumbFactory = [&made]() -> pnd::ThumbnailRef {
    if (++made == 5) throw std::runtime_error("out of thumbnails");
    return nullptr;
  };
  auto ds = open(file);
  waitForCompletion();
  EXPECT_EQ(completed, false);
  EXPECT_EQ(tracesWith("Could not open dataset: out of thumbnails").size(), 1u);
  // The completion can tell the failure from a cancel, and names the entry.
  EXPECT_EQ(ds->readFailure(), "out of thumbnails (image g/s4.jpg)");
  auto list = callList();
  EXPECT_NE(std::find(list.begin(), list.end(), "resume"), list.end());
  EXPECT_TRUE(gm2d::dialogStack().empty());
  EXPECT_EQ(ds->getFileCount(), 4);
}

// Annotations the labels cannot be made from (a segmentation of texts, of
// nulls): the read fails naming the image, and the catalog that holds them
// is left as it is when the failed dataset closes.
TEST_F(CatalogDialogTest, AnAnnotationThatCannotBeReadRefusesTheCatalogAndLeavesIt) {
  for (const char* segmentation : {R"(["a", "b"])", "[null, 5]", R"([[0, 0, 5, 0, "x", 5]])"}) {
    SCOPED_TRACE(segmentation);
    const std::string file = path("catalog.json");
    const std::string text = std::string(R"({"images": [{"id": 1, "file_name": "a.jpg"},)") +
                             R"({"id": 2, "file_name": "b.jpg"}],)" +
                             R"("annotations": [{"id": 0, "image_id": 1, "segmentation": [[0, 0, 5, 0, 5, 5]]},)" +
                             R"({"id": 1, "image_id": 2, "category_id": 1, "segmentation": )" + segmentation + "}]}";
    writeText(file, text);
    auto ds = open(file);
    waitForCompletion();
    EXPECT_EQ(completed, false);
    ASSERT_TRUE(ds->readFailure());
    EXPECT_NE(ds->readFailure()->find("(image data/b.jpg)"), std::string::npos) << *ds->readFailure();
    ds->close();
    EXPECT_EQ(readText(file), text);
  }
}

TEST_F(CatalogDialogTest, ProgressIsClampedWhenDrillholeGroupsPassTheCount) {
  // Two drillhole groups count 1 each but hold 3 sources each.
  const std::string file = path("catalog.pndd");
  writeText(file, R"({"files": [
    {"type": "drillhole", "name": "d1", "files": [{"imageName": "a"}, {"imageName": "b"}, {"imageName": "c"}]},
    {"type": "drillhole", "name": "d2", "files": [{"imageName": "d"}, {"imageName": "e"}, {"imageName": "f"}]}]})");
  auto ds = open(file);
  waitForCompletion();
  EXPECT_EQ(completed, true);
  EXPECT_EQ(progressValues, (std::vector<int>{50, 100, 100, 100, 100, 100}));
  EXPECT_EQ(ds->getFileCount(), 6);
}

}  // namespace
}  // namespace datasettest
