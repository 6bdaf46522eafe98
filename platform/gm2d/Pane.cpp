/*
 * Gives a pane a layout that forwards to its object, and ends the pane when its host lets it go.
 * Size queries and rectangles pass through to a widget's own layout; any other object answers a
 * default Size and is only moved, not resized. The pane owns the object.
 */
#include "platform/gm2d/Pane.h"

#include "platform/gm2d/Widget.h"

namespace gm2d {

namespace {
// Places the pane's object in the rectangle it is given.
class PaneLayout : public Layout {
 public:
  explicit PaneLayout(const nme::DisplayObjectRef& object) : object_(object) {}

 protected:
  Size contentMinSize() const override {
    if (auto w = std::dynamic_pointer_cast<Widget>(object_.lock())) return w->getLayout()->getMinSize();
    return {};
  }
  Size contentBestSize() const override {
    if (auto w = std::dynamic_pointer_cast<Widget>(object_.lock())) return w->getLayout()->getBestSize();
    return {};
  }
  void place(double x, double y, double w, double h) override {
    auto o = object_.lock();
    if (!o) return;
    if (auto widget = std::dynamic_pointer_cast<Widget>(o)) {
      widget->getLayout()->setRect(x, y, w, h);
    } else {
      o->x = x;
      o->y = y;
    }
  }

 private:
  // Weak, so that a host still holding the layout does not keep alive an object the pane has
  // dropped; place then does nothing.
  std::weak_ptr<nme::DisplayObject> object_;
};
}  // namespace

Pane::Pane(const nme::DisplayObjectRef& object, std::string title, int flags)
    : title(std::move(title)), flags(flags), object_(object) {
  layout_ = std::make_shared<PaneLayout>(object);
}

PaneRef Pane::create(const nme::DisplayObjectRef& object, const std::string& title, int flags) {
  return PaneRef(new Pane(object, title, flags));
}

// The object leaves its parent first, because after the reset the pane can no longer reach it.
// With DONT_DESTROY the object stays, so PaneStack::add accepts the pane again.
void Pane::removedFromHost() {
  if (object_)
    if (auto parent = object_->parentRef()) parent->removeChild(object_);
  if (!(flags & Dock::DONT_DESTROY)) {
    object_.reset();
    destroyed_ = true;
  }
}

}  // namespace gm2d
