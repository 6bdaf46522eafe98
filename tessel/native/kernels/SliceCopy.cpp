#include "tessel/native/kernels/SliceCopy.h"

namespace tessel {

// Defined in SliceCopyKernel.h; instantiated in SliceCopyInto*.cpp, a few
// destination types per translation unit.
template <class D>
SliceCopyFn sliceCopyInto(TensorType source);

#define TESSEL_SLICE_INTO(TAG, ELEM) extern template SliceCopyFn sliceCopyInto<TAG>(TensorType);
TESSEL_ELEMENT_TYPES(TESSEL_SLICE_INTO)
#undef TESSEL_SLICE_INTO

SliceCopyFn findSliceCopy(TensorType destination, TensorType source) {
  SliceCopyFn fn = nullptr;
  withElementType(destination, [&](auto d) { fn = sliceCopyInto<decltype(d)>(source); });
  return fn;
}

}  // namespace tessel
