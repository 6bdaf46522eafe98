// Tensor members: the affine transform, clip, threshold and the conversions
// to Float32, Float16 and UInt8.  (The two-operand members are in
// TensorBinary.cpp.)
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ClipKernels.h"
#include "tessel/native/kernels/TransformKernels.h"
#include "tessel/native/kernels/WholeTensor.h"

namespace tessel {

namespace {

bool isElementType(TensorType t) {
  return withElementType(t, [](auto) {});
}

void requireElementType(TensorType t, const char* op) {
  if (!isElementType(t)) throwToHost(std::string(op) + " - unsupported type");
}

}  // namespace

Ref<Tensor> Tensor::transform(double offset, double scale, bool inPlace, TensorType type) {
  if (typeCode(type) < 0) type = type_;
  requireElementType(type_, "transform");
  requireElementType(type, "transform");
  if (inPlace && type == type_) {
    TransformArgs args{offset, scale, elementCount_ ? cpuUpdate() : nullptr};
    transformTensor(type, *this, args);
    return Ref<Tensor>(this);
  }
  Ref<Tensor> out = new Tensor(type, shape_);
  TransformArgs args{offset, scale, elementCount_ ? out->cpuWrite() : nullptr};
  transformTensor(type, *this, args);
  return out;
}

Ref<Tensor> Tensor::clip(double low, double high, bool inPlace) {
  requireElementType(type_, "clip");
  Ref<Tensor> out = inPlace ? Ref<Tensor>(this) : Ref<Tensor>(new Tensor(type_, shape_));
  ClipArgs args{low, high, nullptr};
  if (elementCount_) args.out = inPlace ? cpuUpdate() : out->cpuWrite();
  ClipDispatch::run(*this, args);
  return out;
}

Ref<Tensor> Tensor::threshold(double threshold, int32_t on) {
  requireElementType(type_, "threshold");
  Ref<Tensor> out = new Tensor(TensorType::u8, shape_);
  ThresholdArgs args{threshold, nullptr, static_cast<uint8_t>(on)};
  if (elementCount_) args.out = out->cpuWrite<uint8_t>();
  ThresholdDispatch::run(*this, args);
  return out;
}

Ref<Tensor> Tensor::toFloat32(Ref<Tensor> reuse) {
  requireElementType(type_, "toFloat32");
  if (!reuse || reuse->type() != TensorType::f32 || reuse->shape() != shape_) reuse = new Tensor(TensorType::f32, shape_);
  if (elementCount_) {
    // The source's read view first: `reuse` may share this tensor's block,
    // whose write view would otherwise drop a newer accelerator copy.
    cpuRead();
    float* cursor = reuse->cpuWrite<float>();
    ReadAllAs<f32>::run(*this, cursor);
  }
  return reuse;
}

Ref<Tensor> Tensor::toFloat16() {
  requireElementType(type_, "toFloat16");
  Ref<Tensor> out = new Tensor(TensorType::f16, shape_);
  if (elementCount_) {
    Half* cursor = out->cpuWrite<Half>();
    ToFloat16Dispatch::run(*this, cursor);
  }
  return out;
}

Ref<Tensor> Tensor::toUInt8(float scale) {
  requireElementType(type_, "toUInt8");
  Ref<Tensor> out = new Tensor(TensorType::u8, shape_);
  if (elementCount_) {
    ToUInt8Args args{out->cpuWrite<uint8_t>(), scale};
    if (scale == 1.0f) {
      ToUInt8Dispatch::run(*this, args);
    } else {
      toUInt8Scaled(*this, args);
    }
  }
  return out;
}

}  // namespace tessel
