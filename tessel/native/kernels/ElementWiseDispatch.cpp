/*
 * Checks the operands of a binary operation and picks the kernel by the second operand's element
 * type. BinaryOpDispatch classifies the shapes, then calls either the broadcast kernel with the
 * extent found or the region kernel with a window; RegionBinaryDispatch goes straight to the
 * region kernel. wholeRegion and maxOfWindow build such windows. The kernels check nothing, so
 * shapes and bounds have to be settled before they are called.
 */
#include "tessel/native/kernels/ElementWiseDispatch.h"

#include <sys/types.h>

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ElementWiseKernels.h"

namespace tessel {

namespace {

bool isElementType(TensorType t) {
  return withElementType(t, [](auto) {});
}

void checkElementTypes(const Tensor& first, const Tensor& second) {
  if (!isElementType(first.type()) || !isElementType(second.type())) throwToHost("Unsupported tensor type");
}

}  // namespace

// Describes the tensor as one row of n elements, so the region loop makes a single run over the
// block, whatever the rank.
TensorRegion wholeRegion(const Tensor& first) {
  const uint64_t n = static_cast<uint64_t>(first.elementCount());
  return TensorRegion{0, n, n, 0, 1};
}

// For {2, 3, 4} against {2, 1, 4}, outer is 2, axisSize 3 and inner 4, so each run of 4
// second-operand elements is used 3 times. Only the second operand is stretched: {1, 3} against
// {2, 3} raises.
BinaryShapes classifyBinaryShapes(const Shape& first, const Shape& second) {
  if (first.size() != second.size()) throwToHost("Tensor dimension mismatch");
  BinaryShapes result;
  uint64_t outer = 1;
  uint64_t inner = 1;
  for (size_t i = 0; i < first.size(); ++i) {
    const int64_t a = first[i];
    const int64_t b = second[i];
    if (a == b) {
      // The products are those of the second operand's element count, which
      // the tensor checked, in the same order: they cannot overflow.
      (result.broadcast ? inner : outer) *= static_cast<uint64_t>(a);
    } else if (b == 1) {
      if (result.broadcast) throwToHost("Only one broadcast dimension supported");
      result.broadcast = true;
      result.extent.axisSize = a;
    } else {
      throwToHost("axis size mismatch");
    }
  }
  result.extent.outer = outer;
  result.extent.inner = inner;
  return result;
}

template <class Op>
void BinaryOpDispatch(Tensor& first, const Tensor& second, BinaryOpState* state, const TensorRegion* region) {
  // Shapes and types are checked before a kernel takes the first operand's block, because an
  // in-place form marks the accelerator copy stale when it does.
  const BinaryShapes shapes = classifyBinaryShapes(first.shape(), second.shape());
  checkElementTypes(first, second);
  const void* block = second.cpuRead();
  withElementType(second.type(), [&]<class Src>(Src) {
    const auto* elems = static_cast<const typename Src::Elem*>(block);
    // A region passed with broadcast shapes is ignored.
    if (shapes.broadcast) {
      BroadcastBinaryKernel<Op, Src>(first, elems, &shapes.extent, state);
    } else if (region) {
      RegionBinaryKernel<Op, Src>(first, elems, region, state);
    } else {
      const TensorRegion whole = wholeRegion(first);
      RegionBinaryKernel<Op, Src>(first, elems, &whole, state);
    }
  });
}

// The region must not be null here, since the kernel dereferences it, and second must hold width x
// height elements.
template <class Op>
void RegionBinaryDispatch(Tensor& first, const Tensor& second, BinaryOpState* state, const TensorRegion* region) {
  checkElementTypes(first, second);
  const void* block = second.cpuRead();
  withElementType(second.type(), [&]<class Src>(Src) {
    RegionBinaryKernel<Op, Src>(first, static_cast<const typename Src::Elem*>(block), region, state);
  });
}

TensorRegion maxOfWindow(const Tensor& first, const Tensor& second, int64_t row, int64_t column) {
  const Shape& s = second.shape();
  if (!(s.size() == 2 || (s.size() == 3 && s[2] == 1))) {
    // A missing third axis prints as length 0.
    std::printf("inshape %zd:%zd\n", static_cast<ssize_t>(s.size()), static_cast<ssize_t>(s.size() >= 3 ? s[2] : 0));
    std::fflush(stdout);
    throwToHost("Tensor::maxOf tensor - should be 2D");
  }
  constexpr const char* kOutside = "Tensor::maxOf offset - out of bounds";
  if (first.dims() < 2 || row < 0 || column < 0) throwToHost(kOutside);
  // `first` is read as consecutive rows of its axis-1 length, whatever its
  // rank: an H x W x C tensor has H * C such rows.
  const int64_t rowLength = first.shape()[1];
  // A 2 x 5 x 3 tensor gives 30 / 5 = 6 rows; the test avoids dividing by an empty axis.
  const int64_t rows = rowLength > 0 ? first.elementCount() / rowLength : first.shape()[0];
  const int64_t height = s[0];
  const int64_t width = s[1];
  // Written so that nothing can overflow: every term is at least 0.
  if (width > rowLength || column > rowLength - width || height > rows || row > rows - height) throwToHost(kOutside);
  // A 2 x 3 second at [1, 2] in a 4 x 6 first gives {2, 3, 6, 1, 2}: runs of 3 starting at
  // elements 8 and 14.
  return TensorRegion{static_cast<uint64_t>(column), static_cast<uint64_t>(width), static_cast<uint64_t>(rowLength),
                      static_cast<uint64_t>(row), static_cast<uint64_t>(height)};
}

#define TESSEL_DISPATCH_INSTANCES(NAME, IN_PLACE)                                                            \
  template void BinaryOpDispatch<binop::NAME>(Tensor&, const Tensor&, BinaryOpState*, const TensorRegion*); \
  template void RegionBinaryDispatch<binop::NAME>(Tensor&, const Tensor&, BinaryOpState*, const TensorRegion*);
TESSEL_BINARY_OPS(TESSEL_DISPATCH_INSTANCES)
#undef TESSEL_DISPATCH_INSTANCES

}  // namespace tessel
