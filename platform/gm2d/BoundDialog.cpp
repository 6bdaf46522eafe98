/*
 * Carries values between a panel's bound widgets and a record, matched by widget id. bindOk fills
 * the widgets from the record and then from the remembered values, so the later ones win. The Ok
 * button reads the widgets back, stores the values and closes the dialog.
 */
#include "platform/gm2d/BoundDialog.h"

#include <exception>

#include "platform/gm2d/PanelMemory.h"
#include "platform/io/Trace.h"

namespace gm2d {

namespace {
void fill(const std::shared_ptr<Panel>& panel, const settings::Value& values) {
  if (!values.is(settings::Kind::Object)) return;
  for (auto& w : panel->boundWidgets()) {
    settings::Value v = values.field(w->id);
    // A null field leaves the widget as it is, and so does a value that the widget refuses.
    if (!v.isNull()) dynamic_cast<Bindable*>(w.get())->writeValue(v);
  }
}
}  // namespace

std::shared_ptr<Dialog> bindOk(const std::shared_ptr<Panel>& panel, const settings::Value& record,
                               std::function<void()> onOk, const std::string& saveName) {
  fill(panel, record);
  if (!saveName.empty()) {
    try {
      fill(panel, panelMemory()->get(saveName));
    } catch (const std::exception& e) {
      corvane::io::trace(std::string("Could not read panel values of ") + saveName + ": " + e.what());
    }
  }
  auto dialog = Dialog::create(panel);
  std::weak_ptr<Panel> weakPanel = panel;
  settings::Value target = record;
  // The panel holds this button, so a shared pointer to the panel in its handler would keep both
  // alive for good.
  panel->addTextButton("Ok", [weakPanel, target, onOk = std::move(onOk), saveName] {
    auto p = weakPanel.lock();
    if (!p) return;
    settings::Value remembered = settings::Value::object();
    for (auto& w : p->boundWidgets()) {
      settings::Value v = dynamic_cast<Bindable*>(w.get())->readValue(target.field(w->id));
      if (target.is(settings::Kind::Object)) target.setField(w->id, v);
      remembered.setField(w->id, v);
    }
    if (!saveName.empty()) {
      try {
        panelMemory()->set(saveName, remembered);
      } catch (const std::exception& e) {
        corvane::io::trace(std::string("Could not store panel values of ") + saveName + ": " + e.what());
      }
    }
    // Closing takes the dialog off the stack and runs its onClose first, so onOk can show a dialog
    // of its own.
    if (auto d = p->dialog()) closeDialog(d);
    if (onOk) onOk();
  });
  dialog->show();
  return dialog;
}

}  // namespace gm2d
