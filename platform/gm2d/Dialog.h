#pragma once
// Dialogs and the dialog stack.  A shown dialog becomes the current one (the
// top of the stack, on `nme::Lib::stage()`).  Dialogs are modal: presses,
// clicks and the wheel outside the top dialog are dropped, and every key
// that reaches a dialog stops there.  Nothing blocks: results arrive through
// callbacks.
//
// `show(centred, autoClose)`: autoClose gives the title bar a close box and
// lets Escape close the dialog; without it only the dialog's own buttons
// close it.  `onClose` runs once, however the dialog closes.  A dialog is
// never larger than the window: one that asks for more is shown at the
// window's size, its text wrapped or cut and its buttons in view; a window
// made smaller moves and fits a shown dialog back into view.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/MouseWatcher.h"
#include "platform/gm2d/Panel.h"

namespace gm2d {

class Dialog : public std::enable_shared_from_this<Dialog> {
 public:
  static std::shared_ptr<Dialog> create(const std::shared_ptr<Panel>& pane);

  const std::shared_ptr<Panel>& pane() const { return pane_; }
  const std::string& title() const { return pane_->title(); }
  std::function<void()> onClose;

  void show(bool centred = true, bool autoClose = true);
  // Closes the dialog only while it is the current one.
  void close();
  bool isShown() const { return shown_; }
  bool autoClose() const { return autoClose_; }
  // The frame drawn on the stage (title bar and panel).
  const std::shared_ptr<Widget>& frame() const { return frame_; }
  // Gives the keyboard to the text field step places from the focused one,
  // in the panel's order and round; with none focused, to the first (last).
  // Tab and Shift+Tab.
  void focusNextInput(int step);

 private:
  friend void closeDialog(const std::shared_ptr<Dialog>& dialog);
  explicit Dialog(std::shared_ptr<Panel> pane) : pane_(std::move(pane)) {}
  void buildFrame();
  void removeFromStage();
  void keepInStage();
  // The best size, no larger than the window.
  Size fittedSize() const;
  void place(double x, double y, Size size);

  std::shared_ptr<Panel> pane_;
  std::shared_ptr<Widget> frame_;
  std::shared_ptr<MouseWatcher> mover_;
  std::vector<nme::ListenerHandle> listeners_;
  bool shown_ = false, autoClose_ = true;
  double moveStartX_ = 0, moveStartY_ = 0;
};

// The current (top) dialog, or null.
std::shared_ptr<Dialog> currentDialog();
// The shown dialogs, bottom first.
std::vector<std::shared_ptr<Dialog>> dialogStack();
// Closes the current dialog.
void closeDialog();
// Closes that dialog wherever it is in the stack (nothing when not shown):
// for work that closes its own dialog later, after others may have opened.
void closeDialog(const std::shared_ptr<Dialog>& dialog);
// Closes every dialog (tests, shutting down).
void closeAllDialogs();

}  // namespace gm2d
