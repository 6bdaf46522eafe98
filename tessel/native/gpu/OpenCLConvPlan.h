// The build decision of the OpenCL convolution as one pure function: from
// the layer's geometry (for the input being built for), the context's
// flags, the cached input type and the layer's thread count to everything
// a build needs: the kernel variant, its program and function, the option
// text, tiles, OVEC, the flags, the work sizes, the kernel arguments, the
// weight order and the new thread count.  The layer calls it at every
// build; tests call it directly, so forms that cannot run here are still
// checked to the character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

class Conv2DBase;

// The thirteen kernel variants, in the order the build tries them.
enum class ConvVariant : int32_t {
  Deconv8881,
  OddDeconv,
  IntelDeconv,
  Deconv,
  O8I8,
  Subgroup1x1,
  Subgroup3x3x3,
  Subgroup3x3x4,
  Subgroup3x3x6,
  Subgroup3x3,
  Plain3x3,
  Plain1x1,
  PlainSimple,
};

// The three programs that carry the variants.
enum class ConvProgram : int32_t { Deconvolution, Direct, Subgroup };

// The order the variant reads its weights in (ConvWeightOrder.cpp).
enum class ConvWeightOrder : int32_t {
  Stored,         // the plain variants read W as stored
  DeconvAligned,  // DECONV2D, INTEL_DECONV2D
  Deconv8881,
  DeconvOdd,
  O8I8,
  Subgroup1x1,    // by thread count and subgroup mode
  Subgroup3x3,    // SUBGROUP_TILED_3X3: by subgroup mode
  Subgroup3x3xN,  // the three first-layer variants: inputs outer
};

// The define name the variant is built under and its kernel function.
const char* convVariantDefine(ConvVariant v);
const char* convVariantKernel(ConvVariant v);
ConvProgram convVariantProgram(ConvVariant v);

// Everything the decision reads.
struct ConvPlanInput {
  // The layer (Conv2DBase after the input check).
  int32_t inputs = 0, outputs = 0;
  int32_t kernelWidth = 0, kernelHeight = 0;
  int32_t strideX = 1, strideY = 1;
  int32_t strideXShift = 1, strideYShift = 1;  // log2 of the strides, deconvolutions
  bool deconvolution = false;
  bool depthwise = false;
  int32_t activation = 0;
  int32_t padLeft = 0, padTop = 0;  // the base's paddings for this input
  int32_t sourceWidth = 0, sourceHeight = 0;
  int32_t destWidth = 0, destHeight = 0;
  int32_t outputStride = 0;  // channel count of the output buffer
  int32_t outputOffset = 0;  // first channel written in it
  float fill[3] = {0, 0, 0};
  // The context.
  int32_t subgroupMode = 0;  // 0 none, 1 Intel subgroups, 3 emulated in local memory
  bool hasFp16 = false;
  bool useHalf = false;
  // The cached input and the layer's current thread count (8 or 16).
  bool inputUInt8 = false;
  int32_t threadCount = 8;
};

// The layer's part of ConvPlanInput (context, input type and thread count
// are left to the caller).
ConvPlanInput convPlanInputOf(const Conv2DBase& layer);

// One kernel argument, in order.
struct ConvArg {
  enum Kind : int32_t { Input, Output, Weights, Bias, Int } kind = Int;
  const char* name = "";
  int32_t value = 0;  // Int only
};

struct ConvPlan {
  ConvVariant variant = ConvVariant::PlainSimple;
  ConvProgram program = ConvProgram::Direct;
  const char* define = "";
  const char* kernel = "";
  std::string options;  // before makeKernel appends " -D " and the define
  ConvWeightOrder weightOrder = ConvWeightOrder::Stored;
  int32_t threadCount = 8;
  int32_t ovec = 16;
  int32_t tileX = 0, tileY = 0;
  bool aligned = false;
  bool is8881 = false;
  bool halfWeights = false;
  bool geometryArgs = true;
  bool inputCountArg = false;
  // True when an O8I8 layer on a half-precision context took CONV2D_SIMPLE.
  bool halfFallback = false;
  uint32_t dimensions = 1;
  size_t global[3] = {1, 1, 1};
  size_t local[3] = {1, 1, 1};
  bool hasLocal = false;  // false: the runtime chooses the local size
  std::vector<ConvArg> args;

  // "input output weights bias offset=0 srcW=64 ..." for tests and traces.
  std::string describeArgs() const;
};

// The decision.  Fails "Conv2D - unknown activation" for an activation
// code outside 0..5 and "Bad weight count" when the variant's weight order
// would not cover every weight (a deconvolution kernel that is not a
// multiple of its stride).
ConvPlan planConvolution(const ConvPlanInput& in);

// The number of values the weight order writes for this geometry (0 for
// the stored order).
int64_t convWeightOrderCount(ConvWeightOrder order, const ConvPlanInput& in, int32_t threadCount);

// The weights [O, KH, KW, I] re-laid in `order` into a new Float32 tensor
// of the same shape, each value read through the bounds-checked
// four-index read (a tensor of another rank raises the shape error).
// Answers null for the stored order; fails "Bad weight count" when the
// order writes another number of values than the tensor holds.
Ref<Tensor> relayConvWeights(const Tensor& weights, ConvWeightOrder order, const ConvPlanInput& in,
                         int32_t threadCount);

}  // namespace tessel
