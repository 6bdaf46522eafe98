#include "platform/gm2d/ScrollWidget.h"

#include <algorithm>
#include <cmath>

#include "platform/gm2d/Skin.h"

namespace gm2d {

std::shared_ptr<ScrollWidget> ScrollWidget::create(Attribs attribs) {
  auto s = std::shared_ptr<ScrollWidget>(new ScrollWidget({"ScrollWidget"}, std::move(attribs)));
  s->listen();
  return s;
}

void ScrollWidget::listen() {
  std::weak_ptr<ScrollWidget> weak = std::static_pointer_cast<ScrollWidget>(ref());
  shouldBeginScroll = [weak](nme::MouseEvent&) {
    auto self = weak.lock();
    return self && (self->maxScrollY() > 0 || self->maxScrollX() > 0);
  };
  watcher_ = MouseWatcher::create(
      ref(),
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self) return;
        self->dragScroll_ = self->shouldBeginScroll && self->shouldBeginScroll(e);
        self->dragStartX_ = self->scrollX_;
        self->dragStartY_ = self->scrollY_;
      },
      [weak](nme::MouseEvent& e) {
        auto self = weak.lock();
        if (!self || !self->dragScroll_) return;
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
  virtualW_ = std::isfinite(w) ? std::max(0.0, w) : 0;
  virtualH_ = std::isfinite(h) ? std::max(0.0, h) : 0;
  // A smaller extent may pull the position back.
  setScrollX(scrollX_);
  setScrollY(scrollY_);
}

double ScrollWidget::maxScrollX() const { return std::max(0.0, virtualW_ - windowWidth()); }
double ScrollWidget::maxScrollY() const { return std::max(0.0, virtualH_ - windowHeight()); }

void ScrollWidget::setScroll(double& pos, double v, double max) {
  if (!std::isfinite(v)) return;
  v = std::clamp(v, 0.0, max);
  if (v == pos) return;
  pos = v;
  moved();
}

void ScrollWidget::setScrollX(double v) { setScroll(scrollX_, v, maxScrollX()); }
void ScrollWidget::setScrollY(double v) { setScroll(scrollY_, v, maxScrollY()); }

void ScrollWidget::moved() {
  if (content_ && !virtualScroll) {
    content_->x = -scrollX_;
    content_->y = -scrollY_;
  }
  clipContent();
  if (onScroll) {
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
  setScrollX(scrollX_);
  setScrollY(scrollY_);
}

}  // namespace gm2d
