/*
 * Keeps a scroll position within the extent of some content and turns wheel turns, drags and bar
 * presses into changes of it. These inputs end in setScrollX or setScrollY, which clamp the value
 * and, on a real change, run moved() to shift the content, recut the clip, redraw the bar and call
 * onScroll. A new virtual size or layout sends the old position through the same setters, so it is
 * clamped again. The listeners hold the widget only weakly.
 */
#include "platform/gm2d/ScrollWidget.h"

#include <algorithm>
#include <cmath>

#include "platform/gm2d/Skin.h"

namespace gm2d {

std::shared_ptr<ScrollWidget> ScrollWidget::create(Attribs attribs) {
  auto s = std::shared_ptr<ScrollWidget>(new ScrollWidget({"ScrollWidget"}, std::move(attribs)));
  // listen() asks ref() for a shared reference, so it runs once a shared_ptr owns the object, not
  // in the constructor.
  s->listen();
  return s;
}

void ScrollWidget::listen() {
  std::weak_ptr<ScrollWidget> weak = std::static_pointer_cast<ScrollWidget>(ref());
  // The default answer allows a drag only when there is something to scroll. An owner may replace
  // it; an empty function turns drag scrolling off.
  shouldBeginScroll = [weak](nme::MouseEvent&) {
    auto self = weak.lock();
    return self && (self->maxScrollY() > 0 || self->maxScrollX() > 0);
  };
  watcher_ = MouseWatcher::create(
      ref(),
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self) return;
        // Moves are measured from this starting position, not added up step by step, so pulling
        // past an end and back returns to the same place.
        self->dragStartX_ = self->scrollX_;
        self->dragStartY_ = self->scrollY_;
        const nme::Point at = self->globalToLocal(nme::Point(e.stageX, e.stageY));
        self->barPress_ = self->scrollBar && self->maxScrollY() > 0 && at.x >= self->windowWidth() - self->barWidth();
        self->thumbGrab_ = false;
        if (self->barPress_) {
          self->dragScroll_ = false;
          return self->pressBar(at.y);
        }
        self->dragScroll_ = self->shouldBeginScroll && self->shouldBeginScroll(e);
      },
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self) return;
        if (self->thumbGrab_) {
          // The thumb follows the pointer: its travel is the whole extent.
          const double travel = self->windowHeight() - self->thumb().second;
          // With a window of 200, content of 800 and a thumb of 50, travel is 150 and the maximum
          // 600, so 15 pixels of pointer move scroll by 60. Travel is 0 when the thumb fills the
          // window.
          if (travel > 0)
            self->setScrollY(self->dragStartY_ + (e.stageY - self->watcher_->downY()) * self->maxScrollY() / travel);
          return;
        }
        if (!self->dragScroll_) return;
        // The content follows the pointer, so the position runs the other way: 30 pixels down
        // lowers scrollY_ by 30.
        self->setScrollX(self->dragStartX_ - (e.stageX - self->watcher_->downX()));
        self->setScrollY(self->dragStartY_ - (e.stageY - self->watcher_->downY()));
      },
      nullptr);
  watcher_->minDragDistance = Skin::getSkin().toPixels(5);

  wheel_ = addEventListener(nme::MouseEvent::MOUSE_WHEEL, [weak](nme::Event& e) {
    auto self = weak.lock();
    auto* m = dynamic_cast<nme::MouseEvent*>(&e);
    if (!self || !m || m->delta == 0) return;
    self->setScrollY(self->scrollY_ - m->delta * Skin::getSkin().toPixels(40));
  });
}

std::shared_ptr<nme::Sprite> ScrollWidget::makeContentContainer() {
  if (!content_) {
    content_ = nme::Sprite::create();
    addChildAt(content_, 0);
    // The position may have been set before the container existed, so a late container takes it
    // over here.
    if (!virtualScroll) content_->x = -scrollX_, content_->y = -scrollY_;
    clipContent();
  }
  return content_;
}

void ScrollWidget::clipContent() {
  if (!content_) return;
  // The window in the container's coordinates: moved with the content
  // unless the owner places the content itself.
  const double x = virtualScroll ? 0 : scrollX_, y = virtualScroll ? 0 : scrollY_;
  content_->clip = nme::Rectangle(x, y, windowWidth(), windowHeight());
}

void ScrollWidget::setVirtualSize(double w, double h) {
  // A size that is not finite counts as 0, which leaves nothing to scroll on that axis.
  virtualW_ = std::isfinite(w) ? std::max(0.0, w) : 0;
  virtualH_ = std::isfinite(h) ? std::max(0.0, h) : 0;
  // Drawn here because the setters below draw nothing when the position stays the same, though the
  // thumb's size may have changed.
  drawBar();
  // A smaller extent may pull the position back.
  setScrollX(scrollX_);
  setScrollY(scrollY_);
}

double ScrollWidget::maxScrollX() const { return std::max(0.0, virtualW_ - windowWidth()); }
double ScrollWidget::maxScrollY() const { return std::max(0.0, virtualH_ - windowHeight()); }

void ScrollWidget::setScroll(double& pos, double v, double max) {
  // std::clamp would let NaN through, so such values are dropped and the position stays.
  if (!std::isfinite(v)) return;
  v = std::clamp(v, 0.0, max);
  if (v == pos) return;
  pos = v;
  moved();
}

void ScrollWidget::setScrollX(double v) { setScroll(scrollX_, v, maxScrollX()); }
void ScrollWidget::setScrollY(double v) { setScroll(scrollY_, v, maxScrollY()); }

double ScrollWidget::barWidth() const { return Skin::getSkin().toPixels(10); }

std::pair<double, double> ScrollWidget::thumb() const {
  const double h = windowHeight();
  // Also keeps the division below from meeting a maxScrollY() of 0.
  if (!(virtualH_ > h) || h <= 0) return {0, h};
  // The thumb takes the window's share of the content, but at least two bar widths. At scale 1, a
  // window of 200 over 8000 gives 5, raised to 20.
  const double size = std::min(h, std::max(2 * barWidth(), h * h / virtualH_));
  return {(h - size) * scrollY_ / maxScrollY(), size};
}

void ScrollWidget::pressBar(double y) {
  const auto [top, size] = thumb();
  if (y >= top && y <= top + size) {
    thumbGrab_ = true;
    return;
  }
  setScrollY(scrollY_ + (y < top ? -1 : 1) * windowHeight());
}

void ScrollWidget::drawBar() {
  // An existing bar goes on, so that switching scrollBar off clears what was drawn.
  if (!scrollBar && !bar_) return;
  if (!bar_) {
    // Above the content, taking no hits: presses on it reach the widget.
    bar_ = nme::Sprite::create();
    bar_->mouseEnabled = false;
    bar_->mouseChildren = false;
    addChild(bar_);
  }
  auto& g = bar_->graphics;
  g.clear();
  if (!scrollBar || maxScrollY() <= 0) return;
  const Skin& skin = Skin::getSkin();
  const double x = windowWidth() - barWidth();
  const auto [top, size] = thumb();
  g.lineStyle();
  g.beginFill(skin.buttonLineColour, 0.25);
  g.drawRect(x, 0, barWidth(), windowHeight());
  g.endFill();
  g.beginFill(skin.buttonLineColour, 0.8);
  g.drawRect(x + 1, top, barWidth() - 2, size);
  g.endFill();
}

void ScrollWidget::moved() {
  if (content_ && !virtualScroll) {
    content_->x = -scrollX_;
    content_->y = -scrollY_;
  }
  clipContent();
  drawBar();
  if (onScroll) {
    // Holds the widget alive if the callback drops its last other reference.
    auto keep = ref();
    onScroll();
  }
  // The window has no frame rate: without a frame the user would go on
  // seeing, and clicking, the rows of the old position.
  if (auto* s = stage()) s->invalidate();
}

void ScrollWidget::onLayout(double px, double py, double w, double h) {
  Widget::onLayout(px, py, w, h);
  clipContent();
  drawBar();
  // A larger window lowers the maximum, so the old position may now lie beyond it.
  setScrollX(scrollX_);
  setScrollY(scrollY_);
}

}  // namespace gm2d
