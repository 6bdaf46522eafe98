/*
 * Reduces each line along one axis to the position of its maximum, its maximum or its sum. The
 * three kernels share reduceOverAxis, which takes the line layout from AxisLines and hands the
 * lines to a family: to block when neighbouring lines are adjacent in memory, otherwise to line.
 * Both paths of a family have to agree for every line, because the memory layout alone chooses
 * between them. The OverAxisLine functions call the scalar path directly.
 */
#include "tessel/native/kernels/AxisReduce.h"

#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/ReductionSupport.h"

namespace tessel {

namespace {

// Lines that are neighbours in memory (every axis but the last) are reduced
// in blocks of up to kBlock, one accumulator per line, so a pass over the
// axis reads a contiguous run of each row and the compiler vectorises
// across the lines; every line still sees its own elements in index order.
// Lines along the last axis are reduced one at a time.
constexpr int64_t kBlock = 256;

// The single-precision accumulator step of the sum.
template <class Elem>
inline float addToSum(float acc, Elem e) {
  // Converting a double before the addition could change the result. With acc = 16777216 and e =
  // 1.00000001, the sum in double rounds to 16777218, while e rounded first is 1 and the sum falls
  // back to 16777216.
  if constexpr (std::is_same_v<Elem, double>)
    return static_cast<float>(static_cast<double>(acc) + e);
  else
    return acc + convertValue<float>(e);
}

// Each family: a scalar line step and a block of `count` neighbouring lines.

template <class Elem>
struct ArgMaxFamily {
  using K = ElementKey<Elem>;
  using Key = typename K::Key;
  using Out = int32_t;

  static Out line(const Elem* p, int64_t s, int64_t n) {
    if (n <= 0) return 0;
    Key best = K::of(p[0]);
    int32_t index = 0;
    for (int64_t k = 1; k < n; ++k) {
      const Key v = K::of(p[k * s]);
      // Strictly greater keeps the earlier of equal elements: 3, 7, 7, 2 gives index 1.
      if (v > best) {
        best = v;
        index = static_cast<int32_t>(k);
      }
    }
    return index;
  }

  // Needs count <= kBlock, the size of the local arrays, and n >= 1, because row 0 is read
  // unconditionally; reduceOverAxis handles an empty axis before it gets here. Here s is the
  // distance between rows, and l steps across the lines.
  static void block(const Elem* base, int64_t count, int64_t s, int64_t n, Out* out) {
    Key best[kBlock];
    int32_t index[kBlock];
    for (int64_t l = 0; l < count; ++l) {
      best[l] = K::of(base[l]);
      index[l] = 0;
    }
    for (int64_t k = 1; k < n; ++k) {
      const Elem* row = base + k * s;
      const int32_t kk = static_cast<int32_t>(k);
      for (int64_t l = 0; l < count; ++l) {
        const Key v = K::of(row[l]);
        // The outcome is held in a flag because best[l] changes first; comparing again for the
        // index would find v equal to it and leave the old index.
        const bool greater = v > best[l];
        best[l] = greater ? v : best[l];
        index[l] = greater ? kk : index[l];
      }
    }
    for (int64_t l = 0; l < count; ++l) out[l] = index[l];
  }
};

template <class Elem>
struct MaxFamily {
  using K = ElementKey<Elem>;
  using Key = typename K::Key;
  using Out = Elem;

  static Out line(const Elem* p, int64_t s, int64_t n) {
    if (n <= 0) return Elem{};
    Elem best = p[0];
    Key bestKey = K::of(best);
    for (int64_t k = 1; k < n; ++k) {
      const Elem e = p[k * s];
      const Key v = K::of(e);
      // The key decides but the element is what gets returned, so the element is carried along and
      // never rebuilt from its key.
      if (v > bestKey) {
        bestKey = v;
        best = e;
      }
    }
    return best;
  }

  static void block(const Elem* base, int64_t count, int64_t s, int64_t n, Out* out) {
    if constexpr (isHalf<Elem>) {
      // The key decides; the winner's own bits are kept (-0 included).
      for (int64_t l = 0; l < count; ++l) out[l] = line(base + l, s, n);
    } else {
      Elem best[kBlock];
      for (int64_t l = 0; l < count; ++l) best[l] = base[l];
      for (int64_t k = 1; k < n; ++k) {
        const Elem* row = base + k * s;
        for (int64_t l = 0; l < count; ++l) {
          // As in line, a NaN in v fails the comparison, and a NaN taken from row 0 stays to the
          // end.
          const Elem v = row[l];
          best[l] = v > best[l] ? v : best[l];
        }
      }
      for (int64_t l = 0; l < count; ++l) out[l] = best[l];
    }
  }
};

template <class Elem>
struct SumFamily {
  using Out = float;

  static Out line(const Elem* p, int64_t s, int64_t n) {
    float acc = 0.0f;
    // Each step rounds, so regrouping would alter the result: 16777216, 1, 1 in this order stays
    // 16777216, while adding the two ones first would give 16777218.
    for (int64_t k = 0; k < n; ++k) acc = addToSum(acc, p[k * s]);
    return acc;
  }

  static void block(const Elem* base, int64_t count, int64_t s, int64_t n, Out* out) {
    float acc[kBlock];
    for (int64_t l = 0; l < count; ++l) acc[l] = 0.0f;
    // Starts at row 0, unlike the maximum families, because the accumulators begin at zero and not
    // at the first element.
    for (int64_t k = 0; k < n; ++k) {
      const Elem* row = base + k * s;
      for (int64_t l = 0; l < count; ++l) acc[l] = addToSum(acc[l], row[l]);
    }
    for (int64_t l = 0; l < count; ++l) out[l] = acc[l];
  }
};

template <template <class> class Family, class Tag>
void reduceOverAxis(const Tensor& src, const Tensor& out, int32_t axis) {
  using Elem = typename Tag::Elem;
  using F = Family<Elem>;
  using Out = typename F::Out;
  const AxisLines lines(src.shape().data(), src.strides().data(), src.dims(), axis);
  // A layout that AxisLines rejects leaves the output untouched.
  if (!lines.valid) return;
  const Elem* in = src.cpuRead<Elem>();
  Out* dst = out.cpuWrite<Out>();
  if (lines.length <= 0) {
    // No element to read: every line gives 0.
    lines.forEachBlock(kBlock, [&](int64_t, int64_t o, int64_t count, int64_t) {
      for (int64_t l = 0; l < count; ++l) dst[o + l] = Out{};
    });
    return;
  }
  // With a single line in total there is one result, so the block walk is skipped.
  if (lines.innerLength == 1 && lines.outerLength[0] == 1 && lines.outerLength[1] == 1) {
    dst[0] = F::line(in, lines.stride, lines.length);
    return;
  }
  // first is the source offset of the block's first line, o the output offset of its result, and
  // ls the source distance from one line to the next.
  lines.forEachBlock(kBlock, [&](int64_t first, int64_t o, int64_t count, int64_t ls) {
    // A dense 3 x 4 tensor reduced over axis 0 has lines starting at 0, 1, 2, 3, so ls is 1 and
    // each row is one contiguous run. Over axis 1 they start at 0, 4, 8, so ls is 4 and the lines
    // go one by one.
    if (ls == 1) {
      F::block(in + first, count, lines.stride, lines.length, dst + o);
    } else {
      for (int64_t l = 0; l < count; ++l) dst[o + l] = F::line(in + first + l * ls, lines.stride, lines.length);
    }
  });
}

}  // namespace

template <class Tag>
void ArgMaxOverAxisKernel(const Tensor& src, const Tensor& out, int32_t axis) {
  reduceOverAxis<ArgMaxFamily, Tag>(src, out, axis);
}
template <class Tag>
void MaxOverAxisKernel(const Tensor& src, const Tensor& out, int32_t axis) {
  reduceOverAxis<MaxFamily, Tag>(src, out, axis);
}
template <class Tag>
void SumOverAxisKernel(const Tensor& src, const Tensor& out, int32_t axis) {
  reduceOverAxis<SumFamily, Tag>(src, out, axis);
}

template <class Tag>
void ArgMaxOverAxisLine(int32_t* result, const typename Tag::Elem* first, int64_t stride, int64_t n) {
  *result = ArgMaxFamily<typename Tag::Elem>::line(first, stride, n);
}
template <class Tag>
void MaxOverAxisLine(typename Tag::Elem* result, const typename Tag::Elem* first, int64_t stride, int64_t n) {
  *result = MaxFamily<typename Tag::Elem>::line(first, stride, n);
}
template <class Tag>
void SumOverAxisLine(float* result, const typename Tag::Elem* first, int64_t stride, int64_t n) {
  *result = SumFamily<typename Tag::Elem>::line(first, stride, n);
}

// Each tag needs all six functions instantiated here, since their bodies are visible only in this
// source; a new reduction has to be added to this list too.
#define TESSEL_AXIS_REDUCE_INSTANCES(TAG, ELEM)                                                  \
  template void ArgMaxOverAxisKernel<TAG>(const Tensor&, const Tensor&, int32_t);                \
  template void MaxOverAxisKernel<TAG>(const Tensor&, const Tensor&, int32_t);                   \
  template void SumOverAxisKernel<TAG>(const Tensor&, const Tensor&, int32_t);                   \
  template void ArgMaxOverAxisLine<TAG>(int32_t*, const ELEM*, int64_t, int64_t);                \
  template void MaxOverAxisLine<TAG>(ELEM*, const ELEM*, int64_t, int64_t);                      \
  template void SumOverAxisLine<TAG>(float*, const ELEM*, int64_t, int64_t);
TESSEL_ELEMENT_TYPES(TESSEL_AXIS_REDUCE_INSTANCES)
#undef TESSEL_AXIS_REDUCE_INSTANCES

}  // namespace tessel
