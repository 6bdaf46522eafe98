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
//   add(a, b)                       a + b (the eight-chain tree's step)
//   store(dst, sum, bias, channels, paired, code)
//                                   + bias and the activation routine
//   withBias(sum, bias, paired),    the eight-channel forms only: + bias
//   storeActivated(dst, v)          as store adds it, and the store of a
//                                   whole activated vector
//
// It includes nothing: the including file has included <algorithm>,
// <cstring>, <cstdint>, <cstdlib>, <new>, <vector>, <type_traits>,
// ConvWideRows.h, ConvPairRule.h, ConvInputRows.h and Layer.h before.

constexpr int64_t kNoRow = INT64_MIN;

// Asks for the lines of `count` pixels' first `bytes` from d (the pixels
// `step` elements apart) into the first-level cache, pixel by pixel (an
// unaligned pixel also for its last line).
template <class T>
inline void prefetchEachPixel(const T* d, int32_t count, int64_t step, int32_t bytes) {
  for (int32_t p = 0; p < count; ++p) {
    const char* at = reinterpret_cast<const char*>(d + p * step);
    for (int32_t b = 0; b < bytes; b += 64) prefetchToFirstLevel(at + b);
    if ((reinterpret_cast<uintptr_t>(at) & 63) != 0) prefetchToFirstLevel(at + bytes - 1);
  }
}

// The same, but pixels that follow each other without a gap as one range,
// each line once.
template <class T>
inline void prefetchPixelLines(const T* d, int32_t count, int64_t step, int32_t bytes) {
  if (step * static_cast<int64_t>(sizeof(T)) != bytes) return prefetchEachPixel(d, count, step, bytes);
  const uintptr_t first = reinterpret_cast<uintptr_t>(d) & ~uintptr_t{63};
  const uintptr_t end = reinterpret_cast<uintptr_t>(d) + static_cast<uintptr_t>(count) * static_cast<uintptr_t>(bytes);
  for (uintptr_t at = first; at < end; at += 64) prefetchToFirstLevel(reinterpret_cast<const void*>(at));
}

// One step of a lane chain for the P x G accumulators of a block: the P
// pixels' input values at src (pixelStep floats apart) times the G weight
// vectors at ws.
template <int P, int G>
inline void chainStep(Isa::V* acc, const float* src, int64_t pixelStep, const float* ws) {
  using V = Isa::V;
  constexpr int W = Isa::width;
  if constexpr (G > P) {
    // Few pixels: their inputs stay in registers, one weight vector at a
    // time.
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

// A run of up to kWideTile neighbouring blocks of four channel groups
// over three pixels (the eight-chain form) in one row: block b's chains
// read its positions' inputs at at[b][n] + xOffset[b] (n: chainStart[i] ..
// chainStart[i + 1] - 1 for chain i).  A chain runs `segment` steps for
// every block of the run before its next steps (the partial sums wait in
// memory, which keeps every value), so the weights of those steps come
// from the first-level cache for all but the first block (a block's
// weights are 36 KiB at 32 input channels, 144 KiB at 128).  Runs of 24
// blocks measured 1 to 3 % faster than runs of 12 at 128 channels and the
// same at 32 (16: half of that gain).
constexpr int32_t kWideTile = 24;
// How far ahead the one-block loop asks for its output lines (blocks):
// two measured better than one and four on the 128-bit form's rows.
constexpr int32_t kOutputAheadBlocks = 2;
constexpr int64_t kWideSegmentBytes = 8 * 1024;
struct BlockRun {
  const int32_t* chainStart;
  const uint8_t* chainPadded;
  int32_t blocks, segment;
  const float* const* at[kWideTile];
  int64_t xOffset[kWideTile];
};

// The twelve sums (P pixels x G channel groups, pixel-major) of each block
// of a run, block b's from sums + b P G: each lane chain with P x G
// accumulators, each input value loaded once for the G groups and each
// weight vector once for the P pixels.  Each addition of the lane tree
// ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)) is made as soon as its
// two terms exist (after chains 1, 3, 5 and 7), so the additions run
// beside the next chain's multiply-adds instead of after all eight chains
// (the tree and each addition's operands are the same).  The last
// addition's results go to `sink` (RunSums or RunWholeVectors).  Out of
// line: one copy a sink, whatever the input and output types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // each end is written by an earlier chain
template <int P, int G, class Sink>
[[gnu::noinline]] void runSums(const Sink& sink, const BlockRun& r, int64_t pixelStep, const float* w) {
  using V = Isa::V;
  constexpr int L = Isa::lanes, W = Isa::width, N = P * G;
  V ends[kWideTile][N], pair[kWideTile][N], half[kWideTile][N], partial[kWideTile][N];
  for (int lane = 0; lane < L; ++lane) {
    const int32_t first = r.chainStart[lane], n = r.chainStart[lane + 1] - first;
    const float* wl = w + int64_t{first} * G * W;
    const bool padded = r.chainPadded[lane] != 0;
    for (int32_t s0 = 0; s0 < n; s0 += r.segment) {
      const int32_t s1 = n - s0 <= r.segment ? n : s0 + r.segment;
      for (int32_t b = 0; b < r.blocks; ++b) {
        V acc[N];
        const float* const* a = r.at[b] + first + s0;
        const int64_t xOffset = r.xOffset[b];
        const float* ws = wl + int64_t{s0} * G * W;
        const int32_t steps = s1 - s0;
        if (s0 == 0) {
#pragma GCC unroll 12
          for (int i = 0; i < N; ++i) acc[i] = Isa::start();
        } else {
#pragma GCC unroll 12
          for (int i = 0; i < N; ++i) acc[i] = partial[b][i];
        }
#pragma GCC unroll 4
        for (int32_t s = 0; s < steps; ++s) chainStep<P, G>(acc, a[s] + xOffset, pixelStep, ws + int64_t{s} * G * W);
        if (s1 < n) {
#pragma GCC unroll 12
          for (int i = 0; i < N; ++i) partial[b][i] = acc[i];
          continue;
        }
#pragma GCC unroll 12
        for (int i = 0; i < N; ++i) acc[i] = Isa::finish(acc[i], padded);
        switch (lane) {
          case 1:
          case 5:
#pragma GCC unroll 12
            for (int i = 0; i < N; ++i) pair[b][i] = Isa::add(ends[b][i], acc[i]);
            break;
          case 3:
#pragma GCC unroll 12
            for (int i = 0; i < N; ++i) half[b][i] = Isa::add(pair[b][i], Isa::add(ends[b][i], acc[i]));
            break;
          case 7:
#pragma GCC unroll 12
            for (int i = 0; i < N; ++i)
              sink.template put<G>(b, i, Isa::add(half[b][i], Isa::add(pair[b][i], Isa::add(ends[b][i], acc[i]))));
            break;
          default:
#pragma GCC unroll 12
            for (int i = 0; i < N; ++i) ends[b][i] = acc[i];
            if (lane == 6) sink.template prefetch<G>(b);
        }
      }
    }
  }
}
#pragma GCC diagnostic pop

// One eight-channel sum on a Float32 output: + bias as the pixel's routine
// adds it (I::withBias) and `code` (ReLU, leaky ReLU or the identity) on the
// whole vector, the steps storeEightSums takes for them.
template <class I, int32_t code>
[[gnu::always_inline]] inline void storeWholeVector(float* dst, typename I::V sum, typename I::V bias,
                                                    bool pairedPixel) {
  I::storeActivated(dst, activateEight<code>(I::withBias(sum, bias, pairedPixel)));
}

// Where runSums puts block b's sum i (pixel i / G, group i mod G): the
// run's sums array, for the store step after the run.
struct RunSums {
  Isa::V* sums;
  int32_t perBlock;
  template <int G>
  void put(int32_t b, int i, Isa::V v) const { sums[b * perBlock + i] = v; }
  template <int G>
  void prefetch(int32_t) const {}
};

// ... or, on a Float32 output whose code storeWholeVectors takes, the
// output itself for the run's first `full` blocks (storeWholeVector), the
// sums array for the rest (a block past the row's end).
template <class I, int32_t code>
struct RunWholeVectors {
  typename I::V* sums;
  int32_t perBlock, full, pixels;  // pixels: a block's
  float* dst;                      // block 0's first pixel, its first group
  int64_t step;                    // floats between pixels
  const float* bias;               // the first group's
  const uint8_t* paired;           // block 0's first pixel's, null where no pixel pairs
  // Asks for the lines block b's sums go to (called as its seventh chain
  // ends, so they arrive while the eighth runs).
  template <int G>
  void prefetch(int32_t b) const {
    if (b >= full) return;
    constexpr int32_t bytes = G * I::width * static_cast<int32_t>(sizeof(float));
    prefetchEachPixel(dst + b * pixels * step, pixels, step, bytes);
  }
  template <int G>
  void put(int32_t b, int i, typename I::V v) const {
    if (b >= full) {
      sums[b * perBlock + i] = v;
      return;
    }
    const int32_t p = b * pixels + i / G, g = i % G;
    const bool pairedPixel = paired != nullptr && paired[p] != 0;
    storeWholeVector<I, code>(dst + p * step + g * I::width, v, I::weights(bias + g * I::width), pairedPixel);
  }
};

// The sums of one block alone (the blocks of six and twelve pixels, and
// every block of the four-chain forms; runs of the six- and twelve-pixel
// blocks measured slower): each lane chain over all its positions, the
// chain ends kept until the tree.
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
    for (int32_t s = 0; s < n; ++s) chainStep<P, G>(acc, a[s] + xOffset, pixelStep, wl + int64_t{s} * G * W);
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

// The sums of a block's first `count` pixels (dst: the first pixel's
// first channel of the block's groups, pixels `step` floats apart) on a
// Float32 output, every group eight channels, through storeWholeVector
// (`paired` null where no pixel pairs).  Out of line, as runSums.
template <class I, int32_t code, int P, int G>
[[gnu::noinline]] void storeWholeVectors(float* dst, int64_t step, const typename I::V* sums, const float* bias,
                              const uint8_t* paired, int32_t count) {
  typename I::V b[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) b[g] = I::weights(bias + g * I::width);
  for (int32_t p = 0; p < count; ++p) {
    const bool pairedPixel = paired != nullptr && paired[p] != 0;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g)
      storeWholeVector<I, code>(dst + p * step + g * I::width, sums[p * G + g], b[g], pairedPixel);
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
    vector_ = vectorActivation();
    planDirectBlocks();
    if (copyLeft_ < copyRight_) atDirect_.resize(static_cast<size_t>(k_));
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
    if (copyLeft_ < copyRight_) {
      // The direct blocks read row iy at column x sx - padX (the zero row
      // at copy column x sx).
      const float* direct[3];
      for (int ky = 0; ky < 3; ++ky) {
        const int64_t iy = iy0 + ky;
        direct[ky] = iy < 0 || iy >= j_.inputHeight
                         ? store_ + 3 * slotFloats_ + int64_t{j_.padX} * cin_
                         : static_cast<const float*>(j_.input) + iy * j_.inputRowStride;
      }
      for (int32_t n = 0; n < k_; ++n)
        atDirect_[static_cast<size_t>(n)] = direct[tapRow_[static_cast<size_t>(n)]] + tapOffset_[static_cast<size_t>(n)];
    }
    const int32_t groups = (j_.outputChannels + W - 1) / W;
    for (int32_t g0 = 0; g0 < groups;) {
      const float* w = packs_ + int64_t{g0} * W * k_;
      const int32_t n = wideBlockGroups(groups - g0, L);
      switch (n) {
        case 4:
          blocks<kWideAccumulators / 4, 4>(y, g0, w);
          break;
        case 2:
          blocks<kWideAccumulators / 2, 2>(y, g0, w);
          break;
        default:
          blocks<kWideAccumulators, 1>(y, g0, w);
      }
      g0 += n;
    }
  }

 private:
  // The code the eight-channel forms store on whole vectors (a Float32
  // output under codes 1, 3 and the identity codes, as storeEightSums
  // does), else -1: each group through Isa::store.
  int32_t vectorActivation() const {
    if (W != 8 || !std::is_same_v<Out, float>) return -1;
    return convsteps::wholeVectorCode(j_.activation);
  }

  // Pixels x .. x + count - 1 of the block's sums, groups g0 .. g0 + G - 1.
  template <int P, int G>
  void storeBlock(Out* rowOut, int32_t x, int32_t count, int32_t g0, const typename Isa::V* sums) const {
    if constexpr (W == 8 && std::is_same_v<Out, float>) {
      // Groups of fewer than eight channels (a last one) go through
      // Isa::store.
      if (wholeVectorGroups<G>(g0)) {
        float* dst = rowOut + int64_t{x} * j_.destChannels + g0 * W;
        const float* bias = j_.packBias + g0 * W;
        const uint8_t* paired = L == 8 ? paired_.data() + x : nullptr;
        return withWholeVectorCode([&](auto code) {
          storeWholeVectors<Isa, decltype(code)::value, P, G>(dst, j_.destChannels, sums, bias, paired, count);
        });
      }
    }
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

  // True where groups g0 .. g0 + G - 1 go out on whole vectors
  // (storeWholeVector): a Float32 output under a code storeWholeVectors
  // takes, all G groups whole.  The runs then store their blocks' sums
  // themselves (measured 3 to 5 % faster at 32 channels than the store
  // step after the run: no round trip of the sums through memory, no call).
  template <int G>
  bool wholeVectorGroups(int32_t g0) const {
    if constexpr (W == 8 && std::is_same_v<Out, float>)
      return vector_ >= 0 && (g0 + G) * W <= j_.outputChannels;
    return false;
  }

  // f(std::integral_constant<int32_t, code>{}) for the layer's whole-vector
  // code (vector_ >= 0).
  template <class F>
  void withWholeVectorCode(F&& f) const {
    switch (vector_) {
      case ActivationRelu:
        return f(std::integral_constant<int32_t, ActivationRelu>{});
      case ActivationLeakyRelu:
        return f(std::integral_constant<int32_t, ActivationLeakyRelu>{});
      default:
        return f(std::integral_constant<int32_t, ActivationLinear>{});
    }
  }

  // runSums with the sums of the run's first `full` blocks stored by
  // RunWholeVectors (dst: the run's first pixel, group g0).
  template <int P, int G>
  void runFused(typename Isa::V* sums, int32_t full, Out* dst, int32_t x0, int32_t g0, const BlockRun& r,
                int64_t pixelStep, const float* w) const {
    if constexpr (W == 8 && std::is_same_v<Out, float>) {
      const float* bias = j_.packBias + g0 * W;
      const uint8_t* paired = L == 8 ? paired_.data() + x0 : nullptr;
      withWholeVectorCode([&](auto code) {
        const RunWholeVectors<Isa, decltype(code)::value> sink{sums, P * G, full, P, dst, j_.destChannels, bias, paired};
        runSums<P, G>(sink, r, pixelStep, w);
      });
    }
  }

  template <int P, int G>
  void blocks(int32_t y, int32_t g0, const float* w) {
    const int32_t width = j_.outputWidth;
    const int64_t pixelStep = j_.strideX * pixelFloats_;
    Out* rowOut = out_ + j_.channelOffset + int64_t{y} * width * j_.destChannels;
    const DirectBlocks d = copyLeft_ < copyRight_ ? direct_[blockShape(P)] : DirectBlocks{};
    // Four groups over three pixels in the eight-chain form: runs of
    // neighbouring blocks, each chain cut into even segments of at most
    // kWideSegmentBytes of weights.  Other blocks one at a time.
    constexpr bool runs = G == 4 && L == 8;
    constexpr int32_t perRun = runs ? kWideTile : 1;
    BlockRun r{chainStart_, chainPadded_, 1, k_, {}, {}};
    if constexpr (runs) {
      const int32_t most = (k_ + L - 1) / L;  // the longest chain's steps
      const int32_t maxSteps = static_cast<int32_t>(kWideSegmentBytes / (int64_t{G} * W * sizeof(float)));
      const int32_t segments = (most + maxSteps - 1) / maxSteps;
      r.segment = (most + segments - 1) / segments;
    }
    for (int32_t x0 = 0; x0 < width; x0 += perRun * P) {
      r.blocks = 0;
      for (int32_t x = x0; x < width && r.blocks < perRun; x += P, ++r.blocks) {
        const bool inside = x >= d.first && x < d.end;
        r.at[r.blocks] = inside ? atDirect_.data() : at_.data();
        r.xOffset[r.blocks] = inside ? (x * int64_t{j_.strideX} - j_.padX) * cin_ : x * pixelStep;
      }
      typename Isa::V sums[perRun * P * G];
      int32_t stored = 0;  // blocks whose sums are in the output already
      if constexpr (runs) {
        if (wholeVectorGroups<G>(g0)) {
          stored = (width - x0) / P < r.blocks ? (width - x0) / P : r.blocks;
          runFused<P, G>(sums, stored, rowOut + int64_t{x0} * j_.destChannels + g0 * W, x0, g0, r, pixelStep, w);
        } else {
          runSums<P, G>(RunSums{sums, P * G}, r, pixelStep, w);
        }
      } else {
        prefetchOutputAhead<P, G>(y, x0, g0);
        blockSums<P, G>(sums, r.at[0], chainStart_, chainPadded_, r.xOffset[0], pixelStep, w);
      }
      for (int32_t b = stored; b < r.blocks; ++b) {
        const int32_t x = x0 + b * P;
        const int32_t count = width - x < P ? width - x : P;
        storeBlock<P, G>(rowOut, x, count, g0, sums + b * P * G);
      }
    }
  }

  // Asks for the output lines of the block kOutputAheadBlocks blocks after
  // the one at x (its groups g0 .. g0 + G - 1; past the row's end, in the
  // next row), so that its stores, which would otherwise wait for lines
  // from memory and hold the stores and chain ends behind them, find them
  // in the first-level cache.
  template <int P, int G>
  void prefetchOutputAhead(int32_t y, int32_t x, int32_t g0) const {
    const int64_t pixel = int64_t{y} * j_.outputWidth + x + kOutputAheadBlocks * P;
    if (pixel + P > int64_t{j_.outputHeight} * j_.outputWidth) return;
    const int32_t channels = std::min(G * W, j_.outputChannels - g0 * W);
    prefetchPixelLines(out_ + j_.channelOffset + pixel * j_.destChannels + g0 * W, P, j_.destChannels,
                       channels * static_cast<int32_t>(sizeof(Out)));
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
    if (copyLeft_ < copyRight_) {
      fillRow(slot, iy, 0, copyLeft_);
      fillRow(slot, iy, copyRight_, columns_);
    } else {
      fillRow(slot, iy, 0, columns_);
    }
    return slot;
  }

  // Where channel c of a pixel sits in the row copies.
  int64_t channelAt(int32_t c) const { return R == 1 ? c : (int64_t{c % L} * perLane_ + c / L) * R; }

  // Columns u0 .. u1 - 1 of the copy of input row iy.
  void fillRow(float* slot, int64_t iy, int64_t u0, int64_t u1) const {
    const In* in = static_cast<const In*>(j_.input) + iy * j_.inputRowStride;
    const int64_t step = j_.inputPixelStride, pixelFloats = pixelFloats_;
    // Columns first .. end - 1 lie inside the image.
    int64_t first = j_.padX > 0 ? j_.padX : 0;
    int64_t end = int64_t{j_.inputWidth} + j_.padX;
    if (first < u0) first = u0;
    if (end < u0) end = u0;
    if (first > u1) first = u1;
    if (end > u1) end = u1;
    if (end < first) end = first;
    std::memset(slot + u0 * pixelFloats, 0, sizeof(float) * static_cast<size_t>((first - u0) * pixelFloats));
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
    const int64_t last = u1 == columns_ ? slotFloats_ : u1 * pixelFloats;
    std::memset(slot + end * pixelFloats, 0, sizeof(float) * static_cast<size_t>(last - end * pixelFloats));
  }

  // The blocks of P pixels that read the input itself (a Float32 input
  // whose pixels hold just the layer's channels, padX >= 0): those whose
  // windows lie inside the image, x = first, first + P, .. below end.  The
  // row copies then hold only the columns the other blocks read.
  struct DirectBlocks {
    int32_t first = 0, end = 0;
  };
  static constexpr int blockShape(int P) { return P == kWideAccumulators ? 0 : P == kWideAccumulators / 2 ? 1 : 2; }

  void planDirectBlocks() {
    if constexpr (std::is_same_v<In, float> && R == 1) {
      if (j_.inputPixelStride != cin_ || j_.padX < 0) return;
      const int64_t sx = j_.strideX, width = j_.outputWidth;
      bool used[3] = {};
      for (int32_t g = 0, groups = (j_.outputChannels + W - 1) / W; g < groups;) {
        const int32_t n = wideBlockGroups(groups - g, L);
        used[blockShape(kWideAccumulators / n)] = true;
        g += n;
      }
      int64_t left = 0, right = columns_;
      for (int shape = 0; shape < 3; ++shape) {
        if (!used[shape]) continue;
        const int64_t P = shape == 0 ? kWideAccumulators : shape == 1 ? kWideAccumulators / 2 : kWideAccumulators / 4;
        // Pixel x reads input columns x sx - padX .. x sx - padX + 2.
        const int64_t lo = (j_.padX + sx - 1) / sx;
        const int64_t first = (lo + P - 1) / P * P;
        const int64_t top = int64_t{j_.inputWidth} - 3 + j_.padX;  // the last pixel's x sx at most this
        const int64_t lastPixel = top < 0 ? -1 : top / sx;
        int64_t end = lastPixel < P - 1 ? 0 : (lastPixel - P + 1) / P * P + P;
        if (end > width) end = (width + P - 1) / P * P;
        if (end <= first) {
          left = right;  // this shape reads the copies everywhere
          break;
        }
        direct_[shape] = {static_cast<int32_t>(first), static_cast<int32_t>(end)};
        left = std::max<int64_t>(left, first > 0 ? (first - 1) * sx + 3 : 0);
        right = std::min<int64_t>(right, end * sx);
      }
      if (left >= right) {
        for (DirectBlocks& d : direct_) d = {};
        return;
      }
      copyLeft_ = left;
      copyRight_ = right;
    }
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
  DirectBlocks direct_[3];
  int64_t copyLeft_ = 0, copyRight_ = 0;  // left < right: copies only below left and from right
  std::vector<const float*> atDirect_;
  float* store_ = nullptr;
  int64_t tags_[3] = {};
  std::vector<uint8_t> paired_;
  int32_t vector_ = -1;  // vectorActivation()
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
