/*
 * Sets up the kit, requests the window and holds the application object in a function-local
 * static, which the ready callback fills and dropApplicationObject empties. The entry calls
 * prepareProgram before requestWindow, so settings and dialogs are bound by the time the callback
 * builds the document. Until then applicationObject returns null.
 */
#include "app/Startup.h"

#include "app/AppAssets.h"
#include "app/ApplicationDocument.h"
#include "app/SettingsBindings.h"
#include "platform/gm2d/FileChooser.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TwoPhase.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Storage.h"

namespace corvane {

namespace {

std::shared_ptr<ApplicationDocument>& theDocument() {
  static std::shared_ptr<ApplicationDocument> document;
  return document;
}

void onWindowReady() {
  // Without a stage this set-up is skipped, but the document is still created.
  if (auto stage = nme::Lib::stage()) {
    stage->align = nme::StageAlign::TOP_LEFT;
    stage->scaleMode = nme::StageScaleMode::NO_SCALE;
    // The display's scale reaches the skin before anything is drawn with it.
    gm2d::Skin::getSkin().setScale(stage->dpiScale);
  }
  theDocument() = gm2d::create<ApplicationDocument>();
}

}  // namespace

void prepareProgram() {
  nme::setPackage("Pendry", "Corvane", "com.pendry.corvane", "2.0.0");
  nme::Lib::setNativeFonts(true);
  registerAppAssets();
  nme::Lib::setFixedOrientation(nme::Lib::OrientationLandscapeAny);
  gm2d::installInAppFileDialogs();
  bindSettings();
}

void requestWindow() {
  nme::Lib::create(onWindowReady, 800, 600, 0, 0x404040, nme::WindowFlags::RESIZABLE | nme::WindowFlags::HARDWARE,
                   "Corvane");
}

std::shared_ptr<ApplicationDocument> applicationObject() { return theDocument(); }

void dropApplicationObject() {
  auto& document = theDocument();
  // Detached first, because resetting the pointer alone would not take the document out of its
  // parent.
  if (document && document->parent()) document->parent()->removeChild(document);
  document.reset();
}

}  // namespace corvane
