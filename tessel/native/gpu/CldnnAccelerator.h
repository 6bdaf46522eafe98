// The clDNN back end: one engine of the runtime, on which a whole model is
// built as one network (beginNetwork, addPrimitive per layer after its
// inputs, endNetwork) and run on input tensors (runNetwork).  Its layers
// (CldnnLayers.h) only describe primitives; a layer of another kind cannot
// join a network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/gpu/CldnnApi.h"

namespace tessel {

class CldnnAccelerator : public Accelerator {
 public:
  // One entry per engine the runtime makes ("Cldnn <cores>x<MHz>MHz"); an
  // index it refuses is left out; empty without the runtime.
  static std::vector<BackendDevice> listDevices();
  // A back end on engine `index`, profiling when per-layer timing is on;
  // "Could not create engine for CldnnAccelerator" when the runtime makes
  // none; null without the runtime.
  static Ref<Accelerator> create(int32_t index);

  explicit CldnnAccelerator(cldnn::Engine engine);
  ~CldnnAccelerator() override;

  const char* getName() const override { return "CldnnAccelerator"; }

  AcceleratorBuffer alloc(const Tensor* owner, size_t bytes) override;
  void free(AcceleratorBuffer buffer) override;
  void download(void* dst, AcceleratorBuffer src, size_t bytes) override;
  void upload(AcceleratorBuffer dst, const void* src, size_t bytes) override;

  void beginNetwork(int32_t width, int32_t height, int32_t channels) override;
  void addPrimitive(Layer* layer, const std::vector<Layer*>& inputs) override;
  void endNetwork() override;
  Ref<Tensor> runNetwork(Ref<Tensor> input, Layer* last, Ref<Tensor> result) override;

  Layer* createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation, const Padding& padding,
                      Tensor* weights, Tensor* bias, int32_t dilation1, int32_t dilation2) override;
  Layer* createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                       const Padding& padding) override;
  Layer* createConcat(int32_t axis) override;
  Layer* createEltwise(int32_t operation) override;
  Layer* createCrop(int32_t x, int32_t y) override;

  // ---- what the layers read
  cldnn::Engine engine() const { return engine_; }
  cldnn::Topology topology() const { return topology_; }
  cldnn::Network network() const { return network_; }
  int32_t inputWidth() const { return inputWidth_; }
  int32_t inputHeight() const { return inputHeight_; }
  int32_t inputChannels() const { return inputChannels_; }
  // Adds a descriptor to the topology; a failure raises `failure` + ": " +
  // the runtime's text.
  void addToTopology(const cldnn::PrimitiveDesc& desc, const std::string& failure);

 private:
  void releaseNetwork();
  void releaseTopology();

  cldnn::Engine engine_ = nullptr;
  cldnn::Topology topology_ = nullptr;
  cldnn::Network network_ = nullptr;
  std::vector<Ref<Layer>> convolutions_;
  int32_t inputWidth_ = 0, inputHeight_ = 0, inputChannels_ = 0;
  cldnn::InputLayoutDesc inputDesc_{};
};

}  // namespace tessel
