// The application class: switches, categories, construction, the hooks it
// answers itself and the first-run sample.

#include "app/Corvane.h"

#include <string>

#include "app/NN.h"
#include "app/SettingsBindings.h"
#include "platform/gm2d/Screen.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "platform/nme/Assets.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Storage.h"
#include "platform/nme/Sys.h"
#include "pnd/View.h"
#include "settings/SharedObject.h"

namespace corvane {

using pnd::LabelInfo;
using pnd::LabelShape;
using pnd::LabelType;
using pnd::PendryApp;

std::shared_ptr<pnd::LabelInfoList> Corvane::categories() {
  auto list = std::make_shared<pnd::LabelInfoList>();
  list->push_back(LabelInfo::make("Brood Cell", LabelType::LabelPoint, 0x00FFFF, 0));
  list->push_back(LabelInfo::make("Good Match", LabelType::LabelTextPoint, 0x808080, 1));
  list->push_back(LabelInfo::make("Missing", LabelType::LabelTextPoint, 0xFF0000, MISSING, std::nullopt, std::nullopt,
                                  LabelShape::SmallCircleLabel));
  list->push_back(LabelInfo::make("Extra", LabelType::LabelTextPoint, 0xFFFF00, EXTRA));
  return list;
}

void Corvane::setSwitches() {
  pnd::SourceInfo::dataPathExt = ".crv";
  PendryApp::showTraining = false;
  PendryApp::showPolyMenu = false;
  PendryApp::datasetExtension = "crvs";
  pnd::View::allowSelect = false;
  nme::BitmapData::respectExifOrientation = false;
}

// The switches are statics the shell reads while it builds, so they are set
// before the base is constructed; the shell is built in init().
Corvane::Corvane() : PendryApp((setSwitches(), categories()), true) {}

void Corvane::init() {
  // The storage folder holds the settings, the sample and, where no
  // temporary folder is named, the image and kernel cache that the shell
  // looks for as it is built: made first, so that on a first start that
  // cache is not made in the working folder instead.
  try {
    settings::SharedObject::mkdir(nme::File::applicationStorageDirectory().nativePath);
  } catch (const std::exception& e) {
    io::trace(std::string("No storage folder: ") + e.what());
  }
  PendryApp::init();
  // The shell took its back-end option out of its own copy; this one still
  // has it, and its choice is the one in force.
  NN::init(std::nullopt, std::nullopt, nme::Sys::args());
  auto weak = std::weak_ptr<Corvane>(std::static_pointer_cast<Corvane>(ref()));
  nme::Lib::setQuitHandler([weak] {
    if (auto app = weak.lock()) app->onExit();
  });
  gm2d::Screen::setCurrent(std::static_pointer_cast<gm2d::Screen>(ref()));
  makeTestData();
}

void Corvane::updateCount() {
  if (!countField) return;
  countField->text = std::to_string(shownCount());
  if (countingNow_) return;
  countingNow_ = true;
  try {
    invalidate();
  } catch (...) {
    countingNow_ = false;
    throw;
  }
  countingNow_ = false;
}

// The count of the labels the view shows.  They are the source's own,
// except after a test has put a computed set in their place ("Set data"):
// the source keeps what it loaded until the image is saved.
int Corvane::shownCount() const {
  if (!project) return 0;
  if (project->data) return pnd::SourceInfo::countOf(*project->data);
  return project->sourceInfo ? project->sourceInfo->getCount() : 0;
}

void Corvane::onBatchStart() { NN::createModels(); }

void Corvane::makeTestData() {
  try {
    const std::string folder = nme::File::applicationStorageDirectory().nativePath;
    const std::string destination = folder + "/Brood.jpg";
    if (nme::rememberedFolder("imageDirectory").empty()) defaultLoadPath = folder;
    settings::SharedObject init = settings::SharedObject::getLocal("init");
    const settings::Value created = init.data.field("dataCreated");
    if (created.is(settings::Kind::Bool) && created.asBool()) return;
    settings::SharedObject::mkdir(folder);
    const nme::ByteArrayRef bytes = nme::Assets::getBytes("Brood.jpg");
    // An empty file is a broken install, not a photograph: copied, it would
    // end the first run with nothing to open, never to be tried again.
    if (!bytes || bytes->length() == 0) throw std::runtime_error("the sample photograph Brood.jpg is missing");
    io::replaceFile(destination, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->length()));
    setSetting(init, "dataCreated", true);
    io::trace("Wrote " + destination);
    init.flush();
  } catch (const std::exception& e) {
    io::trace(std::string("Error creating data: ") + e.what());
  }
}

}  // namespace corvane
