#include "platform/gm2d/Dialog.h"

#include <algorithm>
#include <cmath>

#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TextInput.h"
#include "platform/nme/Lib.h"
#include "platform/nme/Stage.h"

namespace gm2d {

namespace {
struct StackState {
  std::vector<std::shared_ptr<Dialog>> dialogs;
  std::shared_ptr<nme::Sprite> blocker;
  std::vector<nme::ListenerHandle> blockerListeners;
};

StackState& state() {
  static StackState s;
  return s;
}

void keepFocusInTopDialog(bool preferInput);

// Presses, clicks and the wheel outside the top dialog stop at this cover.
std::shared_ptr<nme::Sprite> blocker() {
  StackState& s = state();
  if (!s.blocker) {
    s.blocker = nme::Sprite::create();
    s.blocker->name = "dialogBlocker";
    s.blocker->graphics.beginFill(0, 0);
    s.blocker->graphics.drawRect(-50000, -50000, 100000, 100000);
    s.blocker->graphics.endFill();
    for (const char* type :
         {nme::MouseEvent::MOUSE_DOWN, nme::MouseEvent::CLICK, nme::MouseEvent::MOUSE_WHEEL,
          nme::MouseEvent::RIGHT_CLICK, nme::MouseEvent::MIDDLE_CLICK, nme::MouseEvent::RIGHT_MOUSE_DOWN,
          nme::MouseEvent::MIDDLE_MOUSE_DOWN})
      s.blockerListeners.push_back(s.blocker->addEventListener(type, [](nme::Event& e) { e.stopPropagation(); }));
    // The stage took the focus from a text field for this press.
    s.blockerListeners.push_back(
        s.blocker->addEventListener(nme::MouseEvent::MOUSE_DOWN, [](nme::Event&) { keepFocusInTopDialog(false); }));
  }
  return s.blocker;
}

// The text fields of a panel in its order, a number field's included:
// where the keyboard goes first and where Tab goes next.
std::vector<std::shared_ptr<TextInput>> textInputsOf(const Panel& pane) {
  std::vector<std::shared_ptr<TextInput>> out;
  for (auto& w : pane.widgets()) {
    if (auto input = std::dynamic_pointer_cast<TextInput>(w)) out.push_back(input);
    else if (auto number = std::dynamic_pointer_cast<NumericInput>(w)) out.push_back(number->input());
  }
  return out;
}

// Keys go to the top dialog: when the stage's focus is outside it, the
// dialog takes it (given preferInput, its first text input does).  Without
// dialogs a focus that left the stage is dropped.
void keepFocusInTopDialog(bool preferInput) {
  StackState& s = state();
  auto stage = nme::Lib::stage();
  if (!stage) return;
  auto f = stage->focus();
  if (s.dialogs.empty()) {
    if (f && f->stage() != stage.get()) stage->setFocus(nullptr);
    return;
  }
  auto frame = s.dialogs.back()->frame();
  if (!frame || frame->stage() != stage.get() || (f && frame->contains(f.get()))) return;
  if (preferInput) {
    for (auto& input : textInputsOf(*s.dialogs.back()->pane())) {
      input->takeFocus();
      if (stage->focus() == input->field()) return;
    }
  }
  stage->setFocus(frame);
}

// Puts the cover under the top dialog, or takes it away, and keeps the
// keyboard focus in the top dialog.
void restack() {
  StackState& s = state();
  auto cover = blocker();
  if (auto parent = cover->parentRef()) parent->removeChild(cover);
  auto stage = nme::Lib::stage();
  if (stage && !s.dialogs.empty()) {
    auto frame = s.dialogs.back()->frame();
    if (frame && frame->parent() == stage.get()) stage->addChildAt(cover, stage->getChildIndex(frame));
  }
  keepFocusInTopDialog(true);
  // Shown or closed, the stack changes what the screen shows: nothing else
  // may ask for a frame (a scan that finds nothing, a job's end).
  if (stage) stage->invalidate();
}
}  // namespace

std::shared_ptr<Dialog> Dialog::create(const std::shared_ptr<Panel>& pane) {
  auto d = std::shared_ptr<Dialog>(new Dialog(pane ? pane : Panel::create("")));
  d->pane_->dialog_ = d;
  return d;
}

void Dialog::buildFrame() {
  const Skin& skin = Skin::getSkin();
  frame_ = Widget::create({"Dialog"});
  auto column = VerticalLayout({0, 1});
  column->setSpacing(0, 0);
  column->stretch();
  column->setShrink(true);
  frame_->setItemLayout(column);

  auto bar = Widget::create({"DialogTitle"});
  auto barRow = HorizontalLayout({1, 0});
  barRow->stretch();
  barRow->setShrink(true);
  bar->setItemLayout(barRow);
  Attribs titleLook;
  titleLook.bold = true;
  titleLook.textFormat = nme::TextFormat(std::nullopt, std::nullopt, skin.titleTextColour);
  auto titleText = TextLabel::create(pane_->title(), titleLook);
  titleText->getLayout()->hStretch = true;
  bar->addWidget(titleText);
  std::weak_ptr<Dialog> weak = weak_from_this();
  if (autoClose_) {
    Attribs boxLook;
    boxLook.padding = 2.0;
    boxLook.textFormat = nme::TextFormat(std::nullopt, std::nullopt, skin.titleTextColour);
    boxLook.fill = FillSolid(skin.titleColour);
    boxLook.line = LineNone{};
    auto box = Button::create("x", [weak] {
      if (auto self = weak.lock()) closeDialog(self);
    }, boxLook);
    box->name = "closeBox";
    bar->addWidget(box);
  }
  bar->getLayout()->hStretch = true;
  frame_->addWidget(bar);
  pane_->getLayout()->stretch();
  frame_->addWidget(pane_);
  pane_->build();

  // The title bar moves the dialog.
  mover_ = MouseWatcher::create(
      bar,
      [weak](nme::MouseEvent&) {
        if (auto self = weak.lock()) self->moveStartX_ = self->frame_->x, self->moveStartY_ = self->frame_->y;
      },
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self) return;
        auto l = self->frame_->getLayout();
        Rect r = l->rect();
        l->setRect(self->moveStartX_ + e.stageX - self->mover_->downX(),
                   self->moveStartY_ + e.stageY - self->mover_->downY(), r.width, r.height);
      },
      nullptr);

  // Keys stop at the dialog; Escape closes one that closes by itself, Tab
  // (Shift+Tab) goes to its next (previous) text field.
  listeners_.push_back(frame_->addEventListener(nme::KeyboardEvent::KEY_DOWN, [weak](nme::Event& e) {
    e.stopPropagation();
    auto self = weak.lock();
    auto* k = dynamic_cast<nme::KeyboardEvent*>(&e);
    if (!self || !k) return;
    // Open choices of a combo box go first, then the dialog.
    if (k->keyCode == nme::Keyboard::ESCAPE && !ComboBox::closeChoicesWithin(*self->frame_) && self->autoClose_)
      closeDialog(self);
    if (k->keyCode == nme::Keyboard::TAB) self->focusNextInput(k->shiftKey ? -1 : 1);
  }));
  listeners_.push_back(frame_->addEventListener(nme::KeyboardEvent::KEY_UP, [](nme::Event& e) { e.stopPropagation(); }));
  listeners_.push_back(frame_->addEventListener(nme::TextEvent::TEXT_INPUT, [](nme::Event& e) { e.stopPropagation(); }));
  // Presses inside the dialog do not reach the stage behind it; one that
  // took the focus from a text field leaves it with the dialog.
  listeners_.push_back(frame_->addEventListener(nme::MouseEvent::MOUSE_DOWN, [](nme::Event& e) {
    e.stopPropagation();
    keepFocusInTopDialog(false);
  }));
  listeners_.push_back(frame_->addEventListener(nme::MouseEvent::CLICK, [](nme::Event& e) { e.stopPropagation(); }));
  listeners_.push_back(frame_->addEventListener(nme::MouseEvent::MOUSE_WHEEL, [](nme::Event& e) { e.stopPropagation(); }));
}

void Dialog::focusNextInput(int step) {
  auto stage = nme::Lib::stage();
  if (!stage) return;
  const std::vector<std::shared_ptr<TextInput>> inputs = textInputsOf(*pane_);
  const int n = int(inputs.size());
  if (n == 0) return;
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (stage->focus() == inputs[size_t(i)]->field()) at = i;
  const int next = at < 0 ? (step > 0 ? 0 : n - 1) : ((at + step) % n + n) % n;
  inputs[size_t(next)]->takeFocus();
}

void Dialog::show(bool centred, bool autoClose) {
  if (shown_) return;
  autoClose_ = autoClose;
  buildFrame();
  shown_ = true;
  auto& dialogs = state().dialogs;
  dialogs.push_back(shared_from_this());
  auto stage = nme::Lib::stage();
  const Size size = fittedSize();
  double x = 0, y = 0;
  if (stage) {
    double sw = stage->stageWidth(), sh = stage->stageHeight();
    if (centred) {
      x = std::floor(std::max(0.0, (sw - size.width) / 2));
      y = std::floor(std::max(0.0, (sh - size.height) / 2));
    } else {
      x = std::floor(std::max(0.0, std::min(sw / 8, sw - size.width)));
      y = std::floor(std::max(0.0, std::min(sh / 8, sh - size.height)));
    }
  }
  place(x, y, size);
  if (stage) {
    stage->addChild(frame_);
    // Out of the window the dialog's cover would still take every click.
    std::weak_ptr<Dialog> weak = weak_from_this();
    listeners_.push_back(stage->addEventListener(nme::Event::RESIZE, [weak](nme::Event&) {
      if (auto self = weak.lock()) self->keepInStage();
    }));
  }
  restack();
}

Size Dialog::fittedSize() const {
  Size best = frame_->getLayout()->getBestSize();
  if (auto stage = nme::Lib::stage()) {
    best.width = std::min(best.width, std::floor(double(stage->stageWidth())));
    best.height = std::min(best.height, std::floor(double(stage->stageHeight())));
  }
  return best;
}

void Dialog::place(double x, double y, Size size) {
  frame_->getLayout()->setRect(x, y, size.width, size.height);
  // What does not fit (a text cut short) is not drawn beside the dialog.
  frame_->clip = nme::Rectangle(0, 0, size.width, size.height);
}

void Dialog::keepInStage() {
  auto stage = nme::Lib::stage();
  if (!stage || !frame_) return;
  const Rect r = frame_->getLayout()->rect();
  // As large as it asks within the window, the top left corner in view
  // first: the title bar and the text.
  const Size size = fittedSize();
  const double x = std::floor(std::max(0.0, std::min(r.x, stage->stageWidth() - size.width)));
  const double y = std::floor(std::max(0.0, std::min(r.y, stage->stageHeight() - size.height)));
  if (x != r.x || y != r.y || size.width != r.width || size.height != r.height) place(x, y, size);
}

void Dialog::close() {
  if (currentDialog().get() == this) closeDialog(shared_from_this());
}

void Dialog::removeFromStage() {
  if (frame_) {
    ComboBox::closeChoicesWithin(*frame_);
    if (auto parent = frame_->parentRef()) parent->removeChild(frame_);
  }
  listeners_.clear();
  mover_.reset();
}

std::shared_ptr<Dialog> currentDialog() {
  auto& d = state().dialogs;
  return d.empty() ? nullptr : d.back();
}

std::vector<std::shared_ptr<Dialog>> dialogStack() { return state().dialogs; }

void closeDialog() {
  if (auto d = currentDialog()) closeDialog(d);
}

void closeDialog(const std::shared_ptr<Dialog>& dialog) {
  if (!dialog || !dialog->shown_) return;
  auto& dialogs = state().dialogs;
  auto it = std::find(dialogs.begin(), dialogs.end(), dialog);
  if (it == dialogs.end()) return;
  dialogs.erase(it);
  dialog->shown_ = false;
  dialog->removeFromStage();
  restack();
  if (dialog->onClose) {
    auto run = dialog->onClose;  // a copy: the callback may replace it
    run();
  }
}

void closeAllDialogs() {
  while (auto d = currentDialog()) closeDialog(d);
  auto& s = state();
  if (s.blocker)
    if (auto parent = s.blocker->parentRef()) parent->removeChild(s.blocker);
}

}  // namespace gm2d
