// The few-input-channel direct member of the 256-bit form: eight output
// pixels a vector.  Per input row a worker keeps the row's column-phase
// planes (plane (c, r): at j the value of input column j x strideX + r -
// padX of channel c, 0 outside the image), so the window value k of eight
// neighbouring pixels is one load.  Lane i of the packed steps' window
// runs (positions i, i + 8, ...) becomes a chain over whole vectors: the
// first a product, every further one a fused multiply-add; a position past
// the window adds the product of two zeros, which changes nothing but a
// zero's sign, so it is one + 0 after the lane tree (a sum with + 0 on any
// of its terms equals the sum + 0), folded into the bias.  Then + bias and
// the routine the pair rule gives the pixel.  Under the whole-vector codes
// a row runs sixteen pixels a step, each weight load serving two blocks
// (pairSums).  Everything after the target switch uses AVX and
// FMA; the caller checks the processor first.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tessel/native/conv/ConvFewChannelRows.h"
#include "tessel/native/conv/ConvFourSums.h"
#include "tessel/native/conv/ConvInputRows.h"
#include "tessel/native/conv/ConvPairRule.h"
#include "tessel/native/graph/Layer.h"

#pragma GCC push_options
#pragma GCC target("avx,fma")

namespace tessel::fewchannels {
namespace {

constexpr int64_t kNoRow = INT64_MIN;

template <class In, class Out, int Cin>
class FewChannelRows {
 public:
  static constexpr int K = 9 * Cin;
  static constexpr int Runs = (K + 7) / 8;
  static constexpr bool PaddedLanes = Runs * 8 > K;
  // The most channels a sixteen-pixel step takes (four pack blocks).
  static constexpr int kPairChannels = 16;

  explicit FewChannelRows(const FloatConvolutionJob& job) : j_(job), out_(static_cast<Out*>(job.output)) {
    const int32_t w = j_.outputWidth;
    sx_ = j_.strideX;
    // Loads reach x + 7 + 2 / strideX for the last block's x.
    planeLength_ = (w + 7) / 8 * 8 + 8;
    slotFloats_ = int64_t{Cin} * sx_ * planeLength_;
    store_.assign(static_cast<size_t>(slotFloats_ * 4), 0.0f);  // three row slots and the zero rows
    tags_.fill(kNoRow);
    zeroRow_ = store_.data() + 3 * slotFloats_;
    // The pack blocks one after the other, each weight eight times, 32-byte
    // aligned: a multiply-add takes its weight as an aligned memory operand
    // instead of a broadcast (measured about a tenth faster on 3 -> 16 and
    // 3 -> 8; unaligned copies had measured no gain).
    const size_t blockFloats = size_t{32} * Runs;
    broadcastStore_.assign(j_.packs->size() * blockFloats * 8 + 8, 0.0f);
    broadcast_ = broadcastStore_.data() + (8 - reinterpret_cast<uintptr_t>(broadcastStore_.data()) / 4 % 8) % 8;
    float* dst = broadcast_;
    for (const float* block : *j_.packs)
      for (size_t e = 0; e < blockFloats; ++e, dst += 8)
        for (int l = 0; l < 8; ++l) dst[l] = block[e];
    paired_ = pairedColumns3x3(j_);
    const size_t channels = j_.packs->size() * 4;
    biasStore_.assign(channels * 8 + 8, 0.0f);
    biasVectors_ = biasStore_.data() + (8 - reinterpret_cast<uintptr_t>(biasStore_.data()) / 4 % 8) % 8;
    for (size_t c = 0; c < channels; ++c)
      for (int l = 0; l < 8; ++l) biasVectors_[8 * c + l] = biasTerm(j_.packBias[c]);
    treeStore_.assign(size_t{3 * 2 * kPairChannels * 8 + 8}, 0.0f);
    tree_ = reinterpret_cast<__m256*>(treeStore_.data() +
                                      (8 - reinterpret_cast<uintptr_t>(treeStore_.data()) / 4 % 8) % 8);
  }

  void row(int32_t y) {
    const int64_t iy0 = int64_t{y} * j_.strideY - j_.padY;
    const float* rows[3];
    for (int ky = 0; ky < 3; ++ky) rows[ky] = planesOf(iy0 + ky, iy0);
    prefetchInputRows(j_, iy0 + 3, j_.strideY, sizeof(In));
    // Window position k = (ky x 3 + kx) x Cin + c of pixel x sits at x +
    // kx / strideX of plane (c, kx mod strideX) of kernel row ky.
    const float* at[K];
    for (int ky = 0; ky < 3; ++ky)
      for (int kx = 0; kx < 3; ++kx)
        for (int c = 0; c < Cin; ++c)
          at[(ky * 3 + kx) * Cin + c] = rows[ky] + (int64_t{c} * sx_ + kx % sx_) * planeLength_ + kx / sx_;
    switch (vectorActivation()) {
      case ActivationRelu: return blocks<ActivationRelu>(y, at);
      case ActivationLeakyRelu: return blocks<ActivationLeakyRelu>(y, at);
      case ActivationLinear: return blocks<ActivationLinear>(y, at);
      default: return blocks<-1>(y, at);
    }
  }

 private:
  // The code done on whole vectors (a Float32 output under codes 1, 3 and
  // the identity codes), else -1: value by value through storeFour.
  int32_t vectorActivation() const {
    if constexpr (!std::is_same_v<Out, float>) return -1;
    return convsteps::wholeVectorCode(j_.activation);
  }

  // The row's eight-pixel blocks: channels eight at a time (two pack
  // blocks, one transposition, one store per pixel), a last group of four
  // by storeFour's steps.
  template <int32_t code>
  void blocks(int32_t y, const float* const* at) {
    const int32_t w = j_.outputWidth;
    const int32_t groups = static_cast<int32_t>(j_.packs->size());
    int32_t x = 0;
    if constexpr (code >= 0 && std::is_same_v<Out, float>) {
      if (groups >= 2) x = blockPairs<code>(y, at);
    }
    for (; x < w; x += 8) {
      const int32_t count = w - x < 8 ? w - x : 8;
      Out* base = out_ + j_.channelOffset + (int64_t{y} * j_.outputWidth + x) * j_.destChannels;
      int32_t g = 0;
      if constexpr (code >= 0 && std::is_same_v<Out, float>) {
        if (groups % 2 == 1 && groups >= 3) {
          // An odd count of blocks: three at once, so no block runs alone.
          __m256 sums[12];
          groupSums<12>(sums, broadcast_, j_.packBias, at, x);
          storeEight<code>(sums, base, count);
          storeFourVector<code>(sums + 8, base + 8, count);
          g = 3;
        }
        for (; g + 2 <= groups; g += 2) {
          __m256 sums[8];
          groupSums<8>(sums, broadcast_ + size_t{256} * Runs * g, j_.packBias + 4 * g, at, x);
          storeEight<code>(sums, base + 4 * g, count);
        }
      }
      for (; g < groups; ++g) {
        __m256 sums[4];
        groupSums<4>(sums, broadcast_ + size_t{256} * Runs * g, j_.packBias + 4 * g, at, x);
        store(sums, x, count, base + 4 * g);
      }
    }
  }

  // The row's whole pairs of eight-pixel blocks under a whole-vector code:
  // each weight load serves both blocks (pairSums); returns the first
  // column left to the one-block steps.
  template <int32_t code>
  int32_t blockPairs(int32_t y, const float* const* at) {
    const int32_t w = j_.outputWidth;
    const int32_t groups = static_cast<int32_t>(j_.packs->size());
    const int64_t step = j_.destChannels;
    int32_t x = 0;
    for (; x + 16 <= w; x += 16) {
      prefetchOutput(y, x);
      Out* base = out_ + j_.channelOffset + (int64_t{y} * j_.outputWidth + x) * step;
      int32_t g = 0;
      if (groups % 2 == 1 && groups >= 3) {
        __m256 sums[24];
        pairSums<12>(sums, broadcast_, biasVectors_, at, x);
        for (int h = 0; h < 2; ++h) {
          storeEight<code>(sums + 12 * h, base + 8 * h * step, 8);
          storeFourVector<code>(sums + 12 * h + 8, base + 8 * h * step + 8, 8);
        }
        g = 3;
      }
      // Four blocks a step where they remain: each window load then serves
      // sixteen channels.
      for (; g + 4 <= groups; g += 4) {
        __m256 sums[32];
        pairSums<16>(sums, broadcast_ + size_t{256} * Runs * g, biasVectors_ + 32 * g, at, x);
        for (int h = 0; h < 2; ++h)
          for (int e = 0; e < 2; ++e) storeEight<code>(sums + 16 * h + 8 * e, base + 4 * g + 8 * e + 8 * h * step, 8);
      }
      for (; g + 2 <= groups; g += 2) {
        __m256 sums[16];
        pairSums<8>(sums, broadcast_ + size_t{256} * Runs * g, biasVectors_ + 32 * g, at, x);
        for (int h = 0; h < 2; ++h) storeEight<code>(sums + 8 * h, base + 4 * g + 8 * h * step, 8);
      }
    }
    return x;
  }

  // Asks for the output lines of the sixteen pixels kPrefetchPixels after
  // x (in this row or the next) into the second-level cache.  Without it a
  // store that misses holds the stores after it, the lane trees' among
  // them, until its line comes; into the first level the requests measured
  // a few per cent slower on 3 -> 16.
  void prefetchOutput(int32_t y, int32_t x) const {
    static constexpr int32_t kPrefetchPixels = 32;
    const int64_t pixel = int64_t{y} * j_.outputWidth + x + kPrefetchPixels;
    if (pixel + 16 > int64_t{j_.outputHeight} * j_.outputWidth) return;
    const char* line = reinterpret_cast<const char*>(out_ + j_.channelOffset + pixel * j_.destChannels);
    const int64_t bytes = int64_t{16} * j_.destChannels * static_cast<int64_t>(sizeof(Out));
    for (int64_t k = 0; k < bytes; k += 64) prefetchToSecondLevel(line + k);
  }

  // Channels c .. c + 7 (sums[c]: eight pixels) of `count` pixels from dst
  // on, through the vector code.
  template <int32_t code>
  void storeEight(const __m256* r, Out* dst, int32_t count) const {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    __m256 p[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                   _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                   _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                   _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
    const int64_t step = j_.destChannels;
    for (int32_t i = 0; i < count; ++i) {
      __m256 v = p[i];
      if constexpr (code == ActivationRelu) v = _mm256_max_ps(v, _mm256_setzero_ps());
      if constexpr (code == ActivationLeakyRelu) v = _mm256_max_ps(v, _mm256_mul_ps(_mm256_set1_ps(0.1f), v));
      _mm256_storeu_ps(dst + i * step, v);
    }
  }

  // Pixels 4h .. 4h + 3 of four channel vectors, four channels each.  Kept
  // inline: called, its vectors went through memory both ways (a twelfth of
  // the 3 -> 12 layer's profile).
  __attribute__((always_inline)) static void pixelsOfHalf(const __m256* r, int h, __m128* pixels) {
    __m128 v0 = h ? _mm256_extractf128_ps(r[0], 1) : _mm256_castps256_ps128(r[0]);
    __m128 v1 = h ? _mm256_extractf128_ps(r[1], 1) : _mm256_castps256_ps128(r[1]);
    __m128 v2 = h ? _mm256_extractf128_ps(r[2], 1) : _mm256_castps256_ps128(r[2]);
    __m128 v3 = h ? _mm256_extractf128_ps(r[3], 1) : _mm256_castps256_ps128(r[3]);
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    pixels[0] = v0;
    pixels[1] = v1;
    pixels[2] = v2;
    pixels[3] = v3;
  }

  // Channels c .. c + 3 of `count` pixels from dst on, through the vector
  // code.
  template <int32_t code>
  void storeFourVector(const __m256* r, Out* dst, int32_t count) const {
    const int64_t step = j_.destChannels;
    for (int h = 0; h < 2 && 4 * h < count; ++h) {
      __m128 pixels[4];
      pixelsOfHalf(r, h, pixels);
      for (int p = 0; p < 4 && 4 * h + p < count; ++p) {
        __m128 v = pixels[p];
        if constexpr (code == ActivationRelu) v = _mm_max_ps(v, _mm_setzero_ps());
        if constexpr (code == ActivationLeakyRelu) v = _mm_max_ps(v, _mm_mul_ps(_mm_set1_ps(0.1f), v));
        _mm_storeu_ps(dst + (4 * h + p) * step, v);
      }
    }
  }

  // The planes of input row iy (the zero rows outside the image), made in
  // a slot that none of the current output row's rows iy0 .. iy0 + 2 holds.
  const float* planesOf(int64_t iy, int64_t iy0) {
    if (iy < 0 || iy >= j_.inputHeight) return zeroRow_;
    for (int s = 0; s < 3; ++s)
      if (tags_[static_cast<size_t>(s)] == iy) return store_.data() + s * slotFloats_;
    int s = 0;
    while (tags_[static_cast<size_t>(s)] >= iy0 && tags_[static_cast<size_t>(s)] <= iy0 + 2) ++s;
    tags_[static_cast<size_t>(s)] = iy;
    float* slot = store_.data() + s * slotFloats_;
    fillPlanes(slot, iy);
    return slot;
  }

  void fillPlanes(float* slot, int64_t iy) const {
    const In* in = static_cast<const In*>(j_.input) + iy * j_.inputRowStride;
    const int64_t step = j_.inputPixelStride;
    if constexpr (std::is_same_v<In, float> && Cin == 3) {
      if (sx_ == 1 && step == 3) return fillThreePlanes(slot, in);
    }
    for (int c = 0; c < Cin; ++c)
      for (int32_t r = 0; r < sx_; ++r) {
        float* plane = slot + (int64_t{c} * sx_ + r) * planeLength_;
        // Columns inside the image: j from first to end - 1.
        const int64_t shift = int64_t{j_.padX} - r;
        int64_t first = shift > 0 ? (shift + sx_ - 1) / sx_ : 0;
        int64_t end = (int64_t{j_.inputWidth} + shift + sx_ - 1) / sx_;
        if (end > planeLength_) end = planeLength_;
        if (first > end) first = end;
        if (end < 0) end = first = 0;
        int64_t j = 0;
        for (; j < first; ++j) plane[j] = 0.0f;
        const int64_t srcStep = step * sx_;
        if (j < end) {
          const In* src = in + (first * sx_ - shift) * step + c;
          if constexpr (std::is_same_v<In, float>) {
            for (; j < end; ++j, src += srcStep) plane[j] = *src;
          } else {
            const float offset = j_.inputOffset[c], scale = j_.inputStep[c];
            for (; j < end; ++j, src += srcStep) plane[j] = offset + scale * static_cast<float>(*src);
          }
        }
        for (; j < planeLength_; ++j) plane[j] = 0.0f;
      }
  }

  // The planes of a Float32 row of three-channel pixels (stride 1): eight
  // pixels' 24 values are split into the three planes by shuffles, four
  // pixels a 128-bit lane, each value read once; the columns outside the
  // image are 0, as in the general fill.
  void fillThreePlanes(float* slot, const float* in) const {
    float* planes[3] = {slot, slot + planeLength_, slot + 2 * int64_t{planeLength_}};
    const int64_t padX = j_.padX;
    int64_t first = padX > 0 ? padX : 0;
    int64_t end = int64_t{j_.inputWidth} + padX;
    if (end > planeLength_) end = planeLength_;
    if (first > end) first = end;
    if (end < 0) end = first = 0;
    for (float* plane : planes) {
      for (int64_t j = 0; j < first; ++j) plane[j] = 0.0f;
      for (int64_t j = end; j < planeLength_; ++j) plane[j] = 0.0f;
    }
    int64_t j = first;
    for (; j + 8 <= end; j += 8) {
      // Pixels j - padX .. + 3 in the low lanes, + 4 .. + 7 in the high ones:
      // x0 = r0 g0 b0 r1, x1 = g1 b1 r2 g2, x2 = b2 r3 g3 b3.
      const float* src = in + (j - padX) * 3;
      const __m256 x0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(src)), _mm_loadu_ps(src + 12), 1);
      const __m256 x1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(src + 4)), _mm_loadu_ps(src + 16), 1);
      const __m256 x2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(src + 8)), _mm_loadu_ps(src + 20), 1);
      const __m256 r = _mm256_shuffle_ps(x0, _mm256_shuffle_ps(x1, x2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
      const __m256 g = _mm256_shuffle_ps(_mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(0, 0, 1, 1)),
                                         _mm256_shuffle_ps(x1, x2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 b = _mm256_shuffle_ps(_mm256_shuffle_ps(x0, x1, _MM_SHUFFLE(1, 1, 2, 2)),
                                         _mm256_shuffle_ps(x2, x2, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
      _mm256_storeu_ps(planes[0] + j, r);
      _mm256_storeu_ps(planes[1] + j, g);
      _mm256_storeu_ps(planes[2] + j, b);
    }
    for (; j < end; ++j)
      for (int c = 0; c < 3; ++c) planes[c][j] = in[(j - padX) * 3 + c];
  }

  // Lane i's chain result a into the lane tree ((l0 + l1) + (l2 + l3)) +
  // ((l4 + l5) + (l6 + l7)), added as soon as two terms exist: first, pair
  // and left hold the terms waiting, sum gets the tree.  i is a constant
  // wherever it is called (unrolled loops).
  __attribute__((always_inline)) static void addLane(int i, __m256 a, __m256& first, __m256& pair, __m256& left,
                                                     __m256& sum) {
    switch (i & 3) {
      case 0:
      case 2:
        first = a;
        break;
      case 1:
        pair = _mm256_add_ps(first, a);
        break;
      default: {
        const __m256 half = _mm256_add_ps(pair, _mm256_add_ps(first, a));
        if (i == 3)
          left = half;
        else
          sum = _mm256_add_ps(left, half);
      }
    }
  }

  // With positions past the window the packed steps give (T + 0) + b,
  // which equals T + (b + 0) for every T and b (b + 0 only turns -0 into
  // +0): one addition instead of two.
  static float biasTerm(float b) { return PaddedLanes ? b + 0.0f : b; }
  static __m256 biasOf(const float* bias, int c) { return _mm256_set1_ps(biasTerm(bias[c])); }

  // A value the compiler must keep in a register: loaded once, it is not
  // folded into each multiply-add that reads it as a memory operand.
  __attribute__((always_inline)) static __m256 held(__m256 v) {
    asm("" : "+x"(v));
    return v;
  }

  // groupSums for the sixteen pixels from x (two eight-pixel blocks: sums
  // [0, NC) of the first, [NC, 2 NC) of the second), each weight loaded
  // once for both blocks.  The lane's registers (both blocks' window
  // values, a weight, four chains) leave none for the lane tree, so its
  // waiting terms stay in tree_ from one lane to the next: the same
  // operations in the same order, only kept in memory.  The chains of two
  // channels run side by side, run by run; each sum takes its bias (from
  // `biasVectors`, biasTerm eight times a channel) as soon as its tree ends.
  template <int NC>
  void pairSums(__m256* sums, const float* block, const float* biasVectors, const float* const* at, int32_t x) {
    static_assert(NC <= kPairChannels && NC % 2 == 0);
    constexpr int blockFloats = 32 * Runs;
    __m256* const first = tree_;
    __m256* const pair = tree_ + 2 * NC;
    __m256* const left = tree_ + 4 * NC;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      __m256 xs[2][Runs];
#pragma GCC unroll 8
      for (int r = 0; r < Runs; ++r)
        for (int p = 0; p < 2; ++p)
          xs[p][r] = 8 * r + i < K ? held(_mm256_loadu_ps(at[8 * r + i] + x + 8 * p)) : _mm256_setzero_ps();
      // Two channels' chains side by side: a multiply-add waits on the one
      // four places before it rather than two (measured a few per cent on
      // 3 -> 8, 3 -> 12 and 3 -> 16).
#pragma GCC unroll 8
      for (int c0 = 0; c0 < NC; c0 += 2) {
        __m256 a[2][2];
#pragma GCC unroll 8
        for (int r = 0; r < Runs; ++r)
          if (8 * r + i < K) {
#pragma GCC unroll 2
            for (int d = 0; d < 2; ++d) {
              const int c = c0 + d;
              const __m256 w = held(_mm256_load_ps(block + 8 * ((c / 4) * blockFloats + 8 * (c % 4) + i) + 256 * r));
#pragma GCC unroll 2
              for (int p = 0; p < 2; ++p)
                a[d][p] = r == 0 ? _mm256_mul_ps(w, xs[p][0]) : _mm256_fmadd_ps(w, xs[p][r], a[d][p]);
            }
          }
#pragma GCC unroll 2
        for (int d = 0; d < 2; ++d)
#pragma GCC unroll 2
          for (int p = 0; p < 2; ++p) {
            const int k = p * NC + c0 + d;
            // The tree's sum stays in a register until its bias is added:
            // written through sums, which may alias the bias for all the
            // compiler knows, it was stored twice.
            __m256 tree = _mm256_setzero_ps();
            addLane(i, a[d][p], first[k], pair[k], left[k], tree);
            if (i == 7) sums[k] = _mm256_add_ps(tree, _mm256_load_ps(biasVectors + 8 * (c0 + d)));
          }
      }
      // The terms go through tree_ rather than registers.
      asm volatile("" ::: "memory");
    }
  }

  // The channels of NC / 4 pack blocks (from `block`, 4 x Runs x 8 floats
  // each, every one eight times) for the eight pixels from x: lane chains
  // in the order of the lane tree, each window load shared by the NC
  // channels.
  template <int NC>
  static void groupSums(__m256* sums, const float* block, const float* bias, const float* const* at, int32_t x) {
    constexpr int blockFloats = 32 * Runs;
    __m256 left[NC], pair[NC], first[NC];
    auto lane = [&](int i, int c, const __m256* xs) {
      const float* b = block + 8 * ((c / 4) * blockFloats + 8 * (c % 4) + i);
      __m256 a = _mm256_mul_ps(_mm256_load_ps(b), xs[0]);
      for (int r = 1; r < Runs; ++r)
        if (8 * r + i < K) a = _mm256_fmadd_ps(_mm256_load_ps(b + 256 * r), xs[r], a);
      return a;
    };
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      __m256 xs[Runs];
#pragma GCC unroll 8
      for (int r = 0; r < Runs; ++r) xs[r] = 8 * r + i < K ? _mm256_loadu_ps(at[8 * r + i] + x) : _mm256_setzero_ps();
#pragma GCC unroll 12
      for (int c = 0; c < NC; ++c) {
        const __m256 a = lane(i, c, xs);
        addLane(i, a, first[c], pair[c], left[c], sums[c]);
      }
    }
#pragma GCC unroll 12
    for (int c = 0; c < NC; ++c) sums[c] = _mm256_add_ps(sums[c], biasOf(bias, c));
  }

  // Channels 4g .. 4g + 3 of pixels x .. x + count - 1.
  void store(const __m256* sums, int32_t x, int32_t count, Out* base) const {
    for (int h = 0; h < 2; ++h) {
      __m128 pixels[4];
      pixelsOfHalf(sums, h, pixels);
      for (int p = 0; p < 4; ++p) {
        const int32_t px = x + 4 * h + p;
        if (4 * h + p >= count) return;
        Out* dst = base + (4 * h + p) * int64_t{j_.destChannels};
        convsteps::storeFour(dst, pixels[p], j_.activation,
                             paired_[static_cast<size_t>(px)] != 0 ? convsteps::FourSums::Applied : convsteps::FourSums::Packed8);
      }
    }
  }

  const FloatConvolutionJob& j_;
  Out* out_;
  int32_t sx_ = 1;
  int32_t planeLength_ = 0;
  int64_t slotFloats_ = 0;
  std::vector<float> store_;
  std::array<int64_t, 3> tags_{};
  const float* zeroRow_ = nullptr;
  std::vector<uint8_t> paired_;
  // The pack blocks one after the other (the eight-channel step reads its
  // two from one pointer), each weight eight times, from broadcast_ on.
  std::vector<float> broadcastStore_;
  float* broadcast_ = nullptr;
  // pairSums' waiting tree terms (first, pair, left of two blocks of up to
  // kPairChannels channels), 32-byte aligned.
  std::vector<float> treeStore_;
  __m256* tree_ = nullptr;
  // Every output channel's bias term (biasTerm) eight times, 32-byte
  // aligned, from biasVectors_ on: pairSums adds it as a memory operand.
  std::vector<float> biasStore_;
  float* biasVectors_ = nullptr;
};

template <class In, class Out, int Cin>
void claimRows(const FloatConvolutionJob& job, Layer& layer) {
  FewChannelRows<In, Out, Cin> rows(job);
  for (;;) {
    const int32_t y = layer.claimRow();
    if (y >= job.outputHeight) return;
    rows.row(y);
  }
}

template <class In, class Out>
void runFor(const FloatConvolutionJob& job, Layer& layer) {
  switch (job.inputChannels) {
    case 1: return claimRows<In, Out, 1>(job, layer);
    case 2: return claimRows<In, Out, 2>(job, layer);
    case 3: return claimRows<In, Out, 3>(job, layer);
    default: return claimRows<In, Out, 4>(job, layer);
  }
}

}  // namespace
}  // namespace tessel::fewchannels

#pragma GCC pop_options

namespace tessel {

void runFewChannelRows256(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t) {
  using K = ConvRowKernel;
  switch (kernel) {
    case K::Direct: return fewchannels::runFor<float, float>(job, layer);
    case K::DirectToU8: return fewchannels::runFor<float, uint8_t>(job, layer);
    case K::DirectU8In: return fewchannels::runFor<uint8_t, float>(job, layer);
    case K::DirectU8InToU8: return fewchannels::runFor<uint8_t, uint8_t>(job, layer);
    default: return;
  }
}

}  // namespace tessel
