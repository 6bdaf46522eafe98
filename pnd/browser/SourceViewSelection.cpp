// The browser's selection: what a click on a tile does, which tiles are
// highlighted, and the sources a multi-selection holds.

#include <algorithm>
#include <string>

#include "platform/io/Trace.h"
#include "platform/nme/Stage.h"
#include "pnd/browser/SourceView.h"

namespace pnd {

void SourceView::setSelection(std::optional<std::set<int>> selection) {
  multiSelect_ = std::move(selection);
  applySelection();
}

void SourceView::selectItem(const ItemInfo& item) { setSelection(std::set<int>{item.id()}); }

void SourceView::applySelection() {
  if (!visibleItems_) return;
  for (auto& [row, tile] : active_)
    if (row < static_cast<int>(visibleItems_->size())) tile->setState(selectionState(*(*visibleItems_)[size_t(row)]));
  // A changed highlight is drawn in the next frame.
  if (nme::Stage* s = stage()) s->invalidate();
}

bool SourceView::isSelected(const ItemInfo& item) const {
  if (!multiSelect_) return false;
  if (multiSelect_->count(item.id())) return true;
  for (GroupRef g = item.parent(); g; g = g->parent())
    if (multiSelect_->count(g->id())) return true;
  return false;
}

std::vector<SourceInfoRef> SourceView::getSelectedSourceList() const {
  if (!dataset_ || !multiSelect_) return current_ ? std::vector<SourceInfoRef>{current_} : std::vector<SourceInfoRef>{};
  return getMultiSelect();
}

void SourceView::invertSelection() {
  if (!dataset_) return;
  std::set<int> inverted;
  for (const auto& source : dataset_->getSourceList()) {
    const bool held = multiSelect_ ? multiSelect_->count(source->id()) > 0 : source == current_;
    if (!held) inverted.insert(source->id());
  }
  setSelection(std::move(inverted));
}

// ---- clicks

void SourceView::onSource(nme::MouseEvent& event, const SourceRef& source) {
  // The kit sends "click" after any release on the pressed tile, also after
  // a drag that scrolled the list, and after a press on the scroll bar
  // (drawn over the tiles' right edge): such a press opens nothing.
  if (pressDragScrolled() || pressOnBar()) return;
  // Rows as last listed: a source hidden by a collapse keeps its old row.
  const int cs = current_ ? current_->slot : -1;
  const int ss = source ? source->slot : -1;
  if (event.shiftKey) {
    // The rows from the current source to the clicked one, group rows too.
    if (cs < 0 || ss < 0 || !visibleItems_) return;
    std::set<int> range;
    const int last = std::min(std::max(cs, ss), static_cast<int>(visibleItems_->size()) - 1);
    for (int r = std::min(cs, ss); r <= last; ++r)
      if (const ItemRef& item = (*visibleItems_)[size_t(r)]) range.insert(item->id());
    setSelection(std::move(range));
    return;
  }
  if (event.ctrlKey && visibleItems_) {
    const int rows = static_cast<int>(visibleItems_->size());
    std::set<int> toggled = multiSelect_.value_or(std::set<int>{});
    if (!multiSelect_ && cs >= 0 && cs < rows) toggled.insert(current_->id());
    if (ss >= 0 && ss < rows && !toggled.erase(source->id())) toggled.insert(source->id());
    setSelection(std::move(toggled));
    return;
  }
  if (onLoadSource_) onLoadSource_(source);
}

namespace {
// The runtime's text form of a list of groups: "[GroupInfo(a:group),...]".
std::string groupListText(const std::vector<GroupRef>& groups) {
  std::string text = "[";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += ",";
    text += groups[i] ? groups[i]->toString() : "null";
  }
  return text + "]";
}
}  // namespace

void SourceView::onGroupTile(nme::MouseEvent& event, const GroupRef& group, bool pastExpander, bool pastIcon) {
  if (pressDragScrolled() || pressOnBar()) return;
  if (pastIcon) {
    if (event.shiftKey && multiSelect_) {
      const auto selected = getSelectedGroups();
      corvane::io::trace("Have selected:" + groupListText(selected));
      // The groups from the one selected before to the clicked one, in tree
      // order; sources never join.  A click on that group itself selects it
      // alone.
      if (selected.size() == 1 && selected[0] != group && dataset_) {
        std::set<int> range;
        bool inside = false;
        dataset_->foreach(nullptr, [&](const GroupRef& g) {
          const bool end = g == selected[0] || g == group;
          if (end) inside = !inside;
          if (end || inside) range.insert(g->id());
        });
        setSelection(std::move(range));
        return;
      }
    }
    selectItem(*group);
    if (onGroup_) onGroup_(dataset_, group);
    return;
  }
  multiSelect_.reset();
  group->set_isExpanded(!group->get_isExpanded());
  if (group->get_isExpanded() && pastExpander && dataset_) {
    dataset_->foreach(nullptr, [&](const GroupRef& g) {
      if (g != group) g->set_isExpanded(false);
    });
    for (GroupRef g = group->parent(); g; g = g->parent()) g->set_isExpanded(true);
  }
  setRange();
  if (pastExpander && visibleItems_) {
    auto it = std::find(visibleItems_->begin(), visibleItems_->end(), std::static_pointer_cast<ItemInfo>(group));
    if (it != visibleItems_->end()) showItem(static_cast<int>(it - visibleItems_->begin()));
  }
}

}  // namespace pnd
