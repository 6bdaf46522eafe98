#pragma once
// A node of a dataset's tree: groups (GroupInfo) inside, image sources
// (SourceInfo) at the leaves.
//
// Nodes are shared objects (`ItemRef`): queues, jobs and undo steps may keep
// one after its tree has dropped it.  The links up the tree, `parent` and
// `dataset`, are weak: they own nothing, so a tree holds no reference cycle,
// and a node that outlives its group or dataset finds it gone.
//
// `parent` and `indent` come from the constructor; adding a node to a group's
// children sets neither.  Except while a catalog or a scan worker builds a
// tree that nothing else sees yet, a tree is changed on the main thread only.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pnd {

class ItemInfo;
class GroupInfo;
class SourceInfo;
class Dataset;
using ItemRef = std::shared_ptr<ItemInfo>;
using GroupRef = std::shared_ptr<GroupInfo>;
using SourceRef = std::shared_ptr<SourceInfo>;
using DatasetRef = std::shared_ptr<Dataset>;
using OptString = std::optional<std::string>;
using SourceList = std::vector<SourceRef>;

// A change callback with the token of whoever installed it, so the owner can
// remove its own callback (and only its own).
struct Watcher {
  const void* owner = nullptr;
  std::function<void()> callback;
  explicit operator bool() const { return static_cast<bool>(callback); }
};

using SourceVisitor = std::function<void(const SourceRef&)>;
using GroupVisitor = std::function<void(const GroupRef&)>;

class ItemInfo : public std::enable_shared_from_this<ItemInfo> {
 public:
  // An id below 0 takes the next number of the node counter.
  ItemInfo(const DatasetRef& dataset, const GroupRef& parent, OptString name, int id = -1);
  virtual ~ItemInfo();
  ItemInfo(const ItemInfo&) = delete;
  ItemInfo& operator=(const ItemInfo&) = delete;

  // --- the node operations, base behaviour ----------------------------------
  virtual OptString getTitle() const;
  // The id of a node within this node's subtree; "" for a leaf.
  virtual OptString getId(const ItemInfo& node) const;
  // Itself when its name equals the key (absent equals absent), as a source.
  virtual SourceRef findSource(const OptString& key);
  virtual void close();
  virtual void getSourceList(SourceList& list);
  virtual void foreach(const SourceVisitor& onSource, const GroupVisitor& onGroup);
  virtual int getFileCount() const;
  virtual bool get_isExpanded() const;
  virtual bool get_canExpanded() const;
  virtual bool set_isExpanded(bool value);
  virtual void setPriority(double priority);
  virtual SourceRef asSource();
  virtual GroupRef asGroup();

  // --- fields ----------------------------------------------------------------
  DatasetRef dataset() const { return dataset_.lock(); }
  GroupRef parent() const { return parent_.lock(); }
  // Re-parents the node (its indent stays as the constructor set it).
  void setParent(const GroupRef& parent);
  const OptString& name() const { return name_; }
  int id() const { return id_; }
  int indent() const { return indent_; }
  // The browser's index of the node among its visible rows; -1 at first.
  int slot = -1;

  // --- change notification (main thread) ------------------------------------
  const Watcher& watcher() const { return watcher_; }
  void setWatcher(const void* owner, std::function<void()> callback);
  // Removes the watcher when `owner` installed it; answers whether it did.
  bool removeWatcher(const void* owner);
  void fireWatcher() const;
  // Calls the watcher of the tree's top node (the one without a parent).
  void fireRootWatcher() const;

  // --- the node counter ------------------------------------------------------
  // The next id to hand out (1 when the program starts).  Safe from any thread.
  static int nextId() { return idAlloc_.load(); }
  // Tests: sets the next id.
  static void resetIdAlloc(int next = 1) { idAlloc_.store(next); }
  // Makes the next id at least `next`: ids below it are taken by a file's
  // own numbers.  Safe from any thread.
  static void reserveIdsBelow(int next);

 protected:
  // Whether the node is a group; fixed by the class, read by the sort.
  bool isGroupNode() const { return isGroup_; }
  bool isGroup_ = false;

 private:
  static std::atomic<int> idAlloc_;

  std::weak_ptr<Dataset> dataset_;
  std::weak_ptr<GroupInfo> parent_;
  OptString name_;
  int id_;
  int indent_;
  Watcher watcher_;

  friend class GroupInfo;
};

}  // namespace pnd
