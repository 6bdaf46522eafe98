/*
 * Assembles a panel with a progress bar and optional status line and Cancel button, and wraps it
 * in a dialog.
 */
#include "platform/gm2d/ProgressDialog.h"

namespace gm2d {

std::shared_ptr<ProgressDialog> ProgressDialog::create(const std::string& title, const std::string& rowLabel,
                                                       const std::string& status, double max,
                                                       std::function<void()> onCancel) {
  auto p = std::shared_ptr<ProgressDialog>(new ProgressDialog());
  auto panel = Panel::create(title);
  p->bar_ = ProgressBar::create(max);
  panel->addLabelUI(rowLabel, p->bar_);
  if (!status.empty()) panel->addLabel(status);
  // The check matters because addTextButton, given no action, would add a button that closes the
  // dialog.
  if (onCancel) panel->addTextButton("Cancel", std::move(onCancel));
  p->dialog_ = Dialog::create(panel);
  return p;
}

}  // namespace gm2d
