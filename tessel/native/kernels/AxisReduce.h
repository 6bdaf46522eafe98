// Reductions of one axis of a tensor of 1 to 4 axes: the position of the
// first maximum (Int32), the maximum (the source's type) and the sum
// (Float32), one result per line, written densely in the row-major order of
// the remaining axes.
//
// Comparisons are strict and ordered (the first extreme wins, NaN never
// wins; Float16 compares by its single-precision value but its maximum keeps
// the original bits).  The sum adds every element, converted to single
// precision, to one single-precision accumulator in index order (Float64
// elements are added in double and rounded after every element): that order
// is part of the result.  A line of length 0 gives 0 for all three.
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"

namespace tessel {

// Kernels, one per element tag: the caller guarantees 1 <= dims <= 4,
// 0 <= axis < dims and an output of the right type with one element per line.
template <class Tag>
void ArgMaxOverAxisKernel(const Tensor& src, const Tensor& out, int32_t axis);
template <class Tag>
void MaxOverAxisKernel(const Tensor& src, const Tensor& out, int32_t axis);
template <class Tag>
void SumOverAxisKernel(const Tensor& src, const Tensor& out, int32_t axis);

// The plain step over one strided line of n elements: the reference the
// kernels are tested against.
template <class Tag>
void ArgMaxOverAxisLine(int32_t* result, const typename Tag::Elem* first, int64_t stride, int64_t n);
template <class Tag>
void MaxOverAxisLine(typename Tag::Elem* result, const typename Tag::Elem* first, int64_t stride, int64_t n);
template <class Tag>
void SumOverAxisLine(float* result, const typename Tag::Elem* first, int64_t stride, int64_t n);

}  // namespace tessel
