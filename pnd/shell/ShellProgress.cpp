// The shell's one progress dialog.

#include "platform/nme/Stage.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

void PendryApp::createProgress(const std::string& title, std::function<void()> onCancel) {
  closeProgress();
  progress = gm2d::ProgressDialog::create(title, "Progress", "", 100, std::move(onCancel));
  progress->show(true, false);
}

void PendryApp::setProgress(int value) {
  if (!progress) return;
  progress->update(value);
  if (auto stage = getStage()) stage->invalidate();
}

// Closes the progress dialog wherever it stands, also under a message box
// shown meanwhile (which stays).
void PendryApp::closeProgress() {
  if (progress) progress->close();
  progress = nullptr;
}

}  // namespace pnd
