/*
 * Runs tensors and layers on one CUDA device and pairs it with an image accelerator for the image
 * layers. Memory passes through alloc and free, which keep a process-wide count of live bytes,
 * while upload and download copy between host and device. The layer factories return null for
 * settings they do not take on, or raise to the host. Image layers are forwarded to the paired
 * accelerator, looked up on first need unless the host sets one. The cuBLAS handle and the
 * workspace are likewise made on demand and kept until the accelerator goes.
 */
#include "tessel/native/gpu/CudaAccelerator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "tessel/native/boundary/Host.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CudaLayers.h"
#include "tessel/native/gpu/CudaSupport.h"
#include "tessel/native/gpu/OpenCLContext.h"

namespace tessel {

namespace {

// Process-wide: every CUDA accelerator's alloc and free, under one lock.
struct AllocationTable {
  std::mutex mutex;
  // Device address to byte count, so that free can subtract what alloc added; total stays the sum
  // of these sizes because both change under the mutex.
  std::unordered_map<uint64_t, int64_t> sizes;
  int64_t total = 0;
};
AllocationTable& allocations() {
  // Never deleted, so tensor data released while the process exits still finds a live table and
  // mutex.
  static AllocationTable* const table = new AllocationTable;
  return *table;
}

// The OpenCL context on the GPU at that PCI bus and slot.
Ref<Accelerator> openclForPciDevice(int32_t bus, int32_t slot) {
  return ocl::OpenCLContext::createForPciDevice(bus, slot);
}

std::atomic<CudaAccelerator::PairingFactory> pairingFactory{&openclForPciDevice};

const char* runtimeText(cuda::Status status) {
  const char* text = cuda::cudaGetErrorString(status);
  return text ? text : "";
}

// Leaves the collector's blocking region on every way out, when it was
// entered here.
class BlockingRegion {
 public:
  BlockingRegion() : entered_(host::blocking_enter()) {}
  ~BlockingRegion() { host::blocking_end(entered_); }
  // A copy would leave the region a second time for a single entry.
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  bool entered_;
};

// Buffers travel as integers holding the device address; going through uintptr_t fits the integer
// to pointer width before the cast.
void* asAddress(AcceleratorBuffer buffer) { return reinterpret_cast<void*>(static_cast<uintptr_t>(buffer)); }

}  // namespace

bool reportCudaError(cuda::Status status, const char* tag) {
  // Reading the last error also resets it, so a failure already dealt with does not surface in a
  // later, unrelated check. It is done on success too.
  cuda::cudaGetLastError();
  if (status == cuda::kSuccess) return false;
  std::printf("CUDA Error @ %s: %s\n", tag, runtimeText(status));
  std::fflush(stdout);
  return true;
}

// A failure is both printed and raised, and only the raised text carries the number: status 2 at
// "download" prints "CUDA Error @ download: ..." and raises "CUDA Error @ 2 download: ...". Text
// beyond the 256-byte buffer is cut off.
void checkCudaError(cuda::Status status, const char* tag) {
  if (!reportCudaError(status, tag)) return;
  const char* text = runtimeText(status);
  char message[256];
  std::snprintf(message, sizeof message, "CUDA Error @ %d %s: %s", status, tag, text);
  throwToHost(message);
}

// ---- listing and creation

std::vector<CudaDeviceInfo> CudaAccelerator::listDevices() {
  std::vector<CudaDeviceInfo> devices;
  int count = 0;
  // The runtime leaves the count unwritten when it fails.
  if (cuda::cudaGetDeviceCount(&count) != cuda::kSuccess) return devices;
  std::vector<unsigned char> record(cuda::kDevicePropertiesBytes);
  for (int i = 0; i < count; ++i) {
    // Cleared for each device so no bytes of the previous device's name remain.
    std::memset(record.data(), 0, record.size());
    checkCudaError(cuda::cudaGetDeviceProperties(record.data(), i), "gdi");
    int major = 0;
    checkCudaError(cuda::cudaDeviceGetAttribute(&major, cuda::kAttributeComputeCapabilityMajor, i), "gdi");
    // Skipped devices leave gaps, because each entry keeps the runtime's index: with majors 2 and
    // 7 on devices 0 and 1, the list holds one entry, whose number is 1. That number is what
    // create() expects.
    if (major <= 2) continue;
    const char* name = reinterpret_cast<const char*>(record.data());
    // strnlen bounds the name if the field has no terminator.
    devices.push_back({i, std::string(name, strnlen(name, cuda::kDeviceNameBytes))});
  }
  return devices;
}

// Answers null instead of raising when the device cannot be selected or cuDNN gives no handle. The
// device is selected before construction because cudnnCreate binds its handle to the current
// device.
Ref<CudaAccelerator> CudaAccelerator::create(int32_t device) {
  if (cuda::cudaSetDevice(device) != cuda::kSuccess) return nullptr;
  cuda::cudaSetDeviceFlags(cuda::kScheduleBlockingSync);
  // The scheduling flag is optional: its status is ignored, and this drops any error it left
  // behind.
  cuda::cudaGetLastError();
  Ref<CudaAccelerator> accelerator(new (std::nothrow) CudaAccelerator(device));
  if (!accelerator || !accelerator->cudnn_) return nullptr;
  return accelerator;
}

CudaAccelerator::CudaAccelerator(int32_t device) : device_(device) {
  cuda::Handle handle = nullptr;
  if (cuda::cudnnCreate(&handle) == cuda::kSuccess) cudnn_ = handle;
  // No image accelerator is paired yet, so the name starts out ending in " + CPU".
  updateName();
}

// Statuses are ignored here, since a destructor must not raise.
CudaAccelerator::~CudaAccelerator() {
  if (workspace_) cuda::cudaFree(workspace_);
  if (cublas_) cuda::cublasDestroy_v2(cublas_);
  if (cudnn_) cuda::cudnnDestroy(cudnn_);
}

// ---- memory

int64_t CudaAccelerator::allocationTotal() {
  AllocationTable& table = allocations();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.total;
}

AcceleratorBuffer CudaAccelerator::alloc(const Tensor*, size_t bytes) {
  void* address = nullptr;
  const cuda::Status status = cuda::cudaMalloc(&address, bytes);
  AllocationTable& table = allocations();
  std::unique_lock<std::mutex> lock(table.mutex);
  if (status != cuda::kSuccess) {
    // Copied while the lock is held, so the message can be built and raised after unlocking. The
    // shift gives whole MiB: 300,000,000 bytes show as 286M.
    const int32_t totalMiB = static_cast<int32_t>(table.total >> 20);
    lock.unlock();
    cuda::cudaGetLastError();
    char message[256];
    std::snprintf(message, sizeof message, "CUDA Error: %s, totalAlloc=%dM", runtimeText(status), totalMiB);
    throwToHost(message);
  }
  const uint64_t key = reinterpret_cast<uintptr_t>(address);
  table.total += static_cast<int64_t>(bytes);
  table.sizes[key] = static_cast<int64_t>(bytes);
  return key;
}

void CudaAccelerator::free(AcceleratorBuffer buffer) {
  // Zero stands for no buffer and is ignored.
  if (buffer == 0) return;
  {
    // The entry goes before the block is released. In the other order, another thread's alloc
    // could be given the same address in between, and its new entry would be erased here. An
    // address the table does not know is still passed to cudaFree, with the total unchanged.
    AllocationTable& table = allocations();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.sizes.find(buffer);
    if (found != table.sizes.end()) {
      table.total -= found->second;
      table.sizes.erase(found);
    }
  }
  // Tensor data frees its block from its destructor, where a raised
  // failure would end the process: a failed free is reported, not raised.
  reportCudaError(cuda::cudaFree(asAddress(buffer)), "free");
}

void CudaAccelerator::download(void* dst, AcceleratorBuffer src, size_t bytes) {
  // Entered before the copy, so that a long transfer does not hold up the host's collector.
  BlockingRegion region;
  checkCudaError(cuda::cudaMemcpy(dst, asAddress(src), bytes, cuda::DeviceToHost), "download");
}

void CudaAccelerator::upload(AcceleratorBuffer dst, const void* src, size_t bytes) {
  BlockingRegion region;
  checkCudaError(cuda::cudaMemcpy(asAddress(dst), src, bytes, cuda::HostToDevice), "upload");
}

// One scratch block shared by all callers, which only grows. Requests for 10, 4 and 20 MB
// allocate, reuse, then replace it. Growing loses the contents and invalidates pointers handed out
// earlier, so fetch it anew for each use. It bypasses alloc, so allocationTotal does not count it.
void* CudaAccelerator::getWorkspace(uint64_t bytes) {
  if (workspaceBytes_ >= bytes) return workspace_;
  // Freed before the larger block is requested, so the two never occupy device memory together.
  if (workspace_) cuda::cudaFree(workspace_);
  // Cleared first: if the allocation below fails, neither the destructor nor a later call frees
  // the old block again.
  workspace_ = nullptr;
  workspaceBytes_ = 0;
  void* block = nullptr;
  const cuda::Status status = cuda::cudaMalloc(&block, bytes);
  if (status == cuda::kSuccess) {
    workspace_ = block;
    workspaceBytes_ = bytes;
  }
  checkCudaError(status, "get workspace");
  return workspace_;
}

cuda::Handle CudaAccelerator::getCublasHandle() {
  if (cublas_) return cublas_;
  cuda::Handle handle = nullptr;
  const cuda::Status status = cuda::cublasCreate_v2(&handle);
  // cuBLAS has status codes of its own, which cudaGetErrorString does not describe, so the bare
  // number is reported.
  if (status != cuda::kSuccess) {
    char message[64];
    std::snprintf(message, sizeof message, "CUBLAS Error @ %s: %d", "create", status);
    throwToHost(message);
  }
  cublas_ = handle;
  return cublas_;
}

// The CUDA runtime keeps the current device per host thread, so a thread other than the creating
// one needs this before work that relies on it.
void CudaAccelerator::makeCurrent() { cuda::cudaSetDevice(device_); }

// ---- the image back end

void CudaAccelerator::setPairingFactory(PairingFactory factory) {
  // Null restores the default OpenCL pairing.
  pairingFactory.store(factory ? factory : &openclForPciDevice);
}

Ref<Accelerator> CudaAccelerator::findImageAccelerator() {
  if (imageResolved_) return image_;
  // Set before the lookup, so it is tried once, even when it finds nothing.
  imageResolved_ = true;
  std::vector<unsigned char> record(cuda::kDevicePropertiesBytes, 0);
  checkCudaError(cuda::cudaGetDeviceProperties(record.data(), device_), "gdp");
  // CUDA and OpenCL number their devices independently; the PCI position identifies the same card
  // in both.
  int bus = 0, slot = 0;
  checkCudaError(cuda::cudaDeviceGetAttribute(&bus, cuda::kAttributePciBusId, device_), "gdp");
  checkCudaError(cuda::cudaDeviceGetAttribute(&slot, cuda::kAttributePciDeviceId, device_), "gdp");
  PairingFactory factory = pairingFactory.load();
  image_ = factory ? factory(bus, slot) : nullptr;
  updateName();
  return image_;
}

bool CudaAccelerator::setImageAccelerator(Ref<Accelerator> other) {
  // Counts as resolved even for null, so the host's choice, including no image accelerator, is not
  // overridden by a later lookup.
  imageResolved_ = true;
  image_ = std::move(other);
  updateName();
  return true;
}

Accelerator* CudaAccelerator::getImageAccelerator() { return findImageAccelerator().get(); }

void CudaAccelerator::updateName() {
  // Rebuilt from the short name each time, so repeated changes do not pile up suffixes.
  fullName_ = shortName_ + (image_ ? std::string(" + ") + image_->getName() : std::string(" + CPU"));
}

// The local reference keeps the image accelerator alive while it makes the layer. Without one the
// answer is null, as for any layer not offered. The first forwarded request may trigger the device
// lookup and raise its errors.
template <class Make>
Layer* CudaAccelerator::forwardToImageAccelerator(Make make) {
  Ref<Accelerator> image = findImageAccelerator();
  return image ? make(*image) : nullptr;
}

Layer* CudaAccelerator::createOutputFilter(int32_t a, int32_t b, int32_t c) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createOutputFilter(a, b, c); });
}
Layer* CudaAccelerator::createOutputUpdate(int32_t width, int32_t height, bool horizontalPass) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createOutputUpdate(width, height, horizontalPass); });
}
Layer* CudaAccelerator::createChangeDetector() {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createChangeDetector(); });
}
Layer* CudaAccelerator::createCompositor(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                                         bool flag) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createCompositor(a, b, c, d, e, f, flag); });
}
Layer* CudaAccelerator::createBlur(int32_t width, int32_t height, int32_t parameter, int32_t imageFormat) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createBlur(width, height, parameter, imageFormat); });
}
Layer* CudaAccelerator::createRegionBlur(int32_t sourceWidth, int32_t sourceHeight, int32_t regionX, int32_t regionY,
                                         int32_t outputWidth, int32_t outputHeight, int32_t imageFormat) {
  return forwardToImageAccelerator([&](Accelerator& i) {
    return i.createRegionBlur(sourceWidth, sourceHeight, regionX, regionY, outputWidth, outputHeight, imageFormat);
  });
}
Layer* CudaAccelerator::createBackgroundBlur(int32_t width, int32_t height) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createBackgroundBlur(width, height); });
}
Layer* CudaAccelerator::createAlphaCombine(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createAlphaCombine(a, b, c, d, e, f); });
}
Layer* CudaAccelerator::createOverlay(bool flag, int32_t value) {
  return forwardToImageAccelerator([&](Accelerator& i) { return i.createOverlay(flag, value); });
}

// ---- layer offers

Layer* CudaAccelerator::createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                                     const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilationX,
                                     int32_t dilationY) {
  if (!CudaConv2D::supports(strideX, strideY, transposed, activation, padding, weights, dilationX, dilationY)) return nullptr;
  return new CudaConv2D(this, strideY, strideX, transposed, activation, padding, weights, bias, dilationX, dilationY);
}

Layer* CudaAccelerator::createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                                      const Padding& padding) {
  // A window narrower than its stride pads negatively under the same
  // padding, which cuDNN has no form for: the processor layer does it.
  if (poolWidth < 1 || poolHeight < 1 || strideX < 1 || strideY < 1) return nullptr;
  // For example, window 1 with stride 2 over 8 pixels gives 4 outputs spanning (4 - 1) * 2 + 1 = 7
  // pixels, a padding of -1.
  if (padding.mode == 0 && (poolWidth < strideX || poolHeight < strideY)) return nullptr;
  return new CudaMaxPool(this, poolWidth, poolHeight, strideX, strideY, padding);
}

Layer* CudaAccelerator::createConcat(int32_t axis) {
  // Both accepted values build the same layer, which is not told the axis; another axis raises
  // instead of answering null.
  if (axis != -1 && axis != 2) throwToHost("Cuda - todo concat axis");
  return new CudaConcat(this);
}

Layer* CudaAccelerator::createEltwise(int32_t operation) { return new CudaEltwise(this, operation); }

Layer* CudaAccelerator::createUpSampling2D(double scaleX, double scaleY, int32_t resizeMode) {
  // Only whole factors from 1 to 65536 pass: 2.0 becomes 2, while 1.5 answers null. NaN fails the
  // first comparison, as it equals nothing, and the upper bound keeps the casts below within
  // int32_t.
  if (scaleX != std::floor(scaleX) || scaleY != std::floor(scaleY) || scaleX < 1 || scaleY < 1 ||
      scaleX > 65536 || scaleY > 65536)
    return nullptr;
  return new CudaUpSampling2D(this, static_cast<int32_t>(scaleX), static_cast<int32_t>(scaleY), resizeMode);
}

Layer* CudaAccelerator::createYolo(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classCount,
                                   float scoreThreshold) {
  return new CudaYoloLayer(this, anchors, anchorsPerCell, classCount, scoreThreshold);
}

Layer* CudaAccelerator::createDense(Tensor* weights, Tensor* bias, int32_t activation) {
  // Called for its effect: a cuBLAS failure is raised now, before the layer exists, and later
  // calls get the cached handle.
  getCublasHandle();
  return new CudaDense(this, weights, bias, activation);
}

Layer* CudaAccelerator::createActivation(int32_t activation) {
  // Softmax is accepted whatever activationMode answers for it; other activations need a mode that
  // is not negative.
  if (cudalayers::activationMode(activation) < 0 && activation != ActivationSoftmax) return nullptr;
  return new CudaActivation(this, activation);
}

}  // namespace tessel
