// The per-pixel work of the eight background fill members (channel order of
// the estimate, frame layout, element type), and the choice of the member.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/layers/BackgroundFill.h"

namespace tessel {

namespace {

// A frame or background value as an integer (Float32 values truncated
// through the conversion helper, so NaN and huge values are defined).
template <class T>
inline int32_t integerOf(T v) {
  if constexpr (std::is_same_v<T, float>)
    return truncToInt32(v);
  else
    return v;
}

inline int64_t distance(int64_t a, int64_t b) { return a < b ? b - a : a - b; }

}  // namespace

template <bool ReverseChannels, bool Planar, class T>
class BackgroundFillOf final : public BackgroundFill {
 public:
  BackgroundFillOf(int32_t width, int32_t height, int32_t stride, int32_t mode)
      : BackgroundFill(width, height, stride, mode, std::is_same_v<T, float> ? TensorType::f32 : TensorType::u8,
                       Planar) {}

  void runRows(int32_t workerIndex) override {
    switch (pass_) {
      case Pass::candidates: findSearchRows(); break;
      case Pass::update: updateRows(workerIndex); break;
      case Pass::search: searchRows(workerIndex); break;
      case Pass::difference: differenceRows(); break;
    }
  }

 private:
  int64_t plane() const { return int64_t{width_} * height_; }
  // Channel k of frame pixel (x, y).
  T frameAt(int64_t x, int64_t y, int64_t k) const {
    const T* f = static_cast<const T*>(frame_);
    if constexpr (Planar)
      return f[k * plane() + y * stride_ + x];
    else
      return f[y * stride_ + 3 * x + k];
  }
  // Element of channel k of pixel (x, y) in the background's layout.
  int64_t backgroundIndex(int64_t x, int64_t y, int64_t k) const {
    if constexpr (Planar)
      return k * plane() + y * width_ + x;
    else
      return (y * width_ + x) * 3 + k;
  }
  T* backgroundAt(int64_t x, int64_t y, int64_t k) const {
    return static_cast<T*>(background_data_) + backgroundIndex(x, y, k);
  }
  // Keeps row y's state and background as they stand, for the search.
  void keepRowBefore(int32_t y) {
    const size_t n = static_cast<size_t>(width_);
    std::memcpy(statesBefore_.data() + static_cast<size_t>(y) * n, &stateAt(0, y), n * sizeof(PixelState));
    T* before = reinterpret_cast<T*>(backgroundBefore_.data());
    for (int64_t k = 0; k < (Planar ? 3 : 1); ++k)
      std::memcpy(before + backgroundIndex(0, y, k), backgroundAt(0, y, k), (Planar ? n : 3 * n) * sizeof(T));
  }
  // The estimate's channel k takes the frame's channel k, or 2 - k when
  // reversed.
  void takeFramePixel(int64_t x, int64_t y) const {
    *backgroundAt(x, y, 0) = frameAt(x, y, ReverseChannels ? 2 : 0);
    *backgroundAt(x, y, 1) = frameAt(x, y, 1);
    *backgroundAt(x, y, 2) = frameAt(x, y, ReverseChannels ? 0 : 2);
  }

  void updateRows(int32_t workerIndex) {
    int32_t changed = 0;
    for (int32_t y = claimRow(); y < height_; y = claimRow()) {
      if (!fillRun_ && keptRows_[static_cast<size_t>(y)]) keepRowBefore(y);
      for (int32_t x = 0; x < width_; ++x) {
        PixelState& s = stateAt(x, y);
        const int32_t f1 = integerOf(frameAt(x, y, 1));
        const uint8_t f1Byte = static_cast<uint8_t>(f1);
        const uint8_t m = maskAt(x, y);
        if (fillRun_) {
          if (forceBackground_ || m == 0) {
            s.value = f1Byte, s.count = 0, s.candidate = 0;
            takeFramePixel(x, y);
          } else {
            s = PixelState{0, 0, 0, 0};
            for (int k = 0; k < 3; ++k) *backgroundAt(x, y, k) = static_cast<T>(128);
          }
          continue;
        }
        if (m != 0) continue;  // foreground: the search pass
        if (s.count == 0) {
          s.count = 1, s.value = f1Byte;
          takeFramePixel(x, y);
          continue;
        }
        const int64_t d = distance(s.value, f1);
        if (d <= 10) {
          if (s.count < 20) ++s.count;
          if (d >= 3) {
            s.value = f1Byte;
            takeFramePixel(x, y);
          }
          if (s.candidateCount != 0) --s.candidateCount;
          continue;
        }
        ++changed;
        if (!neighboursClear(x, y)) continue;
        if (s.candidateCount == 0 || distance(s.candidate, f1) > 10) {
          s.candidate = f1Byte, s.candidateCount = 1;
          continue;
        }
        s.candidate = f1Byte;
        ++s.candidateCount;
        if (s.candidateCount > s.count) {
          const uint8_t oldCount = s.count, oldValue = s.value;
          s.count = s.candidateCount;
          s.candidateCount = oldCount;
          s.candidate = oldValue;
          s.value = f1Byte;
          takeFramePixel(x, y);
        }
      }
    }
    changedCounts_[static_cast<size_t>(workerIndex)] = changed;
  }

  // Foreground pixels of which nothing is known take the rounded average of
  // the known pixels in the strips beside, above and below their known
  // neighbours (a pixel in two strips counted twice).  A pixel that comes
  // before (x, y) in row order is seen as updated, any other as it stood
  // before the run.
  void searchRows(int32_t workerIndex) {
    std::vector<FillRecord>& records = fillRecords_[static_cast<size_t>(workerIndex)];
    const T* backgroundNow = static_cast<const T*>(background_data_);
    const T* backgroundBefore = reinterpret_cast<const T*>(backgroundBefore_.data());
    const PixelState* before = statesBefore_.data();
    const int64_t W = width_;
    for (int32_t y = claimRow(); y < height_; y = claimRow()) {
      if (!searchRows_[static_cast<size_t>(y)]) continue;
      for (int32_t x = 0; x < width_; ++x) {
        if (maskAt(x, y) == 0 || stateAt(x, y).count != 0) continue;
        int32_t sum[3] = {0, 0, 0};
        int32_t k = 0;
        // Rows above as updated, rows below as before; row y itself only in
        // the side strips, as updated left of x and as before right of it.
        const auto strip = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool left) {
          x0 = std::max(x0, 0), y0 = std::max(y0, 0);
          x1 = std::min(x1, width_), y1 = std::min(y1, height_);
          for (int32_t yy = y0; yy < y1; ++yy) {
            const bool updated = yy < y || (yy == y && left);
            const PixelState* row = (updated ? states_ : before) + yy * W;
            const T* background = updated ? backgroundNow : backgroundBefore;
            for (int32_t xx = x0; xx < x1; ++xx) {
              if (row[xx].count == 0) continue;
              for (int c = 0; c < 3; ++c) {
                const T v = background[backgroundIndex(xx, yy, c)];
                if constexpr (std::is_same_v<T, float>)
                  sum[c] = truncToInt32(static_cast<float>(sum[c]) + v);
                else
                  sum[c] += v;
              }
              ++k;
            }
          }
        };
        const int64_t at = y * W + x;
        if (x > 0 && states_[at - 1].count != 0) strip(x - 9, x, y - 2, y + 3, true);
        if (x + 1 < width_ && before[at + 1].count != 0) strip(x + 1, x + 10, y - 2, y + 3, false);
        if (y > 0 && states_[at - W].count != 0) strip(x - 2, x + 3, y - 9, y, false);
        if (y + 1 < height_ && before[at + W].count != 0) strip(x - 2, x + 3, y + 1, y + 10, false);
        if (k == 0) continue;
        // Sums of truncated values may be negative (or INT32_MIN for NaN):
        // 64-bit arithmetic keeps the rounding defined.
        const auto average = [k](int32_t s) {
          return static_cast<uint8_t>((int64_t{s} + k / 2) / k);
        };
        records.push_back(FillRecord{x, y, average(sum[0]), average(sum[1]), average(sum[2])});
      }
    }
  }

  void differenceRows() {
    T* out = static_cast<T*>(difference_data_);
    for (int32_t y = claimRow(); y < height_; y = claimRow()) {
      for (int32_t x = 0; x < width_; ++x) {
        T largest = 0;
        for (int k = 0; k < 3; ++k) {
          T d;
          if constexpr (std::is_same_v<T, float>)
            d = std::fabs(*backgroundAt(x, y, k) - frameAt(x, y, k));
          else
            d = static_cast<T>(std::abs(int32_t{*backgroundAt(x, y, k)} - int32_t{frameAt(x, y, k)}));
          if (k == 0 || d > largest) largest = d;
        }
        out[int64_t{y} * width_ + x] = largest;
      }
    }
  }

  void applyRecord(const FillRecord& r) override {
    PixelState& s = stateAt(r.x, r.y);
    s.value = r.c1, s.count = 1;
    *backgroundAt(r.x, r.y, 0) = static_cast<T>(r.c0);
    *backgroundAt(r.x, r.y, 1) = static_cast<T>(r.c1);
    *backgroundAt(r.x, r.y, 2) = static_cast<T>(r.c2);
  }

  void clearBackground() override { std::memset(background_data_, 0, static_cast<size_t>(plane() * 3) * sizeof(T)); }
};

BackgroundFill* BackgroundFill::create(int32_t width, int32_t height, int32_t stride, int32_t channelOrder,
                                       bool planar, bool isFloat, int32_t mode) {
  if (width < 1 || height < 1) throwToHost("BackgroundFill - bad size");
  const bool reverse = channelOrder == 1;
  using Make = BackgroundFill* (*)(int32_t, int32_t, int32_t, int32_t);
  const auto maker = []<bool R, bool P, class T>() -> Make {
    return [](int32_t w, int32_t h, int32_t s, int32_t m) -> BackgroundFill* {
      return new BackgroundFillOf<R, P, T>(w, h, s, m);
    };
  };
  static const Make kMembers[2][2][2] = {
      {{maker.operator()<false, false, uint8_t>(), maker.operator()<false, false, float>()},
       {maker.operator()<false, true, uint8_t>(), maker.operator()<false, true, float>()}},
      {{maker.operator()<true, false, uint8_t>(), maker.operator()<true, false, float>()},
       {maker.operator()<true, true, uint8_t>(), maker.operator()<true, true, float>()}}};
  return kMembers[reverse][planar][isFloat](width, height, stride, mode);
}

}  // namespace tessel
