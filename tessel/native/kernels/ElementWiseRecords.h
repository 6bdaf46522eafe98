// The records that pass between the element-wise tensor operations, the
// dispatch and the element-wise kernels, and the ten operation tags.
//
// All three records live on the caller's stack for one call, hold no
// reference and own nothing.
#pragma once

#include <cstdint>

namespace tessel {

class Tensor;

// The per-call record of one operation.
//  - `w1` weights the first operand's element, `w2` the second's.  Read by
//    AddWeighted (in double precision) and AddWeightedTo, which narrows both
//    to single precision before using them (the caller may store them
//    narrowed already; the result is the same).
//  - `out`: the next element of the new output of a To form (Float32, or the
//    first operand's type for MaxOfTo).  Each kernel writes one element per
//    first-operand element it visits and leaves `out` just past the last one,
//    so a second call with the same record goes on where the first stopped.
// Add, Div, MaxOf and Mult do not read the record; a null address is fine.
struct BinaryOpState {
  double w1 = 1.0;
  double w2 = 1.0;
  void* out = nullptr;
};

// A window of the first operand, in elements: rows of `stride` elements in
// flat order; window element (r, c) is first-operand element
// (y0 + r) * stride + x0 + c and meets second-operand element r * width + c.
// The kernels do not check it: the window must lie inside the first operand,
// x0 + width <= stride, and the second operand and the output must hold
// width * height elements.
struct TensorRegion {
  uint64_t x0 = 0;
  uint64_t width = 0;
  uint64_t stride = 0;
  uint64_t y0 = 0;
  uint64_t height = 0;
};

// The whole-operand region: every element of `first` meets the element of
// the same index.  {0, n, n, 0, 1} with n the element count.
TensorRegion wholeRegion(const Tensor& first);

// A broadcast call: the first operand is outer x axisSize x inner elements,
// the second outer x inner; first element (i * axisSize + j) * inner + k
// meets second element i * inner + k.  The broadcast axis length is carried
// in full 64 bits; an axisSize of 0 or less computes nothing.
struct BroadcastExtent {
  uint64_t outer = 1;
  int64_t axisSize = 0;
  uint64_t inner = 1;
};

// The operation tags, in their fixed order.  The forms without "To" write
// into the first operand; the To forms write a new output, Float32 except
// for MaxOfTo, which writes the first operand's type.
namespace binop {

#define TESSEL_BINARY_OPS(X) \
  X(Add, true)               \
  X(AddWeighted, true)       \
  X(AddTo, false)            \
  X(AddWeightedTo, false)    \
  X(Div, true)               \
  X(DivTo, false)            \
  X(MaxOf, true)             \
  X(MaxOfTo, false)          \
  X(Mult, true)              \
  X(MultTo, false)

#define TESSEL_BINARY_OP_TAG(NAME, IN_PLACE)         \
  struct NAME {                                      \
    static constexpr bool inPlace = IN_PLACE;        \
    static constexpr const char* name = #NAME;       \
  };
TESSEL_BINARY_OPS(TESSEL_BINARY_OP_TAG)
#undef TESSEL_BINARY_OP_TAG

}  // namespace binop
}  // namespace tessel
