// Helpers of the element-wise tests: tensors from literal values, the
// operations run the way the tensor operations run them, byte comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ElementWiseOracle.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ElementWiseDispatch.h"
#include "tessel/native/kernels/ElementWiseKernels.h"

namespace ewtest {

using namespace tessel;
using ewref::Op;
using Bytes = std::vector<unsigned char>;

// A literal into one element of type t: integers keep their low bits
// (negative values wrap), floating types are rounded through double and
// single precision.
inline void encode(TensorType t, long double v, void* p) {
  if (t == TensorType::f64) {
    double d = static_cast<double>(v);
    std::memcpy(p, &d, 8);
  } else if (t == TensorType::f32) {
    float f = static_cast<float>(static_cast<double>(v));
    std::memcpy(p, &f, 4);
  } else if (t == TensorType::f16) {
    uint16_t h = floatToHalf(static_cast<float>(static_cast<double>(v)));
    std::memcpy(p, &h, 2);
  } else {
    const uint64_t bits = v < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    ewref::writeBits(p, bits, ewref::bytesOf(t));
  }
}

inline Bytes encodeAll(TensorType t, const std::vector<long double>& values) {
  Bytes out(values.size() * ewref::bytesOf(t));
  for (size_t i = 0; i < values.size(); ++i) encode(t, values[i], out.data() + i * ewref::bytesOf(t));
  return out;
}

inline Ref<Tensor> makeTensor(TensorType t, Shape shape, const Bytes& bytes) {
  Ref<Tensor> r = new Tensor(t, std::move(shape));
  EXPECT_EQ(static_cast<size_t>(r->byteSize()), bytes.size());
  if (!bytes.empty()) std::memcpy(r->cpuWrite(), bytes.data(), bytes.size());
  return r;
}

inline Ref<Tensor> makeTensor(TensorType t, Shape shape, std::initializer_list<long double> values) {
  return makeTensor(t, std::move(shape), encodeAll(t, std::vector<long double>(values)));
}

inline Bytes bytesOf(const Tensor& t) {
  Bytes out(static_cast<size_t>(t.byteSize()));
  if (!out.empty()) std::memcpy(out.data(), t.cpuRead(), out.size());
  return out;
}

using DispatchFn = void (*)(Tensor&, const Tensor&, BinaryOpState*, const TensorRegion*);

inline DispatchFn dispatchOf(Op op) {
  static const DispatchFn table[] = {
      &BinaryOpDispatch<binop::Add>,   &BinaryOpDispatch<binop::AddWeighted>, &BinaryOpDispatch<binop::AddTo>,
      &BinaryOpDispatch<binop::AddWeightedTo>, &BinaryOpDispatch<binop::Div>, &BinaryOpDispatch<binop::DivTo>,
      &BinaryOpDispatch<binop::MaxOf>, &BinaryOpDispatch<binop::MaxOfTo>,     &BinaryOpDispatch<binop::Mult>,
      &BinaryOpDispatch<binop::MultTo>};
  return table[static_cast<int>(op)];
}

inline DispatchFn regionDispatchOf(Op op) {
  static const DispatchFn table[] = {
      &RegionBinaryDispatch<binop::Add>,   &RegionBinaryDispatch<binop::AddWeighted>,
      &RegionBinaryDispatch<binop::AddTo>, &RegionBinaryDispatch<binop::AddWeightedTo>,
      &RegionBinaryDispatch<binop::Div>,   &RegionBinaryDispatch<binop::DivTo>,
      &RegionBinaryDispatch<binop::MaxOf>, &RegionBinaryDispatch<binop::MaxOfTo>,
      &RegionBinaryDispatch<binop::Mult>,  &RegionBinaryDispatch<binop::MultTo>};
  return table[static_cast<int>(op)];
}

// The state a tensor operation fills: AddWeightedTo gets its weights
// narrowed to single precision, the To forms the output's write view.
inline BinaryOpState stateFor(Op op, double w1, double w2, Tensor* output) {
  BinaryOpState s;
  s.w1 = op == Op::AddWeightedTo ? static_cast<float>(w1) : w1;
  s.w2 = op == Op::AddWeightedTo ? static_cast<float>(w2) : w2;
  s.out = output ? output->cpuWrite() : nullptr;
  return s;
}

// Runs `op` as a tensor operation does: whole-operand region, a new output
// of the first operand's shape for the To forms (returned; the first
// operand is returned for the in-place forms).  `outputFill` pre-fills the
// output so that untouched elements can be recognised.
inline Ref<Tensor> runOp(Op op, Tensor& a, const Tensor& b, double w1 = 1, double w2 = 1, int outputFill = 0xA5) {
  Ref<Tensor> out;
  if (!ewref::inPlace(op)) {
    out = new Tensor(ewref::outputType(op, a.type()), a.shape());
    if (out->byteSize() > 0) std::memset(out->cpuWrite(), outputFill, static_cast<size_t>(out->byteSize()));
  }
  BinaryOpState state = stateFor(op, w1, w2, out.get());
  const TensorRegion region = wholeRegion(a);
  dispatchOf(op)(a, b, &state, &region);
  if (out) {
    EXPECT_EQ(static_cast<unsigned char*>(state.out),
              static_cast<unsigned char*>(const_cast<void*>(out->cpuRead())) + out->byteSize())
        << "the cursor ends just past the last output element";
    return out;
  }
  return Ref<Tensor>(&a);
}

// A readable form of bytes for failure messages.
inline std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace ewtest
