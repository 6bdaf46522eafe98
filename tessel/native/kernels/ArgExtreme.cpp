/*
 * Finds where the first extreme element of a box lies. ArgExtremeDispatch takes the tensor's read
 * pointer and picks the kernel for its element type. The kernel widens the box to three axes,
 * scans it by comparing the keys ElementKey makes of the elements, and appends one coordinate per
 * real axis to the caller's vector.
 */
#include "tessel/native/kernels/ArgExtreme.h"

#include "tessel/native/kernels/ReductionSupport.h"

namespace tessel {

namespace {

template <class Direction, class Key>
inline bool better(Key x, Key best) {
  if constexpr (std::is_same_v<Direction, SearchMax>)
    return x > best;
  else
    return x < best;
}

}  // namespace

template <class Direction, class Tag>
void ArgExtremeKernel(const ArgExtremeBox& box, const typename Tag::Elem* elements) {
  using K = ElementKey<typename Tag::Elem>;
  using Key = typename K::Key;
  const int32_t dims = box.dims;
  uint64_t start[3], end[3];
  for (int32_t a = 0; a < 3; ++a) {
    // A missing axis becomes the range 0 to 1, so the same three loops serve every rank and add a
    // single turn for it.
    start[a] = a < dims ? box.start[a] : 0;
    end[a] = a < dims ? box.end[a] : 1;
  }
  uint64_t best[3] = {start[0], start[1], start[2]};
  const bool empty = start[0] >= end[0] || start[1] >= end[1] || start[2] >= end[2];
  if (!empty) {
    // Dense row-major addressing with the missing axes of length 1.
    const uint64_t size1 = dims > 1 ? static_cast<uint64_t>(box.shape[1]) : 1;
    const uint64_t size2 = dims > 2 ? static_cast<uint64_t>(box.shape[2]) : 1;
    // The start corner may be read only because the box is not empty: a start equal to the axis
    // size would point past the elements. In a 4 x 5 tensor the corner (1, 2) is element (1 * 5 +
    // 2) * 1 + 0 = 7.
    Key bestKey = K::of(elements[(start[0] * size1 + start[1]) * size2 + start[2]]);
    for (uint64_t i = start[0]; i < end[0]; ++i)
      for (uint64_t j = start[1]; j < end[1]; ++j) {
        const typename Tag::Elem* row = elements + (i * size1 + j) * size2;
        for (uint64_t k = start[2]; k < end[2]; ++k) {
          const Key v = K::of(row[k]);
          if (better<Direction>(v, bestKey)) {
            bestKey = v;
            best[0] = i;
            best[1] = j;
            best[2] = k;
          }
        }
      }
  }
  // Only the real axes are written, behind whatever the vector already holds.
  for (int32_t a = 0; a < dims; ++a) box.output->push_back(static_cast<int64_t>(best[a]));
}

template <class Direction>
void ArgExtremeDispatch(const Tensor& tensor, const ArgExtremeBox& box) {
  const void* data = tensor.cpuRead();
  withElementType(tensor.type(), [&](auto tag) {
    using Tag = decltype(tag);
    ArgExtremeKernel<Direction, Tag>(box, static_cast<const typename Tag::Elem*>(data));
  });
}

template void ArgExtremeDispatch<SearchMax>(const Tensor&, const ArgExtremeBox&);
template void ArgExtremeDispatch<SearchMin>(const Tensor&, const ArgExtremeBox&);

// The templates are defined in this source, so an element type that the list leaves out would
// compile at a caller and then fail to link.
#define TESSEL_ARG_EXTREME_INSTANCES(TAG, ELEM)                                      \
  template void ArgExtremeKernel<SearchMax, TAG>(const ArgExtremeBox&, const ELEM*); \
  template void ArgExtremeKernel<SearchMin, TAG>(const ArgExtremeBox&, const ELEM*);
TESSEL_ELEMENT_TYPES(TESSEL_ARG_EXTREME_INSTANCES)
#undef TESSEL_ARG_EXTREME_INSTANCES

}  // namespace tessel
