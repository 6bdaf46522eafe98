// The Mult kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_MULT_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(Mult, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_MULT_KERNELS)
#undef TESSEL_MULT_KERNELS
}  // namespace tessel
