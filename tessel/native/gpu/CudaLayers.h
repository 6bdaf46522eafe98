// The layers a CudaAccelerator offers: each the device twin of a processor
// layer, computed by cuDNN, cuBLAS and device-to-device copies (no device
// code of our own).  Inputs and outputs are Float32; images [H, W, C] live
// channel-planar on the device.  Each layer keeps a counted reference to its
// accelerator (the host may collect the accelerator's handle while it still
// holds the layer) and creates its descriptors once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/gpu/CudaSupport.h"

namespace tessel {

class CudaMaxPool : public Layer {
 public:
  CudaMaxPool(CudaAccelerator* accelerator, int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
              const Padding& padding);
  std::string getName() const override { return "CudaMaxPool"; }
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;
  int32_t paddingX() const { return padX_; }
  int32_t paddingY() const { return padY_; }

 private:
  Shape outputShape(const Shape& input, TensorType type) const;
  void setPooling(int32_t padX, int32_t padY);

  Ref<CudaAccelerator> accelerator_;
  int32_t poolHeight_, poolWidth_, strideX_, strideY_;
  Padding padding_;
  int32_t padX_ = 0, padY_ = 0;
  cudalayers::Descriptor input_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor output_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor pooling_{cudalayers::DescriptorKind::Pooling};
};

class CudaConcat : public Layer {
 public:
  explicit CudaConcat(CudaAccelerator* accelerator) : accelerator_(accelerator) {}
  std::string getName() const override { return "CudaConcat"; }
  void setInputIndex(int32_t index) override { inputIndex_ = index; }
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output) override;
  // Plans the offsets of all inputs from their shapes, then runs them in
  // pairs as the base does.
  Ref<Tensor> runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) override;
  void checkInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types) override;
  void getGraphInfo(GraphInfo& info) override;

 private:
  int32_t checkPair(const Shape& a, TensorType ta, const Shape& b, TensorType tb);
  // Adds the inputs after the second (their offsets) to the kept total.
  void addExtraInputs(const std::vector<Shape>& shapes, const std::vector<TensorType>& types);
  Shape outputShape() const;

  Ref<CudaAccelerator> accelerator_;
  int64_t width_ = 0, height_ = 0, channels0_ = 0, channels1_ = 0, total_ = 0;
  int32_t rank_ = 0, inputIndex_ = 0;
  bool inMany_ = false;
  TensorType type_ = TensorType::f32;
  std::vector<int64_t> offsets_;
};

class CudaEltwise : public Layer {
 public:
  CudaEltwise(CudaAccelerator* accelerator, int32_t operation);
  std::string getName() const override { return "CudaEltwise"; }
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output) override;
  bool setActivation(int32_t code) override;
  void getGraphInfo(GraphInfo& info) override;
  int32_t activation() const { return activation_; }

 private:
  int32_t rank_ = 0;
  Ref<CudaAccelerator> accelerator_;
  int32_t operation_;
  cudalayers::Descriptor a_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor b_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor out_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor op_{cudalayers::DescriptorKind::OpTensor};
  int32_t activation_ = 0;
  std::unique_ptr<cudalayers::Descriptor> activationDesc_;
};

class CudaUpSampling2D : public Layer {
 public:
  CudaUpSampling2D(CudaAccelerator* accelerator, int32_t scaleX, int32_t scaleY, int32_t mode);
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void linkConcatOutput(Layer* concat, int32_t inputIndex) override;
  bool setOutputSize(int32_t width, int32_t height) override;
  void getGraphInfo(GraphInfo& info) override;
  // How often the sampler and grid were built (tests).
  int32_t samplerBuilds() const { return samplerBuilds_; }

 private:
  void outputSize(const Shape& input, int64_t& height, int64_t& width) const;
  void buildSampler(int64_t inH, int64_t inW, int64_t outH, int64_t outW, int64_t channels);

  bool nearest_;
  int32_t mode_;
  Ref<CudaAccelerator> accelerator_;
  int32_t scaleX_, scaleY_;
  cudalayers::Descriptor input_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor output_{cudalayers::DescriptorKind::Tensor};
  std::unique_ptr<cudalayers::Descriptor> pooling_;
  std::unique_ptr<cudalayers::Descriptor> sampler_;
  Ref<Tensor> grid_;
  Shape builtFor_;
  int32_t forcedWidth_ = -1, forcedHeight_ = -1;
  Layer* concatTarget_ = nullptr;
  int32_t concatIndex_ = 0;
  int32_t samplerBuilds_ = 0;
};

class CudaActivation : public Layer {
 public:
  CudaActivation(CudaAccelerator* accelerator, int32_t code);
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

 private:
  Ref<CudaAccelerator> accelerator_;
  int32_t code_;
  cudalayers::Descriptor tensor_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor activation_{cudalayers::DescriptorKind::Activation};
};

class CudaDense : public Layer {
 public:
  // Weights Float32 [N, K], bias none or Float32 [N].
  CudaDense(CudaAccelerator* accelerator, Tensor* weights, Tensor* bias, int32_t activation);
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

 private:
  Ref<CudaAccelerator> accelerator_;
  Ref<Tensor> weights_, bias_;
  int32_t activation_;
  int32_t k_ = 0, n_ = 0, batch_ = 1;
  cudalayers::Descriptor bias_desc_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor output_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor activationDesc_{cudalayers::DescriptorKind::Activation};
};

class CudaYoloLayer : public Layer {
 public:
  CudaYoloLayer(CudaAccelerator* accelerator, const std::vector<float>& anchors, int32_t boxesPerCell,
                int32_t classCount, float threshold);
  std::string getName() const override { return "CudaYoloLayer"; }
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t worker) override;
  void getBoxes(std::vector<Box>& boxes) override { boxes = boxes_; }
  // Decodes a host-order [H, W, boxes · (5 + classes)] tensor whose class
  // values are already probabilities (the host half of run; benchmarks).
  void decode(const Tensor& probabilities);
  // Decodes on `pool` instead of the process-wide pool (null restores it).
  void setWorkerPool(WorkerPool* pool) { pool_ = pool; }

 private:
  Ref<CudaAccelerator> accelerator_;
  std::vector<float> anchors_;
  int32_t boxesPerCell_, classCount_;
  float threshold_;
  std::vector<Box> boxes_;
  // Each worker's boxes with their scan positions (row, column, box).
  std::vector<std::vector<std::pair<int64_t, Box>>> workerBoxes_;
  cudalayers::Descriptor classPlanes_{cudalayers::DescriptorKind::Tensor};
  const float* hostView_ = nullptr;
  int32_t gridWidth_ = 0, gridHeight_ = 0;
  WorkerPool* pool_ = nullptr;
};

class CudaConv2D : public Conv2DBase {
 public:
  // Whether the accelerator makes this convolution (else the processor
  // does): 4-dimensional Float32 weights, activation codes it computes, no
  // dilated transposed convolution, and for a transposed one kernels of
  // one or two strides (the taps the processor's convention reorders); no
  // 1x1 kernel with explicit padding.
  static bool supports(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                       const Padding& padding, const Tensor* weights, int32_t dilationX, int32_t dilationY);
  CudaConv2D(CudaAccelerator* accelerator, int32_t strideY, int32_t strideX, bool transposed, int32_t activation,
             const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilationX, int32_t dilationY);
  ~CudaConv2D() override;
  std::string getName() const override { return "CudaConv2D"; }
  bool canLink() const override { return true; }
  bool supportsOutputSize() const override { return false; }
  bool setActivation(int32_t code) override;
  // A transposed convolution computes its whole output: no crop, no bound.
  bool setOutputCrop(int32_t x, int32_t y) override { return !deconvolution && Conv2DBase::setOutputCrop(x, y); }
  bool setOutputSize(int32_t width, int32_t height) override {
    return !deconvolution && Conv2DBase::setOutputSize(width, height);
  }
  // Drops the device-ordered weights; they are made again from the new ones.
  void weightsChanged() override;
  void runConvolution(Tensor* input, Tensor* output) override;

  // The descriptor's paddings of the last run (or of construction) and
  // whether the run padded a copy of its input.
  int32_t descriptorPadX() const { return descPadX_; }
  int32_t descriptorPadY() const { return descPadY_; }
  bool paddedCopy() const { return paddedCopy_; }
  const Ref<Tensor>& paddedInput() const { return padded_; }

 private:
  struct Plan {
    int32_t padX = 0, padY = 0;  // descriptor paddings
    bool copy = false;           // pad a copy: input at (left, top) of [height, width]
    int32_t left = 0, top = 0, width = 0, height = 0;
  };
  Plan planForward(const Tensor& input) const;
  void setConvolution(int32_t padY, int32_t padX);
  Tensor* padInput(Tensor& input, const Plan& plan);
  // The filter as cuDNN reads it: [out, in, kH, kW] for a plain
  // convolution, [in, out, kH, kW] with the taps in the processor's
  // transposed order for a transposed one.
  void prepareWeights();
  void prepareDeconvolutionWeights();
  void chooseAlgorithm(const Shape& key);

  Ref<CudaAccelerator> accelerator_;
  int32_t dilationX_, dilationY_;
  int32_t descPadX_ = -1, descPadY_ = -1;
  bool paddedCopy_ = false;
  cudalayers::Descriptor input_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor output_{cudalayers::DescriptorKind::Tensor};
  cudalayers::Descriptor filter_{cudalayers::DescriptorKind::Filter};
  cudalayers::Descriptor bias_desc_{cudalayers::DescriptorKind::Tensor};
  int32_t describedActivation_ = 0;
  cudalayers::Descriptor activationDesc_{cudalayers::DescriptorKind::Activation};
  cudalayers::Descriptor convolution_{cudalayers::DescriptorKind::Convolution};
  Ref<Tensor> padded_;
  // Where the kept copy holds input pixels: {rows, columns, top, left}.
  Shape paddedFrom_;
  Ref<Tensor> deviceWeights_;
  // The algorithm chosen for the sizes of the last run.
  Shape algorithmFor_;
  int algorithm_ = 0;
  size_t workspaceNeed_ = 0;
};

}  // namespace tessel
