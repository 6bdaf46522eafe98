/*
 * Runs a plain or transposed 2D convolution through cuDNN, arranged to read the same pixels and
 * taps as the processor layer. A static check tells beforehand whether weights, strides and
 * activation fit. Each run plans the padding, sets the descriptors, reorders the weights if none
 * are kept, picks an algorithm for the sizes, then convolves, adds the bias and activates in
 * place. That order matters, since the algorithm and workspace queries read the descriptors set
 * before them. The reordered weights, padded copy, paddings and algorithm are kept between runs
 * and remade when what they depend on changes.
 */
#include <algorithm>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"

namespace tessel {

using namespace cudalayers;

namespace {

// Linear passes without a device mode; another code needs a mode of 0 or more, because
// runConvolution skips the activation when the mode is negative.
bool computedActivation(int32_t code) { return code == ActivationLinear || activationMode(code) >= 0; }

// The processor's transposed convolution reads kernel tap
// (k s + r + K / 2) mod K for the k-th input row of an output row whose
// position plus padding leaves r over the stride; cuDNN's backward-data
// pass reads tap r + j s for the j-th.  With K = s or 2 s the two agree
// under the same padding once the taps are reordered: filter tap ky holds
// the processor's tap ((h - 1 - j) s + r + K / 2) mod K, h = K / s.
int64_t transposedTap(int64_t ky, int64_t kernel, int64_t stride) {
  // The kernel must be a multiple of the stride, which supports ensures. For K = 2 s the result is
  // ky itself; for K = s the taps rotate by K / 2, so K = s = 3 maps 0, 1, 2 to 1, 2, 0.
  const int64_t rows = kernel / stride, j = ky / stride, r = ky % stride;
  return ((rows - 1 - j) * stride + r + kernel / 2) % kernel;
}

}  // namespace

bool CudaConv2D::supports(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                          const Padding& padding, const Tensor* weights, int32_t dilationX, int32_t dilationY) {
  // The null and rank tests come first because the shape is indexed below. Weights are laid out
  // [out, kH, kW, in], so the kernel sizes are entries 1 and 2.
  if (!weights || weights->dims() != 4 || weights->type() != TensorType::f32) return false;
  if (!computedActivation(activation)) return false;
  const int64_t kh = weights->shape()[1], kw = weights->shape()[2];
  // A 1x1 layer with explicit padding writes 0 (no bias) outside the image
  // on the processor; cuDNN has no such form.
  if (!transposed && kh * kw == 1 && padding.mode == PadCustom && padding.amount > 0) return false;
  // A plain convolution needs no limit on kernel against stride: where cuDNN's equal padding does
  // not fit, planForward falls back to a padded copy.
  if (!transposed) return true;
  if (dilationX > 1 || dilationY > 1) return false;
  // A kernel of one or two strides is what transposedTap can reorder. The doubling is done in 64
  // bits so that a large stride cannot overflow.
  return strideX > 0 && strideY > 0 && (kh == strideY || kh == 2 * int64_t{strideY}) &&
         (kw == strideX || kw == 2 * int64_t{strideX});
}

// Strides come here as Y then X, while supports takes X then Y; dilations are X then Y in both. A
// dilation below 1 counts as 1, and a transposed convolution ignores dilation.
CudaConv2D::CudaConv2D(CudaAccelerator* accelerator, int32_t strideY_, int32_t strideX_, bool transposed,
                       int32_t activation_, const Padding& padding_, Tensor* weights_, Tensor* bias_,
                       int32_t dilationX, int32_t dilationY)
    : Conv2DBase(strideY_, strideX_, transposed, activation_, padding_, weights_, nullptr, bias_),
      accelerator_(accelerator),
      dilationX_(transposed || dilationX < 1 ? 1 : dilationX),
      dilationY_(transposed || dilationY < 1 ? 1 : dilationY) {
  if (isDepthwise) throwToHost("CudaConv2D - depthwise weights are not supported");
  // These paddings give the descriptor a valid first state; each run sets its own. A plain kernel
  // of 3 with dilation 2 and same padding gets (3 - 1) / 2 * 2 = 2. Modes other than same and
  // custom keep 0.
  int32_t px = 0, py = 0;
  if (deconvolution) {
    if (paddingMode == PadSame) px = strideX / 2, py = strideY / 2;
    if (paddingMode == PadCustom) px = py = padding;
  } else {
    if (paddingMode == PadSame) px = (kernelWidth - 1) / 2 * dilationX_, py = (kernelHeight - 1) / 2 * dilationY_;
    if (paddingMode == PadCustom) px = padding * dilationX_, py = padding * dilationY_;
  }
  // The kept paddings start at -1, so a first call with non-negative values does reach cuDNN.
  setConvolution(py, px);
  if (activationMode(activation) >= 0) setActivationMode(activationDesc_, activation);
  describedActivation_ = activation;
}

CudaConv2D::~CudaConv2D() = default;

// Stores the code alone, under the run mutex; runConvolution updates the descriptor when it finds
// the code differs from the described one. A refused code leaves the layer unchanged.
bool CudaConv2D::setActivation(int32_t code) {
  if (!computedActivation(code)) return false;
  std::lock_guard<std::mutex> lock(runMutex_);
  activation = code;
  return true;
}

// The next run finds no device weights and calls prepareWeights. The chosen algorithm stays, since
// it is keyed by sizes and paddings and not by weight values.
void CudaConv2D::weightsChanged() { deviceWeights_ = nullptr; }

void CudaConv2D::setConvolution(int32_t padY_, int32_t padX_) {
  // Paddings are what varies between calls, so they alone decide whether the descriptor is set
  // again.
  if (padY_ == descPadY_ && padX_ == descPadX_) return;
  checkCudnn(cuda::cudnnSetConvolution2dDescriptor(convolution_, padY_, padX_, strideY, strideX, dilationY_,
                                                   dilationX_, cuda::kCrossCorrelation, cuda::kDataFloat));
  // Recorded after the check, so a failed call is tried again next time instead of being taken as
  // done.
  descPadY_ = padY_;
  descPadX_ = padX_;
}

// Where the processor convolution reads: output (y, x) takes kernel tap
// (i, j) at input (y sy - d padY + i d, x sx - d padX + j d), zero
// outside.  cuDNN pads the same amount on both sides, so that serves when
// it gives exactly the output size; otherwise the layer pads a copy with
// the input at the processor's left and top padding and convolves it
// without padding.
CudaConv2D::Plan CudaConv2D::planForward(const Tensor& input) const {
  // Dilation spreads nothing in a 1x1 kernel, so it must not scale the left and top padding
  // either.
  const bool oneByOne = kernelWidth * kernelHeight == 1;
  const int64_t dx = oneByOne ? 1 : dilationX_, dy = oneByOne ? 1 : dilationY_;
  // The input pixels one window covers: a kernel of 3 with dilation 2 spans 5.
  const int64_t spanX = dx * (kernelWidth - 1) + 1, spanY = dy * (kernelHeight - 1) + 1;
  const int64_t leftX = dx * padX, leftY = dy * padY;
  const int64_t H = input.shape()[0], W = input.shape()[1];
  // Tests whether equal padding on both sides gives the wanted size. Size 6, left 1, span 3,
  // stride 2 leaves room 5 and gives 5 / 2 + 1 = 3. The room test is needed because division
  // truncates toward zero: room -1 with stride 2 would otherwise count as one output.
  auto symmetric = [](int64_t size, int64_t left, int64_t span, int64_t stride, int64_t out) {
    const int64_t room = size + 2 * left - span;
    return left >= 0 && room >= 0 && room / stride + 1 == out;
  };
  Plan plan;
  if (symmetric(W, leftX, spanX, strideX, outputWidth) && symmetric(H, leftY, spanY, strideY, outputHeight)) {
    plan.padX = static_cast<int32_t>(leftX);
    plan.padY = static_cast<int32_t>(leftY);
    return plan;
  }
  // The descriptor paddings stay 0 here, as the copy already holds the border. Size 6, left 0,
  // span 3, stride 2 with 3 outputs wanted ends here, because equal padding gives 2.
  plan.copy = true;
  plan.left = static_cast<int32_t>(leftX);
  plan.top = static_cast<int32_t>(leftY);
  // Exactly the extent the windows read: the last one starts at (out - 1) * stride and covers one
  // span, so 3 outputs with stride 2 and span 3 need 7 columns.
  plan.width = static_cast<int32_t>((int64_t{outputWidth} - 1) * strideX + spanX);
  plan.height = static_cast<int32_t>((int64_t{outputHeight} - 1) * strideY + spanY);
  return plan;
}

// Places the input inside a zeroed tensor of the planned size and returns it. The layer keeps
// ownership through padded_, and later runs of the same geometry reuse it.
Tensor* CudaConv2D::padInput(Tensor& input, const Plan& plan) {
  const int64_t H = input.shape()[0], W = input.shape()[1], C = input.shape()[2];
  const Shape shape{plan.height, plan.width, C};
  const Shape from{H, W, plan.top, plan.left};
  // Zero outside the input (the value the processor convolution reads
  // there); only the inside is written at each run.  Another input size
  // can give the same padded shape: the copy is made again, so no pixel of
  // the earlier input stays where this one has none.
  if (!padded_ || padded_->shape() != shape || paddedFrom_ != from) {
    Ref<Tensor> fresh(new Tensor(TensorType::f32, shape));
    fresh->zero();
    padded_ = fresh;
    paddedFrom_ = from;
  }
  // The existing contents must survive this request, since the zeros of the border are written
  // once and not at each run.
  float* dst = deviceFloats(*padded_, *accelerator_, true, true, LayoutNchw);
  const float* src = deviceInput(input, *accelerator_);
  // A negative top or left skips that many input rows or columns and writes from 0; a positive one
  // writes further in. With left = -2 the copy starts at input column 2, with left = 1 at padded
  // column 1.
  const int64_t skipY = std::max<int64_t>(0, -plan.top), skipX = std::max<int64_t>(0, -plan.left);
  const int64_t atY = std::max<int64_t>(0, plan.top), atX = std::max<int64_t>(0, plan.left);
  // Clipped to both tensors: 6 input columns in a padded width of 7 copy 6 and leave the last one
  // zero.
  const int64_t rows = std::min(H - skipY, plan.height - atY), cols = std::min(W - skipX, plan.width - atX);
  // The planned area misses the input entirely, so the zeros are the whole answer.
  if (rows <= 0 || cols <= 0) return padded_.get();
  const int64_t paddedPlane = int64_t{plan.height} * plan.width, plane = H * W;
  // Images are planar on the device, so each channel is one rectangle copy with its own row pitch
  // on either side, given in bytes.
  for (int64_t c = 0; c < C; ++c)
    checkCudaError(cuda::cudaMemcpy2D(dst + c * paddedPlane + atY * plan.width + atX,
                                      static_cast<size_t>(plan.width) * sizeof(float),
                                      src + c * plane + skipY * W + skipX, static_cast<size_t>(W) * sizeof(float),
                                      static_cast<size_t>(cols) * sizeof(float), static_cast<size_t>(rows),
                                      cuda::DeviceToDevice),
                   "pad input");
  return padded_.get();
}

// Builds the filter in host memory in the order cuDNN reads, moving the input channel from
// innermost to second place. With 3x3 kernels and I = 2, the tap o = 0, i = 1, y = 1, x = 2 moves
// from index 11 to index 14.
void CudaConv2D::prepareWeights() {
  if (deconvolution) {
    prepareDeconvolutionWeights();
    return;
  }
  const int64_t O = outputChannels, I = inputChannels, KH = kernelHeight, KW = kernelWidth;
  Ref<Tensor> reordered(new Tensor(TensorType::f32, {O, I, KH, KW}));
  const float* w = weights->cpuRead<float>();
  float* d = reordered->cpuWrite<float>();
  for (int64_t o = 0; o < O; ++o)
    for (int64_t i = 0; i < I; ++i)
      for (int64_t y = 0; y < KH; ++y)
        for (int64_t x = 0; x < KW; ++x) *d++ = w[((o * KH + y) * KW + x) * I + i];
  // Assigned once filled, because a non-null deviceWeights_ is what tells runConvolution the
  // filter is ready.
  deviceWeights_ = reordered;
}

// Backward-data is described by the forward convolution it reverses, whose output is this layer's
// input; hence the input channels come first in the filter.
void CudaConv2D::prepareDeconvolutionWeights() {
  const int64_t O = outputChannels, I = inputChannels, KH = kernelHeight, KW = kernelWidth;
  Ref<Tensor> reordered(new Tensor(TensorType::f32, {I, O, KH, KW}));
  const float* src = weights->cpuRead<float>();
  float* d = reordered->cpuWrite<float>();
  for (int64_t i = 0; i < I; ++i)
    for (int64_t o = 0; o < O; ++o)
      for (int64_t y = 0; y < KH; ++y)
        for (int64_t x = 0; x < KW; ++x) {
          // Each axis is reordered by its own kernel and stride, independently of the other.
          const int64_t sy = transposedTap(y, KH, strideY), sx = transposedTap(x, KW, strideX);
          *d++ = src[((o * KH + sy) * KW + sx) * I + i];
        }
  deviceWeights_ = reordered;
}

namespace {

// The fastest algorithm the legacy query names, or the first that the newer
// query answers with success; the workspace it needs.
template <class Legacy, class Newer>
int queryAlgorithm(bool hasLegacy, Legacy legacy, Newer newer, const char* legacyName, bool backward) {
  // When the legacy entry exists its answer is final: the newer query is not tried after a
  // failure.
  int algorithm = 0;
  cuda::Status status = cuda::kMissingEntry;
  if (hasLegacy) {
    status = legacy(&algorithm);
  } else {
    cuda::AlgorithmAnswer answers[8] = {};
    int returned = 0;
    status = newer(8, &returned, answers);
    if (status == cuda::kSuccess) {
      // A successful query may still list no usable answer, so the status returns to missing until
      // an entry with success is found.
      status = cuda::kMissingEntry;
      for (int k = 0; k < returned && k < 8; ++k)
        if (answers[k].status == cuda::kSuccess) {
          algorithm = answers[k].algorithm;
          status = cuda::kSuccess;
          break;
        }
    }
  }
  if (status != cuda::kSuccess) {
    if (!backward) throwToHost(cudnnText(status));
    throwToHost(std::string("cudnn ") + legacyName + " : " + cudnnText(status));
  }
  return algorithm;
}

}  // namespace

// Needs the input, output, filter and convolution descriptors already set for this run, since
// cuDNN answers from them.
void CudaConv2D::chooseAlgorithm(const Shape& key) {
  cuda::Handle h = accelerator_->cudnnHandle();
  size_t bytes = 0;
  if (deconvolution) {
    algorithm_ = queryAlgorithm(
        cuda::has_cudnnGetConvolutionBackwardDataAlgorithm(),
        [&](int* a) {
          // For backward-data the layer's input takes the place of the output gradient and its
          // output that of the input gradient, hence the argument order.
          return cuda::cudnnGetConvolutionBackwardDataAlgorithm(h, filter_, input_, convolution_, output_,
                                                                 cuda::kPreferFastest, 0, a);
        },
        [&](int n, int* r, cuda::AlgorithmAnswer* a) {
          return cuda::cudnnGetConvolutionBackwardDataAlgorithm_v7(h, filter_, input_, convolution_, output_, n, r, a);
        },
        "cudnnGetConvolutionBackwardDataAlgorithm", true);
    const cuda::Status status = cuda::cudnnGetConvolutionBackwardDataWorkspaceSize(h, filter_, input_, convolution_,
                                                                                   output_, algorithm_, &bytes);
    if (status != cuda::kSuccess)
      throwToHost(std::string("cudnn cudnnGetConvolutionBackwardDataWorkspaceSize : ") + cudnnText(status));
  } else {
    algorithm_ = queryAlgorithm(
        cuda::has_cudnnGetConvolutionForwardAlgorithm(),
        [&](int* a) {
          return cuda::cudnnGetConvolutionForwardAlgorithm(h, input_, filter_, convolution_, output_,
                                                           cuda::kPreferFastest, 0, a);
        },
        [&](int n, int* r, cuda::AlgorithmAnswer* a) {
          return cuda::cudnnGetConvolutionForwardAlgorithm_v7(h, input_, filter_, convolution_, output_, n, r, a);
        },
        "cudnnGetConvolutionForwardAlgorithm", false);
    checkCudnn(cuda::cudnnGetConvolutionForwardWorkspaceSize(h, input_, filter_, convolution_, output_, algorithm_,
                                                             &bytes));
  }
  workspaceNeed_ = bytes;
  // Recorded after both queries succeeded, so a run with these sizes that failed above asks again.
  algorithmFor_ = key;
}

void CudaConv2D::runConvolution(Tensor* input, Tensor* output) {
  beginTiming();
  const int64_t outH = outputHeight, outW = outputWidth;
  Tensor* source = input;
  if (deconvolution) {
    setConvolution(padY, padX);
    paddedCopy_ = false;
  } else {
    const Plan plan = planForward(*input);
    paddedCopy_ = plan.copy;
    if (plan.copy) source = padInput(*input, plan);
    setConvolution(plan.padY, plan.padX);
  }
  // Taken from the source, so with a padded copy the descriptor and the key below hold the padded
  // size and not the caller's.
  const Shape& in = source->shape();
  setTensor(output_, 1, outputChannels, outH, outW);
  setTensor(input_, 1, in[2], in[0], in[1]);
  if (!deviceWeights_) prepareWeights();
  if (deconvolution)
    checkCudnn(cuda::cudnnSetFilter4dDescriptor(filter_, cuda::kDataFloat, cuda::kTensorNchw, inputChannels,
                                                outputChannels, kernelHeight, kernelWidth));
  else
    checkCudnn(cuda::cudnnSetFilter4dDescriptor(filter_, cuda::kDataFloat, cuda::kTensorNchw, outputChannels,
                                                inputChannels, kernelHeight, kernelWidth));
  // Holds what can vary between runs for the algorithm choice, paddings included; a repeat of the
  // same sizes skips the queries.
  const Shape key{in[0], in[1], in[2], outH, outW, descPadY_, descPadX_};
  if (algorithmFor_ != key) chooseAlgorithm(key);
  void* workspace = accelerator_->getWorkspace(workspaceNeed_);

  // A linked layer writes its planes among other layers' planes: those stay.
  const bool linked = concatTarget != nullptr;
  // Planes lie one after another, so the channels before this layer's are skipped whole: a 10 x 20
  // output at channel offset 32 starts 6400 floats in.
  const int64_t offset = outW * outH * outputChannelOffset;
  const float one = 1.0f, zero = 0.0f;
  cuda::Handle h = accelerator_->cudnnHandle();
  // Kept as one step so that the forward retry below can fetch all three addresses afresh.
  auto addresses = [&](float*& y, const float*& x, const float*& w) {
    y = deviceFloats(*output, *accelerator_, linked, true, LayoutNchw) + offset;
    x = deviceInput(*source, *accelerator_);
    w = deviceInput(*deviceWeights_, *accelerator_, LayoutNhwc);
  };
  float* y;
  const float* x;
  const float* w;
  addresses(y, x, w);
  if (deconvolution) {
    // Beta is zero, so the result replaces what the planes held instead of adding to it.
    const cuda::Status status = cuda::cudnnConvolutionBackwardData(h, &one, filter_, w, input_, x, convolution_,
                                                                   algorithm_, workspace, workspaceNeed_, &zero,
                                                                   output_, y);
    if (status != cuda::kSuccess)
      throwToHost(std::string("cudnn cudnnConvolutionBackwardData : ") + cudnnText(status));
  } else {
    cuda::Status status = cuda::cudnnConvolutionForward(h, &one, input_, x, filter_, w, convolution_, algorithm_,
                                                        workspace, workspaceNeed_, &zero, output_, y);
    // A failed forward pass is tried once more with addresses fetched again; a second failure is
    // thrown by the check below.
    if (status != cuda::kSuccess) {
      addresses(y, x, w);
      status = cuda::cudnnConvolutionForward(h, &one, input_, x, filter_, w, convolution_, algorithm_, workspace,
                                             workspaceNeed_, &zero, output_, y);
    }
    checkCudnn(status);
  }

  // One value per channel, which cuDNN spreads over the plane. It must be added before the
  // activation, which is applied to the biased sum.
  setTensor(bias_desc_, 1, outputChannels, 1, 1);
  checkCudnn(cuda::cudnnAddTensor(h, &one, bias_desc_, deviceInput(*bias, *accelerator_, LayoutNhwc), &one, output_,
                                  y));
  if (activationMode(activation) >= 0) {
    if (activation != describedActivation_) {
      setActivationMode(activationDesc_, activation);
      describedActivation_ = activation;
    }
    // The descriptor and y cover this layer's channels alone, so planes of other linked layers are
    // not activated.
    activateInPlace(*accelerator_, activationDesc_, activation, output_, y);
  }
  endTiming();
}

}  // namespace tessel
