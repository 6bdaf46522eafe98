// The MaxOf kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_MAXOF_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(MaxOf, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_MAXOF_KERNELS)
#undef TESSEL_MAXOF_KERNELS
}  // namespace tessel
