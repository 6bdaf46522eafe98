// Tensor primitives for creation, shape and data transfer.
#include "tessel/native/prims/TensorPrims.h"

#include <cinttypes>
#include <cstdio>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {

// The bounds failure of a flat index: the element count is the length.
[[noreturn]] void flatBoundsError(const Tensor& t, int64_t index) {
  // Room for the fixed text and two 64-bit numbers of at most 20 characters each.
  char msg[160];
  std::snprintf(msg, sizeof msg, "BoundsError - component 0 - requested element %" PRId64 " of %" PRId64, index,
                t.elementCount());
  throwToHost(msg);
}

void checkFlatIndex(const Tensor& t, int64_t index) {
  // One unsigned comparison covers both ends: index -1 becomes 2^64 - 1, which is not below the
  // element count.
  if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(t.elementCount())) flatBoundsError(t, index);
}

}  // namespace

hvalue clone(hvalue tensor) { return wrapTensor(tensorArg(tensor).clone()); }

void release(hvalue tensor) {
  // Anything but a tensor handle is ignored here, where the other entries go through tensorArg.
  if (isTensorHandle(tensor)) releaseHandle(tensor);
}

int32_t getType(hvalue tensor) { return typeCode(tensorArg(tensor).type()); }
int32_t getDimCount(hvalue tensor) { return tensorArg(tensor).dims(); }

int32_t getDimAt(hvalue tensor, int32_t axis) {
  const Tensor& t = tensorArg(tensor);
  // An axis outside the shape is answered with -1, not with an error.
  if (axis < 0 || axis >= t.dims()) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(t.shape()[static_cast<size_t>(axis)]));
}

int32_t getElementCount(hvalue tensor) {
  // Only the low 32 bits are kept: 4294967301 elements are answered as 5.
  return static_cast<int32_t>(static_cast<uint32_t>(tensorArg(tensor).elementCount()));
}

void setShape(hvalue tensor, hvalue shape) {
  Tensor& t = tensorArg(tensor);
  std::vector<int64_t> list;
  getHostInts(list, shape);
  t.setShape(std::move(list));
}

void setFlat(hvalue tensor) { tensorArg(tensor).setFlat(); }

double at(hvalue tensor, int32_t index) {
  const Tensor& t = tensorArg(tensor);
  checkFlatIndex(t, index);
  return t.getAsDouble(static_cast<uint64_t>(static_cast<int64_t>(index)));
}

double getAt(hvalue tensor, int32_t i0, hvalue i1, hvalue i2, hvalue i3, hvalue i4) {
  const Tensor& t = tensorArg(tensor);
  const hvalue rest[] = {i1, i2, i3, i4};
  int64_t index[5] = {i0, 0, 0, 0, 0};
  int32_t given = 1;
  // The first null ends the index list, so whatever follows a gap is ignored: (1, null, 2) counts
  // as one index.
  while (given < 5 && rest[given - 1]) {
    index[given] = host::get_int(rest[given - 1]);
    ++given;
  }
  // A lone index is flat whatever the number of axes: on shape [2, 3], index 4 passes the check
  // and reads element 4.
  if (given == 1) {
    checkFlatIndex(t, i0);
    return t.getAsDouble(static_cast<uint64_t>(static_cast<int64_t>(i0)));
  }
  // The rank has to match before the loop, which reads one length and one stride per index.
  if (t.dims() != given) t.shapeError(given);
  uint64_t element = 0;
  for (int32_t axis = 0; axis < given; ++axis) {
    const size_t a = static_cast<size_t>(axis);
    if (static_cast<uint64_t>(index[a]) >= static_cast<uint64_t>(t.shape()[a])) t.boundsError(axis, index[a]);
    // Strides count elements, not bytes: with shape [2, 3] and strides {3, 1}, index (1, 2) gives
    // 1 * 3 + 2 = 5.
    element += static_cast<uint64_t>(index[a]) * static_cast<uint64_t>(t.strides()[a]);
  }
  return t.getAsDouble(element);
}

void setAt(hvalue tensor, int32_t first, double value, int32_t count) {
  Tensor& t = tensorArg(tensor);
  // An empty range is accepted before any bounds check, even when `first` lies outside the tensor.
  if (count == 0) return;
  const int64_t n = t.elementCount();
  if (first < 0 || first >= n) flatBoundsError(t, first);
  // `first` is already known to lie in the tensor, so n - first is at least 1. For a range that is
  // too long the error names its last element: with n = 10, first = 8 and count = 4 it reports
  // element 11.
  if (count < 0 || count > n - first) flatBoundsError(t, static_cast<int64_t>(first) + count - (count > 0 ? 1 : 0));
  t.fillRange(value, first, count);
}

void zero(hvalue tensor) { tensorArg(tensor).zero(); }

void print(hvalue tensor, int32_t limit) {
  tensorArg(tensor).print(limit, stdout);
  // Pushes the text out of the stdio buffer before control returns to the host.
  std::fflush(stdout);
}

}  // namespace tessel::prims

namespace p = tessel::prims;

// Each signature has one letter per argument and a last one for the result: "oioo" takes a value,
// an int and a value and answers a value, while a final "v" answers nothing. The letters must
// agree with the C++ parameter types of the entry.
TESSEL_PRIMITIVE(tdFromDynamic, 3, "oioo", p::fromDynamic)
TESSEL_PRIMITIVE(tdClone, 1, "oo", p::clone)
TESSEL_PRIMITIVE(tdRelease, 1, "ov", p::release)
TESSEL_PRIMITIVE(tdGetType, 1, "oi", p::getType)
TESSEL_PRIMITIVE(tdGetDimCount, 1, "oi", p::getDimCount)
TESSEL_PRIMITIVE(tdGetDimAt, 2, "oii", p::getDimAt)
TESSEL_PRIMITIVE(tdGetElementCount, 1, "oi", p::getElementCount)
TESSEL_PRIMITIVE(tdSetShape, 2, "oov", p::setShape)
TESSEL_PRIMITIVE(tdSetFlat, 1, "ov", p::setFlat)
TESSEL_PRIMITIVE(tdGetData, 1, "oo", p::getData)
TESSEL_PRIMITIVE(tdMapMemory, 1, "os", p::mapMemory)
TESSEL_PRIMITIVE(tdMapMemoryTo, 2, "osv", p::mapMemoryTo)
TESSEL_PRIMITIVE(tdGetArray, 2, "oov", p::getArray)
TESSEL_PRIMITIVE(tdSetArray, 3, "ooiv", p::setArray)
TESSEL_PRIMITIVE(tdFillData, 2, "oov", p::fillData)
TESSEL_PRIMITIVE(tdWriteBytes, 5, "ooiiiv", p::writeBytes)
TESSEL_PRIMITIVE(tdAt, 2, "oid", p::at)
TESSEL_PRIMITIVE(tdGetAt, MULT, "oiooood", p::getAt)
TESSEL_PRIMITIVE(tdSetAt, 4, "oidiv", p::setAt)
TESSEL_PRIMITIVE(tdZero, 1, "ov", p::zero)
TESSEL_PRIMITIVE(tdPrint, 2, "oiv", p::print)
