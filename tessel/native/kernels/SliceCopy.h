// Slice copies: a rectangular block of up to four axes moved from one
// tensor into another, every element converted by the plain conversion
// (Convert.h) from the source's element type to the destination's.
//
// One routine per (destination, source) pair.  Where the signedness of an
// integer side cannot change a stored bit, both signednesses share one
// routine named with the storage tag (SetSliceCopy<b8, b32> serves s8 and u8
// from s32 and u32).  Float16 pairs copy bits between two Float16 tensors
// and pass through single precision otherwise.
//
// Tensor::setSlice checks and completes the lists first: both tensors have
// n axes, 1 <= n <= 4, the lists n entries, 0 <= start <= end <= the
// destination's lengths and offset + end - start <= the source's lengths.
// The routines check nothing and raise nothing themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/TensorType.h"

namespace tessel {

class Tensor;

struct SliceCopyArgs {
  const Tensor& source;       // read
  const Tensor& destination;  // written between start and end
  const std::vector<int64_t>& start;
  const std::vector<int64_t>& end;
  const std::vector<int64_t>& offset;
};

using SliceCopyFn = void (*)(const SliceCopyArgs&);

// SetSliceCopy<D, S>::run: the routine for destination tag D, source tag S.
// It takes the source's read view and the destination's update view (also
// for an empty block), then walks the block: axes 0 .. n-2 as nested loops,
// the last axis one run, each element read, converted and stored before the
// next is read, in increasing position.  So when the two blocks share
// storage and overlap, a block moved towards higher positions repeats the
// values it has already written.
template <class D, class S>
struct SetSliceCopy {
  static void run(const SliceCopyArgs& args);
};

// The routine for the pair (destination type, source type); null for a code
// that is none of the eleven element types.
SliceCopyFn findSliceCopy(TensorType destination, TensorType source);

}  // namespace tessel
