#include "pnd/browser/DockedPane.h"
#include "pnd/browser/LabelView.h"

namespace pnd {

std::shared_ptr<LabelView> LabelView::create(const LabelInfoList& categories, OnChoice onChoice) {
  return std::shared_ptr<LabelView>(new LabelView(categories, std::move(onChoice)));
}

gm2d::PaneRef LabelView::getPane() {
  auto pane = pane_.lock();
  if (!pane) pane_ = pane = makeDockedPane(std::static_pointer_cast<gm2d::Widget>(shared_from_this()), "Labels");
  return pane;
}

void LabelView::setLabelInfo(const LabelInfoList& categories) { categories_ = categories; }

void LabelView::setLabel(int index, bool notify) {
  if (index < 0 || size_t(index) >= categories_.size()) return;
  if (notify && onChoice_) onChoice_(categories_[size_t(index)]);
}

void LabelView::setMode(const std::string&) {}

}  // namespace pnd
