// The AddWeightedTo kernels: same-shape and broadcast, for every pair of element types.
#include "tessel/native/kernels/ElementWiseLoops.h"

namespace tessel {
#define TESSEL_ADDWEIGHTEDTO_KERNELS(TAG, ELEM) TESSEL_BINARY_KERNEL_PAIR(AddWeightedTo, TAG, ELEM)
TESSEL_ELEMENT_TYPES(TESSEL_ADDWEIGHTEDTO_KERNELS)
#undef TESSEL_ADDWEIGHTEDTO_KERNELS
}  // namespace tessel
