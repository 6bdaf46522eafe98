#pragma once
// The stage: the root of the display list.  Its size is in whole pixels and
// content is never scaled ("noScale", aligned "TL").
//
// Frames.  A frame is due when none was drawn yet, after `invalidate`, after
// a resize, and (frame rate above 0) when the frame interval has passed.  A
// frame sends "enterFrame", then "render" (on the first frame and after an
// invalidation), then draws.  Both go to the listeners of objects on the
// stage's display list only (the stage included), never bubbling.  Calls to
// `invalidate` coalesce into one frame; one made while "render" is sent
// gives one more frame.
//
// Focus and keys.  Key events go to the focused object and bubble to the
// stage (to the stage alone without focus).  Typed text reaches the focused
// object as a "textInput" event; an input text field then takes the text
// unless a listener prevented it, and the stage is invalidated so the edit
// shows (Backspace and Enter edit the field the same way).  A press on an
// input text field focuses it; a press elsewhere takes the focus away from a
// text field, unless it lands on the object right around the field.

#include <functional>
#include <memory>
#include <string>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/MouseInput.h"

namespace nme {

struct StageAlign {
  static constexpr const char* TOP_LEFT = "TL";
};
struct StageScaleMode {
  static constexpr const char* NO_SCALE = "noScale";
};

class Stage : public DisplayObjectContainer {
 public:
  static std::shared_ptr<Stage> create(int width, int height) {
    return std::shared_ptr<Stage>(new Stage(width, height));
  }

  int stageWidth() const { return width_; }
  int stageHeight() const { return height_; }
  std::string align = StageAlign::TOP_LEFT;
  std::string scaleMode = StageScaleMode::NO_SCALE;
  unsigned backgroundColor = 0xFFFFFF;
  double frameRate = 0;
  // Screen pixels per skin pixel of the display (the host's scale).
  double dpiScale = 1;

  // A new size (negative sizes count as 0); sends "resize" when it changed
  // and makes a frame due.
  void resize(int width, int height);

  // ---- frames (main thread)
  // Asks for one redraw.  From another thread the request is posted to the
  // main thread's queue.
  void invalidate();
  bool invalidated() const { return invalidated_; }
  // Whether a frame is due now (see above).
  bool frameDue() const;
  // When a frame is due: "enterFrame", "render" when asked for, then draw
  // (may be null).  Answers whether a frame ran.
  bool advanceFrame(const std::function<void()>& draw);
  // Frames run so far.
  int frameCount() const { return frames_; }
  // Sends a non-bubbling event of the type to every object on the display
  // list that listens for it, in display-list order (the stage first).
  void broadcast(const std::string& type);

  // ---- focus and input (main thread)
  DisplayObjectRef focus() const { return focus_.lock(); }
  // Null removes the focus.  An object off this stage is not focused.
  void setFocus(const DisplayObjectRef& object);
  // Mouse input through the hit test of this stage.
  MouseInput& mouseInput();
  // A key press or release: "keyDown"/"keyUp" to the focused object (or the
  // stage), bubbling.  An auto-repeated key sends "keyDown" again without a
  // "keyUp".  Backspace, Delete, Enter, Left, Right, Home, End and Ctrl+A
  // edit a focused input text field unless a listener prevented the default.
  void sendKey(int keyCode, bool down, KeyModifiers mods = {}, bool repeat = false, int charCode = 0);
  // Typed text (UTF-8) to the focused object.
  void sendText(const std::string& utf8);

 protected:
  Stage(int width, int height);

 private:
  int width_, height_;
  bool invalidated_ = false;
  bool resized_ = false;
  int frames_ = 0;
  double lastFrameTime_ = 0;
  std::weak_ptr<DisplayObject> focus_;
  std::unique_ptr<MouseInput> mouse_;
};

}  // namespace nme
