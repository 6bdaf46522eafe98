// The shared body of the wide direct members (ConvWideRows.h).  Included,
// inside its own namespace, by the three kernel files after each has defined
// `struct Isa`:
//
//   V, lanes (L), width (W),        the vector type, the form's lane
//   replicas                        chains, the output channels a vector
//                                   holds, and how often the row copies
//                                   hold each input value (so `input` is
//                                   one load; above 1 a pixel's channels
//                                   are stored by lane chain, c mod L
//                                   first, so a chain reads whole cache
//                                   lines)
//   input(p)                        the input value at p in every lane
//   weights(p)                      W weights
//   start(), next(acc, w, x)        a lane chain's start value and step
//                                   (the first step from start() gives
//                                   the chain's first term exactly)
//   finish(acc, padded)             the chain's end (padded: it ran past
//                                   the window)
//   tree(l)                         the form's lane tree over l[0 .. L-1]
//   store(dst, sum, bias, channels, paired, code)
//                                   + bias and the activation routine
//
// It includes nothing: the including file has included <cstring>,
// <cstdint>, <cstdlib>, <new>, <vector>, <type_traits>, ConvWideRows.h,
// ConvPairRule.h, ConvInputRows.h and Layer.h before.

constexpr int64_t kNoRow = INT64_MIN;

// The twelve sums (P pixels x G channel groups, pixel-major) of one block:
// each lane chain runs over all its positions with P x G accumulators,
// each input value loaded once for the G groups and each weight vector
// once for the P pixels; the chain ends are kept until the tree.
template <int P, int G>
inline void blockSums(Isa::V* sums, const float* const* at, const int32_t* chainStart, const uint8_t* chainPadded,
                      int64_t xOffset, int64_t pixelStep, const float* w) {
  using V = Isa::V;
  constexpr int L = Isa::lanes, W = Isa::width;
  V ends[L][P * G];
  for (int lane = 0; lane < L; ++lane) {
    const float* const* a = at + chainStart[lane];
    const int32_t n = chainStart[lane + 1] - chainStart[lane];
    const float* wl = w + int64_t{chainStart[lane]} * G * W;
    V acc[P * G];
#pragma GCC unroll 12
    for (int i = 0; i < P * G; ++i) acc[i] = Isa::start();
#pragma GCC unroll 4
    for (int32_t s = 0; s < n; ++s) {
      const float* ws = wl + int64_t{s} * G * W;
      const float* src = a[s] + xOffset;
      if constexpr (G > P) {
        // Few pixels: their inputs stay in registers, one weight vector at
        // a time.
        V x[P];
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p) x[p] = Isa::input(src + p * pixelStep);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const V wv = Isa::weights(ws + g * W);
#pragma GCC unroll 4
          for (int p = 0; p < P; ++p) acc[p * G + g] = Isa::next(acc[p * G + g], wv, x[p]);
        }
      } else {
        V wv[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) wv[g] = Isa::weights(ws + g * W);
#pragma GCC unroll 12
        for (int p = 0; p < P; ++p) {
          const V x = Isa::input(src + p * pixelStep);
#pragma GCC unroll 4
          for (int g = 0; g < G; ++g) acc[p * G + g] = Isa::next(acc[p * G + g], wv[g], x);
        }
      }
    }
    const bool padded = chainPadded[lane] != 0;
#pragma GCC unroll 12
    for (int i = 0; i < P * G; ++i) ends[lane][i] = Isa::finish(acc[i], padded);
  }
  for (int i = 0; i < P * G; ++i) {
    V l[L];
    for (int lane = 0; lane < L; ++lane) l[lane] = ends[lane][i];
    sums[i] = Isa::tree(l);
  }
}

template <class In, class Out>
class WideRows {
 public:
  static constexpr int L = Isa::lanes;
  static constexpr int W = Isa::width;
  static constexpr int R = Isa::replicas;

  WideRows(const FloatConvolutionJob& job, const float* packs)
      : j_(job), packs_(packs), out_(static_cast<Out*>(job.output)), cin_(job.inputChannels) {
    k_ = 9 * cin_;
    perLane_ = (cin_ + L - 1) / L;
    pixelFloats_ = R == 1 ? cin_ : int64_t{L} * perLane_ * R;
    // Lane chain i holds positions i, i + L, ... below the window; the
    // 256-bit chains all run ceil(k / 8) steps, the last past the window
    // where the chain is short.
    const int32_t runs = (k_ + L - 1) / L;
    chainStart_[0] = 0;
    for (int i = 0; i < L; ++i) {
      const int32_t n = (k_ - i + L - 1) / L;
      chainStart_[i + 1] = chainStart_[i] + n;
      chainPadded_[i] = n < runs ? 1 : 0;
    }
    // Window position q = (ky x 3 + kx) x cin + c, in chain order.
    tapRow_.resize(static_cast<size_t>(k_));
    tapOffset_.resize(static_cast<size_t>(k_));
    for (int i = 0; i < L; ++i)
      for (int32_t q = i, n = chainStart_[i]; q < k_; q += L, ++n) {
        const int32_t tap = q / cin_, c = q % cin_;
        tapRow_[static_cast<size_t>(n)] = static_cast<uint8_t>(tap / 3);
        tapOffset_[static_cast<size_t>(n)] = int64_t{tap % 3} * pixelFloats_ + channelAt(c);
      }
    at_.resize(static_cast<size_t>(k_));
    // Row copies: column u holds input column u - padX (zeros outside the
    // image), enough columns for whole blocks of the widest block.
    const int32_t w = j_.outputWidth;
    const int64_t blocks = (int64_t{w} + kWideAccumulators - 1) / kWideAccumulators * kWideAccumulators;
    columns_ = (blocks - 1) * j_.strideX + 3;
    slotFloats_ = (columns_ * pixelFloats_ + 15) / 16 * 16;
    store_ = static_cast<float*>(std::aligned_alloc(64, sizeof(float) * static_cast<size_t>(slotFloats_ * 4)));
    if (!store_) throw std::bad_alloc();
    std::memset(store_ + 3 * slotFloats_, 0, sizeof(float) * static_cast<size_t>(slotFloats_));
    for (int64_t& t : tags_) t = kNoRow;
    if (L == 8) paired_ = pairedColumns3x3(j_);
  }
  ~WideRows() { std::free(store_); }
  WideRows(const WideRows&) = delete;
  WideRows& operator=(const WideRows&) = delete;

  void row(int32_t y) {
    const int64_t iy0 = int64_t{y} * j_.strideY - j_.padY;
    const float* rows[3];
    for (int ky = 0; ky < 3; ++ky) rows[ky] = rowCopy(iy0 + ky, iy0);
    prefetchInputRows(j_, iy0 + 3, j_.strideY, sizeof(In));
    for (int32_t n = 0; n < k_; ++n)
      at_[static_cast<size_t>(n)] = rows[tapRow_[static_cast<size_t>(n)]] + tapOffset_[static_cast<size_t>(n)];
    const int32_t groups = (j_.outputChannels + W - 1) / W;
    for (int32_t g0 = 0; g0 < groups;) {
      const float* w = packs_ + int64_t{g0} * W * k_;
      switch (wideBlockGroups(groups - g0, L)) {
        case 4:
          blocks<kWideAccumulators / 4, 4>(y, g0, w);
          g0 += 4;
          break;
        case 2:
          blocks<kWideAccumulators / 2, 2>(y, g0, w);
          g0 += 2;
          break;
        default:
          blocks<kWideAccumulators, 1>(y, g0, w);
          g0 += 1;
      }
    }
  }

 private:
  template <int P, int G>
  void blocks(int32_t y, int32_t g0, const float* w) {
    const int32_t width = j_.outputWidth;
    const int64_t pixelStep = j_.strideX * pixelFloats_;
    Out* rowOut = out_ + j_.channelOffset + int64_t{y} * width * j_.destChannels;
    for (int32_t x = 0; x < width; x += P) {
      typename Isa::V sums[P * G];
      blockSums<P, G>(sums, at_.data(), chainStart_, chainPadded_, x * pixelStep, pixelStep, w);
      const int32_t count = width - x < P ? width - x : P;
      for (int32_t p = 0; p < count; ++p) {
        Out* dst = rowOut + int64_t{x + p} * j_.destChannels;
        const bool paired = L == 8 && paired_[static_cast<size_t>(x + p)] != 0;
        for (int g = 0; g < G; ++g) {
          const int32_t c0 = (g0 + g) * W;
          const int32_t channels = j_.outputChannels - c0 < W ? j_.outputChannels - c0 : W;
          Isa::store(dst + c0, sums[p * G + g], j_.packBias + c0, channels, paired, j_.activation);
        }
      }
    }
  }

  // The copy of input row iy (the zero row outside the image), made in a
  // slot that none of the current output row's rows iy0 .. iy0 + 2 holds.
  const float* rowCopy(int64_t iy, int64_t iy0) {
    if (iy < 0 || iy >= j_.inputHeight) return store_ + 3 * slotFloats_;
    for (int s = 0; s < 3; ++s)
      if (tags_[s] == iy) return store_ + s * slotFloats_;
    int s = 0;
    while (tags_[s] >= iy0 && tags_[s] <= iy0 + 2) ++s;
    tags_[s] = iy;
    float* slot = store_ + s * slotFloats_;
    fillRow(slot, iy);
    return slot;
  }

  // Where channel c of a pixel sits in the row copies.
  int64_t channelAt(int32_t c) const { return R == 1 ? c : (int64_t{c % L} * perLane_ + c / L) * R; }

  void fillRow(float* slot, int64_t iy) const {
    const In* in = static_cast<const In*>(j_.input) + iy * j_.inputRowStride;
    const int64_t step = j_.inputPixelStride, pixelFloats = pixelFloats_;
    // Columns first .. end - 1 lie inside the image.
    int64_t first = j_.padX > 0 ? j_.padX : 0;
    int64_t end = int64_t{j_.inputWidth} + j_.padX;
    if (first > columns_) first = columns_;
    if (end > columns_) end = columns_;
    if (end < first) end = first;
    std::memset(slot, 0, sizeof(float) * static_cast<size_t>(first * pixelFloats));
    if constexpr (std::is_same_v<In, float> && R == 1) {
      if (step == cin_ && end > first) {
        std::memcpy(slot + first * pixelFloats, in + (first - j_.padX) * step,
                    sizeof(float) * static_cast<size_t>((end - first) * pixelFloats));
        first = end;
      }
    }
    for (int64_t u = first; u < end; ++u) {
      const In* src = in + (u - j_.padX) * step;
      float* d = slot + u * pixelFloats;
      if constexpr (std::is_same_v<In, float> && R == 1) {
        std::memcpy(d, src, sizeof(float) * static_cast<size_t>(cin_));
      } else {
        if (R > 1 && cin_ % L != 0) std::memset(d, 0, sizeof(float) * static_cast<size_t>(pixelFloats));
        for (int32_t c = 0; c < cin_; ++c) {
          float v;
          if constexpr (std::is_same_v<In, float>)
            v = src[c];
          else
            v = j_.inputOffset[c] + j_.inputStep[c] * static_cast<float>(src[c]);
          float* at = d + channelAt(c);
          for (int r = 0; r < R; ++r) at[r] = v;
        }
      }
    }
    std::memset(slot + end * pixelFloats, 0, sizeof(float) * static_cast<size_t>(slotFloats_ - end * pixelFloats));
  }

  const FloatConvolutionJob& j_;
  const float* packs_;
  Out* out_;
  int32_t cin_;
  int32_t k_ = 0;
  int32_t perLane_ = 0;
  int64_t pixelFloats_ = 0;
  int32_t chainStart_[L + 1] = {};
  uint8_t chainPadded_[L] = {};
  std::vector<uint8_t> tapRow_;
  std::vector<int64_t> tapOffset_;
  std::vector<const float*> at_;
  int64_t columns_ = 0, slotFloats_ = 0;
  float* store_ = nullptr;
  int64_t tags_[3] = {};
  std::vector<uint8_t> paired_;
};

template <class In, class Out>
void claimWideRows(const FloatConvolutionJob& job, const float* packs, Layer& layer) {
  WideRows<In, Out> rows(job, packs);
  for (;;) {
    const int32_t y = layer.claimRow();
    if (y >= job.outputHeight) return;
    rows.row(y);
  }
}

inline void runWideRows(const FloatConvolutionJob& job, const float* packs, ConvRowKernel kernel, Layer& layer) {
  using K = ConvRowKernel;
  switch (kernel) {
    case K::Direct: return claimWideRows<float, float>(job, packs, layer);
    case K::DirectToU8: return claimWideRows<float, uint8_t>(job, packs, layer);
    case K::DirectU8In: return claimWideRows<uint8_t, float>(job, packs, layer);
    case K::DirectU8InToU8: return claimWideRows<uint8_t, uint8_t>(job, packs, layer);
    default: return;
  }
}
