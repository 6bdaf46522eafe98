// The 256-bit deconvolution member (see ConvDeconvRows.h).  Everything
// after the target switch below uses AVX and FMA; callers check the
// processor first.  The headers are included before the switch, so their
// inline code stays plain x86-64.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tessel/native/conv/ConvDeconvRows.h"
#include "tessel/native/conv/ConvFloatSteps.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvInputRows.h"
#include "tessel/native/conv/ConvPairSums.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx,fma")

#include "tessel/native/conv/ConvDeconvSteps256.h"

namespace tessel {

namespace {

// Window rows a window may be read in place by (more are gathered).
constexpr int32_t kDeconvSegmentsMax = 4;

int64_t deconvFloorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The window of one column group: `segments` runs of `segmentLength`
// floats (the window rows, each a whole number of eight-float runs), or
// one run of the whole window.
struct DeconvWindow {
  const float* segment[kDeconvSegmentsMax];
};

// The sums (before the tail) of `windows` windows against four weight
// rows: per window and row the eight-lane chain over the window's runs
// (the first a product, the others fused), the lane tree, + bias.
template <int W>
inline void deconvBlockSums(__m128 (&out)[W], const DeconvWindow (&win)[W], int32_t segments, int32_t segmentRuns,
                            const float* const (&rows)[4], const float* bias) {
  if (segmentRuns == 0) {
    for (int w = 0; w < W; ++w) out[w] = _mm_loadu_ps(bias);
    return;
  }
  __m256 acc[W][4];
  {
    __m256 x[W];
    for (int w = 0; w < W; ++w) x[w] = _mm256_loadu_ps(win[w].segment[0]);
    for (int r = 0; r < 4; ++r) {
      const __m256 wr = _mm256_loadu_ps(rows[r]);
      for (int w = 0; w < W; ++w) acc[w][r] = _mm256_mul_ps(wr, x[w]);
    }
  }
  int32_t offset = 8;  // into the weight rows
  for (int32_t s = 0; s < segments; ++s) {
    for (int32_t q = s == 0 ? 1 : 0; q < segmentRuns; ++q) {
      __m256 x[W];
      for (int w = 0; w < W; ++w) x[w] = _mm256_loadu_ps(win[w].segment[s] + 8 * q);
      for (int r = 0; r < 4; ++r) {
        const __m256 wr = _mm256_loadu_ps(rows[r] + offset);
        for (int w = 0; w < W; ++w) acc[w][r] = _mm256_fmadd_ps(wr, x[w], acc[w][r]);
      }
      offset += 8;
    }
  }
  // The bias is read only now: held through the chains it took one of the
  // sixteen registers that twelve chains, three input runs and a weight run
  // need, and the compiler made one window's runs memory operands of four
  // multiply-adds each (three more loads a run).
  const __m128 b = _mm_loadu_ps(bias);
  for (int w = 0; w < W; ++w)
    out[w] = _mm_add_ps(memberSteps256::laneTrees(acc[w][0], acc[w][1], acc[w][2], acc[w][3]), b);
}

template <class Out>
class DeconvRows {
 public:
  DeconvRows(const FloatConvolutionJob& job, int32_t worker)
      : j_(job),
        out_(static_cast<Out*>(job.output)),
        in_(static_cast<const float*>(job.input)),
        cin_(job.inputChannels),
        cout_(job.outputChannels),
        rows_(job.kernelHeight / job.strideY),
        columns_(job.kernelWidth / job.strideX),
        k_(rows_ * columns_ * cin_) {
    gather_[0] = (*job.gatherBlocks)[static_cast<size_t>(worker)];
    gather_[1] = gather_[0] + job.gatherStride;
    const int32_t segmentLength = columns_ * cin_;
    inPlace_ = rows_ <= kDeconvSegmentsMax && segmentLength % 8 == 0 && job.inputPixelStride == cin_;
    segments_ = inPlace_ ? rows_ : 1;
    segmentLength_ = inPlace_ ? segmentLength : k_;
    segmentRuns_ = segmentLength_ / 8;
    tail_ = inPlace_ ? 0 : k_ % 8;
    // The bias of each block of four channels (a short block repeats its
    // last channel), made once: put together in the inner loop, its
    // scalar stores stalled the vector load that read them.
    for (int32_t o0 = 0; o0 < cout_; o0 += 4) {
      const int32_t count = cout_ - o0 < 4 ? cout_ - o0 : 4;
      for (int32_t r = 0; r < 4; ++r) {
        const int32_t o = o0 + (r < count ? r : count - 1);
        blockBias_.push_back(job.bias ? job.bias[o] : 0.0f);
      }
    }
  }

  void row(int32_t y) {
    const int64_t ny = int64_t{y} + j_.padY;
    const int64_t qy = deconvFloorDivide(ny, j_.strideY);
    py_ = static_cast<int32_t>(ny - qy * j_.strideY);
    u_ = qy - rows_ / 2;
    y_ = y;
    rowsInside_ = u_ >= 0 && u_ + rows_ <= j_.inputHeight;
    // The input row the windows take next (strideY output rows on) is asked
    // for into the second-level cache while this row computes.
    if (py_ == 0) prefetchInputRows(j_, u_ + rows_, 1, sizeof(float));
    const int32_t sx = j_.strideX, w = j_.outputWidth;
    const int64_t first = deconvFloorDivide(j_.padX, sx), last = deconvFloorDivide(int64_t{w} - 1 + j_.padX, sx);
    for (int64_t qx = first; qx <= last;) {
      int32_t lo, hi;
      phasesOf(qx, lo, hi);
      // Three whole groups read in place: twelve sums at once.
      if (qx + 2 < last && lo == 0 && hi == sx - 1 && inPlace(qx) && inPlace(qx + 2)) {
        const int64_t groups[3] = {qx, qx + 1, qx + 2};
        groupBlock<3>(groups, 0, sx - 1);
        qx += 3;
        continue;
      }
      if (lo == 0 && hi == sx - 1 && qx + 1 <= last) {
        int32_t lo1, hi1;
        phasesOf(qx + 1, lo1, hi1);
        if (lo1 == 0 && hi1 == sx - 1) {
          const int64_t groups[2] = {qx, qx + 1};
          groupBlock<2>(groups, 0, sx - 1);
          qx += 2;
          continue;
        }
      }
      const int64_t groups[1] = {qx};
      groupBlock<1>(groups, lo, hi);
      ++qx;
    }
  }

 private:
  // The phases lo .. hi of group qx that give pixels inside the row.
  void phasesOf(int64_t qx, int32_t& lo, int32_t& hi) const {
    const int64_t x0 = qx * j_.strideX - j_.padX;
    lo = static_cast<int32_t>(x0 < 0 ? -x0 : 0);
    const int64_t end = int64_t{j_.outputWidth} - x0;  // pixels of the group up to the row's end
    hi = static_cast<int32_t>((end < j_.strideX ? end : j_.strideX) - 1);
  }

  // True when the window of group qx is read in place: it lies inside the
  // image and its rows are whole runs of the input's pixels.
  bool inPlace(int64_t qx) const {
    const int64_t i0 = qx - columns_ / 2;
    return inPlace_ && rowsInside_ && i0 >= 0 && i0 + columns_ <= j_.inputWidth;
  }

  // Window of group qx: in place where it can be, else gathered (zeros
  // outside) into gather block `slot` (0 or 1).
  void windowOf(DeconvWindow& win, int64_t qx, int32_t slot) const {
    const int64_t i0 = qx - columns_ / 2;
    if (inPlace(qx)) {
      for (int32_t s = 0; s < rows_; ++s)
        win.segment[s] = in_ + (u_ + s) * j_.inputRowStride + i0 * cin_;
      return;
    }
    float* dst = gather_[slot];
    const int32_t rowFloats = columns_ * cin_;
    for (int32_t s = 0; s < rows_; ++s) {
      float* d = dst + int64_t{s} * rowFloats;
      const int64_t iy = u_ + s;
      for (int32_t i = 0; i < columns_; ++i) {
        const int64_t ix = i0 + i;
        float* p = d + int64_t{i} * cin_;
        if (iy >= 0 && iy < j_.inputHeight && ix >= 0 && ix < j_.inputWidth) {
          const float* src = in_ + iy * j_.inputRowStride + ix * j_.inputPixelStride;
          std::memcpy(p, src, sizeof(float) * static_cast<size_t>(cin_));
        } else {
          std::memset(p, 0, sizeof(float) * static_cast<size_t>(cin_));
        }
      }
      if (inPlace_) win.segment[s] = d;  // segments as the in-place windows have them
    }
    if (!inPlace_) win.segment[0] = dst;  // one run of the whole window
  }

  Out* pixel(int64_t x) const {
    return out_ + j_.channelOffset + (int64_t{y_} * j_.outputWidth + x) * j_.destChannels;
  }

  // Every output of groups `groups` for phases lo .. hi, four channels of
  // a phase at a time.
  template <int W>
  void groupBlock(const int64_t (&groups)[W], int32_t lo, int32_t hi) {
    DeconvWindow win[W] = {};
    for (int w = 0; w < W; ++w) windowOf(win[w], groups[w], w < 2 ? w : 1);  // three only in place
    const int64_t phaseStride = int64_t{cout_} * j_.rowLength;
    // The groups' output pixels, worked out once a phase instead of once a
    // block of four channels and window (the multiplications and the job's
    // fields reloaded beside the stores showed in the profile).
    Out* const rowStart = pixel(0);
    const int64_t pixelStep = j_.destChannels;
    for (int32_t px = lo; px <= hi; ++px) {
      const float* phaseRows = j_.weightRows + (int64_t{py_} * j_.strideX + px) * phaseStride;
      Out* dst[W];
      for (int w = 0; w < W; ++w) dst[w] = rowStart + (groups[w] * j_.strideX + px - j_.padX) * pixelStep;
      for (int32_t o0 = 0; o0 < cout_; o0 += 4) {
        const int32_t count = cout_ - o0 < 4 ? cout_ - o0 : 4;
        const float* rows[4];
        for (int32_t r = 0; r < 4; ++r) {
          const int32_t o = o0 + (r < count ? r : count - 1);  // a short block repeats its last row
          rows[r] = phaseRows + int64_t{o} * j_.rowLength;
        }
        __m128 sums[W];
        deconvBlockSums<W>(sums, win, segments_, segmentRuns_, rows, blockBias_.data() + o0);
        for (int w = 0; w < W; ++w) {
          if (tail_ != 0) {
            alignas(16) float v[4];
            _mm_store_ps(v, sums[w]);
            for (int32_t r = 0; r < count; ++r) v[r] = convsteps::addDotTail(win[w].segment[0], rows[r], k_, v[r]);
            sums[w] = _mm_load_ps(v);
          }
          convsteps::storeFourActivated(dst[w] + o0, sums[w], j_.activation, count);
        }
      }
    }
  }

  const FloatConvolutionJob& j_;
  Out* out_;
  const float* in_;
  int32_t cin_, cout_, rows_, columns_, k_;
  float* gather_[2];
  std::vector<float> blockBias_;  // four per block of four output channels
  bool inPlace_ = false;
  int32_t segments_ = 1, segmentLength_ = 0, segmentRuns_ = 0, tail_ = 0;
  // The current output row.
  int32_t y_ = 0, py_ = 0;
  int64_t u_ = 0;
  bool rowsInside_ = false;
};

}  // namespace

void runDeconvRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t workerIndex) {
  if (kernel == ConvRowKernel::DeconvToU8) {
    DeconvRows<uint8_t> rows(job, workerIndex);
    memberSteps256::claimRows(rows, job, layer);
  } else {
    DeconvRows<float> rows(job, workerIndex);
    memberSteps256::claimRows(rows, job, layer);
  }
}

}  // namespace tessel

#pragma GCC pop_options
