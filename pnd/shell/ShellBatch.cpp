// Batch runs and detection: the shell's one batch run, its job lists, its
// worker count and its end; the detector on the open image.
//
// Guards sit around every run:
//  - Results.  A result replaces its source's labels only when the source
//    belongs to the open dataset's present tree (a run stopped by a dataset
//    change or a rescan may still have results queued), is not the open
//    image with unsaved edits (the edits and their undo history stay), and
//    the program has not quit (its catalog is written).
//    This wraps the runner's own store and every caller's.  A result stored
//    while the open dataset's own catalog is read again is noted: the fresh
//    dataset reads that source's summary from its label file again.  The runner's
//    own store, which replaces the labels, also leaves a source that was
//    marked good or bad after the run listed it, or whose label file, not
//    in memory when the run listed it, marks it so: those are hand-checked
//    labels, which the job lists leave out.
//  - The catalog.  Each result writes its label file at once and the
//    catalog at a pace that keeps its writes to about a tenth of the run
//    (CatalogPace.h); the run's end writes what was held back.
//  - Writes.  Label files the runner's own store could not write (a full
//    disk, a read-only folder) are counted, and the end names their number
//    under the run's title: the run would otherwise read "Complete." over
//    results kept only in memory, lost when the dataset closes.
//  - Failed jobs.  A photograph whose job failed (unreadable, damaged, no
//    frame found) keeps its labels and its status; the runner only traces
//    the failure, so the end names those photographs under the run's
//    title, or the run would end as after a good one.
//  - The end.  A run's end is bound to that run: it forgets the run and
//    ends the batch state only while the run is still `batchProcess`, so
//    the late end of a stopped run never clears a newer one.  The runner
//    queues every callback, so the run is recorded before any can run.
//    A caller's finish that fails still ends the run.
//
// The runner reaches the shell through a link that holds it weakly, so
// callbacks still queued when the shell goes find nothing to act on.

#include <unordered_map>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/io/Trace.h"
#include "pnd/NNUtils.h"
#include "pnd/View.h"
#include "pnd/browser/SourceView.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/CatalogPace.h"
#include "pnd/shell/PendryApp.h"
#include "pnd/shell/TreeTop.h"
#include "pnd/shell/UnprocessedPhotos.h"
#include "tessel/host/Tqx.h"

namespace pnd {

namespace {

// The shell as the runner sees it, held weakly.
class ShellLink : public IPendryApp {
 public:
  explicit ShellLink(std::weak_ptr<PendryApp> app) : app_(std::move(app)) {}
  void onPointsChange() override {
    if (auto a = app_.lock()) a->onPointsChange();
  }
  void updateStatus() override {
    if (auto a = app_.lock()) a->updateStatus();
  }
  std::shared_ptr<LabelInfo> getLabeInfo() override {
    auto a = app_.lock();
    return a ? a->getLabeInfo() : nullptr;
  }
  void setMode(const std::string& mode) override {
    if (auto a = app_.lock()) a->setMode(mode);
  }
  std::shared_ptr<nme::Stage> getStage() override {
    auto a = app_.lock();
    return a ? a->getStage() : nullptr;
  }
  void onSourceWritten(const std::shared_ptr<IBatchSource>& source) override {
    if (auto a = app_.lock()) a->onSourceWritten(source);
  }

 private:
  std::weak_ptr<PendryApp> app_;
};

bool isGoodOrBad(int status) { return status == Data::StatusGood || status == Data::StatusBad; }

// Hand-checked since the run made its list: the user marked it meanwhile.
bool markedGoodOrBadSinceListed(const SourceInfo& source,
                                const std::unordered_map<const SourceInfo*, int>& listedStatus) {
  const auto listed = listedStatus.find(&source);
  return isGoodOrBad(source.get_status()) && (listed == listedStatus.end() || !isGoodOrBad(listed->second));
}

// Closes the run's dialog wherever it stands among the shown dialogs.
void closeRunDialog(const BatchProcess& run) {
  if (auto dialog = run.getPanel()->dialog()) gm2d::closeDialog(dialog);
}

}  // namespace

void PendryApp::doBatchProcess(SourceJob sourceJob, SourceListProvider sourceFactory, BatchProcess::Finish onFinish,
                               ApplyBatch applyBatch, int maxThreads) {
  onBatchStart();
  auto weak = weakSelf();
  if (batchProcess) {
    batchProcess->show();
    return;
  }
  // The dataset holds only the photographs the scan has found so far: the
  // run would end "Complete." without the rest.  It waits for the scan's
  // end behind the scan's wait dialog (one request waits at a time: the
  // newest, an export's or a batch's).
  if (scanner) {
    batchAfterScan = [weak, sourceJob, sourceFactory, onFinish, applyBatch, maxThreads] {
      if (auto app = weak.lock()) app->doBatchProcess(sourceJob, sourceFactory, onFinish, applyBatch, maxThreads);
    };
    scanExportPending = false;
    showScanDialog();
    return;
  }
  if (!sourceFactory)
    sourceFactory = [weak] {
      auto app = weak.lock();
      return app ? app->getBatchJobs() : std::vector<SourceInfoRef>{};
    };

  // The runner's forms of the job, the list and the store.  A failing job
  // is still the runner's to trace; its photograph is named at the end.
  auto unprocessed = std::make_shared<UnprocessedPhotos>();
  BatchProcess::Job job = [sourceJob = std::move(sourceJob),
                           unprocessed](const BatchProcess::Source& s) -> BatchProcess::Result {
    auto source = std::dynamic_pointer_cast<SourceInfo>(s);
    if (!source) throw std::runtime_error("doBatchProcess - not a dataset source: " + s->getName());
    try {
      return sourceJob(source);
    } catch (...) {
      unprocessed->add(UnprocessedPhotos::nameOf(*source));
      throw;
    }
  };
  // Each source's status when listed (the list and the results are made on
  // the main thread).
  auto listedStatus = std::make_shared<std::unordered_map<const SourceInfo*, int>>();
  // Label files the store could not write (results and the end run on the
  // main thread).
  auto failedWrites = std::make_shared<int>(0);
  BatchProcess::SourceFactory list = [sourceFactory = std::move(sourceFactory), listedStatus] {
    std::vector<BatchProcess::Source> sources;
    for (const SourceInfoRef& s : sourceFactory()) {
      (*listedStatus)[s.get()] = s->get_status();
      sources.push_back(s);
    }
    return sources;
  };
  // The catalog behind the results (results and the end run on the main
  // thread).
  auto pace = std::make_shared<CatalogPace>();
  BatchProcess::Apply apply = [weak, applyBatch = std::move(applyBatch), listedStatus, failedWrites, pace](
                                  const BatchProcess::Source& s, const BatchProcess::Result& data) {
    auto app = weak.lock();
    auto source = std::dynamic_pointer_cast<SourceInfo>(s);
    if (!app || !app->mayApplyBatchResult(source)) return;
    if (applyBatch) {
      applyBatch(source, data);
      return;
    }
    // Labels not in memory were listed by the status the dataset keeps for
    // them: unknown until the label loader has read the file, or the
    // catalog's, which lags behind label files written since it was last
    // saved.  The file's own status decides, so labels it marks good or
    // bad are not replaced.
    const bool unread = !source->data();
    if (unread) source->loadData();
    if (markedGoodOrBadSinceListed(*source, *listedStatus)) {
      corvane::io::trace(std::string(unread ? "Batch result not applied, its label file is marked good or bad: "
                                            : "Batch result not applied, marked good or bad during the run: ") +
                         source->getName());
      return;
    }
    // The runner's own store, with the catalog written at the run's pace.
    source->setData(data, true);
    if (!source->saveData([&](bool changed) { pace->stored(app->dataset, changed); })) ++*failedWrites;
  };

  // The end, bound to this run: the runner queues it, so `thisRun` is set
  // before it can run.
  auto thisRun = std::make_shared<std::weak_ptr<BatchProcess>>();
  auto link = std::make_shared<ShellLink>(weak);
  BatchProcess::Finish finish = [weak, thisRun, link, failedWrites, unprocessed, pace,
                                 onFinish = std::move(onFinish)] {
    auto end = [&] {
      auto app = weak.lock();
      if (!app) return;
      app->endRun(thisRun->lock());
      if (const std::string text = unprocessed->message(); !text.empty()) gm2d::messageBox("Batch Processing", text);
      showUnwrittenLabelFiles("Batch Processing", *failedWrites);
    };
    // What the pace held back is written before anything reads the catalog
    // (a scan begun meanwhile writes it at its own end).
    if (auto app = weak.lock(); app && !app->scanner) pace->flush(app->dataset);
    // A failing caller's finish still ends the run (then goes on to the
    // failure dialog): else every later request would only show a dead run.
    try {
      if (onFinish) onFinish();
    } catch (...) {
      end();
      throw;
    }
    end();
  };
  batchProcess = BatchProcess::create(*link, std::move(finish), std::move(job), std::move(list), std::move(apply),
                                      maxThreads);
  *thisRun = batchProcess;
}

bool PendryApp::mayApplyBatchResult(const SourceInfoRef& source) {
  if (!source) return false;
  // The catalog went out with the quit, the last the program writes.
  if (closing_) {
    corvane::io::trace("Batch result dropped, the program is closing: " + source->getName());
    return false;
  }
  if (!dataset || source->dataset() != dataset) {
    corvane::io::trace("Batch result dropped, its dataset is closed: " + source->getName());
    return false;
  }
  // Stored on a source the rescan replaced, the result would reach the
  // label file while the rescanned source kept the summary from before.
  if (!inPresentTree(source, *dataset)) {
    corvane::io::trace("Batch result dropped, the dataset was rescanned: " + source->getName());
    return false;
  }
  if (project && project->sourceInfo == source && project->isEdited()) {
    corvane::io::trace("Batch result not applied, unsaved edits: " + source->getName());
    return false;
  }
  if (storedWhileCatalogRead_) storedWhileCatalogRead_->push_back(source->getDataPath());
  return true;
}

void PendryApp::endRun(const std::shared_ptr<BatchProcess>& run) {
  if (!run) return;
  if (run == batchProcess)
    onBatchComplete();
  else
    closeRunDialog(*run);  // a run stopped and forgotten earlier
}

void PendryApp::onBatchComplete() {
  if (auto run = std::exchange(batchProcess, nullptr)) {
    run->hide();
    // Gone also when another dialog opened above it meanwhile.
    closeRunDialog(*run);
  }
  NNUtils::debug = false;
  if (view) view->rebuild();
}

bool PendryApp::showRunningBatch() {
  if (!batchProcess || batchProcess->isFinished()) return false;
  batchProcess->show();
  return true;
}

std::vector<SourceInfoRef> PendryApp::getBatchJobs() {
  return srcView ? srcView->getBatchJobs() : std::vector<SourceInfoRef>{};
}

int PendryApp::getMaxThreads() { return NNUtils::getAccelerator() ? tessel::Tqx::getNativeThreadCount() : 1; }

void PendryApp::doDetection() {
  if (project) runDetector();
}

}  // namespace pnd
