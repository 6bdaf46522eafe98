// The generic walks behind the element-wise kernels, and the macro that
// instantiates one operation's 22 kernels.  Include only in the
// ElementWise<Op>.cpp translation units.
//
// One loop template per walk serves every (operation, first type, second
// type) triple; both walks are runs of consecutive pairs (binaryRun).
#pragma once

#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ElementWiseKernels.h"
#include "tessel/native/kernels/ElementWiseRules.h"

namespace tessel {

template <class Op, class Dst, class Src>
void RegionBinaryLoop(typename Dst::Elem* first, const typename Src::Elem* second, const TensorRegion& region,
                      BinaryOpState* state) {
  for (uint64_t r = 0; r < region.height; ++r) {
    binop::binaryRun<Op, Dst, Src>(first + (region.y0 + r) * region.stride + region.x0, second + r * region.width,
                                   region.width, state);
  }
}

template <class Op, class Dst, class Src>
void BroadcastBinaryLoop(typename Dst::Elem* first, const typename Src::Elem* second, const BroadcastExtent& extent,
                         BinaryOpState* state) {
  if (extent.axisSize <= 0 || extent.inner == 0) return;
  const uint64_t axis = static_cast<uint64_t>(extent.axisSize);
  for (uint64_t i = 0; i < extent.outer; ++i) {
    const typename Src::Elem* row = second + i * extent.inner;
    for (uint64_t j = 0; j < axis; ++j)
      binop::binaryRun<Op, Dst, Src>(first + (i * axis + j) * extent.inner, row, extent.inner, state);
  }
}

namespace binop {
// The first operand's block: written by the in-place forms (accelerator copy
// marked stale), only read by the To forms.
template <class Op>
void* firstOperandBlock(Tensor& first) {
  if constexpr (Op::inPlace) return first.cpuUpdate();
  else return const_cast<void*>(first.cpuRead());
}
}  // namespace binop

template <class Op, class Src>
void RegionBinaryKernel(Tensor& first, const typename Src::Elem* second, const TensorRegion* region,
                        BinaryOpState* state) {
  void* block = binop::firstOperandBlock<Op>(first);
  withElementType(first.type(), [&]<class Dst>(Dst) {
    RegionBinaryLoop<Op, Dst, Src>(static_cast<typename Dst::Elem*>(block), second, *region, state);
  });
}

template <class Op, class Src>
void BroadcastBinaryKernel(Tensor& first, const typename Src::Elem* second, const BroadcastExtent* extent,
                           BinaryOpState* state) {
  void* block = binop::firstOperandBlock<Op>(first);
  withElementType(first.type(), [&]<class Dst>(Dst) {
    BroadcastBinaryLoop<Op, Dst, Src>(static_cast<typename Dst::Elem*>(block), second, *extent, state);
  });
}

}  // namespace tessel

// The two kernels of one operation and one second-operand type; each
// ElementWise<Op>.cpp applies it to the eleven types through
// TESSEL_ELEMENT_TYPES.
#define TESSEL_BINARY_KERNEL_PAIR(OP, TAG, ELEM)                                                          \
  template void RegionBinaryKernel<binop::OP, TAG>(Tensor&, const ELEM*, const TensorRegion*, BinaryOpState*); \
  template void BroadcastBinaryKernel<binop::OP, TAG>(Tensor&, const ELEM*, const BroadcastExtent*, BinaryOpState*);
