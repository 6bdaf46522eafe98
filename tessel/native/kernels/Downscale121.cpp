#include "tessel/native/kernels/Downscale121.h"

#include <type_traits>

#include "tessel/native/core/TensorType.h"

namespace tessel {

namespace {

// The accumulator of each element type.
template <class Elem>
struct DownscaleAcc {
  using type = std::conditional_t<std::is_signed_v<Elem>, std::conditional_t<(sizeof(Elem) < 4), int32_t, int64_t>,
                                  std::conditional_t<(sizeof(Elem) < 4), uint32_t, uint64_t>>;
};
template <>
struct DownscaleAcc<float> {
  using type = float;
};
template <>
struct DownscaleAcc<double> {
  using type = double;
};
template <>
struct DownscaleAcc<Half> {
  using type = float;
};

template <class Elem>
inline constexpr bool kFloatLike = std::is_floating_point_v<Elem> || std::is_same_v<Elem, Half>;

// One output sample centred on `c`; `row` and `col` are the distances to
// the next row and column.  N, S, W, E: whether that neighbour exists.
template <class Elem, bool N, bool S, bool W, bool E>
inline Elem sample(const Elem* c, int64_t row, int64_t col) {
  using Acc = typename DownscaleAcc<Elem>::type;
  constexpr int d = (2 + N + S) * (2 + W + E);
  auto v = [](const Elem* p) -> Acc {
    if constexpr (std::is_same_v<Elem, Half>)
      return halfToFloat(*p);
    else
      return static_cast<Acc>(*p);
  };
  if constexpr (kFloatLike<Elem>) {
    // Terms in their fixed order: (n + w + e + s) * 2 over the neighbours
    // present, then nw, ne, sw, se and c * 4 -- in the first column ne, then
    // c * 4, then se.
    Acc sum{};
    bool any = false;
    auto add = [&](Acc x) {
      sum = any ? sum + x : x;
      any = true;
    };
    if constexpr (N) add(v(c - row));
    if constexpr (W) add(v(c - col));
    if constexpr (E) add(v(c + col));
    if constexpr (S) add(v(c + row));
    if (any) sum = sum * 2;
    if constexpr (W) {
      if constexpr (N) add(v(c - row - col));
      if constexpr (N && E) add(v(c - row + col));
      if constexpr (S) add(v(c + row - col));
      if constexpr (S && E) add(v(c + row + col));
      add(v(c) * 4);
    } else {
      if constexpr (N && E) add(v(c - row + col));
      add(v(c) * 4);
      if constexpr (S && E) add(v(c + row + col));
    }
    const double t = static_cast<double>(sum);
    const double r = d == 16 ? t * 0.0625 : t / static_cast<double>(d);
    if constexpr (std::is_same_v<Elem, Half>)
      return toHalf(static_cast<float>(r));
    else
      return static_cast<Elem>(r);
  } else {
    // Integer sums are exact (or wrap, for 64-bit types), so their order is
    // free; unsigned arithmetic keeps the wrap defined.
    using U = std::make_unsigned_t<Acc>;
    auto u = [&](const Elem* p) { return static_cast<U>(v(p)); };
    U edges = 0, diagonals = 0;
    if constexpr (N) edges += u(c - row);
    if constexpr (W) edges += u(c - col);
    if constexpr (E) edges += u(c + col);
    if constexpr (S) edges += u(c + row);
    if constexpr (N && W) diagonals += u(c - row - col);
    if constexpr (N && E) diagonals += u(c - row + col);
    if constexpr (S && W) diagonals += u(c + row - col);
    if constexpr (S && E) diagonals += u(c + row + col);
    const U total = u(c) * 4u + edges * 2u + diagonals + static_cast<U>(d / 2);
    const Acc q = static_cast<Acc>(total) / static_cast<Acc>(d);
    return static_cast<Elem>(static_cast<std::make_unsigned_t<Elem>>(q));
  }
}

template <class Elem, bool N, bool S, bool W, bool E>
inline void column(const Elem* c, Elem* out, int64_t row, int64_t col) {
  for (int64_t ch = 0; ch < col; ++ch) out[ch] = sample<Elem, N, S, W, E>(c + ch, row, col);
}

// One output row: the first column, the inner columns, and the last column
// when W is odd (centred on the last source column, no right neighbour).
template <class Elem, bool N, bool S>
void outputRow(const Elem* src, Elem* dst, int64_t width, int64_t outWidth, int64_t channels) {
  const int64_t row = width * channels;
  const int64_t col = channels;
  if (width > 1)
    column<Elem, N, S, false, true>(src, dst, row, col);
  else
    column<Elem, N, S, false, false>(src, dst, row, col);
  int64_t j = 1;
  for (; j < outWidth && 2 * j + 1 < width; ++j)
    column<Elem, N, S, true, true>(src + 2 * j * col, dst + j * col, row, col);
  if (j < outWidth) column<Elem, N, S, true, false>(src + 2 * j * col, dst + j * col, row, col);
}

}  // namespace

template <class Tag>
void Downscale121Kernel(const typename Tag::Elem* src, typename Tag::Elem* dst, int32_t width, int32_t height,
                        int32_t channels) {
  using Elem = typename Tag::Elem;
  if (width <= 0 || height <= 0 || channels <= 0) return;
  const int64_t w = width, h = height, c = channels;
  const int64_t outHeight = (h + 1) >> 1, outWidth = (w + 1) >> 1;
  const int64_t srcRow = w * c, dstRow = outWidth * c;
  for (int64_t i = 0; i < outHeight; ++i) {
    const Elem* s = src + 2 * i * srcRow;
    Elem* d = dst + i * dstRow;
    const bool north = i > 0, south = 2 * i + 1 < h;
    if (north && south)
      outputRow<Elem, true, true>(s, d, w, outWidth, c);
    else if (north)
      outputRow<Elem, true, false>(s, d, w, outWidth, c);
    else if (south)
      outputRow<Elem, false, true>(s, d, w, outWidth, c);
    else
      outputRow<Elem, false, false>(s, d, w, outWidth, c);
  }
}

#define TESSEL_DOWNSCALE_INSTANCES(TAG, ELEM) \
  template void Downscale121Kernel<TAG>(const ELEM*, ELEM*, int32_t, int32_t, int32_t);
TESSEL_ELEMENT_TYPES(TESSEL_DOWNSCALE_INSTANCES)
#undef TESSEL_DOWNSCALE_INSTANCES

}  // namespace tessel
