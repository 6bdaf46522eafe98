// The navigation pane over the view's top-left corner (tag the open image
// and go on, the count read-out) and the steps through the dataset.  Which
// source comes next is the browser's choice; opening it is loadSourceInfo.

#include <algorithm>

#include "platform/gm2d/Button.h"
#include "platform/gm2d/Layout.h"
#include "platform/gm2d/Skin.h"
#include "platform/io/Trace.h"
#include "platform/nme/Bitmap.h"
#include "pnd/browser/SourceView.h"
#include "pnd/labels/Data.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {

struct NavButton {
  const char* icon;
  int status;
};
// Left to right; the unknown tag stores "unverified".
constexpr NavButton navButtons[] = {
    {"thumbsup", Data::StatusGood},
    {"shrug", Data::StatusUnverified},
    {"thumbsdown", Data::StatusBad},
};

gm2d::Attribs navButtonStyle() {
  gm2d::Attribs style;
  style.padding = std::optional<double>{};
  style.itemAlign = gm2d::Align::Centre;
  style.align = gm2d::Align::Centre;
  style.minSize = gm2d::Size{32, 32};
  style.fill = gm2d::FillSolid(0x000000, 1);
  style.line = gm2d::LineSolid(1, 0x404040, 1);
  style.stateDown().fill = gm2d::FillSolid(0x404040, 1);
  return style;
}

std::string describe(const SourceInfoRef& source) { return source ? source->toString() : "null"; }

}  // namespace

nme::DisplayObjectRef PendryApp::createNavPane() {
  auto pane = nme::Sprite::create();
  pane->name = "navPane";
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  const int gap = skin.toPixels(4);
  double x = gap;
  auto weak = weakSelf();
  for (const NavButton& nav : navButtons) {
    const int status = nav.status;
    auto button = gm2d::Button::createBitmap(
        skin.createBitmapData(nav.icon, 24),
        [weak, status] {
          if (auto app = weak.lock()) app->onSaveNext(status);
        },
        navButtonStyle());
    button->name = nav.icon;
    if (button->bitmap()) button->bitmap()->smoothing = true;
    auto layout = button->getLayout();
    const gm2d::Size best = layout->getBestSize();
    const double side = std::max(best.width, best.height);
    layout->setRect(x, 0, side, side);
    x += best.width + gap;
    pane->addChild(button);
  }
  auto field = nme::TextField::create();
  field->setDefaultTextFormat(nme::TextFormat("_sans", skin.toPixels(32), 0x00FFFF));
  field->autoSize = nme::TextFieldAutoSize::LEFT;
  field->text = "0";
  field->name = "count";
  field->x = x;
  field->y = 0;
  pane->addChild(field);
  countField = field;
  return pane;
}

void PendryApp::onPrev() {
  if (!srcView) return;
  if (auto source = srcView->getNext(-1)) loadSourceInfo(source);
}

void PendryApp::onNext() {
  if (!srcView) return;
  if (auto source = srcView->getNext(1)) loadSourceInfo(source);
}

void PendryApp::onNextMarked() {
  if (!srcView) return;
  auto source = srcView->getNextMarked(1);
  corvane::io::trace("Got " + describe(source));
  if (source) loadSourceInfo(source);
}

// Opening a source ends the browser's multiple selection; the id set itself
// is handed back (groups and all), so that the next step walks on through
// it and the browser shows the same selection as before.
void PendryApp::onNextSelected() {
  if (!srcView) return;
  auto source = srcView->getNextSelected(1);
  corvane::io::trace("Got " + describe(source));
  if (!source) return;
  auto selection = srcView->selection();
  loadSourceInfo(source);
  srcView->setSelection(std::move(selection));
}

// The save marks the dataset changed (also for a COCO image, whose tag and
// edits are the catalog's to write).  A tag whose label file could not be
// written stays on the image with the failure in the status bar: going on
// would replace the message with the next image's hint.
void PendryApp::onSaveNext(int status) {
  if (project) {
    if (!saveOpenImage(status)) return;
    checkProjectTime();
  }
  onNext();
}

}  // namespace pnd
