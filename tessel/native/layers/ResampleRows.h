// Row kernels shared by the bilinear resize and the Gaussian extraction.
// Where a layer's sample positions along a row are the same for every row
// it makes and its vertical position is constant along the row, a row of
// samples is: each of the two input rows blended along the row at
// positions tabulated once per run (kept for the next output row that
// reads the same input row), then the two blended rows blended together.
// Every form computes each value as the layers' plain loops do,
// a + (b - a) w with no fused operation, so all forms give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace tessel::resample {

enum class RowForm : int32_t {
  Plain = 0,  // the layers' own per-pixel loops (the oracle)
  Table = 1,  // tabulated positions, blended rows reused, 128-bit steps
  Avx2 = 2,   // the same with 256-bit steps
};

// The widest form the processor, its feature mask and the vector-level cap
// allow: Plain at VectorLevel::Scalar, Avx2 where AVX2 is present and
// unmasked at VectorLevel::Avx, else Table.
RowForm rowForm();

// One axis of a bilinear sample: the two neighbours and the weight of the
// second (each layer has its own rule at the borders).
struct AxisTaps {
  int64_t i0, i1;
  float w;
};

// Calls f(element, channels) with a value of the run's element type (float
// or bytes) and std::integral_constant<int, n> of its channel count (1, 3,
// or 0 for any other): the layers' kernel families.
template <class F>
void forSampleKind(bool floats, int64_t channels, F&& f) {
  const auto byChannels = [&](auto element) {
    if (channels == 1) return f(element, std::integral_constant<int, 1>{});
    if (channels == 3) return f(element, std::integral_constant<int, 3>{});
    return f(element, std::integral_constant<int, 0>{});
  };
  if (floats) return byChannels(float{});
  return byChannels(uint8_t{});
}

// Floats per sample of a blended row: three channels travel in four lanes
// (the fourth holds no value of the result), other counts as they are.
inline int64_t sampleStride(int64_t channels) { return channels == 3 ? 4 : channels; }

// The positions of one row's samples along it: per sample the element
// offsets (pixel x channels) of its two pixels and the weight of the second.
struct ColumnTable {
  std::vector<int64_t> first, second;
  std::vector<float> weight;
  std::vector<float> weight4;  // three channels: each weight four times
  uint32_t startBits = 0;      // the position of sample 0 it was made from
  bool ready = false;
  // Some sample reads one of the row's last three pixels (vector steps may
  // read up to two pixels past a sample's first).
  bool nearRowEnd = false;
  // Every sample's second pixel follows its first, or has weight 0 (bytes
  // may then read the following pixel instead: a + (b - a) 0 is a for any
  // pair of byte values).
  bool nextOrUnweighted = true;

  int64_t count() const { return static_cast<int64_t>(weight.size()); }
  // Clears the table for `samples` samples of `channels` channels, made
  // from start position `start`.
  void reset(int64_t samples, int64_t channels, float start);
  // Sample s reads pixels x0 and x1 with weight w.
  void set(int64_t s, int64_t x0, int64_t x1, float w, int64_t channels, int64_t rowPixels);
};

// The bits of a float (positions are compared bit for bit: -0 is not 0).
uint32_t bitsOf(float v);

// out (sampleStride layout) = a + (b - a) w per sample and channel, from
// one input row, for samples [from, to) (to < 0: to the end; sample from
// at out[0]).  `lastRow`: the row ends the input, so nothing past its last
// pixel is read.  `ahead` (or null): a row fetched into the cache on the
// way, the one the caller reads next.
template <class T>
void blendAlongRow(RowForm form, const T* row, const ColumnTable& table, int64_t channels, bool lastRow, float* out,
                   const T* ahead = nullptr, int64_t from = 0, int64_t to = -1);

// out[i] = top[i] + (bottom[i] - top[i]) w for n floats.
void blendRows(RowForm form, const float* top, const float* bottom, float w, int64_t n, float* out);

// `count` samples of a blended row (sampleStride layout) stored channel
// after channel as T: floats as they are, bytes through convertValue.
template <class T>
void storeSamples(RowForm form, const float* samples, int64_t count, int64_t channels, T* dst);

// A worker's two most recent rows blended along the row, by input row.
class BlendedRows {
 public:
  // Forgets the rows held (a new run or a new table).
  void clear() { index_[0] = index_[1] = -1; }
  // Blended input row y, made by make(y, out) unless held; row `keep`
  // stays held.
  template <class Make>
  const float* row(int64_t y, int64_t keep, int64_t floats, Make&& make) {
    for (int i = 0; i < 2; ++i)
      if (index_[i] == y) return rows_[i].data();
    const int slot = index_[0] == keep ? 1 : 0;
    std::vector<float>& r = rows_[slot];
    if (r.size() < static_cast<size_t>(floats)) r.resize(static_cast<size_t>(floats));
    index_[slot] = -1;
    make(y, r.data());
    index_[slot] = y;
    return r.data();
  }

 private:
  int64_t index_[2] = {-1, -1};
  std::vector<float> rows_[2];
};

// Two input rows blended along the row and together, stored channel after
// channel as T (storeSamples' conversion), without keeping the blended
// rows: output row = blendRows(blendAlongRow(top), blendAlongRow(bottom), w).
// Neither row may be the input's last when table.nearRowEnd.  The next
// output row's two input rows are fetched into the cache on the way.
template <class T>
void blendRowPairAndStore(RowForm form, const T* top, const T* bottom, const ColumnTable& table, int64_t channels,
                          float w, T* dst, const T* nextTop, const T* nextBottom);

namespace avx2 {
// Answers how many samples it stored (the rest is the caller's).
template <class T>
int64_t blendRowPairStore3(const T* top, const T* bottom, const ColumnTable& table, float w, int64_t count, T* dst,
                           const T* nextTop, const T* nextBottom);
template <class T>
void blendAlongRow3(const T* row, const ColumnTable& table, int64_t from, int64_t to, float* out, const T* ahead);
void blendRows(const float* top, const float* bottom, float w, int64_t n, float* out);
template <class T>
void storeSamples3(const float* samples, int64_t count, T* dst);
}  // namespace avx2

}  // namespace tessel::resample
