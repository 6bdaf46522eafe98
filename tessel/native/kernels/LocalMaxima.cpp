/*
 * Scans the interior of a plane and calls back as soon as a local maximum is found, keeping no
 * list. A floating-point NaN in the centre or among its eight neighbours fails a comparison, so
 * that position is not reported.
 */
#include "tessel/native/kernels/LocalMaxima.h"

#include "tessel/native/core/TensorType.h"
#include "tessel/native/kernels/ReductionSupport.h"

namespace tessel {

template <class Tag>
void FindLocalMaximaKernel(const typename Tag::Elem* plane, int64_t rows, int64_t width, double threshold,
                           LocalMaximumFn callback, void* context) {
  using Elem = typename Tag::Elem;
  using K = ElementKey<Elem>;
  using Key = typename K::Key;
  // With fewer than three rows or columns, no element has all eight neighbours.
  if (rows < 3 || width < 3 || !callback) return;
  for (int64_t y = 1; y < rows - 1; ++y) {
    const Elem* up = plane + (y - 1) * width;
    const Elem* mid = up + width;
    const Elem* down = mid + width;
    for (int64_t x = 1; x < width - 1; ++x) {
      const Key v = K::of(mid[x]);
      // The cheapest rejections first; the order of the tests does not
      // change the outcome.
      if (!(v > K::of(mid[x - 1]) && v >= K::of(mid[x + 1]))) continue;
      // Strict above, non-strict below: of two equal elements stacked vertically, the lower fails
      // here while the upper can still pass.
      if (!(v > K::of(up[x - 1]) && v > K::of(up[x]) && v > K::of(up[x + 1]))) continue;
      if (!(v >= K::of(down[x - 1]) && v >= K::of(down[x]) && v >= K::of(down[x + 1]))) continue;
      if (!(static_cast<double>(v) >= threshold)) continue;
      callback(context, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }
  }
}

#define TESSEL_LOCAL_MAXIMA_INSTANCES(TAG, ELEM) \
  template void FindLocalMaximaKernel<TAG>(const ELEM*, int64_t, int64_t, double, LocalMaximumFn, void*);
TESSEL_ELEMENT_TYPES(TESSEL_LOCAL_MAXIMA_INSTANCES)
#undef TESSEL_LOCAL_MAXIMA_INSTANCES

}  // namespace tessel
