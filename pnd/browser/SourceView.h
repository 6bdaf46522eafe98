#pragma once
// The dataset browser: the open dataset as one vertical list of rows, a
// group row per listed group and an image tile per listed source, in tree
// order.  A scroll widget in virtual mode: only the rows inside the window
// have a tile; a tile whose row leaves the window is parked in a pool of its
// kind and reused, last parked first, for the next row that enters it.
//
// The browser observes the dataset and merges any number of tree changes
// into one rebuild at the next frame; it writes the sources' load priorities
// from the scroll position (the window first, then outward, twice as far
// down as up), wakes the image cache after each placement and bounds the
// thumbnails that hold pixels.  Main thread only.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gm2d/Pane.h"
#include "platform/gm2d/ScrollWidget.h"
#include "pnd/SourceInfo.h"
#include "pnd/browser/GroupTile.h"
#include "pnd/browser/SourceTile.h"
#include "pnd/dataset/Dataset.h"

namespace pnd {

class SourceView : public gm2d::ScrollWidget {
 public:
  using OnOpen = std::function<void(const SourceInfoRef&)>;
  using OnGroup = std::function<void(const DatasetRef&, const GroupRef&)>;
  // What the browser asks of the image cache; the process-wide cache by default.
  struct CacheLink {
    std::function<void(std::string_view reason)> ping;
    std::function<void(const CacheSourceRef& source)> request;
  };
  // At most this many unpinned thumbnails keep their pixels (the shown ones
  // are pinned and come on top); the least recently shown or filled go first.
  static constexpr size_t thumbnailBound = 2000;

  static std::shared_ptr<SourceView> create(OnOpen onLoadSource, OnGroup onGroup = nullptr);
  ~SourceView() override;

  // The pane that presents the browser ("Source", kept when undocked); the
  // same pane on every call.
  gm2d::PaneRef getPane();

  // Binds the browser to a dataset (null: none) and rebuilds the rows.
  void setDataset(const DatasetRef& dataset);
  // The bound dataset's tree changed: one rebuild at the next frame (on stage only).
  void onDatasetChanged();
  // Rebuilds the rows and places every tile afresh.
  void setRange();
  // Places the tiles of the window; force releases every tile first.
  void moveTiles(bool force = false);
  // Drops every tile from the display and rebuilds.
  void clear();
  // Expands or collapses every group; rebuilds only when one changed.
  void setExpanded(bool expand);
  // Scrolls the row into view (top edge from above, bottom edge from below).
  void showItem(int row);
  // The sources to keep loaded around the opened one: the previous, itself
  // and the next two.
  std::vector<SourceInfoRef> getPreload(const SourceInfoRef& source) const;
  // The multi-selected groups, in tree order.
  std::vector<GroupRef> getSelectedGroups() const;
  // The source open in the labelling view; ends any multi-selection and
  // expands its ancestors.
  void setCurrent(const SourceInfoRef& source);

  // ---- stepping through the dataset's flat list of sources (tree order)
  // The source step places away from the current one (no wrapping); the
  // first source when none is current; null past either end, without a
  // dataset, or when the current source is not in the list.
  SourceInfoRef getNext(int step) const;
  // The next good source in that direction, wrapping, the current one left
  // out; null without a dataset or a current source, or when no other is good.
  SourceInfoRef getNextMarked(int direction) const;
  // The first selected source after the current one in that direction,
  // else the first selected one met at all; null without a selection.
  SourceInfoRef getNextSelected(int direction) const;
  // The multi-selected sources in list order (empty without a selection),
  // and a selection given back (empty ends it); tiles show it at once.
  std::vector<SourceInfoRef> getMultiSelect() const;
  void setMultiSelect(const std::vector<SourceInfoRef>& selection);

  // ---- the multi-selection: none, or a set of item ids (possibly empty).
  // While it exists it, not the current source, decides the highlight.
  const std::optional<std::set<int>>& selection() const { return multiSelect_; }
  // Replaces the multi-selection (none: nullopt) and shows it at once.
  void setSelection(std::optional<std::set<int>> selection);
  // Makes the item the only selected one.
  void selectItem(const ItemInfo& item);
  // Sets every shown tile's state: a source tile is selected when the
  // multi-selection holds its id or, without one, when it is current; a
  // group tile only when the multi-selection holds its id.
  void applySelection();
  // Whether the multi-selection holds the item or a group above it.
  bool isSelected(const ItemInfo& item) const;
  // Without a multi-selection the current source alone (none: empty); with
  // one, every source it holds, in flat order.
  std::vector<SourceInfoRef> getSelectedSourceList() const;
  // ---- source lists for the shell's commands and batches (SourceViewLists.cpp); each in
  // flat order and empty without a dataset.
  // Every source of the dataset.
  std::vector<SourceInfoRef> getSourceList() const;
  // The sources whose labels are in memory with status unverified or bad.
  std::vector<SourceInfoRef> getUnverifiedSourceList() const;
  // Every other source (unloaded labels included).
  std::vector<SourceInfoRef> getVerifiedSourceList() const;
  // The sources marked good.
  std::vector<SourceInfoRef> getGoodSourceList() const;
  // Job lists of the batch runs: sources of status unknown or unprocessed;
  // sources marked neither good nor bad (traces the dataset's source count
  // first; the name's spelling is the framework's).
  std::vector<SourceInfoRef> getBatchJobs() const;
  std::vector<SourceInfoRef> getBatchReporcessJobs() const;
  // The multi-selected sources; none without a multi-selection (even an
  // empty one counts as a selection) or without a dataset.
  std::optional<std::vector<SourceInfoRef>> getMultiSelection() const;
  // Selects the sources that pass the filter ("All", "Selected", "Verified",
  // "Good") and whose label count lies in countMin .. countMax (no upper
  // bound below 0; no bounds at all for 0 and -1).  With none left the
  // selection stays, traced "No matching files found".  Throws "Unknown
  // filter type:" + name for any other filter.
  void selectBy(const std::string& filter, int countMin, int countMax);
  // The multi-selection becomes every source it does not hold (group ids
  // drop out); without one, every source but the current one.  Nothing
  // without a dataset.
  void invertSelection();
  // The source with the current one's tray id in the group `step` places
  // away from the current one's group among its siblings (wrapping); null
  // when there is none.
  SourceInfoRef getNextVariation(int step) const;


  void onLayout(double x, double y, double w, double h) override;

  // Click handlers handed to every tile.
  void onSource(nme::MouseEvent& event, const SourceRef& source);
  void onGroupTile(nme::MouseEvent& event, const GroupRef& group, bool pastExpander, bool pastIcon);

  // ---- state, for the shell and for tests
  const DatasetRef& dataset() const { return dataset_; }
  const std::optional<std::vector<ItemRef>>& rows() const { return visibleItems_; }
  const std::map<int, ItemTileRef>& active() const { return active_; }
  const std::vector<std::shared_ptr<SourceTile>>& spareSource() const { return spareSource_; }
  const std::vector<std::shared_ptr<GroupTile>>& spareGroup() const { return spareGroup_; }
  const SourceInfoRef& current() const { return current_; }
  int lastItemWidth() const { return lastItemWidth_; }
  // Tiles made so far, by kind.
  int sourceTilesMade() const { return sourceTilesMade_; }
  int groupTilesMade() const { return groupTilesMade_; }

  CacheLink cache;

 protected:
  SourceView(OnOpen onLoadSource, OnGroup onGroup);

 private:
  void construct();
  void onFrame();
  void addVisibleRec(const ItemRef& item);
  void removeTile(const ItemTileRef& tile);
  ItemTileRef sourceTileFor(const SourceRef& source);
  ItemTileRef groupTileFor(const GroupRef& group);
  int selectionState(const ItemInfo& item) const;
  // The item's row when it is listed there; -1 otherwise.
  int rowOf(const ItemRef& item) const;
  int rowSpace();
  void writePriorities(int first, int last);
  // Asks the cache again for a shown source whose thumbnail was dropped
  // after a load, once per drop.
  void reloadDropped(const SourceRef& source);
  void assertMainThread() const;

  std::weak_ptr<gm2d::Pane> pane_;  // the pane holds the browser
  DatasetRef dataset_;
  std::optional<std::vector<ItemRef>> visibleItems_;
  // The priority cell of each row's source (null for a group row); the rows
  // hold the sources, so the cells live as long as the list.
  std::vector<std::atomic<double>*> rowPriority_;
  OnOpen onLoadSource_;
  OnGroup onGroup_;
  std::vector<std::shared_ptr<SourceTile>> spareSource_;
  std::vector<std::shared_ptr<GroupTile>> spareGroup_;
  std::map<int, ItemTileRef> active_;
  int space_ = 0;
  int lastItemWidth_ = 200;
  SourceInfoRef current_;
  std::optional<std::set<int>> multiSelect_;
  bool datasetDirty_ = false;
  int sourceTilesMade_ = 0, groupTilesMade_ = 0;
  // The dropped thumbnails asked for again, each with the drop it was asked for.
  struct ReloadAsked {
    std::weak_ptr<Thumbnail> thumb;
    unsigned long long drop = 0;
  };
  std::unordered_map<const Thumbnail*, ReloadAsked> reloadAsked_;
  nme::ListenerHandle enterFrame_, render_;
};

}  // namespace pnd
