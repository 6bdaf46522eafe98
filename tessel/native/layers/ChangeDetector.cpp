/*
 * Measures how far a frame has moved from a reference and lets the threshold for that judgement
 * drift with the data. runUpdate checks the tensors, sets up the run state and one counter and one
 * histogram per worker, then starts the row workers. runRows picks the compareRows instance for
 * the pixel type, layout and mask, and the workers claim rows until none remain. Back on the
 * calling thread, runUpdate sums the workers' results into the level and the histogram, then moves
 * the threshold for the next run.
 */
#include "tessel/native/layers/ChangeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

namespace {

// |f - r| as an integer: exact for bytes; for floats the absolute difference
// truncated, NaN and differences beyond the integer range counting as the
// largest (so they land in the top bin, never outside the histogram).
inline int32_t differenceOf(uint8_t f, uint8_t r) { return std::abs(int32_t{f} - int32_t{r}); }
inline int32_t differenceOf(float f, float r) {
  const float d = std::fabs(f - r);
  // The comparison is false for NaN as well as for large values, so neither reaches the cast,
  // which would be undefined for them. 12.7 counts as 12.
  return d < 2147483648.0f ? static_cast<int32_t>(d) : 2147483647;
}

inline bool isFrame(const Tensor& t) {
  return t.dims() == 3 && t.shape()[0] >= 1 && t.shape()[1] >= 1 && t.shape()[2] == 3 &&
         (t.type() == TensorType::u8 || t.type() == TensorType::f32);
}

}  // namespace

// The value is ignored, and so is any other name. The level and histogram of the last run stay.
void ChangeDetector::setOption(const std::string& name, double) {
  if (name == "reset") threshold_ = 10;
}

Ref<Tensor> ChangeDetector::runUpdate(Ref<Tensor> reference, Ref<Tensor> mask, Ref<Tensor> frame) {
  // A run that throws below leaves the level at 100.
  level_ = 100;
  if (mask && mask->type() == TensorType::f32) throwToHost("ChangeDetector - expected u8 alpha");
  if (!frame || !isFrame(*frame) || !reference || reference->type() != frame->type() ||
      reference->shape() != frame->shape())
    throwToHost("ChangeDetector - frame size mismatch");
  height_ = static_cast<int32_t>(frame->shape()[0]);
  width_ = static_cast<int32_t>(frame->shape()[1]);
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  if (mask && mask->byteSize() < pixels) throwToHost("ChangeDetector - mask size mismatch");

  const size_t workers = static_cast<size_t>(std::max(1, workerPool().workerCount()));
  counters_.assign(workers, 0);
  histograms_.assign(workers, std::array<int32_t, 256>{});
  const TensorData& f = *frame->data();
  // One layout serves both frames, because compareRows applies the same index to each.
  planar_ = f.cpuCurrent() && f.cpuLayout() == LayoutNchw;
  const uint8_t layout = planar_ ? LayoutNchw : LayoutNhwc;
  bytes_ = frame->type() == TensorType::u8;
  channel_ = mode_ == 2 ? 0 : 1;
  // The workers compare against this copy; threshold_ itself moves only after they have finished.
  runThreshold_ = threshold_;
  frame_ = frame->cpuRead(layout);
  reference_ = readInLayout(*reference, layout, scratch_);
  mask_ = mask ? mask->cpuRead<uint8_t>() : nullptr;
  struct Clear {
    ChangeDetector* d;
    // Runs on return and on a throw, so no pointer into the tensors outlives the call.
    ~Clear() { d->frame_ = d->reference_ = nullptr, d->mask_ = nullptr; }
  } clear{this};
  runRowsInParallel();

  double changed = 0;
  for (int32_t c : counters_) changed += c;
  // Edge pixels add 4, so the level can reach 4 rather than 1.
  level_ = (1.0 / static_cast<double>(pixels)) * changed;
  histogram_.fill(0);
  for (const auto& h : histograms_)
    for (size_t i = 0; i < 256; ++i) histogram_[i] += h[i];
  // The threshold follows the first bin whose cumulative count exceeds
  // three quarters of the pixels, plus 10.
  const int64_t t = pixels * 3 / 4;
  // With 100 pixels t is 75. If bin 0 holds 60 and bin 20 holds 40, the count first passes 75 at p
  // = 20, so b is 30 and a threshold of 10 becomes 11. Within 2 of b the threshold rests.
  int64_t cumulative = 0;
  int32_t p = 256;
  for (int32_t i = 0; i < 256; ++i) {
    cumulative += histogram_[static_cast<size_t>(i)];
    if (cumulative > t) {
      p = i;
      break;
    }
  }
  const int32_t b = p + 10;
  if (b > threshold_ + 2)
    ++threshold_;
  else if (b < threshold_ - 2)
    --threshold_;
  return nullptr;
}

template <class T, bool Planar, bool Masked>
void ChangeDetector::compareRows(int32_t workerIndex) {
  const T* f = static_cast<const T*>(frame_);
  const T* r = static_cast<const T*>(reference_);
  const int64_t W = width_, H = height_;
  // For W = 4, H = 2, channel 1 and pixel x = 1, y = 1, the index is 8 + 5 = 13 in planes and 5 *
  // 3 + 1 = 16 interleaved.
  const int64_t step = Planar ? 1 : 3, first = Planar ? channel_ * W * H : channel_;
  std::array<int32_t, 256>& histogram = histograms_[static_cast<size_t>(workerIndex)];
  int32_t n = 0;
  for (int32_t y = claimRow(); y < height_; y = claimRow()) {
    // The rows three above and below are clamped to the mask, while the sideways test is skipped
    // within three columns of either border.
    const uint8_t* above = Masked ? mask_ + std::max<int64_t>(0, y - 3) * W : nullptr;
    const uint8_t* below = Masked ? mask_ + std::min<int64_t>(H - 1, y + 3) * W : nullptr;
    const uint8_t* row = Masked ? mask_ + y * W : nullptr;
    for (int64_t x = 0; x < W; ++x) {
      const int64_t at = first + (y * W + x) * step;
      const int32_t d = differenceOf(f[at], r[at]);
      if (d > runThreshold_) {
        bool edge = false;
        if constexpr (Masked)
          edge = std::abs(int32_t{above[x]} - int32_t{below[x]}) > 32 ||
                 (x >= 3 && x <= W - 4 && std::abs(int32_t{row[x - 3]} - int32_t{row[x + 3]}) > 32);
        n += edge ? 4 : 1;
      }
      ++histogram[static_cast<size_t>(d < 255 ? d : 255)];
    }
  }
  counters_[static_cast<size_t>(workerIndex)] = n;
}

void ChangeDetector::runRows(int32_t workerIndex) {
  // Chosen by branches, not through a table of member pointers: the
  // sanitizer's bounds check of such a table misreads its index.
  const auto byMask = [&](auto sample, auto planar) {
    using T = decltype(sample);
    // The arguments carry only types: sample gives the pixel type, planar a compile-time flag.
    constexpr bool Planar = decltype(planar)::value;
    if (mask_)
      compareRows<T, Planar, true>(workerIndex);
    else
      compareRows<T, Planar, false>(workerIndex);
  };
  const auto byLayout = [&](auto sample) {
    if (planar_)
      byMask(sample, std::true_type{});
    else
      byMask(sample, std::false_type{});
  };
  if (bytes_)
    byLayout(uint8_t{});
  else
    byLayout(float{});
}

}  // namespace tessel
