/*
 * Keeps the peaks along one axis and zeroes their neighbours, working directly in the tensor's
 * memory. The kernel splits the axis into lines through AxisLines and hands adjacent lines to
 * Suppress::block, or separate ones to Suppress::line; both apply the same rule and must stay in
 * step. Order is decided on ElementKey keys, while the stored elements are either kept or zeroed.
 */
#include "tessel/native/kernels/SuppressNonMax.h"

#include "tessel/native/kernels/ReductionSupport.h"

namespace tessel {

namespace {

// Neighbouring lines (every axis but the last) are suppressed in blocks.
constexpr int64_t kBlock = 256;

template <class Elem>
struct Suppress {
  using K = ElementKey<Elem>;
  using Key = typename K::Key;

  static void line(Elem* p, int64_t s, int64_t n) {
    if (n < 2) return;
    if (n == 2) {
      if (K::of(p[0]) > K::of(p[s]))
        p[s] = Elem{};
      else
        p[0] = Elem{};
      return;
    }
    // The key is carried along because the left neighbour may already be zeroed by the time the
    // next element is tested.
    Key prev = K::of(p[0]);
    p[0] = Elem{};
    for (int64_t k = 1; k < n - 1; ++k) {
      const Key cur = K::of(p[k * s]);
      const Key next = K::of(p[(k + 1) * s]);
      // Equality is allowed on the left but not on the right, so the last element of a plateau
      // survives: 1, 4, 4, 2 becomes 0, 0, 4, 0.
      if (cur < prev || cur <= next) p[k * s] = Elem{};
      prev = cur;
    }
    p[(n - 1) * s] = Elem{};
  }

  // `count` neighbouring lines side by side (the compiler vectorises across
  // them); the carried left values make a scratch copy unnecessary.
  static void block(Elem* base, int64_t count, int64_t s, int64_t n) {
    if (n < 2) return;
    if (n == 2) {
      for (int64_t l = 0; l < count; ++l) {
        Elem* a = base + l;
        if (K::of(a[0]) > K::of(a[s]))
          a[s] = Elem{};
        else
          a[0] = Elem{};
      }
      return;
    }
    // Sized for kBlock lines, so count must not exceed it; the kernel passes the same constant to
    // forEachBlock.
    Key prev[kBlock];
    for (int64_t l = 0; l < count; ++l) {
      prev[l] = K::of(base[l]);
      base[l] = Elem{};
    }
    for (int64_t k = 1; k < n - 1; ++k) {
      Elem* row = base + k * s;
      const Elem* below = row + s;
      for (int64_t l = 0; l < count; ++l) {
        const Elem e = row[l];
        const Key cur = K::of(e);
        const Key next = K::of(below[l]);
        const bool clear = cur < prev[l] || cur <= next;
        // Storing on both outcomes keeps the loop body free of branches, which suits
        // vectorisation.
        row[l] = clear ? Elem{} : e;
        prev[l] = cur;
      }
    }
    Elem* last = base + (n - 1) * s;
    for (int64_t l = 0; l < count; ++l) last[l] = Elem{};
  }
};

}  // namespace

template <class Tag>
void SuppressNonMaxOverAxisLine(typename Tag::Elem* first, int64_t stride, int64_t n) {
  Suppress<typename Tag::Elem>::line(first, stride, n);
}

template <class Tag>
void SuppressNonMaxOverAxisKernel(const Tensor& tensor, int32_t axis) {
  using Elem = typename Tag::Elem;
  const AxisLines lines(tensor.shape().data(), tensor.strides().data(), tensor.dims(), axis);
  if (!lines.valid || tensor.elementCount() == 0) return;
  Elem* data = tensor.cpuUpdate<Elem>();
  if (lines.length < 2) return;
  lines.forEachBlock(kBlock, [&](int64_t first, int64_t, int64_t count, int64_t ls) {
    // A line step of 1 means that the lines start at adjacent elements, the layout block needs
    // because it addresses line l as base + l.
    if (ls == 1) {
      Suppress<Elem>::block(data + first, count, lines.stride, lines.length);
    } else {
      // Lines along the last axis: one at a time.
      for (int64_t l = 0; l < count; ++l) Suppress<Elem>::line(data + first + l * ls, lines.stride, lines.length);
    }
  });
}

#define TESSEL_SUPPRESS_INSTANCES(TAG, ELEM)                                \
  template void SuppressNonMaxOverAxisKernel<TAG>(const Tensor&, int32_t); \
  template void SuppressNonMaxOverAxisLine<TAG>(ELEM*, int64_t, int64_t);
TESSEL_ELEMENT_TYPES(TESSEL_SUPPRESS_INSTANCES)
#undef TESSEL_SUPPRESS_INSTANCES

}  // namespace tessel
