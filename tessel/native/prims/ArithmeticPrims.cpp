// Primitives of the element-wise arithmetic, the affine transform, clipping
// and thresholds, the axis reductions, the whole-tensor statistics and the
// extreme searches.
#include <cstdint>
#include <vector>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {

// The answer of an operation that may work in place: host null in place,
// else the new tensor's handle (null for a null result).
hvalue answer(bool inPlace, const Ref<Tensor>& result) { return inPlace ? nullptr : wrapTensor(result); }

// A required tensor held for the call.
Ref<Tensor> requiredTensor(hvalue v) { return Ref<Tensor>(&tensorArg(v)); }

// A box corner list for the extreme searches, read as a shape list: at most
// 64 entries ("Invalid shape length"), each at least 1 ("Shape has a negative
// dimension"); anything but a host array of 32-bit integers gives an empty
// list, so an axis the list does not reach starts at 0 and ends at its
// length.
std::vector<int64_t> boxCorner(hvalue value) { return getHostShape(value); }

}  // namespace

// ---- element-wise arithmetic

hvalue add(hvalue a, hvalue b, bool inPlace, double w1, double w2) {
  Tensor& t = tensorArg(a);
  return answer(inPlace, t.add(requiredTensor(b), inPlace, w1, w2));
}

hvalue div(hvalue a, hvalue b, bool inPlace) {
  Tensor& t = tensorArg(a);
  return answer(inPlace, t.div(requiredTensor(b), inPlace));
}

hvalue mult(hvalue a, hvalue b, bool inPlace) {
  Tensor& t = tensorArg(a);
  return answer(inPlace, t.mult(requiredTensor(b), inPlace));
}

hvalue maxOf(hvalue a, hvalue b, bool inPlace, hvalue offset) {
  Tensor& t = tensorArg(a);
  Ref<Tensor> other = requiredTensor(b);
  std::vector<int64_t> position;
  getHostInts(position, offset);
  return answer(inPlace, t.maxOf(std::move(other), inPlace, position));
}

// A negative type is the tensor's own; in place the type cannot change.
hvalue transform(hvalue tensor, double offset, double scale, bool inPlace, int32_t type) {
  Tensor& t = tensorArg(tensor);
  const TensorType out = type < 0 ? t.type() : tensorTypeFromCode(type);
  if (inPlace && out != t.type()) throwToHost("transform - can't set type when inplace");
  return answer(inPlace, t.transform(offset, scale, inPlace, out));
}

hvalue clip(hvalue tensor, double low, double high, bool inPlace) {
  Tensor& t = tensorArg(tensor);
  return answer(inPlace, t.clip(low, high, inPlace));
}

hvalue threshold(hvalue tensor, double level, int32_t on) { return wrapTensor(tensorArg(tensor).threshold(level, on)); }

void setIf(hvalue tensor, double value) { tensorArg(tensor).setIf(value); }

// ---- reductions and statistics

hvalue maxOverAxis(hvalue tensor, int32_t axis, bool indexMode, bool keepAxis) {
  const Tensor& t = tensorArg(tensor);
  return wrapTensor(indexMode ? t.argMaxOverAxis(axis, keepAxis) : t.maxOverAxis(axis, keepAxis));
}

hvalue sumOverAxis(hvalue tensor, int32_t axis, bool keepAxis) {
  return wrapTensor(tensorArg(tensor).sumOverAxis(axis, keepAxis));
}

void suppressNonMaxOverAxis(hvalue tensor, int32_t axis) { tensorArg(tensor).suppressNonMaxOverAxis(axis); }

double getMax(hvalue tensor) { return tensorArg(tensor).getMax(); }
double getMean(hvalue tensor) { return tensorArg(tensor).getMean(); }
double getMin(hvalue tensor) { return tensorArg(tensor).getMin(); }

// ---- searches

// Appends the coordinates of the first extreme inside [start, end) to `out`,
// one host integer (the low 32 bits) per axis.
void argExtreme(hvalue tensor, hvalue start, hvalue end, hvalue out, bool findMax) {
  const Tensor& t = tensorArg(tensor);
  const std::vector<int64_t> first = boxCorner(start);
  const std::vector<int64_t> last = boxCorner(end);
  // The box must lie inside the tensor: an end past an axis is refused (the
  // member itself would only cut it to the axis).  Ranks the member refuses
  // keep its own message.
  if (t.dims() >= 1 && t.dims() <= 3)
    for (size_t k = 0; k < last.size() && k < static_cast<size_t>(t.dims()); ++k)
      if (last[k] > t.shape()[k]) throwToHost(findMax ? "argMax - box out of range" : "argMin - box out of range");
  std::vector<int64_t> coordinates;
  t.argExtreme(first, last, coordinates, findMax);
  for (const int64_t c : coordinates)
    host::array_push(out, host::make_int(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c)))));
}

// The column of the first extreme of one row; the tensor needs a second axis
// and the row must lie inside the first.
int32_t argRowExtreme(hvalue tensor, int32_t row, bool findMax) {
  const Tensor& t = tensorArg(tensor);
  if (t.dims() < 2 || row < 0 || row >= t.shape()[0]) throwToHost("argRowExtreme - bad row");
  std::vector<int64_t> coordinates;
  t.argExtreme({row}, {int64_t{row} + 1}, coordinates, findMax);
  if (coordinates.size() < 2) throwToHost("argRowExtreme - bad row");
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(coordinates[1])));
}

}  // namespace tessel::prims

namespace p = tessel::prims;

TESSEL_PRIMITIVE(tdAdd, 5, "oobddo", p::add)
TESSEL_PRIMITIVE(tdDiv, 3, "oobo", p::div)
TESSEL_PRIMITIVE(tdMult, 3, "oobo", p::mult)
TESSEL_PRIMITIVE(tdMaxOf, 4, "ooboo", p::maxOf)
TESSEL_PRIMITIVE(tdTransform, 5, "oddbio", p::transform)
TESSEL_PRIMITIVE(tdClip, 4, "oddbo", p::clip)
TESSEL_PRIMITIVE(tdThreshold, 3, "odio", p::threshold)
TESSEL_PRIMITIVE(tdSetIf, 2, "odv", p::setIf)
TESSEL_PRIMITIVE(tdMaxOverAxis, 4, "oibbo", p::maxOverAxis)
TESSEL_PRIMITIVE(tdSumOverAxis, 3, "oibo", p::sumOverAxis)
TESSEL_PRIMITIVE(tdSuppressNonMaxOverAxis, 2, "oiv", p::suppressNonMaxOverAxis)
TESSEL_PRIMITIVE(tdGetMax, 1, "od", p::getMax)
TESSEL_PRIMITIVE(tdGetMean, 1, "od", p::getMean)
TESSEL_PRIMITIVE(tdGetMin, 1, "od", p::getMin)
TESSEL_PRIMITIVE(tdArgExtreme, 5, "oooobv", p::argExtreme)
TESSEL_PRIMITIVE(tdArgRowExtreme, 3, "oibi", p::argRowExtreme)
