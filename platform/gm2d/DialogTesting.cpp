/*
 * Each helper looks up the current dialog afresh, so once a press has closed or opened a dialog,
 * the next call works on the new top one.
 */
#include "platform/gm2d/DialogTesting.h"

namespace gm2d::testing {

std::string currentTitle() {
  auto d = currentDialog();
  return d ? d->title() : std::string();
}

std::vector<std::string> currentRows() {
  auto d = currentDialog();
  return d ? d->pane()->rowTexts() : std::vector<std::string>{};
}

std::vector<std::string> currentButtons() {
  auto d = currentDialog();
  return d ? d->pane()->buttonTexts() : std::vector<std::string>{};
}

bool press(const std::string& buttonText) {
  auto d = currentDialog();
  if (!d) return false;
  for (auto& b : d->pane()->buttons())
    if (b->getText() == buttonText) {
      // Returns right after the callback, which may close the dialog or change its buttons; of two
      // buttons with equal text the first runs.
      b->activate();
      return true;
    }
  return false;
}

bool setField(const std::string& id, const settings::Value& value) {
  auto d = currentDialog();
  if (!d) return false;
  // The cast gives null both for an unknown id and for a widget that is not Bindable.
  auto* b = dynamic_cast<Bindable*>(d->pane()->findById(id).get());
  return b && b->writeValue(value);
}

settings::Value getField(const std::string& id, const settings::Value& like) {
  auto d = currentDialog();
  if (!d) return {};
  auto* b = dynamic_cast<Bindable*>(d->pane()->findById(id).get());
  return b ? b->readValue(like) : settings::Value();
}

}  // namespace gm2d::testing
