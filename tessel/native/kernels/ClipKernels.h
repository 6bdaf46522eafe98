// Clipping and thresholds: every element compared, as float64, with bounds
// given as float64.
//
// Clip: X = the element as float64 (plain conversion; Float16 through single
// precision).  low > X stores the low bound, else X > high stores the high
// bound, else the element is kept with its own bits.  The low bound is
// tested first (so with low > high every element gets one of the bounds),
// a NaN element fails both tests and stays, and a NaN bound never acts.
// The bounds are stored by the plain conversion (Convert.h), never brought
// into the type's range first: integer types take the bound truncated toward
// zero through the 32- or 64-bit intermediate and narrowed to the low bits (a
// low bound of 200 on Int8 stores -56; one that does not fit the
// intermediate stores its most negative value's low bits), floating types
// the bound rounded to the type.
// The output may be the source block itself.
//
// Threshold: X >= threshold stores the on value, anything else 0 (so NaN,
// on either side, stores 0).
//
// Cursors advance by one element per element written; a type none of the
// loops serves writes nothing.
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"

namespace tessel {

struct ClipArgs {
  double low = 0.0;
  double high = 0.0;
  void* out = nullptr;  // the next output element, of the source's type
};

struct ThresholdArgs {
  double threshold = 0.0;
  uint8_t* out = nullptr;  // the next output element
  uint8_t on = 0;
};

// T: s8, u8, s16, u16, s32, u32, s64, u64, f32.
template <class T>
struct ClipKernel {
  static void run(const typename T::Elem* src, uint64_t count, ClipArgs& args);
};

// Reads the source through a read view; every element type (f16 and f64 in
// the dispatch itself).  Answers false for a type none serves.
struct ClipDispatch {
  static bool run(const Tensor& src, ClipArgs& args);
};

// Reads the source through a read view; every element type.  Answers false
// for a type none serves.
struct ThresholdDispatch {
  static bool run(const Tensor& src, ThresholdArgs& args);
};

}  // namespace tessel
