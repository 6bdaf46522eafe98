/*
 * Holds the helpers through which the CUDA layers talk to cuDNN: they turn failed statuses into
 * host errors, own descriptors, translate tensor shapes and fetch device addresses. A layer
 * typically describes its tensors, gets their addresses and then makes a checked call. Activation
 * is split in two: setActivationMode picks the cuDNN mode, and activateInPlace supplies the blend
 * factors that complete leaky ReLU, so both must be given the same code.
 */
#include "tessel/native/gpu/CudaSupport.h"

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/TensorData.h"

namespace tessel::cudalayers {

const char* cudnnText(cuda::Status status) {
  const char* text = cuda::cudnnGetErrorString(status);
  return text ? text : "";
}

void checkCudnn(cuda::Status status) {
  if (status != cuda::kSuccess) throwToHost(cudnnText(status));
}

// The message is built in a fixed buffer; snprintf cuts a long tag short instead of writing past
// the end.
void checkCublas(cuda::Status status, const char* tag) {
  if (status == cuda::kSuccess) return;
  char message[96];
  std::snprintf(message, sizeof message, "CUBLAS Error @ %s: %d", tag, status);
  throwToHost(message);
}

Descriptor::Descriptor(DescriptorKind kind) : kind_(kind) {
  void* made = nullptr;
  // Starting from a failure status means that a kind matched by no case raises an error instead of
  // leaving a null handle behind.
  cuda::Status status = cuda::kMissingEntry;
  switch (kind) {
    case DescriptorKind::Tensor: status = cuda::cudnnCreateTensorDescriptor(&made); break;
    case DescriptorKind::Filter: status = cuda::cudnnCreateFilterDescriptor(&made); break;
    case DescriptorKind::Pooling: status = cuda::cudnnCreatePoolingDescriptor(&made); break;
    case DescriptorKind::Activation: status = cuda::cudnnCreateActivationDescriptor(&made); break;
    case DescriptorKind::OpTensor: status = cuda::cudnnCreateOpTensorDescriptor(&made); break;
    case DescriptorKind::Sampler: status = cuda::cudnnCreateSpatialTransformerDescriptor(&made); break;
    case DescriptorKind::Convolution: status = cuda::cudnnCreateConvolutionDescriptor(&made); break;
  }
  // A throw here leaves the constructor unfinished, so the destructor does not run; handle_ is
  // stored only after creation has succeeded.
  checkCudnn(status);
  handle_ = made;
}

Descriptor::~Descriptor() {
  if (!handle_) return;
  // Each kind has to go back to the destroy call that pairs with its create call. The returned
  // statuses are dropped because a destructor must not throw.
  switch (kind_) {
    case DescriptorKind::Tensor: cuda::cudnnDestroyTensorDescriptor(handle_); break;
    case DescriptorKind::Filter: cuda::cudnnDestroyFilterDescriptor(handle_); break;
    case DescriptorKind::Pooling: cuda::cudnnDestroyPoolingDescriptor(handle_); break;
    case DescriptorKind::Activation: cuda::cudnnDestroyActivationDescriptor(handle_); break;
    case DescriptorKind::OpTensor: cuda::cudnnDestroyOpTensorDescriptor(handle_); break;
    case DescriptorKind::Sampler: cuda::cudnnDestroySpatialTransformerDescriptor(handle_); break;
    case DescriptorKind::Convolution: cuda::cudnnDestroyConvolutionDescriptor(handle_); break;
  }
}

namespace {
// cuDNN takes dimensions as int, so a side of 2^31 raises here instead of wrapping to a negative
// number.
int asInt(int64_t v, const char* what) {
  if (v < 0 || v > INT32_MAX) throwToHost(std::string(what) + " - tensor too large for cuDNN");
  return static_cast<int>(v);
}
}  // namespace

void setTensor(void* descriptor, int64_t n, int64_t c, int64_t h, int64_t w) {
  checkCudnn(cuda::cudnnSetTensor4dDescriptor(descriptor, cuda::kTensorNchw, cuda::kDataFloat, asInt(n, "cuDNN"),
                                              asInt(c, "cuDNN"), asInt(h, "cuDNN"), asInt(w, "cuDNN")));
}

void describe(void* descriptor, const Shape& s) {
  // The host keeps channels last while cuDNN wants them second: [480, 640, 3] becomes 1, 3, 480,
  // 640. A batch [B, H, W, C] becomes B, C, H, W, and an empty shape counts as a single value.
  if (s.size() == 3)
    setTensor(descriptor, 1, s[2], s[0], s[1]);
  else if (s.size() == 2)
    setTensor(descriptor, s[0], s[1], 1, 1);
  else if (s.size() == 4)
    setTensor(descriptor, s[0], s[3], s[1], s[2]);
  else
    setTensor(descriptor, 1, s.empty() ? 1 : s[0], 1, 1);
}

float* deviceFloats(Tensor& tensor, CudaAccelerator& accelerator, bool read, bool write, uint8_t layout) {
  // The type is checked first because the address below is reinterpreted as float without any
  // conversion.
  if (tensor.type() != TensorType::f32) throwToHost("Cuda layers only support Float32 tensors");
  AcceleratorBuffer b = tensor.data()->getAccelerator(&tensor, &accelerator, read, write, layout);
  return reinterpret_cast<float*>(static_cast<uintptr_t>(b));
}

int32_t activationMode(int32_t code) {
  switch (code) {
    case ActivationRelu: return cuda::ActivationRelu;
    case ActivationSigmoid: return cuda::ActivationSigmoid;
    // Plain ReLU is only half of leaky ReLU; activateInPlace adds the slope for negative values.
    case ActivationLeakyRelu: return cuda::ActivationRelu;
    case ActivationTanh: return cuda::ActivationTanh;
    default: return -1;
  }
}

void setActivationMode(void* descriptor, int32_t code) {
  checkCudnn(cuda::cudnnSetActivationDescriptor(descriptor, activationMode(code), cuda::kNotPropagateNan, 1.0));
}

void activateInPlace(CudaAccelerator& accelerator, void* activation, int32_t code, void* tensor, float* data) {
  const bool leaky = code == ActivationLeakyRelu;
  // Output is alpha * relu(x) + beta * old output, and in place the old output is x itself. For
  // leaky ReLU, 2 gives 1.8 + 0.2 = 2 and -2 gives 0 - 0.2 = -0.2. Separate input and output
  // buffers would break this.
  const float alpha = leaky ? 0.9f : 1.0f, beta = leaky ? 0.1f : 0.0f;
  checkCudnn(cuda::cudnnActivationForward(accelerator.cudnnHandle(), activation, &alpha, tensor, data, &beta, tensor,
                                          data));
}

void softmax(CudaAccelerator& accelerator, void* xDescriptor, const float* x, void* yDescriptor, float* y) {
  const float alpha = 1.0f, beta = 0.0f;
  checkCudnn(cuda::cudnnSoftmaxForward(accelerator.cudnnHandle(), cuda::kSoftmaxAccurate, cuda::kSoftmaxModeChannel,
                                       &alpha, xDescriptor, x, &beta, yDescriptor, y));
}

void fillGraphInfo(GraphInfo& info, Shape shape, TensorType type) {
  info.outputShape = std::move(shape);
  info.outputType = type;
  // Both flags are reset on each call, so a layer that wants either one must set it afterwards.
  info.canRunInPlace = false;
  info.acceptsOutputSize = false;
}

}  // namespace tessel::cudalayers
