// The floating destinations of the transform, the choice of loop for every
// pair, and the conversions to UInt8 and Float16.
#include <cstring>

#include "tessel/native/kernels/TransformLoops.h"

namespace tessel {

// The source type is chosen at run time and the destination at compile time; args.out moves on
// only when elements are written.
template <class Dst>
void TransformDispatch<Dst>::run(const Tensor& src, TransformArgs& args) {
  const uint64_t count = static_cast<uint64_t>(src.elementCount());
  withElementType(src.type(), [&](auto tag) {
    using S = typename decltype(tag)::Elem;
    if (count == 0) return;
    transformLoop<typename Dst::Elem>(src.cpuRead<S>(), count, args);
  });
}
template struct TransformDispatch<f32>;
template struct TransformDispatch<f64>;
template struct TransformDispatch<f16>;

// Resolves the destination type first and the source type inside it, so the innermost code knows
// both. An unknown destination never enters the outer lambda, and served stays false.
bool transformTensor(TensorType dstType, const Tensor& src, TransformArgs& args) {
  bool served = false;
  withElementType(dstType, [&](auto dstTag) {
    using DstTag = decltype(dstTag);
    using D = typename DstTag::Elem;
    if constexpr (isFloating<D>) {
      // TransformDispatch::run returns nothing, so an empty visitor asks separately whether the
      // source type is known.
      served = withElementType(src.type(), [](auto) {});
      TransformDispatch<DstTag>::run(src, args);
    } else {
      served = withElementType(src.type(), [&](auto srcTag) {
        using SrcTag = decltype(srcTag);
        using S = typename SrcTag::Elem;
        const uint64_t count = static_cast<uint64_t>(src.elementCount());
        // Leaves only the lambda: an empty tensor of a known type still counts as served.
        if (count == 0) return;
        const S* elems = src.cpuRead<S>();
        // TransformKernel has no instance for an f16 source, so that loop is expanded in place.
        if constexpr (isHalf<S>) {
          transformLoop<D>(elems, count, args);
        } else {
          TransformKernel<DstTag, SrcTag>::run(elems, count, args);
        }
      });
    }
  });
  return served;
}

template <class Src>
void ToUInt8ScaledKernel<Src>::run(const typename Src::Elem* src, uint64_t count, ToUInt8Args& args) {
  scaledToUInt8Loop(src, count, args);
}
#define TESSEL_TO_UINT8_SCALED_ONE(SRC) template struct ToUInt8ScaledKernel<SRC>;
TESSEL_TRANSFORM_SOURCE_TAGS(TESSEL_TO_UINT8_SCALED_ONE)
#undef TESSEL_TO_UINT8_SCALED_ONE

template <class Src>
void ToUInt8Kernel<Src>::run(const typename Src::Elem* src, uint64_t count, ToUInt8Args& args) {
  clampToUInt8Loop(src, count, args);
}
// Two instances suffice for ToUInt8Dispatch, which calls this kernel for just these types.
template struct ToUInt8Kernel<f32>;
template struct ToUInt8Kernel<f64>;

void ToUInt8Dispatch::run(const Tensor& src, ToUInt8Args& args) {
  const uint64_t count = static_cast<uint64_t>(src.elementCount());
  withElementType(src.type(), [&](auto tag) {
    using Tag = decltype(tag);
    using S = typename Tag::Elem;
    if (count == 0) return;
    const S* elems = src.cpuRead<S>();
    if constexpr (std::is_same_v<Tag, f32> || std::is_same_v<Tag, f64>) {
      ToUInt8Kernel<Tag>::run(elems, count, args);
    } else if constexpr (std::is_same_v<Tag, u8>) {
      // A uint8_t already lies within 0 to 255, so clamping would change nothing, and count is
      // also the number of bytes.
      std::memcpy(args.out, elems, count);
      args.out += count;
    } else {
      // Takes the remaining integer types and f16.
      clampToUInt8Loop(elems, count, args);
    }
  });
}

// The answer of withElementType tells whether the type is known; an empty tensor of a known type
// gives true with the cursor unmoved.
bool toUInt8Scaled(const Tensor& src, ToUInt8Args& args) {
  const uint64_t count = static_cast<uint64_t>(src.elementCount());
  return withElementType(src.type(), [&](auto tag) {
    using Tag = decltype(tag);
    using S = typename Tag::Elem;
    if (count == 0) return;
    const S* elems = src.cpuRead<S>();
    if constexpr (isHalf<S>) {
      scaledToUInt8Loop(elems, count, args);
    } else {
      ToUInt8ScaledKernel<Tag>::run(elems, count, args);
    }
  });
}

// out refers to the caller's own pointer, so consecutive calls append their results one after
// another.
void ToFloat16Dispatch::run(const Tensor& src, Half*& out) {
  const uint64_t count = static_cast<uint64_t>(src.elementCount());
  withElementType(src.type(), [&](auto tag) {
    using S = typename decltype(tag)::Elem;
    if (count == 0) return;
    const S* elems = src.cpuRead<S>();
    if constexpr (isHalf<S>) {
      std::memcpy(out, elems, count * sizeof(Half));  // exact: every pattern survives the round trip
    } else {
      for (uint64_t i = 0; i < count; ++i) out[i] = convertValue<Half>(elems[i]);
    }
    out += count;
  });
}

}  // namespace tessel
