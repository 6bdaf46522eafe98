// The MultTo kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_MULTTO_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(MultTo, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_MULTTO_KERNELS)
#undef TESSEL_MULTTO_KERNELS
}  // namespace tessel
