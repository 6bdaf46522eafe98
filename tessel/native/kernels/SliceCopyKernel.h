// The definition of SetSliceCopy and the choice of routine tags for a pair
// of element types; included only by the SliceCopyInto*.cpp translation
// units, each of which instantiates the routines of a few destination types.
#pragma once

#include <cstring>
#include <type_traits>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/SliceCopy.h"

namespace tessel {

namespace slicecopy {

template <class Tag>
inline constexpr bool isIntegerTag = std::is_integral_v<typename Tag::Elem>;

template <size_t Bytes>
struct StorageTagOf;
template <>
struct StorageTagOf<1> { using type = b8; };
template <>
struct StorageTagOf<2> { using type = b16; };
template <>
struct StorageTagOf<4> { using type = b32; };
template <>
struct StorageTagOf<8> { using type = b64; };

template <class Tag>
using StorageOf = typename StorageTagOf<sizeof(typename Tag::Elem)>::type;

// The routine serving the element-type pair (D, S).  The destination's
// signedness matters only for a float source into 32 or 64 bits (the
// truncation's intermediate differs); the source's only where it is
// extended or taken as a value (a wider integer or a float destination).
template <class D, class S>
struct RoutineFor {
  static constexpr bool destBySign = !isIntegerTag<D> || (!isIntegerTag<S> && sizeof(typename D::Elem) >= 4);
  static constexpr bool sourceBySign =
      !isIntegerTag<S> || !isIntegerTag<D> || sizeof(typename D::Elem) > sizeof(typename S::Elem);
  using Dest = std::conditional_t<destBySign, D, StorageOf<D>>;
  using Source = std::conditional_t<sourceBySign, S, StorageOf<S>>;
  using type = SetSliceCopy<Dest, Source>;
};

// One run of `count` elements.  Non-overlapping runs take the plain loop
// (free to use vector instructions); overlapping ones go element by element
// through byte copies, so each element is read after the one before it was
// stored and no assumption about aliasing is made.
template <class DE, class SE>
inline void copyRun(unsigned char* dst, const unsigned char* src, int64_t count) {
  const size_t dstBytes = static_cast<size_t>(count) * sizeof(DE);
  const size_t srcBytes = static_cast<size_t>(count) * sizeof(SE);
  const bool overlap = dst < src + srcBytes && src < dst + dstBytes;
  if (!overlap) {
    DE* __restrict d = reinterpret_cast<DE*>(dst);
    const SE* __restrict s = reinterpret_cast<const SE*>(src);
    for (int64_t k = 0; k < count; ++k) d[k] = convertValue<DE>(s[k]);
    return;
  }
  for (int64_t k = 0; k < count; ++k) {
    SE v;
    std::memcpy(&v, src + k * static_cast<int64_t>(sizeof(SE)), sizeof(SE));
    const DE r = convertValue<DE>(v);
    std::memcpy(dst + k * static_cast<int64_t>(sizeof(DE)), &r, sizeof(DE));
  }
}

}  // namespace slicecopy

template <class D, class S>
void SetSliceCopy<D, S>::run(const SliceCopyArgs& a) {
  using DE = typename D::Elem;
  using SE = typename S::Elem;
  const auto* src = a.source.cpuRead<unsigned char>();
  auto* dst = a.destination.cpuUpdate<unsigned char>();
  const int32_t n = a.source.dims();
  if (n < 1 || n > 4) return;

  const Shape& ss = a.source.strides();
  const Shape& ds = a.destination.strides();
  int64_t extent[4] = {1, 1, 1, 1};
  int64_t sStep[4] = {0, 0, 0, 0};
  int64_t dStep[4] = {0, 0, 0, 0};
  int64_t srcBase = 0, dstBase = 0;
  // Leading axes of length 1 make every rank a four-deep walk.
  const int32_t pad = 4 - n;
  for (int32_t i = 0; i < n; ++i) {
    const size_t ax = static_cast<size_t>(i);
    extent[pad + i] = a.end[ax] - a.start[ax];
    sStep[pad + i] = ss[ax];
    dStep[pad + i] = ds[ax];
    srcBase += a.offset[ax] * ss[ax];
    dstBase += a.start[ax] * ds[ax];
  }
  for (int64_t e : extent)
    if (e <= 0) return;

  const int64_t run = extent[3];
  const int64_t sz = static_cast<int64_t>(sizeof(SE)), dz = static_cast<int64_t>(sizeof(DE));
  for (int64_t i0 = 0, s0 = srcBase, d0 = dstBase; i0 < extent[0]; ++i0, s0 += sStep[0], d0 += dStep[0])
    for (int64_t i1 = 0, s1 = s0, d1 = d0; i1 < extent[1]; ++i1, s1 += sStep[1], d1 += dStep[1])
      for (int64_t i2 = 0, s2 = s1, d2 = d1; i2 < extent[2]; ++i2, s2 += sStep[2], d2 += dStep[2])
        slicecopy::copyRun<DE, SE>(dst + d2 * dz, src + s2 * sz, run);
}

// The routine for destination tag D and the source type `source`.
template <class D>
SliceCopyFn sliceCopyInto(TensorType source) {
  SliceCopyFn fn = nullptr;
  withElementType(source, [&](auto s) { fn = &slicecopy::RoutineFor<D, decltype(s)>::type::run; });
  return fn;
}

}  // namespace tessel
