#pragma once
// The map from a catalog's category ids to positions in the dataset's
// category list.  Associative: a catalog id of any size costs one entry.

#include <unordered_map>

namespace pnd {

class CategoryIdMap {
 public:
  // The position of the category with that catalog id; 0 (the background)
  // for ids the catalog did not list.
  int lookup(long long catalogId) const {
    auto it = positions_.find(catalogId);
    return it == positions_.end() ? 0 : it->second;
  }
  void set(long long catalogId, int position) { positions_[catalogId] = position; }
  size_t size() const { return positions_.size(); }
  const std::unordered_map<long long, int>& entries() const { return positions_; }

 private:
  std::unordered_map<long long, int> positions_;
};

}  // namespace pnd
