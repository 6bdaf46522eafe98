#include "platform/gm2d/TextInput.h"

#include <algorithm>
#include <cmath>

#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Stage.h"

namespace gm2d {

TextInput::TextInput() : Widget({"TextInput"}, {}), field_(nme::TextField::create()) {
  field_->type = nme::TextFieldType::INPUT;
  field_->mouseEnabled = false;
  mouseChildren = false;
}

std::shared_ptr<TextInput> TextInput::create(const std::string& text, const std::string& id, double widthUnits) {
  auto t = std::shared_ptr<TextInput>(new TextInput());
  t->id = id;
  t->width_ = widthUnits;
  t->field_->setDefaultTextFormat(textFormatFor(t->currentAttribs()));
  t->field_->text = text;
  t->addChild(t->field_);
  t->listen();
  t->build();
  return t;
}

void TextInput::takeFocus() {
  if (auto* s = stage()) s->setFocus(field_);
}

void TextInput::listen() {
  std::weak_ptr<TextInput> weak = std::static_pointer_cast<TextInput>(ref());
  // The press reaches the widget (its field is no mouse target); the stage
  // has already taken the focus from any other field by then.
  // The press that gives the field the keyboard leaves the caret at the
  // end (typing adds, Backspace takes off the end); a press in the field
  // that has it puts the caret at the character edge under the pointer.
  down_ = addEventListener(nme::MouseEvent::MOUSE_DOWN, [weak](nme::Event& e) {
    auto self = weak.lock();
    if (!self) return;
    auto* s = self->stage();
    auto* m = dynamic_cast<nme::MouseEvent*>(&e);
    if (!s || !m || s->focus() != self->field_) return self->takeFocus();
    const nme::Point at = self->field_->globalToLocal(nme::Point(m->stageX, m->stageY));
    self->field_->placeCaretAt(at.x, at.y);
    s->invalidate();
  });
  // Keys and text bubble up from the focused field; the stage's default
  // editing (Backspace, typed text) still runs after them.
  key_ = addEventListener(nme::KeyboardEvent::KEY_DOWN, [weak](nme::Event& e) {
    e.stopPropagation();
    auto self = weak.lock();
    auto* k = dynamic_cast<nme::KeyboardEvent*>(&e);
    if (!self || !k) return;
    if (k->keyCode == nme::Keyboard::ENTER) {
      if (self->onEnter) self->onEnter();
    } else if (k->keyCode == nme::Keyboard::ESCAPE || k->keyCode == nme::Keyboard::TAB) {
      // Escape still closes the dialog the field is in (when it may); Tab
      // goes on to its next field.
      auto d = currentDialog();
      if (!d || !d->frame() || !d->frame()->contains(self.get())) return;
      if (k->keyCode == nme::Keyboard::TAB)
        d->focusNextInput(k->shiftKey ? -1 : 1);
      else if (!ComboBox::closeChoicesWithin(*d->frame()) && d->autoClose())
        closeDialog(d);
    }
  });
  keyUp_ = addEventListener(nme::KeyboardEvent::KEY_UP, [](nme::Event& e) { e.stopPropagation(); });
  text_ = addEventListener(nme::TextEvent::TEXT_INPUT, [](nme::Event& e) { e.stopPropagation(); });
  change_ = field_->addEventListener(nme::Event::CHANGE, [weak](nme::Event&) {
    auto self = weak.lock();
    if (self && self->onChange) self->onChange(self->field_->text);
  });
}

void TextInput::setText(const std::string& text) { field_->text = text; }

Size TextInput::itemBestSize() const {
  double lineHeight = field_->layout().lineHeight + 2 * nme::TextField::kGutter;
  return {double(Skin::getSkin().toPixels(width_)), lineHeight};
}

void TextInput::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  double pad = padding();
  field_->x = pad;
  field_->y = pad;
  field_->setWidth(std::max(0.0, w - 2 * pad));
  field_->setHeight(std::max(0.0, h - 2 * pad));
}

settings::Value TextInput::readValue(const settings::Value&) const { return settings::Value(field_->text); }

bool TextInput::writeValue(const settings::Value& value) {
  if (!value.is(settings::Kind::String)) return false;
  setText(value.asString());
  return true;
}

ReadOnlyText::ReadOnlyText() : Widget({"ReadOnlyText"}, {}), field_(nme::TextField::create()) {
  field_->multiline = true;
  field_->selectable = true;
  field_->wordWrap = true;
  field_->type = nme::TextFieldType::DYNAMIC;
}

std::shared_ptr<ReadOnlyText> ReadOnlyText::create(const std::string& text, double widthUnits) {
  auto t = std::shared_ptr<ReadOnlyText>(new ReadOnlyText());
  t->field_->setDefaultTextFormat(textFormatFor(t->currentAttribs()));
  t->field_->text = text;
  t->maxWidth_ = Skin::getSkin().toPixels(widthUnits);
  t->field_->setWidth(t->maxWidth_);
  t->addChild(t->field_);
  std::weak_ptr<ReadOnlyText> weak = t;
  t->wheel_ = t->addEventListener(nme::MouseEvent::MOUSE_WHEEL, [weak](nme::Event& e) {
    auto self = weak.lock();
    auto* m = dynamic_cast<nme::MouseEvent*>(&e);
    if (!self || !m || m->delta == 0) return;
    self->setScrollY(self->scroll_ - m->delta * 3 * self->field_->layout().lineHeight);
  });
  t->build();
  return t;
}

// As wide as the longest line up to the widest allowed, as high as the text
// wrapped at that width.
Size ReadOnlyText::itemBestSize() const {
  constexpr double g = nme::TextField::kGutter;
  const double w = std::min(field_->layoutAt(HUGE_VAL).width + 2 * g, std::max(maxWidth_, 10.0));
  return {std::max(w, 10.0), field_->layoutAt(std::max(1.0, w - 2 * g)).height + 2 * g};
}

void ReadOnlyText::setScrollY(double y) {
  const double most = std::max(0.0, field_->textHeight() + 2 * nme::TextField::kGutter - boxHeight_);
  scroll_ = std::clamp(y, 0.0, most);
  // The field is the text's whole height, moved up under the widget's cut.
  field_->y = -scroll_;
  if (auto* s = stage()) s->invalidate();
}

void ReadOnlyText::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  boxHeight_ = h;
  field_->setWidth(w);
  field_->setHeight(std::max(h, field_->textHeight() + 2 * nme::TextField::kGutter));
  clip = nme::Rectangle(0, 0, w, h);
  setScrollY(scroll_);
}

}  // namespace gm2d
