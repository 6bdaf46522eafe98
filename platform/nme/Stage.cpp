/*
 * Decides when the display list gets a frame, and routes keys, text and presses to its objects.
 * Requests only raise flags; frameDue weighs them with the clock, and advanceFrame clears them,
 * sends the events and then draws. Edits made through sendKey and sendText end in invalidate, so
 * they show by that same path. Focus is held weakly, and both senders fall back to the stage when
 * the focused object is gone or has left it.
 */
#include "platform/nme/Stage.h"

#include <algorithm>
#include <cmath>

#include "platform/nme/Failure.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "platform/nme/TextField.h"

namespace nme {
namespace {

// Objects of the subtree listening for the type, parents before children.
void collectListeners(const DisplayObjectRef& o, const std::string& type, std::vector<DisplayObjectRef>& out) {
  if (o->hasEventListener(type)) out.push_back(o);
  if (auto* c = dynamic_cast<DisplayObjectContainer*>(o.get()))
    for (const DisplayObjectRef& child : c->children()) collectListeners(child, type, out);
}

std::shared_ptr<TextField> inputField(const DisplayObjectRef& o) {
  auto field = std::dynamic_pointer_cast<TextField>(o);
  return field && field->isInput() ? field : nullptr;
}

}  // namespace

Stage::Stage(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  name = "stage";
}

void Stage::resize(int width, int height) {
  // Clamped before the comparison, so a negative size on an already empty stage counts as no
  // change and sends nothing.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  // Kept apart from invalidated_: a resize makes a frame due but does not by itself ask for
  // "render".
  resized_ = true;
  Event e(Event::RESIZE);
  dispatchEvent(e);
}

void Stage::invalidate() {
  if (!isMainThread()) {
    // The posted task holds the stage weakly, so a waiting request neither keeps it alive nor
    // touches it once destroyed.
    std::weak_ptr<DisplayObject> self = weak_from_this();
    runOnMainThread([self] {
      if (auto s = std::static_pointer_cast<Stage>(self.lock())) s->invalidate();
    });
    return;
  }
  invalidated_ = true;
}

bool Stage::frameDue() const {
  if (frames_ == 0 || invalidated_ || resized_) return true;
  // A rate of 25 gives an interval of 0.04. With a zero, negative or non-finite rate, frames after
  // the first come only on request.
  if (frameRate > 0 && std::isfinite(frameRate)) return Timer::stamp() - lastFrameTime_ >= 1.0 / frameRate;
  return false;
}

void Stage::broadcast(const std::string& type) {
  // Collected in full before anything is sent, so listeners may change the display list during the
  // loop. An object added meanwhile waits for the next broadcast.
  std::vector<DisplayObjectRef> listeners;
  collectListeners(ref(), type, listeners);
  for (const DisplayObjectRef& o : listeners) {
    // An object taken off the stage by an earlier listener hears nothing.
    if (o->stage() != this) continue;
    Event e(type, false, false);
    o->dispatchEvent(e);
  }
}

bool Stage::advanceFrame(const std::function<void()>& draw) {
  if (!frameDue()) return false;
  // Must be read before the flag is cleared below.
  const bool render = frames_ == 0 || invalidated_;
  // Cleared first: an invalidation while the events run asks for the next frame.
  invalidated_ = false;
  resized_ = false;
  ++frames_;
  // Stamped before the events, so time spent in listeners and drawing counts towards the next
  // interval. A late frame restarts the interval; missed ones are not made up.
  lastFrameTime_ = Timer::stamp();
  broadcast(Event::ENTER_FRAME);
  if (render) broadcast(Event::RENDER);
  if (draw) draw();
  return true;
}

void Stage::setFocus(const DisplayObjectRef& object) {
  // A refused object leaves the present focus as it was.
  if (object && object.get() != this && object->stage() != this) return;
  focus_ = object;
}

MouseInput& Stage::mouseInput() {
  if (!mouse_) {
    // Made on first use, because weak_from_this yields nothing until a shared_ptr owns the stage,
    // which is not yet so in the constructor.
    mouse_ = std::make_unique<MouseInput>(weak_from_this());
    mouse_->onPress = [this](const DisplayObjectRef& target, MouseButton) {
      // The focus before this press. Only a text field loses it to a press elsewhere; any other
      // focused object keeps it.
      auto field = std::dynamic_pointer_cast<TextField>(focus());
      if (inputField(target)) {
        setFocus(target);
      } else if (field && !(target && target.get() == field->parent())) {
        // A press on the widget right around the focused field leaves it
        // the keyboard.
        focus_.reset();
      }
    };
  }
  return *mouse_;
}

void Stage::sendKey(int keyCode, bool down, KeyModifiers mods, bool repeat, int charCode) {
  (void)repeat;  // a repeat is one more "keyDown"; the caller sends no "keyUp" between
  DisplayObjectRef target = focus();
  if (!target || (target.get() != this && target->stage() != this)) target = ref();
  KeyboardEvent e(down ? KeyboardEvent::KEY_DOWN : KeyboardEvent::KEY_UP, true, true, charCode, keyCode);
  e.shiftKey = mods.shift, e.ctrlKey = mods.ctrl, e.altKey = mods.alt;
  const bool proceed = target->dispatchEvent(e);
  if (!down || !proceed) return;
  // Uses the target chosen before the dispatch, so the edit reaches that field even if a listener
  // moved the focus.
  if (auto field = inputField(target)) {
    // The returns below leave only the lambda, so handled keys keep this true. Ctrl+A selects and
    // redraws; a plain A falls through to the default and changes nothing here, as sendText
    // inserts letters.
    bool edit = true;
    runGuarded([&] {
      using Move = TextField::CaretMove;
      switch (keyCode) {
        case Keyboard::BACKSPACE: return field->typeBackspace();
        case Keyboard::DELETE: return field->typeDelete();
        case Keyboard::ENTER: return field->typeEnter();
        case Keyboard::LEFT: return field->moveCaret(Move::Left);
        case Keyboard::RIGHT: return field->moveCaret(Move::Right);
        case Keyboard::HOME: return field->moveCaret(Move::LineStart);
        case Keyboard::END: return field->moveCaret(Move::LineEnd);
        case Keyboard::A:
          if (mods.ctrl) return field->selectAll();
          [[fallthrough]];
        default:
          edit = false;
      }
    });
    // The edited text or the moved caret shows in the next frame.
    if (edit) invalidate();
  }
}

void Stage::sendText(const std::string& utf8) {
  if (utf8.empty()) return;
  DisplayObjectRef target = focus();
  if (!target || (target.get() != this && target->stage() != this)) target = ref();
  TextEvent e(TextEvent::TEXT_INPUT, true, true, utf8);
  const bool proceed = target->dispatchEvent(e);
  if (!proceed) return;
  // As with keys, the text goes to the field that received the event, not to a focus set by its
  // listeners.
  if (auto field = inputField(target)) {
    runGuarded([&] { field->typeText(utf8); });
    invalidate();
  }
}

}  // namespace nme
