// The element-wise binary kernels, one per operation tag and second-operand
// element type (10 x 11 of each family).  Each takes the first operand's CPU
// block itself (an update view for the in-place forms, a read view for the
// To forms), switches once on the first operand's element type and runs the
// rules of ElementWiseRules.h over its walk.  They check nothing and raise
// nothing; a first-operand type outside the eleven does nothing.
//
// The definitions are instantiated in ElementWise<Op>.cpp, one translation
// unit per operation.
#pragma once

#include "tessel/native/core/TensorType.h"
#include "tessel/native/kernels/ElementWiseRecords.h"

namespace tessel {

// Same shape: the window `region` of `first`, row by row, against the
// second operand's elements read densely from `second`.
template <class Op, class Src>
void RegionBinaryKernel(Tensor& first, const typename Src::Elem* second, const TensorRegion* region,
                        BinaryOpState* state);

// Broadcast: every first-operand element against the second-operand element
// that `extent` assigns to it.
template <class Op, class Src>
void BroadcastBinaryKernel(Tensor& first, const typename Src::Elem* second, const BroadcastExtent* extent,
                           BinaryOpState* state);

}  // namespace tessel
