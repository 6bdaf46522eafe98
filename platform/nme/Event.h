#pragma once
// Events: the base event, mouse, keyboard and typed-text events.
//
// `target` and `currentTarget` are valid while the event is dispatched; the
// dispatch keeps the display objects on its path alive until it ends.

#include <string>

namespace nme {

class EventDispatcher;

class Event {
 public:
  // Types the kit sends or the program dispatches.
  static constexpr const char* ADDED = "added";
  static constexpr const char* ADDED_TO_STAGE = "addedToStage";
  static constexpr const char* ENTER_FRAME = "enterFrame";
  static constexpr const char* RENDER = "render";
  static constexpr const char* RESIZE = "resize";
  static constexpr const char* CHANGE = "change";
  static constexpr const char* COMPLETE = "complete";

  enum class Phase { None = 0, Capturing = 1, AtTarget = 2, Bubbling = 3 };

  Event(std::string type, bool bubbles = false, bool cancelable = false)
      : type(std::move(type)), bubbles(bubbles), cancelable(cancelable) {}
  virtual ~Event() = default;

  std::string type;
  bool bubbles;
  bool cancelable;
  EventDispatcher* target = nullptr;
  EventDispatcher* currentTarget = nullptr;
  Phase eventPhase = Phase::None;

  // Ends the dispatch after the listeners of the current object.
  void stopPropagation() { propagationStopped_ = true; }
  // Ends the dispatch at once: no further listener runs.
  void stopImmediatePropagation() { propagationStopped_ = immediateStopped_ = true; }
  void preventDefault() {
    if (cancelable) defaultPrevented_ = true;
  }
  bool isDefaultPrevented() const { return defaultPrevented_; }

  bool propagationStopped() const { return propagationStopped_; }
  bool immediatePropagationStopped() const { return immediateStopped_; }
  // Clears the dispatch state so the event can be sent again.
  void resetDispatch() {
    propagationStopped_ = immediateStopped_ = false;
    target = currentTarget = nullptr;
    eventPhase = Phase::None;
  }

 private:
  bool propagationStopped_ = false;
  bool immediateStopped_ = false;
  bool defaultPrevented_ = false;
};

// Mouse events bubble from the target through its ancestors.  `delta`:
// wheel steps, positive is up (zoom in).
class MouseEvent : public Event {
 public:
  static constexpr const char* MOUSE_DOWN = "mouseDown";
  static constexpr const char* MOUSE_MOVE = "mouseMove";
  static constexpr const char* MOUSE_UP = "mouseUp";
  static constexpr const char* MOUSE_WHEEL = "mouseWheel";
  static constexpr const char* CLICK = "click";
  static constexpr const char* MIDDLE_CLICK = "middleClick";
  static constexpr const char* RIGHT_CLICK = "rightClick";
  static constexpr const char* MIDDLE_MOUSE_DOWN = "middleMouseDown";
  static constexpr const char* MIDDLE_MOUSE_UP = "middleMouseUp";
  static constexpr const char* RIGHT_MOUSE_DOWN = "rightMouseDown";
  static constexpr const char* RIGHT_MOUSE_UP = "rightMouseUp";

  MouseEvent(std::string type, bool bubbles = true, bool cancelable = false, double localX = 0,
             double localY = 0)
      : Event(std::move(type), bubbles, cancelable), localX(localX), localY(localY) {}

  double localX = 0, localY = 0;
  double stageX = 0, stageY = 0;
  bool shiftKey = false, ctrlKey = false, altKey = false;
  bool buttonDown = false;
  int delta = 0;
};

class KeyboardEvent : public Event {
 public:
  static constexpr const char* KEY_DOWN = "keyDown";
  static constexpr const char* KEY_UP = "keyUp";

  KeyboardEvent(std::string type, bool bubbles = true, bool cancelable = false, int charCode = 0,
                int keyCode = 0)
      : Event(std::move(type), bubbles, cancelable), charCode(charCode), keyCode(keyCode) {}

  int charCode = 0;
  int keyCode = 0;
  bool shiftKey = false, ctrlKey = false, altKey = false;
};

// Typed text (UTF-8) for the focused object; ours, it bubbles like keys.
class TextEvent : public Event {
 public:
  static constexpr const char* TEXT_INPUT = "textInput";

  TextEvent(std::string type, bool bubbles = true, bool cancelable = false, std::string text = {})
      : Event(std::move(type), bubbles, cancelable), text(std::move(text)) {}

  std::string text;
};

// Key codes the program reads.
struct Keyboard {
  static constexpr int BACKSPACE = 8;
  static constexpr int TAB = 9;
  static constexpr int ENTER = 13;
  static constexpr int SHIFT = 16;
  static constexpr int CONTROL = 17;
  static constexpr int ALT = 18;
  static constexpr int ESCAPE = 27;
  static constexpr int SPACE = 32;
  static constexpr int END = 35;
  static constexpr int HOME = 36;
  static constexpr int LEFT = 37;
  static constexpr int UP = 38;
  static constexpr int RIGHT = 39;
  static constexpr int DOWN = 40;
  static constexpr int DELETE = 46;
  static constexpr int A = 65;
  static constexpr int V = 86;
};

}  // namespace nme
