// Commands that change the labels of many images: the sources are chosen by
// filter, confirmed when there are several, and worked on one worker behind
// the progress dialog.  Each source's label file is written as the run goes;
// the hand-back on the main thread notifies every source of the list and
// writes the catalog once.
//
// The open image's labels are the very object its edit session and the
// labelling view work on, so no worker touches them: its change runs as a
// job on the main thread, either the command's open-image operation (an undo
// step, no write) or the per-source operation and the write, its change of
// polygons and text points recorded as one step of the image's history.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gm2d/MessageBox.h"
#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Thread.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/LabelLists.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {

constexpr const char* defaultTitle = "Set Source Status";

// What one run shares between the main thread and its worker.
struct SourceRun {
  std::vector<SourceInfoRef> list;
  PendryApp::SourceOperation perSource;
  PendryApp::ProjectOperation perOpenImage;
  std::string title;
  std::weak_ptr<PendryApp> shell;
  // Captured when the run starts.
  ProjectRef project;
  SourceInfoRef openSource;
  DatasetRef dataset;
  std::shared_ptr<gm2d::ProgressDialog> dialog;

  std::atomic<bool> keepGoing{true};
  std::atomic<int> failedWrites{0};
  // The open image's labels were changed outside its undo history.
  std::atomic<bool> openChanged{false};

  // Runs one step of a source, tracing a failure and going on.
  template <class Step>
  void guarded(Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      corvane::io::trace("Error in " + title + ": " + e.what());
    } catch (...) {
      corvane::io::trace("Error in " + title + ": unknown failure");
    }
  }

  // Loads, changes and writes one source (catalog writing off), holding
  // its labels throughout.  A source whose label file cannot be read is
  // left alone: the reader answers what it took of a damaged file, and a
  // change written over that would replace the file's labels with the
  // fragment.
  // Answers whether the label file was written.
  bool changeAndWrite(const SourceInfoRef& source) {
    bool written = false;
    guarded([&] {
      const auto held = source->holdLabels();
      const DataRef labels = source->loadData();
      if (!labels) return;
      if (labels->damagedFile) {
        corvane::io::trace(title + " - label file not readable, left as it is: " + *labels->damagedFile);
        return;
      }
      perSource(source);
      written = source->saveData(false);
      if (!written) ++failedWrites;
    });
    return written;
  }

  // The open image's change, made on copies of its polygon and text lists
  // and then recorded as one step named by the title, so that it undoes
  // first and the steps before it find the lists they left.  The label
  // file is written with the change, as for any other source; written, it
  // holds what the image shows (its unsaved edits too, a change of status
  // alone included), so the session counts as saved there: a question
  // about unsaved edits would offer a discard the file no longer allows.
  void changeOpenAndWrite(const SourceInfoRef& source) {
    auto app = shell.lock();
    if (!app || !project || app->project != project || source->data() != project->data) {
      changeAndWrite(source);
      return;
    }
    const DataRef labels = project->data;
    const LabelLists before = LabelLists::of(*labels);
    before.copies().putInto(*labels);
    const bool written = changeAndWrite(source);
    const LabelLists after = LabelLists::of(*labels);
    before.putInto(*labels);
    if (after.sameAs(before)) {
      if (written) project->markWritten();
      return;
    }
    std::weak_ptr<Project> weakProject = project;
    auto put = [labels, weakProject](const LabelLists& lists) {
      return [labels, weakProject, lists] {
        lists.putInto(*labels);
        if (auto p = weakProject.lock()) p->updateViews(true);
      };
    };
    project->ado->setDo(title, put(after), put(before));
    if (written) project->markWritten();
  }

  // Labels put in whole on the open image ("Set data") replace its labels
  // object; while that image is still open, its source is changed and
  // written through what the image shows, as its save would do, so the
  // change is not left on the replaced labels and lost at the next save.
  void followOpenLabels(const SourceInfoRef& source) {
    auto app = shell.lock();
    if (app && project && app->project == project) source->takeOpenLabels(project->data);
  }

  // The progress dialog is still this run's (a later run takes it over).
  static bool ownsDialog(const PendryApp& app, const SourceRun& run) {
    return run.dialog && app.progress == run.dialog;
  }

  void work(const std::shared_ptr<SourceRun>& self) {
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
      if (!keepGoing.load()) break;
      const SourceInfoRef& source = list[i];
      if (source && source == openSource) {
        if (perOpenImage) {
          nme::runOnMainThread([self] {
            self->guarded([&] {
              self->perOpenImage(self->project);
              if (auto app = self->shell.lock()) app->updateView(false);
            });
          });
          continue;
        }
        nme::runOnMainThread([self, source] {
          self->followOpenLabels(source);
          self->changeOpenAndWrite(source);
          self->openChanged = true;
        });
      } else if (source) {
        changeAndWrite(source);
      }
      const int value = static_cast<int>(static_cast<double>(i + 1) * 100.0 / static_cast<double>(n));
      nme::runOnMainThread([self, value] {
        auto app = self->shell.lock();
        if (app && ownsDialog(*app, *self)) app->setProgress(value);
      });
    }
    nme::runOnMainThread([self] { self->handBack(); });
  }

  void handBack() {
    auto app = shell.lock();
    if (app && ownsDialog(*app, *this)) app->closeProgress();
    for (const auto& source : list)
      if (source) guarded([&] { source->updateUi(); });
    // Only the dataset the run started on, and only while it is open.
    if (app && dataset && app->dataset == dataset) guarded([&] { dataset->saveIfDirty(false); });
    PendryApp::showUnwrittenLabelFiles(title, failedWrites.load());
    if (!app) return;
    if (openChanged.load() && app->project == project)
      app->updateView(true);
    else if (auto stage = app->getStage())
      stage->invalidate();
    // A quit asked for meanwhile runs now, the catalog written.
    app->sourceRunEnded(&keepGoing);
  }
};

}  // namespace

void PendryApp::applyToSource(SourceOperation perSource, ProjectOperation perOpenImage,
                              const std::optional<std::string>& title, const std::optional<std::string>& which) {
  const std::string caption = title.value_or(defaultTitle);
  const std::string filter = which.value_or("Selected");
  if (!dataset) return;
  std::vector<SourceInfoRef> list;
  if (filter == "Unverified") {
    list = srcView ? srcView->getUnverifiedSourceList() : std::vector<SourceInfoRef>{};
  } else if (filter == "All") {
    list = dataset->getSourceList();  // a snapshot: later changes of the dataset do not reach the run
  } else if (srcView) {
    list = srcView->getSelectedSourceList();
  }
  if (list.size() < 2) {
    applyToSourceList(std::move(list), std::move(perSource), std::move(perOpenImage), caption);
    return;
  }
  auto weak = weakSelf();
  auto shared = std::make_shared<std::vector<SourceInfoRef>>(std::move(list));
  gm2d::showQuestion(caption, "Apply to " + std::to_string(shared->size()) + " items?",
                     {{"Ok",
                       [weak, shared, perSource, perOpenImage, caption] {
                         if (auto app = weak.lock()) app->applyToSourceList(*shared, perSource, perOpenImage, caption);
                       }},
                      {"Cancel", nullptr}});
}

void PendryApp::applyToSourceList(std::vector<SourceInfoRef> list, SourceOperation perSource,
                                  ProjectOperation perOpenImage, const std::string& title) {
  if (list.empty() || !perSource) return;
  auto run = std::make_shared<SourceRun>();
  run->list = std::move(list);
  run->perSource = std::move(perSource);
  run->perOpenImage = std::move(perOpenImage);
  run->title = title;
  run->shell = weakSelf();
  run->project = project;
  run->openSource = project ? project->sourceInfo : nullptr;
  run->dataset = dataset;
  std::weak_ptr<SourceRun> weakRun = run;
  createProgress(title, [weakRun] {
    if (auto r = weakRun.lock()) r->keepGoing = false;
  });
  run->dialog = progress;
  sourceRunGoing = std::shared_ptr<std::atomic<bool>>(run, &run->keepGoing);
  nme::Thread::create([run] { run->work(run); });
}

void PendryApp::showUnwrittenLabelFiles(const std::string& title, int count) {
  if (count > 0) gm2d::messageBox(title, std::to_string(count) + " label files could not be written");
}

void PendryApp::onSourceStatus(int status) {
  applyToSource([status](const SourceInfoRef& source) { source->set_status(status); });
}

void PendryApp::onSourceUse(int use) {
  applyToSource([use](const SourceInfoRef& source) { source->set_use(use); });
}

}  // namespace pnd
