// The About dialog (logo, title and version) and the Properties dialog (the
// open image's separation and object sizes, each edit one undo step).

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/Panel.h"
#include "platform/gm2d/ProgressBar.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Assets.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Storage.h"
#include "platform/nme/SvgDrawing.h"
#include "pnd/shell/PendryApp.h"

void registerShellLogo();

namespace pnd {

double PendryApp::getIconScale() { return 0.12; }

std::shared_ptr<gm2d::Widget> PendryApp::createAboutIcon() {
  if (!nme::Assets::exists("icon")) registerShellLogo();
  auto drawing = nme::SvgDrawing::fromAsset("icon");
  const double scale = getIconScale();
  return gm2d::ImageWidget::create([drawing, scale](const gm2d::Skin& skin) {
    const int w = std::max(1, skin.toPixels(drawing->width() * scale));
    const int h = std::max(1, skin.toPixels(drawing->height() * scale));
    auto bitmap = nme::BitmapData::create(w, h, true, 0);
    // The kit draws a display object without its own placement: the scale
    // goes into the draw matrix, so the drawing fills the bitmap exactly.
    const nme::Matrix fit(w / drawing->width(), 0, 0, h / drawing->height(), 0, 0);
    bitmap->draw(*drawing->createShape(), &fit);
    return bitmap;
  });
}

void PendryApp::onAbout() {
  auto panel = gm2d::Panel::create("About " + getTitle(), createAboutIcon());
  panel->addLabel(getTitle() + " version " + nme::packageIdentity().version);
  panel->addTextButton("Ok");
  gm2d::Dialog::create(panel)->show();
}

void PendryApp::onProperties() {
  if (!project || !project->data) return;
  std::weak_ptr<Project> weak = project;
  using Setter = void (Project::*)(double, int);
  auto sizeInput = [weak](double value, Setter set) {
    return gm2d::NumericInput::create(value, false, 1, 500, 1, [weak, set](double v, int phase) {
      if (auto p = weak.lock()) ((*p).*set)(v, phase);
    });
  };
  auto panel = gm2d::Panel::create("Properties");
  auto separation = sizeInput(project->data->scale0, &Project::setScale0);
  auto object = sizeInput(project->data->scale1, &Project::setScale1);
  panel->addLabelUI("Separation Size", separation);
  panel->addLabelUI("Object Size", object);
  // A value typed without Enter is taken too (one step for each field it
  // changes); "Ok" then closes.
  std::weak_ptr<gm2d::Panel> weakPanel = panel;
  std::weak_ptr<gm2d::NumericInput> weakSeparation = separation, weakObject = object;
  panel->addTextButton("Ok", [weakPanel, weakSeparation, weakObject] {
    for (const auto& input : {weakSeparation.lock(), weakObject.lock()})
      if (input) input->commitText();
    if (auto p = weakPanel.lock())
      if (auto dialog = p->dialog()) gm2d::closeDialog(dialog);
  });
  gm2d::Dialog::create(panel)->show();
}

}  // namespace pnd
