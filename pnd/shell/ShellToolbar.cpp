// The shell's tool bar: the mouse-mode tools (one radio group) and, when
// labels are editable, the command buttons.

#include "platform/gm2d/Skin.h"
#include "platform/nme/Shape.h"
#include "pnd/View.h"
#include "pnd/browser/LabelView.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

// The member toolGroup steers the build: while it is set, each button made through createButtonBmp
// joins the radio group as well as the bar. The tools are therefore created first, and the group
// is cleared before the command buttons.
std::shared_ptr<gm2d::ToolBar> PendryApp::createToolbar() {
  toolbar = gm2d::ToolBar::create("Tool");
  auto weak = weakSelf();
  // The callback holds the app weakly, because the app itself keeps the group in modeGroup and a
  // strong reference would form a cycle.
  modeGroup = gm2d::RadioGroup::create([weak](const std::string& mode) {
    if (auto app = weak.lock()) app->onMode(mode);
  });
  toolGroup = modeGroup;
  std::vector<std::shared_ptr<gm2d::Button>> list;
  if (View::allowSelect) {
    list.push_back(createButton("cursor.png", "select", nullptr));
    list.back()->name = "Select";
  }
  addDigitizeTools(list);
  // Without this the commands below would join the radio group under an empty mode.
  toolGroup = nullptr;
  // The front button is Select when selecting is allowed, otherwise Create label, so the order of
  // creation decides the starting tool.
  if (!list.empty()) list.front()->setToggled(true);
  if (editable) {
    gm2d::Attribs separator;
    separator.margin = gm2d::Rect{4, 0, 8, 0};
    toolbar->addSeparator(separator);
    // The raw this serves only while the bar is built; a later click goes through weak and does
    // nothing once the app has gone.
    auto command = [this, weak](const char* title, const char* icon, void (PendryApp::*op)()) {
      createButton(icon, "", [weak, op] {
        if (auto app = weak.lock()) (app.get()->*op)();
      })->name = title;
    };
    if (View::allowSelect) command("Delete selected", "delete", &PendryApp::onDelete);
    command("Run detector", "lightning.png", &PendryApp::doDetection);
    command("Undo", "arrow_undo.png", &PendryApp::onUndo);
    command("Redo", "arrow_redo.png", &PendryApp::onRedo);
  }
  return toolbar;
}

void PendryApp::addDigitizeTools(std::vector<std::shared_ptr<gm2d::Button>>& list) {
  auto add = [&list](std::shared_ptr<gm2d::Button> button, const char* title) {
    button->name = title;
    list.push_back(std::move(button));
  };
  add(createButton("paint", "digitize", nullptr), "Create label");
  add(createButton("eraser.png", "eraser", nullptr), "Eraser");
  if (hasProcessingRect()) add(createButton("square", "digitizeRect", nullptr), "Processing rectangle");
  if (hasProcessingCircle()) add(createButtonBmp(processingCircleIcon(), "digitizeCircle", nullptr), "Processing circle");
  if (hasTextLabels()) add(createButton("label", "digitizeText", nullptr), "Text label");
}

std::shared_ptr<gm2d::Button> PendryApp::createButton(const std::string& icon, const std::string& mode,
                                                      gm2d::Button::Action action) {
  return createButtonBmp(gm2d::Skin::getSkin().createBitmapData(icon, 16), mode, std::move(action));
}

std::shared_ptr<gm2d::Button> PendryApp::createButtonBmp(const nme::BitmapDataRef& bitmap, const std::string& mode,
                                                         gm2d::Button::Action action) {
  auto button = gm2d::Button::createBitmap(bitmap, std::move(action));
  // Both members may be null: without a group the mode is ignored, and without a bar the button is
  // only returned.
  if (toolGroup) toolGroup->add(button, mode);
  if (toolbar) toolbar->add(button);
  return button;
}

// The category the label list brings back for the new tool is the one to
// digitise with, not a choice of the user's: the polygons selected at the
// time keep their categories.
void PendryApp::onMode(const std::string& mode) {
  if (labelView) {
    // The flag is lowered by a destructor, so it cannot stay raised if setMode throws.
    followingTool_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{followingTool_};
    labelView->setMode(mode);
  }
  if (view) view->setMode(mode);
  invalidate();
}

nme::BitmapDataRef PendryApp::processingCircleIcon() {
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  const int size = skin.toPixels(24);
  const double s = size;
  auto shape = nme::Shape::create();
  nme::Graphics& g = shape->graphics;
  g.lineStyle(skin.toPixels(2), 0x408040);
  g.beginFill(0x80B080);
  g.drawCircle(s / 2, s / 2, 0.3 * s);
  g.lineStyle(0, 0x408040);
  g.beginFill(0xB0F0B0);
  g.drawCircle(s / 2 - 0.3 * s, s / 2, 0.1 * s);
  g.drawCircle(s / 2 + 0.3 * s, s / 2, 0.1 * s);
  auto bitmap = nme::BitmapData::create(size, size, true, 0);
  bitmap->draw(*shape);
  return bitmap;
}

}  // namespace pnd
