#pragma once
// The shell with a dataset of real sources: images (and, when asked, label
// files) in a temporary folder, the sources made from the list of images,
// shown by the browser.  Opening, editing and the close question are driven
// through the shell's own operations and the stage.

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Panel.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "tests/platform/gm2d/DialogClicks.h"
#include "tests/pnd/support/DatasetFolder.h"
#include "tests/pnd/shell/ShellFixture.h"
#include "tests/support/FakeClock.h"

namespace pnd::testing {

// The unsaved-edits question as a user reads it: title, text, buttons.
inline const std::vector<std::string> kCloseQuestion{
    "Close Existing Project", "Your existing project has unsaved edits. Do you want to close it anyway?",
    "Save Changes", "Discard Changes", "Cancel"};

using testsupport::fakeNow;

class ImageShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SourceInfo::resetStatics();
    Dataset::resetStatics();
    testsupport::useFakeClock(1000);
    nme::Lib::setTitle("Corvane");
  }
  void TearDown() override {
    testsupport::useRealClock();
    ShellTest::TearDown();
    // The label loader reads the label-file reader: it is let go idle
    // before the reader goes back to the start-up one.
    DataScanner::resetForTests();
    SourceInfo::resetStatics();
    Dataset::resetStatics();
  }

  // n sources "s0" ... without label files; the shell shows them.
  void makeDataset(int n) {
    std::vector<pndtest::SourceSpec> specs;
    for (int i = 0; i < n; ++i) specs.push_back({.name = "s" + std::to_string(i), .labelFile = false});
    folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
    if (!shell) build(categories({"a"}));
    dataset = Dataset::create(std::nullopt, folder->images, false);
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
  }
  // Runs frames and the main-thread queue until done() holds (about 30 s at
  // most), then asserts it.
  void pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      host->pump();
      if (!done()) nme::waitForMainThreadJobs(0.01);
    }
    ASSERT_TRUE(done());
  }
  SourceInfoRef source(int i) const { return dataset->getSourceList().at(size_t(i)); }
  // The index of the open source; -1 for none.
  int openIndex() const {
    if (!shell->project) return -1;
    const auto& list = dataset->getSourceList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == shell->project->sourceInfo) return int(i);
    return -2;
  }
  int currentIndex() const {
    const auto& list = dataset->getSourceList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == shell->srcView->current()) return int(i);
    return -1;
  }
  void open(int i) { shell->loadSourceInfo(source(i)); }
  void addPoint() { shell->project->addPoint(std::make_shared<nme::Point>(5, 5)); }
  bool labelFileWritten(int i) const { return std::filesystem::exists(source(i)->getDataPath()); }

  // The close question as a user reads it: title, text, buttons.
  static std::vector<std::string> question() {
    auto dialog = gm2d::currentDialog();
    if (!dialog) return {};
    std::vector<std::string> out{dialog->title()};
    for (auto& row : dialog->pane()->rowTexts()) out.push_back(row);
    for (auto& b : dialog->pane()->buttonTexts()) out.push_back(b);
    return out;
  }
  // Presses a button of the current dialog through the stage.
  void answer(const std::string& text) { gm2d::testing::clickDialogButton(*host, text); }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<pndtest::DatasetFolder> folder;
  DatasetRef dataset;
};

}  // namespace pnd::testing
