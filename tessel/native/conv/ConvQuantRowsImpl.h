// The shared body of the 8-bit rows: 128-bit integer steps (SSE2 only) and
// the row loops of the pointwise and direct rows.  Included into its own
// namespace by ConvQuantRows128.cpp (plain x86-64) and by
// ConvQuantRows256.cpp (after its AVX2 switch), which include the system
// headers, ConvQuantRows.h, ConvQuantSteps.h and Layer.h first.
//
// Every sum is the exact integer: inputs widened to 16 bits unsigned,
// weights sign-extended, multiplied and added in pairs into 32-bit lanes
// (at most 2 x 255 x 127 per pair).  Steps read whole 16-byte runs of a
// zero-padded weight row; the input bytes they meet past the channels
// count nothing, and a pixel whose run would pass the end of the input is
// first copied into a zero-padded buffer (no read after the input's data).

// ---- 16-byte integer steps

struct WideBytes {
  __m128i lo, hi;
};

inline WideBytes widenBytes(const uint8_t* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i z = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(x, z), _mm_unpackhi_epi8(x, z)};
}

// Four 32-bit lanes of partial sums of 16 products.
inline __m128i multiplyAdd16(const WideBytes& x, const int8_t* w) {
  const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(k, k), 8);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(k, k), 8);
  return _mm_add_epi32(_mm_madd_epi16(x.lo, lo), _mm_madd_epi16(x.hi, hi));
}

inline int32_t laneSum(__m128i v) {
  alignas(16) int32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
  return static_cast<int32_t>(static_cast<uint32_t>(l[0]) + static_cast<uint32_t>(l[1]) +
                              static_cast<uint32_t>(l[2]) + static_cast<uint32_t>(l[3]));
}

// The lane sums of a, b, c, d in lanes 0 .. 3.
inline __m128i laneSums4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// The exact sum of `length` (a multiple of 16) products.
inline int32_t exactSum(const uint8_t* a, const int8_t* w, int32_t length) {
  __m128i acc = _mm_setzero_si128();
  for (int32_t i = 0; i < length; i += 16) acc = _mm_add_epi32(acc, multiplyAdd16(widenBytes(a + i), w + i));
  return laneSum(acc);
}

// The four sums of rows w, w + rowLength, ... against one input run.
inline __m128i groupSums(const uint8_t* a, const int8_t* w, int32_t rowLength, int32_t length) {
  __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
  for (int32_t i = 0; i < length; i += 16) {
    const WideBytes x = widenBytes(a + i);
    s0 = _mm_add_epi32(s0, multiplyAdd16(x, w + i));
    s1 = _mm_add_epi32(s1, multiplyAdd16(x, w + rowLength + i));
    s2 = _mm_add_epi32(s2, multiplyAdd16(x, w + 2 * rowLength + i));
    s3 = _mm_add_epi32(s3, multiplyAdd16(x, w + 3 * rowLength + i));
  }
  return laneSums4(s0, s1, s2, s3);
}

// The same for two input runs that share every weight load.
inline void groupSumsPair(const uint8_t* a, const uint8_t* b, const int8_t* w, int32_t rowLength, int32_t length,
                          __m128i& sumsA, __m128i& sumsB) {
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
  for (int32_t i = 0; i < length; i += 16) {
    const WideBytes x = widenBytes(a + i), y = widenBytes(b + i);
    const int8_t* k = w + i;
    a0 = _mm_add_epi32(a0, multiplyAdd16(x, k));
    b0 = _mm_add_epi32(b0, multiplyAdd16(y, k));
    a1 = _mm_add_epi32(a1, multiplyAdd16(x, k + rowLength));
    b1 = _mm_add_epi32(b1, multiplyAdd16(y, k + rowLength));
    a2 = _mm_add_epi32(a2, multiplyAdd16(x, k + 2 * rowLength));
    b2 = _mm_add_epi32(b2, multiplyAdd16(y, k + 2 * rowLength));
    a3 = _mm_add_epi32(a3, multiplyAdd16(x, k + 3 * rowLength));
    b3 = _mm_add_epi32(b3, multiplyAdd16(y, k + 3 * rowLength));
  }
  sumsA = laneSums4(a0, a1, a2, a3);
  sumsB = laneSums4(b0, b1, b2, b3);
}

// Requantisation F on four channels; the four codes go to dst[0 .. 3].
inline void storeF4(uint8_t* dst, __m128i sums, const float* scale, const float* bias, const float* inverseStep) {
  const __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_loadu_ps(scale));
  const __m128 y = _mm_max_ps(_mm_add_ps(p, _mm_loadu_ps(bias)), _mm_setzero_ps());  // NaN gives 0
  // min(255, t) keeps a NaN t, whose conversion packs to 0.
  const __m128 t = _mm_min_ps(_mm_set1_ps(255.0f), _mm_mul_ps(y, _mm_loadu_ps(inverseStep)));
  const __m128i v = _mm_cvtps_epi32(t);
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
  const int32_t word = _mm_cvtsi128_si32(packed);
  std::memcpy(dst, &word, 4);
}

// ---- the job's per-channel pieces

inline uint8_t codeG(const QuantConvolutionJob& j, int32_t o, int32_t sum) {
  return requantizeG(sum, j.weightScale[o], j.floatBias[o], j.activation, j.outputMinimum[o], j.allMinimumsZero,
                     j.outputInverseStep[o]);
}

inline void storeGroupF(const QuantConvolutionJob& j, uint8_t* dst, int32_t o, __m128i sums) {
  storeF4(dst + o, sums, j.weightScale + o, j.floatBias + o, j.outputInverseStep + o);
}

// Input pixels for steps of `length` bytes: in place, or copied into a
// zero-padded slot when the run would pass the end of the input.
class PixelReader {
 public:
  PixelReader(const QuantConvolutionJob& j, int32_t length) : j_(j), length_(length) {}
  const uint8_t* at(int64_t offset, int slot) {
    if (offset + length_ <= j_.inputBytes) return j_.input + offset;
    if (tail_.empty()) tail_.assign(2 * static_cast<size_t>(length_), 0);
    uint8_t* d = tail_.data() + static_cast<size_t>(slot) * static_cast<size_t>(length_);
    std::memcpy(d, j_.input + offset, static_cast<size_t>(j_.inputChannels));
    return d;
  }

 private:
  const QuantConvolutionJob& j_;
  int32_t length_;
  std::vector<uint8_t> tail_;
};

inline uint8_t* outputPixel(const QuantConvolutionJob& j, int64_t y, int64_t x) {
  return static_cast<uint8_t*>(j.output) + j.channelOffset + (y * j.outputWidth + x) * j.destChannels;
}

// ---- pointwise rows, 128-bit form (J: row length built in, 0 any)

template <int32_t JB>
void pointwiseRows128(const QuantConvolutionJob& j, Layer& layer) {
  const int32_t cin = j.inputChannels, cout = j.outputChannels;
  const int32_t J = JB ? JB : j.rowLength;
  const int32_t W = j.outputWidth;
  const bool relu4 = j.activation == 1 && cout % 4 == 0;
  PixelReader reader(j, J);
  for (int32_t y = layer.claimRow(); y < j.outputHeight; y = layer.claimRow()) {
    const int64_t base = static_cast<int64_t>(y) * j.inputRowStride;
    int32_t x = 0;
    if (relu4) {
      for (; x + 1 < W; x += 2) {
        const uint8_t* a = reader.at(base + static_cast<int64_t>(x) * cin, 0);
        const uint8_t* b = reader.at(base + static_cast<int64_t>(x + 1) * cin, 1);
        uint8_t* da = outputPixel(j, y, x);
        uint8_t* db = outputPixel(j, y, x + 1);
        for (int32_t o = 0; o < cout; o += 4) {
          __m128i sa, sb;
          groupSumsPair(a, b, j.weights16 + static_cast<int64_t>(o) * J, J, J, sa, sb);
          storeGroupF(j, da, o, sa);
          storeGroupF(j, db, o, sb);
        }
      }
    }
    for (; x < W; ++x) {
      const uint8_t* a = reader.at(base + static_cast<int64_t>(x) * cin, 0);
      uint8_t* d = outputPixel(j, y, x);
      if (relu4) {
        for (int32_t o = 0; o < cout; o += 4)
          storeGroupF(j, d, o, groupSums(a, j.weights16 + static_cast<int64_t>(o) * J, J, J));
      } else {
        for (int32_t o = 0; o < cout; ++o) d[o] = codeG(j, o, exactSum(a, j.weights16 + static_cast<int64_t>(o) * J, J));
      }
    }
  }
}

// Linear 1x1 into Float32: the code of requantisation G as a float.
inline void pointwiseRowsToF32(const QuantConvolutionJob& j, Layer& layer) {
  const int32_t cin = j.inputChannels, cout = j.outputChannels, J = j.rowLength;
  PixelReader reader(j, J);
  for (int32_t y = layer.claimRow(); y < j.outputHeight; y = layer.claimRow()) {
    const int64_t base = static_cast<int64_t>(y) * j.inputRowStride;
    for (int32_t x = 0; x < j.outputWidth; ++x) {
      const uint8_t* a = reader.at(base + static_cast<int64_t>(x) * cin, 0);
      float* d = static_cast<float*>(j.output) + j.channelOffset +
                 (static_cast<int64_t>(y) * j.outputWidth + x) * j.destChannels;
      for (int32_t o = 0; o < cout; ++o)
        d[o] = static_cast<float>(codeG(j, o, exactSum(a, j.weights16 + static_cast<int64_t>(o) * J, J)));
    }
  }
}

// ---- the window of the 3x3 direct rows: window rows of 3 x cin bytes
// (input channel fastest), row r standing for image row E + r; an entry
// outside the image is its channel's zero code.  The copies use the
// layer's cin.

// n bytes from s to d (different blocks) in 16-byte moves, the last one
// overlapping; no byte outside s[0, n) is read.
inline void copyRun(uint8_t* d, const uint8_t* s, size_t n) {
  if (n < 16) {
    std::memcpy(d, s, n);
    return;
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  if (i < n)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
}

// The window rows above or below the image, written once per step.
inline void fillOutsideWindowRows(const QuantConvolutionJob& j, uint8_t* win, int64_t E, int32_t rows) {
  const int32_t cin = j.inputChannels;
  for (int32_t r = 0; r < rows; ++r)
    if (E + r < 0 || E + r >= j.inputHeight)
      for (int32_t kx = 0; kx < 3; ++kx)
        std::memcpy(win + (3 * r + kx) * cin, j.zeroCodes, static_cast<size_t>(cin));
}

// The window rows inside the image for output column x.
inline void gatherWindowColumn(const QuantConvolutionJob& j, uint8_t* win, int64_t E, int32_t rows, int32_t x) {
  const int32_t cin = j.inputChannels;
  const int64_t G = static_cast<int64_t>(x) * j.strideX - j.padX;
  const int64_t left = std::min<int64_t>(3, std::max<int64_t>(0, -G));
  const int64_t right = std::max<int64_t>(left, std::min<int64_t>(3, j.inputWidth - G));
  for (int32_t r = 0; r < rows; ++r) {
    if (E + r < 0 || E + r >= j.inputHeight) continue;
    uint8_t* d = win + 3 * r * cin;
    for (int64_t kx = 0; kx < left; ++kx) std::memcpy(d + kx * cin, j.zeroCodes, static_cast<size_t>(cin));
    if (right > left)
      copyRun(d + left * cin, j.input + (E + r) * j.inputRowStride + (G + left) * cin,
              static_cast<size_t>((right - left) * cin));
    for (int64_t kx = right; kx < 3; ++kx) std::memcpy(d + kx * cin, j.zeroCodes, static_cast<size_t>(cin));
  }
}

// The fifteen direct members of a form: run.template operator()<V, COUT>()
// for the volume built in (144, 288, 576, 1152; 0 any) and the output
// channels built in (16, 32; 0 any).
template <int32_t V, class Run>
void withDirectOutputs(int32_t outputs, Run& run) {
  switch (outputs) {
    case 16: return run.template operator()<V, 16>();
    case 32: return run.template operator()<V, 32>();
    default: return run.template operator()<V, 0>();
  }
}

template <class Run>
void withDirectMember(int32_t volume, int32_t outputs, Run&& run) {
  switch (volume) {
    case 144: return withDirectOutputs<144>(outputs, run);
    case 288: return withDirectOutputs<288>(outputs, run);
    case 576: return withDirectOutputs<576>(outputs, run);
    case 1152: return withDirectOutputs<1152>(outputs, run);
    default: return withDirectOutputs<0>(outputs, run);
  }
}

// ---- direct 3x3 rows, 128-bit form (V: volume built in, COUT: output
// channels built in; 0 any)

template <int32_t V, int32_t COUT>
void directRows128(const QuantConvolutionJob& j, Layer& layer, int32_t worker) {
  const int32_t cin = V ? V / 9 : j.inputChannels;
  const int32_t cout = COUT ? COUT : j.outputChannels;
  const int32_t rowBytes = 3 * cin;
  const int32_t L16 = V ? (V + 15) / 16 * 16 : j.rowLength;
  const bool relu = j.activation == 1;
  const bool vectorPath = relu && (COUT != 0 || cout % 8 == 0);
  const bool pairing = relu && j.strideY == 1 && (V != 0 || cin % 8 == 0) && (COUT != 0 || cout % 8 == 0);
  const int32_t outH = j.outputHeight;
  uint8_t* win = reinterpret_cast<uint8_t*>((*j.windowBlocks)[static_cast<size_t>(worker)]);

  for (;;) {
    const int64_t n = layer.claimRow();
    const int64_t y = pairing ? 2 * n : n;
    if (y >= outH) return;
    const int32_t rows = pairing && y + 1 < outH ? 2 : 1;
    const int32_t F = 2 + rows;
    const int64_t E = y * j.strideY - j.padY;
    fillOutsideWindowRows(j, win, E, F);

    for (int32_t x = 0; x < j.outputWidth; ++x) {
      gatherWindowColumn(j, win, E, F, x);
      uint8_t* d0 = outputPixel(j, y, x);
      uint8_t* d1 = rows == 2 ? outputPixel(j, y + 1, x) : nullptr;
      if (vectorPath) {
        for (int32_t o = 0; o + 4 <= cout; o += 4) {
          const int8_t* w = j.weights16 + static_cast<int64_t>(o) * L16;
          if (rows == 2) {
            __m128i s0, s1;
            groupSumsPair(win, win + rowBytes, w, L16, L16, s0, s1);
            storeGroupF(j, d0, o, s0);
            storeGroupF(j, d1, o, s1);
          } else {
            storeGroupF(j, d0, o, groupSums(win, w, L16, L16));
          }
        }
      } else {
        for (int32_t o = 0; o < cout; ++o) {
          const int8_t* w = j.weights16 + static_cast<int64_t>(o) * L16;
          d0[o] = codeG(j, o, exactSum(win, w, L16));
          if (rows == 2) d1[o] = codeG(j, o, exactSum(win + rowBytes, w, L16));
        }
      }
    }
  }
}
