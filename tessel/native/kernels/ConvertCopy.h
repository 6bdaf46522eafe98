// Converting copies of a run of values of any element type into a tensor's
// storage, one member per destination storage:
//
//   ConvertCopy<b8>   s8 and u8 tensors     ConvertCopy<u32>  u32
//   ConvertCopy<b16>  s16 and u16           ConvertCopy<s64>  s64
//   ConvertCopy<s32>  s32                   ConvertCopy<u64>  u64
//   ConvertCopy<f16>  f16                   ConvertCopy<f32>  f32
//                                           ConvertCopy<f64>  f64
//
// Every value goes through the plain conversion (convertValue).  The 8- and
// 16-bit storages serve both signednesses: their results are the low bits,
// which do not depend on the destination's sign.
#pragma once

#include <cstdint>

#include "tessel/native/core/TensorType.h"

namespace tessel {

template <class D>
struct ConvertCopy {
  using Elem = typename D::Elem;
  // Writes dst[i] = convert(src[i]) for i < count, src holding packed values
  // of `srcType`.  Answers false, writing nothing, when `srcType` is not an
  // element type.
  static bool run(Elem* dst, TensorType srcType, const void* src, int64_t count);
};

// The member for a tensor of type `dstType`: dst points at its first element
// to write.  Answers false, writing nothing, for an invalid `dstType` or
// `srcType`.
bool convertCopy(TensorType dstType, void* dst, TensorType srcType, const void* src, int64_t count);

}  // namespace tessel
