/*
 * Draws a progress bar on top of what the base widget draws, and wraps a bitmap in a widget.
 * setValue stores the value unchanged; limits are applied in fraction, which redraw asks for the
 * share to fill.
 */
#include "platform/gm2d/ProgressBar.h"

#include <algorithm>
#include <cmath>

#include "platform/gm2d/Skin.h"

namespace gm2d {

std::shared_ptr<ProgressBar> ProgressBar::create(double max) {
  auto p = std::shared_ptr<ProgressBar>(new ProgressBar(max));
  p->build();
  return p;
}

Size ProgressBar::itemBestSize() const {
  const Skin& skin = Skin::getSkin();
  return {double(skin.toPixels(200)), double(skin.toPixels(14))};
}

double ProgressBar::fraction() const {
  // The negated comparison also catches a NaN maximum, besides zero and negative ones.
  if (!(max_ > 0)) return 0;
  double f = value_ / max_;
  if (std::isnan(f)) return 0;
  return std::clamp(f, 0.0, 1.0);
}

void ProgressBar::setValue(double value) {
  value_ = value;
  redraw();
}

void ProgressBar::redraw() {
  Widget::redraw();
  // Leaves one pixel free on each side: a bar 202 wide at 25 of 100 gets a fill 200 * 0.25 = 50
  // wide.
  double w = widgetWidth() - 2, h = widgetHeight() - 2;
  if (w <= 0 || h <= 0) return;
  double f = fraction();
  if (f <= 0) return;
  graphics.lineStyle();
  graphics.beginFill(Skin::getSkin().highlightColour);
  graphics.drawRect(1, 1, w * f, h);
  graphics.endFill();
}

std::shared_ptr<ImageWidget> ImageWidget::create(Maker maker) {
  auto i = std::shared_ptr<ImageWidget>(new ImageWidget());
  // The maker runs once, here, so a later change of skin does not remake the bitmap.
  nme::BitmapDataRef data = maker ? maker(Skin::getSkin()) : nullptr;
  i->bitmap_ = nme::Bitmap::create(data, nme::PixelSnapping::AUTO, true);
  i->addChild(i->bitmap_);
  i->setItemLayout(DisplayLayout::create(i->bitmap_));
  i->build();
  return i;
}

}  // namespace gm2d
