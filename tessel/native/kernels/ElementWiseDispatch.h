// The way into the element-wise binary kernels: shape checks, broadcast
// detection, and the choice of kernel by the second operand's element type.
//
// How the tensor operations use it:
//   add:   weights both exactly 1 -> Add in place / AddTo; otherwise (a NaN
//          weight counts as other than 1) AddWeighted in place with the
//          double weights / AddWeightedTo with the weights narrowed to float.
//   div, mult: Div / Mult in place, DivTo / MultTo otherwise.
//   maxOf: MaxOf in place, MaxOfTo otherwise; with an offset [row, column]
//          the windowed form (maxOfWindow + RegionBinaryDispatch).
// A To form first creates its output (Float32 of the first operand's shape,
// or the first operand's type for MaxOfTo), takes its write view into
// state.out, and drops it when the dispatch raises.
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ElementWiseRecords.h"

namespace tessel {

// The outcome of comparing the operands' shapes.
struct BinaryShapes {
  bool broadcast = false;  // false: equal shapes, the same-shape path
  BroadcastExtent extent;  // meaningful when `broadcast`
};

// Walks the axes in order: equal sizes (1 against 1 and 0 against 0
// included) multiply into outer before the broadcast axis and into inner
// after it; a first-operand size against a second-operand 1 is the broadcast
// axis.  Raises through throwToHost, at the first axis that fails:
// "Tensor dimension mismatch" (ranks differ), "Only one broadcast dimension
// supported", "axis size mismatch".
BinaryShapes classifyBinaryShapes(const Shape& first, const Shape& second);

// Op is one of the binop tags.  Checks the shapes (classifyBinaryShapes),
// then raises "Unsupported tensor type" when either operand's type is none
// of the eleven, then reads the second operand's CPU block and calls one
// kernel: BroadcastBinaryKernel<Op, Src> with the extent, or
// RegionBinaryKernel<Op, Src> with `region` (normally wholeRegion(first);
// null stands for it).
// Every failure comes before any element is read or written.  A Float16
// second operand is broadcast by the same rules as every other type.
// `state` may be null for Add, Div, MaxOf and Mult.
template <class Op>
void BinaryOpDispatch(Tensor& first, const Tensor& second, BinaryOpState* state, const TensorRegion* region);

// The same-shape kernel for the second operand's type, with no shape check
// (the windowed maximum).  Raises "Unsupported tensor type" as above.
template <class Op>
void RegionBinaryDispatch(Tensor& first, const Tensor& second, BinaryOpState* state, const TensorRegion* region);

// The window of `first` that `second` covers when laid at [row, column]:
// {x0 column, width second.shape[1], stride first.shape[1], y0 row, height
// second.shape[0]}.  `second` must have two axes, or three with a last axis
// of 1: otherwise the line "inshape <rank>:<third axis length, 0 when
// missing>" is printed and the call fails "Tensor::maxOf tensor - should be
// 2D".  `first`, of any rank from 2 up, is read as consecutive rows of its
// axis-1 length (an H x W x C tensor has H * C of them); the offsets must not
// be negative and the window must lie inside those rows: "Tensor::maxOf
// offset - out of bounds".
TensorRegion maxOfWindow(const Tensor& first, const Tensor& second, int64_t row, int64_t column);

}  // namespace tessel
