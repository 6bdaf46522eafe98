/*
 * Builds a panel with one button per choice, wraps it in a dialog and shows it. A message box is a
 * question whose single choice has no action.
 */
#include "platform/gm2d/MessageBox.h"

namespace gm2d {

std::shared_ptr<Dialog> messageBox(const std::string& title, const std::string& text) {
  return showQuestion(title, text, {{"Ok", nullptr}});
}

std::shared_ptr<Dialog> showQuestion(const std::string& title, const std::string& text,
                                     const std::vector<Choice>& choices) {
  auto panel = Panel::create(title);
  panel->addText(text);
  auto dialog = Dialog::create(panel);
  // Weak, so that the button handlers do not keep the dialog alive themselves.
  std::weak_ptr<Dialog> weak = dialog;
  for (auto& [label, action] : choices)
    panel->addTextButton(label, [weak, action = action] {
      if (auto d = weak.lock()) closeDialog(d);
      if (action) action();
    });
  dialog->show();
  return dialog;
}

}  // namespace gm2d
