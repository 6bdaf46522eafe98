// Helpers of the OpenCL convolution tests: layers made by the processor
// convolution (their geometry is the base's), decision inputs for a
// context, and deterministic tensors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/InProcessNative.h"
#include "tessel/native/conv/ConvTestSupport.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/gpu/OpenCLConvPlan.h"

namespace gpuconvtest {

using tessel::ConvPlan;
using tessel::ConvPlanInput;
using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;
using testhost::failureOf;

// The context flags a decision reads, and the thread count the layer has.
struct ContextFlags {
  const char* name;
  int32_t subgroupMode;
  bool hasFp16;
  bool useHalf;
  int32_t threadCount;
};

inline constexpr ContextFlags kNoSubgroups{"mode0", 0, false, false, 0};
inline constexpr ContextFlags kNoSubgroupsFp16{"mode0-fp16", 0, true, false, 0};
inline constexpr ContextFlags kIntel8{"intel8", 1, false, false, 8};
inline constexpr ContextFlags kIntel16Half{"intel16-half", 1, true, true, 16};
inline constexpr ContextFlags kLocal16{"local16", 3, false, false, 16};
inline constexpr ContextFlags kLocal16Half{"local16-half", 3, true, true, 16};

// Values in [-1, 1), seeded (the processor convolution tests' values).
inline Ref<Tensor> gpuconvFloats(const Shape& shape, uint32_t seed) { return convtest::randomFloats(shape, seed); }

// A layer's description: weights [O, KH, KW, I] (or [C, KH, KW]), strides,
// the deconvolution flag, activation, padding and the input it is built for.
// `stride` is the horizontal stride, and the vertical one too unless
// `verticalStride` is given.
struct LayerShape {
  Shape weights;
  int32_t stride = 1;
  bool deconvolution = false;
  int32_t activation = 0;
  int32_t paddingMode = 0;
  int32_t paddingAmount = 0;
  int32_t height = 64, width = 64;
  int32_t verticalStride = 0;  // 0: the same as `stride`

  int32_t strideX() const { return stride; }
  int32_t strideY() const { return verticalStride != 0 ? verticalStride : stride; }
};

// The processor layer of that description, checked for its input.
inline Ref<tessel::Conv2D> gpuconvLayer(const LayerShape& s) {
  testhost::connectInProcess();
  Ref<Tensor> w = gpuconvFloats(s.weights, 7);
  Ref<tessel::Conv2D> layer(new tessel::Conv2D(s.strideY(), s.strideX(), s.deconvolution, s.activation,
                                               tessel::Padding{s.paddingMode, s.paddingAmount}, w.get(), nullptr,
                                               nullptr, 1, 1));
  int64_t channels = s.weights.size() == 4 ? s.weights[3] : s.weights[0];
  layer->checkInput(Shape{s.height, s.width, channels}, TensorType::f32);
  return layer;
}

// The decision input of a layer on a context.
inline ConvPlanInput gpuconvInput(const tessel::Conv2DBase& layer, const ContextFlags& c, bool uint8 = false) {
  ConvPlanInput in = tessel::convPlanInputOf(layer);
  in.subgroupMode = c.subgroupMode;
  in.hasFp16 = c.hasFp16;
  in.useHalf = c.useHalf;
  in.threadCount = c.threadCount;
  in.inputUInt8 = uint8;
  return in;
}

}  // namespace gpuconvtest
