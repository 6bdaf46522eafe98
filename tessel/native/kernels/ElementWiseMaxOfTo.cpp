// The MaxOfTo kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_MAXOFTO_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(MaxOfTo, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_MAXOFTO_KERNELS)
#undef TESSEL_MAXOFTO_KERNELS
}  // namespace tessel
