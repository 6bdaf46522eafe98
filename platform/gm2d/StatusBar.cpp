/*
 * Shows a text label on a painted strip with a thin line along its top. setText lays the widget
 * out again, which recentres the label.
 */
#include "platform/gm2d/StatusBar.h"

#include <algorithm>

#include "platform/gm2d/Skin.h"

namespace gm2d {

std::shared_ptr<StatusBar> StatusBar::create(const std::string& text) {
  auto s = std::shared_ptr<StatusBar>(new StatusBar());
  s->name = "statusBar";
  s->label_ = TextLabel::create(text);
  s->addChild(s->label_);
  s->build();
  return s;
}

void StatusBar::setText(const std::string& text) {
  label_->setText(text);
  relayout();
}

Size StatusBar::itemBestSize() const {
  // At least 22 units high, more when the text is taller.
  return {label_->textWidth(), std::max(double(Skin::getSkin().toPixels(22)), label_->textHeight())};
}

void StatusBar::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  const Skin& skin = Skin::getSkin();
  graphics.clear();
  graphics.beginFill(skin.panelColour, 1);
  graphics.drawRect(0, 0, w, h);
  graphics.endFill();
  graphics.lineStyle(1, skin.buttonLineColour);
  // The half pixel centres the 1 pixel line on the top row.
  graphics.moveTo(0, 0.5);
  graphics.lineTo(w, 0.5);
  label_->x = skin.toPixels(6);
  // A text 14 high in a bar of 22 starts at 4.
  label_->y = (h - label_->textHeight()) / 2;
}

}  // namespace gm2d
