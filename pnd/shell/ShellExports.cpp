// The training exports of the Train menu: sub-rectangles and label images,
// image classes, and the training dataset.  Each asks for its values in a
// dialog, creates its exporter (which works on a worker of its own) and
// shows the progress dialog, whose Cancel stops the exporter before its
// next image.  The detection export lives apart (it runs on the batch
// runner).

#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/BoundDialog.h"
#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/FileBox.h"
#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/Panel.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextInput.h"
#include "pnd/DatasetExporter.h"
#include "pnd/SubrectangleExporter.h"
#include "pnd/View.h"
#include "pnd/browser/LabelView.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {

const std::vector<std::string> kExportFilters = {"Verified", "All", "Selected", "Good"};

// An integer row from 1 to 2048 bound to the record's field of that id,
// which starts at `value`.
void addSizeRow(gm2d::Panel& panel, settings::Value& record, const std::string& label, const std::string& id,
                int value) {
  auto input = gm2d::NumericInput::create(value, true, 1, 2048, 1);
  input->id = id;
  panel.addLabelUI(label, input);
  record.setField(id, value);
}

int indexOf(const std::vector<std::string>& list, const std::string& text) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == text) return int(i);
  return 0;
}

// The reports an exporter gets: progress into the shell's progress dialog,
// and its end closing that dialog when it is still the export's own and
// saying so when the export failed.
struct ExportReports {
  struct Run {
    std::string title;
    std::weak_ptr<gm2d::ProgressDialog> dialog;
    std::weak_ptr<const ExportProgress> exporter;
  };
  std::function<void(int)> onProgress;
  std::function<void()> onDone;
  std::shared_ptr<Run> run;

  // Opens the progress dialog with a Cancel that stops the exporter; an
  // exporter without a worker (nothing to export) sends no end report, so
  // Cancel closes the dialog itself then.
  void openProgress(PendryApp& app, const std::string& title, std::shared_ptr<ExportProgress> exporter) const {
    app.createProgress(title, [exporter, done = onDone] {
      exporter->cancel();
      if (!exporter->working.load()) done();
    });
    run->title = title;
    run->dialog = app.progress;
    run->exporter = exporter;
  }
};

ExportReports exportReports(std::weak_ptr<PendryApp> weak) {
  ExportReports r;
  r.run = std::make_shared<ExportReports::Run>();
  r.onProgress = [weak](int percent) {
    if (auto app = weak.lock()) app->setProgress(percent);
  };
  r.onDone = [weak, run = r.run] {
    auto app = weak.lock();
    if (!app) return;
    if (app->progress && app->progress == run->dialog.lock()) app->closeProgress();
    // The exporter has traced its failure; the user would otherwise see the
    // dialog close as after a finished export.  Said once, also when a
    // Cancel just after the end reports the end a second time.
    if (auto exporter = run->exporter.lock(); exporter && !exporter->failure.empty()) {
      run->exporter.reset();
      gm2d::messageBox(run->title, "Export failed: " + exporter->failure);
    }
  };
  return r;
}

}  // namespace

// ---- sub-rectangles and label images

void PendryApp::onExportSubrects(bool doSubs, bool doLabels) {
  std::vector<std::string> choices = {"from/to", "from/to/edge/block/core"};
  for (const auto& c : idInfo) choices.push_back(c ? c->name : std::string());
  auto panel = gm2d::Panel::create("Export Subrectangles");
  panel->addLabelUI("Class", gm2d::ComboBox::create(choices, 0, "exportClass"));
  panel->addLabelUI("Directory", gm2d::FileBox::create("", "exportDir"));
  settings::Value record = settings::Value::object();
  record.setField("exportClass", "from/to");
  record.setField("exportDir", "");
  auto weak = weakSelf();
  gm2d::bindOk(
      panel, record,
      [weak, record, doSubs, doLabels] {
        if (auto app = weak.lock())
          app->exportSubrects(record.field("exportClass").asString(), record.field("exportDir").asString(), doSubs,
                              doLabels);
      },
      "exportSubrect");
}

void PendryApp::exportSubrects(const std::string& mode, const std::string& dir, bool doSubs, bool doLabels) {
  ExportReports reports = exportReports(weakSelf());
  auto exporter = SubrectangleExporter::create({.sources = srcView ? srcView->getVerifiedSourceList()
                                                                   : std::vector<SourceInfoRef>{},
                                                .invertY = View::invertY,
                                                .labels = idInfo,
                                                .mode = mode,
                                                .dir = dir,
                                                .onProgress = reports.onProgress,
                                                .onDone = reports.onDone,
                                                .doSubs = doSubs,
                                                .doLabels = doLabels});
  reports.openProgress(*this, "Exporting Subrectangles", exporter);
}

// ---- image classes

void PendryApp::onExportClasses() {
  auto panel = gm2d::Panel::create("Export Classes");
  panel->addLabelUI("File Version", gm2d::TextInput::create("classList", "listName"));
  panel->addLabelUI("Directory", gm2d::FileBox::create("", "directory"));
  panel->addLabelUI("Filter", gm2d::ComboBox::create(kExportFilters, indexOf(kExportFilters, "All"), "filter"));
  settings::Value record = settings::Value::object();
  record.setField("filter", "All");
  record.setField("directory", "");
  record.setField("listName", "classList");
  addSizeRow(*panel, record, "Export Width", "expWidth", 240);
  addSizeRow(*panel, record, "Export Height", "expHeight", 180);
  auto weak = weakSelf();
  gm2d::bindOk(
      panel, record,
      [weak, record] {
        auto app = weak.lock();
        if (!app) return;
        const std::string filter = record.field("filter").asString();
        app->startDatasetExport({.sources = app->exportSources(filter),
                                 .invertY = View::invertY,
                                 .dir = record.field("directory").asString(),
                                 .outputName = record.field("listName").asString(),
                                 .filter = filter,
                                 .expWidth = record.field("expWidth").asInt(),
                                 .expHeight = record.field("expHeight").asInt(),
                                 .classes = app->getImageClasses()});
      },
      "exportdClasses");
}

// ---- the training dataset

void PendryApp::onExportDataset() {
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  auto panel = gm2d::Panel::create("Export Dataset");
  panel->addLabelUI("Directory", gm2d::FileBox::create("", "directory"));
  panel->addLabelUI("Model Name", gm2d::TextInput::create("rectModel", "modelName"));
  panel->addLabelUI("Filter", gm2d::ComboBox::create(kExportFilters, 0, "filter"));

  // One row per category of `labels`, all chosen each time the dialog opens.
  gm2d::Attribs listAttribs;
  listAttribs.itemHeight = skin.toPixels(32);
  listAttribs.shape = gm2d::ShapeRect;
  listAttribs.fill = gm2d::FillLight{};
  auto list = gm2d::ListControl::create(listAttribs);
  auto rows = std::make_shared<LabelInfoList>();
  if (labels)
    for (const auto& c : *labels)
      if (c) {
        list->addRow(LabelView::createBitmap(*c), c->name);
        rows->push_back(c);
      }
  auto selected = std::make_shared<std::vector<bool>>(rows->size(), true);
  list->getLayout()->setBestSize(list->getLayout()->getBestSize().width, skin.toPixels(160));
  list->onMultiSelect = [selected](const std::vector<bool>& flags) { *selected = flags; };
  list->setMultiSelect(*selected);
  panel->addLabelUI("Exports", list);

  panel->addLabelUI("Keep Original Format", gm2d::CheckButtons::create(false, "originalFormat"));
  settings::Value record = settings::Value::object();
  record.setField("directory", "");
  record.setField("modelName", "rectModel");
  record.setField("filter", "Verified");
  record.setField("originalFormat", false);
  addSizeRow(*panel, record, "Export Width", "expWidth", 1024);
  addSizeRow(*panel, record, "Export Height", "expHeight", 768);
  addSizeRow(*panel, record, "Process Width", "procWidth", 800);
  addSizeRow(*panel, record, "Process Height", "procHeight", 600);
  auto weak = weakSelf();
  gm2d::bindOk(
      panel, record,
      [weak, record, rows, selected] {
        auto app = weak.lock();
        if (!app) return;
        // The chosen categories by id, nothing between them.
        LabelInfoList chosen;
        for (size_t i = 0; i < rows->size() && i < selected->size(); ++i) {
          const LabelInfoRef& c = (*rows)[i];
          if (!(*selected)[i] || c->id < 0) continue;
          if (chosen.size() <= size_t(c->id)) chosen.resize(size_t(c->id) + 1);
          chosen[size_t(c->id)] = c;
        }
        const std::string filter = record.field("filter").asString();
        app->startDatasetExport({.sources = app->exportSources(filter),
                                 .invertY = View::invertY,
                                 .dir = record.field("directory").asString(),
                                 .outputName = record.field("modelName").asString(),
                                 .labels = std::move(chosen),
                                 .filter = filter,
                                 .expWidth = record.field("expWidth").asInt(),
                                 .expHeight = record.field("expHeight").asInt(),
                                 .procWidth = record.field("procWidth").asInt(),
                                 .procHeight = record.field("procHeight").asInt(),
                                 .hires = record.field("originalFormat").asBool()});
      },
      "exportdData1");
}

std::vector<SourceInfoRef> PendryApp::exportSources(const std::string& filter) {
  if (!srcView) return {};
  return filter == "Selected" ? srcView->getSelectedSourceList() : srcView->getSourceList();
}

void PendryApp::startDatasetExport(DatasetExporter::Args args) {
  ExportReports reports = exportReports(weakSelf());
  args.onProgress = reports.onProgress;
  args.onComplete = reports.onDone;
  auto exporter = DatasetExporter::create(std::move(args));
  reports.openProgress(*this, "Exporting Dataset", exporter);
}

}  // namespace pnd
