// Element-wise conversion loops: the affine transform (x + offset) * scale
// into any element type, the conversions to UInt8 (scaled and unscaled)
// and the conversion to Float16.
//
// Which loop serves which pair of the transform:
//   integer destination, source other than f16   TransformKernel<Dst, Src>
//   integer destination, f16 source              transformTensor's own loop
//   f32, f64, f16 destination, any source        TransformDispatch<Dst>
// Every loop reads source element i before it writes output element i, so
// the output may be the source block itself (same type only).
//
// Rules: the source value is taken as float64 (plain conversion; Float16
// through single precision), v = (x + offset) * scale with two float64
// roundings, then stored with saturateValue (integers saturate, floating
// types are rounded without a bound).  The UInt8 conversions clamp
// (clampToUInt8); see each member.
//
// Cursors advance by one element per element written.  A type none of the
// loops serves writes nothing and leaves the cursor alone.
#pragma once

#include <cstdint>

#include "tessel/native/core/Tensor.h"

namespace tessel {

struct TransformArgs {
  double offset = 0.0;
  double scale = 1.0;
  void* out = nullptr;  // the next output element
};

struct ToUInt8Args {
  uint8_t* out = nullptr;  // the next output element
  float scale = 1.0f;
};

// Dst: s8 .. u64; Src: every type but f16 (80 members).
template <class Dst, class Src>
struct TransformKernel {
  static void run(const typename Src::Elem* src, uint64_t count, TransformArgs& args);
};

// Dst: f32, f64, f16.  Reads the source through a read view; every source type.
template <class Dst>
struct TransformDispatch {
  static void run(const Tensor& src, TransformArgs& args);
};

// The transform of `src` into elements of `dstType` at args.out: the
// source's read view, then the member of the pair.  Answers false, writing
// nothing, when either type is none of the eleven.
bool transformTensor(TensorType dstType, const Tensor& src, TransformArgs& args);

// w = float(x) * scale in single precision (f64: the product in float64,
// then rounded to float32); w < 0 gives 0, w > 255 gives 255, else w
// truncated; NaN gives 0.  Src: every type but f16 (10 members).
template <class Src>
struct ToUInt8ScaledKernel {
  static void run(const typename Src::Elem* src, uint64_t count, ToUInt8Args& args);
};

// The unscaled clamp of f32 and f64 elements (clampToUInt8).
template <class Src>
struct ToUInt8Kernel {
  static void run(const typename Src::Elem* src, uint64_t count, ToUInt8Args& args);
};

// The unscaled conversion of every source type (reads a read view).
struct ToUInt8Dispatch {
  static void run(const Tensor& src, ToUInt8Args& args);
};

// The scaled conversion of `src` (read view), Float16 included.  Answers
// false, writing nothing, for a type none serves.
bool toUInt8Scaled(const Tensor& src, ToUInt8Args& args);

// Every element to Float32 first (plain conversion; f64 thus rounds twice),
// then floatToHalf.  Reads a read view.
struct ToFloat16Dispatch {
  static void run(const Tensor& src, Half*& out);
};

}  // namespace tessel
