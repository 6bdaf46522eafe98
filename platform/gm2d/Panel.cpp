/*
 * Builds a dialog's content as nested grid layouts: a column of rows above a right-aligned button
 * row, with an optional icon on the left. The add methods make a widget a child of the panel, for
 * display, and add its layout to the rows or the button row, for placement. Side lists record
 * texts, widgets and buttons for the lookups. Labels are evened out in build, so labelled rows
 * belong before that call.
 */
#include "platform/gm2d/Panel.h"

#include <algorithm>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextInput.h"

namespace gm2d {

std::shared_ptr<Panel> Panel::create(const std::string& title, const WidgetRef& icon) {
  auto p = std::shared_ptr<Panel>(new Panel(title));
  const Skin& skin = Skin::getSkin();
  p->rows_ = VerticalLayout();
  p->rows_->setSpacing(0, skin.toPixels(6));
  p->rows_->hStretch = true;
  p->rows_->setShrink(true);
  p->buttonRow_ = HorizontalLayout({0});
  p->buttonRow_->setSpacing(skin.toPixels(8), 0);
  p->buttonRow_->setAlignment(Align::Right);
  auto column = VerticalLayout({1, 0});
  column->setSpacing(0, skin.toPixels(10));
  column->add(p->rows_).add(p->buttonRow_);
  column->stretch();
  column->setShrink(true);
  if (icon) {
    auto outer = HorizontalLayout({0, 1});
    outer->setSpacing(skin.toPixels(10), 0);
    p->addChild(icon);
    outer->add(icon->getLayout()).add(column);
    outer->stretch();
    outer->setShrink(true);
    p->setItemLayout(outer);
  } else {
    p->setItemLayout(column);
  }
  return p;
}

// A null widget leaves a row with the label alone. The widget is returned as passed, so a caller
// can create and keep it in one expression.
WidgetRef Panel::addLabelUI(const std::string& label, const WidgetRef& widget) {
  auto text = TextLabel::create(label);
  auto row = HorizontalLayout({0, 1});
  row->setSpacing(Skin::getSkin().toPixels(8), 0);
  row->hStretch = true;
  row->setShrink(true);
  addChild(text);
  row->add(text->getLayout());
  if (widget) {
    addChild(widget);
    widget->getLayout()->hStretch = true;
    row->add(widget->getLayout());
    widgets_.push_back(widget);
  }
  rows_->add(row);
  rowLabels_.push_back(text);
  rowTexts_.push_back(label);
  return widget;
}

std::shared_ptr<TextLabel> Panel::addLabel(const std::string& text) {
  auto label = TextLabel::create(text);
  addChild(label);
  rows_->add(label->getLayout());
  rowTexts_.push_back(text);
  return label;
}

WidgetRef Panel::addText(const std::string& text) {
  auto t = ReadOnlyText::create(text);
  addChild(t);
  rows_->add(t->getLayout());
  rowTexts_.push_back(text);
  return t;
}

WidgetRef Panel::addUI(const WidgetRef& widget) {
  if (!widget) return widget;
  addChild(widget);
  widget->getLayout()->hStretch = true;
  rows_->add(widget->getLayout());
  widgets_.push_back(widget);
  // The empty text keeps rowTexts_ at one entry per row, so an index in it matches the row's
  // position.
  rowTexts_.push_back("");
  return widget;
}

std::shared_ptr<Button> Panel::addTextButton(const std::string& text, Button::Action action) {
  // The panel owns the button and the button owns this action, so a strong reference here would
  // form a cycle and keep both alive. The dialog is looked up at the click, since buttons can be
  // added before the panel has one.
  std::weak_ptr<Panel> weak = std::static_pointer_cast<Panel>(ref());
  if (!action)
    action = [weak] {
      if (auto self = weak.lock())
        if (auto d = self->dialog()) closeDialog(d);
    };
  auto b = Button::create(text, std::move(action));
  b->getLayout()->setMinSize(Skin::getSkin().toPixels(60), 0);
  addChild(b);
  buttonRow_->add(b->getLayout());
  buttons_.push_back(b);
  return b;
}

std::vector<std::string> Panel::buttonTexts() const {
  std::vector<std::string> out;
  for (auto& b : buttons_) out.push_back(b->getText());
  return out;
}

// A widget needs both an id and the Bindable interface to be listed; one with an id alone is still
// found by findById.
std::vector<WidgetRef> Panel::boundWidgets() const {
  std::vector<WidgetRef> out;
  for (auto& w : widgets_)
    if (!w->id.empty() && dynamic_cast<Bindable*>(w.get())) out.push_back(w);
  return out;
}

// When ids repeat, the widget added first wins.
WidgetRef Panel::findById(const std::string& wanted) const {
  for (auto& w : widgets_)
    if (w->id == wanted) return w;
  return nullptr;
}

void Panel::build() {
  // The labels of labelled rows share one column width.
  double width = 0;
  // The widest text plus the gutter on both sides becomes the minimum for all labels: text widths
  // of 40 and 70 give both labels 70 plus two gutters. Unlabelled rows take no part.
  for (auto& l : rowLabels_) width = std::max(width, l->textWidth() + 2 * nme::TextField::kGutter);
  for (auto& l : rowLabels_) l->getLayout()->setMinSize(width, 0);
  Widget::build();
}

}  // namespace gm2d
