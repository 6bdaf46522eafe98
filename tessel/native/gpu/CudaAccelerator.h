// The compute back end for NVIDIA devices: lists the CUDA devices, keeps
// device copies of tensors (channel-planar for images), and offers cuDNN
// and cuBLAS forms of the layers it supports.  The three libraries are
// reached only through the entry slots of CudaApi.h; nothing is linked.
//
// It owns the cuDNN handle, the cuBLAS handle (made with the first dense
// layer) and the convolution workspace that all its layers share.  Layers
// keep a plain pointer to it: the model that holds the layers holds it.
// One thread at a time per accelerator (the model graph runs one layer
// after another); the process-wide allocation table has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/gpu/CudaApi.h"

namespace tessel {

struct CudaDeviceInfo {
  int32_t index = 0;
  std::string name;
};

class CudaAccelerator : public Accelerator {
 public:
  // The usable devices (compute capability 3 and above), in device-number
  // order; empty without a runtime.  A failing properties query raises
  // "CUDA Error @ %d gdi: %s".
  static std::vector<CudaDeviceInfo> listDevices();
  // An accelerator on `device`, or null when the device cannot be selected
  // or cuDNN cannot be started.
  static Ref<CudaAccelerator> create(int32_t device);

  ~CudaAccelerator() override;

  const char* getName() const override { return fullName_.c_str(); }
  AcceleratorBuffer alloc(const Tensor* owner, size_t bytes) override;
  // A failing cudaFree prints "CUDA Error @ free: <text>" and is not raised
  // (tensor data frees from its destructor).
  void free(AcceleratorBuffer buffer) override;
  void download(void* dst, AcceleratorBuffer src, size_t bytes) override;
  void upload(AcceleratorBuffer dst, const void* src, size_t bytes) override;
  bool setImageAccelerator(Ref<Accelerator> other) override;
  void makeCurrent() override;
  Accelerator* getImageAccelerator() override;

  Layer* createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation, const Padding& padding,
                      Tensor* weights, Tensor* bias, int32_t dilationX, int32_t dilationY) override;
  Layer* createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                       const Padding& padding) override;
  Layer* createConcat(int32_t axis) override;
  Layer* createEltwise(int32_t operation) override;
  Layer* createUpSampling2D(double scaleX, double scaleY, int32_t resizeMode) override;
  Layer* createYolo(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classCount,
                    float scoreThreshold) override;
  Layer* createOutputFilter(int32_t a, int32_t b, int32_t c) override;
  Layer* createOutputUpdate(int32_t width, int32_t height, bool horizontalPass) override;
  Layer* createChangeDetector() override;
  Layer* createCompositor(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, bool flag) override;
  Layer* createBlur(int32_t width, int32_t height, int32_t parameter, int32_t imageFormat) override;
  Layer* createRegionBlur(int32_t sourceWidth, int32_t sourceHeight, int32_t regionX, int32_t regionY,
                          int32_t outputWidth, int32_t outputHeight, int32_t imageFormat) override;
  Layer* createBackgroundBlur(int32_t width, int32_t height) override;
  Layer* createAlphaCombine(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) override;
  Layer* createOverlay(bool flag, int32_t value) override;
  Layer* createDense(Tensor* weights, Tensor* bias, int32_t activation) override;
  Layer* createActivation(int32_t activation) override;

  // A device block of at least `bytes` (null for 0 on a fresh accelerator);
  // grows only.  "CUDA Error @ %d get workspace: %s".
  void* getWorkspace(uint64_t bytes);
  uint64_t workspaceBytes() const { return workspaceBytes_; }
  // Made on first use; "CUBLAS Error @ create: %d".
  cuda::Handle getCublasHandle();
  cuda::Handle cudnnHandle() const { return cudnn_; }
  // The paired image back end (a new counted reference), or null; resolved
  // once, also after a failure.
  Ref<Accelerator> findImageAccelerator();
  void updateName();
  int32_t deviceIndex() const { return device_; }

  // Process-wide bookkeeping of alloc and free (not the workspace).
  static int64_t allocationTotal();

  // How an image back end is made for the GPU at a PCI bus and device
  // number: the OpenCL context on that GPU, unless a test gives another
  // (null restores it).  Process-wide.
  using PairingFactory = Ref<Accelerator> (*)(int32_t pciBus, int32_t pciDevice);
  static void setPairingFactory(PairingFactory factory);

 private:
  explicit CudaAccelerator(int32_t device);
  template <class Make>
  Layer* forwardToImageAccelerator(Make make);

  int32_t device_;
  cuda::Handle cudnn_ = nullptr;
  std::string shortName_ = "cuDNN";
  std::string fullName_;
  cuda::Handle cublas_ = nullptr;
  bool imageResolved_ = false;
  Ref<Accelerator> image_;
  void* workspace_ = nullptr;
  uint64_t workspaceBytes_ = 0;
};

// Clears the runtime's last error, then for a status other than 0 prints
// "CUDA Error @ <tag>: <text>" and raises "CUDA Error @ <status> <tag>: <text>".
void checkCudaError(cuda::Status status, const char* tag);
// The same without raising: clears the last error, prints the line for a
// failure and answers whether there was one.
bool reportCudaError(cuda::Status status, const char* tag);

}  // namespace tessel
