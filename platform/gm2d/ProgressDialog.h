#pragma once
// A progress dialog: a row (its label given) holding a bar from 0 to the
// maximum, an optional status line, and "Cancel" only when a cancel action
// is given (the action decides whether the dialog closes).

#include <functional>
#include <memory>
#include <string>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/ProgressBar.h"

namespace gm2d {

class ProgressDialog {
 public:
  static std::shared_ptr<ProgressDialog> create(const std::string& title, const std::string& rowLabel = "Progress",
                                                const std::string& status = "", double max = 100,
                                                std::function<void()> onCancel = nullptr);

  void show(bool centred = true, bool autoClose = false) { dialog_->show(centred, autoClose); }
  // Moves the bar (value of the maximum, clamped when shown).
  void update(double value) { bar_->setValue(value); }
  // Closes the dialog wherever it is in the stack.
  void close() { closeDialog(dialog_); }
  const std::shared_ptr<Dialog>& dialog() const { return dialog_; }
  const std::shared_ptr<ProgressBar>& bar() const { return bar_; }

 private:
  ProgressDialog() = default;
  std::shared_ptr<Dialog> dialog_;
  std::shared_ptr<ProgressBar> bar_;
};

}  // namespace gm2d
