// ClipKernel members, ClipDispatch and ThresholdDispatch.
#include "tessel/native/kernels/ClipKernels.h"

#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// Converts both bounds to the element type once, then compares in double and stores in E. A kept
// element is copied from x, not from v, so an s64 of 2^53 + 1, which compares as 2^53, passes a
// high bound of 2^53 with its last bit intact.
template <class E>
void clipLoop(const E* src, uint64_t count, ClipArgs& args) {
  const double low = args.low;
  const double high = args.high;
  // A bound is stored by the plain conversion, not brought into the type's
  // range first: truncated toward zero and narrowed to the low bits, so a
  // low bound of 200 on Int8 data stores -56.
  const E lowStored = convertValue<E>(low);
  const E highStored = convertValue<E>(high);
  E* out = static_cast<E*>(args.out);
  for (uint64_t i = 0; i < count; ++i) {
    const E x = src[i];
    const double v = convertValue<double>(x);
    // Element i is read into x before out[i] is written, which is what lets out be the source
    // block itself.
    out[i] = low > v ? lowStored : (v > high ? highStored : x);
  }
  args.out = out + count;
}

}  // namespace

template <class T>
void ClipKernel<T>::run(const typename T::Elem* src, uint64_t count, ClipArgs& args) {
  clipLoop(src, count, args);
}
template struct ClipKernel<s8>;
template struct ClipKernel<u8>;
template struct ClipKernel<s16>;
template struct ClipKernel<u16>;
template struct ClipKernel<s32>;
template struct ClipKernel<u32>;
template struct ClipKernel<s64>;
template struct ClipKernel<u64>;
template struct ClipKernel<f32>;

bool ClipDispatch::run(const Tensor& src, ClipArgs& args) {
  const uint64_t count = static_cast<uint64_t>(src.elementCount());
  return withElementType(src.type(), [&](auto tag) {
    using Tag = decltype(tag);
    using E = typename Tag::Elem;
    // An empty tensor takes no read view and leaves the cursor where it was; the answer still says
    // whether the type is served.
    if (count == 0) return;
    const E* elems = src.cpuRead<E>();
    if constexpr (std::is_same_v<Tag, f16> || std::is_same_v<Tag, f64>) {
      clipLoop(elems, count, args);
    } else {
      ClipKernel<Tag>::run(elems, count, args);
    }
  });
}

bool ThresholdDispatch::run(const Tensor& src, ThresholdArgs& args) {
  const uint64_t count = static_cast<uint64_t>(src.elementCount());
  return withElementType(src.type(), [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    if (count == 0) return;
    const E* elems = src.cpuRead<E>();
    // Stores through a uint8_t pointer may alias args, so the loop works from local copies.
    const double threshold = args.threshold;
    const uint8_t on = args.on;
    uint8_t* out = args.out;
    // With threshold 0.5 and on 255, the elements 0, 0.5 and NaN store 0, 255 and 0.
    for (uint64_t i = 0; i < count; ++i) out[i] = convertValue<double>(elems[i]) >= threshold ? on : 0;
    args.out = out + count;
  });
}

}  // namespace tessel
