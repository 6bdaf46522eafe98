/*
 * Builds a polygon's sprite under a name made from its index, and adds text labels that let
 * presses through.
 */
#include "pnd/PolySprite.h"

#include <cmath>
#include <cstdint>

#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextLabel.h"

namespace pnd {

PolySprite::PolySprite(int id, int category) : polyId(id), type(category) {
  name = "SelectedPoly(" + std::to_string(id) + ")";
}

void PolySprite::setLabel(const std::string& text, int colour, double size, const nme::Point& position) {
  gm2d::Attribs attribs;
  // With a skin scale of 2, sizes 30 and 31 both give a font size of 15.
  attribs.fontSize = std::trunc(size / gm2d::Skin::getSkin().scale());
  attribs.textFormat = nme::TextFormat(std::nullopt, std::nullopt, uint32_t(colour));
  auto label = gm2d::TextLabel::create(text, attribs);
  label->mouseEnabled = false;
  label->mouseChildren = false;
  label->x = position.x;
  label->y = position.y;
  addChild(label);
}

}  // namespace pnd
