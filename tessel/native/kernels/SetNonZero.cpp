/*
 * Overwrites the nonzero elements of a tensor in place with one value and leaves zeros alone.
 */
#include <type_traits>

#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/WholeTensor.h"

namespace tessel {

namespace {
template <class E, class V>
void setNonZeroRun(E* p, int64_t count, V value) {
  // Converted once for the whole run; the result can itself be zero, as when 256 wraps in an 8-bit
  // element.
  const E stored = convertValue<E>(value);
  for (int64_t i = 0; i < count; ++i)
    if (isNonZero(p[i])) p[i] = stored;
}

// The element types each member serves.
template <class V, class E>
constexpr bool servedBy() {
  if constexpr (std::is_same_v<V, f64>) return isFloating<E>;
  else if constexpr (std::is_same_v<V, s64>) return std::is_integral_v<E> && sizeof(E) == 8;
  else return std::is_integral_v<E> && sizeof(E) <= 4;
}
}  // namespace

template <class V>
void SetNonZero<V>::run(const Tensor& t, typename V::Elem value) {
  const int64_t count = t.elementCount();
  if (count == 0) return;
  withElementType(t.type(), [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    // An element type this member does not serve compiles to nothing, so the tensor stays
    // untouched and no update view is requested.
    if constexpr (servedBy<V, E>()) setNonZeroRun(t.cpuUpdate<E>(), count, value);
  });
}

template struct SetNonZero<s32>;
template struct SetNonZero<s64>;
template struct SetNonZero<f64>;

}  // namespace tessel
