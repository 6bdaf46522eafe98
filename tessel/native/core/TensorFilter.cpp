// The filter half pass member: checks, views and the kernel of the type pair.
#include <cstdint>
#include <limits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/filter/FilterHalf.h"

namespace tessel {

void Tensor::runFilterHalf(Ref<Tensor> dest, const double* filter, const double* norm, int32_t h,
                           int64_t normCount) const {
  if (dims() < 2 || dims() > 3) throwToHost("runFilterHalf - invalid dimension count");
  if (!dest) throwToHost("object not a tensor");
  if (!filter || h < 1) throwToHost("runFilterHalf - bad filter");
  // The kernel depends on both element types, source first; a pair without one is refused before
  // any view is taken.
  const FilterHalfFn kernel = selectFilterHalfKernel(type_, dest->type());
  if (!kernel) throwToHost("runFilterHalf - unsupported type");
  // The job holds its sizes as 32-bit integers, so each length must fit before the casts below.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t rows = shape_[0], n = shape_[1], channels = dims() == 3 ? shape_[2] : 1;
  if (rows > kMax || n > kMax || channels > kMax) throwToHost("runFilterHalf - image too large");
  // Compares storage blocks, not addresses: two tensors sharing one block are refused.
  if (dest->data().get() == data_.get()) throwToHost("runFilterHalf - destination overlaps source");
  // Only the element count matters here; the destination may be larger or shaped differently.
  if (dest->elementCount() < elementCount_) throwToHost("runFilterHalf - destination too small");
  // At least one norm entry is required per position along axis 1.
  if (!norm || normCount < n) throwToHost("runFilterHalf - bad norm");
  // Empty input still passes through every check above.
  if (elementCount_ == 0) return;

  FilterHalfJob job;
  job.src = cpuRead();
  job.dst = dest->cpuWrite();
  job.filter = filter;
  job.norm = norm;
  job.h = h;
  job.rows = static_cast<int32_t>(rows);
  job.n = static_cast<int32_t>(n);
  job.channels = static_cast<int32_t>(channels);
  kernel(job);
}

}  // namespace tessel
