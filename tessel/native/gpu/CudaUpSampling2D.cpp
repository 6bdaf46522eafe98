/*
 * Enlarges an H*W*C tensor on the device in one of two ways, fixed at construction by the mode.
 * Mode 0 repeats pixels by running an average pool backwards; other modes sample bilinearly
 * through a grid of source coordinates. The grid is computed on the host and kept with the sizes
 * it was built for, so runs of unchanged size reuse it. A forced output size takes precedence over
 * the scales in both graph planning and run.
 */
#include <algorithm>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

using namespace cudalayers;

CudaUpSampling2D::CudaUpSampling2D(CudaAccelerator* accelerator, int32_t scaleX, int32_t scaleY, int32_t mode)
    : nearest_(mode == 0), mode_(mode), accelerator_(accelerator), scaleX_(scaleX), scaleY_(scaleY) {
  if (nearest_) {
    // The backward pass of an average pool whose window and stride are the
    // scales spreads each value over its block.
    pooling_ = std::make_unique<Descriptor>(DescriptorKind::Pooling);
    checkCudnn(cuda::cudnnSetPooling2dDescriptor(*pooling_, cuda::PoolingAverageExcludePadding, cuda::kNotPropagateNan,
                                                 scaleY_, scaleX_, 0, 0, scaleY_, scaleX_));
  } else {
    sampler_ = std::make_unique<Descriptor>(DescriptorKind::Sampler);
  }
}

// A side of zero or less forces nothing, and outputSize then falls back to the scale for that
// side.
bool CudaUpSampling2D::setOutputSize(int32_t width, int32_t height) {
  forcedWidth_ = width;
  forcedHeight_ = height;
  return true;
}

void CudaUpSampling2D::linkConcatOutput(Layer* concat, int32_t inputIndex) {
  concatTarget_ = concat;
  concatIndex_ = inputIndex;
}

void CudaUpSampling2D::outputSize(const Shape& s, int64_t& height, int64_t& width) const {
  if (s.size() != 3) throwToHost("UpSampling2D only supports H*W*C tensors");
  height = forcedHeight_ > 0 ? forcedHeight_ : s[0] * scaleY_;
  width = forcedWidth_ > 0 ? forcedWidth_ : s[1] * scaleX_;
}

void CudaUpSampling2D::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("UpSampling2D - expected 1 input");
  int64_t h, w;
  outputSize(info.inputShapes[0], h, w);
  fillGraphInfo(info, {h, w, info.inputShapes[0][2]}, info.inputTypes[0]);
}

namespace {
// The normalised sampler coordinate (-1 .. 1 over the input's first to last
// pixel) of output position `o` along an axis of `size` input pixels: the
// processor layer's source position, o / scale or, for mode 2, the
// half-pixel position, clamped to the input.  A side of one pixel samples 0.
float gridCoordinate(int64_t o, int32_t scale, int64_t size, int32_t mode) {
  // Leaving early also avoids dividing by size - 1 = 0 below.
  if (size <= 1) return -1.0f;
  // With 4 input pixels and scale 2, position 3 maps to source 1.5 and coordinate 0; in mode 2 it
  // maps to 1.25 and about -0.17. Mode 2 starts at -0.25, which the clamp lifts to pixel 0.
  double source = mode == 2 ? (static_cast<double>(o) + 0.5) / scale - 0.5 : static_cast<double>(o) / scale;
  source = std::clamp(source, 0.0, static_cast<double>(size - 1));
  // The upper bound keeps rounding from pushing the last pixel's coordinate past 1.
  return static_cast<float>(std::min(1.0, source * 2.0 / static_cast<double>(size - 1) - 1.0));
}
}  // namespace

void CudaUpSampling2D::buildSampler(int64_t inH, int64_t inW, int64_t outH, int64_t outW, int64_t channels) {
  const int sizes[4] = {1, static_cast<int>(channels), static_cast<int>(outH), static_cast<int>(outW)};
  checkCudnn(cuda::cudnnSetSpatialTransformerNdDescriptor(*sampler_, cuda::kSamplerBilinear, cuda::kDataFloat, 4, sizes));
  Ref<Tensor> grid(new Tensor(TensorType::f32, {outH, outW, 2}));
  float* g = grid->cpuWrite<float>();
  for (int64_t i = 0; i < outH; ++i) {
    // The vertical coordinate is the same along a row, so it is computed once; each position then
    // stores x before y, the order the sampler reads.
    const float y = gridCoordinate(i, scaleY_, inH, mode_);
    for (int64_t j = 0; j < outW; ++j) {
      *g++ = gridCoordinate(j, scaleX_, inW, mode_);
      *g++ = y;
    }
  }
  grid_ = grid;
  // The key is recorded only after the grid is in place, so a build that throws is tried again by
  // the next run of that size.
  builtFor_ = {inH, inW, outH, outW, channels};
  ++samplerBuilds_;
}

Ref<Tensor> CudaUpSampling2D::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("UpSampling2D - no input");
  const Shape s = input->shape();
  int64_t h, w;
  outputSize(s, h, w);
  beginTiming();
  Ref<Tensor> result = reuseSeparateOutput(output, {h, w, s[2]}, input->type(), {input.get()});
  if (result->elementCount() > 0 && input->elementCount() > 0) {
    describe(input_, s);
    describe(output_, result->shape());
    const float* x = deviceInput(*input, *accelerator_);
    float* y = deviceOutput(*result, *accelerator_);
    if (nearest_) {
      // The backward average divides each value by the window's area, and alpha multiplies it
      // back: at scale 2 x 2, a value of 8 becomes 8 / 4 * 4 = 8 in all four pixels.
      const float alpha = static_cast<float>(scaleX_) * static_cast<float>(scaleY_), beta = 0.0f;
      // Roles are reversed here: the layer's input stands in as the gradient of the pooled side
      // and the result receives the gradient of the larger side. An average's gradient does not
      // depend on the pooled values, so the same pointers can fill the remaining arguments.
      checkCudnn(cuda::cudnnPoolingBackward(accelerator_->cudnnHandle(), *pooling_, &alpha, input_, x, input_, x,
                                            output_, y, &beta, output_, y));
    } else {
      if (builtFor_ != Shape{s[0], s[1], h, w, s[2]}) buildSampler(s[0], s[1], h, w, s[2]);
      // The grid goes up in host order because the sampler needs each x, y pair side by side; a
      // channel-planar copy would separate them.
      const float* grid = deviceInput(*grid_, *accelerator_, LayoutNhwc);
      const float alpha = 1.0f, beta = 0.0f;
      checkCudnn(cuda::cudnnSpatialTfSamplerForward(accelerator_->cudnnHandle(), *sampler_, &alpha, input_, x, grid,
                                                    &beta, output_, y));
    }
  }
  endTiming();
  return result;
}

}  // namespace tessel
