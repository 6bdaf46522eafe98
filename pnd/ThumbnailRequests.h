// The image cache's thumbnail requests: kept in the order they were made,
// duplicates allowed, with an index from each source to its entries, so that
// withdrawing a source and taking the chosen entry are amortised O(1) while
// the choice stays one linear scan in request order.  Not locked: the cache
// guards it with its own lock.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pnd/CacheSource.h"

namespace pnd {

class ThumbnailRequests {
 public:
  // Appends a request (a source may be queued more than once).
  void add(CacheSourceRef source);
  // Withdraws the source's earliest request; false when it has none.
  bool remove(const CacheSource* source);
  // The entry whose source's priority is below `limit` and lowest; of equal
  // priorities the earliest request.  A priority that is not a number never
  // qualifies.  None when no entry qualifies.
  std::optional<size_t> choose(double limit) const;
  // Removes the entry `choose` answered and gives its source.
  CacheSourceRef take(size_t entry);

  // Requests queued.
  size_t size() const { return live_; }
  // Requests of that source.
  size_t count(const CacheSource* source) const;
  // The sources in request order (for inspection).
  std::vector<CacheSourceRef> pending() const;

 private:
  static constexpr size_t none = ~size_t(0);
  struct Entry {
    CacheSourceRef source;  // null: withdrawn or taken
    size_t next = none;     // the same source's next request
  };
  // A source's requests, chained through the entries in request order.
  struct Chain {
    size_t head = none;
    size_t tail = none;
    size_t count = 0;
  };
  void append(const CacheSource* source, size_t entry);
  void compactWhenSparse();

  std::vector<Entry> entries_;
  std::unordered_map<const CacheSource*, Chain> index_;
  size_t live_ = 0;
};

}  // namespace pnd
