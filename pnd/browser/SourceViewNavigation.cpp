// Stepping through the browser's dataset: previous and next, the next image
// marked good, the next of the multiple selection.  Every walk is over the
// dataset's flat list of sources, in tree order.

#include <algorithm>

#include "platform/io/Trace.h"
#include "pnd/browser/SourceView.h"

namespace pnd {

namespace {
// The position of a source in the flat list; -1 when absent.
int indexOf(const SourceList& list, const SourceInfoRef& source) {
  auto it = std::find(list.begin(), list.end(), source);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}
}  // namespace

SourceInfoRef SourceView::getNext(int step) const {
  if (!dataset_) return nullptr;
  const SourceList& list = dataset_->getSourceList();
  if (!current_) return list.empty() ? nullptr : list.front();
  const int at = indexOf(list, current_);
  if (at < 0) return nullptr;
  const long next = long(at) + step;
  if (next < 0 || next >= long(list.size())) return nullptr;
  return list[size_t(next)];
}

SourceInfoRef SourceView::getNextMarked(int direction) const {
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
  const int n = static_cast<int>(list.size()), dir = direction < 0 ? -1 : 1;
  for (int i = 1; i < n; ++i) {
    const auto& source = list[size_t(((at + dir * i) % n + n) % n)];
    if (source->get_status() == Data::StatusGood) return source;
  }
  corvane::io::trace("no valid status?");
  return nullptr;
}

SourceInfoRef SourceView::getNextSelected(int direction) const {
  if (!dataset_ || !multiSelect_ || multiSelect_->empty()) return nullptr;
  const SourceList& list = dataset_->getSourceList();
  const int n = static_cast<int>(list.size());
  SourceInfoRef first;
  bool pastCurrent = false;
  for (int i = 0; i < n; ++i) {
    const auto& source = list[size_t(direction < 0 ? n - 1 - i : i)];
    const bool selected = multiSelect_->count(source->id()) > 0;
    if (selected && pastCurrent) return source;
    if (selected && !first) first = source;
    if (source == current_) pastCurrent = true;
  }
  return first;
}

std::vector<SourceInfoRef> SourceView::getMultiSelect() const {
  std::vector<SourceInfoRef> result;
  if (!dataset_ || !multiSelect_) return result;
  for (const auto& source : dataset_->getSourceList())
    if (multiSelect_->count(source->id())) result.push_back(source);
  return result;
}

void SourceView::setMultiSelect(const std::vector<SourceInfoRef>& selection) {
  if (selection.empty()) {
    multiSelect_.reset();
  } else {
    multiSelect_.emplace();
    for (const auto& source : selection)
      if (source) multiSelect_->insert(source->id());
  }
  applySelection();
}

// The groups under one grandparent hold variations of the same trays: the
// same tray id in the sibling group `step` places away.
SourceInfoRef SourceView::getNextVariation(int step) const {
  if (!current_ || !current_->trayId) return nullptr;
  const GroupRef parent = current_->parent();
  const GroupRef grand = parent ? parent->parent() : nullptr;
  if (!grand || grand->children.size() < 2) return nullptr;
  const auto& siblings = grand->children;
  const auto at = std::find(siblings.begin(), siblings.end(), std::static_pointer_cast<ItemInfo>(parent));
  if (at == siblings.end()) return nullptr;
  const long count = long(siblings.size());
  // A true modulo: a large negative step still lands inside the list.
  const long index = ((long(at - siblings.begin()) + step) % count + count) % count;
  const GroupRef group = siblings[size_t(index)]->asGroup();
  if (!group) return nullptr;
  for (const auto& child : group->children)
    if (SourceRef source = child ? child->asSource() : nullptr; source && source->trayId == current_->trayId)
      return source;
  return nullptr;
}

}  // namespace pnd
