#pragma once
// The application started as the program starts it, on a headless 800 by
// 600 window, with a storage folder and a program folder (holding
// "images/Brood.jpg" and "meta/ReleaseNotes.txt") of its own per test, and every class-wide switch the
// start changes put back afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ApplicationDocument.h"
#include "app/NN.h"
#include "app/Startup.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/PanelMemory.h"
#include "platform/gm2d/Screen.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Assets.h"
#include "platform/nme/Failure.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Preferences.h"
#include "platform/nme/Storage.h"
#include "platform/nme/Sys.h"
#include "pnd/BitmapManager.h"
#include "pnd/NNUtils.h"
#include "pnd/View.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/nn/NNTestSupport.h"
#include "settings/StorageFolder.h"
#include "support/TraceCapture.h"
#include "tests/pnd/support/DatasetFolder.h"

namespace apptest {

namespace fs = std::filesystem;

// The lines of a text, without their line ends.
inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nntest::bindModelClasses();
    programFolder = std::make_unique<pndtest::TempFolder>();
    storageFolder = std::make_unique<pndtest::TempFolder>();
    fs::create_directories(programFolder->path() + "/images");
    fs::copy_file(APP_SAMPLE_PHOTO, programFolder->path() + "/images/Brood.jpg");
    fs::create_directories(programFolder->path() + "/meta");
    fs::copy_file(APP_RELEASE_NOTES, programFolder->path() + "/meta/ReleaseNotes.txt");
    nme::Assets::setBaseDirectory(programFolder->path());
    nme::setStorageDirectoryOverride(storage());
    gm2d::Skin::getSkin().setScale(1);
    gm2d::Skin::getSkin().resetAttribs();
    setArgs({});
    traces = std::make_unique<testsupport::TraceCapture>();
  }
  void TearDown() override {
    stop();
    finishImageCacheWork();
    traces.reset();
    setArgs({});
    nme::setFailureHandler(nullptr);
    nme::setFileDialogProvider(nullptr);
    nme::Lib::setQuitHandler(nullptr);
    nme::setPreferences(nullptr);
    gm2d::setPanelMemory(nullptr);
    settings::setStorageFolderProvider({});
    nme::setStorageDirectoryOverride("");
    nme::Assets::setBaseDirectory("");
    pnd::SourceInfo::resetStatics();
    pnd::Dataset::resetStatics();
    pnd::PendryApp::showPolyMenu = true;
    pnd::PendryApp::datasetExtension = "pndd";
    pnd::View::allowSelect = true;
    pnd::View::digitize = true;
    nme::BitmapData::respectExifOrientation = true;
    pnd::NNUtils::setAccelerator(nullptr);
    // Networks built from named files are not left for the next test
    // (the shipped ones are kept: building them is slow).
    if (corvane::NN::nnFilename || corvane::NN::nnTrayName) {
      corvane::NN::crvModel.reset();
      corvane::NN::trayModel.reset();
      corvane::NN::currentAccelerator.reset();
    }
    corvane::NN::nnFilename.reset();
    corvane::NN::nnTrayName.reset();
  }

  gm2d::MenuBar& bar() { return *app->menuBar(); }

  // The storage folder the kit derives from the package identity.
  std::string storage() const { return storageFolder->path() + "/store"; }

  static void setArgs(std::vector<std::string> words) {
    std::vector<const char*> argv{"Corvane"};
    for (auto& w : words) argv.push_back(w.c_str());
    nme::Sys::setArgs(int(argv.size()), argv.data());
  }

  // The program's start on a fresh headless window: everything before the
  // window, then the window request (the application object is created at
  // once, the headless window being ready at once).
  std::shared_ptr<corvane::ApplicationDocument> start(double displayScale = 1) {
    stop();
    host = std::make_unique<nme::HeadlessHost>(800, 600, displayScale);
    corvane::prepareProgram();
    corvane::requestWindow();
    app = corvane::applicationObject();
    return app;
  }
  // Lets the application go and closes the window.
  void stop() {
    gm2d::closeAllDialogs();
    gm2d::Screen::setCurrent(nullptr);
    app.reset();
    corvane::dropApplicationObject();
    host.reset();
  }

  // The image cache's loader outlives every test: a thumbnail it is making
  // when the test ends keeps its copies in the dataset's cache folder, and
  // would do so while the test's folders are being removed (the removal
  // then fails on the new entries and leaves the folder behind).  Waits
  // until the loader has nothing left to do, then hands over what it made,
  // while the folders are still there.
  static void finishImageCacheWork() {
    pnd::ImageCache& cache = pnd::BitmapManager::instance();
    if (cache.hasLoader() && !cache.isPaused()) {
      EXPECT_TRUE(cache.waitUntilIdle(120)) << "the image cache's loader is still busy";
    }
    nme::pollMainThreadJobs();
  }

  // Pumps the host and the main-thread queue until the condition holds
  // (for the given seconds at most).  The bound is generous: a checked build
  // on a loaded two-core machine reads and decodes a large photograph on a
  // worker several times slower than a quiet one, and the bound only costs
  // time when something is truly stuck.
  bool pumpUntil(const std::function<bool()>& done, int seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      host->pump();
      if (done()) return true;
      nme::waitForMainThreadJobs(0.05);
    }
    return false;
  }

  // No scan, batch or progress dialog under way and nothing queued for the
  // main thread: what the program does for the user has come to rest.
  bool idle() const {
    return !app->scanner && !app->batchProcess && !app->progress && nme::pendingMainThreadJobs() == 0;
  }

  // The trace messages (without the "File.cpp:12: " prefix) that begin
  // with the text.
  std::vector<std::string> tracedStarting(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& m : traces->messages())
      if (m.rfind(text, 0) == 0) out.push_back(m);
    return out;
  }

  std::unique_ptr<pndtest::TempFolder> programFolder, storageFolder, photoFolder;
  std::unique_ptr<nme::HeadlessHost> host;
  std::unique_ptr<testsupport::TraceCapture> traces;
  std::shared_ptr<corvane::ApplicationDocument> app;
};

}  // namespace apptest
