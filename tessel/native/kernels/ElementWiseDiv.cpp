// The Div kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_DIV_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(Div, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_DIV_KERNELS)
#undef TESSEL_DIV_KERNELS
}  // namespace tessel
