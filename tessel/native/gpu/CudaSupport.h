// What the CUDA layers share: status checks, descriptors owned by a layer,
// device addresses of tensors, tensor descriptors and the activation codes
// in cuDNN's terms.
#pragma once

#include <cstdint>
#include <utility>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/LayerTypes.h"
#include "tessel/native/gpu/CudaAccelerator.h"
#include "tessel/native/gpu/CudaApi.h"

namespace tessel::cudalayers {

// cuDNN's text for the status ("" when cuDNN is absent).
const char* cudnnText(cuda::Status status);
// Raises cuDNN's text unless the status is 0.
void checkCudnn(cuda::Status status);
// "CUBLAS Error @ <tag>: <status>" unless the status is 0.
void checkCublas(cuda::Status status, const char* tag);

// One cuDNN descriptor, created with the layer (a failed creation raises
// cuDNN's text) and destroyed with it.
enum class DescriptorKind { Tensor, Filter, Pooling, Activation, OpTensor, Sampler, Convolution };
class Descriptor {
 public:
  explicit Descriptor(DescriptorKind kind);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void* get() const { return handle_; }
  operator void*() const { return handle_; }

 private:
  DescriptorKind kind_;
  void* handle_ = nullptr;
};

// n, c, h, w in format 0 (channel-planar), float (checked).
void setTensor(void* descriptor, int64_t n, int64_t c, int64_t h, int64_t w);
// [H, W, C] as 1, C, H, W; [B, N] as B, N, 1, 1; [N] as 1, N, 1, 1.
void describe(void* descriptor, const Shape& shape);

// The tensor's device block on the accelerator (layout 1: the accelerator's
// channel-planar copy; 0: host order), for reading and/or writing.
float* deviceFloats(Tensor& tensor, CudaAccelerator& accelerator, bool read, bool write, uint8_t layout);
inline const float* deviceInput(Tensor& t, CudaAccelerator& a, uint8_t layout = LayoutNchw) {
  return deviceFloats(t, a, true, false, layout);
}
inline float* deviceOutput(Tensor& t, CudaAccelerator& a, uint8_t layout = LayoutNchw) {
  return deviceFloats(t, a, false, true, layout);
}

// The cuDNN mode of an activation code (ReLU, sigmoid, leaky ReLU as ReLU,
// tanh), or -1 when the code has no activation of its own.
int32_t activationMode(int32_t code);
// Sets the descriptor to the code's mode (checked).
void setActivationMode(void* descriptor, int32_t code);
// The code's activation in place on `data` (described by `tensor`): alpha
// 1, beta 0, or 0.9 and 0.1 for leaky ReLU.  Checked.
void activateInPlace(CudaAccelerator& accelerator, void* activation, int32_t code, void* tensor, float* data);
// Soft-max per position across the channels (checked).
void softmax(CudaAccelerator& accelerator, void* xDescriptor, const float* x, void* yDescriptor, float* y);

// Fills the record the graph planner reads: output shape and type, never
// in place.
void fillGraphInfo(GraphInfo& info, Shape shape, TensorType type);

}  // namespace tessel::cudalayers
