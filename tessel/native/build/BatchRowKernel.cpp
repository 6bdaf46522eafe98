/*
 * Fills a slot's rows by raw copy, one-hot encoding or element-wise conversion; runRowForm turns
 * the two runtime types into one rowKernel instance, which gives the untyped pointers their
 * element types.
 */
#include "tessel/native/build/BatchRowKernel.h"

#include <algorithm>
#include <cstring>

#include "tessel/native/build/BatchKernels.h"

namespace tessel {
namespace {

template <class D, class S>
void rowKernel(const RowFormArgs& args) {
  const BuildBatchOptions& o = args.opt;
  D* cur = reinterpret_cast<D*>(args.cursor);
  D* const end = reinterpret_cast<D*>(args.slotEnd);
  const S* s = reinterpret_cast<const S*>(args.src);
  const int64_t a = args.a, c = args.c, L = args.L;
  // Rows of the destination's length and type are copied byte for byte:
  // the offset and scale apply only to rows that are converted.
  if (a == c && sizeof(D) == sizeof(S) && o.oneHot == 0) {
    std::memcpy(static_cast<void*>(cur), s, static_cast<size_t>(a * L) * sizeof(D));
    return;
  }
  const bool clear = o.oneHot == c || L == 1;
  // With a channel offset, cur + c * L lies past the slot: for c = 4, L = 1 and offset 1 it is one
  // element too far, hence the bound at end.
  if (clear) std::fill(cur, std::min(cur + c * L, end), D{});
  for (int64_t row = 0; row < L; ++row, s += a) {
    if (o.oneHot > 0) {
      // Clears only the elements about to be encoded; the rest of the row keeps its contents.
      if (!clear) std::fill(cur, cur + o.oneHot, D{});
      const int32_t idx = classIndex(*s);
      if (idx < 0 || idx >= o.oneHot) throwOneHotRange();
      cur[idx] = D{1};
      cur += c;
    } else {
      // The offset result passes through D before scaling, so a uint8_t destination drops the
      // fraction ahead of the multiplication.
      for (int64_t i = 0; i < a; ++i)
        cur[i] = toDest<D>(static_cast<double>(toDest<D>(static_cast<double>(s[i]) - o.valueOffset)) * o.valueScale);
      cur += c;
    }
  }
}

}  // namespace

void runRowForm(TensorType dst, TensorType src, const RowFormArgs& args) {
  if (dst == TensorType::u8) {
    src == TensorType::u8 ? rowKernel<uint8_t, uint8_t>(args) : rowKernel<uint8_t, float>(args);
  } else {
    src == TensorType::u8 ? rowKernel<float, uint8_t>(args) : rowKernel<float, float>(args);
  }
}

}  // namespace tessel
