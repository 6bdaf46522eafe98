#include "tessel/native/layers/GaussianExtract.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/LayerOutputs.h"
#include "tessel/native/layers/GaussianExtractRows.h"

namespace tessel {

namespace {

constexpr const char* kBadTransform = "GaussianExtract - bad transform or size";
// Bounds that keep a huge scale or sigma from allocating without limit.
constexpr double kMaxRadius = 1 << 20;
constexpr double kMaxLine = 1 << 26;             // pass-1 samples, intermediate rows
constexpr double kMaxIntermediate = 1ull << 31;  // intermediate elements

// sqrt(p^2 + q^2): squares summed in float, the root in double.
inline double normOf(float p, float q) { return std::sqrt(static_cast<double>(p * p + q * q)); }

}  // namespace

GaussianExtractLayer* GaussianExtractLayer::create(int32_t targetWidth, int32_t targetHeight, float outputScale,
                                                   float sigmaX, float sigmaY, double rotation) {
  return new GaussianExtractLayer(targetWidth, targetHeight, outputScale, sigmaX, sigmaY, rotation);
}

GaussianExtractLayer::GaussianExtractLayer(int32_t targetWidth, int32_t targetHeight, float outputScale,
                                           float sigmaX, float sigmaY, double rotation)
    : targetWidth_(targetWidth),
      targetHeight_(targetHeight),
      outputScale_(outputScale),
      sigmaX_(sigmaX),
      sigmaY_(sigmaY),
      rotation_(rotation) {
  applyTransform(1, 0, 0, 1, 0, 0);
}

GaussianExtractLayer::~GaussianExtractLayer() = default;

void GaussianExtractLayer::buildKernel(std::vector<float>& taps, float& builtFor, float s, float outputScale) {
  if (s == builtFor) return;
  const double whole = std::trunc(static_cast<double>(s)) * 2.5;
  if (!(whole <= kMaxRadius)) throwToHost(kBadTransform);
  int64_t radius = static_cast<int64_t>(std::trunc(whole));
  if (radius < 1) radius = 1;
  const float alpha = static_cast<float>(-0.5 / static_cast<double>(s * s));
  taps.resize(static_cast<size_t>(2 * radius + 1));
  float sum = 0.0f;
  for (int64_t i = -radius; i <= radius; ++i) {
    const float t = static_cast<float>(std::exp(static_cast<double>(static_cast<float>(i * i) * alpha)));
    taps[static_cast<size_t>(i + radius)] = t;
    sum += t;
  }
  const float scale = static_cast<float>(std::sqrt(static_cast<double>(outputScale)) / static_cast<double>(sum));
  for (float& t : taps) t *= scale;
  builtFor = s;
}

void GaussianExtractLayer::applyTransform(float a, float b, float c, float d, float tx, float ty) {
  // Kernels first: a refused sigma leaves everything as it was.
  std::vector<float> k1 = kernel1_, k2 = kernel2_;
  float s1 = sigma1_, s2 = sigma2_;
  const double cd = normOf(c, d);
  buildKernel(k1, s1, sigmaX_ > 0 ? sigmaX_ : static_cast<float>(static_cast<double>(static_cast<float>(normOf(a, b))) * 0.71),
              outputScale_);
  buildKernel(k2, s2, sigmaY_ > 0 ? sigmaY_ : static_cast<float>(static_cast<double>(static_cast<float>(cd)) * 0.71),
              outputScale_);
  kernel1_.swap(k1), kernel2_.swap(k2);
  sigma1_ = s1, sigma2_ = s2;
  a_ = a, b_ = b, c_ = c, d_ = d, tx_ = tx, ty_ = ty;
  cdNorm_ = cd;
  const double v = 1.0 / normOf(b, d), u = 1.0 / normOf(a, c);
  vx_ = static_cast<float>(b * v), vy_ = static_cast<float>(d * v);
  ux_ = static_cast<float>(a * u), uy_ = static_cast<float>(c * u);
}

bool GaussianExtractLayer::transformUsable() const {
  for (float v : {a_, b_, c_, d_, tx_, ty_})
    if (!std::isfinite(v)) return false;
  return !(a_ == 0 && c_ == 0) && !(b_ == 0 && d_ == 0) && targetWidth_ >= 1 && targetHeight_ >= 1;
}

void GaussianExtractLayer::setTransform(float a, float b, float c, float d, float tx, float ty) {
  for (float v : {a, b, c, d, tx, ty})
    if (!std::isfinite(v)) throwToHost(kBadTransform);
  if ((a == 0 && c == 0) || (b == 0 && d == 0) || targetWidth_ < 1 || targetHeight_ < 1) throwToHost(kBadTransform);
  applyTransform(a, b, c, d, tx, ty);
  explicitTransform_ = true;
}

Ref<Tensor> GaussianExtractLayer::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || (input->dims() != 2 && input->dims() != 3)) throwToHost("GaussianExtractLayer::run - invalid image shape");
  const TensorType type = input->type();
  if (type != TensorType::f32 && type != TensorType::u8) throwToHost("GaussianExtractLayer - expected Float32 or UInt8");
  const Shape& s = input->shape();
  const int64_t H = s[0], W = s[1], C = input->dims() == 3 ? s[2] : 1;
  const int64_t tw = targetWidth_, th = targetHeight_;

  if ((sigmaX_ < 0 || sigmaY_ < 0) && tw > 0 && th > 0 && !explicitTransform_) {
    const double phi = -rotation_;
    const double m = static_cast<double>(W) / static_cast<double>(tw), o = static_cast<double>(H) / static_cast<double>(th);
    const float a = static_cast<float>(std::cos(phi) * m), b = static_cast<float>(std::sin(phi) * m);
    const float c = static_cast<float>(-std::sin(phi) * o), d = static_cast<float>(std::cos(phi) * o);
    const float halfW = static_cast<float>(W / 2), halfH = static_cast<float>(H / 2);
    const float halfTw = static_cast<float>(tw / 2), halfTh = static_cast<float>(th / 2);
    const float tx = halfW - (halfTh * b + halfTw * a);
    const float ty = halfH - (halfTh * d + halfTw * c);
    for (float v : {a, b, c, d, tx, ty})
      if (!std::isfinite(v)) throwToHost(kBadTransform);
    if ((a == 0 && c == 0) || (b == 0 && d == 0)) throwToHost(kBadTransform);
    applyTransform(a, b, c, d, tx, ty);
  }
  if (!transformUsable()) throwToHost(kBadTransform);

  const double L = normOf(a_, c_), M = normOf(b_, d_);
  const int64_t r1 = static_cast<int64_t>(kernel1_.size() / 2);
  const double rows = std::trunc(static_cast<double>(th - 1) * M + 1) + static_cast<double>(kernel2_.size());
  const double line = static_cast<double>(2 * r1 + 1) + std::trunc(static_cast<double>(tw - 1) * L);
  if (!(rows <= kMaxLine) || !(line <= kMaxLine) || !(rows * static_cast<double>(tw) * static_cast<double>(C) <= kMaxIntermediate))
    throwToHost(kBadTransform);
  if (static_cast<double>(C) * line > kMaxLine || static_cast<double>(C) * tw * th > kMaxIntermediate)
    throwToHost(kBadTransform);

  beginTiming();
  height_ = H, width_ = W, channels_ = C;
  rows_ = static_cast<int64_t>(rows);
  lineLength_ = static_cast<int64_t>(line);
  floatInput_ = type == TensorType::f32;
  const Shape interShape{tw, rows_, C};
  if (!intermediate_ || intermediate_->shape() != interShape) intermediate_ = new Tensor(TensorType::f32, interShape);
  const Shape outShape = input->dims() == 3 ? Shape{th, tw, C} : Shape{th, tw};
  Ref<Tensor> result = reuseSeparateOutput(output, outShape, TensorType::f32, {input.get()});
  if (C == 0) {
    endTiming();
    return result;
  }
  outputData_ = result->cpuWrite<float>();
  if (H == 0 || W == 0) {  // nothing to sample
    std::memset(outputData_, 0, static_cast<size_t>(result->byteSize()));
    outputData_ = nullptr;
    endTiming();
    return result;
  }
  columnStarts_.resize(static_cast<size_t>(tw));
  for (int64_t j = 0; j < tw; ++j) columnStarts_[static_cast<size_t>(j)] = static_cast<int64_t>(static_cast<double>(j) * L);
  rowStarts_.resize(static_cast<size_t>(th));
  rowFractions_.resize(static_cast<size_t>(th));
  for (int64_t i = 0; i < th; ++i) {
    const float p = static_cast<float>(static_cast<double>(i) * M);
    // A row start that rounding pushes past the last full window is held
    // at it (the window never leaves the intermediate rows).
    const int64_t r0 = static_cast<int64_t>(p);
    rowStarts_[static_cast<size_t>(i)] = std::min(r0, rows_ - static_cast<int64_t>(kernel2_.size()));
    rowFractions_[static_cast<size_t>(i)] = p - static_cast<float>(r0);
  }
  WorkerPool& pool = pool_ ? *pool_ : WorkerPool::global();
  if (lines_.size() < static_cast<size_t>(pool.workerCount())) lines_.resize(static_cast<size_t>(pool.workerCount()));
  form_ = resample::rowForm();
  if (form_ != resample::RowForm::Plain) {
    tabulateLine();
    if (blended_.size() < static_cast<size_t>(pool.workerCount())) blended_.resize(static_cast<size_t>(pool.workerCount()));
    if (linePairs_.size() < static_cast<size_t>(pool.workerCount())) linePairs_.resize(static_cast<size_t>(pool.workerCount()));
    for (resample::BlendedRows& b : blended_) b.clear();
    // Row starts grow with i: the rows whose window and the float after it
    // stay inside a column come first.
    const int64_t taps = static_cast<int64_t>(kernel2_.size());
    vectorRows_ = 0;
    while (vectorRows_ < th && rowStarts_[static_cast<size_t>(vectorRows_)] + taps + 1 < rows_) ++vectorRows_;
  }
  input_ = input->cpuRead<void>();
  intermediateData_ = intermediate_->cpuWrite<float>();
  struct Clear {
    GaussianExtractLayer* layer;
    ~Clear() {
      layer->input_ = nullptr, layer->intermediateData_ = nullptr, layer->outputData_ = nullptr;
      layer->pass_ = 0;
    }
  } clear{this};
  pass_ = 1;
  runParallelOn(pool);
  pass_ = 2;
  runParallelOn(pool);
  endTiming();
  return result;
}

void GaussianExtractLayer::runRows(int32_t workerIndex) {
  resample::forSampleKind(floatInput_, channels_, [&](auto element, auto channels) {
    using T = decltype(element);
    constexpr int fixedChannels = decltype(channels)::value;
    const bool tabled = form_ != resample::RowForm::Plain;
    if (pass_ == 1) {
      if (tabled)
        tabledPassOne<T, fixedChannels>(workerIndex);
      else
        passOneRows<T, fixedChannels>(workerIndex);
    } else if (pass_ == 2) {
      if (tabled)
        tabledPassTwo<fixedChannels>();
      else
        passTwoColumns<fixedChannels>();
    }
  });
}

namespace {

// One axis of a bilinear sample: below 0 (or NaN) the first index, from
// size - 2 on the last, each without a second weight.
using Axis = resample::AxisTaps;

inline Axis axisAt(float coordinate, int64_t size) {
  if (!(coordinate >= 0)) return {0, 0, 0.0f};
  if (static_cast<double>(coordinate) >= static_cast<double>(size - 2)) return {size - 1, size - 1, 0.0f};
  const int64_t i0 = static_cast<int64_t>(coordinate);
  return {i0, i0 + 1, coordinate - static_cast<float>(i0)};
}

}  // namespace

namespace {

// Four values from `p`: the three channels of a pixel and, for all but the
// last pixel of the input, whatever follows (lane 3 is never used).
inline __m128 pixelOf3(const float* p, bool notLast) {
  return notLast ? _mm_loadu_ps(p) : _mm_setr_ps(p[0], p[1], p[2], 0.0f);
}

inline __m128 pixelOf3(const uint8_t* p, bool) {
  const int32_t bytes = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  return _mm_cvtepi32_ps(wide);
}

}  // namespace

namespace {

// Intermediate rows per claim of the tabled pass 1 (blended input rows are
// reused within a band).
constexpr int64_t kBandRows = 16;

}  // namespace

void GaussianExtractLayer::startOfLine(int64_t l, float& X, float& Y) const {
  const int64_t r1 = static_cast<int64_t>(kernel1_.size() / 2), r2 = static_cast<int64_t>(kernel2_.size() / 2);
  X = tx_ - static_cast<float>(r1) * ux_ + static_cast<float>(l - r2) * vx_;
  Y = ty_ - static_cast<float>(r1) * uy_ + static_cast<float>(l - r2) * vy_;
}

// Each lane of the vector steps computes exactly the scalar arithmetic of
// its channel (no fused operations), so every path gives the same bits.
template <class T, int FixedChannels>
void GaussianExtractLayer::plainLine(int64_t l, float* line) const {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  // Three channels are kept four floats apart in the line.
  const int64_t stride = FixedChannels == 3 ? 4 : C;
  const int64_t W = width_, H = height_, n = lineLength_;
  const int64_t lastPixel = W * H - 1;
  const T* in = static_cast<const T*>(input_);
  float X, Y;
  startOfLine(l, X, Y);
  for (int64_t s = 0; s < n; ++s, X += ux_, Y += uy_) {
    const Axis ax = axisAt(X, W), ay = axisAt(Y, H);
    const int64_t q00 = ay.i0 * W + ax.i0, q10 = ay.i0 * W + ax.i1;
    const int64_t q01 = ay.i1 * W + ax.i0, q11 = ay.i1 * W + ax.i1;
    float* dst = line + s * stride;
    if constexpr (FixedChannels == 3) {
      const __m128 v00 = pixelOf3(in + q00 * 3, q00 < lastPixel), v10 = pixelOf3(in + q10 * 3, q10 < lastPixel);
      const __m128 v01 = pixelOf3(in + q01 * 3, q01 < lastPixel), v11 = pixelOf3(in + q11 * 3, q11 < lastPixel);
      const __m128 wx = _mm_set1_ps(ax.w), wy = _mm_set1_ps(ay.w);
      const __m128 top = _mm_add_ps(v00, _mm_mul_ps(_mm_sub_ps(v10, v00), wx));
      const __m128 bottom = _mm_add_ps(v01, _mm_mul_ps(_mm_sub_ps(v11, v01), wx));
      _mm_storeu_ps(dst, _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), wy)));
    } else {
      for (int64_t ch = 0; ch < C; ++ch) {
        const float v00 = static_cast<float>(in[q00 * C + ch]), v10 = static_cast<float>(in[q10 * C + ch]);
        const float v01 = static_cast<float>(in[q01 * C + ch]), v11 = static_cast<float>(in[q11 * C + ch]);
        const float top = v00 + (v10 - v00) * ax.w;
        const float bottom = v01 + (v11 - v01) * ax.w;
        dst[ch] = top + (bottom - top) * ay.w;
      }
    }
  }
}

template <int FixedChannels>
void GaussianExtractLayer::filterLine(const float* line, float* out) const {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t rows = rows_, tw = targetWidth_;
  const int64_t taps = static_cast<int64_t>(kernel1_.size());
  const float* k1 = kernel1_.data();
  const int64_t* starts = columnStarts_.data();
  const int64_t columnStep = rows * C;
  if constexpr (FixedChannels == 3) {
    for (int64_t j = 0; j < tw; ++j) {
      const float* src = line + starts[j] * 4;
      __m128 sum = _mm_setzero_ps();
      for (int64_t k = 0; k < taps; ++k) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(src + k * 4), _mm_set1_ps(k1[k])));
      alignas(16) float v[4];
      _mm_store_ps(v, sum);
      float* dst = out + j * columnStep;
      dst[0] = v[0], dst[1] = v[1], dst[2] = v[2];
    }
  } else if constexpr (FixedChannels == 1) {
    // Four output columns at a time, one lane each.
    int64_t j = 0;
    for (; j + 4 <= tw; j += 4) {
      const float *s0 = line + starts[j], *s1 = line + starts[j + 1], *s2 = line + starts[j + 2],
                  *s3 = line + starts[j + 3];
      __m128 sum = _mm_setzero_ps();
      for (int64_t k = 0; k < taps; ++k)
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_setr_ps(s0[k], s1[k], s2[k], s3[k]), _mm_set1_ps(k1[k])));
      alignas(16) float v[4];
      _mm_store_ps(v, sum);
      for (int64_t q = 0; q < 4; ++q) out[(j + q) * columnStep] = v[q];
    }
    for (; j < tw; ++j) {
      const float* src = line + starts[j];
      float sum = 0.0f;
      for (int64_t k = 0; k < taps; ++k) sum += src[k] * k1[k];
      out[j * columnStep] = sum;
    }
  } else {
    for (int64_t j = 0; j < tw; ++j) {
      const float* src = line + starts[j] * C;
      float* dst = out + j * columnStep;
      for (int64_t ch = 0; ch < C; ++ch) {
        float sum = 0.0f;
        for (int64_t k = 0; k < taps; ++k) sum += src[k * C + ch] * k1[k];
        dst[ch] = sum;
      }
    }
  }
}

template <class T, int FixedChannels>
void GaussianExtractLayer::passOneRows(int32_t workerIndex) {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t stride = FixedChannels == 3 ? 4 : C;
  std::vector<float>& lineStore = lines_[static_cast<size_t>(workerIndex)];
  if (lineStore.size() < static_cast<size_t>(lineLength_ * stride)) lineStore.resize(static_cast<size_t>(lineLength_ * stride));
  float* line = lineStore.data();
  for (int64_t l = claimRow(); l < rows_; l = claimRow()) {
    plainLine<T, FixedChannels>(l, line);
    filterLine<FixedChannels>(line, intermediateData_ + l * C);
  }
}

// The sample positions of line 0; every line starting at the same position
// (bit for bit) whose vertical position stays put along it has the same
// horizontal taps.
void GaussianExtractLayer::tabulateLine() {
  float X, Y;
  startOfLine(0, X, Y);
  lineTable_.reset(lineLength_, channels_, X);
  for (int64_t s = 0; s < lineLength_; ++s, X += ux_) {
    const Axis a = axisAt(X, width_);
    lineTable_.set(s, a.i0, a.i1, a.w, channels_, width_);
  }
}

// A band of three-channel lines whose samples all follow the table, on the
// 256-bit form, in tiles of output columns: each tile's stretch of the two
// blended input rows, its lines and their filtering stay in the first-level
// cache.  Lines go in pairs (the last alone when the band's count is odd).
template <class T>
void GaussianExtractLayer::tiledBand(int32_t workerIndex, int64_t l0, int64_t l1, const resample::AxisTaps* lineTaps) {
  constexpr int64_t kTileColumns = 32;
  const int64_t W = width_, H = height_, tw = targetWidth_;
  const int64_t taps = static_cast<int64_t>(kernel1_.size()), columnStep = rows_ * 3;
  const int64_t* starts = columnStarts_.data();
  const T* in = static_cast<const T*>(input_);
  resample::BlendedRows& blended = blended_[static_cast<size_t>(workerIndex)];
  float* line = lines_[static_cast<size_t>(workerIndex)].data();
  float* pairLine = linePairs_[static_cast<size_t>(workerIndex)].data();
  for (int64_t j0 = 0; j0 < tw; j0 += kTileColumns) {
    const int64_t j1 = std::min(tw, j0 + kTileColumns);
    const int64_t from = starts[j0], to = starts[j1 - 1] + taps, samples = to - from;
    const auto blendInputRow = [&](int64_t y, float* row) {
      resample::blendAlongRow(form_, in + y * W * 3, lineTable_, 3, y == H - 1, row,
                              in + std::min(y + 1, H - 1) * W * 3, from, to);
    };
    blended.clear();
    float* out = intermediateData_ + j0 * columnStep;
    for (int64_t l = l0; l < l1; l += 2) {
      const bool two = l + 1 < l1;
      for (int half = 0; half < (two ? 2 : 1); ++half) {
        const Axis& a = lineTaps[l - l0 + half];
        const float* top = blended.row(a.i0, -1, 4 * samples, blendInputRow);
        const float* bottom = blended.row(a.i1, a.i0, 4 * samples, blendInputRow);
        if (two)
          gaussian::avx2::blendRowsInto(top, bottom, a.w, samples, pairLine + 4 * half);
        else
          resample::blendRows(form_, top, bottom, a.w, 4 * samples, line);
      }
      if (two)
        gaussian::avx2::filterLinePair3(pairLine, starts + j0, kernel1_.data(), taps, j1 - j0, out + l * 3, columnStep,
                                        from);
      else
        gaussian::avx2::filterLine3(line, starts + j0, kernel1_.data(), taps, j1 - j0, out + l * 3, columnStep, from);
    }
  }
  blended.clear();
}

template <class T, int FixedChannels>
void GaussianExtractLayer::tabledPassOne(int32_t workerIndex) {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t W = width_, H = height_;
  const int64_t floats = lineLength_ * resample::sampleStride(C);
  std::vector<float>& lineStore = lines_[static_cast<size_t>(workerIndex)];
  if (lineStore.size() < static_cast<size_t>(floats)) lineStore.resize(static_cast<size_t>(floats));
  float* line = lineStore.data();
  resample::BlendedRows& blended = blended_[static_cast<size_t>(workerIndex)];
  const T* in = static_cast<const T*>(input_);
  const auto blendInputRow = [&](int64_t y, float* row) {
    resample::blendAlongRow(form_, in + y * W * C, lineTable_, C, y == H - 1, row, in + std::min(y + 1, H - 1) * W * C);
  };
  // Line l's vertical taps when its samples follow the table.
  const auto tabled = [&](int64_t l, Axis& ay) {
    float X, Y;
    startOfLine(l, X, Y);
    if (resample::bitsOf(X) != lineTable_.startBits || resample::bitsOf(Y + uy_) != resample::bitsOf(Y)) return false;
    ay = axisAt(Y, H);
    return true;
  };
  // Two lines at a time, interleaved, on the 256-bit three-channel form.
  const bool pairs = FixedChannels == 3 && form_ == resample::RowForm::Avx2;
  float* pairLine = nullptr;
  if (pairs) {
    std::vector<float>& store = linePairs_[static_cast<size_t>(workerIndex)];
    if (store.size() < static_cast<size_t>(2 * floats)) store.resize(static_cast<size_t>(2 * floats));
    pairLine = store.data();
  }
  for (int64_t band = claimRow(); band * kBandRows < rows_; band = claimRow()) {
    const int64_t end = std::min(rows_, (band + 1) * kBandRows);
    if (pairs) {
      Axis bandTaps[kBandRows];
      bool all = true;
      for (int64_t l = band * kBandRows; l < end && all; ++l) all = tabled(l, bandTaps[l - band * kBandRows]);
      if (all) {
        tiledBand<T>(workerIndex, band * kBandRows, end, bandTaps);
        continue;
      }
    }
    for (int64_t l = band * kBandRows; l < end; ++l) {
      Axis ay, next;
      if (pairs && l + 1 < end && tabled(l, ay) && tabled(l + 1, next)) {
        for (int half = 0; half < 2; ++half) {
          const Axis& a = half == 0 ? ay : next;
          const float* top = blended.row(a.i0, -1, floats, blendInputRow);
          const float* bottom = blended.row(a.i1, a.i0, floats, blendInputRow);
          gaussian::avx2::blendRowsInto(top, bottom, a.w, lineLength_, pairLine + 4 * half);
        }
        gaussian::avx2::filterLinePair3(pairLine, columnStarts_.data(), kernel1_.data(),
                                        static_cast<int64_t>(kernel1_.size()), targetWidth_,
                                        intermediateData_ + l * 3, rows_ * 3, 0);
        ++l;
        continue;
      }
      if (tabled(l, ay)) {
        const float* top = blended.row(ay.i0, -1, floats, blendInputRow);
        const float* bottom = blended.row(ay.i1, ay.i0, floats, blendInputRow);
        resample::blendRows(form_, top, bottom, ay.w, floats, line);
      } else {
        plainLine<T, FixedChannels>(l, line);
      }
      float* out = intermediateData_ + l * C;
      if (FixedChannels == 3 && form_ == resample::RowForm::Avx2)
        gaussian::avx2::filterLine3(line, columnStarts_.data(), kernel1_.data(),
                                    static_cast<int64_t>(kernel1_.size()), targetWidth_, out, rows_ * 3, 0);
      else
        filterLine<FixedChannels>(line, out);
    }
  }
}

template <int FixedChannels>
void GaussianExtractLayer::plainOutput(int64_t e, int64_t i) const {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t rows = rows_, tw = targetWidth_;
  const int64_t taps = static_cast<int64_t>(kernel2_.size());
  const float* k2 = kernel2_.data();
  const float* P = intermediateData_ + e * rows * C;
  const int64_t r0 = rowStarts_[static_cast<size_t>(i)];
  const float f = rowFractions_[static_cast<size_t>(i)];
  float* out = outputData_ + (i * tw + e) * C;
  // The last tap's upper neighbour may lie one row past the end when
  // i M rounds up to a whole row; it is then the row itself (f = 0).
  const bool inside = r0 + taps < rows;
  for (int64_t ch = 0; ch < C; ++ch) {
    double sum = 0.0;
    for (int64_t k = 0; k < taps; ++k) {
      const int64_t lo = r0 + k, hi = inside || lo + 1 < rows ? lo + 1 : lo;
      const float p0 = P[lo * C + ch], p1 = P[hi * C + ch];
      sum += static_cast<double>(((p1 - p0) * f + p0) * k2[k]);
    }
    out[ch] = static_cast<float>(sum);
  }
}

template <int FixedChannels>
void GaussianExtractLayer::passTwoColumns() {
  for (int64_t e = claimRow(); e < targetWidth_; e = claimRow())
    for (int64_t i = 0; i < targetHeight_; ++i) plainOutput<FixedChannels>(e, i);
}

template <int FixedChannels>
void GaussianExtractLayer::tabledPassTwo() {
  const bool wide = FixedChannels == 3 && form_ == resample::RowForm::Avx2;
  const int64_t tw = targetWidth_, th = targetHeight_;
  for (int64_t e = claimRow(); e < tw; e = claimRow()) {
    int64_t i = 0;
    if (wide) {
      gaussian::avx2::columnPass3(intermediateData_ + e * rows_ * 3, rowStarts_.data(), rowFractions_.data(),
                                  kernel2_.data(), static_cast<int64_t>(kernel2_.size()), 0, vectorRows_,
                                  outputData_ + e * 3, tw * 3);
      i = vectorRows_;
    }
    for (; i < th; ++i) plainOutput<FixedChannels>(e, i);
  }
}

}  // namespace tessel
