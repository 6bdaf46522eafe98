// The slice-copy routines into 32- and 64-bit integer destinations.
#include "tessel/native/kernels/SliceCopyKernel.h"

namespace tessel {

template SliceCopyFn sliceCopyInto<s32>(TensorType);
template SliceCopyFn sliceCopyInto<u32>(TensorType);
template SliceCopyFn sliceCopyInto<s64>(TensorType);
template SliceCopyFn sliceCopyInto<u64>(TensorType);

}  // namespace tessel
