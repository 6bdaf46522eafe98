/*
 * Works out, for one destination row, which source elements the vector kernels read and with what
 * weights. fillRowSampleTables runs first: it sets offsets, fractions and masks and starts reach
 * afresh. One of the three other fillers can then turn groups of 8 or 16 elements into wide reads
 * with shuffle controls, and only ever widens reach. The vectors never shrink here, so entries
 * beyond the current row may be left from an earlier one.
 */
#include "tessel/native/build/BatchSampleTables.h"

#include <algorithm>
#include <climits>
#include <cstring>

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
    // Outside pixels still get a valid offset, because a gather reads all its lanes; keep discards
    // the value later.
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
    // One past the furthest element read: with base 40, n = 4, right 4, down 0 and readWidth 4,
    // unpacked, this is 40 + 3 + 4 + 0 + 4 = 51. A packed read already covers the right neighbour,
    // so right is not added.
    reach = std::max(reach, base + (g.n - 1) + (g.packed ? 0 : right) + down + g.readWidth);
  }
  t.reach = reach;
}

namespace {

// Fills the windows of groups of `size` elements: `place` gets the group's
// first element, the lowest and highest byte its inside elements read (hi
// below 0: none) and its control bytes (already set to `blank`), and gives
// the window; `reach` widens to the `chunkBytes` blocks the window reads.
template <class Place>
void fillWindows(RowSampleTables& t, int64_t count, size_t size, size_t controlBytes, uint8_t blank,
                 int64_t chunkBytes, bool linear, Place place) {
  const size_t groups = static_cast<size_t>(count) / size;
  t.windows.resize(std::max(t.windows.size(), groups));
  t.controls.resize(std::max(t.controls.size(), groups * controlBytes));
  int64_t reach = t.reach;
  for (size_t w = 0; w < groups; ++w) {
    int32_t lo = INT32_MAX, hi = -1;
    for (size_t j = size * w; j < size * w + size; ++j) {
      // Outside elements hold offsets near 0, which would drag lo down and stretch the window
      // across the row.
      if (!t.keep[j]) continue;
      lo = std::min(lo, t.first[j]);
      hi = std::max(hi, t.first[j] + (linear ? t.right[j] : 0));
    }
    uint8_t* control = &t.controls[w * controlBytes];
    std::memset(control, blank, controlBytes);
    const SampleWindow window = hi < 0 ? SampleWindow{0, 0} : place(size * w, lo, hi, control);
    t.windows[w] = window;
    // Groups marked -1 add nothing: their one-by-one reads are already within the reach from
    // fillRowSampleTables.
    if (window.chunks > 0) reach = std::max(reach, int64_t{window.start} + chunkBytes * window.chunks);
  }
  t.reach = reach;
}

}  // namespace

void fillSampleWindows(RowSampleTables& t, int64_t count, bool linear) {
  // A set top bit in a control gives 0.
  fillWindows(t, count, 8, 16 * kWindowChunks, 0x80, 16, linear,
              [&](size_t j0, int32_t lo, int32_t hi, uint8_t* control) -> SampleWindow {
                const int32_t span = hi - lo + 1;
                if (span > 16 * kWindowChunks) return {lo, -1};
                for (size_t e = 0; e < 8; ++e) {
                  const size_t j = j0 + e;
                  if (!t.keep[j]) continue;
                  // Each byte is named in the control of the one chunk that holds it. At distance
                  // 20 from lo, element e gets 4 in chunk 1; the other chunks keep 0x80 there, so
                  // OR-ing the shuffled chunks yields just that byte.
                  const int32_t at[2] = {t.first[j] - lo, t.first[j] + t.right[j] - lo};
                  for (size_t half = 0; half < (linear ? 2u : 1u); ++half)
                    control[(at[half] / 16) * 16 + half * 8 + e] = static_cast<uint8_t>(at[half] % 16);
                }
                return {lo, (span + 15) / 16};
              });
}

void fillSampleBlocks(RowSampleTables& t, int64_t count, int64_t n, int64_t srcCh, bool linear) {
  const size_t groups = static_cast<size_t>(count) / 8;
  t.blocks.resize(std::max(t.blocks.size(), groups * kBlockPixels));
  t.controls.resize(std::max(t.controls.size(), groups * 32));
  int64_t reach = t.reach;
  for (size_t w = 0; w < groups; ++w) {
    // Groups may start inside a pixel: for n = 3, group 1 starts at element 8, which is channel 2
    // of pixel 2, and ends at element 15, channel 0 of pixel 5.
    const int64_t j0 = static_cast<int64_t>(8 * w), k0 = j0 / n;
    int32_t* block = &t.blocks[w * kBlockPixels];
    for (int64_t q = 0; q < kBlockPixels; ++q) {
      // A pixel past the row reads its group's first pixel again (unused).
      const int64_t k = (k0 + q) * n < count ? k0 + q : k0;
      block[q] = t.first[static_cast<size_t>(k * n)];
      reach = std::max(reach, int64_t{block[q]} + 8);
    }
    // A set top bit in a control gives 0.
    uint8_t* control = &t.controls[w * 32];
    std::memset(control, 0x80, 32);
    for (int64_t e = 0; e < 8; ++e) {
      const int64_t q = (j0 + e) / n - k0, c = (j0 + e) % n;
      // Blocks q and q + 1 share a register, so odd ones start at byte 8. In that group, element
      // 15 has q = 3 and c = 0, giving byte 8 of the second register.
      const auto at = static_cast<uint8_t>((q % 2) * 8 + c);
      control[(q / 2) * 16 + e] = at;
      if (linear) control[(q / 2) * 16 + 8 + e] = static_cast<uint8_t>(at + srcCh);
    }
  }
  t.reach = reach;
}

void fillSampleWindows16(RowSampleTables& t, int64_t count, bool linear) {
  // A blank control of 0 names the window's first byte rather than a zero, so outside elements
  // depend on keep.
  fillWindows(t, count, 16, 64, 0, 64, linear,
              [&](size_t j0, int32_t lo, int32_t hi, uint8_t* control) -> SampleWindow {
                const int32_t span = hi - lo + 1;
                const int32_t chunks = span <= 64 ? 1 : (span <= 128 ? 2 : -1);
                if (chunks < 0) return {lo, -1};
                for (size_t e = 0; e < 16; ++e) {
                  const size_t j = j0 + e;
                  if (!t.keep[j]) continue;
                  const auto p0 = static_cast<uint8_t>(t.first[j] - lo);
                  // Without linear sampling right is 0, so p1 equals p0 and stays inside the span.
                  const auto p1 = static_cast<uint8_t>(t.first[j] + t.right[j] - lo);
                  control[e] = p0;
                  control[16 + e] = p1;
                  // With one chunk p0 and p1 are at most 63, so adding 64 stays within the 128
                  // bytes of the two registers: 5 becomes 69.
                  if (chunks == 1) {  // the row below from the second register
                    control[32 + e] = static_cast<uint8_t>(64 + p0);
                    control[48 + e] = static_cast<uint8_t>(64 + p1);
                  }
                }
                return {lo, chunks};
              });
}

}  // namespace tessel
