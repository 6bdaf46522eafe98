// Primitives of the computing operations: the filter half pass and the
// local-maximum search.
#include <cstdint>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {

// Reports one maximum to the host function held in `context` as (x, y).
void reportMaximum(void* context, uint32_t x, uint32_t y) {
  host::call2(static_cast<hvalue>(context), host::make_int(static_cast<int32_t>(x)),
              host::make_int(static_cast<int32_t>(y)));
}

}  // namespace

// Both tensors are required ("object not a tensor"); the filter and the norm
// are host arrays of doubles read in place.
void runFilterHalf(hvalue source, hvalue destination, hvalue filter, hvalue norm) {
  const double* taps = filter ? host::array_doubles(filter) : nullptr;
  const int32_t h = taps ? (host::array_length(filter) - 1) >> 1 : 0;
  if (!taps || h < 1) throwToHost("runFilterHalf - bad filter");
  const double* factors = norm ? host::array_doubles(norm) : nullptr;
  if (!factors) throwToHost("runFilterHalf - bad norm");
  const Ref<Tensor> src(&tensorArg(source));
  Ref<Tensor> dst(&tensorArg(destination));
  src->runFilterHalf(std::move(dst), taps, factors, h, host::array_length(norm));
}

// The tensor is held for the whole scan, so a callback that releases its
// handle cannot free the memory being read.
void findLocalMaxima(hvalue tensor, hvalue callback, double threshold) {
  const Ref<Tensor> t(&tensorArg(tensor));
  const bool image = t->dims() == 2 || (t->dims() == 3 && t->shape()[2] == 1);
  if (!image) throwToHost("findLocalMaxima - expects image");
  t->findLocalMaxima(threshold, &reportMaximum, callback);
}

}  // namespace tessel::prims

namespace p = tessel::prims;

TESSEL_PRIMITIVE(tdRunFilterHalf, 4, "oooov", p::runFilterHalf)
TESSEL_PRIMITIVE(tdFindLocalMaxima, 3, "oodv", p::findLocalMaxima)
