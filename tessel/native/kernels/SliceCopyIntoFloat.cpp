// The slice-copy routines into floating-point destinations.
#include "tessel/native/kernels/SliceCopyKernel.h"

namespace tessel {

template SliceCopyFn sliceCopyInto<f16>(TensorType);
template SliceCopyFn sliceCopyInto<f32>(TensorType);
template SliceCopyFn sliceCopyInto<f64>(TensorType);

}  // namespace tessel
