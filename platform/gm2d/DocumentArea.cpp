/*
 * Holds the centre panes in one PaneStack, with a TabStrip above it unless noTabBar is set. Adding
 * or removing a pane, or picking a tab, changes the stack first and then calls onChange. The strip
 * is refilled only in place(), so the owner has to lay the area out again before the tabs match
 * the panes.
 */
#include "platform/gm2d/DocumentArea.h"

namespace gm2d {

std::shared_ptr<DocumentArea> DocumentArea::create(bool noTabBar) {
  auto d = std::shared_ptr<DocumentArea>(new DocumentArea(noTabBar));
  d->name = "documentArea";
  d->stack_ = PaneStack::create();
  d->addChild(d->stack_);
  if (!noTabBar) {
    std::weak_ptr<DocumentArea> weak = d;
    d->tabs_ = TabStrip::create([weak](size_t i) {
      auto self = weak.lock();
      if (!self) return;
      self->stack_->show(i);
      if (self->onChange) self->onChange();
    });
    d->addChild(d->tabs_);
  }
  return d;
}

void DocumentArea::addPane(const PaneRef& pane, int where) {
  (void)where;
  stack_->add(pane, true);
  if (onChange) onChange();
}

bool DocumentArea::removePane(const PaneRef& pane) {
  bool was = stack_->remove(pane);
  if (was && onChange) onChange();
  return was;
}

void DocumentArea::place(double px, double py, double w, double h) {
  x = px;
  y = py;
  w_ = w;
  h_ = h;
  double top = 0;
  if (tabs_) {
    std::vector<std::string> titles;
    for (auto& p : stack_->panes()) titles.push_back(p->title);
    tabs_->setTabs(titles, stack_->current(), w);
    top = TabStrip::stripHeight();
  }
  // An area lower than the strip gives the stack height 0, not a negative one.
  stack_->place(0, top, w, std::max(0.0, h - top));
}

}  // namespace gm2d
