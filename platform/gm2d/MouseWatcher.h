#pragma once
// Follows one press of the mouse: after a press on the target it follows the
// pointer on the stage (off the target too) until the release.  A move is a
// drag once the pointer is at least `minDragDistance` stage pixels from the
// press point; from then on every move is (0: every move is a drag).
//
// The watcher holds its target weakly.  A press ends without a callback
// when the target dies or leaves the stage.  The callbacks get the kit's
// mouse events (stage coordinates in stageX, stageY).

#include <functional>
#include <memory>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Event.h"
#include "platform/nme/Stage.h"

namespace gm2d {

class MouseWatcher : public std::enable_shared_from_this<MouseWatcher> {
 public:
  using Callback = std::function<void(nme::MouseEvent&)>;
  static std::shared_ptr<MouseWatcher> create(const nme::DisplayObjectRef& target, Callback onDown,
                                              Callback onDrag, Callback onUp);

  double minDragDistance = 0;
  // Whether the current (or last) press became a drag.
  bool wasDragged = false;
  bool isDown() const { return down_; }
  // The stage point of the last press.
  double downX() const { return downX_; }
  double downY() const { return downY_; }
  // Ends the press without a callback.
  void cancel();

 private:
  MouseWatcher() = default;
  void onPress(nme::MouseEvent& e);
  void onMove(nme::MouseEvent& e);
  void onRelease(nme::MouseEvent& e);
  bool targetUsable() const;

  std::weak_ptr<nme::DisplayObject> target_;
  std::weak_ptr<nme::Stage> stage_;
  Callback onDown_, onDrag_, onUp_;
  nme::ListenerHandle pressListener_, moveListener_, upListener_;
  bool down_ = false, dragging_ = false;
  double downX_ = 0, downY_ = 0;
};

}  // namespace gm2d
