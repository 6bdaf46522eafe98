// The detection export over a dataset: the category folders, the index file
// after the batch, and nothing at all without a dataset.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/nme/MainThread.h"
#include "pnd/NNUtils.h"
#include "tessel/host/TensorTestSupport.h"
#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {
namespace {

// The index is compared as text, so key order and the lack of blanks count. The five keys are the
// folder names that expectFolders checks.
const char* const kDetectionExportEmptyIndex = R"({"ft":[],"core":[],"block":[],"edge":[],"big":[]})";

class DetectionExportTest : public ImageShellTest {
 protected:
  // The base class sets up the shell first. The loader is saved before it is replaced, because
  // TearDown has to put the same one back.
  void SetUp() override {
    ImageShellTest::SetUp();
    tensortest::bindLibrary();
    savedLoader_ = NNUtils::byteLoader;
    // Answers null for whatever name is asked, so no test here gets network bytes through this
    // loader.
    NNUtils::byteLoader = [](const std::string&) -> nme::ByteArrayRef { return nullptr; };
    // Process id and test name keep runs that share the temporary folder apart, as in
    // "corvane-detection-export-4711-WithoutADatasetNothingIsMade" for process 4711. The folder is
    // not created here; the export has to do that.
    exportDir = std::filesystem::temp_directory_path() /
                ("corvane-detection-export-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left; a path that does not
    // exist is no error. Without this, a leftover folder would break the check that nothing was
    // made.
    std::filesystem::remove_all(exportDir);
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early, perhaps with its batch still running. The batch is run
    // to its end before the loader changes back and its folder goes.
    if (shell && shell->batchProcess) pumpUntil([&] { return !shell->batchProcess; });
    gm2d::closeAllDialogs();
    NNUtils::byteLoader = savedLoader_;
    std::filesystem::remove_all(exportDir);
    ImageShellTest::TearDown();
    PendryApp::showTraining = false;
  }
  // A missing file gives an empty string, which differs from the empty index, so a comparison
  // fails instead of passing by accident.
  std::string indexText() const {
    std::ifstream in(exportDir / "text.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void expectFolders() const {
    for (const char* folder : {"ft", "core", "block", "edge", "big"})
      EXPECT_TRUE(std::filesystem::is_directory(exportDir / folder)) << folder;
  }
  std::filesystem::path exportDir;

 private:
  NNUtils::ByteLoader savedLoader_;
};

TEST_F(DetectionExportTest, AnEmptySelectionStillMakesTheFoldersAndAnEmptyIndex) {
  makeDataset(2);
  shell->exportDetection(exportDir.string(), false);
  // Without this check a batch that never started would meet the wait condition below at once.
  ASSERT_TRUE(shell->batchProcess);
  pumpUntil([&] { return !shell->batchProcess; });
  expectFolders();
  EXPECT_EQ(indexText(), kDetectionExportEmptyIndex);
  auto box = gm2d::currentDialog();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title(), "Batch Process");
}

TEST_F(DetectionExportTest, AnEmptyFolderIsRefusedBeforeAnythingIsMade) {
  makeDataset(1);
  try {
    shell->exportDetection("", true);
    // Reached only when nothing was thrown. It records the failure and goes on, so the check after
    // the block still runs.
    ADD_FAILURE() << "an export without a folder ran";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Detection export - no output folder");
  }
  EXPECT_FALSE(shell->batchProcess);
}

TEST_F(DetectionExportTest, ImagesWhoseTaskFindsNothingLeaveTheListsEmpty) {
  makeDataset(2);
  shell->exportDetection(exportDir.string(), true);
  pumpUntil([&] { return !shell->batchProcess; });
  expectFolders();
  EXPECT_EQ(indexText(), kDetectionExportEmptyIndex);
}

TEST_F(DetectionExportTest, LabelsReadOnlyInPartAreNotStoredOverTheirFile) {
  // The job hands the batch the labels as they are, which it stores again;
  // a fragment of a damaged file would take the file's place.
  makeDataset(1);
  const std::string path = source(0)->getDataPath();
  // Cut off inside the first text point, after a complete "status" field, so part of the labels
  // can still be read.
  const std::string damaged = R"({"status": 3, "textPoints": [{"x": 1, )";
  { std::ofstream(path, std::ios::binary) << damaged; }
  // The precondition of the test: loading yields data, not null, and marks it as damaged. Without
  // that mark the comparison at the end would say nothing about damaged files.
  ASSERT_TRUE(source(0)->loadData() && source(0)->loadData()->damagedFile);
  shell->exportDetection(exportDir.string(), true);
  pumpUntil([&] { return !shell->batchProcess; });
  EXPECT_EQ(indexText(), kDetectionExportEmptyIndex);
  // Read in binary, as it was written, so the comparison covers each byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), damaged);
}

TEST_F(DetectionExportTest, TheTrainMenuAsksForTheImagesAndTheFolderAndRemembersThem) {
  PendryApp::showTraining = true;
  makeDataset(2);
  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Detected Sub Images"));
  EXPECT_EQ(gm2d::testing::currentTitle(), "Export Detection");
  EXPECT_EQ(gm2d::testing::currentRows(), (std::vector<std::string>{"Selection", "Directory"}));
  EXPECT_EQ(gm2d::testing::currentButtons(), std::vector<std::string>{"Ok"});
  // The cast gives null when the control found is of another kind, and the ASSERT then stops the
  // test before the choices are read.
  auto combo = std::dynamic_pointer_cast<gm2d::ComboBox>(gm2d::currentDialog()->pane()->findById("selection"));
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->choices(), (std::vector<std::string>{"All", "Selected"}));
  ASSERT_TRUE(gm2d::testing::setField("exportDir", settings::Value(exportDir.string())));
  ASSERT_TRUE(gm2d::testing::setField("selection", settings::Value("Selected")));
  answer("Ok");
  // Nothing selected and no image open: the folders, an empty index, and
  // the batch runner's word that there was nothing to do.
  ASSERT_TRUE(shell->batchProcess);
  pumpUntil([&] { return !shell->batchProcess; });
  expectFolders();
  EXPECT_EQ(indexText(), kDetectionExportEmptyIndex);
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Process");
  answer("Ok");

  ASSERT_TRUE(shell->menuBar()->invoke("Train/Export Detected Sub Images"));
  // The fallback is an empty string, which equals neither expected value, so a field that is
  // missing or was not remembered fails the check.
  EXPECT_EQ(gm2d::testing::getField("exportDir", settings::Value("")).asString(), exportDir.string());
  EXPECT_EQ(gm2d::testing::getField("selection", settings::Value("")).asString(), "Selected");
}

TEST_F(DetectionExportTest, WithoutADatasetNothingIsMade) {
  makeDataset(1);
  // The dataset is taken from both the view and the shell. The export then has a usable folder
  // name but returns without a batch, without throwing and without creating the folder.
  shell->srcView->setDataset(nullptr);
  shell->dataset = nullptr;
  shell->exportDetection(exportDir.string(), true);
  EXPECT_FALSE(shell->batchProcess);
  EXPECT_FALSE(std::filesystem::exists(exportDir));
}

}  // namespace
}  // namespace pnd::testing
