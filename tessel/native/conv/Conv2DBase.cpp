/*
 * Turns the caller's strides, padding and weight tensors into a checked layer record, and answers
 * the questions about name, output type and cost that follow from it. The constructor derives the
 * channel counts from the rank of the weights, refuses shapes that do not fit together, and stores
 * the tensors only after the last check. The later setters change single fields of that record,
 * except the pool change, which takes the run lock and has the concrete form rebuild its derived
 * data.
 */
#include "tessel/native/conv/Conv2DBase.h"

#include <atomic>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/ConvMessages.h"
#include "tessel/native/core/WorkerPool.h"

namespace tessel {

namespace {

// Atomic so that layers built on different threads get different numbers; relaxed order is enough
// because no other data is published through it.
std::atomic<int32_t> layerCounter{0};

// The base-2 logarithm of a deconvolution stride: 1 for strides up to 2,
// else the smallest n >= 2 with 2^n >= s.
int32_t strideShift(int32_t stride) {
  // A stride of 1 or less also gives 1, and since 2^1 differs from it, the constructor refuses
  // such a deconvolution.
  if (stride <= 2) return 1;
  // Stride 8 passes 4 and stops at n = 3; stride 6 stops there too, but 8 != 6 exposes it to the
  // caller. The 64-bit shift keeps strides near the int32 limit from overflowing.
  int32_t n = 2;
  while ((int64_t{1} << n) < stride) ++n;
  return n;
}

int32_t dim32(const Tensor& t, int32_t axis) { return static_cast<int32_t>(t.shape()[static_cast<size_t>(axis)]); }

// Null passes because the pointwise weights and the bias are optional; missing main weights are
// refused before this is asked.
bool isUsableFloatTensor(const Tensor* t) {
  return t == nullptr || (t->type() == TensorType::f32 && t->elementCount() > 0);
}

}  // namespace

Conv2DBase::Conv2DBase(int32_t strideY_, int32_t strideX_, bool deconvolution_, int32_t activation_,
                       Padding padding_, Tensor* weights_, Tensor* pointwise_, Tensor* bias_) {
  strideY = strideY_;
  strideX = strideX_;
  activation = activation_;
  paddingMode = padding_.mode;
  padding = padding_.amount;
  deconvolution = deconvolution_;
  // The number is taken before the checks, so a layer that is then refused still uses one up and
  // the numbers can have gaps.
  layerNumber = layerCounter.fetch_add(1, std::memory_order_relaxed);

  if (deconvolution) {
    strideXShift = strideShift(strideX);
    strideYShift = strideShift(strideY);
    if ((int64_t{1} << strideXShift) != strideX || (int64_t{1} << strideYShift) != strideY)
      throwToHost(convFormat("Deconvolution stride (%dx%d) - but only power-of-2 supported", strideX, strideY));
  } else if (strideX < 1 || strideY < 1) {
    throwToHost(convFormat("Conv2D - invalid stride (%dx%d)", strideX, strideY));
  }

  if (weights_ == nullptr) throwToHost("Invalid Conv2D weight shape");
  // Without pointwise weights the rank alone selects the kind: three dimensions mean depthwise,
  // with a single channel count for both input and output, and four mean a plain kernel.
  if (pointwise_ == nullptr) {
    if (weights_->dims() == 3) {
      isDepthwise = true;
      outputChannels = inputChannels = dim32(*weights_, 0);
      kernelHeight = dim32(*weights_, 1);
      kernelWidth = dim32(*weights_, 2);
    } else {
      if (weights_->dims() != 4) throwToHost("Invalid Conv2D weight shape");
      outputChannels = dim32(*weights_, 0);
      kernelHeight = dim32(*weights_, 1);
      kernelWidth = dim32(*weights_, 2);
      inputChannels = dim32(*weights_, 3);
    }
  } else {
    if (weights_->dims() != 3) throwToHost("Invalid SeparableConv2D depthwise shape");
    if (pointwise_->dims() != 2) throwToHost("Invalid SeparableConv2D pointwise shape");
    // The depthwise half yields one channel per input channel, and the pointwise half must read
    // exactly that many. Weights [8][3][3] with pointwise [16][8] give 8 channels in and 16 out.
    if (weights_->shape()[0] != pointwise_->shape()[1]) throwToHost("SeparableConv2D mismatched weights");
    pointwiseInputChannels = dim32(*pointwise_, 1);
    outputChannels = dim32(*pointwise_, 0);
    inputChannels = dim32(*weights_, 0);
    kernelHeight = dim32(*weights_, 1);
    kernelWidth = dim32(*weights_, 2);
    if (kernelHeight * kernelWidth == 1) throwToHost("SeparableConv2D 1x1 not supported");
  }
  // Until the layer is linked into a wider buffer, its pixels lie back to back, one output channel
  // count apart.
  outputPixelStride = outputChannels;

  if (bias_) {
    if (bias_->dims() != 1) throwToHost("Conv2D - bias should be one dimensional");
    if (bias_->shape()[0] != outputChannels)
      throwToHost(convFormat("Conv2D - bias size (%zd) does not match output size(%d)",
                             static_cast<ssize_t>(bias_->shape()[0]), outputChannels));
  }
  // Every value a kernel reads comes from these tensors as floats.
  if (!isUsableFloatTensor(weights_) || !isUsableFloatTensor(pointwise_) || !isUsableFloatTensor(bias_))
    throwToHost("Conv2D - weights and bias must be Float32 tensors with at least one element");
  // Separable weights have three dimensions at this point, so this also refuses a deconvolution
  // with pointwise weights.
  if (deconvolution) {
    // The phase regrouping needs whole taps per phase of plain weights.
    if (weights_->dims() != 4) throwToHost("Deconv2D - only plain (4-D) weights supported");
    checkDeconvolutionKernel(kernelHeight, kernelWidth);
  }

  weights = weights_;
  pointwiseWeights = pointwise_;
  bias = bias_;
  if (!bias) {
    // A missing bias becomes one zero per output channel, which leaves the result unchanged and
    // gives the rows a tensor to read.
    bias = new Tensor(TensorType::f32, Shape{outputChannels});
    bias->zero();
  }
  is1x1 = kernelWidth * kernelHeight == 1;
  is1x1In4 = is1x1 && inputChannels % 4 == 0;
}

Conv2DBase::~Conv2DBase() {
  bias = nullptr;
  pointwiseWeights = nullptr;
  halfBias = nullptr;
  halfWeights = nullptr;
  weights = nullptr;
  untrimmedWeights = nullptr;
}

void Conv2DBase::checkDeconvolutionKernel(int64_t height, int64_t width) const {
  // The strides are at least 2 here, as the constructor has already checked them, so the
  // remainders are defined. A 4x4 kernel at stride 2 gives two taps per phase on each axis; a 3x3
  // kernel fails.
  if (height % strideY != 0 || width % strideX != 0)
    throwToHost(convFormat("Deconv2D - kernel (%dx%d) is not a multiple of the stride (%dx%d)",
                           static_cast<int>(width), static_cast<int>(height), strideX, strideY));
}

std::string Conv2DBase::getName() const {
  // Width is printed before height, unlike the order in the weight tensor: weights [16][5][3][8]
  // print as (16x3x5x8).
  return convFormat("%s : (%dx%dx%dx%d)", deconvolution ? "Deconv2D" : "Conv2D", outputChannels, kernelWidth,
                    kernelHeight, inputChannels);
}

bool Conv2DBase::setOutputSize(int32_t width, int32_t height) {
  if (deconvolution && !supportsOutputSize()) return false;
  maxOutputWidth = width;
  maxOutputHeight = height;
  return true;
}

int64_t Conv2DBase::getOperationCount() const {
  // The first factor is widened so that the whole product is computed in 64 bits. The result is 0
  // while the output size is still unset.
  return int64_t{outputHeight} * outputWidth * outputChannels * inputChannels * kernelWidth * kernelHeight;
}

void Conv2DBase::getKernelShape(int32_t& outChannels, int32_t& kHeight, int32_t& kWidth,
                                int32_t& inChannels) const {
  outChannels = outputChannels;
  kHeight = kernelHeight;
  kWidth = kernelWidth;
  inChannels = inputChannels;
}

TensorType Conv2DBase::getOutputType(TensorType inputType) const {
  // This activation decides first and gives bytes for any input type. Otherwise a quantized layer
  // gives bytes only for byte input, and float input still gives floats.
  if (activation == ActivationLogitsToAlpha) return TensorType::u8;
  if (hasQuantization() && inputType == TensorType::u8) return TensorType::u8;
  return TensorType::f32;
}

// Only mode 0 (the network's own colour input) exists so far: a layer
// reading 3 or 6 channels accepts it (and whatever mode it already has);
// the luma-chroma mode 2 is refused, so callers keep converting frames.
bool Conv2DBase::setMode(int32_t mode) {
  if (inputChannels != 3 && inputChannels != 6) return false;
  if (mode == inputMode) return true;
  if (mode != 0) return false;
  inputMode = 0;
  return true;
}

void Conv2DBase::linkConcatOutput(Layer* concat, int32_t inputIndex) {
  concatTarget = concat;
  concatInputIndex = inputIndex;
}

void Conv2DBase::setWorkerPool(WorkerPool* pool) {
  // The lock keeps the pool from changing under a run, and it is held through the rebuild because
  // the per-worker blocks must match the new worker count. The mutex is not recursive, so an
  // override of weightsChanged must not lock it again.
  std::lock_guard<std::mutex> lock(runMutex_);
  pool_ = pool;
  weightsChanged();
}

WorkerPool& Conv2DBase::workerPool() const { return pool_ ? *pool_ : WorkerPool::global(); }

int32_t Conv2DBase::workerCount() const { return workerPool().workerCount(); }

}  // namespace tessel
