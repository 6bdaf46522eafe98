#include "pnd/browser/LabelView.h"
#include "pnd/browser/SourceView.h"

#include "platform/gm2d/Dock.h"

namespace pnd {

namespace {
gm2d::PaneRef makePane(const std::shared_ptr<gm2d::Widget>& widget, const std::string& title) {
  auto pane = gm2d::Pane::create(widget, title, gm2d::Dock::DONT_DESTROY);
  pane->frameAttribs.fill = gm2d::FillNone{};
  return pane;
}
}  // namespace

std::shared_ptr<SourceView> SourceView::create(OnOpen onOpen) {
  return std::shared_ptr<SourceView>(new SourceView(std::move(onOpen)));
}

gm2d::PaneRef SourceView::getPane() {
  auto pane = pane_.lock();
  if (!pane) pane_ = pane = makePane(std::static_pointer_cast<gm2d::Widget>(shared_from_this()), "Source");
  return pane;
}

std::shared_ptr<LabelView> LabelView::create(const LabelInfoList& categories, OnChoice onChoice) {
  return std::shared_ptr<LabelView>(new LabelView(categories, std::move(onChoice)));
}

gm2d::PaneRef LabelView::getPane() {
  auto pane = pane_.lock();
  if (!pane) pane_ = pane = makePane(std::static_pointer_cast<gm2d::Widget>(shared_from_this()), "Labels");
  return pane;
}

void LabelView::setLabelInfo(const LabelInfoList& categories) { categories_ = categories; }

void LabelView::setLabel(int index, bool notify) {
  if (index < 0 || size_t(index) >= categories_.size()) return;
  if (notify && onChoice_) onChoice_(categories_[size_t(index)]);
}

void LabelView::setMode(const std::string&) {}

}  // namespace pnd
