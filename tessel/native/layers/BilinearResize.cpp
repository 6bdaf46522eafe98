#include "tessel/native/layers/BilinearResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// Output rows per claim of the tabled form (blended input rows are reused
// within a band).
constexpr int64_t kBandRows = 8;

// The two neighbours and the weight of the second along one axis of
// `length` pixels: below 0 (or NaN) the first pixel, from length - 1 on the
// last, else trunc(s) and the next with the fraction.
using Taps = resample::AxisTaps;

inline Taps tapsAt(float s, int64_t length) {
  if (!(s >= 0)) return {0, 0, 0.0f};
  if (static_cast<double>(s) >= static_cast<double>(length - 1)) return {length - 1, length - 1, 0.0f};
  const int64_t i0 = static_cast<int64_t>(s);
  return {i0, i0 + 1, s - static_cast<float>(i0)};
}

}  // namespace

BilinearResize* BilinearResize::create(int32_t outputWidth, int32_t outputHeight) {
  return new BilinearResize(outputWidth, outputHeight);
}

BilinearResize::~BilinearResize() = default;

void BilinearResize::setTransform(float m00, float m01, float m10, float m11, float tx, float ty) {
  m00_ = m00, m01_ = m01, m10_ = m10, m11_ = m11, tx_ = tx, ty_ = ty;
  transformSet_ = true;
}

Ref<Tensor> BilinearResize::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Bad input count");
  const int32_t rank = input->dims();
  if (rank != 2 && rank != 3) throwToHost("BilinearResize::run - invalid image shape");
  const TensorType type = input->type();
  if (type != TensorType::f32 && type != TensorType::u8) throwToHost("BilinearResize - expected Float32 or UInt8");
  const Shape& s = input->shape();
  inputHeight_ = static_cast<int32_t>(s[0]);
  inputWidth_ = static_cast<int32_t>(s[1]);
  channels_ = rank == 3 ? static_cast<int32_t>(s[2]) : 1;
  if (!transformSet_) {
    m00_ = static_cast<float>(static_cast<double>(inputWidth_) / outputWidth_);
    m11_ = static_cast<float>(static_cast<double>(inputHeight_) / outputHeight_);
  }
  Ref<Tensor> result(rank == 3 ? Tensor::reuse3D(output.get(), outputWidth_, outputHeight_, channels_, type)
                               : Tensor::reuse2D(output.get(), outputWidth_, outputHeight_, type));
  if (result->data() == input->data()) {  // never write the block being sampled
    Shape shape = result->shape();
    result = new Tensor(type, std::move(shape));
  }
  floatInput_ = type == TensorType::f32;
  form_ = inputWidth_ > 0 && inputHeight_ > 0 ? resample::rowForm() : resample::RowForm::Plain;
  if (form_ != resample::RowForm::Plain) {
    tabulateColumns();
    const size_t workers = static_cast<size_t>(WorkerPool::global().workerCount());
    if (workerRows_.size() < workers) workerRows_.resize(workers);
    for (WorkerRows& w : workerRows_) w.blended.clear();
  }
  source_ = input->cpuRead<unsigned char>();
  destination_ = result->cpuWrite<unsigned char>();
  struct Clear {
    BilinearResize* layer;
    ~Clear() { layer->source_ = nullptr, layer->destination_ = nullptr; }
  } clear{this};
  beginTiming();
  runParallel();
  endTiming();
  return result;
}

void BilinearResize::runRows(int32_t workerIndex) {
  resample::forSampleKind(floatInput_, channels_, [&](auto element, auto channels) {
    using T = decltype(element);
    constexpr int fixedChannels = decltype(channels)::value;
    if (form_ != resample::RowForm::Plain)
      tabledRows<T, fixedChannels>(workerIndex);
    else
      rowsAs<T, fixedChannels>();
  });
}

void BilinearResize::startOfRow(int64_t r, float& sx, float& sy) const {
  const double centre = static_cast<double>(r) + 0.5;
  sx = static_cast<float>(static_cast<double>(m00_) * 0.5 + tx_ + m01_ * centre - 0.5);
  sy = static_cast<float>(static_cast<double>(m10_) * 0.5 + ty_ + m11_ * centre - 0.5);
}

template <class T, int FixedChannels>
void BilinearResize::rowsAs() {
  for (int64_t r = claimRow(); r < outputHeight_; r = claimRow()) plainRow<T, FixedChannels>(r);
}

template <class T, int FixedChannels>
void BilinearResize::plainRow(int64_t r) {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t W = inputWidth_, H = inputHeight_, OW = outputWidth_;
  const T* in = reinterpret_cast<const T*>(source_);
  T* dst = reinterpret_cast<T*>(destination_) + r * OW * C;
  if (W <= 0 || H <= 0) {  // nothing to sample: the output stays zero
    std::memset(dst, 0, static_cast<size_t>(OW * C) * sizeof(T));
    return;
  }
  float sx, sy;
  startOfRow(r, sx, sy);
  for (int64_t i = 0; i < OW; ++i, sx += m00_, sy += m10_) {
    const Taps tx = tapsAt(sx, W), ty = tapsAt(sy, H);
    const T* p00 = in + (ty.i0 * W + tx.i0) * C;
    const T* p01 = in + (ty.i0 * W + tx.i1) * C;
    const T* p10 = in + (ty.i1 * W + tx.i0) * C;
    const T* p11 = in + (ty.i1 * W + tx.i1) * C;
    T* d = dst + i * C;
    for (int64_t c = 0; c < C; ++c) {
      if constexpr (std::is_same_v<T, float>) {
        const float top = (p01[c] - p00[c]) * tx.w + p00[c];
        const float bottom = (p11[c] - p10[c]) * tx.w + p10[c];
        d[c] = (bottom - top) * ty.w + top;
      } else {
        const float top = static_cast<float>(int32_t{p01[c]} - int32_t{p00[c]}) * tx.w + p00[c];
        const float bottom = static_cast<float>(int32_t{p11[c]} - int32_t{p10[c]}) * tx.w + p10[c];
        d[c] = convertValue<T>((bottom - top) * ty.w + top);
      }
    }
  }
}

// The positions of row 0; every row starting at the same position (bit for
// bit) has the same taps along it.
void BilinearResize::tabulateColumns() {
  float sx = 0, sy = 0;
  startOfRow(0, sx, sy);
  columns_.reset(outputWidth_, channels_, sx);
  for (int64_t i = 0; i < outputWidth_; ++i, sx += m00_) {
    const Taps t = tapsAt(sx, inputWidth_);
    columns_.set(i, t.i0, t.i1, t.w, channels_, inputWidth_);
  }
}

// (p1 - p0) f + p0 with p0, p1 whole numbers of one byte is p0 + (p1 - p0) f
// with both converted to float first: the shared kernels' arithmetic.
template <class T, int FixedChannels>
void BilinearResize::tabledRows(int32_t workerIndex) {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t W = inputWidth_, H = inputHeight_, OW = outputWidth_, OH = outputHeight_;
  const int64_t floats = OW * resample::sampleStride(C);
  const T* in = reinterpret_cast<const T*>(source_);
  T* out = reinterpret_cast<T*>(destination_);
  WorkerRows& scratch = workerRows_[static_cast<size_t>(workerIndex)];
  if (scratch.row.size() < static_cast<size_t>(floats)) scratch.row.resize(static_cast<size_t>(floats));
  const auto blendInputRow = [&](int64_t y, float* row) {
    resample::blendAlongRow(form_, in + y * W * C, columns_, C, y == H - 1, row);
  };
  // Rows at least one input row apart share no input row: on the 256-bit
  // three-channel form both are blended straight into the output.
  const bool straight = FixedChannels == 3 && form_ == resample::RowForm::Avx2 && std::abs(m11_) >= 1.0f;
  for (int64_t band = claimRow(); band * kBandRows < OH; band = claimRow()) {
    const int64_t end = std::min(OH, (band + 1) * kBandRows);
    for (int64_t r = band * kBandRows; r < end; ++r) {
      float sx, sy;
      startOfRow(r, sx, sy);
      if (resample::bitsOf(sx) != columns_.startBits || resample::bitsOf(sy + m10_) != resample::bitsOf(sy)) {
        plainRow<T, FixedChannels>(r);
        continue;
      }
      const Taps ty = tapsAt(sy, H);
      if (straight && !(columns_.nearRowEnd && ty.i1 == H - 1)) {
        // The next row's input rows, when it follows the same taps.
        float nx, ny;
        startOfRow(r + 1, nx, ny);
        const Taps next = r + 1 < OH ? tapsAt(ny, H) : ty;
        resample::blendRowPairAndStore(form_, in + ty.i0 * W * C, in + ty.i1 * W * C, columns_, C, ty.w,
                                       out + r * OW * C, in + next.i0 * W * C, in + next.i1 * W * C);
        continue;
      }
      const float* top = scratch.blended.row(ty.i0, -1, floats, blendInputRow);
      const float* bottom = scratch.blended.row(ty.i1, ty.i0, floats, blendInputRow);
      resample::blendRows(form_, top, bottom, ty.w, floats, scratch.row.data());
      resample::storeSamples(form_, scratch.row.data(), OW, C, out + r * OW * C);
    }
  }
}

}  // namespace tessel
