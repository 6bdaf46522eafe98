// The OpenCL back end: one OpenCL context and one in-order, profiling
// command queue on one device.  It holds tensor bytes in device buffers
// (with a choice of ways to wait for a read), keeps the built programs and
// kernels (makeKernel, ProgramCache.h), and offers the OpenCL layers.
//
// Not made for concurrent use: its operations run on the thread that runs
// the model, under the program's model mutex.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/core/Ref.h"
#include "tessel/native/gpu/ClEntries.h"
#include "tessel/native/gpu/OpenCLListing.h"

namespace tessel::ocl {

// NVIDIA device attributes asked by the PCI pairing (4 bytes each).
constexpr cl_device_info kNvPciBus = 0x4008;
constexpr cl_device_info kNvPciSlot = 0x4009;
constexpr cl_device_info kNvComputeMajor = 0x4000;

// deviceHash and the program cache key: h = h * 223 + byte, unsigned.
uint32_t extendHash(uint32_t h, const std::string& bytes);
uint32_t descriptionHash(const Description& description);

class OpenCLContext : public Accelerator {
 public:
  // A context holding one reference, or null (an Intel device without
  // Intel subgroups: prints "Intel does not support cl_intel_subgroups.
  // Stopping.\n").  Fails "Could not create OpenCL Context" / "Could not
  // create OpenCL command queue".
  static Ref<OpenCLContext> create(cl_platform_id platform, cl_device_id device);
  // The first GPU whose NVIDIA PCI bus and slot match and whose compute
  // capability major is above 2 (unsigned: an unanswered -1 passes).
  static Ref<OpenCLContext> createForPciDevice(int32_t bus, int32_t slot);

  ~OpenCLContext() override;

  const char* getName() const override { return deviceName.c_str(); }
  // "oclAlloc - could not create buffer" (also for a missing entry point).
  AcceleratorBuffer alloc(const Tensor* owner, size_t bytes) override;
  // Drains the queue first; "oclFree - could not clReleaseMemObject".
  void free(AcceleratorBuffer buffer) override;
  // Waits as the wait mode says; "oclDownload - ..." failures.
  void download(void* dst, AcceleratorBuffer src, size_t bytes) override;
  // Never waits; "oclUpload - could not clEnqueueWriteBuffer" (also for a
  // missing entry point).
  void upload(AcceleratorBuffer dst, const void* src, size_t bytes) override;
  void finish() override { finishQueue(); }
  // Waits for the copy, unlike `upload`: the converted bytes come from the
  // thread's scratch, which the next converted transfer rewrites (or grows,
  // freeing the old block) while the device may still be reading it.
  void uploadConverted(AcceleratorBuffer dst, const void* src, size_t bytes, uint8_t layout,
                       const Tensor* owner) override;
  // clFinish's result (0 without the entry point).
  cl_int finishQueue();
  // -1: the default; 2 is not offered (gives 0).
  void setWaitMode(int32_t mode) override;
  int32_t selectIndex(int32_t slot) override;
  int32_t getSelectedValue() override;
  // A count above 16 clears hasFp16 (useHalf stays).
  void noteChannelCount(int32_t channels) override;

  // ---- layer offers (null: the processor layer)
  Layer* createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                      const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilation1,
                      int32_t dilation2) override;
  Layer* createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                       const Padding& padding) override;
  // Axes -1 and 2 only: "OpenCL - todo concat axis".
  Layer* createConcat(int32_t axis) override;
  Layer* createEltwise(int32_t operation) override;
  Layer* createCrop(int32_t x, int32_t y) override { return nullptr; }
  // Whole factors only.
  Layer* createUpSampling2D(double scaleX, double scaleY, int32_t resizeMode) override;
  Layer* createYolo(const std::vector<float>&, int32_t, int32_t, float) override { return nullptr; }
  Layer* createInputTransform(int32_t formatCode, int32_t width, int32_t height, int32_t outputFormat,
                              bool byteOutput, bool planar, int32_t aspectMode) override;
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
  Layer* createDense(Tensor*, Tensor*, int32_t) override { return nullptr; }
  Layer* createActivation(int32_t) override { return nullptr; }
  Layer* createGlobalPool(bool flag) override;

  // ---- the device (read by the layers)
  uint32_t deviceHash = 0;
  cl_platform_id platformId = nullptr;
  cl_device_id deviceId = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  int32_t subgroupMode = 0;  // 0 none, 1 Intel subgroups, 3 emulated (NVIDIA); 2 never kept
  bool hasFp16 = false;
  bool useHalf = false;
  uint64_t localMemSize = 0;
  int32_t computeUnits = 0;
  int32_t subgroupSize = 8;
  int32_t timerPeriod = 0;  // milliseconds; 0 when none was raised
  int32_t defaultWaitMode = 0;
  int32_t waitMode = 0;
  int32_t selectedSlot = 0;
  int32_t sleepSlots[5] = {0, 0, 0, 0, 0};
  int32_t earlyCompletions = 0;
  bool sawPending = false;
  bool unsupportedDevice = false;
  bool queueHasProperties = false;
  // Program cache key -> (program, kernel); filled by makeKernel, released
  // with the context.
  std::map<uint32_t, std::pair<cl_program, cl_kernel>> kernelCache;
  std::string deviceName;
  Description description;  // the device's six values

 private:
  OpenCLContext(cl_platform_id platform, cl_device_id device);
  // Raises the timer period for the sleeping wait modes (on Linux a no-op
  // reporting 1 ms); false when none can be had.
  bool raiseTimer();
  // Releases the queue and context made so far and fails with `message`.
  [[noreturn]] void failConstruction(const char* message);
  void waitForRead(cl_event event);
};

// The queue verbose switch (on while a model's timing mode is 2): prints
// "beinEnque:%s\n" / "endEnque:%s\n" around queue operations.
bool queueVerbose();
void queueStep(const char* prefix, const char* name);

// A cl_mem as the accelerator's opaque buffer and back.
inline AcceleratorBuffer toBuffer(cl_mem m) { return reinterpret_cast<AcceleratorBuffer>(m); }
inline cl_mem toMem(AcceleratorBuffer b) { return reinterpret_cast<cl_mem>(b); }

}  // namespace tessel::ocl
