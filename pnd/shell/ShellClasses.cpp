// Image classes (one class name per image, in its labels and its catalog
// entry) and the selection of images by filter and label count.

#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/BoundDialog.h"
#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/Panel.h"
#include "platform/io/Trace.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

// Sets one class name on a confirmed multiple selection or on the open image, and passes a filter
// with count limits to the source view. With several sources selected, the class waits for a
// question and then goes through applyToSourceList; otherwise the project is changed and saved at
// once. Both dialogs answer later through callbacks that hold the shell weakly, so an answer after
// it has gone does nothing.
std::optional<std::vector<std::string>> PendryApp::getImageClasses() { return std::nullopt; }

bool PendryApp::wantSelectyBy() { return false; }

void PendryApp::selectBy() {
  auto panel = gm2d::Panel::create("Select By");
  panel->addLabelUI("Filter", gm2d::ComboBox::create({"Verified", "All", "Selected", "Good"}, 0, "filter"));
  auto countMin = gm2d::NumericInput::create(0, true, 0, 1e9, 1);
  countMin->id = "countMin";
  panel->addLabelUI("Count Minimum", countMin);
  // The range starts at -1, not 0, so that the -1 named in the label can be entered.
  auto countMax = gm2d::NumericInput::create(-1, true, -1, 1e9, 1);
  countMax->id = "countMax";
  panel->addLabelUI("Count Maximum (or -1)", countMax);
  // Field names repeat the input ids and the values repeat what the inputs first show, so change
  // them together.
  settings::Value record = settings::Value::object();
  record.setField("filter", "Verified");
  record.setField("countMin", 0);
  record.setField("countMax", -1);
  auto weak = weakSelf();
  gm2d::bindOk(
      panel, record,
      [weak, record] {
        auto app = weak.lock();
        if (app && app->srcView)
          app->srcView->selectBy(record.field("filter").asString(), record.field("countMin").asInt(),
                                 record.field("countMax").asInt());
      },
      "selectBy");
}

void PendryApp::setImageClass(const std::string& name) {
  auto selection = srcView ? srcView->getMultiSelection() : std::nullopt;
  // An emptied multiple selection (every source toggled off) selects nothing:
  // the open image is meant.
  if (selection && !selection->empty()) {
    // Counted before the move below, which gives the selection's contents away.
    const std::string count = std::to_string(selection->size());
    corvane::io::trace("Multi selction class:" + count);
    auto weak = weakSelf();
    // Ok applies to this list as it stood when the question opened, whatever is selected by then.
    auto list = std::make_shared<std::vector<SourceInfoRef>>(std::move(*selection));
    gm2d::showQuestion("Apply to All?", "Apply image class \"" + name + "\" to " + count + " items?",
                       {{"Ok",
                         [weak, list, name] {
                           if (auto app = weak.lock()) app->applyClass(*list, name);
                         }},
                        {"Cancel", nullptr}});
    return;
  }
  if (!project) return;
  project->setImageClass(name);
  if (project->sourceInfo) project->sourceInfo->updateUi();
  saveOpenImage();
}

void PendryApp::applyClass(const std::vector<SourceInfoRef>& list, const std::string& name) {
  // The same name goes out in two forms, one for a source and one for an open project.
  applyToSourceList(
      list, [name](const SourceInfoRef& source) { source->setImageClass(name); },
      [name](const ProjectRef& open) { open->setImageClass(name); }, "Set Image Class");
}

}  // namespace pnd
