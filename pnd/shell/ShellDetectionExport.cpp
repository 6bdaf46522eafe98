// The detection export: every text area the depth-mark reading task cuts out
// of the dataset's images, written as a PNG per area into a folder per kind
// of text, with the index "text.json" naming each file's image and nearest
// text label.

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gm2d/BoundDialog.h"
#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/FileBox.h"
#include "platform/gm2d/Panel.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "platform/json/Json.h"
#include "pnd/BitmapManager.h"
#include "pnd/NNText.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {

// The folders, in the order they are made and the index lists them.
const std::vector<std::string> kDetectionFolders{"ft", "core", "block", "edge", "big"};
constexpr int kIgnoredDumpArgument = 100;

// What the jobs of one run share with its finish step.
struct DetectionExportRun {
  std::string dir;
  std::map<std::string, std::vector<DumpRecord>> lists;
  int imageCounter = 0;
};

std::string detectionIndexJson(const DetectionExportRun& run) {
  hostrt::Dyn top = hostrt::makeObject();
  for (const std::string& folder : kDetectionFolders) {
    hostrt::Dyn list = hostrt::makeArray();
    for (const DumpRecord& r : run.lists.at(folder)) {
      hostrt::Dyn record = hostrt::makeObject();
      hostrt::setField(record, "text", hostrt::makeString(r.text));
      hostrt::setField(record, "name", hostrt::makeString(r.name));
      hostrt::setField(record, "channel", hostrt::makeInt(r.channel));
      hostrt::setField(record, "imageIdx", hostrt::makeInt(r.imageIdx));
      hostrt::as<hostrt::ValueArray>(list)->push(record);
    }
    hostrt::setField(top, folder, list);
  }
  return corvane::json::stringify(top, corvane::json::WriteOptions{});
}

// Written crash-safe: a failed write leaves the earlier index whole.
void writeDetectionIndex(const DetectionExportRun& run) {
  corvane::io::replaceFile(run.dir + "/text.json", detectionIndexJson(run));
}

}  // namespace

void PendryApp::onExportDetection() {
  settings::Value record = settings::Value::object();
  record.setField("exportDir", "");
  record.setField("selection", "All");
  auto panel = gm2d::Panel::create("Export Detection");
  panel->addLabelUI("Selection", gm2d::ComboBox::create({"All", "Selected"}, 0, "selection"));
  panel->addLabelUI("Directory", gm2d::FileBox::create("", "exportDir"));
  auto weak = weakSelf();
  gm2d::bindOk(
      panel, record,
      [weak, record] {
        if (auto app = weak.lock())
          app->exportDetection(record.field("exportDir").asString(), record.field("selection").asString() == "All");
      },
      "exportDetection");
}

void PendryApp::exportDetection(const std::string& dir, bool all) {
  if (!dataset) return;
  // An empty folder would put the channel folders at the file system's root.
  if (dir.empty()) throw std::runtime_error("Detection export - no output folder");
  auto run = std::make_shared<DetectionExportRun>();
  run->dir = dir;
  for (const std::string& folder : kDetectionFolders) {
    run->lists[folder];
    const std::filesystem::path path(dir + "/" + folder + "/");
    if (!std::filesystem::exists(path)) std::filesystem::create_directories(path);
  }
  std::weak_ptr<SourceView> browser = srcView;
  SourceListProvider provider = [browser, all] {
    auto view = browser.lock();
    if (!view) return std::vector<SourceInfoRef>{};
    return all ? view->getSourceList() : view->getSelectedSourceList();
  };
  SourceJob job = [run](const SourceInfoRef& source) -> DataRef {
    const DataRef labels = source->data();
    try {
      nme::BitmapDataRef image = BitmapManager::loadImageSync(*source);
      if (!image) throw std::runtime_error("Could not load " + source->getImagePath());
      const int imageIdx = run->imageCounter++;
      try {
        const DataRef data = labels ? labels : source->loadData();
        const TextPointList* texts = data && data->textPoints ? data->textPoints.get() : nullptr;
        NNText::dumpDetections(*image, run->dir, run->lists, texts, kIgnoredDumpArgument, imageIdx);
      } catch (...) {
        BitmapManager::release(source->getImagePath(), image);
        throw;
      }
      BitmapManager::release(source->getImagePath(), image);
    } catch (const std::exception& e) {
      corvane::io::trace(std::string("Error running net: ") + e.what());
    }
    // The labels go back as they were, so the batch stores them unchanged;
    // labels read only in part from a damaged file are not stored at all,
    // which would put the fragment in the file's place.
    return labels && labels->damagedFile ? nullptr : labels;
  };
  auto weak = weakSelf();
  doBatchProcess(job, provider, [run, weak] {
    try {
      writeDetectionIndex(*run);
    } catch (const std::exception& e) {
      corvane::io::trace(std::string("Detection export: ") + e.what());
      if (auto app = weak.lock()) app->showFailureReport(std::string("Detection export: ") + e.what());
    }
  });
}

}  // namespace pnd
