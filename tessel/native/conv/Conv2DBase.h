// The layer record that every convolution shares: geometry, activation,
// weights and bias, the optional pointwise half of a separable
// convolution, the deconvolution flag, the link into a concatenation
// buffer and the sizes of the last input check.
//
// Weights are Float32: [out][kh][kw][in] for a plain convolution or a
// deconvolution, [channels][kh][kw] for a depthwise one and for the
// depthwise half of a separable one, whose pointwise half is [out][mid].
// Inputs and outputs are height x width x channels.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel {

class WorkerPool;

// Padding modes of convolutions; any other value behaves as PadValid.
enum ModelPadding : int32_t { PadSame = 0, PadValid = 1, PadCustom = 2 };

class Conv2DBase : public Layer {
 public:
  // Validates the shapes (messages in the order of the checks), derives the
  // channel counts and flags and takes a reference on each tensor; a bias
  // of zeros is made when none is given.  Does not call weightsChanged:
  // the concrete forms do that last in their own constructors.
  Conv2DBase(int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation, Padding padding,
             Tensor* weights, Tensor* pointwiseWeights, Tensor* bias);
  ~Conv2DBase() override;

  // ---- Layer operations
  std::string getName() const override;
  void setNorm(Tensor* scale, Tensor* mean, Tensor* variance) override;
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void setPadInput() override { padInput = true; }
  void rotate(int32_t quarterTurns) override;
  // Only the codes the per-element step computes (linear to swish); any
  // other leaves the previous code and stays a layer of its own.
  bool setActivation(int32_t code) override {
    if (code < ActivationLinear || code > ActivationSwish) return false;
    activation = code;
    return true;
  }
  bool canLink() const override { return !deconvolution; }
  void linkConcatOutput(Layer* concat, int32_t inputIndex) override;
  void pushSize(const Tensor& nextInput) override;
  bool setOutputCrop(int32_t x, int32_t y) override {
    cropX = x;
    cropY = y;
    return true;
  }
  bool setOutputSize(int32_t width, int32_t height) override;
  void getGraphInfo(GraphInfo& info) override;
  int64_t getOperationCount() const override;
  int32_t getOutputChannelOffset() const override { return outputChannelOffset; }
  void getKernelShape(int32_t& outChannels, int32_t& kHeight, int32_t& kWidth, int32_t& inChannels) const override;
  int32_t getOutputChannels() const override { return outputChannels; }
  // Mode 0 (the only colour input built so far) for a layer reading 3 or 6
  // channels; see the .cpp.
  bool setMode(int32_t mode) override;

  // ---- operations the convolutions add
  // Rebuilds everything derived from the weights; nothing here.
  virtual void weightsChanged() {}
  virtual TensorType getOutputType(TensorType inputType) const;
  virtual bool supportsOutputSize() const { return true; }
  // The form's work on a checked input and a fitting output.
  virtual void runConvolution(Tensor* input, Tensor* output) = 0;

  // Validates an input of this shape and type and computes the output size
  // and padding (see the .cpp for the rules and messages).
  void checkInput(const Shape& shape, TensorType type);

  // The strides the rows step by for the geometry of the last input check:
  // the layer's own, except along an axis of one output pixel of an
  // ordinary convolution, where the stride never steps and one just past
  // the input stands for any larger one (a stride far beyond the image
  // would otherwise size the rows' scratch and offsets).
  int32_t rowStrideX() const { return rowStride(strideX, outputWidth, inputWidth, kernelWidth); }
  int32_t rowStrideY() const { return rowStride(strideY, outputHeight, inputHeight, kernelHeight); }

  // The pool the layer's rows run on (the process-wide pool unless a test
  // gives another; null restores it).  Rebuilds the per-worker blocks.
  void setWorkerPool(WorkerPool* pool);
  WorkerPool& workerPool() const;
  int32_t workerCount() const;

  // ---- record (read by the row functions and the back ends)
  int32_t strideX = 1;
  int32_t strideY = 1;
  int32_t kernelHeight = 0;
  int32_t kernelWidth = 0;
  int32_t inputChannels = 0;
  int32_t outputChannels = 0;
  int32_t outputPixelStride = 0;
  int32_t outputChannelOffset = 0;
  int32_t pointwiseInputChannels = 0;
  bool padInput = false;
  bool deconvolution = false;
  int32_t inputWidth = 0, inputHeight = 0;
  int32_t outputWidth = 0, outputHeight = 0;
  int32_t cropX = 0, cropY = 0;
  int32_t padX = 0, padY = 0;
  int32_t strideXShift = 1, strideYShift = 1;
  int32_t maxOutputWidth = 0, maxOutputHeight = 0;
  int32_t activation = 0;
  int32_t paddingMode = 0;
  int32_t padding = 0;
  Ref<Tensor> untrimmedWeights;
  Ref<Tensor> weights;
  Ref<Tensor> halfWeights, halfBias;
  Ref<Tensor> pointwiseWeights;
  Ref<Tensor> bias;
  Layer* concatTarget = nullptr;  // not counted: whoever links keeps it alive
  int32_t concatInputIndex = 0;
  bool is1x1In4 = false;
  bool is1x1 = false;
  bool isDepthwise = false;
  // What the device forms read for colour input in UInt8 (0 until a mode
  // sets them), the layer's number from a process-wide counter, and the
  // current input mode.
  float fillValues[3] = {0, 0, 0};
  int32_t layerNumber = 0;
  int32_t inputMode = 0;

 protected:
  // One run or weight change of this layer at a time.
  std::mutex runMutex_;

 private:
  void checkInputUnlocked(const Shape& shape, TensorType type);
  int32_t rowStride(int32_t stride, int32_t outputs, int32_t inputs, int32_t kernel) const {
    if (deconvolution || outputs != 1) return stride;
    const int64_t past = int64_t{inputs} + kernel;
    return past < stride ? static_cast<int32_t>(past) : stride;
  }
  void trimInputChannels(int32_t channels);
  // A deconvolution regroups its kernel by stride phase: the kernel must
  // hold whole taps per phase on both axes, else this fails.
  void checkDeconvolutionKernel(int64_t height, int64_t width) const;
  void computeGeometry(int64_t height, int64_t width);

  WorkerPool* pool_ = nullptr;
};

}  // namespace tessel
