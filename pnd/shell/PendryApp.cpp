// The shell's construction, category tables, hooks, status bar and the
// start-up catalog.

#include "pnd/shell/PendryApp.h"

#include "platform/gm2d/Dock.h"
#include "platform/gm2d/Layout.h"
#include "platform/io/Trace.h"
#include "platform/nme/Failure.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Sys.h"
#include "pnd/NNUtils.h"
#include "pnd/View.h"
#include "pnd/browser/LabelView.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/ShellLinks.h"

namespace pnd {

using gm2d::Dock;

PendryApp::PendryApp(std::shared_ptr<LabelInfoList> categories, bool noTabBar, bool groupSource)
    : gm2d::App(noTabBar), groupSource(groupSource), categories_(std::move(categories)) {}

PendryApp::~PendryApp() {
  // Workers run the application's jobs: none may outlive the shell.
  if (batchProcess) batchProcess->stop(true);
  if (theApp != this) return;
  theApp = nullptr;
  auto& seams = Dataset::catalogSeams();
  seams.createProgress = nullptr;
  seams.setProgress = nullptr;
  seams.closeProgress = nullptr;
}

void PendryApp::init() {
  const bool hasCategories = categories_ != nullptr;
  windowTitle_ = nme::Lib::title();
  frameTimes.clear();  // 1
  App::init();         // 2
  loadTime = 0;        // 3
  scanExportPending = false;
  setLabels(categories_);  // 4
  // 5: the thumbnail size is fixed now, at the skin's scale.
  if (ShellLinks::setThumbFactory) {
    const int w = skin().toPixels(52), h = skin().toPixels(40);
    ShellLinks::setThumbFactory([w, h] { return nme::BitmapData::create(w, h, false, 0); });
  }
  View::digitize = editable && hasCategories && !categories_->empty();  // 6
  if (View::digitize) useKernelCache();                                  // 7
  auto weak = weakSelf();
  if (ShellLinks::setCacheUpdate)  // 8
    ShellLinks::setCacheUpdate([weak] {
      if (auto app = weak.lock()) app->invalidate();
    });
  theApp = this;                                // 9
  installCatalogSeams();
  if (hasCategories) navPane = createNavPane();  // 10
  createStatusBar(getTitle());                   // 11
  addMenus();                                    // 12
  auto bar = createToolbar();                    // 13
  if (hasCategories) view = createView(idInfo);  // 14
  left = addSlideBar(Dock::DOCK_LEFT, MinSlider, MaxSlider, false, true);  // 15
  left->showText = false;
  left->showPin = false;
  left->tabGap = true;
  left->setPinned(false);
  left->showGrip = true;
  left->open(300);
  if (ShellLinks::setLoaderUpdate)  // 16
    ShellLinks::setLoaderUpdate([weak] {
      if (auto app = weak.lock()) app->checkReport();
    });
  if (hasCategories) {  // 17
    srcView = createSourceView();
    left->addDockable(srcView->getPane(), Dock::DOCK_OVER);
  }
  if (hasCategories && showLabelView()) {  // 18
    labelView = createLabelView(*categories_);
    left->addDockable(labelView->getPane(), Dock::DOCK_OVER);
  } else if (hasCategories && View::digitize) {
    onLabelInfo(categories_->front());
  }
  left->addDockable(std::static_pointer_cast<gm2d::Widget>(bar), Dock::DOCK_BAR);  // 19
  updateStatus();                                                                   // 20
  nme::Lib::setQuitHandler([weak] {                                                 // 21
    if (auto app = weak.lock()) app->onExit();
  });
  if (hasCategories) buildCentrePane();     // 22
  if (navPane) addChild(navPane);           // 23
  gm2d::Screen::setCurrent(self());         // 24
  std::vector<std::string> args = nme::Sys::args();  // 25
  NNUtils::init(args);                      // 26: takes the back-end option out
  if (!args.empty()) pendingLoad = args.front();  // 27
  if (pendingLoad) {                        // 28
    if (auto stage = getStage())
      firstRender_ = stage->addEventListener(nme::Event::RENDER, [weak](nme::Event& e) {
        if (auto app = weak.lock()) app->onFirstRender(e);
      });
  }
  nme::setFailureHandler([weak](std::exception_ptr failure, const nme::CallStack& stack) {  // 29
    if (auto app = weak.lock()) app->onUnhandledException(failure, stack);
  });
}

// The compiled-kernel cache shares the image cache's folder.  The failure
// handler does not exist yet, so a folder that cannot be made must not end
// the start-up: the library then runs without a kernel cache.
void PendryApp::useKernelCache() {
  if (!ShellLinks::defaultCacheDir || !ShellLinks::setKernelCacheDir) return;
  try {
    ShellLinks::setKernelCacheDir(ShellLinks::defaultCacheDir());
  } catch (...) {
    corvane::io::trace("No compiled-kernel cache: " + nme::failureText(std::current_exception()));
  }
}

void PendryApp::buildCentrePane() {
  centrePane = gm2d::Pane::create(view, getViewName(), 0);
  auto layout = centrePane->getLayout();
  std::weak_ptr<PendryApp> weak = weakSelf();
  layout->onRect = [weak](double, double, double w, double h) {
    auto app = weak.lock();
    if (!app || !app->view) return;
    // A layout at the same size (the count field lays the shell out on
    // every redraw of the points) keeps the user's zoom and pan: only a
    // new size fits the image again.
    if (int(w) != app->view->viewWidth || int(h) != app->view->viewHeight) app->view->setSize(int(w), int(h));
    if (app->navPane) {
      const nme::Point corner = app->view->localToGlobal(nme::Point(0, 0));
      app->navPane->x = corner.x;
      app->navPane->y = corner.y;
    }
  };
  layout->setBestSize(skin().toPixels(400), skin().toPixels(400));
  layout->stretch();
  documentArea()->addPane(centrePane, Dock::DOCK_OVER);
}

// ---- category tables

void PendryApp::setLabels(std::shared_ptr<LabelInfoList> categories) {
  labels = std::move(categories);
  idInfo.clear();
  if (labels) {
    idInfo = *labels;
    completeLabelList(idInfo);
  }
  if (view) view->setLabelInfo(idInfo);
  if (labelView) labelView->setLabelInfo(idInfo);
}

void PendryApp::setLabel(int index) {
  if (labelView) labelView->setLabel(index);
}

// ---- hooks

bool PendryApp::showLabelView() { return true; }

void PendryApp::updateCount() {
  if (!countField) return;
  countField->text = project && project->sourceInfo ? std::to_string(project->sourceInfo->getCount()) : "0";
  // Laying the shell out lays the view out, which redraws its points, which
  // report a points change and come back here: that inner update only sets
  // the text.  Main thread only.
  static bool layingOut = false;
  if (layingOut) return;
  layingOut = true;
  struct Reset {
    ~Reset() { layingOut = false; }
  } reset;
  invalidate();
}

bool PendryApp::hasTextLabels() {
  for (const auto& info : idInfo)
    if (info && info->isText()) return true;
  return false;
}

void PendryApp::createAppMenus(const std::shared_ptr<gm2d::MenuBar>&) {}
bool PendryApp::hasProcessingRect() { return false; }
bool PendryApp::hasProcessingCircle() { return false; }
void PendryApp::onBatchStart() {}
void PendryApp::runDetector() { corvane::io::trace("runDetector base"); }

// ---- IPendryApp

void PendryApp::onPointsChange() { updateCount(); }

void PendryApp::updateStatus() {
  std::string text;
  const MouseMode mode = view ? view->mouseMode : MouseMode{};
  if (!project)
    text = "Load an image to start";
  else if (mode.kind == MouseMode::mmSelect)
    text = "Select objects to modify";
  else if (mode.kind == MouseMode::mmDigitize)
    text = getLabelType() != LabelType::LabelNone ? "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase"
                                                  : "Select label category";
  else if (mode.kind == MouseMode::mmDigitizeRect)
    text = "Drag target rectangle";
  else if (mode.kind == MouseMode::mmErase)
    text = "Mouse Wheel=Zoom, Drag=Erase, Space-Drag=Fine Erase, Shift-Drag=Pan";
  else
    text = "Mouse Wheel=Zoom";
  setStatus(text);
}

LabelInfoRef PendryApp::getLabeInfo() { return labelInfo; }

void PendryApp::setMode(const std::string& mode) {
  if (modeGroup) modeGroup->setState(mode);
  onMode(mode);
}

std::shared_ptr<nme::Stage> PendryApp::getStage() {
  if (nme::Stage* s = stage()) return std::static_pointer_cast<nme::Stage>(s->ref());
  return nme::Lib::stage();
}

// The batch runner rewrote the open image's label file: show what it
// wrote, on the bitmap already shown.  Edits not yet saved are kept rather
// than dropped without a question (the batch's apply skips that source too).
void PendryApp::onSourceWritten(const std::shared_ptr<IBatchSource>& source) {
  if (!project || !source || !project->sourceInfo) return;
  if (static_cast<IBatchSource*>(project->sourceInfo.get()) != source.get()) return;
  if (project->isEdited()) {
    corvane::io::trace("Unsaved edits kept: " + source->getName());
    return;
  }
  auto weak = weakSelf();
  project = createProject(project->sourceInfo, project->image, [weak](bool clearSelection) {
    if (auto app = weak.lock()) app->updateView(clearSelection);
  });
  followUndoTexts();
  onProjectSet(project);
  updateStatus();
  updateView();
}

// ---- the shell's own operations

void PendryApp::setError(const std::string& message, std::source_location where) {
  corvane::io::trace(message, where);
  if (theApp) theApp->setStatus(message);
}

gm2d::Skin& PendryApp::createSkin() {
  gm2d::Skin& skin = App::createSkin();
  gm2d::Attribs tool;
  tool.padding = std::optional<double>{};
  tool.itemAlign = gm2d::Align::Centre;
  tool.align = gm2d::Align::Centre;
  tool.minSize = gm2d::Size{32, 32};
  tool.fill = gm2d::FillSolid(0xA0A0A0, 0);
  tool.line = gm2d::LineNone{};
  skin.addAttribs("ToolButton", tool);
  gm2d::Attribs down;
  down.stateDown().fill = gm2d::FillSolid(0xA0A0A0, 1);
  skin.addAttribs("ToolButton", down);
  gm2d::Attribs icon;
  icon.itemAlign = gm2d::Align::Centre;
  skin.addAttribs("PopupMenuItemIcon", icon);
  return skin;
}

std::shared_ptr<View> PendryApp::createView(const LabelInfoList& categories) {
  return View::create(*this, categories);
}

std::shared_ptr<SourceView> PendryApp::createSourceView() {
  auto weak = weakSelf();
  return SourceView::create([weak](const SourceInfoRef& source) {
    if (auto app = weak.lock()) app->loadSourceInfo(source);
  });
}

std::shared_ptr<LabelView> PendryApp::createLabelView(const LabelInfoList& categories) {
  auto weak = weakSelf();
  return LabelView::create(categories, [weak](const LabelInfoRef& category) {
    if (auto app = weak.lock()) app->onLabelInfo(category);
  });
}

std::string PendryApp::getViewName() { return "View"; }
std::string PendryApp::getTitle() { return windowTitle_; }
bool PendryApp::goBack() { return false; }

LabelType PendryApp::getLabelType() const { return labelInfo ? labelInfo->type : LabelType::LabelNone; }

void PendryApp::updateView(bool clearSelection) {
  updateCount();
  if (view) {
    if (clearSelection) view->clearSelection(false);
    view->rebuild();
  }
  invalidate();
}

// The catalog named on the command line opens once, just before the first
// frame: the listener goes first, so a failing open is not tried again.
void PendryApp::onFirstRender(nme::Event&) {
  firstRender_ = {};
  if (!pendingLoad) return;
  const std::string path = *pendingLoad;
  pendingLoad.reset();
  loadFromArg(path);
}

void PendryApp::loadFromArg(const std::string& path) { parseDataset(path, false, nullptr); }

}  // namespace pnd
