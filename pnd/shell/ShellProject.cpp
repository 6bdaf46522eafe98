// The open image: opening a source (after the unsaved-edits question),
// closing, saving, quitting, File > Load, the edit commands and the Undo
// and Redo menu texts, and the current label category.

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/OpenFileContents.h"
#include "platform/gm2d/Panel.h"
#include "platform/gm2d/StatusBar.h"
#include "platform/io/Trace.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Sys.h"
#include "pnd/BitmapManager.h"
#include "pnd/View.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/Failure.h"
#include "pnd/shell/FailureReport.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

using corvane::io::trace;

// ---- opening

void PendryApp::loadSourceInfo(const SourceInfoRef& source) {
  try {
    doLoadProject(source, nullptr, false);
  } catch (...) {
  }
  if (srcView) srcView->setCurrent(source);
}

// Every open step runs here, whether at once or later from the close
// dialog: a failure is traced with its stack and nothing is shown.
void PendryApp::guardedOpen(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    trace("Error loading project:" + nme::failureText(failure));
    try {
      std::rethrow_exception(failure);
    } catch (const nme::CarriesCallStack& carried) {
      for (const auto& item : carried.callStack()) trace(stackItemText(item));
    } catch (...) {
    }
  }
}

void PendryApp::doLoadProject(const SourceInfoRef& source, const nme::ByteArrayRef& bytes, bool adopt) {
  auto weak = weakSelf();
  guardedOpen([&] {
    nme::BitmapDataRef image;
    if (bytes) {
      image = nme::BitmapData::loadFromBytes(*bytes);
      if (!image) throw Failure("Could not decode image " + (source ? source->getImagePath() : std::string()));
    } else if (source) {
      image = BitmapManager::loadImageSync(*source);
    }
    // Recorded as a read of the file records it: the detector and the
    // processing areas work in the image's recorded size.  The cache may
    // hand over a photograph another source of the same file read, which
    // this source has not learnt the size of.
    if (image && source) source->setImageSizeAsync(image->width(), image->height());
    // Adopting the source's dataset closes the open one: a COCO catalog's
    // unsaved labels are asked for, as before any other dataset switch.  A
    // source holds its dataset weakly and File > Load's dataset has no other
    // owner, so the open step holds it until the question is answered.
    const DatasetRef adopted = adopt && source ? source->dataset() : nullptr;
    tryCloseProject(
        [weak, source, image, adopted] {
          if (auto app = weak.lock()) guardedOpen([&] { app->openProject(source, image, adopted); });
        },
        adopt);
  });
}

void PendryApp::openProject(const SourceInfoRef& source, const nme::BitmapDataRef& image, const DatasetRef& adopted) {
  auto weak = weakSelf();
  project = createProject(source, image, [weak](bool clearSelection) {
    if (auto app = weak.lock()) app->updateView(clearSelection);
  });
  setTitle(source);
  if (adopted) {
    // The switch drops the open image; the one just made stays.
    ProjectRef opened = project;
    setDataset(adopted);
    project = opened;
  }
  followUndoTexts();
  onProjectSet(project);
  updateStatus();
  // An image that cannot be read (missing, damaged, beyond the decoder's
  // size limit) opens with its labels and no picture, and a label file that
  // cannot be read with what its reader took (often nothing); the status
  // bar says which, or the image would pass for one not labelled yet (the
  // reason is in the trace).
  std::vector<std::string> unread;
  if (source && !image) unread.push_back("image " + source->getImagePath());
  if (project->data && project->data->damagedFile) unread.push_back("labels " + *project->data->damagedFile);
  if (!unread.empty()) setError("Could not read " + (unread.size() == 1 ? unread[0] : unread[0] + ", " + unread[1]));
  updateView(true);
  if (srcView) {
    std::vector<CacheSourceRef> preload;
    for (const auto& s : srcView->getPreload(source)) preload.push_back(s);
    if (!preload.empty()) BitmapManager::preload(&preload);
  }
}

ProjectRef PendryApp::createProject(const SourceInfoRef& source, const nme::BitmapDataRef& image,
                                    std::function<void(bool)> onUpdate) {
  loadTime = nme::Timer::stamp();
  auto created = std::make_shared<Project>(source, image, std::move(onUpdate));
  auto weak = weakSelf();
  created->onError = [weak](const std::string& message) {
    setError(message);
    if (auto app = weak.lock()) app->shownSaveFailure_ = message;
  };
  return created;
}

void PendryApp::onProjectSet(const ProjectRef& p) {
  if (view) view->setProject(p);
}

void PendryApp::setTitle(const SourceInfoRef& source) {
  const std::string path = source->getImagePath();
  const auto cut = path.find_last_of("\\/");
  nme::Lib::setTitle(getTitle() + " - " + (cut == std::string::npos ? path : path.substr(cut + 1)));
}

// ---- closing

bool PendryApp::closeAsks(bool ask) {
  const bool coco = dataset && dataset->cocoFormat;
  const bool edited = project && project->isEdited();
  if (coco && edited) dataset->setDirty();
  return coco ? ask && dataset->isDirty() : edited;
}

std::shared_ptr<gm2d::Dialog> PendryApp::tryCloseProject(std::function<void()> continuation, bool ask) {
  const bool coco = dataset && dataset->cocoFormat;
  if (!closeAsks(ask)) {
    projectClose();
    continuation();
    return nullptr;
  }
  // The question takes the release of a key held now (Space, "V"): the
  // view lets go of it here, or it would stay held after the answer.
  if (view) view->endKeyHolds();
  auto weak = weakSelf();
  auto panel = gm2d::Panel::create("Close Existing Project");
  panel->addLabel("Your existing project has unsaved edits. Do you want to close it anyway?");
  panel->addTextButton("Save Changes", [weak, coco, continuation] {
    gm2d::closeDialog();
    auto app = weak.lock();
    if (!app) return;
    // A write that failed keeps the edits open (its error is in the status
    // bar): going on would replace them or quit.
    if (!app->saveOpenImage()) return;
    if (coco && app->dataset && (!app->saveChangedCatalog() || app->dataset->isDirty())) return;
    continuation();
  });
  panel->addTextButton("Discard Changes", [weak, continuation] {
    gm2d::closeDialog();
    auto app = weak.lock();
    if (!app) return;
    app->discardChanges();
    app->projectClose();
    continuation();
  });
  panel->addTextButton("Cancel", [] { gm2d::closeDialog(); });
  auto question = gm2d::Dialog::create(panel);
  question->show();
  return question;
}

void PendryApp::discardChanges() {
  if (project && project->sourceInfo) project->sourceInfo->clearData();
}

void PendryApp::projectClose() {
  if (!project) return;
  project = nullptr;
  if (view) view->setProject(nullptr);
  followUndoTexts();
  updateStatus();
}

// ---- saving and quitting

void PendryApp::onSave() {
  const bool coco = dataset && dataset->cocoFormat;
  if (coco && project && project->isEdited()) dataset->setDirty();
  saveOpenImage();
  saveChangedCatalog();
}

// A failure stays in the status bar until something else is shown there,
// and the image stays open after a tag on the last photograph or File >
// Save: written after all, the labels (or the catalog) would still read as
// not saved.
bool PendryApp::saveOpenImage(std::optional<int> status) {
  if (!project) return true;
  const bool saved = project->save(status);
  if (saved) takeBackFailure(shownSaveFailure_);
  return saved;
}

void PendryApp::takeBackFailure(std::string& shown) {
  if (shown.empty()) return;
  if (statusBar() && statusBar()->getText() == shown) updateStatus();
  shown.clear();
}

// The catalog's failure is traced with its reason; the status bar says which
// file was not written (in a COCO dataset it holds the labels).
bool PendryApp::saveChangedCatalog() {
  if (!dataset || dataset->saveIfDirty(true)) {
    takeBackFailure(shownCatalogFailure_);
    return true;
  }
  shownCatalogFailure_ = "Could not save : " + dataset->filename.value_or("");
  setError(shownCatalogFailure_);
  return false;
}

// A tag given with "Go Next" writes the label file and only marks the
// catalog changed, and the catalog's statuses and counts are what the next
// start shows, reports and batch-selects: a changed catalog is written
// (unforced, as closing a dataset writes it) before the program ends.
// The window's close button stays live while the question shows: pressed
// again, it asks nothing more (each question would need its own Cancel).
void PendryApp::onExit() {
  if (auto asking = exitQuestion_.lock()) {
    const auto shown = gm2d::dialogStack();
    if (std::find(shown.begin(), shown.end(), asking) != shown.end()) return;
  }
  auto weak = weakSelf();
  exitQuestion_ = tryCloseProject(
      [weak] {
        if (auto app = weak.lock()) app->quitAfterSourceRun();
      },
      true);
}

void PendryApp::quit() {
  closing_ = true;
  if (batchProcess) batchProcess->stop(false);
  if (dataset) dataset->saveIfDirty(false);
  nme::Lib::close();
}

// A run over many sources writes their label files on its worker and the
// catalog at its hand-back: a catalog written at the quit would miss the
// sources it changes afterwards, and the next start trusts the catalog's
// statuses.  So the run stops after the source in hand and the program ends
// at its hand-back.
void PendryApp::quitAfterSourceRun() {
  auto going = sourceRunGoing.lock();
  if (!going || quitPending_) {
    quitPending_ = false;
    quit();
    return;
  }
  quitPending_ = true;
  going->store(false);
  trace("Quitting once the running command has stopped");
}

void PendryApp::sourceRunEnded(const std::atomic<bool>* going) {
  if (sourceRunGoing.lock().get() != going) return;
  sourceRunGoing.reset();
  if (std::exchange(quitPending_, false)) quit();
}

// ---- File > Load

// The folder photographs were just chosen from is where the next File >
// Load starts: the storage folder of the first start (the sample's) would
// otherwise come back every time until the program was started again.
static void startNextLoadIn(PendryApp& app, const std::string& chosen) {
  const std::string folder = std::filesystem::path(chosen).parent_path().string();
  if (!folder.empty()) app.defaultLoadPath = folder;
}

void PendryApp::onLoad() {
  auto weak = weakSelf();
  const bool shown =
      nme::multiImageDialog("Load Image", "Select file to process", defaultLoadPath, [weak](std::vector<std::string> paths) {
        auto app = weak.lock();
        if (!app) return;
        if (!paths.empty()) startNextLoadIn(*app, paths.front());
        app->loadMultiImages(paths);
      });
  if (shown) return;
  gm2d::openFileContents("Load Image", "Image Files|*.jpg", defaultLoadPath, 0,
                         [weak](const std::string& name, const nme::ByteArrayRef& bytes) {
                           auto app = weak.lock();
                           if (!app) return;
                           startNextLoadIn(*app, name);
                           // A dataset of its own with no catalog: nothing is
                           // ever written over the chosen photograph.
                           auto own = Dataset::create(std::nullopt, std::vector<std::string>{}, false);
                           auto source = SourceInfo::create({.dataset = own, .imageName = name});
                           app->doLoadProject(source, bytes, true);
                         });
}

// The chosen files replace the dataset only once the open image's unsaved
// edits have been answered for.
void PendryApp::loadMultiImages(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto weak = weakSelf();
  tryCloseProject(
      [weak, paths] {
        if (auto app = weak.lock()) app->setDataset(Dataset::create(std::nullopt, paths, false));
      },
      true);
}

// ---- edit commands

void PendryApp::onUndo() {
  if (project) project->ado->undo();
}

void PendryApp::onRedo() {
  if (project) project->ado->redo();
}

void PendryApp::onDeleteLast() {
  if (!project) return;
  project->deleteLast();
  updateView(true);
}

void PendryApp::onDelete() {
  trace("PendryApp - onDelete");
  if (view) view->onDelete();
}

void PendryApp::followUndoTexts() {
  if (project) {
    auto weak = weakSelf();
    project->ado->onUndoText = [weak] {
      if (auto app = weak.lock()) app->onUndoText();
    };
    onUndoText();
    return;
  }
  // As the Edit menu starts: plain texts, the items left as made.
  if (undoMenu) {
    undoMenu->text = "Undo";
    undoMenu->enabled = true;
  }
  if (redoMenu) {
    redoMenu->text = "Redo";
    redoMenu->enabled = true;
  }
}

void PendryApp::onUndoText() {
  if (!project) return;
  const auto& undo = project->ado->undoText;
  const auto& redo = project->ado->redoText;
  if (undoMenu) {
    undoMenu->text = undo ? "Undo " + *undo : "Undo";
    undoMenu->enabled = undo.has_value();
  }
  if (redoMenu) {
    redoMenu->text = redo ? "Redo " + *redo : "Redo";
    redoMenu->enabled = redo.has_value();
  }
}

void PendryApp::onLabelInfo(const LabelInfoRef& category) {
  labelInfo = category;
  if (view && category && !followingTool_) view->onLabelInfo(*category);
  updateStatus();
}

}  // namespace pnd
