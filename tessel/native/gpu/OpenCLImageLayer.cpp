/*
 * Validates image and mask tensors before their sizes reach a kernel, and gives the image layers a
 * one-call launch and a read-write buffer.
 */
#include "tessel/native/gpu/OpenCLImageLayer.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"

namespace tessel::ocl {

void OpenCLImageLayer::requireBytes(const Tensor* t, int64_t bytes, const char* message) {
  if (!t || t->byteSize() < bytes) throwToHost(message);
}

OpenCLImageLayer::MaskSize OpenCLImageLayer::maskSizeOf(const Tensor* mask, const char* message) {
  if (!mask || mask->dims() < 2) throwToHost(message);
  const MaskSize size{widthOf(*mask), heightOf(*mask)};
  // The product is taken in 64 bits, so large dimensions cannot overflow it; a mask holding more
  // bytes than width x height passes.
  requireBytes(mask, static_cast<int64_t>(size.width) * size.height, message);
  return size;
}

void OpenCLImageLayer::launch(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local,
                              const char* displayName, const char* launchMessage) {
  cl_event* event = beginRun();
  if (!enqueue(kernel, dims, global, local, event)) throwToHost(launchMessage);
  endRun(displayName);
}

cl_mem OpenCLImageLayer::inPlaceBuffer(const Tensor& t) {
  // Both flags are set: the kernel needs the present contents, as in inputBuffer, and its writes
  // make the processor copy stale, as in outputBuffer.
  return toMem(t.data()->getAccelerator(&t, context_.get(), true, true, LayoutNhwc));
}

}  // namespace tessel::ocl
