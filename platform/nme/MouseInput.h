#pragma once
// Mouse input through the hit test: presses, moves, releases and the wheel
// become events sent to the object under the pointer, bubbling through its
// ancestors.  A "click" (or "middleClick", "rightClick") follows a release
// only when the press and the release hit the same object.

#include <functional>
#include <memory>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Event.h"

namespace nme {

struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false;
};

enum class MouseButton { Left, Middle, Right };

class MouseInput {
 public:
  // root: the stage (or any root whose parent space is the input's space).
  explicit MouseInput(std::weak_ptr<DisplayObject> root) : root_(std::move(root)) {}

  void press(double x, double y, MouseButton button = MouseButton::Left, KeyModifiers mods = {});
  void release(double x, double y, MouseButton button = MouseButton::Left, KeyModifiers mods = {});
  void move(double x, double y, KeyModifiers mods = {});
  // delta: positive is wheel up (zoom in).
  void wheel(double x, double y, int delta, KeyModifiers mods = {});

  bool buttonDown() const { return down_[0]; }

  // Called with the target of every press, before its event is sent (the
  // stage moves the focus here).
  std::function<void(const DisplayObjectRef& target, MouseButton button)> onPress;

 private:
  DisplayObjectRef send(const char* type, double x, double y, KeyModifiers mods, int delta = 0);
  void sendTo(const DisplayObjectRef& target, const char* type, double x, double y, KeyModifiers mods,
              int delta = 0);
  std::weak_ptr<DisplayObject> root_;
  std::weak_ptr<DisplayObject> pressed_[3];
  bool down_[3] = {false, false, false};
};

}  // namespace nme
