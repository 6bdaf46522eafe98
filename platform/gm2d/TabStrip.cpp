/*
 * Builds a row of tab sprites afresh at each setTabs call, and a press on one passes its index to
 * the callback given at creation.
 */
#include "platform/gm2d/TabStrip.h"

#include "platform/gm2d/Skin.h"

namespace gm2d {

double TabStrip::stripHeight() { return Skin::getSkin().toPixels(24); }

void TabStrip::setTabs(const std::vector<std::string>& titles, size_t current, double width) {
  // The old tabs and their listener handles go first, so presses cannot report indexes of an
  // earlier list.
  for (auto& t : tabs_) removeChild(t);
  tabs_.clear();
  listeners_.clear();
  const Skin& skin = Skin::getSkin();
  const double h = stripHeight(), pad = skin.toPixels(8);
  graphics.clear();
  graphics.beginFill(skin.panelColour, 1);
  graphics.drawRect(0, 0, width, h);
  graphics.endFill();
  double x = 0;
  for (size_t i = 0; i < titles.size(); ++i) {
    auto tab = nme::Sprite::create();
    tab->name = titles[i];
    // The press is then aimed at the tab itself, not at its label.
    tab->mouseChildren = false;
    Attribs a;
    if (i == current) a.bold = true;
    auto label = TextLabel::create(titles[i], a);
    label->x = pad;
    label->y = (h - label->textHeight()) / 2;
    // A text of 40 with a pad of 8 makes 56, where the next tab starts.
    const double w = label->textWidth() + 2 * pad;
    tab->graphics.lineStyle(1, skin.buttonLineColour);
    tab->graphics.beginFill(i == current ? skin.lightColour : skin.buttonColour, 1);
    tab->graphics.drawRect(0, 0, w, h);
    tab->graphics.endFill();
    tab->addChild(label);
    tab->x = x;
    x += w;
    listeners_.push_back(tab->addEventListener(nme::MouseEvent::MOUSE_DOWN, [this, i](nme::Event&) {
      if (onSelect_) onSelect_(i);
    }));
    addChild(tab);
    tabs_.push_back(tab);
  }
  // The tabs' sum, 0 without titles; it may exceed `width`.
  tabsWidth_ = x;
}

}  // namespace gm2d
