// The application's Process menu: marking the processing rectangle, the
// detector on the open image, batch detection, the detection tests, the
// compute back end and the count report.  Built once, last in the bar.

#include "app/Corvane.h"
#include "app/NN.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/MenuItem.h"
#include "pnd/View.h"
#include "pnd/browser/SourceView.h"

namespace corvane {

namespace {

// An action on the application, held weakly through the shell's `act`.
std::function<void(pnd::PendryApp&)> onApp(std::function<void(Corvane&)> op) {
  return [op = std::move(op)](pnd::PendryApp& shell) { op(static_cast<Corvane&>(shell)); };
}

}  // namespace

pnd::PendryApp::SourceJob Corvane::detectionJob() {
  std::weak_ptr<Corvane> weak = std::static_pointer_cast<Corvane>(ref());
  return [weak](const pnd::SourceInfoRef& source) -> pnd::DataRef {
    auto app = weak.lock();
    if (!app) throw std::runtime_error("Batch - the application has gone");
    return app->runAsyncJob(*source);
  };
}

void Corvane::createAppMenus(const std::shared_ptr<gm2d::MenuBar>& menuBar) {
  auto menu = gm2d::MenuItem::create("Process");
  // The next dragged rectangle becomes the processing rectangle.  The tool
  // bar shows the processing-rectangle tool pressed, as the mode it leaves
  // the view in: with the tool it showed before, a drag meant to pan would
  // replace the rectangle.
  addMenu(menu, "Select Tray Rectangle", "", act([](pnd::PendryApp& app) {
            if (!app.view) return;
            app.view->selectTray(nullptr);
            if (app.modeGroup) app.modeGroup->setState("digitizeRect");
            app.updateStatus();
          }));
  addMenu(menu, "Run Detector", "lightning.png", act([](pnd::PendryApp& app) { app.doDetection(); }));
  addMenu(menu, "Detect Tray", "", act(onApp([](Corvane& app) { app.doTrayDetection(); })));
  menu->addSeparator();
  // The worker limit is read when the item is chosen: the back end in force
  // then decides it.
  addMenu(menu, "Batch Process", "", act(onApp([](Corvane& app) { app.startDetectionBatch(nullptr, nullptr); })));
  addMenu(menu, "Batch Reprocess", "", act(onApp([](Corvane& app) {
            std::weak_ptr<pnd::SourceView> browser = app.srcView;
            auto jobs = [browser] {
              auto b = browser.lock();
              return b ? b->getBatchReporcessJobs() : std::vector<pnd::SourceInfoRef>{};
            };
            app.startDetectionBatch(jobs, nullptr);
          })));
  menu->addSeparator();
  addMenu(menu, "Test Model - Current Frame", "", act(onApp([](Corvane& app) { app.testPredictions(); })));
  addMenu(menu, "Clear Tests - Current Frame", "", act(onApp([](Corvane& app) { app.clearTesting("Selected"); })));
  addMenu(menu, "Test Model - Batch", "", act(onApp([](Corvane& app) { app.batchTestPredictions(); })));
  addMenu(menu, "Clear Tests - Batch", "", act(onApp([](Corvane& app) { app.clearTesting("All"); })));
  createAcceleratorMenu(menu);
  menu->addSeparator();
  addMenu(menu, "Export Results", "", act([](pnd::PendryApp& app) { app.doExport(); }));
  menuBar->add(menu);
}

void Corvane::batchTestPredictions() {
  // Chosen while a run goes on, the item only shows that run again: a test
  // run keeps its totals and its count of unwritten label files to the end.
  if (!batchProcess) {
    totalTest = 0;
    totalErr = 0;
    unwrittenTests = 0;
  }
  std::weak_ptr<pnd::SourceView> browser = srcView;
  auto everySource = [browser] {
    auto b = browser.lock();
    return b ? b->getSourceList() : std::vector<pnd::SourceInfoRef>{};
  };
  std::weak_ptr<Corvane> weak = std::static_pointer_cast<Corvane>(ref());
  auto compare = [weak](const pnd::SourceInfoRef& source, const pnd::DataRef& fresh) {
    if (auto app = weak.lock()) app->applyTest(*source, fresh, true);
  };
  auto unwritten = [weak] {
    if (auto app = weak.lock()) showUnwrittenLabelFiles("Batch Processing", app->unwrittenTests);
  };
  startDetectionBatch(everySource, compare, unwritten);
}

void Corvane::startDetectionBatch(SourceListProvider jobs, ApplyBatch apply, pnd::BatchProcess::Finish onFinish) {
  // Every job locates the frame first: without a frame locator the run
  // would fail on every image, so a new run is refused with the reason.
  // A run already there is only shown again.
  if (!batchProcess) NN::getFrameLocator();
  doBatchProcess(detectionJob(), std::move(jobs), std::move(onFinish), std::move(apply), getMaxThreads());
}

void Corvane::clearTesting(const std::string& filter) {
  applyToSource(
      [](const pnd::SourceInfoRef& source) {
        if (pnd::DataRef data = source->data()) data->clearText();
      },
      [](const pnd::ProjectRef& open) { open->clearText(); }, "Clearing Testing", filter);
}

}  // namespace corvane
