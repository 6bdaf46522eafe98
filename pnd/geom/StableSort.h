#pragma once
// A stable merge sort driven by a three-way answer: compare(a, b) == -1 puts a
// before b, any other answer does not.  The comparator is only ever called on
// two elements of the range, never relied on to be a strict weak ordering:
// with an inconsistent one the order is unspecified but every element stays
// in the list exactly once.  Elements that do not have to move keep their list
// order (ties included).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace pnd {

template <typename T, typename Compare>
void stableMergeSort(std::vector<T>& items, Compare compare) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> from(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  std::vector<T> to;
  to.reserve(n);
  for (size_t width = 1; width < n; width *= 2) {
    to.clear();
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t i = lo;
      size_t j = mid;
      while (i < mid && j < hi) {
        // The later element goes first only when it must come before.
        if (compare(from[j], from[i]) == -1)
          to.push_back(std::move(from[j++]));
        else
          to.push_back(std::move(from[i++]));
      }
      while (i < mid) to.push_back(std::move(from[i++]));
      while (j < hi) to.push_back(std::move(from[j++]));
    }
    std::swap(from, to);
  }
  items = std::move(from);
}

}  // namespace pnd
