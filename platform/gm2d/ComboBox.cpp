/*
 * Implements a box that picks one of fixed strings and a check box, both readable and writable by
 * a bound dialog. The combo box stores its choice as a position, from which the label, the text
 * and the bound value follow. Opening lays an invisible sprite over the whole stage and puts the
 * list on it: a row leads to choose, a click elsewhere to closePopup. The box counts as open while
 * popup_ is set, and openBox remembers which box that is.
 */
#include "platform/gm2d/ComboBox.h"

#include <algorithm>

#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Stage.h"

namespace gm2d {

std::shared_ptr<ComboBox> ComboBox::create(std::vector<std::string> choices, int index, const std::string& id) {
  auto c = std::shared_ptr<ComboBox>(new ComboBox());
  c->id = id;
  c->choices_ = std::move(choices);
  // A position out of range becomes 0, even without choices, so code that indexes the choices must
  // still check the range.
  c->index_ = (index >= 0 && index < int(c->choices_.size())) ? index : 0;
  c->mouseChildren = false;
  // As wide as the widest choice.
  std::string widest;
  double best = -1;
  for (auto& s : c->choices_) {
    auto probe = TextLabel::create(s + "  v");
    if (probe->textWidth() > best) best = probe->textWidth(), widest = s;
  }
  c->label_ = TextLabel::create(widest + "  v");
  c->label_->getLayout()->hStretch = true;
  c->addChild(c->label_);
  c->setItemLayout(c->label_->getLayout());
  c->addAttribs([] {
    Attribs a;
    a.itemAlign = Align::Left;
    return a;
  }());
  c->build();
  // The label held the widest choice through build so that the size comes from it; only now does
  // it show the current one.
  c->label_->setText(c->getText() + "  v");
  std::weak_ptr<ComboBox> weak = std::static_pointer_cast<ComboBox>(c->ref());
  c->click_ = c->addEventListener(nme::MouseEvent::CLICK, [weak](nme::Event&) {
    if (auto self = weak.lock()) self->popupOpen() ? self->closePopup() : self->openPopup();
  });
  return c;
}

std::string ComboBox::getText() const {
  return index_ >= 0 && index_ < int(choices_.size()) ? choices_[index_] : std::string();
}

void ComboBox::setIndex(int index) {
  // This changes the position and label without calling onChange, so a dialog that fills the box
  // triggers no callback.
  if (index < 0 || index >= int(choices_.size())) return;
  index_ = index;
  label_->setText(getText() + "  v");
}

void ComboBox::choose(int index) {
  if (index < 0 || index >= int(choices_.size())) return;
  bool changed = index != index_;
  setIndex(index);
  // The choices close before onChange runs, so the callback finds the box closed. Picking the
  // current row again just closes them.
  closePopup();
  if (changed && onChange) onChange(index);
}

namespace {
// The box whose choices are open; their cover takes the whole stage, so
// there is one at most.
std::weak_ptr<ComboBox>& openBox() {
  static std::weak_ptr<ComboBox> box;
  return box;
}
}  // namespace

bool ComboBox::closeChoicesWithin(const nme::DisplayObject& root) {
  auto box = openBox().lock();
  if (!box || !box->popupOpen()) return false;
  // The open choices hang on the stage, not under the box, so the search climbs from the box
  // through its parents to find root.
  for (const nme::DisplayObject* o = box.get(); o; o = o->parent())
    if (o == &root) {
      box->closePopup();
      return true;
    }
  return false;
}

void ComboBox::openPopup() {
  auto* st = stage();
  // Without a stage there is nothing to cover, and a second cover would replace the pointer to the
  // first and leave that one on the stage.
  if (!st || popup_) return;
  openBox() = std::static_pointer_cast<ComboBox>(ref());
  auto stageRef = std::static_pointer_cast<nme::Stage>(st->ref());
  popup_ = nme::Sprite::create();
  // Clicks outside the choices close them.
  popup_->graphics.beginFill(0, 0);
  popup_->graphics.drawRect(0, 0, stageRef->stageWidth(), stageRef->stageHeight());
  popup_->graphics.endFill();
  Attribs look;
  look.fill = FillSolid(0xFFFFFF);
  look.line = LineSolid(1, Skin::getSkin().buttonLineColour);
  look.shape = ShapeRect;
  auto list = ListControl::create(look);
  for (auto& s : choices_) list->addRow(nullptr, s);
  // Marks the current choice without a notification; onSelect is also set afterwards, so opening
  // the list chooses nothing.
  list->select(index_, ListControl::NO_NOTIFY);
  std::weak_ptr<ComboBox> weak = std::static_pointer_cast<ComboBox>(ref());
  list->onSelect = [weak](int row) {
    if (auto self = weak.lock()) self->choose(row);
  };
  // Below the box, moved up and cut to the window when the choices do not
  // fit under it; they scroll inside it, the chosen one in view.
  nme::Point at = localToGlobal(nme::Point(0, widgetHeight()));
  Size b = list->getLayout()->getBestSize();
  const double stageW = stageRef->stageWidth(), stageH = stageRef->stageHeight();
  const double w = std::max(b.width, widgetWidth());
  // On a stage 600 high, 10 rows of 20 make h 200, and a box ending at 500 gets y = min(500, 400)
  // = 400. With 40 rows, 800 is cut to 600 and y becomes 0.
  const double h = std::min(list->itemHeight() * double(choices_.size()), stageH);
  const double x = std::max(0.0, std::min(at.x, stageW - w));
  const double y = std::max(0.0, std::min(at.y, stageH - h));
  list->getLayout()->setRect(x, y, w, h);
  const double chosenBottom = list->itemHeight() * (index_ + 1);
  // With rows of 20 and h 600, position 35 ends at 20 * 36 = 720, so the list scrolls by 120 and
  // that row is the last in view.
  if (chosenBottom > h) list->setScrollY(chosenBottom - h);
  popup_->addChild(list);
  auto blockerClick = popup_->addEventListener(nme::MouseEvent::CLICK, [weak](nme::Event& e) {
    e.stopPropagation();
    if (auto self = weak.lock()) self->closePopup();
  });
  blockerClick.detach();  // lives as long as the popup
  stageRef->addChild(popup_);
  stageRef->invalidate();  // the window draws only when asked
}

void ComboBox::closePopup() {
  if (!popup_) return;
  auto p = popup_;
  // The member is emptied before the removal, so a nested call returns at once, while the local
  // pointer keeps the sprite alive until it is off the stage.
  popup_.reset();
  if (auto parent = p->parentRef()) {
    parent->removeChild(p);
    if (auto* st = dynamic_cast<nme::Stage*>(parent.get())) st->invalidate();
  }
}

settings::Value ComboBox::readValue(const settings::Value& like) const {
  if (like.is(settings::Kind::String)) return settings::Value(getText());
  // Every kind but a string gets the position, including the null of a field the record lacks.
  return settings::Value(index_);
}

bool ComboBox::writeValue(const settings::Value& value) {
  if (value.is(settings::Kind::Int)) {
    int i = value.asInt();
    if (i < 0 || i >= int(choices_.size())) return false;
    setIndex(i);
    return true;
  }
  if (value.is(settings::Kind::String)) {
    // The text must match exactly; among equal choices the first position wins.
    for (size_t i = 0; i < choices_.size(); ++i)
      if (choices_[i] == value.asString()) {
        setIndex(int(i));
        return true;
      }
  }
  return false;
}

std::shared_ptr<CheckButtons> CheckButtons::create(bool value, const std::string& id) {
  auto c = std::shared_ptr<CheckButtons>(new CheckButtons());
  c->id = id;
  c->value_ = value;
  std::weak_ptr<CheckButtons> weak = std::static_pointer_cast<CheckButtons>(c->ref());
  c->click_ = c->addEventListener(nme::MouseEvent::CLICK, [weak](nme::Event&) {
    auto self = weak.lock();
    if (!self) return;
    // Only a click reports through onChange; setValue, which writeValue also uses, stays silent.
    self->setValue(!self->value_);
    if (self->onChange) self->onChange(self->value_);
  });
  c->build();
  return c;
}

Size CheckButtons::itemBestSize() const {
  // redraw uses the same 14 skin units for the square, so the two must change together or the box
  // no longer fits its place.
  double s = Skin::getSkin().toPixels(14);
  return {s, s};
}

void CheckButtons::setValue(bool v) {
  value_ = v;
  redraw();
}

void CheckButtons::redraw() {
  Widget::redraw();
  const Skin& skin = Skin::getSkin();
  double s = Skin::getSkin().toPixels(14);
  graphics.lineStyle(1, skin.buttonLineColour);
  graphics.beginFill(0xFFFFFF);
  // The half pixel centres the one pixel outline on whole pixels: with s 14 the path runs from 0.5
  // to 13.5 and the line covers 0 to 14.
  graphics.drawRect(0.5, 0.5, s - 1, s - 1);
  graphics.endFill();
  if (value_) {
    // The tick grows with the box but never gets thinner than 1.5: s 14 gives 2, while s 7 would
    // give 1 and is raised.
    graphics.lineStyle(std::max(1.5, s / 7), skin.textColour);
    graphics.moveTo(s * 0.2, s * 0.5);
    graphics.lineTo(s * 0.42, s * 0.75);
    graphics.lineTo(s * 0.8, s * 0.25);
  }
  graphics.lineStyle();
}

settings::Value CheckButtons::readValue(const settings::Value&) const { return settings::Value(value_); }

bool CheckButtons::writeValue(const settings::Value& value) {
  // A number is refused even if it is 0 or 1, and the box keeps its value.
  if (!value.is(settings::Kind::Bool)) return false;
  setValue(value.asBool());
  return true;
}

}  // namespace gm2d
