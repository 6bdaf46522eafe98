/*
 * Turns raw mouse events into press, drag and release callbacks. A press on the target adds move
 * and release listeners to its stage, which stay until the release or a cancel, so one press is
 * followed at a time. The listeners hold the watcher weakly: its owner must keep it, or the
 * callbacks stop.
 */
#include "platform/gm2d/MouseWatcher.h"

#include <cmath>

namespace gm2d {

std::shared_ptr<MouseWatcher> MouseWatcher::create(const nme::DisplayObjectRef& target, Callback onDown,
                                                   Callback onDrag, Callback onUp) {
  auto w = std::shared_ptr<MouseWatcher>(new MouseWatcher());
  w->target_ = target;
  w->onDown_ = std::move(onDown);
  w->onDrag_ = std::move(onDrag);
  w->onUp_ = std::move(onUp);
  std::weak_ptr<MouseWatcher> weak = w;
  if (target)
    w->pressListener_ = target->addEventListener(nme::MouseEvent::MOUSE_DOWN, [weak](nme::Event& e) {
      if (auto self = weak.lock())
        if (auto* m = dynamic_cast<nme::MouseEvent*>(&e)) self->onPress(*m);
    });
  return w;
}

// The target must still be alive and on the same stage where the press began; moving to another
// stage ends the press too.
bool MouseWatcher::targetUsable() const {
  auto t = target_.lock();
  if (!t) return false;
  auto s = stage_.lock();
  return s && t->stage() == s.get();
}

void MouseWatcher::cancel() {
  down_ = dragging_ = false;
  moveListener_.remove();
  upListener_.remove();
  stage_.reset();
}

void MouseWatcher::onPress(nme::MouseEvent& e) {
  auto t = target_.lock();
  if (!t || !t->stage()) return;
  // Drops the listeners of an earlier press whose release never arrived.
  cancel();
  auto stage = std::static_pointer_cast<nme::Stage>(t->stage()->ref());
  stage_ = stage;
  down_ = true;
  dragging_ = false;
  wasDragged = false;
  downX_ = e.stageX;
  downY_ = e.stageY;
  std::weak_ptr<MouseWatcher> weak = weak_from_this();
  moveListener_ = stage->addEventListener(nme::MouseEvent::MOUSE_MOVE, [weak](nme::Event& ev) {
    if (auto self = weak.lock())
      if (auto* m = dynamic_cast<nme::MouseEvent*>(&ev)) self->onMove(*m);
  });
  upListener_ = stage->addEventListener(nme::MouseEvent::MOUSE_UP, [weak](nme::Event& ev) {
    if (auto self = weak.lock())
      if (auto* m = dynamic_cast<nme::MouseEvent*>(&ev)) self->onRelease(*m);
  });
  if (onDown_) onDown_(e);
}

void MouseWatcher::onMove(nme::MouseEvent& e) {
  if (!down_) return;
  if (!targetUsable()) return cancel();
  if (!dragging_) {
    double d = std::hypot(e.stageX - downX_, e.stageY - downY_);
    // With a minimum of 5, a press at (10, 10) and a move to (13, 14) gives exactly 5 and starts
    // the drag. Written negated so that a NaN distance starts none.
    if (!(d >= minDragDistance)) return;
    dragging_ = true;
  }
  wasDragged = true;
  if (onDrag_) onDrag_(e);
}

void MouseWatcher::onRelease(nme::MouseEvent& e) {
  if (!down_) return;
  // Read before cancel(), which clears the stage this test needs.
  bool usable = targetUsable();
  // Keep ourselves alive: the callback may drop the last owner.
  auto keep = shared_from_this();
  cancel();
  if (usable && onUp_) onUp_(e);
}

}  // namespace gm2d
