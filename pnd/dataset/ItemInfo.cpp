/*
 * Gives tree nodes their number, depth and leaf-like defaults, which subclasses may override. Each
 * node holds a single change callback, and a change deep in the tree can be reported at its top by
 * climbing the weak parent links.
 */
#include "pnd/dataset/ItemInfo.h"

#include "pnd/dataset/GroupInfo.h"

namespace pnd {

std::atomic<int> ItemInfo::idAlloc_{1};

// A node without a parent gets indent -1, so its direct children sit at 0. An explicit id leaves
// the counter alone, hence `reserveIdsBelow`.
ItemInfo::ItemInfo(const DatasetRef& dataset, const GroupRef& parent, OptString name, int id)
    : dataset_(dataset),
      parent_(parent),
      name_(std::move(name)),
      id_(id < 0 ? idAlloc_.fetch_add(1) : id),
      indent_(parent ? parent->indent() + 1 : -1) {}

ItemInfo::~ItemInfo() = default;

// Only ever raises the counter: at 5, a `next` of 3 changes nothing and 9 makes it 9. A failed
// exchange reloads `now`, so the loop ends once another thread has gone far enough.
void ItemInfo::reserveIdsBelow(int next) {
  int now = idAlloc_.load();
  while (now < next && !idAlloc_.compare_exchange_weak(now, next)) {
  }
}

OptString ItemInfo::getTitle() const { return name_; }
OptString ItemInfo::getId(const ItemInfo&) const { return std::string(); }
SourceRef ItemInfo::findSource(const OptString& key) { return name_ == key ? asSource() : nullptr; }
void ItemInfo::close() {}
void ItemInfo::getSourceList(SourceList&) {}
void ItemInfo::foreach(const SourceVisitor&, const GroupVisitor&) {}
int ItemInfo::getFileCount() const { return 1; }
bool ItemInfo::get_isExpanded() const { return false; }
bool ItemInfo::get_canExpanded() const { return false; }
bool ItemInfo::set_isExpanded(bool) { return false; }
void ItemInfo::setPriority(double) {}
SourceRef ItemInfo::asSource() { return nullptr; }
GroupRef ItemInfo::asGroup() { return nullptr; }

void ItemInfo::setParent(const GroupRef& parent) { parent_ = parent; }

void ItemInfo::setWatcher(const void* owner, std::function<void()> callback) {
  watcher_ = Watcher{owner, std::move(callback)};
}

bool ItemInfo::removeWatcher(const void* owner) {
  // An owner whose watcher was since replaced gets false, and the newer one stays.
  if (!watcher_ || watcher_.owner != owner) return false;
  watcher_ = Watcher{};
  return true;
}

void ItemInfo::fireWatcher() const {
  if (watcher_) {
    // A copy: the callback may replace or remove the watcher.
    auto callback = watcher_.callback;
    callback();
  }
}

void ItemInfo::fireRootWatcher() const {
  const ItemInfo* node = this;
  GroupRef keep;  // holds each ancestor while it is looked at
  while (GroupRef up = node->parent()) {
    keep = up;
    node = keep.get();
  }
  node->fireWatcher();
}

}  // namespace pnd
