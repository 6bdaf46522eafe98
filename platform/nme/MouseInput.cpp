/*
 * Turns raw pointer input into mouse events on the object found by the hit test. Moves, wheel
 * steps and releases share one path that finds the target and sends to it, while a press finds its
 * target first so it can remember it and report it before sending. The remembered target is what a
 * later release is compared with to decide on a click. Once the root is gone, no events are sent.
 */
#include "platform/nme/MouseInput.h"

#include "platform/nme/Failure.h"
#include "platform/nme/HitTest.h"

namespace nme {
namespace {

// These three tables are indexed by int(MouseButton), so their order must match Left, Middle,
// Right.
const char* const kDown[3] = {MouseEvent::MOUSE_DOWN, MouseEvent::MIDDLE_MOUSE_DOWN, MouseEvent::RIGHT_MOUSE_DOWN};
const char* const kUp[3] = {MouseEvent::MOUSE_UP, MouseEvent::MIDDLE_MOUSE_UP, MouseEvent::RIGHT_MOUSE_UP};
const char* const kClick[3] = {MouseEvent::CLICK, MouseEvent::MIDDLE_CLICK, MouseEvent::RIGHT_CLICK};

}  // namespace

DisplayObjectRef MouseInput::send(const char* type, double x, double y, KeyModifiers mods, int delta) {
  DisplayObjectRef root = root_.lock();
  if (!root) return nullptr;
  DisplayObjectRef target = mouseTarget(root, x, y);
  sendTo(target, type, x, y, mods, delta);
  return target;
}

void MouseInput::sendTo(const DisplayObjectRef& target, const char* type, double x, double y, KeyModifiers mods,
                        int delta) {
  MouseEvent e(type, true, false);
  e.stageX = x, e.stageY = y;
  Point local = target->globalToLocal(Point(x, y));
  e.localX = local.x, e.localY = local.y;
  e.shiftKey = mods.shift, e.ctrlKey = mods.ctrl, e.altKey = mods.alt;
  // Reports the left button whatever the event's own button. The flags change before sending, so a
  // left press carries true and its release false.
  e.buttonDown = down_[0];
  e.delta = delta;
  target->dispatchEvent(e);
}

void MouseInput::press(double x, double y, MouseButton button, KeyModifiers mods) {
  const int b = int(button);
  down_[b] = true;
  DisplayObjectRef root = root_.lock();
  if (!root) return;
  DisplayObjectRef target = mouseTarget(root, x, y);
  // Held weakly, one slot per button, so a pending press does not keep a removed object alive.
  pressed_[b] = target;
  if (onPress) runGuarded([&] { onPress(target, button); });
  sendTo(target, kDown[b], x, y, mods);
}

void MouseInput::release(double x, double y, MouseButton button, KeyModifiers mods) {
  const int b = int(button);
  down_[b] = false;
  DisplayObjectRef target = send(kUp[b], x, y, mods);
  DisplayObjectRef pressed = pressed_[b].lock();
  // Clearing the slot means a second release without a new press gives no click.
  pressed_[b].reset();
  // The release target, as hit then, even if the "mouseUp" listeners
  // changed the display list.
  if (target && target == pressed) sendTo(target, kClick[b], x, y, mods);
}

void MouseInput::move(double x, double y, KeyModifiers mods) { send(MouseEvent::MOUSE_MOVE, x, y, mods); }

void MouseInput::wheel(double x, double y, int delta, KeyModifiers mods) {
  send(MouseEvent::MOUSE_WHEEL, x, y, mods, delta);
}

}  // namespace nme
