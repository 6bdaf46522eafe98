// Tensor members: the two-operand arithmetic (add, div, mult, maxOf), the
// affine transform, clip, threshold and the conversions to Float32, Float16
// and UInt8.
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ClipKernels.h"
#include "tessel/native/kernels/ElementWiseDispatch.h"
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

// In place: InPlaceOp into `self`.  Otherwise ToOp into a new tensor of
// `outType` and self's shape, dropped again when the dispatch fails.
template <class InPlaceOp, class ToOp>
Ref<Tensor> binaryOperation(Tensor& self, const Tensor& other, bool inPlace, BinaryOpState state,
                            TensorType outType) {
  const TensorRegion region = wholeRegion(self);
  if (inPlace) {
    BinaryOpDispatch<InPlaceOp>(self, other, &state, &region);
    return Ref<Tensor>(&self);
  }
  Ref<Tensor> out = new Tensor(outType, self.shape());
  if (self.elementCount()) state.out = out->cpuWrite();
  BinaryOpDispatch<ToOp>(self, other, &state, &region);
  return out;
}

}  // namespace

Ref<Tensor> Tensor::add(Ref<Tensor> other, bool inPlace, double w1, double w2) {
  const bool weighted = !(w1 == 1.0 && w2 == 1.0);  // a NaN weight counts as weighted
  if (!weighted) return binaryOperation<binop::Add, binop::AddTo>(*this, *other, inPlace, {}, TensorType::f32);
  BinaryOpState state;
  state.w1 = inPlace ? w1 : static_cast<float>(w1);
  state.w2 = inPlace ? w2 : static_cast<float>(w2);
  return binaryOperation<binop::AddWeighted, binop::AddWeightedTo>(*this, *other, inPlace, state,
                                                                           TensorType::f32);
}

Ref<Tensor> Tensor::div(Ref<Tensor> other, bool inPlace) {
  return binaryOperation<binop::Div, binop::DivTo>(*this, *other, inPlace, {}, TensorType::f32);
}

Ref<Tensor> Tensor::mult(Ref<Tensor> other, bool inPlace) {
  return binaryOperation<binop::Mult, binop::MultTo>(*this, *other, inPlace, {}, TensorType::f32);
}

Ref<Tensor> Tensor::maxOf(Ref<Tensor> other, bool inPlace, const std::vector<int64_t>& offset) {
  if (offset.size() != 0 && offset.size() != 2) throwToHost("Tensor::maxOf offset - should be 2D");
  if (offset.empty()) return binaryOperation<binop::MaxOf, binop::MaxOfTo>(*this, *other, inPlace, {}, type_);

  // `other` laid on this tensor's rows of shape[1] elements at [row, column].
  const TensorRegion region = maxOfWindow(*this, *other, offset[0], offset[1]);
  if (inPlace) {
    RegionBinaryDispatch<binop::MaxOf>(*this, *other, nullptr, &region);
    return Ref<Tensor>(this);
  }
  Ref<Tensor> out = new Tensor(type_, {static_cast<int64_t>(region.height), static_cast<int64_t>(region.width)});
  BinaryOpState state;
  if (out->elementCount()) state.out = out->cpuWrite();
  RegionBinaryDispatch<binop::MaxOfTo>(*this, *other, &state, &region);
  return out;
}

Ref<Tensor> Tensor::transform(double offset, double scale, bool inPlace, TensorType type) {
  if (typeCode(type) < 0) type = type_;
  requireElementType(type_, "transform");
  if (inPlace && type == type_) {
    TransformArgs args{offset, scale, elementCount_ ? cpuUpdate() : nullptr};
    transformTensor(type, *this, args);
    return Ref<Tensor>(this);
  }
  // The output is made first, so a code that is no element type at all
  // fails as making any tensor of it fails; a code of a valid kind that none
  // of the eleven types has is refused here.
  Ref<Tensor> out = new Tensor(type, shape_);
  requireElementType(type, "transform");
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
