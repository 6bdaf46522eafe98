/*
 * Tracks the current screen and fits it to its stage. setCurrent moves the resize listening from
 * the old screen to the new one; resizes, and invalidate on the current screen, go through
 * fitStage, which gives the layout the stage's size.
 */
#include "platform/gm2d/Screen.h"

#include "platform/nme/Lib.h"

namespace gm2d {

namespace {
// Weak, so somebody else must own the screen; once it is released, current() answers null.
std::weak_ptr<Screen>& currentScreen() {
  static std::weak_ptr<Screen> screen;
  return screen;
}
}  // namespace

Screen::~Screen() = default;

std::shared_ptr<Screen> Screen::current() { return currentScreen().lock(); }

void Screen::setCurrent(const std::shared_ptr<Screen>& screen) {
  // Without this the old screen would go on being laid out at each resize while it lives.
  if (auto old = current(); old && old != screen) old->resize_.remove();
  currentScreen() = screen;
  if (!screen) return;
  auto stage = screen->screenStage();
  if (!stage) return;
  std::weak_ptr<Screen> weak = screen;
  screen->resize_ = stage->addEventListener(nme::Event::RESIZE, [weak](nme::Event&) {
    if (auto s = weak.lock()) s->fitStage();
  });
  screen->fitStage();
  stage->invalidate();
}

std::shared_ptr<nme::Stage> Screen::screenStage() const {
  if (auto* s = stage()) return std::static_pointer_cast<nme::Stage>(s->ref());
  return nme::Lib::stage();
}

void Screen::fitStage() {
  auto stage = screenStage();
  if (!stage) return;
  getLayout()->setRect(0, 0, stage->stageWidth(), stage->stageHeight());
}

void Screen::invalidate() {
  // Only the current screen takes the stage's size; another one goes through relayout instead.
  if (current().get() == this)
    fitStage();
  else
    relayout();
  if (auto stage = screenStage()) stage->invalidate();
}

void redrawStageOf(const nme::DisplayObject& object) {
  if (auto* s = object.stage()) s->invalidate();
}

void Screen::onLayout(double px, double py, double w, double h) {
  ++layouts_;
  Widget::onLayout(px, py, w, h);
}

}  // namespace gm2d
