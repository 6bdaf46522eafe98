// The device side of the OpenCL convolution tests: PoCL contexts in each
// subgroup mode the test mode offers, layers made by the context's
// creator, and a run against the processor twin that reports the worst
// error / tolerance ratio per variant.
#pragma once

#include <map>
#include <string>

#include "GpuConvTwin.h"
#include "tessel/native/gpu/OpenCLConv2D.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLListing.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/gpu/OpenCLTestSupport.h"

namespace gpuconvtest {

using tessel::ocl::OpenCLContext;
using tessel::ocl::OpenCLConv2D;

// The PoCL device as a context of subgroup mode `mode` with `size`
// threads a subgroup (mode 0: the device as it is, ocltest::pocl()).
// Contexts live to the end of the process, as the shared one does.
// With `half` the context claims half precision (useHalf): for the
// decisions only, PoCL has no cl_khr_fp16.
inline OpenCLContext* gpuconvContext(int32_t mode, int32_t size, bool half = false) {
  OpenCLContext* plain = ocltest::pocl();
  if (!plain || (mode == 0 && !half)) return plain;
  static auto& made = *new std::map<int32_t, OpenCLContext*>();  // kept to the end
  OpenCLContext*& c = made[mode * 100 + size + (half ? 1000 : 0)];
  if (!c) {
    const tessel::ocl::OpenCLTestMode saved = tessel::ocl::openclTestMode();
    tessel::ocl::OpenCLTestMode m;
    m.on = true;
    m.subgroupMode = mode;
    m.subgroupSize = size;
    m.hasFp16 = half ? 1 : 0;
    m.useHalf = half ? 1 : 0;
    tessel::ocl::setOpenCLTestMode(m);
    Ref<OpenCLContext> context = OpenCLContext::create(plain->platformId, plain->deviceId);
    tessel::ocl::setOpenCLTestMode(saved);
    c = context.get();
    if (c) c->addRef();
  }
  return c;
}

// The worst error / tolerance ratio seen per variant in this process.
inline std::map<std::string, double>& gpuconvWorstRatios() {
  static std::map<std::string, double> worst;
  return worst;
}

// One device case: the layer's shape, the context and the input.
struct DeviceCase {
  const char* name;
  LayerShape layer;
  int32_t mode, size;  // subgroup mode and size of the context
  bool uint8;
  const char* variant;  // the define the layer must reach
  float fill[3];
};

inline Ref<Tensor> gpuconvInputTensor(const DeviceCase& c, int64_t channels) {
  Shape shape{c.layer.height, c.layer.width, channels};
  if (!c.uint8) return gpuconvFloats(shape, 21);
  Ref<Tensor> t(new Tensor(TensorType::u8, shape));
  uint8_t* p = t->cpuWrite<uint8_t>();
  for (int64_t k = 0; k < t->elementCount(); ++k) p[k] = static_cast<uint8_t>((k * 37 + 11) % 251);
  return t;
}

// Bytes as values, padded with the fill values by the base's paddings so
// that a valid-padding twin reads what the device's padding positions do.
inline Ref<Tensor> gpuconvFilledInput(const Tensor& bytes, const tessel::Conv2DBase& layer, const float fill[3]) {
  const int64_t H = bytes.shape()[0], W = bytes.shape()[1], C = bytes.shape()[2];
  const int64_t padL = layer.padX, padT = layer.padY;
  const int64_t padR = (int64_t{layer.outputWidth} - 1) * layer.strideX + layer.kernelWidth - W - padL;
  const int64_t padB = (int64_t{layer.outputHeight} - 1) * layer.strideY + layer.kernelHeight - H - padT;
  const int64_t PH = H + padT + padB, PW = W + padL + padR;
  Ref<Tensor> t(new Tensor(TensorType::f32, Shape{PH, PW, C}));
  float* p = t->cpuWrite<float>();
  for (int64_t y = 0; y < PH; ++y)
    for (int64_t x = 0; x < PW; ++x)
      for (int64_t c = 0; c < C; ++c) {
        const int64_t sy = y - padT, sx = x - padL;
        const bool inside = sy >= 0 && sx >= 0 && sy < H && sx < W;
        *p++ = inside ? static_cast<float>(bytes.getAsDouble(static_cast<uint64_t>((sy * W + sx) * C + c)))
                      : fill[c % 3];
      }
  return t;
}

inline int64_t gpuconvTerms(const tessel::Conv2DBase& l) {
  return int64_t{l.kernelHeight} * l.kernelWidth * (l.isDepthwise ? 1 : l.inputChannels) + 1;
}

// Runs the case's layer (made by the context's creator) and its twin;
// answers "" or what went wrong.  The worst ratio goes to the variant's
// entry of gpuconvWorstRatios().
inline std::string gpuconvRunCase(const DeviceCase& c) {
  OpenCLContext* context = gpuconvContext(c.mode, c.size);
  if (!context) return "no OpenCL context";
  const LayerShape& s = c.layer;
  TwinLayer twin;
  twin.stride = s.strideX();
  twin.verticalStride = s.strideY();
  twin.deconvolution = s.deconvolution;
  twin.activation = s.activation;
  twin.padding = {s.paddingMode, s.paddingAmount};
  twin.weights = gpuconvFloats(s.weights, 31);
  twin.bias = gpuconvFloats(Shape{s.weights[0]}, 32);
  Ref<tessel::Layer> made(context->createConv2D(s.strideX(), s.strideY(), s.deconvolution, s.activation, twin.padding,
                                                twin.weights.get(), twin.bias.get(), 1, 1));
  auto* layer = dynamic_cast<OpenCLConv2D*>(made.get());
  if (!layer) return "the context made no OpenCLConv2D";
  for (int k = 0; k < 3; ++k) layer->fillValues[k] = c.fill[k];
  const int64_t channels = s.weights.size() == 4 ? s.weights[3] : s.weights[0];
  Ref<Tensor> input = gpuconvInputTensor(c, channels);
  Ref<Tensor> out = layer->run(input, nullptr);
  if (std::string(layer->plan().define) != c.variant)
    return std::string("reached ") + layer->plan().define + ", not " + c.variant;
  TwinResult expected;
  if (c.uint8 && (c.fill[0] != 0 || c.fill[1] != 0 || c.fill[2] != 0)) {
    TwinLayer valid = twin;
    valid.padding = {tessel::PadValid, 0};
    expected = twinRun(valid, *gpuconvFilledInput(*input, *layer, c.fill), gpuconvTerms(*layer));
  } else {
    expected = twinRun(twin, *input, gpuconvTerms(*layer));
  }
  if (expected.height != out->shape()[0] || expected.width != out->shape()[1] || expected.channels != out->shape()[2])
    return "output shape differs from the twin's";
  std::string failure;
  const double ratio = twinWorstRatio(expected, s.activation, *out, 0, static_cast<int32_t>(expected.channels), failure);
  if (ratio < 0) return failure + " (" + layer->plan().options + ")";
  double& worst = gpuconvWorstRatios()[c.variant];
  worst = std::max(worst, ratio);
  return "";
}

}  // namespace gpuconvtest
