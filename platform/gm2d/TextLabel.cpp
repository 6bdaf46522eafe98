/*
 * Shows text in one text field inside a widget that takes no mouse events. Each redraw pushes the
 * format derived from the attributes in effect into the field, so a change of state or attributes
 * restyles the text too. The layout then takes the field's measured size as the label's best size,
 * and onLayout positions the field in the rectangle it gets.
 */
#include "platform/gm2d/TextLabel.h"

#include "platform/gm2d/Skin.h"

namespace gm2d {

nme::TextFormat textFormatFor(const Attribs& a) {
  const Skin& skin = Skin::getSkin();
  nme::TextFormat f("_sans", double(skin.toPixels(a.fontSize.value_or(skin.fontSize))), skin.textColour,
                    a.bold.value_or(false));
  if (a.textFormat) f = f.merged(*a.textFormat);
  return f;
}

std::shared_ptr<TextLabel> TextLabel::create(const std::string& text, Attribs attribs,
                                             std::vector<std::string> lineage) {
  auto label = std::shared_ptr<TextLabel>(new TextLabel(std::move(lineage), std::move(attribs)));
  label->addChild(label->field_);
  label->field_->text = text;
  label->redraw();
  return label;
}

TextLabel::TextLabel(std::vector<std::string> lineage, Attribs attribs)
    : Widget(std::move(lineage), std::move(attribs)), field_(nme::TextField::create()) {
  field_->autoSize = nme::TextFieldAutoSize::LEFT;
  field_->selectable = false;
  field_->mouseEnabled = false;
  mouseEnabled = false;
  mouseChildren = false;
}

void TextLabel::redraw() {
  applyFormat();
  Widget::redraw();
}

void TextLabel::applyFormat() { field_->setDefaultTextFormat(textFormatFor(currentAttribs())); }

Size TextLabel::itemBestSize() const { return {field_->width(), field_->height()}; }

void TextLabel::setText(const std::string& text) {
  if (text == field_->text) return;
  field_->text = text;
  relayout();
}

void TextLabel::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  double pad = padding();
  Attribs a = currentAttribs();
  double tw = field_->width(), th = field_->height();
  Align ia = a.itemAlign.value_or(Align::Left);
  // Centring ignores the padding: with w 100, text 40 wide and padding 5, left gives 5, centre 30
  // and right 55.
  field_->x = ia == Align::Centre ? (w - tw) / 2 : ia == Align::Right ? w - pad - tw : pad;
  field_->y = (h - th) / 2;
}

}  // namespace gm2d
