/*
 * Reads object positions and active areas out of one-channel float maps stored row by row. One
 * path marks local peaks, floods touching marks into groups, and thins the group centres by
 * distance. The other averages the map along columns and rows and takes the longest high run of
 * each profile as one side of a rectangle. Both check the map's size before any value is read, and
 * no state is kept between calls.
 */
#include "pnd/Counter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "hostrt/Value.h"
#include "tessel/host/Tensor.h"

namespace pnd {

namespace {

// Fails when a one-channel reading of width x height values would run past
// the end of the array.
void requireValues(const std::vector<float>& values, int width, int height, const char* what) {
  // The sign tests come first because a negative int cast to uint64_t becomes huge. The product is
  // taken in 64 bits since 65536 x 65536 already overflows an int.
  if (width < 0 || height < 0 || uint64_t(width) * uint64_t(height) > values.size())
    throw std::invalid_argument(std::string(what) + " - map holds fewer than width x height values");
}

}  // namespace

std::vector<nme::PointRef> Counter::getIslands(const OutputArray& map) {
  const int w = map.width, h = map.height;
  requireValues(map.data, w, h, "Counter.getIslands");
  const float* v = map.data.data();
  std::vector<int32_t> marks(size_t(w) * size_t(h), 0);
  for (int y = 10; y <= h - 11; ++y) {
    for (int x = 10; x <= w - 11; ++x) {
      const size_t i = size_t(y) * w + x;
      const float value = v[i];
      // Equal neighbours pass, so every cell of a flat top is marked, and fillIslands then merges
      // them into one centre. The skipped border keeps all four neighbour reads inside the map.
      if (value > 0.5 && v[i - 1] <= value && v[i + 1] <= value && v[i - w] <= value && v[i + w] <= value)
        marks[i] = 0xFF0000;
    }
  }
  std::vector<nme::PointRef> points = fillIslands(w, h, marks);
  // Points arrive in row order of their seeds, so of two close peaks the earlier seed wins,
  // whatever their map values.
  removeClose(points, 6);
  return points;
}

std::vector<nme::PointRef> Counter::fillIslands(int width, int height, std::vector<int32_t>& marks) {
  std::vector<nme::PointRef> points;
  if (width < 3 || height < 3) return points;
  const int64_t size = int64_t(marks.size());
  const int64_t offsets[8] = {-width - 1, -width, -width + 1, -1, 1, width - 1, width, width + 1};
  auto marked = [&](int64_t n) { return n >= 0 && n < size && marks[size_t(n)] > 0; };
  std::vector<int64_t> stack;
  for (int y = 1; y <= height - 2; ++y) {
    for (int x = 1; x <= width - 2; ++x) {
      const int64_t seed = int64_t(y) * width + x;
      if (!marked(seed)) continue;
      marks[size_t(seed)] = 0;
      int64_t count = 1;
      double sumX = x, sumY = y;
      stack.assign(1, seed);
      while (!stack.empty()) {
        const int64_t p = stack.back();
        stack.pop_back();
        for (int64_t off : offsets) {
          const int64_t n = p + off;
          if (!marked(n)) continue;
          // Cleared when pushed, not when popped; otherwise a cell with several marked neighbours
          // would be stacked and counted more than once. Marks at x 12 and 13 of row 20 give the
          // centre (12.5, 20).
          marks[size_t(n)] = 0;
          ++count;
          sumX += double(n % width);
          sumY += double(n / width);
          stack.push_back(n);
        }
      }
      points.push_back(nme::Point::make(sumX / double(count), sumY / double(count)));
    }
  }
  return points;
}

std::vector<double> Counter::getRow(const std::vector<float>& values, int count, int length, int stride, int step) {
  std::vector<double> means;
  if (count <= 0) return means;
  means.reserve(size_t(count));
  const int64_t size = int64_t(values.size());
  for (int i = 0; i < count; ++i) {
    double sum = 0;
    for (int j = 0; j < length; ++j) {
      const int64_t at = int64_t(stride) * i + int64_t(step) * j;
      if (at < 0 || at >= size) throw std::out_of_range("Counter.getRow - index outside the values");
      sum += values[size_t(at)];
    }
    // A length of 0 gives 0/0, a NaN, which findRange never finds above its threshold.
    means.push_back(sum / length);
  }
  return means;
}

std::array<int, 2> Counter::findRange(const std::vector<double>& profile) {
  const size_t n = profile.size();
  std::array<int, 2> best{0, 1};
  if (n == 0) return best;
  std::vector<double> sorted(profile);
  // Ascending, NaN first: a strict weak ordering even for a map holding NaN,
  // whose threshold then comes from the numbers.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return (std::isnan(a) && !std::isnan(b)) || a < b; });
  // Up to ten values this index is the largest value; with 20 it is 18, the second largest, so one
  // outlier does not set the threshold. A value of 0.8 there gives 0.48.
  const size_t at = std::min(n - 1, size_t(double(n) * 0.9));
  const double threshold = sorted[at] * 0.6;
  int start = 0, end = 1;
  for (size_t i = 0; i < n; ++i) {
    if (profile[i] > threshold) {
      ++end;
      // Strictly longer, so the first of equally long runs is kept.
      if (end - start > best[1]) best = {start, end - start};
    } else {
      start = end = int(i);
    }
  }
  return best;
}

nme::Rectangle Counter::rectOf(const std::vector<float>& values, int width, int height) {
  requireValues(values, width, height, "Counter.findRect");
  // The ranges as findRange reports them: a run from index 0 is one long,
  // so a map high along a whole axis answers one pixel past its far edge.
  // The callers that need the rectangle on the picture keep it there.
  const auto columns = findRange(getRow(values, width, height, 1, width));
  // Stride and step swap roles against the columns: at width 4, mean 2 covers values 8 to 11.
  const auto rows = findRange(getRow(values, height, width, width, 1));
  return nme::Rectangle(columns[0], rows[0], columns[1], rows[1]);
}

nme::Rectangle Counter::findRect(const OutputArray& map) { return rectOf(map.data, map.width, map.height); }

nme::Rectangle Counter::findTensorRect(const tessel::Tensor& map) {
  const hostrt::Dyn values = map.getFloat32s();
  auto* floats = hostrt::as<hostrt::FloatArray>(values);
  if (!floats) throw std::invalid_argument("Counter.findTensorRect - no values");
  return rectOf(floats->items, map.width(), map.height());
}

}  // namespace pnd
