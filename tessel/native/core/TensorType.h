// Element types of tensors: the 32-bit codes, their validity and size, and
// the tag types by which kernels are instantiated.
//
// A code is (kind << 24) | bits per element, kind 1 signed integer, 2
// unsigned integer, 4 floating point.  The host uses the same numbers.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "tessel/native/core/Half.h"

namespace tessel {

enum class TensorType : int32_t {
  s8 = 0x1000008,
  s16 = 0x1000010,
  s32 = 0x1000020,
  s64 = 0x1000040,
  u8 = 0x2000008,
  u16 = 0x2000010,
  u32 = 0x2000020,
  u64 = 0x2000040,
  f16 = 0x4000010,
  f32 = 0x4000020,
  f64 = 0x4000040,
};

enum TensorKind : int32_t { KindSigned = 1, KindUnsigned = 2, KindFloat = 4 };

constexpr int32_t typeCode(TensorType t) { return static_cast<int32_t>(t); }
constexpr TensorType tensorTypeFromCode(int32_t code) { return static_cast<TensorType>(code); }

// Bits 24 to 26: the kind; the bits above are not examined.
constexpr int32_t tensorKindOf(TensorType t) { return (typeCode(t) >> 24) & 7; }

// Valid when bits 24 to 26 hold exactly one of the kinds 1, 2 or 4.
constexpr bool isValidTensorType(TensorType t) {
  int32_t k = tensorKindOf(t);
  return k == KindSigned || k == KindUnsigned || k == KindFloat;
}

constexpr bool isFloatType(TensorType t) { return tensorKindOf(t) == KindFloat; }
constexpr bool isSignedIntType(TensorType t) { return tensorKindOf(t) == KindSigned; }
constexpr bool isUnsignedIntType(TensorType t) { return tensorKindOf(t) == KindUnsigned; }

// Bits 3 to 23 of the code, without a validity check.
constexpr int32_t rawElementSize(TensorType t) { return (typeCode(t) >> 3) & 0x1FFFFF; }

// The element size in bytes of a valid code; std::logic_error("bad tensor
// type") for an invalid one.
inline int32_t elementSizeOf(TensorType t) {
  if (!isValidTensorType(t)) throw std::logic_error("bad tensor type");
  return rawElementSize(t);
}

// ---- tags ---------------------------------------------------------------
//
// One type per element type, for kernel templates (TransformKernel<u8, f32>):
// `Elem` is the stored C++ type (Float16 is stored as `Half`, its 16-bit pattern) and
// `type` the code.  b8 .. b64 name members serving both signednesses of one
// width; their `Elem` is the unsigned integer of the width.

#define TESSEL_ELEMENT_TAG(TAG, ELEM)                         \
  struct TAG {                                                \
    using Elem = ELEM;                                        \
    static constexpr TensorType type = TensorType::TAG;       \
    static constexpr const char* name = #TAG;                 \
  };

// The eleven element types: X(tag, stored C++ type).
#define TESSEL_ELEMENT_TYPES(X) \
  X(s8, int8_t)                 \
  X(u8, uint8_t)                \
  X(s16, int16_t)               \
  X(u16, uint16_t)              \
  X(s32, int32_t)               \
  X(u32, uint32_t)              \
  X(s64, int64_t)               \
  X(u64, uint64_t)              \
  X(f16, Half)                  \
  X(f32, float)                 \
  X(f64, double)

TESSEL_ELEMENT_TYPES(TESSEL_ELEMENT_TAG)
#undef TESSEL_ELEMENT_TAG

#define TESSEL_STORAGE_TAG(TAG, ELEM)          \
  struct TAG {                                 \
    using Elem = ELEM;                         \
    static constexpr const char* name = #TAG;  \
  };
TESSEL_STORAGE_TAG(b8, uint8_t)
TESSEL_STORAGE_TAG(b16, uint16_t)
TESSEL_STORAGE_TAG(b32, uint32_t)
TESSEL_STORAGE_TAG(b64, uint64_t)
#undef TESSEL_STORAGE_TAG

// Calls f(Tag{}) with the tag of `t` and answers true; answers false (and
// calls nothing) when `t` is none of the eleven element types.
template <class F>
bool withElementType(TensorType t, F&& f) {
  switch (t) {
#define TESSEL_ELEMENT_CASE(TAG, ELEM) \
  case TensorType::TAG:                \
    f(TAG{});                          \
    return true;
    TESSEL_ELEMENT_TYPES(TESSEL_ELEMENT_CASE)
#undef TESSEL_ELEMENT_CASE
  }
  return false;
}

}  // namespace tessel
