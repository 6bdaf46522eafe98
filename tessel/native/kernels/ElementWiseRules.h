// What one pair of elements yields in each element-wise binary operation:
// the computation type of a (first, second) element-type pair, the
// arithmetic, and the conversion of the result into the stored element.
//
// x is the first operand's element (type D), y the second's (type S).
// Computation type T, the first rule that applies:
//   either is Float64            -> double
//   either is Float32 or Float16 -> float
//   either is UInt64 -> uint64; Int64 -> int64; UInt32 -> uint32
//   otherwise                    -> int32
// Integer arithmetic wraps (done in unsigned arithmetic).  Every element-type
// change goes through convertValue.  Float16 values are always widened to
// single precision first; there is no half-precision arithmetic.
//
// Integer division, defined for every pair: x / 0 gives 0, and the smallest
// value of a signed T divided by -1 gives that smallest value (wrap-around).
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "tessel/native/core/TensorType.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/ElementWiseRecords.h"

namespace tessel::binop {

template <class D, class S, class Tag>
inline constexpr bool eitherIs = std::is_same_v<D, Tag> || std::is_same_v<S, Tag>;

template <class D, class S>
using ComputeType = std::conditional_t<
    eitherIs<D, S, f64>, double,
    std::conditional_t<
        eitherIs<D, S, f32> || eitherIs<D, S, f16>, float,
        std::conditional_t<eitherIs<D, S, u64>, uint64_t,
                           std::conditional_t<eitherIs<D, S, s64>, int64_t,
                                              std::conditional_t<eitherIs<D, S, u32>, uint32_t, int32_t>>>>>;

// The element a To form writes.
template <class Op, class D>
using OutElem = std::conditional_t<std::is_same_v<Op, MaxOfTo>, typename D::Elem, float>;

// One arithmetic step in T.
template <class Op, class T>
inline T arithmetic(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if constexpr (std::is_same_v<Op, Add> || std::is_same_v<Op, AddTo>) return a + b;
    else if constexpr (std::is_same_v<Op, Mult> || std::is_same_v<Op, MultTo>) return a * b;
    else return a / b;
  } else {
    using U = std::make_unsigned_t<T>;
    if constexpr (std::is_same_v<Op, Add> || std::is_same_v<Op, AddTo>) {
      return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    } else if constexpr (std::is_same_v<Op, Mult> || std::is_same_v<Op, MultTo>) {
      return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
    } else {
      if (b == 0) return 0;
      if constexpr (std::is_signed_v<T>) {
        if (a == std::numeric_limits<T>::min() && b == -1) return a;
      }
      return static_cast<T>(a / b);
    }
  }
}

// y stored into an element of type X; a value of X's own type is passed on
// bit for bit (Float16 patterns included).
template <class X, class Y>
inline X storeAs(Y y) {
  if constexpr (std::is_same_v<X, Y>) return y;
  else return convertValue<X>(y);
}

// MaxOf: whether y replaces x (compared in T; equal values and NaN keep x).
template <class D, class S>
inline bool maxOfReplaces(typename D::Elem x, typename S::Elem y) {
  using T = ComputeType<D, S>;
  return convertValue<T>(y) > convertValue<T>(x);
}

// The result of every operation but MaxOf: the new first-operand element for
// the in-place forms, the output element for the To forms.
template <class Op, class D, class S>
inline auto binaryResult(typename D::Elem x, typename S::Elem y, const BinaryOpState* state) {
  using X = typename D::Elem;
  using T = ComputeType<D, S>;
  if constexpr (std::is_same_v<Op, AddWeighted>) {
    const double r = convertValue<double>(x) * state->w1 + convertValue<double>(y) * state->w2;
    return convertValue<X>(r);
  } else if constexpr (std::is_same_v<Op, AddWeightedTo>) {
    const float w1 = static_cast<float>(state->w1);
    const float w2 = static_cast<float>(state->w2);
    if constexpr (std::is_same_v<D, f64> || std::is_same_v<S, f64>) {
      double p1, p2;
      if constexpr (std::is_same_v<D, f64>) p1 = x * static_cast<double>(w1);
      else p1 = convertValue<float>(x) * w1;
      if constexpr (std::is_same_v<S, f64>) p2 = y * static_cast<double>(w2);
      else p2 = convertValue<float>(y) * w2;
      return static_cast<float>(p1 + p2);
    } else {
      return convertValue<float>(x) * w1 + convertValue<float>(y) * w2;
    }
  } else if constexpr (std::is_same_v<Op, MaxOfTo>) {
    const X yd = storeAs<X>(y);
    if constexpr (isHalf<X>) return halfToFloat(x) > halfToFloat(yd) ? x : yd;
    else return x > yd ? x : yd;
  } else if constexpr (Op::inPlace) {  // Add, Div, Mult
    if constexpr (isHalf<X>) {
      return toHalf(arithmetic<Op, float>(halfToFloat(x), convertValue<float>(y)));
    } else {
      return convertValue<X>(arithmetic<Op, T>(convertValue<T>(x), convertValue<T>(y)));
    }
  } else {  // AddTo, DivTo, MultTo
    return convertValue<float>(arithmetic<Op, T>(convertValue<T>(x), convertValue<T>(y)));
  }
}

// One contiguous run of n pairs: x[c] with y[c].  In-place forms write x[c];
// To forms write n elements at state->out and move it on.
template <class Op, class D, class S>
inline void binaryRun(typename D::Elem* x, const typename S::Elem* y, uint64_t n, BinaryOpState* state) {
  if constexpr (std::is_same_v<Op, MaxOf>) {
    for (uint64_t c = 0; c < n; ++c)
      if (maxOfReplaces<D, S>(x[c], y[c])) x[c] = storeAs<typename D::Elem>(y[c]);
  } else if constexpr (Op::inPlace) {
    for (uint64_t c = 0; c < n; ++c) x[c] = binaryResult<Op, D, S>(x[c], y[c], state);
  } else {
    OutElem<Op, D>* out = static_cast<OutElem<Op, D>*>(state->out);
    for (uint64_t c = 0; c < n; ++c) out[c] = binaryResult<Op, D, S>(x[c], y[c], state);
    state->out = out + n;
  }
}

}  // namespace tessel::binop
