/*
 * Steps through a dataset's flat source list and passes label choices on, for two panels shown in
 * docking panes. SourceView keeps the dataset, the current source and a multiple selection; its
 * getNext variants and getPreload return sources without changing that state, so moving on takes a
 * separate setCurrent. LabelView hands the chosen entry of its category list to a callback.
 */
#include "pnd/browser/LabelView.h"
#include "pnd/browser/SourceView.h"

#include <algorithm>

#include "platform/gm2d/Dock.h"
#include "platform/io/Trace.h"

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

// The pane is held weakly: while someone else keeps it alive the same one is returned, afterwards
// a new one is made around this view.
gm2d::PaneRef SourceView::getPane() {
  auto pane = pane_.lock();
  if (!pane) pane_ = pane = makePane(std::static_pointer_cast<gm2d::Widget>(shared_from_this()), "Source");
  return pane;
}

void SourceView::setDataset(const DatasetRef& dataset) {
  dataset_ = dataset;
  // Both refer to the old dataset's list.
  current_ = nullptr;
  multiSelect_.clear();
}

// Drops the multiple selection too, so a caller walking it with getNextSelected must hand it back
// through setMultiSelect afterwards.
void SourceView::setCurrent(const SourceInfoRef& source) {
  current_ = source;
  multiSelect_.clear();
}

namespace {
// The position of a source in the flat list; -1 when absent.
int indexOf(const SourceList& list, const SourceInfoRef& source) {
  auto it = std::find(list.begin(), list.end(), source);
  return it == list.end() ? -1 : int(it - list.begin());
}
}  // namespace

// Without a current source the first one is returned, whatever the step. Otherwise nothing wraps:
// position 4 of 5 with step 1 gives 5, hence null.
SourceInfoRef SourceView::getNext(int step) {
  if (!dataset_) return nullptr;
  const SourceList& list = dataset_->getSourceList();
  if (!current_) return list.empty() ? nullptr : list.front();
  const int at = indexOf(list, current_);
  if (at < 0) return nullptr;
  const long next = long(at) + step;
  if (next < 0 || next >= long(list.size())) return nullptr;
  return list[size_t(next)];
}

SourceInfoRef SourceView::getNextMarked(int direction) {
  if (!dataset_ || !current_) {
    corvane::io::trace("no valid?");
    return nullptr;
  }
  const SourceList& list = dataset_->getSourceList();
  const int at = indexOf(list, current_);
  if (at < 0) {
    corvane::io::trace("no valid pos?");
    return nullptr;
  }
  const int n = int(list.size()), dir = direction < 0 ? -1 : 1;
  // Starts at 1 and ends before n, so the search wraps but never returns the current position.
  // Backwards from position 0 of 5, i = 1 gives (-1 % 5 + 5) % 5 = 4.
  for (int i = 1; i < n; ++i) {
    const auto& source = list[size_t(((at + dir * i) % n + n) % n)];
    if (source->get_status() == Data::StatusGood) return source;
  }
  corvane::io::trace("no valid status?");
  return nullptr;
}

SourceInfoRef SourceView::getNextSelected(int direction) {
  if (!dataset_ || multiSelect_.empty()) return nullptr;
  const SourceList& list = dataset_->getSourceList();
  const int n = int(list.size());
  SourceInfoRef first;
  bool pastCurrent = false;
  for (int i = 0; i < n; ++i) {
    const auto& source = list[size_t(direction < 0 ? n - 1 - i : i)];
    const bool selected = std::find(multiSelect_.begin(), multiSelect_.end(), source) != multiSelect_.end();
    if (selected && pastCurrent) return source;
    if (selected && !first) first = source;
    // Set after the tests above, so the current source is not its own successor. With A, B, C, D,
    // selection A and C and current C, a forward pass finds nothing later and falls back to A.
    if (source == current_) pastCurrent = true;
  }
  return first;
}

std::vector<SourceInfoRef> SourceView::getMultiSelect() { return multiSelect_; }
void SourceView::setMultiSelect(const std::vector<SourceInfoRef>& selection) { multiSelect_ = selection; }

std::vector<SourceInfoRef> SourceView::getPreload(const SourceInfoRef& source) {
  std::vector<SourceInfoRef> result;
  if (!dataset_) return result;
  const SourceList& list = dataset_->getSourceList();
  const int at = indexOf(list, source);
  if (at < 0) return result;
  // One before, the source itself and two after, cut at the ends: position 0 yields 0, 1, 2.
  for (int i = at - 1; i <= at + 2; ++i)
    if (i >= 0 && i < int(list.size())) result.push_back(list[size_t(i)]);
  return result;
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

// The index is not remembered; without notify the call has no effect.
void LabelView::setLabel(int index, bool notify) {
  if (index < 0 || size_t(index) >= categories_.size()) return;
  if (notify && onChoice_) onChoice_(categories_[size_t(index)]);
}

void LabelView::setMode(const std::string&) {}

}  // namespace pnd
