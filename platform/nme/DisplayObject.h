#pragma once
// The display list: objects, containers and sprites.
//
// Display objects are shared (`std::shared_ptr`, made with `create`); a
// container holds its children, a child holds its parent weakly.  All of the
// display list belongs to the main thread, except that shapes and bitmaps may
// be made, drawn into bitmaps and dropped on workers (names are unique on
// every thread).  The kit never sends "added" or "addedToStage" itself.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/nme/ColorTransform.h"
#include "platform/nme/EventDispatcher.h"
#include "platform/nme/Graphics.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"

namespace nme {

class DisplayObject;
class DisplayObjectContainer;
class Stage;
using DisplayObjectRef = std::shared_ptr<DisplayObject>;

// `transform.colorTransform` of an object.
struct Transform {
  ColorTransform colorTransform;
};

class DisplayObject : public EventDispatcher, public std::enable_shared_from_this<DisplayObject> {
 public:
  ~DisplayObject() override;

  double x = 0, y = 0;
  double scaleX = 1, scaleY = 1;  // negative mirrors
  double alpha = 1;
  bool visible = true;
  bool mouseEnabled = true;
  Transform transform;
  std::string name;  // "instanceN" until set
  // Nothing of the object or its children outside this rectangle (in the
  // object's own coordinates) is drawn or hit; none: no cut.
  std::optional<Rectangle> clip;

  // The parent container, or null.
  DisplayObjectContainer* parent() const;
  std::shared_ptr<DisplayObjectContainer> parentRef() const;
  // The stage this object is shown on, or null when off stage.
  Stage* stage() const;

  // Own placement: (u, v) maps to (x + scaleX·u, y + scaleY·v).
  Matrix localMatrix() const { return Matrix(scaleX, 0, 0, scaleY, x, y); }
  // Own placement followed by every ancestor's (to stage coordinates).
  Matrix concatenatedMatrix() const;
  // Colour transform of this object and all its ancestors.
  ColorTransform concatenatedColorTransform() const;

  Point localToGlobal(const Point& p) const;
  // NaN coordinates when the placement is not finite or not invertible.
  Point globalToLocal(const Point& p) const;

  // Whether the own placement can be drawn and hit (finite, not singular).
  bool hasUsablePlacement() const;

  // Whether the object can be the target of mouse events (containers and
  // text fields; shapes and bitmaps pass hits to their container).
  virtual bool isInteractive() const { return false; }

  // A descendant by names: "a/b" is the child named "b" of the child named
  // "a".  Null when there is none (and for objects without children).
  virtual DisplayObjectRef find(const std::string& path) const;

  // Bubbling events also go to every ancestor after the target.
  bool dispatchEvent(Event& event) override;

  DisplayObjectRef ref() { return shared_from_this(); }

 protected:
  DisplayObject();

 private:
  friend class DisplayObjectContainer;
  std::weak_ptr<DisplayObjectContainer> parent_;
};

class DisplayObjectContainer : public DisplayObject {
 public:
  bool mouseChildren = true;

  // Adds on top; a present child moves to the top; a child of another
  // container leaves it first.  Adding the object itself or an ancestor of it
  // throws std::invalid_argument.
  DisplayObjectRef addChild(const DisplayObjectRef& child);
  DisplayObjectRef addChildAt(const DisplayObjectRef& child, int index);
  // Throws std::invalid_argument when `child` is not a child of this one.
  DisplayObjectRef removeChild(const DisplayObjectRef& child);
  DisplayObjectRef removeChildAt(int index);
  // Removes the children in [begin, end] (end clamped to the last).
  void removeChildren(int begin = 0, int end = 0x7fffffff);
  // Throws std::out_of_range for an index outside [0, numChildren).
  DisplayObjectRef getChildAt(int index) const;
  DisplayObjectRef getChildByName(const std::string& childName) const;
  int getChildIndex(const DisplayObjectRef& child) const;
  int numChildren() const { return static_cast<int>(children_.size()); }
  // True for the object itself and every descendant.
  bool contains(const DisplayObject* object) const;
  const std::vector<DisplayObjectRef>& children() const { return children_; }

  DisplayObjectRef find(const std::string& path) const override;
  bool isInteractive() const override { return true; }

 protected:
  DisplayObjectContainer() = default;

 private:
  void detachChild(size_t index);
  std::vector<DisplayObjectRef> children_;
};

class Sprite : public DisplayObjectContainer {
 public:
  static std::shared_ptr<Sprite> create() { return std::shared_ptr<Sprite>(new Sprite()); }

  // Drawn below the children.
  Graphics graphics;

 protected:
  Sprite() = default;
};

}  // namespace nme
