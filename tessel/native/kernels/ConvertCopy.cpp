/*
 * Converts a run of packed values whose source and destination types are known only at run time.
 * convertCopy picks the destination storage, that member's run picks the source element type, and
 * convertRun then loops with both types fixed, so neither choice is repeated per element. A false
 * from either choice is passed back to the caller.
 */
#include "tessel/native/kernels/ConvertCopy.h"

#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {
// Goes upward and writes each result at once, so overlapping buffers are not supported in general:
// widening u8 to f32 in place would overwrite four source bytes with the first store. A count of 0
// or less writes nothing.
template <class D, class S>
void convertRun(D* dst, const S* src, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = convertValue<D>(src[i]);
}
}  // namespace

template <class D>
bool ConvertCopy<D>::run(Elem* dst, TensorType srcType, const void* src, int64_t count) {
  return withElementType(srcType, [&](auto tag) {
    using S = typename decltype(tag)::Elem;
    convertRun(dst, static_cast<const S*>(src), count);
  });
}

template struct ConvertCopy<b8>;
template struct ConvertCopy<b16>;
template struct ConvertCopy<s32>;
template struct ConvertCopy<u32>;
template struct ConvertCopy<s64>;
template struct ConvertCopy<u64>;
template struct ConvertCopy<f16>;
template struct ConvertCopy<f32>;
template struct ConvertCopy<f64>;

bool convertCopy(TensorType dstType, void* dst, TensorType srcType, const void* src, int64_t count) {
  switch (dstType) {
    case TensorType::s8:
    // An s32 of -3 stores the byte 0xFD, which reads back as -3 in an s8 tensor and as 253 in a u8
    // one.
    case TensorType::u8: return ConvertCopy<b8>::run(static_cast<uint8_t*>(dst), srcType, src, count);
    case TensorType::s16:
    case TensorType::u16: return ConvertCopy<b16>::run(static_cast<uint16_t*>(dst), srcType, src, count);
    case TensorType::s32: return ConvertCopy<s32>::run(static_cast<int32_t*>(dst), srcType, src, count);
    case TensorType::u32: return ConvertCopy<u32>::run(static_cast<uint32_t*>(dst), srcType, src, count);
    case TensorType::s64: return ConvertCopy<s64>::run(static_cast<int64_t*>(dst), srcType, src, count);
    case TensorType::u64: return ConvertCopy<u64>::run(static_cast<uint64_t*>(dst), srcType, src, count);
    case TensorType::f16: return ConvertCopy<f16>::run(static_cast<Half*>(dst), srcType, src, count);
    case TensorType::f32: return ConvertCopy<f32>::run(static_cast<float*>(dst), srcType, src, count);
    case TensorType::f64: return ConvertCopy<f64>::run(static_cast<double*>(dst), srcType, src, count);
  }
  return false;
}

}  // namespace tessel
