// The dataset backup commands: the labels of the open dataset, and on
// request its images, into a ZIP file written by a worker of its own behind
// the progress dialog.

#include <atomic>
#include <memory>

#include "platform/gm2d/MessageBox.h"
#include "platform/io/Trace.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Thread.h"
#include "pnd/shell/DatasetBackup.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

void PendryApp::onBackupDataset(bool withImages) {
  if (!dataset || dataset->getFileCount() == 0) {
    gm2d::messageBox("Save Dataset", "No data are loaded");
    return;
  }
  // While a scan walks the folder the dataset holds only the photographs
  // found so far: the scan's wait dialog comes back instead, without an
  // export or a batch that waited behind it.
  if (scanner) {
    scanExportPending = false;
    batchAfterScan = nullptr;
    showScanDialog();
    return;
  }
  auto weak = weakSelf();
  nme::saveFileDialog("Save Dataset", "Select Dataset Backup File", "", "Dataset Backup Files(*.zip)|*.zip",
                      "backupname", 1 + 2 + 32, [weak, withImages](std::optional<std::string> chosen) {
                        if (auto app = weak.lock(); app && chosen) app->backupDataset(*chosen, withImages);
                      });
}

void PendryApp::backupDataset(const std::optional<std::string>& filename, bool withImages) {
  if (!filename || !dataset) return;
  auto request = std::make_shared<backup::Request>();
  request->sources = dataset->getSourceList();
  request->withImages = withImages;
  request->target = *filename;
  // The open image's record is written here, not on the worker, since the
  // view edits it meanwhile.
  if (project && project->sourceInfo && project->data)
    request->records[project->sourceInfo.get()] = backup::recordJson(*project->data);

  auto keepGoing = std::make_shared<std::atomic<bool>>(true);
  createProgress(withImages ? "Creating backup with images" : "Creating backup", [keepGoing] { keepGoing->store(false); });
  std::weak_ptr<gm2d::ProgressDialog> dialog = progress;
  auto weak = weakSelf();
  nme::Thread::create([weak, dialog, request, keepGoing] {
    std::string failure, lacking;
    try {
      backup::LeftOut leftOut;
      const bool written = backup::write(
          *request, *keepGoing,
          [weak](int percent) {
            nme::runOnMainThread([weak, percent] {
              if (auto app = weak.lock()) app->setProgress(percent);
            });
          },
          &leftOut);
      if (written) lacking = backup::leftOutMessage(leftOut);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    nme::runOnMainThread([weak, dialog, failure, lacking] {
      auto app = weak.lock();
      // Only this backup's dialog: another may have replaced it meanwhile.
      if (app && app->progress && app->progress == dialog.lock()) app->closeProgress();
      if (!failure.empty()) {
        corvane::io::trace("Could not save backup: " + failure);
        gm2d::messageBox("Save Dataset", "Could not save backup: " + failure);
      } else if (!lacking.empty()) {
        // Written, but without what could not be read: said, so the user
        // does not take the archive for a whole copy.
        gm2d::messageBox("Save Dataset", lacking);
      }
    });
  });
}

}  // namespace pnd
