#pragma once
// Checked removals and insertions at lists of indices, the way the label
// edits walk them: removals from the last entry to the first, insertions
// from the first to the last, each index taken against the list as it is at
// that step.  The checks run over the whole index list before anything
// changes; an ascending list is applied in one pass (the same result as the
// walk, without moving the tail once per index).

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace pnd::edits {

[[noreturn]] inline void indexOutOfRange(const char* op, long index, size_t length) {
  throw std::out_of_range(std::string(op) + " - index " + std::to_string(index) + " out of range (length " +
                          std::to_string(length) + ")");
}

// Every index of a removal walk against a list of `length` entries.
inline void checkRemovals(const char* op, const std::vector<int>& indices, size_t length) {
  for (size_t k = indices.size(); k-- > 0;) {
    if (indices[k] < 0 || size_t(indices[k]) >= length) indexOutOfRange(op, indices[k], length);
    --length;
  }
}

// Every index of an insertion walk (an index equal to the length appends).
inline void checkInsertions(const char* op, const std::vector<int>& indices, size_t length) {
  for (int index : indices) {
    if (index < 0 || size_t(index) > length) indexOutOfRange(op, index, length);
    ++length;
  }
}

// Every index against an unchanging list.
inline void checkIndices(const char* op, const std::vector<int>& indices, size_t length) {
  for (int index : indices)
    if (index < 0 || size_t(index) >= length) indexOutOfRange(op, index, length);
}

// A list inserted with an index list holds at least one entry per index.
inline void checkCount(const char* op, const char* what, size_t count, size_t indexCount) {
  if (count < indexCount)
    throw std::out_of_range(std::string(op) + " - " + std::to_string(count) + " " + what + " for " +
                            std::to_string(indexCount) + " indices");
}

// Every inserted object is there.
template <class Ref>
void checkNotNull(const char* op, const std::vector<Ref>& objects, size_t count) {
  for (size_t k = 0; k < count; ++k)
    if (!objects[k]) throw std::invalid_argument(std::string(op) + " - null object at " + std::to_string(k));
}

inline bool strictlyAscending(const std::vector<int>& indices) {
  return std::adjacent_find(indices.begin(), indices.end(), [](int a, int b) { return a >= b; }) ==
         indices.end();
}

// For each entry k of a removal walk (checked against a list of `length`
// entries), the position before the walk of the entry that step removes.
// Putting those entries back with the insertion walk at the same indices
// undoes the removal exactly, whatever the order of the list; for a strictly
// ascending list the positions are the indices themselves.
inline std::vector<int> removedPositions(const std::vector<int>& indices, size_t length) {
  if (strictlyAscending(indices)) return indices;
  std::vector<int> left(length);
  for (size_t i = 0; i < length; ++i) left[i] = int(i);
  std::vector<int> taken(indices.size());
  for (size_t k = indices.size(); k-- > 0;) {
    taken[k] = left[size_t(indices[k])];
    left.erase(left.begin() + indices[k]);
  }
  return taken;
}

// The removal walk.  Indices at or past the end of `v` are passed over (a
// short type list); the caller has checked them against the main list.
template <class T>
void removeAt(std::vector<T>& v, const std::vector<int>& indices) {
  if (indices.empty()) return;
  if (strictlyAscending(indices)) {
    // Walking an ascending list from its end removes exactly the listed
    // original positions: compact once.
    size_t out = size_t(indices.front()), k = 0;
    for (size_t in = out; in < v.size(); ++in) {
      if (k < indices.size() && size_t(indices[k]) == in) {
        ++k;
        continue;
      }
      v[out++] = std::move(v[in]);
    }
    v.resize(std::min(out, v.size()));
    return;
  }
  for (size_t k = indices.size(); k-- > 0;)
    if (size_t(indices[k]) < v.size()) v.erase(v.begin() + indices[k]);
}

// The insertion walk of items[0 .. indices.size()).  An index past the end of
// `v` first extends it with `pad` (a short type list).
template <class T>
void insertAt(std::vector<T>& v, const std::vector<int>& indices, const std::vector<T>& items, const T& pad) {
  const size_t m = indices.size();
  if (m == 0) return;
  bool merge = strictlyAscending(indices);
  for (size_t k = 0; merge && k < m; ++k) merge = size_t(indices[k]) <= v.size() + k;
  if (merge) {
    // Inserting an ascending list from its start leaves item k at indices[k]:
    // grow in place and fill from the end in one pass (an undo of a removal
    // reuses the capacity the removal left, so it allocates nothing).
    size_t in = v.size(), k = m, out = v.size() + m;
    v.resize(out);
    while (k > 0) {
      --out;
      if (size_t(indices[k - 1]) == out) v[out] = items[--k];
      else v[out] = std::move(v[--in]);
    }
    return;
  }
  for (size_t k = 0; k < m; ++k) {
    if (size_t(indices[k]) > v.size()) v.resize(size_t(indices[k]), pad);
    v.insert(v.begin() + indices[k], items[k]);
  }
}

}  // namespace pnd::edits
