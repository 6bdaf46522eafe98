// The count report: one CSV row per image of the dataset (name, folder,
// status, count).  The counts come from the label files, which the
// background label loader reads after a dataset opens; until it is done the
// export waits behind a dialog and then goes on by itself.

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/Panel.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "pnd/BatchProcess.h"
#include "pnd/dataset/DataScanner.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {
// A quoted CSV value: quotes inside are doubled.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
}  // namespace

// Ready when every source knows its status, or when the label loader has
// nothing left to read for this dataset: a label file that stores status 0,
// or cannot be read, would otherwise keep the export waiting for good.
// Never while a scan still walks the folder: the dataset then holds only
// the photographs found so far.
bool PendryApp::isReportReady() {
  if (!dataset) return true;
  if (scanner) return false;
  for (const auto& source : dataset->getSourceList())
    if (source && !source->isReportReady()) return !DataScanner::hasPending(dataset.get());
  return true;
}

std::vector<std::vector<std::string>> PendryApp::getReport() {
  std::vector<std::vector<std::string>> rows;
  if (!dataset) return rows;
  for (const auto& source : dataset->getSourceList())
    if (source) rows.push_back(source->getReport());
  return rows;
}

std::string PendryApp::reportText(const std::vector<std::vector<std::string>>& rows) {
  std::string text = "\"File\",\"Directory\",\"Status\",\"Count\"";
  for (const auto& row : rows) {
    text += '\n';
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) text += ',';
      // The count is a bare number; the other values are quoted.
      text += i + 1 == row.size() ? row[i] : quoted(row[i]);
    }
  }
  return text;
}

void PendryApp::showScanDialog() {
  auto panel = gm2d::Panel::create(getTitle() + " Is Scanning");
  panel->addLabel("Please wait while scan completes...");
  panel->addTextButton("Cancel", [] { gm2d::closeDialog(); });
  // Replaced here, the old dialog's close is not the user's cancel.
  if (auto old = std::exchange(scanDialog, nullptr)) gm2d::closeDialog(old);
  auto dialog = gm2d::Dialog::create(panel);
  scanDialog = dialog;
  auto weak = weakSelf();
  std::weak_ptr<gm2d::Dialog> weakDialog = dialog;
  // Closed by the user (the program's own closes take it out first): what
  // waited behind it is dropped.
  dialog->onClose = [weak, weakDialog] {
    auto app = weak.lock();
    if (app && app->scanDialog == weakDialog.lock()) {
      app->scanDialog = nullptr;
      app->batchAfterScan = nullptr;
    }
  };
  dialog->show();
}

namespace {
// Every source's status is known.  Without that the report can still be
// ready (the label loader has nothing left to read), but the loader's last
// results may still wait in the main queue: the wait ends after them.
bool everyStatusKnown(const Dataset& dataset) {
  for (const auto& source : dataset.getSourceList())
    if (source && !source->isReportReady()) return false;
  return true;
}
// Ends the wait after the jobs queued so far (the loader's results).
void finishAfterQueuedResults(std::weak_ptr<PendryApp> weak) {
  nme::runOnMainThread([weak] {
    if (auto app = weak.lock()) app->finishReportWait();
  });
}
}  // namespace

void PendryApp::doExport() {
  scanExportPending = false;
  if (!dataset) {
    gm2d::messageBox("Export", "Export - no data loaded");
    return;
  }
  if (showRunningBatch()) return;
  const bool ready = isReportReady();
  if (!ready || !everyStatusKnown(*dataset)) {
    batchAfterScan = nullptr;  // one request waits at a time: the newest
    showScanDialog();
    scanExportPending = true;
    if (ready) finishAfterQueuedResults(weakSelf());
    return;
  }
  askReportPath();
}

void PendryApp::askReportPath() {
  auto weak = weakSelf();
  nme::saveFileDialog("Export Report", "Export Filename", defaultReport.value_or(""), "CSV Files|*.csv",
                      "exportName", 0, [weak](std::optional<std::string> path) {
                        if (auto app = weak.lock()) app->doExportName(path);
                      });
}

void PendryApp::checkReport() {
  if (!scanDialog || !isReportReady()) return;
  if (dataset && !everyStatusKnown(*dataset))
    finishAfterQueuedResults(weakSelf());
  else
    finishReportWait();
}

void PendryApp::finishReportWait() {
  auto dialog = std::exchange(scanDialog, nullptr);
  if (!dialog) return;  // cancelled meanwhile, or already ended
  gm2d::closeDialog(dialog);
  if (scanExportPending) {
    scanExportPending = false;
    askReportPath();
  }
}

void PendryApp::doExportName(const std::optional<std::string>& path) {
  if (!path) return;
  try {
    corvane::io::replaceFile(*path, reportText(getReport()));
    defaultReport = path;
  } catch (const std::exception&) {
    gm2d::messageBox("Error Saving Report", "Could not save \"" + *path + "\"");
  }
}

}  // namespace pnd
