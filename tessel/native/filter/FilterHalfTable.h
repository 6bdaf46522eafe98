// The type table of the filter kernels, shared by the plain and the vector
// forms: ten source types by eight destination storage forms.  `Form<S, D>`
// names one kernel through its static member `fn`.
#pragma once

#include <cstdint>

#include "tessel/native/filter/FilterHalf.h"

namespace tessel {

// The ten element types the filter serves (Float16 is not among them).
#define FILTER_SOURCE_TYPES(X) \
  X(s8) X(u8) X(s16) X(u16) X(s32) X(u32) X(s64) X(u64) X(f32) X(f64)

template <template <class, class> class Form, class S>
FilterHalfFn filterKernelInto(TensorType dst) {
  switch (dst) {
    case TensorType::s8:
    case TensorType::u8:
      return Form<S, int8_t>::fn;
    case TensorType::s16:
    case TensorType::u16:
      return Form<S, int16_t>::fn;
    case TensorType::s32:
      return Form<S, int32_t>::fn;
    case TensorType::u32:
      return Form<S, uint32_t>::fn;
    case TensorType::s64:
      return Form<S, int64_t>::fn;
    case TensorType::u64:
      return Form<S, uint64_t>::fn;
    case TensorType::f32:
      return Form<S, float>::fn;
    case TensorType::f64:
      return Form<S, double>::fn;
    default:
      return nullptr;
  }
}

template <template <class, class> class Form>
FilterHalfFn filterKernelFor(TensorType src, TensorType dst) {
  switch (src) {
#define FILTER_SOURCE_CASE(TAG) \
  case TensorType::TAG:         \
    return filterKernelInto<Form, TAG::Elem>(dst);
    FILTER_SOURCE_TYPES(FILTER_SOURCE_CASE)
#undef FILTER_SOURCE_CASE
    default:
      return nullptr;
  }
}

}  // namespace tessel
