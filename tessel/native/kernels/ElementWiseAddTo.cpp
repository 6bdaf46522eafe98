// The AddTo kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_ADDTO_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(AddTo, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_ADDTO_KERNELS)
#undef TESSEL_ADDTO_KERNELS
}  // namespace tessel
