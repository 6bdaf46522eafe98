/*
 * Builds text and bitmap buttons and ties the mouse to them. Both factories keep one order:
 * construct, add the content and make it the item layout, attach the listeners, build. A press
 * only changes the state; the action runs on the separate click event, through activate.
 */
#include "platform/gm2d/Button.h"

#include "platform/nme/Failure.h"

namespace gm2d {

Button::Button(std::vector<std::string> lineage, Attribs attribs, Action action)
    : Widget(std::move(lineage), std::move(attribs)), action(std::move(action)) {
  // The label or bitmap is no mouse target of its own, so events go to the button.
  mouseChildren = false;
}

std::shared_ptr<Button> Button::create(const std::string& text, Action action, Attribs attribs,
                                       std::vector<std::string> lineage) {
  auto b = std::shared_ptr<Button>(new Button(std::move(lineage), std::move(attribs), std::move(action)));
  b->label_ = TextLabel::create(text);
  b->addChild(b->label_);
  b->setItemLayout(b->label_->getLayout());
  b->listen();
  b->build();
  return b;
}

std::shared_ptr<Button> Button::createBitmap(const nme::BitmapDataRef& bitmap, Action action, Attribs attribs,
                                             std::vector<std::string> lineage) {
  auto b = std::shared_ptr<Button>(new Button(std::move(lineage), std::move(attribs), std::move(action)));
  b->bitmap_ = nme::Bitmap::create(bitmap, nme::PixelSnapping::AUTO, true);
  b->addChild(b->bitmap_);
  b->setItemLayout(DisplayLayout::create(b->bitmap_));
  b->listen();
  b->build();
  return b;
}

void Button::listen() {
  // The button owns the watcher and the listener, so their handlers hold it weakly to avoid a
  // cycle.
  std::weak_ptr<Button> weak = std::static_pointer_cast<Button>(ref());
  watcher_ = MouseWatcher::create(
      ref(),
      [weak](nme::MouseEvent&) {
        if (auto b = weak.lock()) b->setState(DOWN);
      },
      nullptr,
      [weak](nme::MouseEvent&) {
        // The end of a press returns to the lasting state, so a toggled button stays DOWN.
        if (auto b = weak.lock()) b->setState(b->toggled_ ? DOWN : NORMAL);
      });
  click_ = addEventListener(nme::MouseEvent::CLICK, [weak](nme::Event&) {
    if (auto b = weak.lock()) b->activate();
  });
}

void Button::setToggled(bool down) {
  toggled_ = down;
  setState(down ? DOWN : NORMAL);
}

void Button::activate() {
  // The action may drop the last owner of the button.
  auto keep = ref();
  if (action) {
    // A copy runs, because the action may assign a new one to this member while it is still
    // executing.
    Action a = action;
    a();
  }
}

}  // namespace gm2d
