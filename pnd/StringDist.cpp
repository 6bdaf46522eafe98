#include "pnd/StringDist.h"

#include <algorithm>
#include <vector>

namespace pnd {

namespace {

StringDist::Table makeEditTable() {
  StringDist::Table t{};
  for (int r = 0; r < StringDist::kTableSize; ++r)
    for (int c = 0; c < StringDist::kTableSize; ++c) t[r][c] = r + c;
  return t;
}

// Column by column over b, row by row over a; `cell(r, c)` addresses a table
// whose row 0 and column 0 already hold r and c.
template <class Cell>
int editDistance(std::string_view a, std::string_view b, Cell&& cell) {
  const size_t n = a.size(), m = b.size();
  for (size_t c = 1; c <= m; ++c)
    for (size_t r = 1; r <= n; ++r) {
      const int substitution = cell(r - 1, c - 1) + (a[r - 1] == b[c - 1] ? 0 : 1);
      const int deletion = cell(r - 1, c) + 1;
      const int insertion = cell(r, c - 1) + 1;
      cell(r, c) = std::min({substitution, deletion, insertion});
    }
  return cell(n, m);
}

}  // namespace

StringDist::Table StringDist::buf = makeEditTable();
std::mutex StringDist::bufLock;

int StringDist::calc(std::string_view a, std::string_view b) {
  if (a.size() < kTableSize && b.size() < kTableSize) {
    std::lock_guard<std::mutex> lock(bufLock);
    return editDistance(a, b, [](size_t r, size_t c) -> int& { return buf[r][c]; });
  }
  const size_t cols = b.size() + 1;
  std::vector<int> table((a.size() + 1) * cols);
  for (size_t r = 0; r <= a.size(); ++r)
    for (size_t c = 0; c < cols; ++c) table[r * cols + c] = static_cast<int>(r + c);
  return editDistance(a, b, [&](size_t r, size_t c) -> int& { return table[r * cols + c]; });
}

double StringDist::calcNorm(std::string_view a, std::string_view b) {
  const size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 0.0;
  return static_cast<double>(calc(a, b)) / static_cast<double>(longer);
}

}  // namespace pnd
