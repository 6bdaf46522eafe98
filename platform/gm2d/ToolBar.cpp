/*
 * Arranges tools from left to right and wraps them into rows. Tools and separators go into one
 * list, and each addition lays the bar out again. The same wrapping pass serves both measuring and
 * placing, so the height answered for a width matches the rows later placed at it.
 */
#include "platform/gm2d/ToolBar.h"

#include <algorithm>

#include "platform/gm2d/Skin.h"

namespace gm2d {

namespace {
// The separator: its size comes from its margin, the line from its colour.
class Separator : public Widget {
 public:
  explicit Separator(const Attribs& a) : Widget({"ToolBarSeparator"}, a) { mouseEnabled = false; }
  Rect marginPixels() const {
    const Skin& skin = Skin::getSkin();
    Rect m = currentAttribs().margin.value_or(Rect{2, 0, 4, 0});
    return {double(skin.toPixels(m.x)), double(skin.toPixels(m.y)), double(skin.toPixels(m.width)),
            double(skin.toPixels(m.height))};
  }
  Size itemBestSize() const override {
    Rect m = marginPixels();
    return {m.width + 1, m.height + Skin::getSkin().toPixels(24)};
  }
  void redraw() override {
    graphics.clear();
    Rect m = marginPixels();
    graphics.lineStyle(1, Skin::getSkin().buttonLineColour);
    // The half pixel centres the one-pixel line on a pixel column.
    graphics.moveTo(m.x + 0.5, m.y);
    // The margin's height is the whole vertical space, so height minus y is the part below the
    // line. The max keeps the end from rising above the start in a low bar.
    graphics.lineTo(m.x + 0.5, std::max(m.y, widgetHeight() - (m.height - m.y)));
  }
};
}  // namespace

std::shared_ptr<ToolBar> ToolBar::create(const std::string& title) {
  auto bar = std::shared_ptr<ToolBar>(new ToolBar(title));
  bar->name = title;
  bar->build();
  return bar;
}

void ToolBar::add(const WidgetRef& tool) {
  if (!tool) return;
  addChild(tool);
  tools_.push_back(tool);
  relayout();
}

WidgetRef ToolBar::addSeparator(const Attribs& attribs) {
  auto s = std::make_shared<Separator>(attribs);
  s->name = "separator";
  s->build();
  add(s);
  return s;
}

bool ToolBar::isSeparator(const Widget& w) const { return dynamic_cast<const Separator*>(&w) != nullptr; }

double ToolBar::flow(double width, bool apply) const {
  double x = 0, y = 0, rowH = 0;
  for (auto& t : tools_) {
    Size b = t->getLayout()->getBestSize();
    // A tool wider than the bar stays first in its row, as x is 0 there. Three tools 40 wide in a
    // width of 100 give rows of two and one.
    if (x > 0 && x + b.width > width) {
      x = 0;
      y += rowH;
      rowH = 0;
    }
    if (apply) t->getLayout()->setRect(x, y, b.width, b.height);
    x += b.width;
    rowH = std::max(rowH, b.height);
  }
  return y + rowH;
}

double ToolBar::heightFor(double width) const { return flow(width, false); }

Size ToolBar::itemBestSize() const {
  double w = 0, h = 0;
  for (auto& t : tools_) {
    Size b = t->getLayout()->getBestSize();
    w += b.width;
    h = std::max(h, b.height);
  }
  return {w, h};
}

void ToolBar::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  flow(w, true);
}

}  // namespace gm2d
