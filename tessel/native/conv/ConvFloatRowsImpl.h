// The shared body of the float convolution rows: work units, output
// placement, the gathering of windows and its fill, the choice of path per
// pixel, the activations.  Included (once, inside its own namespace) by the
// two kernel files, each after it has defined `struct Isa`, which supplies
// the accumulation steps of its vector width:
//
//   lanes                                   4 or 8
//   dot(a, w, length, bias)                 one output value (four-lane or
//                                           eight-wide dot product)
//   packedSums(block, in, runs, K)          four channel sums of one pack block
//   packedPairSums(a, b, block, inA, inB, runs, K)       (lanes 8 only)
//   depthwise4(bias4, block, win, taps, cin)             from the biases
//   depthwise8(low, high, bias8, block, win, taps, cin)  (lanes 8 only)
//   sixteenSums(sums4, pixels, pixelStep, w)             four pixels of 16 channels
//
// Four sums travel as one __m128.  It includes nothing: the including
// file has included the vector headers, ConvFloatRows.h, ConvFourSums.h,
// Layer.h, <cstring> and <cstdint> before.

using convsteps::FourSums;
using convsteps::storeFour;

// Taps i = 0 .. k - 1 at start + i x step that lie inside 0 .. size - 1:
// first .. end - 1, both clamped to 0 .. k (a window wholly outside gives
// first = end).
inline void insideTaps(int64_t start, int32_t step, int32_t k, int32_t size, int32_t& first, int32_t& end) {
  int64_t f = start >= 0 ? 0 : (-start + step - 1) / step;
  int64_t e = start > int64_t{size} - 1 ? 0 : (int64_t{size} - 1 - start) / step + 1;
  if (f > k) f = k;
  if (e > k) e = k;
  if (e < f) e = f;
  first = static_cast<int32_t>(f);
  end = static_cast<int32_t>(e);
}

inline int64_t floorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

template <class In, class Out>
class FloatRows {
 public:
  FloatRows(const FloatConvolutionJob& job, int32_t worker)
      : j_(job),
        out_(static_cast<Out*>(job.output)),
        cin_(job.inputChannels),
        cout_(job.outputChannels) {
    if (job.deconvolution)
      k_ = (job.kernelHeight / job.strideY) * (job.kernelWidth / job.strideX) * cin_;
    else
      k_ = job.kernelHeight * job.kernelWidth * cin_;
    if (job.gatherBlocks && static_cast<size_t>(worker) < job.gatherBlocks->size()) {
      rowA_ = (*job.gatherBlocks)[static_cast<size_t>(worker)];
      rowB_ = rowA_ + job.gatherStride;
      // The floats after the window meet zero weights in the packed steps:
      // keep them zero whatever ran on this block before.
      const int32_t k8 = (k_ + 7) / 8 * 8;
      std::memset(rowA_ + k_, 0, sizeof(float) * static_cast<size_t>(k8 - k_));
      std::memset(rowB_ + k_, 0, sizeof(float) * static_cast<size_t>(k8 - k_));
    }
    if (job.pointwiseBlocks && static_cast<size_t>(worker) < job.pointwiseBlocks->size())
      stage_ = (*job.pointwiseBlocks)[static_cast<size_t>(worker)];
    pairMode_ = Isa::lanes == 8 && job.packWidth == 8 && job.dilationX == 1 && !job.depthwise;
  }

  // ---- pointwise members: 1x1, stride 1, a row of padX + inputWidth +
  // padX pixels; Float32 input read in place.
  void pointwiseRow(int32_t y) {
    const int32_t w = j_.outputWidth;
    if (y < j_.padY || y - j_.padY >= j_.inputHeight) {
      for (int32_t x = 0; x < w; ++x) zeroPixel(pixel(y, x));
      return;
    }
    for (int32_t x = 0; x < j_.padX && x < w; ++x) zeroPixel(pixel(y, x));
    for (int32_t x = j_.padX + j_.inputWidth; x < w; ++x) zeroPixel(pixel(y, x));
    const float* row = static_cast<const float*>(j_.input) + int64_t{y - j_.padY} * j_.inputRowStride;
    const int64_t step = j_.inputPixelStride;
    const int32_t n = j_.inputWidth;
    int32_t x = 0;
    if (j_.packWidth != 0) {
      if constexpr (Isa::lanes == 8) {
        for (; x + 1 < n; x += 2) packedPair(pixel(y, j_.padX + x), pixel(y, j_.padX + x + 1), row + x * step,
                                             row + (x + 1) * step);
      }
      for (; x < n; ++x) packedPixel(pixel(y, j_.padX + x), row + x * step);
      return;
    }
    if constexpr (std::is_same_v<Out, uint8_t>) {
      if (cin_ == 16 && j_.strideX == 1 && j_.destChannels == 1 && cout_ == 1 &&
          j_.activation == ActivationLogitsToAlpha && step == 16) {
        const float biasPlus = j_.packBias[0] + 2.5f;
        for (; x + 4 <= n; x += 4) {
          float sums[4];
          Isa::sixteenSums(sums, row + x * step, step, j_.weightRows);
          Out* dst = pixel(y, j_.padX + x);
          for (int p = 0; p < 4; ++p) dst[p] = convsteps::roundedAlphaByte(sums[p], biasPlus);
        }
      }
    }
    for (; x < n; ++x) {
      const float* px = row + x * step;
      Out* dst = pixel(y, j_.padX + x);
      for (int32_t o = 0; o < cout_; ++o)
        convsteps::storeActivated(dst + o, Isa::dot(px, j_.weightRows + int64_t{o} * j_.rowLength, cin_, j_.packBias[o]),
                                  j_.activation);
    }
  }

  // ---- direct members: any other forward layer.
  void directRow(int32_t y) {
    const int32_t kh = j_.kernelHeight, kw = j_.kernelWidth;
    const int32_t rowFloats = kw * cin_;
    const int64_t y0 = int64_t{y} * j_.strideY - int64_t{j_.dilationY} * j_.padY;
    int32_t top, bottom;
    insideTaps(y0, j_.dilationY, kh, j_.inputHeight, top, bottom);
    fillRows(rowA_, 0, top, rowFloats);
    fillRows(rowA_, bottom, kh, rowFloats);
    if (pairMode_) {
      fillRows(rowB_, 0, top, rowFloats);
      fillRows(rowB_, bottom, kh, rowFloats);
    }
    const bool single = kh * kw == 1;
    const int32_t w = j_.outputWidth;
    for (int32_t x = 0; x < w;) {
      const int64_t x0 = int64_t{x} * j_.strideX - int64_t{j_.dilationX} * j_.padX;
      int32_t left, right;
      insideTaps(x0, j_.dilationX, kw, j_.inputWidth, left, right);
      if constexpr (Isa::lanes == 8) {
        // The pair rule: pixel x has no column left of the image and the
        // last column of pixel x + 1 lies inside the row (and a 1x1 layer's
        // row is inside the image: its outside pixels are zero).
        if (pairMode_ && left == 0 && x + 1 < w && x0 + j_.strideX + kw - 1 < j_.inputWidth &&
            (top < bottom || !single)) {
          gatherWindow(rowA_, y0, x0, top, bottom, 0, kw, kw, j_.dilationY, 1);
          gatherWindow(rowB_, y0, x0 + j_.strideX, top, bottom, 0, kw, kw, j_.dilationY, 1);
          Out* a = pixel(y, x);
          Out* b = pixel(y, x + 1);
          packedPair(a, b, rowA_, rowB_);
          x += 2;
          continue;
        }
      }
      gatherWindow(rowA_, y0, x0, top, bottom, left, right, kw, j_.dilationY, j_.dilationX);
      Out* dst = pixel(y, x);
      if (single && (top == bottom || left == right))
        zeroPixel(dst);  // a 1x1 layer writes 0 where its pixel lies outside
      else
        computePixel(dst, rowA_);
      ++x;
    }
  }

  // ---- deconvolution members: output row y reads input rows u .. u + h' -
  // 1 (u = floor((y + padY) / strideY) - h' / 2) through the phase rows of
  // phase (y + padY) mod strideY; the pixels of one column group share
  // their window.
  void deconvolutionRow(int32_t y) {
    const int32_t rows = j_.kernelHeight / j_.strideY, columns = j_.kernelWidth / j_.strideX;
    const int64_t ny = int64_t{y} + j_.padY;
    const int64_t qy = floorDivide(ny, j_.strideY);
    const int64_t py = ny - qy * j_.strideY;
    const int64_t u = qy - rows / 2;
    int32_t top, bottom;
    insideTaps(u, 1, rows, j_.inputHeight, top, bottom);
    const int32_t rowFloats = columns * cin_;
    fillRows(rowA_, 0, top, rowFloats);
    fillRows(rowA_, bottom, rows, rowFloats);
    int64_t group = INT64_MIN;
    for (int32_t x = 0; x < j_.outputWidth; ++x) {
      const int64_t nx = int64_t{x} + j_.padX;
      const int64_t qx = floorDivide(nx, j_.strideX);
      const int64_t px = nx - qx * j_.strideX;
      if (qx != group) {
        group = qx;
        const int64_t i0 = qx - columns / 2;
        int32_t left, right;
        insideTaps(i0, 1, columns, j_.inputWidth, left, right);
        gatherWindow(rowA_, u, i0, top, bottom, left, right, columns, 1, 1);
      }
      const float* phaseRows = j_.weightRows + (py * j_.strideX + px) * cout_ * int64_t{j_.rowLength};
      Out* dst = pixel(y, x);
      for (int32_t o = 0; o < cout_; ++o)
        convsteps::storeActivated(dst + o, Isa::dot(rowA_, phaseRows + int64_t{o} * j_.rowLength, k_, biasOf(o)),
                                  j_.activation);
    }
  }

 private:
  float biasOf(int32_t o) const { return j_.bias ? j_.bias[o] : 0.0f; }

  Out* pixel(int32_t y, int32_t x) const {
    return out_ + j_.channelOffset + (int64_t{y} * j_.outputWidth + x) * j_.destChannels;
  }

  void zeroPixel(Out* dst) const { std::memset(dst, 0, sizeof(Out) * static_cast<size_t>(cout_)); }

  void fillRows(float* row, int32_t from, int32_t to, int32_t rowFloats) const {
    if (to > from)
      std::memset(row + int64_t{from} * rowFloats, 0, sizeof(float) * static_cast<size_t>(to - from) * rowFloats);
  }

  // `pixels` input pixels, `pixelStep` elements apart, as floats.
  void copyPixels(float* dst, const In* src, int32_t pixels, int64_t pixelStep) const {
    if constexpr (std::is_same_v<In, float>) {
      if (pixelStep == cin_) {
        const int64_t n = int64_t{pixels} * cin_;
        if (n > 64) {
          std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
        } else {
          for (int64_t i = 0; i < n; ++i) dst[i] = src[i];  // short kernel rows: no call
        }
        return;
      }
      for (int32_t p = 0; p < pixels; ++p)
        std::memcpy(dst + int64_t{p} * cin_, src + p * pixelStep, sizeof(float) * static_cast<size_t>(cin_));
    } else {
      const float* offset = j_.inputOffset;
      const float* scale = j_.inputStep;
      for (int32_t p = 0; p < pixels; ++p) {
        const In* s = src + p * pixelStep;
        float* d = dst + int64_t{p} * cin_;
        for (int32_t c = 0; c < cin_; ++c) d[c] = offset[c] + scale[c] * static_cast<float>(s[c]);
      }
    }
  }

  // Kernel rows top .. bottom - 1 of the window whose tap (0, 0) sits at
  // input (y0, x0), taps dy rows and dx columns apart: columns left ..
  // right - 1 copied, the others filled with zeros.
  void gatherWindow(float* dst, int64_t y0, int64_t x0, int32_t top, int32_t bottom, int32_t left, int32_t right,
                    int32_t columns, int32_t dy, int32_t dx) const {
    const In* in = static_cast<const In*>(j_.input);
    const int32_t rowFloats = columns * cin_;
    for (int32_t i = top; i < bottom; ++i) {
      float* d = dst + int64_t{i} * rowFloats;
      if (left > 0) std::memset(d, 0, sizeof(float) * static_cast<size_t>(left) * cin_);
      if (right > left) {
        const In* src = in + (y0 + int64_t{i} * dy) * j_.inputRowStride + (x0 + int64_t{left} * dx) * j_.inputPixelStride;
        copyPixels(d + int64_t{left} * cin_, src, right - left, dx * j_.inputPixelStride);
      }
      if (right < columns) std::memset(d + int64_t{right} * cin_, 0, sizeof(float) * static_cast<size_t>(columns - right) * cin_);
    }
  }

  // The depthwise tap sum of channel c from zero, each product and sum
  // rounded.
  float tapSum(const float* win, int32_t c, int32_t taps) const {
    const float* w = j_.depthwiseWeights + int64_t{c} * taps;
    float s = 0.0f;
    for (int32_t t = 0; t < taps; ++t) s += win[int64_t{t} * cin_ + c] * w[t];
    return s;
  }

  // Each group's four sums, then + its biases, through the packed steps' own
  // activation.
  void packedPixel(Out* dst, const float* in) const {
    const FourSums routine = Isa::lanes == 8 ? FourSums::Packed8 : FourSums::Packed4;
    for (size_t g = 0; g < j_.packs->size(); ++g) {
      const __m128 s = Isa::packedSums((*j_.packs)[g], in, j_.packGroups, k_);
      storeFour(dst + 4 * g, _mm_add_ps(s, _mm_loadu_ps(j_.packBias + 4 * g)), j_.activation, routine);
    }
  }

  // The two-pixel step: biases + sums, applyActivation, pixel a then b.
  void packedPair(Out* a, Out* b, const float* inA, const float* inB) const {
    for (size_t g = 0; g < j_.packs->size(); ++g) {
      __m128 sa, sb;
      Isa::packedPairSums(sa, sb, (*j_.packs)[g], inA, inB, j_.packGroups, k_);
      const __m128 bias = _mm_loadu_ps(j_.packBias + 4 * g);
      storeFour(a + 4 * g, _mm_add_ps(bias, sa), j_.activation, FourSums::Applied);
      storeFour(b + 4 * g, _mm_add_ps(bias, sb), j_.activation, FourSums::Applied);
    }
  }

  // One gathered pixel by the first path that applies.
  void computePixel(Out* dst, const float* win) const {
    const int32_t act = j_.activation;
    if (j_.depthwise) {
      const int32_t taps = j_.kernelHeight * j_.kernelWidth;
      if (j_.pointwiseRows) {
        const int32_t mid = j_.pointwiseInputChannels;
        for (int32_t m = 0; m < mid; ++m) stage_[m] = tapSum(win, m, taps);
        for (int32_t o = 0; o < cout_; ++o)
          convsteps::storeActivated(dst + o, Isa::dot(stage_, j_.pointwiseRows + int64_t{o} * mid, mid, biasOf(o)), act);
        return;
      }
      if constexpr (Isa::lanes == 8) {
        if (j_.packWidth == 8) {
          for (size_t g = 0; g < j_.packs->size(); ++g) {
            __m128 low, high;
            Isa::depthwise8(low, high, j_.packBias + 8 * g, (*j_.packs)[g], win + 8 * g, taps, cin_);
            storeFour(dst + 8 * g, low, act, FourSums::Applied);
            storeFour(dst + 8 * g + 4, high, act, FourSums::Applied);
          }
          return;
        }
      }
      if (j_.packWidth == 4) {
        for (size_t g = 0; g < j_.packs->size(); ++g)
          storeFour(dst + 4 * g, Isa::depthwise4(j_.packBias + 4 * g, (*j_.packs)[g], win + 4 * g, taps, cin_), act,
                    FourSums::Applied);
        return;
      }
      for (int32_t c = 0; c < cin_; ++c) {
        float s = tapSum(win, c, taps);
        if (j_.bias) s = s + j_.bias[c];
        convsteps::storeActivated(dst + c, s, act);
      }
      return;
    }
    if (j_.packWidth != 0) {
      packedPixel(dst, win);
      return;
    }
    for (int32_t o = 0; o < cout_; ++o)
      convsteps::storeActivated(dst + o, Isa::dot(win, j_.weightRows + int64_t{o} * j_.rowLength, k_, biasOf(o)), act);
  }

  const FloatConvolutionJob& j_;
  Out* out_;
  int32_t cin_, cout_;
  int32_t k_ = 0;
  float* rowA_ = nullptr;
  float* rowB_ = nullptr;
  float* stage_ = nullptr;
  bool pairMode_ = false;
};

enum class RowKind { Pointwise, Direct, Deconvolution };

template <class In, class Out, RowKind kind>
void claimRows(const FloatConvolutionJob& job, Layer& layer, int32_t worker) {
  FloatRows<In, Out> rows(job, worker);
  for (;;) {
    const int32_t y = layer.claimRow();
    if (y >= job.outputHeight) return;
    if constexpr (kind == RowKind::Pointwise)
      rows.pointwiseRow(y);
    else if constexpr (kind == RowKind::Deconvolution)
      rows.deconvolutionRow(y);
    else
      rows.directRow(y);
  }
}

inline void runFloatRows(const FloatConvolutionJob& job, ConvRowKernel kernel, Layer& layer, int32_t worker) {
  using K = ConvRowKernel;
  switch (kernel) {
    case K::Pointwise: return claimRows<float, float, RowKind::Pointwise>(job, layer, worker);
    case K::PointwiseToU8: return claimRows<float, uint8_t, RowKind::Pointwise>(job, layer, worker);
    case K::Deconv: return claimRows<float, float, RowKind::Deconvolution>(job, layer, worker);
    case K::DeconvToU8: return claimRows<float, uint8_t, RowKind::Deconvolution>(job, layer, worker);
    case K::DirectU8In: return claimRows<uint8_t, float, RowKind::Direct>(job, layer, worker);
    case K::DirectU8InToU8: return claimRows<uint8_t, uint8_t, RowKind::Direct>(job, layer, worker);
    case K::Direct: return claimRows<float, float, RowKind::Direct>(job, layer, worker);
    case K::DirectToU8: return claimRows<float, uint8_t, RowKind::Direct>(job, layer, worker);
    default: return;
  }
}
