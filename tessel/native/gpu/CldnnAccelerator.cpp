/*
 * Runs a model as one clDNN network on one engine. Layers hand over primitive descriptors that are
 * gathered in a topology, the topology is built into a network, and the network is executed on a
 * tensor's device buffer, its output being copied into a result tensor. The order is beginNetwork,
 * addPrimitive with inputs before their users, endNetwork, then runNetwork as often as needed; a
 * step taken before the one it needs throws to the host. The engine, topology and network handles
 * belong to the accelerator, and its destructor gives them back.
 */
#include "tessel/native/gpu/CldnnAccelerator.h"

#include <cstdio>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/TensorData.h"
#include "tessel/native/gpu/CldnnLayers.h"
#include "tessel/native/gpu/CldnnRuntime.h"
#include "tessel/native/graph/RunUtilities.h"

namespace tessel {

namespace {

// A buffer is the runtime's memory handle itself, cast here and cast back in alloc(), so no table
// has to be kept in step with the allocations.
cldnn::Memory memoryOf(AcceleratorBuffer buffer) { return reinterpret_cast<cldnn::Memory>(buffer); }

}  // namespace

// ---- engines

std::vector<BackendDevice> CldnnAccelerator::listDevices() {
  const cldnn::Runtime& rt = cldnn::runtime();
  std::vector<BackendDevice> devices;
  // An entry point that was not resolved is a null pointer, so calling through it would crash; the
  // empty list is the answer without a runtime.
  if (!rt.getEngineCount) return devices;
  cldnn::Status status;
  const uint32_t count = cldnn::call(rt.getEngineCount, status, cldnn::kEngineOcl);
  if (status != cldnn::kSuccess) return devices;
  const cldnn::EngineConfiguration configuration{};
  for (uint32_t index = 0; index < count; ++index) {
    // The engine is made just to read its core count and clock. It is released at the foot of the
    // loop whether or not that information could be read.
    cldnn::Engine engine = cldnn::call(rt.createEngine, status, cldnn::kEngineOcl, index, &configuration);
    if (status != cldnn::kSuccess || !engine) continue;
    const cldnn::EngineInfo info = cldnn::call(rt.getEngineInfo, status, engine);
    if (status == cldnn::kSuccess) {
      char name[64];
      std::snprintf(name, sizeof name, "Cldnn %dx%dMHz", static_cast<int>(info.coresCount),
                    static_cast<int>(info.coreFrequency));
      // The runtime's own index is stored, not the position in the list: if engine 0 is refused
      // and engine 1 works, the one entry carries index 1, which create() takes as it is. An
      // engine with 24 cores at 1150 MHz is named "Cldnn 24x1150MHz".
      devices.push_back({static_cast<int32_t>(index), name});
    }
    cldnn::call(rt.releaseEngine, status, engine);
  }
  return devices;
}

Ref<Accelerator> CldnnAccelerator::create(int32_t index) {
  // Without the runtime there is no back end to start, as with no device.
  const cldnn::Runtime& rt = cldnn::runtime();
  if (!rt.createEngine) return nullptr;
  cldnn::EngineConfiguration configuration{};
  // The timing setting is read here once; changing it later does not reach an engine that already
  // exists.
  configuration.enableProfiling = perLayerTiming() ? 1 : 0;
  cldnn::Status status;
  // A negative index must not reach the cast, where -1 would become 4294967295. That path leaves
  // status unset, so the test below looks at the handle alone.
  cldnn::Engine engine = index < 0 ? nullptr
                                   : cldnn::call(rt.createEngine, status, cldnn::kEngineOcl,
                                                 static_cast<uint32_t>(index), &configuration);
  if (!engine) throwToHost("Could not create engine for CldnnAccelerator");
  return Ref<Accelerator>(new CldnnAccelerator(engine));
}

CldnnAccelerator::CldnnAccelerator(cldnn::Engine engine) : engine_(engine) {}

// The engine is released last, after the network and topology that were made for use with it.
CldnnAccelerator::~CldnnAccelerator() {
  // A convolution the host still holds outlives this back end: its plain
  // link is cleared before the list's references go.
  for (const Ref<Layer>& layer : convolutions_) static_cast<CldnnConv2D&>(*layer).forgetAccelerator();
  convolutions_.clear();
  releaseNetwork();
  releaseTopology();
  cldnn::Status status;
  cldnn::call(cldnn::runtime().releaseEngine, status, engine_);
}

// Clearing the handle lets this be called again without a second release, and it is also how
// runNetwork tells that nothing is built.
void CldnnAccelerator::releaseNetwork() {
  cldnn::Status status;
  if (network_) cldnn::call(cldnn::runtime().releaseNetwork, status, network_);
  network_ = nullptr;
}

void CldnnAccelerator::releaseTopology() {
  cldnn::Status status;
  if (topology_) cldnn::call(cldnn::runtime().releaseTopology, status, topology_);
  topology_ = nullptr;
}

// ---- memory

AcceleratorBuffer CldnnAccelerator::alloc(const Tensor* owner, size_t bytes) {
  // The runtime computes the size from the layout, so the byte count passed in goes unused. A
  // [height, width, channels] tensor of 224, 320, 3 becomes batch 1, feature 3, x 320, y 224; a
  // 4-D tensor keeps its first dimension as batch and its last as feature. Any other rank is laid
  // out as one row along x.
  const Shape& s = owner->shape();
  const bool bytes8 = owner->type() == TensorType::u8;
  const size_t type = bytes8 ? cldnn::kDataU8 : cldnn::kDataF32;
  // The memory holds the tensor's elements as 8 or 32 bits: one of another
  // size would not fit its copies.
  if (owner->elementSize() != (bytes8 ? 1 : 4))
    throwToHost("cldnn bad allocation: tensor element type not held by the runtime");
  cldnn::Layout layout;
  if (s.size() == 3)
    layout = cldnn::layout(1, static_cast<int32_t>(s[2]), static_cast<int32_t>(s[1]), static_cast<int32_t>(s[0]), type);
  else if (s.size() == 4)
    layout = cldnn::layout(static_cast<int32_t>(s[0]), static_cast<int32_t>(s[3]), static_cast<int32_t>(s[2]),
                           static_cast<int32_t>(s[1]), type);
  else
    layout = cldnn::layout(1, 1, static_cast<int32_t>(owner->elementCount()), 1, type);
  (void)bytes;
  cldnn::Status status;
  cldnn::Memory memory = cldnn::call(cldnn::runtime().allocateMemory, status, engine_, layout);
  if (status != cldnn::kSuccess || !memory) cldnn::fail("cldnn bad allocation");
  return reinterpret_cast<AcceleratorBuffer>(memory);
}

void CldnnAccelerator::free(AcceleratorBuffer buffer) {
  cldnn::Status status;
  cldnn::call(cldnn::runtime().releaseMemory, status, memoryOf(buffer));
}

void CldnnAccelerator::download(void* dst, AcceleratorBuffer src, size_t bytes) {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  // Locking gives a host pointer to the memory, and it must be paired with the unlock below. The
  // bytes are copied in the order they lie in, so a change of layout is up to the caller, who must
  // also keep the count within the allocation.
  const void* bytesOnDevice = cldnn::call(rt.lockMemory, status, memoryOf(src));
  if (status != cldnn::kSuccess || !bytesOnDevice) cldnn::fail("Could not lock memory");
  std::memcpy(dst, bytesOnDevice, bytes);
  cldnn::call(rt.unlockMemory, status, memoryOf(src));  // the bytes have moved: not checked
}

void CldnnAccelerator::upload(AcceleratorBuffer dst, const void* src, size_t bytes) {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  void* bytesOnDevice = cldnn::call(rt.lockMemory, status, memoryOf(dst));
  if (status != cldnn::kSuccess || !bytesOnDevice) cldnn::fail("Could not lock memory");
  std::memcpy(bytesOnDevice, src, bytes);
  cldnn::call(rt.unlockMemory, status, memoryOf(dst));  // the bytes have moved: not checked
}

// ---- the network

void CldnnAccelerator::addToTopology(const cldnn::PrimitiveDesc& desc, const std::string& failure) {
  if (!topology_) throwToHost(failure + ": no network begun");
  cldnn::Status status;
  cldnn::call(cldnn::runtime().addPrimitive, status, topology_, &desc);
  if (status != cldnn::kSuccess) cldnn::fail(failure);
}

void CldnnAccelerator::beginNetwork(int32_t width, int32_t height, int32_t channels) {
  inputWidth_ = width;
  inputHeight_ = height;
  inputChannels_ = channels;
  // The old network goes before the old topology, so beginning again drops whatever an earlier
  // model left behind.
  releaseNetwork();
  releaseTopology();
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  topology_ = cldnn::call(rt.createTopology, status);
  if (status != cldnn::kSuccess || !topology_) {
    topology_ = nullptr;
    cldnn::fail("Cldnn - could not create topology");
  }
  inputDesc_ = {};
  inputDesc_.type = cldnn::call(rt.inputLayoutTypeId, status);
  // This id is a fixed contract: runNetwork binds the input tensor by it, and CldnnNode::inputIds
  // writes it for a null input layer.
  inputDesc_.id = "_input";
  inputDesc_.input = {nullptr, 0};
  inputDesc_.outputPadding.lowerSize = cldnn::tensor(0, 0, 0, 0);
  inputDesc_.outputPadding.upperSize = cldnn::tensor(0, 0, 0, 0);
  inputDesc_.layout = cldnn::layout(1, channels, width, height);
  cldnn::call(rt.addPrimitive, status, topology_, &inputDesc_);
  if (status != cldnn::kSuccess) {
    // A topology without its input is of no use. Dropping it makes a later addPrimitive stop with
    // "no network begun".
    releaseTopology();
    cldnn::fail("Cldnn - could not add input primitive");
  }
}

void CldnnAccelerator::addPrimitive(Layer* layer, const std::vector<Layer*>& inputs) {
  if (!topology_) throwToHost("Could not add primitive to cldnn topology: no network begun");
  // Carries the inputs to the layer and brings back, in its last member, descriptors that can be
  // added after the layer's own.
  CldnnBuild build{this, &inputs, {}};
  const char* id = layer ? static_cast<const char*>(layer->getPrimitiveId()) : nullptr;
  // A processor layer has no descriptor: nothing reaches the runtime.
  auto* cldnnLayer = dynamic_cast<CldnnNode*>(layer);
  const auto* desc = cldnnLayer ? static_cast<const cldnn::PrimitiveDesc*>(layer->addToNetwork(&build)) : nullptr;
  // Starting from an error means that a null descriptor, as from a layer of another back end,
  // takes the same failure path as a refusal by the runtime.
  cldnn::Status status = cldnn::kError;
  if (desc) cldnn::call(cldnn::runtime().addPrimitive, status, topology_, desc);
  if (status != cldnn::kSuccess) {
    char message[300];
    std::snprintf(message, sizeof message, "Could not add primitive to cldnn topology %s (%d)",
                  cldnnLayer ? cldnnLayer->id().c_str() : (id ? id : ""), static_cast<int>(status));
    cldnn::fail(message);
  }
  // These descriptors name the layer's primitive as their input, so they go in once that primitive
  // is in the topology.
  for (const cldnn::PrimitiveDesc* next : build.after)
    addToTopology(*next, "Could not add primitive to cldnn topology " + std::string(next->id));
}

void CldnnAccelerator::endNetwork() {
  // The topology is kept, so calling this again builds a fresh network from the same primitives.
  releaseNetwork();
  if (!topology_) throwToHost("Could not build cldnn network: no network begun");
  // Mode 0: the runtime does no tuning, so the file is never read or written.
  const cldnn::TuningConfig tuning{0, "c:/temp/cldnn.tune"};
  // For the first two options the value 1 is stored in the pointer itself, while the tuning option
  // holds a real address, so the record must live until buildNetwork returns.
  cldnn::BuildOption options[] = {
      {cldnn::kBuildOptionFusing, reinterpret_cast<const void*>(1)},
      {cldnn::kBuildOptionOptimizeData, reinterpret_cast<const void*>(1)},
      {cldnn::kBuildOptionTuningConfig, &tuning},
  };
  cldnn::Status status;
  network_ = cldnn::call(cldnn::runtime().buildNetwork, status, engine_, topology_, options, std::size(options));
  if (status != cldnn::kSuccess || !network_) {
    network_ = nullptr;
    cldnn::fail("Could not build cldnn network");
  }
}

Ref<Tensor> CldnnAccelerator::runNetwork(Ref<Tensor> input, Layer* last, Ref<Tensor> result) {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  if (!network_) throwToHost("Could not execute network: no network built");
  if (!input) throwToHost("Could not set input buffer");
  // The input primitive is Float32.
  if (input->type() != TensorType::f32) throwToHost("Could not set input buffer: input must be Float32");
  // The buffer is asked for in channels-first order, to match the input primitive, whose feature
  // dimension comes before x and y.
  const AcceleratorBuffer in = input->data()->getAccelerator(input.get(), this, true, false, LayoutNchw);
  cldnn::call(rt.setNetworkInput, status, network_, "_input", memoryOf(in));
  if (status != cldnn::kSuccess) cldnn::fail("Could not set input buffer");
  cldnn::call(rt.executeNetwork, status, network_, nullptr, 0);
  if (status != cldnn::kSuccess) cldnn::fail("Could not execute network");

  // Without a last layer there is no id to ask for. The handle then stays null and the test below
  // reports it, although status still holds the success of the execution.
  const char* id = last ? static_cast<const char*>(last->getPrimitiveId()) : nullptr;
  cldnn::Memory out = id ? cldnn::call(rt.getNetworkOutputMemory, status, network_, id) : nullptr;
  if (status != cldnn::kSuccess || !out) cldnn::fail("Could not get output memory");
  // The output memory is a reference of its own, given back however this ends.
  struct Held {
    cldnn::Memory memory;
    ~Held() {
      cldnn::Status s;
      cldnn::call(cldnn::runtime().releaseMemory, s, memory);
    }
  } held{out};
  const cldnn::Layout layout = cldnn::call(rt.getMemoryLayout, status, out);
  if (status != cldnn::kSuccess) cldnn::fail("Could not get memory layout");
  if (layout.dataType != cldnn::kDataF32) throwToHost("Get output - expected float32 output");

  // Sizes run batch, feature, x, y, so indices 1 to 3 give channels, width and height. The batch
  // is not read: beginNetwork fixes it at 1.
  const int32_t features = layout.size.sizes[1], x = layout.size.sizes[2], y = layout.size.sizes[3];
  Ref<Tensor> output(Tensor::reuse3D(result.get(), x, y, features, TensorType::f32));
  void* dst = output->data()->writeView(output.get());
  const size_t bytes = static_cast<size_t>(output->byteSize());
  // In bfyx the channels lie in planes and the result wants them interleaved: two pixels with
  // three channels stored as a0 a1 b0 b1 c0 c1 become a0 b0 c0 a1 b1 c1.
  if (layout.format == cldnn::kFormatBfyx)
    downloadConverted(dst, reinterpret_cast<AcceleratorBuffer>(out), bytes, LayoutNhwc, output.get());
  else
    download(dst, reinterpret_cast<AcceleratorBuffer>(out), bytes);
  return output;
}

// ---- layers

// The network's convolution reads full [O, KH, KW, I] kernels without
// dilation; depthwise weights and dilated kernels are left to the processor.
Layer* CldnnAccelerator::createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                                      const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilationX,
                                      int32_t dilationY) {
  if (weights && weights->dims() != 4) return nullptr;
  // As larger values stop here, CldnnConv2D can write a fixed dilation of 1 into its descriptor.
  if (dilationX > 1 || dilationY > 1) return nullptr;
  // The list holds a reference to the layer, so the layer holds the back end by a plain pointer; a
  // counted one would form a cycle and neither would be freed.
  auto* layer = new CldnnConv2D(this, strideX, strideY, transposed, activation, padding, weights, bias);
  convolutions_.emplace_back(layer);  // the list's reference; the caller takes its own
  return layer;
}

Layer* CldnnAccelerator::createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                                       const Padding& padding) {
  return new CldnnMaxPool(this, poolWidth, poolHeight, strideX, strideY, padding);
}

Layer* CldnnAccelerator::createConcat(int32_t axis) {
  // In a [height, width, channels] tensor, axis 2 and the last axis are both the channels, so the
  // layer needs no axis.
  if (axis != -1 && axis != 2) throwToHost("CLDNN - todo concat axis");
  return new CldnnConcat(this);
}

// The code is not checked here; an unknown one throws when the layer is added to a network.
Layer* CldnnAccelerator::createEltwise(int32_t operation) { return new CldnnEltwise(this, operation); }

// Just the offsets are known now; the cropped size is read from the second input when the layer is
// added to a network.
Layer* CldnnAccelerator::createCrop(int32_t x, int32_t y) { return new CldnnCrop(this, x, y); }

}  // namespace tessel
