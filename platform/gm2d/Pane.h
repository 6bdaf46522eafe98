#pragma once
// A pane: a display object with a title, docked in a slide bar (as a tab)
// or in the frame's document area.  The host gives the pane's layout
// (`getLayout`) a rectangle in the host's content coordinates; the layout
// places the object there (a widget through its own layout, anything else
// at the corner) and then calls its `onRect` with that rectangle.
//
// The host paints the pane's background with `frameAttribs` (over a light
// fill).  Removing a pane from its host destroys it (its object is dropped)
// unless it carries `Dock::DONT_DESTROY`: such a pane can be added again.

#include <memory>
#include <string>

#include "platform/gm2d/Attribs.h"
#include "platform/gm2d/Dock.h"
#include "platform/gm2d/Layout.h"
#include "platform/nme/DisplayObject.h"

namespace gm2d {

class Pane;
using PaneRef = std::shared_ptr<Pane>;

class Pane : public std::enable_shared_from_this<Pane> {
 public:
  static PaneRef create(const nme::DisplayObjectRef& object, const std::string& title, int flags = 0);

  const std::string title;
  const int flags;
  Attribs frameAttribs;

  // What the pane shows; null once destroyed.
  const nme::DisplayObjectRef& displayObject() const { return object_; }
  LayoutRef getLayout() const { return layout_; }
  bool isDestroyed() const { return destroyed_; }

  // Called by hosts: takes the object off the display list and, without
  // DONT_DESTROY, drops it for good.
  void removedFromHost();

 private:
  Pane(const nme::DisplayObjectRef& object, std::string title, int flags);
  nme::DisplayObjectRef object_;
  LayoutRef layout_;
  bool destroyed_ = false;
};

}  // namespace gm2d
