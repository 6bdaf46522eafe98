// Primitives of batch tensors: the row and column operations of 2-axis
// batches, the block copy, and the builders of network inputs and training
// targets.
#include <cmath>
#include <cstdint>
#include <vector>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {

Ref<Tensor> requiredTensor(hvalue v) { return Ref<Tensor>(&tensorArg(v)); }

// A tensor handle gives its tensor, anything else none.
Ref<Tensor> optionalTensor(hvalue v) { return isTensorHandle(v) ? requiredTensor(v) : Ref<Tensor>(); }

// The storage of a host typed array with its length.  Anything else fails
// "<operation> - bad array"; an empty array of any kind is no rows.
template <class T>
struct HostRows {
  T* data = nullptr;
  int64_t length = 0;
};

template <class T>
HostRows<T> hostRows(hvalue array, T* (*storage)(hvalue), const char* badArray) {
  if (!array || host::type_of(array) != htArray) throwToHost(badArray);
  HostRows<T> rows{storage(array), host::array_length(array)};
  if (!rows.data && rows.length != 0) throwToHost(badArray);
  return rows;
}

HostRows<int> intRows(hvalue array, const char* badArray) { return hostRows<int>(array, host::array_ints, badArray); }
HostRows<float> floatRows(hvalue array, const char* badArray) {
  return hostRows<float>(array, host::array_floats, badArray);
}
HostRows<double> doubleRows(hvalue array, const char* badArray) {
  return hostRows<double>(array, host::array_doubles, badArray);
}

// The transform of a builder: the identity, overwritten by the record's six
// fields times `scale` when a record is given.
Transform builderTransform(hvalue record, double scale) {
  Transform t{1, 0, 0, 1, 0, 0};
  if (record) getHostTransform(t, record, scale);
  return t;
}

}  // namespace

// ---- rows and columns of 2-axis batches (the array length is the row count)

void getArgMaxInts(hvalue tensor, hvalue array) {
  const Tensor& t = tensorArg(tensor);
  const HostRows<int> out = intRows(array, "getArgMax - bad array");
  t.getArgMax(out.data, out.length);
}

void getColumnFloats(hvalue tensor, hvalue array, int32_t column, double scale, double offset) {
  const Tensor& t = tensorArg(tensor);
  const HostRows<float> out = floatRows(array, "getColumn - bad array");
  t.getColumn(out.data, out.length, column, scale, offset);
}

void getColumnWeighted(hvalue tensor, hvalue array, hvalue weights) {
  const Tensor& t = tensorArg(tensor);
  const HostRows<float> out = floatRows(array, "getColumnWeighted - bad array");
  const Ref<Tensor> w = requiredTensor(weights);
  t.getColumnWeighted(out.data, out.length, *w);
}

void setColumn(hvalue tensor, hvalue array, int32_t column, int32_t width, double scale, double offset,
               int32_t mode) {
  Tensor& t = tensorArg(tensor);
  const HostRows<float> in = floatRows(array, "setColumn - bad array");
  t.setColumn(in.data, in.length, column, width, scale, offset, mode);
}

void setHot(hvalue tensor, hvalue array, int32_t column, int32_t width) {
  Tensor& t = tensorArg(tensor);
  const HostRows<int> in = intRows(array, "setHot - bad array");
  t.setHot(in.data, in.length, column, width);
}

// ---- block copy

void setSlice(hvalue destination, hvalue start, hvalue end, hvalue source, hvalue offset) {
  Tensor& t = tensorArg(destination);
  std::vector<int64_t> first, last, from;
  getHostInts(first, start);
  getHostInts(last, end);
  getHostInts(from, offset);
  t.setSlice(first, last, requiredTensor(source), from);
}

// ---- builders

void buildBatch(hvalue target, int32_t slot, int32_t channelOffset, hvalue source, int32_t sourceSlot,
                int32_t oneHot, int32_t interp, int32_t border, hvalue transform, double transformScale,
                double gamma, int32_t scaling, double alpha, double valueOffset, double valueScale) {
  Tensor& t = tensorArg(target);
  Ref<Tensor> src = requiredTensor(source);
  BuildBatchOptions options;
  options.interp = interp;
  options.border = border;
  options.oneHot = oneHot;
  options.gamma = gamma;
  options.alpha = alpha;
  options.scaling = scaling;
  options.transform = builderTransform(transform, transformScale);
  options.batchMode = true;
  options.valueOffset = valueOffset;
  options.valueScale = valueScale;
  t.buildBatch(slot, channelOffset, std::move(src), sourceSlot, options);
}

// One image into slot 0: no one-hot, gamma 1, overwrite, values unscaled
// (offset 0, scale 1).
void buildRect(hvalue target, hvalue source, int32_t interp, int32_t border, hvalue transform,
               double transformScale, int32_t scaling) {
  Tensor& t = tensorArg(target);
  Ref<Tensor> src = requiredTensor(source);
  BuildBatchOptions options;
  options.interp = interp;
  options.border = border;
  options.oneHot = 0;
  options.gamma = 1.0;
  options.alpha = 1.0;
  options.scaling = scaling;
  options.transform = builderTransform(transform, transformScale);
  options.batchMode = false;
  options.valueOffset = 0.0;
  options.valueScale = 1.0;
  t.buildBatch(0, 0, std::move(src), 0, options);
}

// The trailing number has no effect.
void buildDuplicate(hvalue target, int32_t item, int32_t offset, hvalue source, double unused) {
  Tensor& t = tensorArg(target);
  t.buildDuplicate(item, offset, requiredTensor(source), static_cast<float>(unused));
}

// The source is optional; the trailing number has no effect.
void buildMaskedValue(hvalue target, int32_t item, int32_t offset, hvalue source, double value, double unused) {
  Tensor& t = tensorArg(target);
  t.buildMaskedValue(item, offset, optionalTensor(source), value, static_cast<float>(unused));
}

// The radii come in the units of the transform's input and go to the
// builder in target units: divided by the scale sqrt(m00^2 + m01^2), a
// single-precision value (squares, sum and root) widened for the division.
void buildObjsPos(hvalue target, int32_t item, int32_t channel, hvalue transform, double transformScale,
                  hvalue positions, double innerRadius, double outerRadius, double value) {
  Tensor& t = tensorArg(target);
  const Transform m = builderTransform(transform, transformScale);
  const HostRows<double> pairs = doubleRows(positions, "buildObjsPos - bad array");
  const float squares = m.m00 * m.m00 + m.m01 * m.m01;
  const double s = static_cast<double>(std::sqrt(squares));
  t.buildObjsPos(item, channel, m, pairs.data, pairs.length / 2, innerRadius / s, outerRadius / s,
                 static_cast<float>(value));
}

void buildPoints(hvalue target, int32_t item, int32_t channel, hvalue kernel, hvalue transform,
                 double transformScale, hvalue points, double value) {
  Tensor& t = tensorArg(target);
  Ref<Tensor> k = requiredTensor(kernel);
  const Transform m = builderTransform(transform, transformScale);
  const HostRows<double> pairs = doubleRows(points, "buildPoints - bad array");
  t.buildPoints(item, channel, std::move(k), m, pairs.data, pairs.length / 2, static_cast<float>(value));
}

}  // namespace tessel::prims

namespace p = tessel::prims;

TESSEL_PRIMITIVE(tdGetArgMaxInts, 2, "oov", p::getArgMaxInts)
TESSEL_PRIMITIVE(tdGetColumnFloats, 5, "ooiddv", p::getColumnFloats)
TESSEL_PRIMITIVE(tdGetColumnWeighted, 3, "ooov", p::getColumnWeighted)
TESSEL_PRIMITIVE(tdSetColumn, MULT, "ooiiddiv", p::setColumn)
TESSEL_PRIMITIVE(tdSetHot, 4, "ooiiv", p::setHot)
TESSEL_PRIMITIVE(tdSetSlice, 5, "ooooov", p::setSlice)
TESSEL_PRIMITIVE(tdBuildBatch, MULT, "oiioiiiioddidddv", p::buildBatch)
TESSEL_PRIMITIVE(tdBuildRect, MULT, "ooiiodiv", p::buildRect)
TESSEL_PRIMITIVE(tdBuildDuplicate, 5, "oiiodv", p::buildDuplicate)
TESSEL_PRIMITIVE(tdBuildMaskedValue, MULT, "oiioddv", p::buildMaskedValue)
TESSEL_PRIMITIVE(tdBuildObjsPos, MULT, "oiiododddv", p::buildObjsPos)
TESSEL_PRIMITIVE(tdBuildPoints, MULT, "oiioododv", p::buildPoints)
