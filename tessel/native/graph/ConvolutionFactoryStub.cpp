// The processor convolutions are not part of this build yet: asking for
// one fails clearly.
#include <stdexcept>

#include "tessel/native/graph/ConvolutionFactory.h"

namespace tessel {

Layer* createCpuConv2D(int32_t, int32_t, bool, int32_t, const Padding&, Tensor*, Tensor*, Tensor*, bool, int32_t,
                       int32_t, bool) {
  throw std::runtime_error("Conv2D - not available in this build");
}

}  // namespace tessel
