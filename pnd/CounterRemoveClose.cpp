// Thinning a point list: of two points closer than the distance only the one
// kept first stays, and a removed point's place is taken by the last point
// still listed.  The plain form compares every pair; the grid form finds the
// close points through cells of the distance's size and replays the plain
// form's moves, so both give the same list in the same order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pnd/Counter.h"

namespace pnd {

void Counter::removeClosePlain(std::vector<nme::PointRef>& points, double distance) {
  size_t n = points.size();
  const double d2 = distance * distance;
  for (size_t i = 0; i < n; ++i) {
    const nme::PointRef p = points[i];
    size_t j = i + 1;
    while (j < n) {
      const double dx = p->x - points[j]->x;
      const double dy = p->y - points[j]->y;
      if (dx * dx + dy * dy < d2) {
        --n;
        points[j] = points[n];
      } else {
        ++j;
      }
    }
  }
  points.resize(n);
}

namespace {

// Cell coordinates stay well inside 32 bits and exact enough that two points
// closer than the distance always lie in neighbouring cells (the cell is a
// hair larger than the distance to absorb rounding of the division).
constexpr double maxCell = 1e8;
constexpr double cellMargin = 1 + 1e-6;

struct Cells {
  // Point indices sorted by cell key (row, then column), and their keys.
  std::vector<uint32_t> order;
  std::vector<uint64_t> keys;
  // Each point's key; noCell for a point that cannot be close to any other.
  std::vector<uint64_t> keyOf;
  static constexpr uint64_t noCell = ~uint64_t(0);

  static uint64_t key(int64_t cx, int64_t cy) {
    return (uint64_t(cy + (int64_t(1) << 31)) << 32) | uint64_t(uint32_t(cx + (int64_t(1) << 31)));
  }
};

// Builds the cells, or answers false when a coordinate is too far out for
// them (the caller then compares every pair).
bool buildCells(const std::vector<nme::PointRef>& points, double cell, Cells& cells) {
  const size_t n = points.size();
  cells.keyOf.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = points[i]->x, y = points[i]->y;
    if (!std::isfinite(x) || !std::isfinite(y)) {  // never closer than the distance to anything
      cells.keyOf[i] = Cells::noCell;
      continue;
    }
    const double qx = std::floor(x / cell), qy = std::floor(y / cell);
    if (std::fabs(qx) > maxCell || std::fabs(qy) > maxCell) return false;
    cells.keyOf[i] = Cells::key(int64_t(qx), int64_t(qy));
  }
  cells.order.clear();
  for (size_t i = 0; i < n; ++i)
    if (cells.keyOf[i] != Cells::noCell) cells.order.push_back(uint32_t(i));
  std::sort(cells.order.begin(), cells.order.end(),
            [&](uint32_t a, uint32_t b) { return cells.keyOf[a] < cells.keyOf[b]; });
  cells.keys.resize(cells.order.size());
  for (size_t k = 0; k < cells.order.size(); ++k) cells.keys[k] = cells.keyOf[cells.order[k]];
  return true;
}

}  // namespace

void Counter::removeClose(std::vector<nme::PointRef>& points, double distance) {
  const double d2 = distance * distance;
  if (!(d2 > 0)) return;  // nothing is closer than no distance (or NaN)
  const double cell = std::fabs(distance) * cellMargin;
  Cells cells;
  if (points.size() < 2 || !std::isfinite(cell) || !buildCells(points, cell, cells)) {
    removeClosePlain(points, distance);
    return;
  }

  // The plain form's list, as indices into the original points, with each
  // point's current place in it.
  const size_t total = points.size();
  std::vector<uint32_t> list(total), place(total);
  for (uint32_t i = 0; i < total; ++i) list[i] = place[i] = i;
  std::vector<uint8_t> removed(total, 0);
  size_t n = total;
  std::vector<uint32_t> close;

  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = list[i];
    const uint64_t key = cells.keyOf[p];
    if (key == Cells::noCell) continue;
    const double px = points[p]->x, py = points[p]->y;
    // Every point still listed and close to p lies after it: a kept point
    // before it would have removed it.
    close.clear();
    const uint64_t row = key >> 32, column = key & 0xFFFFFFFFu;
    for (uint64_t r = row - 1; r <= row + 1; ++r) {
      const uint64_t first = (r << 32) | (column - 1), last = (r << 32) | (column + 1);
      for (auto k = size_t(std::lower_bound(cells.keys.begin(), cells.keys.end(), first) - cells.keys.begin());
           k < cells.keys.size() && cells.keys[k] <= last; ++k) {
        const uint32_t q = cells.order[k];
        if (q == p || removed[q]) continue;
        const double dx = px - points[q]->x;
        const double dy = py - points[q]->y;
        if (dx * dx + dy * dy < d2) close.push_back(q);
      }
    }
    if (close.empty()) continue;
    // Replays the plain form's scan: the close point met first (lowest place)
    // goes, the last listed point takes its place and is looked at again.
    std::sort(close.begin(), close.end(), [&](uint32_t a, uint32_t b) { return place[a] < place[b]; });
    size_t lo = 0, hi = close.size();
    while (lo < hi) {
      const size_t j = place[close[lo]];
      for (;;) {
        removed[list[j]] = 1;
        --n;
        if (j == n) break;  // it was the last listed
        const uint32_t moved = list[n];
        list[j] = moved;
        place[moved] = uint32_t(j);
        // The last listed point is close too exactly when it is the close
        // point of the highest place still waiting.
        if (hi - lo > 1 && close[hi - 1] == moved) {
          --hi;
          continue;
        }
        break;
      }
      ++lo;
    }
  }

  std::vector<nme::PointRef> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i) kept.push_back(std::move(points[list[i]]));
  points = std::move(kept);
}

}  // namespace pnd
