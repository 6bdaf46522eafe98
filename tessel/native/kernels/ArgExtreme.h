// The first maximum or minimum inside a box of a tensor of 1 to 3 axes.
// The best starts as the box's start corner; the box is scanned row-major,
// last axis fastest, and an element replaces the best only when strictly
// greater (smaller), so the first extreme wins and a NaN never wins (nor is
// a NaN start corner ever replaced).  Float16 compares by its
// single-precision value.  The winner's coordinates are appended, axis 0
// first; an empty box reads nothing and appends its start corner.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/Tensor.h"

namespace tessel {

struct SearchMax {};
struct SearchMin {};

// The box [start, end) per axis, already checked by the caller to lie within
// the tensor (start <= size, end <= size); `dims` is 1 to 3.
struct ArgExtremeBox {
  uint64_t start[3] = {0, 0, 0};
  uint64_t end[3] = {0, 0, 0};
  int64_t shape[3] = {1, 1, 1};
  int32_t dims = 0;
  std::vector<int64_t>* output = nullptr;
};

template <class Direction, class Tag>
void ArgExtremeKernel(const ArgExtremeBox& box, const typename Tag::Elem* elements);

// Runs the kernel of the tensor's type on its elements (read view).
template <class Direction>
void ArgExtremeDispatch(const Tensor& tensor, const ArgExtremeBox& box);

}  // namespace tessel
