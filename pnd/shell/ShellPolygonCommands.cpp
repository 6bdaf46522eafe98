// Polygon and text label commands by category: clear a category, turn the
// polygons of a category to start at a fixed edge, clear the test labels,
// all over sources chosen by filter; and polygons handed over by a worker
// to the open image.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gm2d/BoundDialog.h"
#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/Panel.h"
#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {

// "Class" (every category by id, placeholders too) and "Filter", never
// remembered; "Ok" runs the command with the chosen filter and category.
void showCategoryDialog(const std::string& caption, const LabelInfoList& categories,
                        std::function<void(const std::string& filter, int category)> command) {
  std::vector<std::string> names;
  for (const auto& c : categories) names.push_back(c ? c->name : std::string());
  auto panel = gm2d::Panel::create(caption);
  panel->addLabelUI("Class", gm2d::ComboBox::create(std::move(names), 0, "label"));
  panel->addLabelUI("Filter", gm2d::ComboBox::create({"Selected", "All", "Unverified"}, 0, "filter"));
  settings::Value record = settings::Value::object();
  record.setField("label", 0);
  record.setField("filter", "Selected");
  gm2d::bindOk(panel, record, [record, command = std::move(command)] {
    command(record.field("filter").asString(), record.field("label").asInt());
  });
}

}  // namespace

void PendryApp::clearLabel(const std::string& filter, int category) {
  applyToSource([category](const SourceInfoRef& source) { source->data()->clearPolys(category); }, nullptr,
                "Clearing Label", filter);
}

void PendryApp::autoDirections(const std::string& filter, int category) {
  applyToSource([category](const SourceInfoRef& source) { source->data()->automaticDirection(category); }, nullptr,
                "Setting Direction", filter);
}

void PendryApp::onClearTesting(const std::string& filter) {
  const int polyId = getTestPolyId();
  const int textId = getTestTextId();
  applyToSource(
      [polyId, textId](const SourceInfoRef& source) {
        DataRef data = source->data();
        if (polyId >= 0) data->clearPolys(polyId);
        if (textId >= 0) data->clearText(textId);
      },
      nullptr, "Clearing Testing", filter);
}

void PendryApp::onClearLabel() {
  auto weak = weakSelf();
  showCategoryDialog("Clear Label", idInfo, [weak](const std::string& filter, int category) {
    if (auto app = weak.lock()) app->clearLabel(filter, category);
  });
}

void PendryApp::onAutoDirections() {
  auto weak = weakSelf();
  showCategoryDialog("Auto Directions", idInfo, [weak](const std::string& filter, int category) {
    if (auto app = weak.lock()) app->autoDirections(filter, category);
  });
}

void PendryApp::asyncAddPoly(const SourceInfoRef& source, PolyListRef polygons, int category, bool replace,
                             const std::string& stepName) {
  auto weak = weakSelf();
  nme::runOnMainThread([weak, source, polygons = std::move(polygons), category, replace, stepName] {
    auto app = weak.lock();
    if (!app || !app->project) return;
    if (app->project->sourceInfo != source) {
      corvane::io::trace("Polygons for an image that is not open dropped: " +
                         (source ? source->getName() : std::string("none")));
      return;
    }
    app->project->setPolys(polygons, category, replace, stepName);
  });
}

int PendryApp::getTestPolyId() { return -1; }
int PendryApp::getTestTextId() { return -1; }

}  // namespace pnd
