// The sampling tables of the batch builder's vector form: for one
// destination row, where every element is read in the source and with what
// weights.  The coordinates are stepped exactly as the plain value kernels
// step them (one double addition per column), so the tables hold the very
// indices and fractions the plain kernels compute pixel by pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/build/BatchKernels.h"

namespace tessel {

// The sample of one axis at a source coordinate, as the plain kernel takes
// it: the index (clamped under the clamped border), the fraction (bilinear
// only), whether it lies inside the source (always under the clamped
// border) and whether the next pixel along the axis is read (bilinear with a
// fraction, not at the last pixel).
struct AxisSample {
  int32_t index;
  double fraction;
  bool inside;
  bool next;
};

inline AxisSample axisSample(double v, int32_t size, bool linear, bool clamp) {
  int32_t i = coordFloor(v);
  double f = 0.0;
  if (linear) {
    f = v - i;
    if (clamp) {
      if (i < 0) {
        i = 0;
        f = 0;
      } else if (i >= size - 1) {
        i = size - 1;
        f = 0;
      }
    }
  } else if (clamp) {
    i = i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
  }
  const bool inside = clamp || (i >= 0 && i < size);
  return {i, f, inside, linear && f != 0 && i < size - 1};
}

// The source layout and sampling of one call.
struct SampleGeometry {
  int32_t srcCols, srcRows;
  int64_t srcCh, rowStride;  // elements per pixel and per source row
  int64_t n;                 // channels written per pixel
  bool linear, clamp;
  // Both horizontal neighbours come from one 32-bit read (bytes, at most
  // three channels): the fraction is stored as 0 where the right neighbour
  // is not taken, which leaves the sample equal to the left byte.
  bool packed;
  int64_t readWidth;  // elements one read of the vector form covers
};

// Eight elements of a row of byte samples read as one window of the source
// row: `chunks` blocks of 16 bytes from `start`, each shuffled by its own
// 16 control bytes (bytes 0-7 the samples, 8-15 their right neighbours);
// `chunks` 0 reads nothing (all eight outside), -1 means the window would
// be wider than 64 bytes and the elements are read one by one.
struct SampleWindow {
  int32_t start;
  int32_t chunks;
};
inline constexpr int32_t kWindowChunks = 4;

// Eight elements of a row of byte samples read as the 8-byte blocks of the
// (at most four) source pixels they belong to: two pairs of blocks in two
// 16-byte registers, each spread by its own 16 control bytes (bytes 0-7 the
// samples, 8-15 their right neighbours).  Needs at least three channels
// written per pixel (so eight elements touch at most four pixels) and a
// pixel's channels and its right neighbour's within 8 bytes.
inline constexpr int32_t kBlockPixels = 4;
inline bool sampleBlocksApply(int64_t n, int64_t srcCh) { return n >= 3 && srcCh + n <= 8; }

// One destination row, element by element (pixel k, channel c at k * n + c).
struct RowSampleTables {
  std::vector<int32_t> first;  // element offset of the top-left sample
  std::vector<int32_t> right;  // offset from it to the right neighbour (0 when not taken)
  std::vector<int32_t> down;   // offset to the row below (per-element rows only)
  std::vector<int32_t> keep;   // all ones inside the source, 0 outside (zero border)
  std::vector<double> fx, fy;  // fractions (fy per-element rows only)
  std::vector<SampleWindow> windows;  // per eight elements (rows sampled per row, bytes)
  std::vector<uint8_t> controls;      // 16 * kWindowChunks per window, or 32 per block group
  std::vector<int32_t> blocks;        // kBlockPixels pixel offsets per eight elements
  int64_t reach = 0;           // one past the last element any read of the row touches
};

// Fills the tables for `cols` pixels from (x, y), stepped by (m00, m10) per
// column.  With `withY` off the rows are left out: offsets are relative to
// the sampled source row and only x is stepped.
void fillRowSampleTables(RowSampleTables& t, const SampleGeometry& g, int64_t cols, double x, double y, double m00,
                         double m10, bool withY);

// Adds the windows of the first `count` elements (whole groups of eight) of
// tables filled without rows, for a byte source; widens `reach` to them.
void fillSampleWindows(RowSampleTables& t, int64_t count, bool linear);

// Adds the pixel blocks of the first `count` elements (whole groups of
// eight) of tables filled without rows, for a byte source with `n` channels
// written of `srcCh` (sampleBlocksApply); widens `reach` to them.  Bilinear
// needs the packed fractions (0 where the right neighbour is not taken).
void fillSampleBlocks(RowSampleTables& t, int64_t count, int64_t n, int64_t srcCh, bool linear);

// The windows of sixteen elements for the AVX-512 row, 64 control bytes
// each: `chunks` 1 reads 64 bytes of the row and 64 of the row below and
// permutes them together (bytes 0-15 the samples, 16-31 their right
// neighbours, 32-63 the same from the row below); `chunks` 2 reads 128 bytes
// of each row and permutes each (bytes 0-31 of the controls); 0 reads
// nothing; -1: wider than 128 bytes, read one by one.
void fillSampleWindows16(RowSampleTables& t, int64_t count, bool linear);

}  // namespace tessel
