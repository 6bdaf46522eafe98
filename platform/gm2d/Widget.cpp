#include "platform/gm2d/Widget.h"

#include <algorithm>

#include "platform/gm2d/GridLayout.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Stage.h"

namespace gm2d {

// A widget's own layout: its content is the widget (item layout plus
// padding, at least the `minSize` attribute); placing it lays the widget out.
class WidgetLayout : public Layout {
 public:
  explicit WidgetLayout(Widget* w) : widget(w) {}
  Widget* widget;  // cleared when the widget goes

 protected:
  Size contentMinSize() const override { return widget ? padded(widget->itemMinSize()) : Size{}; }
  Size contentBestSize() const override { return widget ? padded(widget->itemBestSize()) : Size{}; }
  // The content's size with the padding around it, at least `minSize`.
  Size padded(Size s) const {
    double pad = widget->padding();
    s.width += 2 * pad;
    s.height += 2 * pad;
    Attribs a = widget->currentAttribs();
    if (a.minSize) {
      const Skin& skin = Skin::getSkin();
      s.width = std::max(s.width, double(skin.toPixels(a.minSize->width)));
      s.height = std::max(s.height, double(skin.toPixels(a.minSize->height)));
    }
    return s;
  }
  void place(double x, double y, double w, double h) override {
    if (widget) widget->onLayout(x, y, w, h);
  }
};

Widget::Widget(std::vector<std::string> lineage, Attribs attribs)
    : lineage(std::move(lineage)), attribs_(std::move(attribs)) {
  layout_ = std::make_shared<WidgetLayout>(this);
}

Widget::~Widget() {
  if (auto* l = dynamic_cast<WidgetLayout*>(layout_.get())) l->widget = nullptr;
}

void Widget::setAttribs(const Attribs& a) {
  attribs_ = a;
  redraw();
}

void Widget::addAttribs(const Attribs& a) {
  attribs_ = attribs_.merged(a);
  redraw();
}

Attribs Widget::currentAttribs() const {
  return Skin::getSkin().attribsFor(lineage).merged(attribs_).inState(state_);
}

void Widget::setState(int state) {
  if (state == state_) return;
  state_ = state;
  redraw();
}

void Widget::setItemLayout(const LayoutRef& layout) { itemLayout_ = layout; }

void Widget::addWidget(const WidgetRef& child) {
  if (!child) return;
  addChild(child);
  if (auto* grid = dynamic_cast<GridLayout*>(itemLayout_.get())) grid->add(child->getLayout());
}

double Widget::padding() const {
  Attribs a = currentAttribs();
  if (!a.padding) return 0;
  return Skin::getSkin().toPixels(a.padding->value_or(0));
}

Size Widget::itemBestSize() const { return itemLayout_ ? itemLayout_->getBestSize() : Size{}; }

void Widget::build() {
  if (layout_->hasRect())
    layout_->relayout();
  else
    redraw();
}

void Widget::relayout() {
  if (layout_->hasRect()) {
    layout_->relayout();
  } else {
    Size b = layout_->getBestSize();
    layout_->setRect(x, y, b.width, b.height);
  }
}

void Widget::onLayout(double px, double py, double w, double h) {
  x = px;
  y = py;
  width_ = w;
  height_ = h;
  if (itemLayout_) {
    double pad = padding();
    double iw = std::max(0.0, w - 2 * pad), ih = std::max(0.0, h - 2 * pad);
    Size b = itemLayout_->getBestSize();
    Attribs a = currentAttribs();
    Align ia = a.itemAlign.value_or(Align::Left);
    double cw = itemLayout_->hStretch ? iw : std::min(b.width, iw);
    double ch = itemLayout_->vStretch ? ih : std::min(b.height, ih);
    double cx = pad, cy = pad;
    if (ia == Align::Centre) cx += (iw - cw) / 2, cy += (ih - ch) / 2;
    if (ia == Align::Right) cx += iw - cw;
    itemLayout_->setRect(cx, cy, cw, ch);
  }
  redraw();
}

// The stage draws only when asked (the window has no frame rate): a widget
// painted again on the stage asks for the frame that shows it.
void Widget::redraw() {
  graphics.clear();
  Skin::getSkin().renderBackground(graphics, currentAttribs(), width_, height_);
  if (auto* s = stage()) s->invalidate();
}

}  // namespace gm2d
