#pragma once
// Layouts place rectangles: a layout knows its minimum and best size and,
// given a rectangle (`setRect`), places what it holds inside it.  A layout
// that stretches takes the whole cell it is given; one that does not keeps
// its best size, aligned in the cell.
//
// `Layout` itself is an empty cell (a spacer); `DisplayLayout` holds a
// display object at its own size; grids are in GridLayout.h, a widget's own
// layout in Widget.h.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/gm2d/Attribs.h"
#include "platform/nme/DisplayObject.h"

namespace gm2d {

class Layout;
using LayoutRef = std::shared_ptr<Layout>;

class Layout : public std::enable_shared_from_this<Layout> {
 public:
  static LayoutRef create() { return LayoutRef(new Layout()); }
  virtual ~Layout() = default;

  std::string name;
  bool hStretch = false, vStretch = false;
  Align align = Align::Left;
  // Called with the rectangle after every setRect (the inner rectangle
  // callback).
  std::function<void(double x, double y, double w, double h)> onRect;

  Layout& setMinSize(double w, double h);
  Layout& setBestSize(double w, double h);
  Layout& setName(const std::string& n) { name = n; return *this; }
  // Stretches both ways.
  Layout& stretch() { hStretch = vStretch = true; return *this; }
  Layout& setAlignment(Align a) { align = a; return *this; }

  // The larger of the set minimum and what the content needs.
  Size getMinSize() const;
  // The set best size (at least the minimum), else the content's best size
  // (at least the minimum).
  Size getBestSize() const;

  // Places the content in the rectangle, then calls onRect.
  void setRect(double x, double y, double w, double h);
  // Places the content again in the last rectangle (nothing before the
  // first setRect).
  void relayout();
  bool hasRect() const { return rect_.has_value(); }
  Rect rect() const { return rect_.value_or(Rect{}); }

 protected:
  Layout() = default;
  virtual Size contentMinSize() const { return {}; }
  virtual Size contentBestSize() const { return contentMinSize(); }
  virtual void place(double /*x*/, double /*y*/, double /*w*/, double /*h*/) {}

 private:
  Size min_;
  std::optional<Size> best_;
  std::optional<Rect> rect_;
};

// The pixel size a display object shows at: a bitmap's data times its
// scale, a text field's box, a widget's best size; 0 for anything else.
Size displaySize(const nme::DisplayObject& object);

// A cell holding a display object at its own size, vertically centred.
class DisplayLayout : public Layout {
 public:
  static std::shared_ptr<DisplayLayout> create(const nme::DisplayObjectRef& object) {
    return std::shared_ptr<DisplayLayout>(new DisplayLayout(object));
  }
  nme::DisplayObjectRef object() const { return object_.lock(); }

 protected:
  explicit DisplayLayout(const nme::DisplayObjectRef& object) : object_(object) {}
  Size contentMinSize() const override;
  void place(double x, double y, double w, double h) override;

 private:
  std::weak_ptr<nme::DisplayObject> object_;
};

}  // namespace gm2d
