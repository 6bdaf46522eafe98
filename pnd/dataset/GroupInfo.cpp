/*
 * Implements the branch nodes of the dataset tree. Lookups, counts, visits and closing run down
 * the tree through virtual calls on the children, and each group passes on or combines what they
 * answer. The `children` vector is the state these methods share: `add` and `combineSource` change
 * it and then call the watcher, while `sort` reorders it without a call.
 */
#include "pnd/dataset/GroupInfo.h"

#include <algorithm>

#include "pnd/dataset/NameOrder.h"

namespace pnd {

// A group must be owned by a shared_ptr, since `asGroup`, `foreach` and `combineSource` call
// shared_from_this, which throws on an object without an owner.
GroupRef GroupInfo::create(const DatasetRef& dataset, const GroupRef& parent, OptString name, const ItemRef& first,
                           std::optional<std::string> type, int id) {
  return std::make_shared<GroupInfo>(dataset, parent, std::move(name), first, std::move(type), id);
}

GroupInfo::GroupInfo(const DatasetRef& dataset, const GroupRef& parent, OptString name, const ItemRef& first,
                     std::optional<std::string> type, int id)
    : ItemInfo(dataset, parent, std::move(name), id), type(type ? std::move(*type) : defaultType) {
  isGroup_ = true;
  // The parameter `name` was moved from above, so the stored name is asked through `this->`.
  expanded = !this->name().has_value();
  if (first) children.push_back(first);
}

OptString GroupInfo::getId(const ItemInfo& node) const {
  // An absent name also differs from "", so a nameless group holding the node directly answers
  // none without looking deeper.
  if (name() != std::string()) {
    for (const auto& child : children)
      if (child.get() == &node) return name();
  }
  for (const auto& child : children) {
    if (!child->isGroupNode()) continue;
    if (auto id = child->getId(node)) return id;
  }
  return std::nullopt;
}

SourceRef GroupInfo::findSource(const OptString& key) {
  if (name() == key) {
    for (const auto& child : children)
      if (auto s = child->asSource()) return s;
  }
  for (const auto& child : children)
    if (auto s = child->findSource(key)) return s;
  return nullptr;
}

void GroupInfo::close() {
  // A copy: closing a child may hand jobs elsewhere that touch the list.
  auto list = children;
  for (const auto& child : list) child->close();
}

void GroupInfo::getSourceList(SourceList& list) {
  for (const auto& child : children) child->getSourceList(list);
}

void GroupInfo::foreach(const SourceVisitor& onSource, const GroupVisitor& onGroup) {
  if (onGroup) onGroup(std::static_pointer_cast<GroupInfo>(shared_from_this()));
  // Indexed, with the size read each round, so a visitor may append children; growth of the vector
  // would invalidate a range loop's iterators.
  for (size_t i = 0; i < children.size(); ++i) {
    ItemRef child = children[i];  // held while visited
    child->foreach(onSource, onGroup);
  }
}

int GroupInfo::getFileCount() const {
  int total = 0;
  for (const auto& child : children) total += child->getFileCount();
  return total;
}

bool GroupInfo::set_isExpanded(bool value) {
  if (name()) expanded = value;
  return expanded;
}

GroupRef GroupInfo::asGroup() { return std::static_pointer_cast<GroupInfo>(shared_from_this()); }

void GroupInfo::checkChildren(bool) {}

void GroupInfo::add(const ItemRef& node) {
  children.push_back(node);
  fireWatcher();
}

void GroupInfo::sort() {
  std::stable_sort(children.begin(), children.end(), [](const ItemRef& a, const ItemRef& b) {
    if (a->isGroupNode() != b->isGroupNode()) return a->isGroupNode();
    return nameLess(a->name(), b->name());
  });
}

void GroupInfo::combineSource(const OptString& groupName) {
  bool anySource = std::any_of(children.begin(), children.end(), [](const ItemRef& c) { return !c->isGroupNode() && c->asSource(); });
  if (!anySource) return;
  auto self = std::static_pointer_cast<GroupInfo>(shared_from_this());
  GroupRef g = create(dataset(), self, groupName);
  std::vector<ItemRef> list{g};
  for (const auto& child : children) {
    if (child->asSource()) {
      // `add` leaves the parent alone, so it is set here. Children [s1, A, s2] become [g, A], with
      // s1 and s2 inside `g`.
      child->setParent(g);
      g->add(child);
    } else {
      list.push_back(child);
    }
  }
  children = std::move(list);
  fireWatcher();
}

std::string GroupInfo::toString() const { return "GroupInfo(" + name().value_or("null") + ":" + type + ")"; }

}  // namespace pnd
