/*
 * Shows a dataset tree as a scrolling list that has tiles only for the rows in the window.
 * setRange flattens the expanded tree into visibleItems_ and sizes the scroll area; moveTiles then
 * maps the scroll position to a span of rows, parks tiles that left it and fills the gaps from the
 * pools. Scrolling and layout call moveTiles alone, while a changed tree or expansion goes through
 * setRange, because row numbers, slots and priority cells are valid only for the list they were
 * built from.
 */
#include "pnd/browser/SourceView.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>

#include "platform/gm2d/Skin.h"
#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Stage.h"
#include "pnd/BitmapManager.h"
#include "pnd/browser/DockedPane.h"

namespace pnd {

namespace {
gm2d::Attribs browserAttribs() {
  gm2d::Attribs a;
  a.fill = gm2d::FillLight{};
  a.shape = gm2d::ShapeRect;
  return a;
}
}  // namespace

std::shared_ptr<SourceView> SourceView::create(OnOpen onLoadSource, OnGroup onGroup) {
  auto view = std::shared_ptr<SourceView>(new SourceView(std::move(onLoadSource), std::move(onGroup)));
  view->construct();
  return view;
}

SourceView::SourceView(OnOpen onLoadSource, OnGroup onGroup)
    : gm2d::ScrollWidget({"SourceView"}, browserAttribs()),
      onLoadSource_(std::move(onLoadSource)),
      onGroup_(std::move(onGroup)) {}

SourceView::~SourceView() {
  if (dataset_) dataset_->removeObserver(this);
}

void SourceView::construct() {
  listen();
  name = "Source";
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  getLayout()->setMinSize(skin.toPixels(300), skin.toPixels(300)).stretch();
  auto item = gm2d::Layout::create();
  item->setName("scroll item").stretch();
  setItemLayout(item);
  makeContentContainer();
  virtualScroll = true;
  // A large dataset is crossed by the bar: drag its thumb, or press above or
  // below it for a window at a time (a wheel notch moves 40 pixels).
  scrollBar = true;
  // The callbacks stored in the view hold it weakly; a strong reference would make the view keep
  // itself alive.
  std::weak_ptr<SourceView> weak = std::static_pointer_cast<SourceView>(ref());
  onScroll = [weak] {
    if (auto self = weak.lock()) self->moveTiles();
  };
  cache.ping = [](std::string_view reason) { BitmapManager::pingMainLoop(reason); };
  cache.request = [](const CacheSourceRef& source) { BitmapManager::loadAsync(source); };
  // One handler serves both events: whichever comes first clears datasetDirty_, and the other then
  // returns at once.
  auto frame = [weak](nme::Event&) {
    if (auto self = weak.lock()) self->onFrame();
  };
  enterFrame_ = addEventListener(nme::Event::ENTER_FRAME, frame);
  render_ = addEventListener(nme::Event::RENDER, frame);
}

void SourceView::assertMainThread() const { assert(nme::isMainThread()); }

gm2d::PaneRef SourceView::getPane() {
  auto pane = pane_.lock();
  // The pane is held weakly, so a new one is made if the earlier one has died.
  if (!pane) {
    pane_ = pane = makeDockedPane(std::static_pointer_cast<gm2d::Widget>(ref()), name);
    shouldBeginScroll = [](nme::MouseEvent&) { return true; };
  }
  return pane;
}

// ---- the dataset and its changes

void SourceView::setDataset(const DatasetRef& dataset) {
  // Compared before dataset_ is overwritten, as the choice between refresh and new dataset below
  // depends on it.
  const bool again = dataset && dataset == dataset_;
  // Removed before the add below, so binding the same dataset again leaves one observer and not
  // two.
  if (dataset_) dataset_->removeObserver(this);
  dataset_ = dataset;
  if (dataset_) {
    std::weak_ptr<SourceView> weak = std::static_pointer_cast<SourceView>(ref());
    dataset_->addObserver(this, [weak] {
      if (auto self = weak.lock()) self->onDatasetChanged();
    });
  }
  reloadAsked_.clear();
  // A new dataset has no open source and no selection yet.  The same one
  // again is a refresh (a folder scan's later batches arrive after its
  // first image opened): the open source stays current while it is still
  // listed, so stepping on goes on from it, and the selection stays.
  if (!again || std::ranges::find(dataset_->getSourceList(), current_) == dataset_->getSourceList().end())
    current_ = nullptr;
  if (!again) multiSelect_.reset();
  setRange();
}

void SourceView::onDatasetChanged() {
  assertMainThread();
  // The rebuild waits for a frame, so off stage no change is marked.
  if (nme::Stage* s = stage()) {
    s->invalidate();
    datasetDirty_ = true;
  }
}

void SourceView::onFrame() {
  if (!datasetDirty_) return;
  // Cleared before the rebuild, so a change reported during it marks the next frame.
  datasetDirty_ = false;
  setRange();
}

// ---- the rows

void SourceView::setRange() {
  int w = ItemTile::tileWidth();
  if (windowWidth() > w) w = static_cast<int>(windowWidth());
  // Without an open dataset the list is empty but present, so moveTiles still runs and releases
  // the old tiles.
  visibleItems_.emplace();
  if (dataset_ && dataset_->isOpen())
    for (const ItemRef& child : dataset_->root->children) addVisibleRec(child);
  // Runs parallel to visibleItems_, one entry per row, and must be rebuilt with it: the pointers
  // reach into sources which that list keeps alive.
  rowPriority_.clear();
  rowPriority_.reserve(visibleItems_->size());
  for (const ItemRef& item : *visibleItems_) {
    SourceRef source = item->asSource();
    rowPriority_.push_back(source ? &source->priority : nullptr);
  }
  setVirtualSize(w, double(ItemTile::tileHeight()) * double(visibleItems_->size()));
  // Forced, because a row number may now stand for another item and the tiles in active_ are keyed
  // by row.
  moveTiles(true);
  if (nme::Stage* s = stage()) s->invalidate();
}

void SourceView::addVisibleRec(const ItemRef& item) {
  // Set even for an empty group, which gets no row, so the next listed item takes the same slot.
  // Items under a collapsed group keep old slots. A slot is therefore a hint that rowOf checks.
  item->slot = static_cast<int>(visibleItems_->size());
  GroupRef group = item->asGroup();
  if (group && group->isEmpty()) return;
  visibleItems_->push_back(item);
  if (group && group->get_isExpanded())
    for (const ItemRef& child : group->children) addVisibleRec(child);
}

// ---- placing the tiles

int SourceView::rowSpace() {
  if (space_ < 1) space_ = ItemTile::tileHeight();
  return space_;
}

void SourceView::moveTiles(bool force) {
  // Before the first layout there is no window to fill, and before the first setRange there are no
  // rows.
  if (!getLayout()->hasRect() || !visibleItems_) return;
  const int space = rowSpace();
  if (space < 1) return;
  const std::vector<ItemRef>& rows = *visibleItems_;
  const int rowCount = static_cast<int>(rows.size());
  const double pos = scrollY();
  // The span is first up to but not including last, with partly shown rows counted. With rows of
  // 50, a position of 120 and a window of 200, first is 2 and last is 369 / 50 = 7, so rows 2 to 6
  // get tiles.
  const int first = static_cast<int>(pos / space);
  const int last = std::min(rowCount, static_cast<int>((pos + windowHeight() + space - 1) / space));

  // Tiles are released before any are requested, so the rows entering the window can reuse those
  // that just left it.
  for (auto it = active_.begin(); it != active_.end();) {
    if (!it->second) throw std::logic_error("Bad active tile");
    if (force || it->first < first || it->first >= last) {
      removeTile(it->second);
      it = active_.erase(it);
    } else {
      ++it;
    }
  }

  for (int r = first; r < last; ++r) {
    const ItemRef& item = rows[size_t(r)];
    if (!item) continue;
    auto found = active_.find(r);
    ItemTileRef tile = found == active_.end() ? nullptr : found->second;
    SourceRef source = item->asSource();
    // A tile of the wrong kind for its row is parked and replaced, as a source tile cannot show a
    // group.
    if (tile && (source ? !tile->asSourceTile() : !tile->asGroupTile())) {
      removeTile(tile);
      tile.reset();
    }
    if (!tile) {
      tile = source ? sourceTileFor(source) : groupTileFor(item->asGroup());
      tile->setWidth(lastItemWidth_);
      tile->setState(selectionState(*item));
      contentContainer()->addChild(tile);
      active_[r] = tile;
    }
    if (source) {
      source->setPriority(0);
      reloadDropped(source);
    }
    // Relative to the window's top, as the content itself does not move: row 2 at position 120
    // with rows of 50 lies at -20.
    tile->y = double(r) * space - pos;
  }

  writePriorities(first, last);
  // Trimmed after the loop, when the tiles of the new rows have pinned their thumbnails.
  Thumbnail::trim(thumbnailBound);
  if (cache.ping) cache.ping("scroll");
  // Moved tiles change no widget: the stage draws the new placement only
  // when asked (the wheel and a drag scroll through here).
  if (nme::Stage* s = stage()) s->invalidate();
}

void SourceView::writePriorities(int first, int last) {
  // Every row's priority on every placement: a plain pass over the sources'
  // priority cells (null for group rows, which have none).
  const size_t n = rowPriority_.size();
  // Clamped because the scroll position can lie beyond a list that has just become shorter. With
  // 10 rows and a window of rows 2 to 6, rows 0 and 1 get 4 and 2, and rows 7, 8 and 9 get 0, 1
  // and 2.
  const size_t above = size_t(std::clamp(first, 0, int(n)));
  for (size_t j = 0; j < above; ++j)
    if (auto* p = rowPriority_[j]) p->store(double(above - j) * 2.0, std::memory_order_relaxed);
  for (size_t k = size_t(std::clamp(last, 0, int(n))); k < n; ++k)
    if (auto* p = rowPriority_[k]) p->store(double(int(k) - last), std::memory_order_relaxed);
}

namespace {
// The last tile released into the pool, re-targeted; else a new one.
template <class Tile, class Item, class Make>
ItemTileRef reuseOrMake(std::vector<std::shared_ptr<Tile>>& pool, const Item& item, void (Tile::*retarget)(const Item&),
                        int& made, Make make) {
  // The retarget call runs for pooled tiles only; a new tile is bound to its item by its own
  // create, and made counts just those.
  if (!pool.empty()) {
    auto tile = pool.back();
    pool.pop_back();
    ((*tile).*retarget)(item);
    return tile;
  }
  ++made;
  return make();
}
}  // namespace

ItemTileRef SourceView::sourceTileFor(const SourceRef& source) {
  std::weak_ptr<SourceView> weak = std::static_pointer_cast<SourceView>(ref());
  return reuseOrMake(spareSource_, source, &SourceTile::setSource, sourceTilesMade_, [&] {
    return SourceTile::create(source, [weak](nme::MouseEvent& e, const SourceRef& s) {
      if (auto self = weak.lock()) self->onSource(e, s);
    });
  });
}

ItemTileRef SourceView::groupTileFor(const GroupRef& group) {
  std::weak_ptr<SourceView> weak = std::static_pointer_cast<SourceView>(ref());
  return reuseOrMake(spareGroup_, group, &GroupTile::setGroup, groupTilesMade_, [&] {
    return GroupTile::create(group, [weak](nme::MouseEvent& e, const GroupRef& g, bool pastExpander, bool pastIcon) {
      if (auto self = weak.lock()) self->onGroupTile(e, g, pastExpander, pastIcon);
    });
  });
}

int SourceView::selectionState(const ItemInfo& item) const {
  // An empty multi-selection still takes precedence, so then no row is highlighted, not even the
  // current source.
  if (multiSelect_) return multiSelect_->count(item.id()) ? gm2d::SELECTED : gm2d::NORMAL;
  return current_ && current_.get() == &item ? gm2d::SELECTED : gm2d::NORMAL;
}

void SourceView::removeTile(const ItemTileRef& tile) {
  const auto& content = contentContainer();
  // After clear the tile has already left the container, so its parent is checked before removal.
  if (tile->parent() == content.get()) content->removeChild(tile);
  // Called before parking, so that a pooled source tile holds no pin, watcher or source.
  tile->onRemoved();
  if (tile->asSourceTile())
    spareSource_.push_back(std::static_pointer_cast<SourceTile>(tile));
  else
    spareGroup_.push_back(std::static_pointer_cast<GroupTile>(tile));
}

void SourceView::reloadDropped(const SourceRef& source) {
  ThumbnailRef thumb = source->thumb();
  if (!thumb) return;
  auto asked = reloadAsked_.find(thumb.get());
  if (!thumb->needsReload()) {
    // The pixels are back, so the record of the earlier request is dropped.
    if (asked != reloadAsked_.end()) reloadAsked_.erase(asked);
    return;
  }
  // Once per drop: a reload that arrived while the row was out of sight may
  // have been dropped again since, and that drop needs a request of its own.
  if (asked != reloadAsked_.end() && asked->second.thumb.lock() == thumb && asked->second.drop == thumb->drops())
    return;
  // The map is keyed by address, which a later thumbnail may reuse; the weak reference stored with
  // it tells the two apart.
  reloadAsked_[thumb.get()] = {thumb, thumb->drops()};
  if (cache.request) cache.request(source);
}

// ---- layout, clearing, scrolling, expanding

void SourceView::onLayout(double x, double y, double w, double h) {
  gm2d::ScrollWidget::onLayout(x, y, w, h);
  const int width = std::max(static_cast<int>(w), ItemTile::tileWidth());
  // The width is remembered for tiles made later, and those already shown are resized here.
  if (width != lastItemWidth_) {
    lastItemWidth_ = width;
    for (auto& [row, tile] : active_) tile->setWidth(width);
  }
  moveTiles();
  if (visibleItems_)
    setVirtualSize(lastItemWidth_, double(ItemTile::tileHeight()) * double(visibleItems_->size()));
}

void SourceView::clear() {
  const auto& content = contentContainer();
  while (content->numChildren() > 0) content->removeChildAt(content->numChildren() - 1);
  // The tiles are off the display but still in active_; the forced placement parks them and fills
  // the window again.
  setRange();
}

void SourceView::showItem(int row) {
  const int space = rowSpace();
  // Scrolls by the least amount. With rows of 50, a window of 200 and position 120, row 6 ends at
  // 350, past 320, so the position becomes 150; a row already shown whole moves nothing.
  const double top = double(row) * space;
  if (scrollY() > top)
    setScrollY(top);
  else if (top + space > scrollY() + windowHeight())
    setScrollY(top + space - windowHeight());
}

void SourceView::setExpanded(bool expand) {
  bool changed = false;
  if (dataset_)
    dataset_->foreach(nullptr, [&](const GroupRef& g) {
      if (g->get_isExpanded() != expand) {
        g->set_isExpanded(expand);
        changed = true;
      }
    });
  // One rebuild after the whole walk, however many groups changed.
  if (changed) setRange();
}

std::vector<GroupRef> SourceView::getSelectedGroups() const {
  std::vector<GroupRef> groups;
  if (multiSelect_ && dataset_)
    dataset_->foreach(nullptr, [&](const GroupRef& g) {
      if (multiSelect_->count(g->id())) groups.push_back(g);
    });
  return groups;
}

std::vector<SourceInfoRef> SourceView::getPreload(const SourceInfoRef& source) const {
  if (!dataset_) return {};
  const SourceList& flat = dataset_->flatSources;
  auto it = std::find(flat.begin(), flat.end(), source);
  if (it == flat.end()) return {};
  const size_t i = size_t(it - flat.begin());
  // The range is cut at both ends of the list: index 5 of 20 gives 4 to 7, index 0 gives 0 to 2. A
  // source that is not listed gives nothing.
  const size_t from = i == 0 ? 0 : i - 1;
  const size_t to = std::min(i + 3, flat.size());
  return {flat.begin() + std::ptrdiff_t(from), flat.begin() + std::ptrdiff_t(to)};
}

int SourceView::rowOf(const ItemRef& item) const {
  // The slot may be left over from an earlier list, so it is checked against the bounds and then
  // against the item found there.
  if (!item || !visibleItems_ || item->slot < 0 || item->slot >= static_cast<int>(visibleItems_->size())) return -1;
  return (*visibleItems_)[size_t(item->slot)] == item ? item->slot : -1;
}

void SourceView::setCurrent(const SourceInfoRef& source) {
  multiSelect_.reset();
  // Read before current_ is replaced, as the scrolling below needs the group being left.
  const GroupRef previousGroup = current_ ? current_->parent() : nullptr;
  bool expanded = false;
  // Walks up through all ancestors, since one collapsed group hides everything below it. Groups
  // without a name are passed over and left as they are.
  for (GroupRef g = source ? source->parent() : nullptr; g; g = g->parent())
    if (!g->get_isExpanded() && g->name()) {
      g->set_isExpanded(true);
      expanded = true;
    }
  current_ = source;
  // Must come before the rowOf calls, because the rebuild gives the newly revealed items their
  // slots.
  if (expanded) setRange();
  // Moving into another group: its predecessor's row first, then the new
  // source's, so both stay in view when they fit.
  if (source && previousGroup && source->parent() != previousGroup && previousGroup->get_isExpanded())
    if (const int row = rowOf(previousGroup); row >= 0) showItem(row);
  if (const int row = rowOf(current_); row >= 0)
    showItem(row);
  else if (current_)
    corvane::io::trace("Selected source not shown?");
  // Needed even without a rebuild: tiles that stayed in place still carry the highlight of the
  // previous source or of the ended multi-selection.
  applySelection();
}

}  // namespace pnd
