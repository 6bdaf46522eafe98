// The table of the 80 plain filter kernels, and the choice of the form the
// tensor member runs.
#include "tessel/native/filter/FilterHalf.h"

#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/filter/FilterHalfKernel.h"
#include "tessel/native/filter/FilterHalfTable.h"
#include "tessel/native/filter/FilterHalfVector.h"

namespace tessel {

namespace {

template <class S, class D>
struct PlainFilterKernel {
  static constexpr FilterHalfFn fn = &FilterHalfKernel<S, D>;
};

}  // namespace

FilterHalfFn findFilterHalfKernel(TensorType src, TensorType dst) { return filterKernelFor<PlainFilterKernel>(src, dst); }

FilterHalfFn selectFilterHalfKernel(TensorType src, TensorType dst) {
  // Asked at every call, so a feature mask set later counts.
  return cpuHasAvx() ? findFilterHalfVectorKernel(src, dst) : findFilterHalfKernel(src, dst);
}

}  // namespace tessel
