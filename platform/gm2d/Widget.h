#pragma once
// The widget: a sprite with attributes, a state and two layouts.  Its own
// layout (`getLayout`) is the cell its parent places it with; the item
// layout (`setItemLayout`) places what it holds inside it, within the
// padding.  The background is painted by the skin from the attributes in
// effect: the skin's defaults, the style classes of the lineage in order,
// the widget's own attributes, then the overrides of the current state.

#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Attribs.h"
#include "platform/gm2d/Layout.h"
#include "platform/nme/DisplayObject.h"

namespace gm2d {

class Widget;
using WidgetRef = std::shared_ptr<Widget>;

class Widget : public nme::Sprite {
 public:
  static WidgetRef create(std::vector<std::string> lineage = {}, Attribs attribs = {}) {
    return WidgetRef(new Widget(std::move(lineage), std::move(attribs)));
  }
  ~Widget() override;

  const std::vector<std::string> lineage;
  // Names the record field a dialog binds this widget to ("" for none).
  std::string id;

  const Attribs& attribs() const { return attribs_; }
  // Replaces (or adds to) the own attributes and repaints.
  void setAttribs(const Attribs& a);
  void addAttribs(const Attribs& a);
  // The attributes in effect in the current state.
  Attribs currentAttribs() const;

  int getState() const { return state_; }
  // A change of state repaints.
  void setState(int state);

  LayoutRef getLayout() const { return layout_; }
  LayoutRef getItemLayout() const { return itemLayout_; }
  void setItemLayout(const LayoutRef& layout);
  // Adds a child widget on top and appends its layout to a grid item layout.
  void addWidget(const WidgetRef& child);

  // Finishes construction: takes the sizes of the item layout and paints.
  virtual void build();
  // Places everything again in the current rectangle.
  void relayout();
  // Called with the rectangle of the own layout (parent coordinates).
  virtual void onLayout(double x, double y, double w, double h);
  // Repaints the background and, on a stage, asks it for a frame.
  virtual void redraw();

  // The size of the last layout rectangle.
  double widgetWidth() const { return width_; }
  double widgetHeight() const { return height_; }
  // The padding in effect (pixels).
  double padding() const;

 protected:
  Widget(std::vector<std::string> lineage, Attribs attribs);
  // The best size of the content, without padding; the item layout's by
  // default.
  virtual Size itemBestSize() const;
  // The smallest size the content can be shown at, without padding; its
  // best size by default.
  virtual Size itemMinSize() const { return itemBestSize(); }

 private:
  friend class WidgetLayout;
  Attribs attribs_;
  int state_ = NORMAL;
  LayoutRef layout_;
  LayoutRef itemLayout_;
  double width_ = 0, height_ = 0;
};

}  // namespace gm2d
