// The AddWeighted kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_ADDWEIGHTED_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(AddWeighted, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_ADDWEIGHTED_KERNELS)
#undef TESSEL_ADDWEIGHTED_KERNELS
}  // namespace tessel
