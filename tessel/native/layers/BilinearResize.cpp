#include "tessel/native/layers/BilinearResize.h"

#include <cstring>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// The two neighbours and the weight of the second along one axis of
// `length` pixels: below 0 (or NaN) the first pixel, from length - 1 on the
// last, else trunc(s) and the next with the fraction.
struct Taps {
  int64_t i0, i1;
  float f;
};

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

void BilinearResize::runRows(int32_t) {
  if (floatInput_) {
    if (channels_ == 1) return rowsAs<float, 1>();
    if (channels_ == 3) return rowsAs<float, 3>();
    return rowsAs<float, 0>();
  }
  if (channels_ == 1) return rowsAs<uint8_t, 1>();
  if (channels_ == 3) return rowsAs<uint8_t, 3>();
  return rowsAs<uint8_t, 0>();
}

template <class T, int FixedChannels>
void BilinearResize::rowsAs() {
  const int64_t C = FixedChannels > 0 ? FixedChannels : channels_;
  const int64_t W = inputWidth_, H = inputHeight_, OW = outputWidth_, OH = outputHeight_;
  const T* in = reinterpret_cast<const T*>(source_);
  T* out = reinterpret_cast<T*>(destination_);
  for (int64_t r = claimRow(); r < OH; r = claimRow()) {
    T* dst = out + r * OW * C;
    if (W <= 0 || H <= 0) {  // nothing to sample: the output stays zero
      std::memset(dst, 0, static_cast<size_t>(OW * C) * sizeof(T));
      continue;
    }
    const double centre = static_cast<double>(r) + 0.5;
    float sx = static_cast<float>(static_cast<double>(m00_) * 0.5 + tx_ + m01_ * centre - 0.5);
    float sy = static_cast<float>(static_cast<double>(m10_) * 0.5 + ty_ + m11_ * centre - 0.5);
    for (int64_t i = 0; i < OW; ++i, sx += m00_, sy += m10_) {
      const Taps tx = tapsAt(sx, W), ty = tapsAt(sy, H);
      const T* p00 = in + (ty.i0 * W + tx.i0) * C;
      const T* p01 = in + (ty.i0 * W + tx.i1) * C;
      const T* p10 = in + (ty.i1 * W + tx.i0) * C;
      const T* p11 = in + (ty.i1 * W + tx.i1) * C;
      T* d = dst + i * C;
      for (int64_t c = 0; c < C; ++c) {
        if constexpr (std::is_same_v<T, float>) {
          const float top = (p01[c] - p00[c]) * tx.f + p00[c];
          const float bottom = (p11[c] - p10[c]) * tx.f + p10[c];
          d[c] = (bottom - top) * ty.f + top;
        } else {
          const float top = static_cast<float>(int32_t{p01[c]} - int32_t{p00[c]}) * tx.f + p00[c];
          const float bottom = static_cast<float>(int32_t{p11[c]} - int32_t{p10[c]}) * tx.f + p10[c];
          d[c] = convertValue<T>((bottom - top) * ty.f + top);
        }
      }
    }
  }
}

}  // namespace tessel
