#pragma once
// A group of the dataset tree: an ordered list of groups and sources.  A
// group without a name (the root) is always expanded.

#include <optional>
#include <string>
#include <vector>

#include "pnd/dataset/ItemInfo.h"

namespace pnd {

class GroupInfo : public ItemInfo {
 public:
  static constexpr const char* defaultType = "group";

  // A group holding `first` alone when given; the type "group" unless one
  // is given.  Its id is allocated unless one is given (the catalog reader
  // gives one when the catalog's own image ids could meet allocated ones).
  static GroupRef create(const DatasetRef& dataset, const GroupRef& parent, OptString name,
                         const ItemRef& first = nullptr, std::optional<std::string> type = std::nullopt,
                         int id = -1);
  GroupInfo(const DatasetRef& dataset, const GroupRef& parent, OptString name, const ItemRef& first,
            std::optional<std::string> type, int id = -1);

  // Groups and sources, mixed; in display order once sorted.
  std::vector<ItemRef> children;
  // "group", "drillhole", "drillhole_variation", "borehole".
  std::string type;
  bool expanded;

  // --- node operations --------------------------------------------------------
  // The name of the group holding `node` directly (when that name is not
  // ""), searched depth first; absent when not found.
  OptString getId(const ItemInfo& node) const override;
  // A group named `key` answers its first source; else the first match below.
  SourceRef findSource(const OptString& key) override;
  void close() override;
  void getSourceList(SourceList& list) override;
  // The group callback with this group, then each child in order.
  void foreach(const SourceVisitor& onSource, const GroupVisitor& onGroup) override;
  int getFileCount() const override;
  bool get_isExpanded() const override { return expanded; }
  bool get_canExpanded() const override { return true; }
  // Stores the value only when the group has a name; answers `expanded`.
  bool set_isExpanded(bool value) override;
  GroupRef asGroup() override;
  // Groups that fetch their children lazily replace this; nothing here.
  virtual void checkChildren(bool fetchInBackground);
  virtual bool isEmpty() const { return children.empty(); }

  // --- the group's own operations ----------------------------------------------
  // Appends, then calls this group's watcher.
  void add(const ItemRef& node);
  bool empty() const { return children.empty(); }
  // Orders the children (not recursive): groups first, then by name (see
  // NameOrder.h); stable, so equal names keep their order.
  void sort();
  // Moves the direct sources into a new first child group of that name and
  // calls the watcher; nothing when there is no direct source.
  void combineSource(const OptString& name);

  // "GroupInfo(<name or null>:<type>)".
  std::string toString() const;
};

}  // namespace pnd
