// The layers of the clDNN back end: each names one primitive of the
// network (a convolution also two data primitives for its weights and bias,
// and an activation primitive for the activations clDNN does not fuse) and
// never computes on its own.  The network is built by
// CldnnAccelerator::addPrimitive, which asks each layer for its descriptor
// (addToNetwork) after the layer's inputs were added.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/gpu/CldnnApi.h"

namespace tessel {

class CldnnAccelerator;

// What addPrimitive hands to a layer's addToNetwork: the back end, the
// input layers (null: the network input) and the primitives the layer adds
// after its own (an activation).
struct CldnnBuild {
  CldnnAccelerator* accelerator;
  const std::vector<Layer*>* inputs;
  std::vector<const cldnn::PrimitiveDesc*> after;
};

// The size of a layer's output in the network.
struct CldnnSize {
  int32_t width = 0, height = 0, channels = 0;
  bool valid() const { return width >= 1 && height >= 1 && channels >= 1; }
};

// What every clDNN layer keeps: its accelerator, its primitive id, its
// inputs' ids (which its descriptor points at) and its output size.
//
// The host may collect the accelerator's handle while it still holds a
// layer.  A layer keeps its accelerator by a counted reference, except a
// convolution: the accelerator holds a counted reference to each of its
// convolutions, so a convolution's link back is plain, and the accelerator
// clears it when it goes (the convolution's run time is then 0).
class CldnnNode {
 public:
  // `counted`: whether the layer holds a reference to `accelerator`.
  CldnnNode(CldnnAccelerator* accelerator, const char* prefix, bool counted = true);
  virtual ~CldnnNode();
  // The accelerator that made the layer; null once it is gone.
  CldnnAccelerator* accelerator() const { return accelerator_; }
  // Called by the accelerator as it goes, for the layers it holds.
  void forgetAccelerator() { accelerator_ = nullptr; }
  const std::string& id() const { return id_; }
  // The id its readers take and the run is read back from.
  virtual const std::string& outputId() const { return id_; }

  // The next number of the ids (tests).
  static int32_t nextNumber();

 protected:
  // Records the input ids of `build` and answers the id array of the
  // descriptor (the first `count` inputs).
  cldnn::PrimitiveIdArray inputIds(const CldnnBuild& build, size_t count);
  // Input n's output size, or an invalid size after "Input not yet
  // processed:<id>" when it has none.
  static CldnnSize inputSize(const CldnnBuild& build, size_t n);
  // The profiled time of primitive `id` in the last run, in seconds.
  double profiledTime(const std::string& id) const;
  // The common head of a descriptor.
  void head(cldnn::PrimitiveDesc& desc, cldnn::PrimitiveTypeId (*typeId)(cldnn::Status*),
            cldnn::PrimitiveIdArray inputs) const;

  CldnnAccelerator* accelerator_;
  Ref<Accelerator> held_;  // the counted link, for the layers the accelerator does not hold
  std::string id_;
  std::vector<std::string> inputIdTexts_;
  std::vector<cldnn::PrimitiveId> inputIdPointers_;
};

// A layer kind of the network on its base (Layer, or the convolution
// base): the primitive id, the profiled run time and the output size.
template <class Base>
class CldnnLayer : public Base, public CldnnNode {
 public:
  template <class... A>
  CldnnLayer(CldnnAccelerator* accelerator, const char* prefix, bool counted, A&&... baseArguments)
      : Base(std::forward<A>(baseArguments)...), CldnnNode(accelerator, prefix, counted) {}
  double getRunTime() const override { return profiledTime(outputId()); }
  void* getPrimitiveId() const override { return const_cast<char*>(outputId().c_str()); }

 protected:
  // Where getOutputSize reads it.
  void storeOutputSize(const CldnnSize& size) {
    this->outputDims_[0] = size.width;
    this->outputDims_[1] = size.height;
    this->outputDims_[2] = size.channels;
  }
};

class CldnnConv2D : public CldnnLayer<Conv2DBase> {
 public:
  CldnnConv2D(CldnnAccelerator* accelerator, int32_t strideX, int32_t strideY, bool deconvolution,
              int32_t activation, Padding padding, Tensor* weights, Tensor* bias);
  ~CldnnConv2D() override;

  std::string getName() const override { return "CldnnConv2D"; }
  void* addToNetwork(void* build) override;
  bool canLink() const override { return false; }
  void runConvolution(Tensor*, Tensor*) override {}

  // The activation's id when one follows.
  const std::string& outputId() const override { return hasActivationPrimitive() ? activationId_ : id(); }

 private:
  bool hasActivationPrimitive() const { return activation == 2 || activation == 3 || activation == 7; }
  void releaseMemories();
  void prepareWeights(cldnn::Engine engine);
  void prepareBias();

  cldnn::Memory weightMemory_ = nullptr;
  cldnn::Memory biasMemory_ = nullptr;
  std::string weightsId_, biasId_, activationId_;
  cldnn::PrimitiveId weightsIdPointer_ = nullptr, biasIdPointer_ = nullptr;
  cldnn::DataDesc weightsDesc_{}, biasDesc_{};
  cldnn::ConvolutionDesc convolutionDesc_{};
  cldnn::DeconvolutionDesc deconvolutionDesc_{};
  cldnn::ActivationDesc activationDesc_{};
  cldnn::PrimitiveId activationInput_ = nullptr;
};

class CldnnMaxPool : public CldnnLayer<Layer> {
 public:
  CldnnMaxPool(CldnnAccelerator* accelerator, int32_t poolWidth, int32_t poolHeight, int32_t strideX,
               int32_t strideY, Padding padding);
  std::string getName() const override { return "CldnnMaxPool"; }
  void* addToNetwork(void* build) override;

  const int32_t poolWidth, poolHeight, strideX, strideY;
  const Padding padding;

 private:
  cldnn::PoolingDesc desc_{};
};

class CldnnConcat : public CldnnLayer<Layer> {
 public:
  explicit CldnnConcat(CldnnAccelerator* accelerator);
  std::string getName() const override { return "CldnnConcat"; }
  void* addToNetwork(void* build) override;

 private:
  cldnn::ConcatenationDesc desc_{};
};

class CldnnEltwise : public CldnnLayer<Layer> {
 public:
  CldnnEltwise(CldnnAccelerator* accelerator, int32_t operation);
  std::string getName() const override { return "CldnnEltwise"; }
  void* addToNetwork(void* build) override;

  const int32_t operation;

 private:
  cldnn::EltwiseDesc desc_{};
};

class CldnnCrop : public CldnnLayer<Layer> {
 public:
  CldnnCrop(CldnnAccelerator* accelerator, int32_t x, int32_t y);
  std::string getName() const override { return "CldnnCrop"; }
  void* addToNetwork(void* build) override;

  const int32_t offsetX, offsetY;

 private:
  cldnn::CropDesc desc_{};
};

}  // namespace tessel
