// The input check, the output geometry and the run that every convolution
// shares.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/conv/ConvMessages.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

void Conv2DBase::checkInput(const Shape& shape, TensorType type) {
  std::lock_guard<std::mutex> lock(runMutex_);
  checkInputUnlocked(shape, type);
}

// In order: the element type, three dimensions, channel trimming (with
// setPadInput), the channel count, then the geometry.  A failure leaves
// the geometry of the previous check.
void Conv2DBase::checkInputUnlocked(const Shape& shape, TensorType type) {
  bool isU8 = type == TensorType::u8;
  bool isF16 = type == TensorType::f16;
  bool accepted = type == TensorType::f32 || (isU8 && supportsUInt8Input()) || (isF16 && supportsFloat16Input());
  if (!accepted)
    throwToHost(convFormat("Conv2D only supports Float32 tensors (%d/%d %d/%d)", isU8 ? 1 : 0,
                           supportsUInt8Input() ? 1 : 0, isF16 ? 1 : 0, supportsFloat16Input() ? 1 : 0));
  if (shape.size() != 3) {
    std::printf("Conv2D %dx%dx%dx%d\n", outputChannels, kernelHeight, kernelWidth, inputChannels);
    std::printf("Src dimension %d :", static_cast<int>(shape.size()));
    for (int64_t d : shape) std::printf(" %zd", static_cast<ssize_t>(d));
    std::printf("\n");
    std::fflush(stdout);
    throwToHost("Conv2D only supports H*W*C tensors");
  }
  int64_t channels = shape[2];
  if (channels != inputChannels && padInput && weights->dims() == 4) {
    int64_t limit = untrimmedWeights ? untrimmedWeights->shape()[3] : inputChannels;
    if (channels > limit) throwToHost("Conv2D - too many inputs for the number of weights");
    if (channels > 0) trimInputChannels(static_cast<int32_t>(channels));
  }
  if (channels != inputChannels) {
    std::printf("sin : %zd %zd %zd\n", static_cast<ssize_t>(shape[0]), static_cast<ssize_t>(shape[1]),
                static_cast<ssize_t>(shape[2]));
    std::printf("weights : %d %dx%d %d\n", outputChannels, kernelHeight, kernelWidth, inputChannels);
    std::fflush(stdout);
    throwToHost(convFormat("Conv2D - weights do not match the number of input channels: sin : %zd %zd %zd,  "
                           "weights : %d %dx%d %d ",
                           static_cast<ssize_t>(shape[0]), static_cast<ssize_t>(shape[1]),
                           static_cast<ssize_t>(shape[2]), outputChannels, kernelHeight, kernelWidth,
                           inputChannels));
  }
  computeGeometry(shape[0], shape[1]);
}

namespace {

// Arithmetic shift right by one: floor(t / 2) for negative t as well.
int64_t halfDown(int64_t t) { return t >= 0 ? t / 2 : -((-t + 1) / 2); }

struct AxisGeometry {
  int64_t output = 0;
  int64_t pad = 0;
};

AxisGeometry forwardAxis(int32_t mode, int64_t size, int32_t kernel, int32_t stride, int32_t padding) {
  AxisGeometry g;
  if (mode == PadSame) {
    g.output = (size + stride - 1) / stride;
    int64_t t = (g.output - 1) * stride + kernel - size;
    g.pad = t - halfDown(t + 1);
  } else if (mode == PadCustom) {
    // The usual size for an explicit padding on both sides; a kernel wider
    // than the padded input gives no output.
    int64_t span = size + 2 * int64_t{padding} - kernel;
    g.output = span < 0 ? 0 : span / stride + 1;
    g.pad = padding;
  } else {
    int64_t span = size - kernel + stride;
    g.output = span < 0 ? 0 : span / stride;
  }
  return g;
}

AxisGeometry deconvolutionAxis(int32_t mode, int64_t size, int32_t kernel, int32_t stride, int32_t padding) {
  AxisGeometry g;
  g.pad = mode == PadCustom ? padding : mode == PadSame ? (stride >> 1) : 0;
  g.output = (size - 1) * stride - 2 * g.pad + kernel;
  return g;
}

}  // namespace

// Output sizes and paddings (the dilation does not enter them), then the
// crop and the bound.  Sizes are computed in 64 bits; an output below one
// pixel or beyond 32 bits fails.
void Conv2DBase::computeGeometry(int64_t height, int64_t width) {
  AxisGeometry gx, gy;
  if (deconvolution) {
    gx = deconvolutionAxis(paddingMode, width, kernelWidth, strideX, padding);
    gy = deconvolutionAxis(paddingMode, height, kernelHeight, strideY, padding);
  } else {
    gx = forwardAxis(paddingMode, width, kernelWidth, strideX, padding);
    gy = forwardAxis(paddingMode, height, kernelHeight, strideY, padding);
  }
  int64_t outW = gx.output - cropX;
  int64_t outH = gy.output - cropY;
  if (maxOutputWidth > 0) outW = std::min<int64_t>(maxOutputWidth, outW);
  if (maxOutputHeight > 0) outH = std::min<int64_t>(maxOutputHeight, outH);
  if (outW < 1 || outH < 1 || outW > INT32_MAX || outH > INT32_MAX || width > INT32_MAX || height > INT32_MAX)
    throwToHost("Conv2D - invalid output size");
  inputHeight = static_cast<int32_t>(height);
  inputWidth = static_cast<int32_t>(width);
  outputWidth = static_cast<int32_t>(outW);
  outputHeight = static_cast<int32_t>(outH);
  padX = static_cast<int32_t>(gx.pad);
  padY = static_cast<int32_t>(gy.pad);
}

// The weights keep the last `channels` input channels of every row of the
// untrimmed weights (kept from the first trimming on), so a later input
// with more channels, up to the untrimmed count, gets them back.
void Conv2DBase::trimInputChannels(int32_t channels) {
  if (!untrimmedWeights) untrimmedWeights = weights;
  const Tensor& full = *untrimmedWeights;
  const Shape& s = full.shape();
  int64_t rows = s[0] * s[1] * s[2];
  int64_t fullChannels = s[3];
  Ref<Tensor> trimmed(new Tensor(TensorType::f32, Shape{s[0], s[1], s[2], channels}));
  const float* src = full.cpuRead<float>();
  float* dst = trimmed->cpuWrite<float>();
  int64_t dropped = fullChannels - channels;
  for (int64_t r = 0; r < rows; ++r)
    std::memcpy(dst + r * channels, src + r * fullChannels + dropped, sizeof(float) * static_cast<size_t>(channels));
  weights = trimmed;
  inputChannels = channels;
  is1x1In4 = is1x1 && inputChannels % 4 == 0;
  weightsChanged();
}

Ref<Tensor> Conv2DBase::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Conv2D - no input tensor");
  std::lock_guard<std::mutex> lock(runMutex_);
  checkInputUnlocked(input->shape(), input->type());
  TensorType outType = getOutputType(input->type());
  if (concatTarget) {
    const Tensor* buffer = output.get();
    if (!buffer || buffer->dims() != 3 || buffer->shape()[0] != outputHeight || buffer->shape()[1] != outputWidth) {
      ssize_t d0 = 0, d1 = 0, d2 = 0;
      if (buffer && buffer->dims() > 0) d0 = static_cast<ssize_t>(buffer->shape()[0]);
      if (buffer && buffer->dims() > 1) d1 = static_cast<ssize_t>(buffer->shape()[1]);
      if (buffer && buffer->dims() > 2) d2 = static_cast<ssize_t>(buffer->shape()[2]);
      throwToHost(convFormat("Conv2DBase - bad concat target buffer size (%zd,%zd,%zd) for target %d,%d", d0, d1,
                             d2, outputHeight, outputWidth));
    }
    // The layer writes its channels straight into the buffer: they must lie
    // inside every pixel, in its output type or (a quantised layer writing
    // real values) in Float32.
    bool typeFits = buffer->type() == outType ||
                    (buffer->type() == TensorType::f32 && activation != ActivationLogitsToAlpha);
    if (!typeFits) throwToHost("Conv2DBase - bad concat target buffer type");
    if (outputChannelOffset < 0 || int64_t{outputChannelOffset} + outputChannels > buffer->shape()[2] ||
        buffer->shape()[2] > INT32_MAX)
      throwToHost("Conv2DBase - concat target buffer has no room for the output channels");
    outputPixelStride = static_cast<int32_t>(buffer->shape()[2]);
  } else {
    // An offered tensor over the input's data would be written while the
    // rows still read it: a new one takes its place.
    output = reuseSeparateOutput(output, Shape{outputHeight, outputWidth, outputChannels}, outType, {input.get()});
    outputPixelStride = outputChannels;
  }
  runConvolution(input.get(), output.get());
  return output;
}

void Conv2DBase::pushSize(const Tensor& nextInput) {
  if (!concatTarget) return;
  std::lock_guard<std::mutex> lock(runMutex_);
  checkInputUnlocked(nextInput.shape(), nextInput.type());
  outputChannelOffset = concatTarget->setInputShape(concatInputIndex, Shape{outputHeight, outputWidth, outputChannels});
}

void Conv2DBase::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Conv2D - graph info without an input");
  std::lock_guard<std::mutex> lock(runMutex_);
  checkInputUnlocked(info.inputShapes[0], info.inputTypes[0]);
  info.outputShape = Shape{outputHeight, outputWidth, outputChannels};
  info.outputType = getOutputType(info.inputTypes[0]);
  info.acceptsOutputSize = !deconvolution || supportsOutputSize();
}

}  // namespace tessel
