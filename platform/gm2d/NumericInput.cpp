/*
 * Keeps one number in step with a text field and a drag handle. Typed text is parsed, clamped and
 * stored by one commit routine, reached from Enter, Tab, the start of a drag and a read of the
 * value; a drag computes its values from the one held at the press. Both paths store the value and
 * rewrite the text before the callback runs, while a value set or written by the program skips the
 * callback.
 */
#include "platform/gm2d/NumericInput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/gm2d/GridLayout.h"
#include "platform/gm2d/Skin.h"

namespace gm2d {

std::string numberText(double v, bool integer) {
  if (v == 0) v = 0;  // a -0 value (a clamp's rounding of "-0.3", or typed) is shown as 0
  char b[64];
  if (integer)
    std::snprintf(b, sizeof b, "%.0f", v);
  else
    std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

namespace {
// A whole-text number: blanks around it allowed, nothing else.
bool parseNumber(const std::string& text, double& out) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  if (!*s) return false;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  while (*end == ' ' || *end == '\t') ++end;
  // "12px" stops at the "p" and is refused. The finite test also refuses "inf", "nan" and an
  // overflow such as "1e999", which strtod accepts.
  if (*end || !std::isfinite(v)) return false;
  out = v;
  return true;
}
}  // namespace

NumericInput::NumericInput(double value, bool integer, double min, double max, double step, OnUpdate onUpdate)
    : Widget({"NumericInput"}, {}),
      value_(0),
      integer_(integer),
      min_(std::isfinite(min) ? min : -1e300),
      max_(std::isfinite(max) ? max : 1e300),
      step_(std::isfinite(step) && step > 0 ? step : 1),
      onUpdate_(std::move(onUpdate)) {
  // Crossed limits collapse to the single value min. This must come before the clamp below, which
  // relies on ordered limits.
  if (max_ < min_) max_ = min_;
  value_ = clamp(std::isfinite(value) ? value : min_);
}

std::shared_ptr<NumericInput> NumericInput::create(double value, bool integer, double min, double max,
                                                   double step, OnUpdate onUpdate) {
  auto n = std::shared_ptr<NumericInput>(new NumericInput(value, integer, min, max, step, std::move(onUpdate)));
  n->input_ = TextInput::create(numberText(n->value_, integer), "", 60);
  Attribs handleLook;
  handleLook.fill = FillSolid(Skin::getSkin().buttonColour);
  handleLook.line = LineSolid(1, Skin::getSkin().buttonLineColour);
  handleLook.shape = ShapeRect;
  handleLook.minSize = Size{12, 12};
  n->handle_ = Widget::create({"NumericHandle"}, handleLook);
  auto row = HorizontalLayout({1, 0});
  n->setItemLayout(row);
  n->input_->getLayout()->stretch();
  n->handle_->getLayout()->vStretch = true;
  n->addWidget(n->input_);
  n->addWidget(n->handle_);

  // The handlers are stored in objects this field owns, so a strong pointer here would keep the
  // field alive forever.
  std::weak_ptr<NumericInput> weak = std::static_pointer_cast<NumericInput>(n->ref());
  n->input_->onEnter = [weak] {
    if (auto self = weak.lock()) self->commitText();
  };
  // Tab to the next field takes the typed value too: left as text, it
  // showed a value the edit had not been given.
  n->tab_ = n->input_->addEventListener(nme::KeyboardEvent::KEY_DOWN, [weak](nme::Event& e) {
    auto* k = dynamic_cast<nme::KeyboardEvent*>(&e);
    if (!k || k->keyCode != nme::Keyboard::TAB) return;
    if (auto self = weak.lock()) self->commitText();
  });
  n->watcher_ = MouseWatcher::create(
      n->handle_,
      [weak](nme::MouseEvent&) {
        if (auto self = weak.lock()) {
          // Takes text typed but not yet committed, so the drag starts from what the user sees.
          // This may send its own ALL before the drag's first UPDATE.
          self->commitText();
          self->dragStart_ = self->value_;
          self->dragChanged_ = false;
        }
      },
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self) return;
        // Stage y grows downward, so upward movement is subtracted as a negative: 10 right and 6
        // up give 16 pixels, or 8 steps at 2 pixels per step.
        double pixels = (e.stageX - self->watcher_->downX()) - (e.stageY - self->watcher_->downY());
        double v = self->dragValue(self->dragStart_, pixels);
        if (v == self->value_) return;
        self->value_ = v;
        self->dragChanged_ = true;
        self->showValue();
        if (self->onUpdate_) self->onUpdate_(v, UPDATE);
      },
      [weak](nme::MouseEvent&) {
        auto self = weak.lock();
        // The flag stays set even if the drag came back to its start value, so a drag that sent an
        // UPDATE also gets its END.
        if (!self || !self->dragChanged_) return;
        self->dragChanged_ = false;
        if (self->onUpdate_) self->onUpdate_(self->value_, UPDATE | END);
      });
  n->build();
  return n;
}

double NumericInput::clamp(double v) const {
  // Rounds first, then pulls the limits inward to whole numbers: with a range of 0.5 to 3.7, 0.2
  // becomes 1 and 3.6 rounds to 4, then falls to 3.
  if (integer_) v = std::round(v);
  if (v < min_) v = integer_ ? std::ceil(min_) : min_;
  if (v > max_) v = integer_ ? std::floor(max_) : max_;
  return v == 0 ? 0 : v;
}

double NumericInput::dragValue(double startValue, double pixels) const {
  // Truncation makes part steps count for nothing in both directions: -3 pixels at 2 per step is
  // -1 step. Counting from the start value keeps rounding from piling up over many moves.
  double steps = std::trunc(pixels / pixelsPerStep);
  double v = startValue + steps * step_;
  return std::isfinite(v) ? clamp(v) : startValue;
}

void NumericInput::showValue() { input_->setText(numberText(value_, integer_)); }

void NumericInput::setValue(double v) {
  if (!std::isfinite(v)) return;
  value_ = clamp(v);
  showValue();
}

bool NumericInput::commitText() {
  // The text still as shown: nothing was typed, and the value keeps the
  // digits the text leaves out.
  if (input_->getText() == numberText(value_, integer_)) return true;
  double v;
  if (!parseNumber(input_->getText(), v)) {
    showValue();
    return false;
  }
  // Compared after clamping: typing 25 in a field already at its maximum of 10 only restores the
  // text and sends nothing.
  v = clamp(v);
  bool changed = v != value_;
  value_ = v;
  showValue();
  if (changed && onUpdate_) onUpdate_(v, ALL);
  return true;
}

settings::Value NumericInput::readValue(const settings::Value& like) const {
  // Reading commits pending text first, so despite the const this can change the value and call
  // onUpdate.
  const_cast<NumericInput*>(this)->commitText();
  // A whole value is given as an int unless the sample is a Float or the magnitude reaches
  // 2147483647; then it stays a double.
  if (integer_ && !like.is(settings::Kind::Float) && std::fabs(value_) < 2147483647.0)
    return settings::Value(static_cast<int>(value_));
  return settings::Value(value_);
}

// Refuses instead of clamping, and leaves the field untouched on refusal: a whole field of 0 to 10
// rejects both 11 and 2.5.
bool NumericInput::writeValue(const settings::Value& value) {
  if (!value.isNumber()) return false;
  double v = value.toNumber();
  if (!std::isfinite(v) || v < min_ || v > max_) return false;
  if (integer_ && v != std::round(v)) return false;
  value_ = v;
  showValue();
  return true;
}

}  // namespace gm2d
