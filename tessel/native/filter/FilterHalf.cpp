// The table of the 80 filter kernels: ten source types by eight destination
// storage forms.
#include "tessel/native/filter/FilterHalf.h"

#include "tessel/native/filter/FilterHalfKernel.h"

namespace tessel {

namespace {

// The ten element types the filter serves (Float16 is not among them).
#define FILTER_SOURCE_TYPES(X) \
  X(s8) X(u8) X(s16) X(u16) X(s32) X(u32) X(s64) X(u64) X(f32) X(f64)

template <class S>
FilterHalfFn kernelInto(TensorType dst) {
  switch (dst) {
    case TensorType::s8:
    case TensorType::u8:
      return &FilterHalfKernel<S, int8_t>;
    case TensorType::s16:
    case TensorType::u16:
      return &FilterHalfKernel<S, int16_t>;
    case TensorType::s32:
      return &FilterHalfKernel<S, int32_t>;
    case TensorType::u32:
      return &FilterHalfKernel<S, uint32_t>;
    case TensorType::s64:
      return &FilterHalfKernel<S, int64_t>;
    case TensorType::u64:
      return &FilterHalfKernel<S, uint64_t>;
    case TensorType::f32:
      return &FilterHalfKernel<S, float>;
    case TensorType::f64:
      return &FilterHalfKernel<S, double>;
    default:
      return nullptr;
  }
}

}  // namespace

FilterHalfFn findFilterHalfKernel(TensorType src, TensorType dst) {
  switch (src) {
#define FILTER_SOURCE_CASE(TAG) \
  case TensorType::TAG:         \
    return kernelInto<TAG::Elem>(dst);
    FILTER_SOURCE_TYPES(FILTER_SOURCE_CASE)
#undef FILTER_SOURCE_CASE
    default:
      return nullptr;
  }
}

}  // namespace tessel
