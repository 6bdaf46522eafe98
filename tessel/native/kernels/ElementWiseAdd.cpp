// The Add kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_ADD_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(Add, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_ADD_KERNELS)
#undef TESSEL_ADD_KERNELS
}  // namespace tessel
