// INTERIM: a minimal element-wise dispatch for the two-operand Tensor
// members (add, div, mult, maxOf) until the element-wise kernels land.  It
// has the interface of the real dispatch (records, operation tags,
// BinaryOpDispatch<Op>, RegionBinaryDispatch<Op>) in its own namespace, so
// the swap is: include the real dispatch header in TensorArithmetic.cpp,
// point its `ew` alias at ::tessel, delete this file.
//
// Semantics kept simple: every pair is combined in float64 and stored with
// the plain conversion; MaxOf compares in float64 (a NaN never wins).  The
// shape checks and their messages are the real ones; every failure comes
// before anything is written.  Slow (a type switch per element): not for
// production paths.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel::interim {

struct BinaryOpState {
  double w1 = 1.0;
  double w2 = 1.0;
  void* out = nullptr;
};

struct TensorRegion {
  uint64_t x0 = 0;
  uint64_t width = 0;
  uint64_t stride = 0;
  uint64_t y0 = 0;
  uint64_t height = 0;
};

namespace binop {
#define TESSEL_INTERIM_BINARY_OP(NAME, IN_PLACE) \
  struct NAME {                                  \
    static constexpr bool inPlace = IN_PLACE;    \
  };
TESSEL_INTERIM_BINARY_OP(Add, true)
TESSEL_INTERIM_BINARY_OP(AddWeighted, true)
TESSEL_INTERIM_BINARY_OP(AddTo, false)
TESSEL_INTERIM_BINARY_OP(AddWeightedTo, false)
TESSEL_INTERIM_BINARY_OP(Div, true)
TESSEL_INTERIM_BINARY_OP(DivTo, false)
TESSEL_INTERIM_BINARY_OP(MaxOf, true)
TESSEL_INTERIM_BINARY_OP(MaxOfTo, false)
TESSEL_INTERIM_BINARY_OP(Mult, true)
TESSEL_INTERIM_BINARY_OP(MultTo, false)
#undef TESSEL_INTERIM_BINARY_OP
}  // namespace binop

namespace detail {

inline double load(TensorType t, const void* base, uint64_t i) {
  double v = 0.0;
  withElementType(t, [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    v = convertValue<double>(static_cast<const E*>(base)[i]);
  });
  return v;
}

inline void store(TensorType t, void* base, uint64_t i, double v) {
  withElementType(t, [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    static_cast<E*>(base)[i] = convertValue<E>(v);
  });
}

// The new value of a pair (not MaxOf).
template <class Op>
inline double combine(double x, double y, const BinaryOpState* state) {
  if constexpr (std::is_same_v<Op, binop::Add> || std::is_same_v<Op, binop::AddTo>) return x + y;
  else if constexpr (std::is_same_v<Op, binop::AddWeighted>) return x * state->w1 + y * state->w2;
  else if constexpr (std::is_same_v<Op, binop::AddWeightedTo>)
    return x * static_cast<float>(state->w1) + y * static_cast<float>(state->w2);
  else if constexpr (std::is_same_v<Op, binop::Div> || std::is_same_v<Op, binop::DivTo>) return x / y;
  else return x * y;
}

// Pair (first element fi, second element si) into its place: first element
// fi (in-place forms) or output element outIndex (To forms).
template <class Op>
inline void apply(const Tensor& first, void* firstBase, const Tensor& second, const void* secondBase, uint64_t fi,
                  uint64_t si, uint64_t outIndex, BinaryOpState* state) {
  const double x = load(first.type(), firstBase, fi);
  const double y = load(second.type(), secondBase, si);
  if constexpr (std::is_same_v<Op, binop::MaxOf>) {
    if (y > x) store(first.type(), firstBase, fi, y);
  } else if constexpr (std::is_same_v<Op, binop::MaxOfTo>) {
    if (y > x) store(first.type(), state->out, outIndex, y);
    else store(first.type(), state->out, outIndex, x);
  } else if constexpr (Op::inPlace) {
    store(first.type(), firstBase, fi, combine<Op>(x, y, state));
  } else {
    static_cast<float*>(state->out)[outIndex] = static_cast<float>(combine<Op>(x, y, state));
  }
}

inline void requireTypes(const Tensor& first, const Tensor& second) {
  auto valid = [](TensorType t) { return withElementType(t, [](auto) {}); };
  if (!valid(first.type()) || !valid(second.type())) throwToHost("Unsupported tensor type");
}

template <class Op>
void* firstView(Tensor& first) {
  return Op::inPlace ? first.cpuUpdate() : const_cast<void*>(first.cpuRead());
}

}  // namespace detail

template <class Op>
void RegionBinaryDispatch(Tensor& first, const Tensor& second, BinaryOpState* state, const TensorRegion* region) {
  detail::requireTypes(first, second);
  TensorRegion whole{0, static_cast<uint64_t>(first.elementCount()), static_cast<uint64_t>(first.elementCount()), 0, 1};
  const TensorRegion& r = region ? *region : whole;
  if (r.height == 0 || r.width == 0 || first.elementCount() == 0) return;
  void* a = detail::firstView<Op>(first);
  const void* b = second.cpuRead();
  uint64_t outIndex = 0;
  for (uint64_t row = 0; row < r.height; ++row) {
    for (uint64_t col = 0; col < r.width; ++col, ++outIndex) {
      detail::apply<Op>(first, a, second, b, (r.y0 + row) * r.stride + r.x0 + col, row * r.width + col, outIndex,
                        state);
    }
  }
  if constexpr (!Op::inPlace) {
    const uint64_t size = std::is_same_v<Op, binop::MaxOfTo> ? static_cast<uint64_t>(first.elementSize()) : 4;
    state->out = static_cast<unsigned char*>(state->out) + outIndex * size;
  }
}

template <class Op>
void BinaryOpDispatch(Tensor& first, const Tensor& second, BinaryOpState* state, const TensorRegion* region) {
  const Shape& a = first.shape();
  const Shape& b = second.shape();
  if (a.size() != b.size()) throwToHost("Tensor dimension mismatch");
  int broadcastAxis = -1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (b[i] == 1) {
      if (broadcastAxis >= 0) throwToHost("Only one broadcast dimension supported");
      broadcastAxis = static_cast<int>(i);
    } else {
      throwToHost("axis size mismatch");
    }
  }
  if (broadcastAxis < 0) return RegionBinaryDispatch<Op>(first, second, state, region);
  detail::requireTypes(first, second);
  uint64_t outer = 1, inner = 1;
  for (int i = 0; i < broadcastAxis; ++i) outer *= static_cast<uint64_t>(a[i]);
  for (size_t i = broadcastAxis + 1; i < a.size(); ++i) inner *= static_cast<uint64_t>(a[i]);
  const uint64_t m = static_cast<uint64_t>(a[broadcastAxis]);
  if (first.elementCount() == 0) return;
  void* pa = detail::firstView<Op>(first);
  const void* pb = second.cpuRead();
  for (uint64_t i = 0; i < outer; ++i)
    for (uint64_t j = 0; j < m; ++j)
      for (uint64_t k = 0; k < inner; ++k) {
        const uint64_t fi = (i * m + j) * inner + k;
        detail::apply<Op>(first, pa, second, pb, fi, i * inner + k, fi, state);
      }
  if constexpr (!Op::inPlace) {
    const uint64_t size = std::is_same_v<Op, binop::MaxOfTo> ? static_cast<uint64_t>(first.elementSize()) : 4;
    state->out = static_cast<unsigned char*>(state->out) + first.elementCount() * size;
  }
}

}  // namespace tessel::interim
