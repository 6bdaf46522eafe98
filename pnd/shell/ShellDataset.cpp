// Datasets in the shell: opening a catalog, scanning a folder into a
// dataset, rescanning, and the one routine that installs a dataset.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Panel.h"
#include "platform/io/KeepCopy.h"
#include "platform/io/Trace.h"
#include "platform/json/Json.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/Failure.h"
#include "platform/nme/FileDialogs.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/PendryApp.h"
#include "pnd/shell/TreeTop.h"

namespace pnd {

using corvane::io::trace;

void PendryApp::installCatalogSeams() {
  auto& seams = Dataset::catalogSeams();
  auto weak = weakSelf();
  seams.createProgress = [weak](const std::string& title, std::function<void()> onCancel) {
    if (auto app = weak.lock()) app->createProgress(title, std::move(onCancel));
  };
  seams.setProgress = [weak](int value) {
    if (auto app = weak.lock()) app->setProgress(value);
  };
  seams.closeProgress = [weak] {
    if (auto app = weak.lock()) app->closeProgress();
  };
}

// A dialog's answer that closes the open image through the unsaved-edits
// question, then goes on with the chosen path; a cancelled dialog does nothing.
// With `keepUnasked` an image without unsaved edits stays open for the next
// step, which drops it only once it has something to show instead.
static nme::PathResult closeProjectThen(std::weak_ptr<PendryApp> weak,
                                         std::function<void(PendryApp&, const std::string&)> next,
                                         bool keepUnasked = false) {
  return [weak, next, keepUnasked](std::optional<std::string> chosen) {
    auto app = weak.lock();
    if (!app || !chosen) return;
    if (keepUnasked && !app->closeAsks(true)) return next(*app, *chosen);
    app->tryCloseProject(
        [weak, next, path = *chosen] {
          if (auto a = weak.lock()) next(*a, path);
        },
        true);
  };
}

// Unsaved edits are asked about first, as Scan Folder does; a catalog that
// cannot be read then leaves the open image as it was.
void PendryApp::onOpenDataset() {
  nme::openFileDialog("Open Dataset", "Select Dataset File", "", "Dataset Files|*." + datasetExtension, "datasetname",
                      4,
                      closeProjectThen(
                          weakSelf(),
                          [](PendryApp& app, const std::string& file) { app.parseDataset(file, false, nullptr); },
                          true));
}

// Whether the two paths name one file (also when spelt differently).
static bool sameFile(const OptString& a, const std::string& b) {
  if (!a) return false;
  if (*a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(*a, b, ec);
}

void PendryApp::parseDataset(const std::string& path, bool scan, GrouperRef grouper) {
  // The open dataset is written before its own catalog is read again:
  // read first, the fresh dataset would show the statuses from before the
  // tags given since, and its next write would put them back over the tags.
  storedWhileCatalogRead_.reset();
  if (dataset && sameFile(dataset->filename, path)) {
    dataset->saveIfDirty(false);
    // A run's results stored while the tree is built miss the text read.
    storedWhileCatalogRead_.emplace();
  }
  try {
    auto next = Dataset::create(path);
    std::optional<std::filesystem::file_time_type> written;
    std::error_code ec;
    if (auto time = std::filesystem::last_write_time(path, ec); !ec) written = time;
    hostrt::Dyn catalog = corvane::json::parse(nme::ByteArray::readFile(path).toString());
    auto weak = weakSelf();
    next->fromDynamic(catalog, path, [weak, next, scan, grouper, written](bool ok) {
      if (auto app = weak.lock()) app->onParsed(ok, next, scan, grouper, written);
    });
  } catch (...) {
    // Traced and shown in the status line: without it a damaged or gone
    // catalog chosen in File > Open Dataset (or named on the command line)
    // left the user with nothing at all to see.
    setError("Could not open dataset: " + path + ":" + nme::failureText(std::current_exception()));
    storedWhileCatalogRead_.reset();
  }
}

// A catalog is behind the label files written after it: by a run's results
// stored while it was read, or by photographs loaded without it (File >
// Load) and labelled, or detected by a run over them, in the catalog's
// folder.  Its counts read as they stand would be shown, and written back
// at its next save over what the label files hold.  The file times find
// both; the list of results stored during the read is kept beside them
// because a file's time comes from a coarse clock, and a result stored
// within one tick of the catalog's write carries the catalog's own time.
void PendryApp::takeLabelFilesTheCatalogIsBehind(const DatasetRef& fresh,
                                                 std::optional<std::filesystem::file_time_type> catalogWritten) {
  const auto stored = std::exchange(storedWhileCatalogRead_, std::nullopt);
  auto behind = [&](const std::string& labels) {
    if (labels.empty()) return false;
    if (stored && std::ranges::find(*stored, labels) != stored->end()) return true;
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(labels, ec);
    return catalogWritten && !ec && written > *catalogWritten;
  };
  for (const SourceRef& source : fresh->getSourceList()) {
    if (source->data() || !behind(source->getDataPath())) continue;
    try {
      source->setHeaderData(source->loadNewData());
    } catch (...) {
      // A file that does not read now keeps the catalog's summary; the
      // label loader names it when the source's labels are read.
    }
  }
}

void PendryApp::onParsed(bool ok, const DatasetRef& next, bool scan, GrouperRef grouper,
                          std::optional<std::filesystem::file_time_type> catalogWritten) {
  if (!ok) {
    storedWhileCatalogRead_.reset();
    // A tree that could not be built, or a catalog without images (an empty
    // dataset's), is named in the status line like a catalog that could not
    // be read, and what was open stays; a cancel is only traced.
    if (const OptString& failure = next->readFailure())
      setError("Could not open dataset: " + next->filename.value_or("") + ":" + *failure);
    else
      trace("Cancelled");
    return;
  }
  next->clearDirty();
  takeLabelFilesTheCatalogIsBehind(next, catalogWritten);
  setDataset(next, scan, std::move(grouper));
}

// Stops the current scan; its late callbacks find another scanner (or none)
// and are ignored.
static void stopScanner(std::shared_ptr<DirectoryScanner>& scanner) {
  if (auto running = std::exchange(scanner, nullptr)) running->stop();
}

void PendryApp::setDataset(const DatasetRef& next, bool scan, GrouperRef grouper) {
  stopScanner(scanner);
  clearList();
  projectClose();
  if (next != dataset) {
    if (dataset) dataset->close();
    dataset = next;
  }
  // The browser takes the new dataset (or none) at once, also before a scan
  // fills it: left on the closed one until the scan's first images (never,
  // for a folder without any), it went on stepping and selecting in the
  // closed tree.
  if (srcView) srcView->setDataset(dataset);
  if (dataset) {
    if (dataset->categories) setLabels(std::make_shared<LabelInfoList>(*dataset->categories));
    if (scan) {
      doRescan(dataset, std::move(grouper));
    } else if (auto first = dataset->getFirst()) {
      loadSourceInfo(first);
    }
  }
  invalidate();
}

SourceInfoRef PendryApp::findFirstSourceInfo(const OptString& id) {
  return dataset ? dataset->findSource(id) : nullptr;
}

void PendryApp::onCreateDataset() {
  nme::folderDialog("Create Dataset From Folder", "Select directory to scan", "",
                    closeProjectThen(weakSelf(), [](PendryApp& app, const std::string& folder) {
                      app.doScanOrRescan(folder, nullptr, true);
                    }));
}

namespace {

enum class CatalogForm { Native, Coco, Unreadable };

// The form of a catalog file: COCO (an "images" list and no "files" list)
// holds its labels in the catalog itself; an unreadable one may too.
CatalogForm catalogForm(const std::string& path) {
  try {
    const hostrt::Dyn top = corvane::json::parse(nme::ByteArray::readFile(path).toString());
    const auto* record = hostrt::as<hostrt::ObjectValue>(top);
    if (!record) return CatalogForm::Unreadable;
    auto isList = [&](const char* key) { return hostrt::as<hostrt::ArrayValue>(record->get(hostrt::fieldId(key))) != nullptr; };
    return !isList("files") && isList("images") ? CatalogForm::Coco : CatalogForm::Native;
  } catch (...) {
    return CatalogForm::Unreadable;
  }
}

}  // namespace

void PendryApp::doScanOrRescan(const std::string& folder, GrouperRef grouper, bool forceNew) {
  const std::string catalog = folder + "/catalog." + datasetExtension;
  std::error_code ec;
  const bool exists = std::filesystem::exists(catalog, ec);
  // A new native catalog written at the scan's end would replace a COCO
  // catalog and lose its labels: such a catalog is read first, then scanned.
  // One that cannot be read is kept beside it first; when even that fails,
  // nothing is written over it.
  const CatalogForm form = exists && forceNew ? catalogForm(catalog) : CatalogForm::Native;
  if (form == CatalogForm::Coco) {
    trace("COCO catalog, parseDataset " + catalog);
    parseDataset(catalog, true, std::move(grouper));
    return;
  }
  if (form == CatalogForm::Unreadable) {
    try {
      trace("Kept the unreadable catalog as " + corvane::io::keepCopy(catalog));
    } catch (const std::exception& e) {
      setError("Could not keep the unreadable catalog " + catalog + ": " + e.what());
      return;
    }
  }
  if (exists && !forceNew) {
    if (dataset && dataset->filename == catalog) {
      trace("Do rescan " + catalog);
      doRescan(dataset, std::move(grouper));
    } else {
      trace("parseDataset " + catalog);
      parseDataset(catalog, true, std::move(grouper));
    }
    return;
  }
  trace("setDataset " + catalog);
  setDataset(Dataset::create(catalog), true, std::move(grouper));
}

void PendryApp::doRescan(const DatasetRef&, GrouperRef grouper) {
  // Photographs opened with File > Load have neither a catalog nor a folder
  // of their own; scanned, the working folder would take their place.
  if (!dataset || (!dataset->filename && dataset->baseDir.empty())) return;
  stopScanner(scanner);
  // A run would go on over the sources the rescan replaces, writing label
  // files behind the rescanned sources' backs: stopped and forgotten first;
  // results it still has queued find their sources replaced and are dropped
  // (ShellBatch.cpp).  The browser is emptied after the tree: emptied
  // before, it listed the replaced sources until the scan's first find.
  stopBatch();
  dataset->clearFiles();
  if (srcView) srcView->clear();
  scanExportPending = false;
  showScanDialog();
  auto weak = weakSelf();
  auto onFirst = [weak] {
    if (auto app = weak.lock()) app->onScanFirst();
  };
  auto onFinished = [weak](const DirectoryScannerRef& s) {
    if (auto app = weak.lock()) app->onScanFinished(s);
  };
  auto onProgress = [weak] {
    if (auto app = weak.lock()) app->onScanProgress();
  };
  scanner = DirectoryScanner::start(dataset, std::move(grouper), onFirst, onFinished, onProgress);
}

void PendryApp::onRescanDataset() {
  if (dataset) doRescan(dataset, nullptr);
}

void PendryApp::onScanFirst() {
  if (!dataset) return;
  if (auto first = dataset->getFirst()) loadSourceInfo(first);
}

// A rescan replaces every source, the open image's too, and the new source
// reads the label file before the open edits are saved.  The open image
// moves to the new source of the same image, which shares its label data:
// saving, discarding and the close question then reach the new tree, and
// the copy read before the save is never shown or written over it.
static void moveOpenImageToItsNewSource(const ProjectRef& project, const DatasetRef& dataset) {
  if (!project || !project->sourceInfo || !project->data || !dataset->root) return;
  const SourceInfoRef open = project->sourceInfo;
  if (open->dataset() != dataset || treeTop(open) == dataset->root) return;
  const std::string image = open->getImagePath();
  for (const auto& s : dataset->flatSources)
    if (s->getImagePath() == image) {
      s->shareOpenData(project->data);
      project->sourceInfo = s;
      return;
    }
}

void PendryApp::onScanProgress() {
  if (!dataset) return;
  dataset->update();
  moveOpenImageToItsNewSource(project, dataset);
  if (srcView) srcView->setDataset(dataset);
}

void PendryApp::onScanFinished(const std::shared_ptr<DirectoryScanner>& finished) {
  if (!finished || finished != scanner) return;
  scanner = nullptr;
  // A run waiting for the complete source list starts now.
  if (batchProcess) {
    batchProcess->update();
    invalidate();
  }
  // A run asked for during the scan starts below, unless its wait dialog
  // was cancelled.
  const auto batchWaiting = std::exchange(batchAfterScan, nullptr);
  const bool batchWaits = batchWaiting && scanDialog;
  // A report export waiting behind the dialog goes on once the last
  // summaries are in; the scan's own dialog closes now.
  const bool exportWaits = scanDialog && scanExportPending;
  if (!exportWaits)
    if (auto dialog = std::exchange(scanDialog, nullptr)) gm2d::closeDialog(dialog);
  // A catalog that cannot be written is named: the scan would otherwise end
  // as if the dataset had been made (it stays changed, so its close tries
  // again).
  if (dataset && !dataset->save(false)) setError("Could not save : " + dataset->filename.value_or(""));
  if (exportWaits) checkReport();
  // The browser is empty because the folder is gone or closed, not because
  // it holds no photographs; the catalog was left as it was.
  if (finished->startFolderUnlisted()) setError(*finished->startFolderUnlisted());
  // Last: the run's start may fail (a network that cannot be built).
  if (batchWaits) batchWaiting();
}

// A running batch is stopped and waited for, then forgotten: its queued
// results find another dataset open and are dropped (ShellBatch.cpp), and
// its queued end only closes its own dialog.
void PendryApp::stopBatch() {
  batchAfterScan = nullptr;
  if (auto run = std::exchange(batchProcess, nullptr)) run->stop(true);
}

void PendryApp::clearList() {
  stopBatch();
  if (srcView) srcView->clear();
}

}  // namespace pnd
