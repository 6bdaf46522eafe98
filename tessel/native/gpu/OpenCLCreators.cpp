// The layers the OpenCL context offers for the model graph's kinds (null:
// the graph builds the processor layer with the same arguments).
#include <cmath>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLConcat.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLEltwise.h"
#include "tessel/native/gpu/OpenCLGlobalPool.h"
#include "tessel/native/gpu/OpenCLMaxPool.h"
#include "tessel/native/gpu/OpenCLUpSampling2D.h"

namespace tessel::ocl {

Layer* OpenCLContext::createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                                    const Padding& padding) {
  // Windows and strides without a kernel run on the processor.
  if (!OpenCLMaxPool::hasKernelFor(poolWidth, poolHeight, strideX, strideY)) return nullptr;
  return new OpenCLMaxPool(this, poolWidth, poolHeight, strideX, strideY, padding);
}

Layer* OpenCLContext::createConcat(int32_t axis) {
  if (axis != -1 && axis != 2) throwToHost("OpenCL - todo concat axis");
  return new OpenCLConcat(this);
}

Layer* OpenCLContext::createEltwise(int32_t operation) {
  if (operation < 0 || operation > 2) return nullptr;  // the processor layer reports it
  return new OpenCLEltwise(this, operation);
}

Layer* OpenCLContext::createUpSampling2D(double scaleX, double scaleY, int32_t resizeMode) {
  auto whole = [](double f) { return f >= 1.0 && f <= 65536.0 && std::trunc(f) == f; };
  if (!whole(scaleX) || !whole(scaleY)) return nullptr;
  // The layer interpolates for modes 1 and 2 and samples the nearest pixel
  // otherwise; the processor layer interpolates for every mode above 0, so
  // the modes above 2 stay on the processor and both back ends agree.
  if (resizeMode > 2) return nullptr;
  return new OpenCLUpSampling2D(this, static_cast<int32_t>(scaleX), static_cast<int32_t>(scaleY), resizeMode);
}

Layer* OpenCLContext::createGlobalPool(bool flag) { return new OpenCLGlobalPool(this, useHalf, flag); }

}  // namespace tessel::ocl
