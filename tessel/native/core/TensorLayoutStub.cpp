// The layout conversions of accelerator transfers are not part of this
// build yet: a converted transfer fails with a clear message instead of
// moving bytes in the wrong order.
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

void Tensor::convertToNchw(void*, const void*) const {
  throwToHost("NCHW conversion - not available in this build");
}

void Tensor::convertToNhwc(void*, const void*) const {
  throwToHost("NHWC conversion - not available in this build");
}

}  // namespace tessel
