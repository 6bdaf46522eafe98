// The loop bodies behind TransformKernels.h, shared by its translation units.
#pragma once

#include <cstdint>

#include "tessel/native/kernels/Saturate.h"
#include "tessel/native/kernels/TransformKernels.h"

namespace tessel {

// Saturation comes after both arithmetic steps: x = 200 with offset 10 and scale 2 gives v = 420,
// which a u8 destination stores as 255.
template <class D, class S>
inline void transformLoop(const S* src, uint64_t count, TransformArgs& args) {
  // Held in locals, since stores through out might otherwise force the compiler to reload the
  // fields of args.
  const double offset = args.offset;
  const double scale = args.scale;
  D* out = static_cast<D*>(args.out);
  for (uint64_t i = 0; i < count; ++i) {
    const double v = (convertValue<double>(src[i]) + offset) * scale;
    out[i] = saturateValue<D>(v);
  }
  // args.out is untyped, so the step is taken on the typed pointer and covers count * sizeof(D)
  // bytes.
  args.out = out + count;
}

template <class S>
inline void scaledToUInt8Loop(const S* src, uint64_t count, ToUInt8Args& args) {
  const float scale = args.scale;
  uint8_t* out = args.out;
  for (uint64_t i = 0; i < count; ++i) {
    float w;
    if constexpr (std::is_same_v<S, double>) {
      // Multiplying before narrowing keeps large inputs usable: 1e39 exceeds the float range, yet
      // with a scale of 1e-37 it gives about 100.
      w = static_cast<float>(src[i] * static_cast<double>(scale));
    } else {
      w = convertValue<float>(src[i]) * scale;
    }
    out[i] = clampToUInt8(w);
  }
  args.out = out + count;
}

// args.scale plays no part here.
template <class S>
inline void clampToUInt8Loop(const S* src, uint64_t count, ToUInt8Args& args) {
  uint8_t* out = args.out;
  for (uint64_t i = 0; i < count; ++i) out[i] = clampToUInt8(src[i]);
  args.out = out + count;
}

// The integer destinations and the sources of TransformKernel.
#define TESSEL_INTEGER_TAGS(X) X(s8) X(u8) X(s16) X(u16) X(s32) X(u32) X(s64) X(u64)
#define TESSEL_TRANSFORM_SOURCE_TAGS(X) TESSEL_INTEGER_TAGS(X) X(f32) X(f64)

}  // namespace tessel

namespace tessel {

template <class Dst, class Src>
void TransformKernel<Dst, Src>::run(const typename Src::Elem* src, uint64_t count, TransformArgs& args) {
  transformLoop<typename Dst::Elem>(src, count, args);
}

}  // namespace tessel

// Instantiates TransformKernel<DST, Src> for every source but f16.
#define TESSEL_TRANSFORM_KERNEL_ONE(SRC) template struct TransformKernel<TESSEL_TRANSFORM_DST, SRC>;
