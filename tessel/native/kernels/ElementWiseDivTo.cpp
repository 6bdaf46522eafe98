// The DivTo kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_DIVTO_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(DivTo, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_DIVTO_KERNELS)
#undef TESSEL_DIVTO_KERNELS
}  // namespace tessel
