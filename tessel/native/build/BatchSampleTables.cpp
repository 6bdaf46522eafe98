#include "tessel/native/build/BatchSampleTables.h"

#include <algorithm>

namespace tessel {

void fillRowSampleTables(RowSampleTables& t, const SampleGeometry& g, int64_t cols, double x, double y, double m00,
                         double m10, bool withY) {
  const size_t count = static_cast<size_t>(cols * g.n);
  // Sizes only grow while a thread keeps its tables: no allocation per row.
  for (auto* v : {&t.first, &t.right, &t.down, &t.keep}) v->resize(std::max(v->size(), count));
  for (auto* v : {&t.fx, &t.fy}) v->resize(std::max(v->size(), count));
  int64_t reach = 0;
  size_t j = 0;
  for (int64_t k = 0; k < cols; ++k, x += m00, y += m10) {
    const AxisSample ax = axisSample(x, g.srcCols, g.linear, g.clamp);
    const AxisSample ay = withY ? axisSample(y, g.srcRows, g.linear, g.clamp) : AxisSample{0, 0.0, true, false};
    const bool inside = ax.inside && ay.inside;
    const int64_t base = inside ? int64_t{ay.index} * g.rowStride + int64_t{ax.index} * g.srcCh : 0;
    const int32_t right = inside && ax.next ? static_cast<int32_t>(g.srcCh) : 0;
    const int32_t down = inside && ay.next ? static_cast<int32_t>(g.rowStride) : 0;
    const double fx = !inside || (g.packed && !ax.next) ? 0.0 : ax.fraction;
    const double fy = inside ? ay.fraction : 0.0;
    for (int64_t c = 0; c < g.n; ++c, ++j) {
      t.first[j] = static_cast<int32_t>(base + c);
      t.right[j] = right;
      t.down[j] = down;
      t.keep[j] = inside ? -1 : 0;
      t.fx[j] = fx;
      t.fy[j] = fy;
    }
    reach = std::max(reach, base + (g.n - 1) + (g.packed ? 0 : right) + down + g.readWidth);
  }
  t.reach = reach;
}

}  // namespace tessel
