// Primitives for the program's tests: the program itself binds none of them.
#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/core/LiveTensors.h"
#include "tessel/native/gpu/OpenCLListing.h"

// The number of native tensors alive in the library.
TESSEL_PRIMITIVE(tdLiveTensorCount, 0, "i", tessel::liveTensorCount)

namespace tessel::prims {
// The OpenCL back end's test mode: every device type listed, no device
// refused for its name, and the context's subgroup mode and size and its
// half-precision flags forced (negative: as the device says).
void oclSetTestMode(bool on, int32_t subgroupMode, int32_t subgroupSize, int32_t hasFp16, int32_t useHalf) {
  tessel::ocl::setOpenCLTestMode({on, subgroupMode, subgroupSize, hasFp16, useHalf});
}
}  // namespace tessel::prims

TESSEL_PRIMITIVE(oclSetTestMode, 5, "biiiiv", tessel::prims::oclSetTestMode)
