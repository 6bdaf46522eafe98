/*
 * Arranges a resizable column from parts made once in create(). Changes to its width, panes, bar
 * or pin go through changed(), which calls onResize when the owner has set it and otherwise lays
 * the widget out directly. onLayout rebuilds the tabs and repaints from the current state, placing
 * the parts downwards with a running y. It works with the width it is given; width_ is the wanted
 * width, which an owner reads through slideWidth().
 */
#include "platform/gm2d/SlideBar.h"

#include <algorithm>

#include "platform/gm2d/Skin.h"
#include "platform/gm2d/ToolBar.h"

namespace gm2d {

namespace {
// Both are skin units and pass through toPixels where they are used.
const double kGripUnits = 6;
const double kGapUnits = 4;
}  // namespace

// Limits given in the wrong order are swapped, so 300 and 100 mean 100 to 300. std::clamp in
// setSlideWidth needs the lower one first.
SlideBar::SlideBar(int dockPos, double minUnits, double maxUnits, bool slideOver, bool hasTabs)
    : Widget({"SlideBar"}, {}),
      dockPos(dockPos),
      slideOver(slideOver),
      hasTabs(hasTabs),
      minUnits_(std::min(minUnits, maxUnits)),
      maxUnits_(std::max(minUnits, maxUnits)) {}

std::shared_ptr<SlideBar> SlideBar::create(int dockPos, double minUnits, double maxUnits, bool slideOver,
                                           bool hasTabs) {
  auto s = std::shared_ptr<SlideBar>(new SlideBar(dockPos, minUnits, maxUnits, slideOver, hasTabs));
  s->name = "slideBar";
  s->stack_ = PaneStack::create();
  s->addChild(s->stack_);
  // The bar owns the strip and the watcher that keep these callbacks, so a strong reference in
  // them would form a cycle and the bar would never be freed.
  std::weak_ptr<SlideBar> weak = s;
  s->tabs_ = TabStrip::create([weak](size_t i) {
    if (auto self = weak.lock()) self->showPane(i);
  });
  s->addChild(s->tabs_);
  s->titleText_ = TextLabel::create("");
  s->addChild(s->titleText_);
  s->grip_ = nme::Sprite::create();
  s->grip_->name = "grip";
  s->addChild(s->grip_);
  s->gripWatcher_ = MouseWatcher::create(
      s->grip_,
      [weak](nme::MouseEvent&) {
        if (auto self = weak.lock()) self->dragStartWidth_ = self->width_;
      },
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self) return;
        // The width is the one at the press plus the whole pointer travel: 200 and 30 pixels to
        // the right give 230. Travel beyond a limit is therefore not lost count of when the
        // pointer comes back.
        self->setSlideWidth(self->dragStartWidth_ + (e.stageX - self->gripWatcher_->downX()));
      },
      nullptr);
  // Set directly rather than through setSlideWidth, so changed() does not run before build().
  s->width_ = s->minPixels();
  s->build();
  return s;
}

// Worked out at each call, so the limits follow the skin's present scale.
double SlideBar::minPixels() const { return Skin::getSkin().toPixels(minUnits_); }
double SlideBar::maxPixels() const { return Skin::getSkin().toPixels(maxUnits_); }

void SlideBar::setPinned(bool pinned) {
  pinned_ = pinned;
  changed();
}

void SlideBar::open(double units) { setSlideWidth(Skin::getSkin().toPixels(units)); }

void SlideBar::setSlideWidth(double pixels) {
  double w = std::clamp(pixels, minPixels(), maxPixels());
  // Dragging on past a limit gives the same width again and causes no new layout.
  if (w == width_) return;
  width_ = w;
  changed();
}

void SlideBar::addDockable(const PaneRef& pane, int where) {
  (void)where;  // every pane of a slide bar is a tab
  stack_->add(pane, false);
  changed();
}

void SlideBar::addDockable(const WidgetRef& bar, int where) {
  (void)where;
  // There is one bar at a time: a new one replaces the old, and null only takes the old one away.
  if (bar_) removeChild(bar_);
  bar_ = bar;
  if (bar_) addChild(bar_);
  changed();
}

bool SlideBar::removeDockable(const PaneRef& pane) {
  bool was = stack_->remove(pane);
  // Removing a pane that was not here causes no layout.
  if (was) changed();
  return was;
}

void SlideBar::showPane(size_t index) {
  stack_->show(index);
  changed();
}

void SlideBar::changed() {
  if (onResize)
    onResize();
  else
    relayout();
}

void SlideBar::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  const Skin& skin = Skin::getSkin();
  const double grip = showGrip ? skin.toPixels(kGripUnits) : 0;
  // A width smaller than the grip leaves 0 for the content, not a negative size.
  const double inner = std::max(0.0, w - grip);
  double y = tabGap ? skin.toPixels(kGapUnits) : 0;

  graphics.clear();
  graphics.beginFill(skin.panelColour, 1);
  graphics.drawRect(0, 0, w, h);
  graphics.endFill();

  std::vector<std::string> titles;
  for (auto& p : stack_->panes()) titles.push_back(p->title);
  // With no panes the strip is hidden and takes no height, so the bar moves up.
  tabs_->visible = hasTabs && !titles.empty();
  titleText_->visible = false;
  if (tabs_->visible) {
    tabs_->x = 0;
    tabs_->y = y;
    tabs_->setTabs(titles, stack_->current(), inner);
    if (showText && stack_->currentPane()) {
      titleText_->setText(stack_->currentPane()->title);
      // tabsWidth() is renewed by setTabs, so the title can be placed only after that call.
      titleText_->x = tabs_->tabsWidth() + skin.toPixels(kGapUnits);
      titleText_->y = y;
      titleText_->visible = true;
    }
    y += TabStrip::stripHeight();
  }
  if (bar_) {
    // A tool bar wraps its tools to the width it gets.
    auto tools = std::dynamic_pointer_cast<ToolBar>(bar_);
    // A tool bar's height depends on the width, so it is asked with `inner`; any other widget gets
    // its best height.
    double bh = tools ? tools->heightFor(inner) : bar_->getLayout()->getBestSize().height;
    bar_->getLayout()->setRect(0, y, inner, bh);
    y += bh;
  }
  // The panes get what is left: of 300 pixels, a strip of 24 and a bar of 40 leave 236. When the
  // parts above use up everything, the height is 0.
  stack_->place(0, y, inner, std::max(0.0, h - y));

  addChild(grip_);  // above content that overflows a narrow bar
  grip_->visible = showGrip;
  grip_->graphics.clear();
  if (showGrip) {
    grip_->x = inner;
    grip_->y = 0;
    grip_->graphics.beginFill(skin.buttonColour, 1);
    grip_->graphics.drawRect(0, 0, grip, h);
    grip_->graphics.endFill();
    grip_->graphics.lineStyle(1, skin.buttonLineColour);
    for (int i = -1; i <= 1; ++i) {
      grip_->graphics.moveTo(grip / 2 + i * 2 + 0.5, h / 2 - 10);
      grip_->graphics.lineTo(grip / 2 + i * 2 + 0.5, h / 2 + 10);
    }
  }
  if (showPin) {  // the pin: a small ring at the top right, filled when pinned
    graphics.lineStyle(1, skin.buttonLineColour);
    graphics.beginFill(pinned_ ? skin.highlightColour : skin.lightColour, 1);
    graphics.drawCircle(inner - skin.toPixels(8), skin.toPixels(8), skin.toPixels(4));
    graphics.endFill();
  }
}

}  // namespace gm2d
