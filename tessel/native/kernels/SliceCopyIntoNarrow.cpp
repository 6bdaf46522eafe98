// The slice-copy routines into 8- and 16-bit integer destinations.
#include "tessel/native/kernels/SliceCopyKernel.h"

namespace tessel {

template SliceCopyFn sliceCopyInto<s8>(TensorType);
template SliceCopyFn sliceCopyInto<u8>(TensorType);
template SliceCopyFn sliceCopyInto<s16>(TensorType);
template SliceCopyFn sliceCopyInto<u16>(TensorType);

}  // namespace tessel
