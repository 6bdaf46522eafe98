// Tensor::buildBatch: checks, memory, type dispatch and form selection.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <type_traits>
#include <sys/types.h>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/build/BatchKernels.h"
#include "tessel/native/build/BatchRowKernel.h"
#include "tessel/native/build/BatchVector.h"
#include "tessel/native/build/ScalingTable.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

// Reached from batchOneHotKernel when a class index is negative or not below oneHot; pixels
// written before that stay written.
void throwOneHotRange() { throwToHost("buildBatch - onehot index out of range"); }

namespace {

struct ImageView {
  int64_t items, rows, cols, ch;
};

// Gives ranks 2 to 4 one common form, so a 28x28 tensor becomes 1 item, 28 rows, 28 columns and 1
// channel. The default case reads four axes, so callers must have ruled out other ranks.
ImageView imageView(const Tensor& t) {
  const auto& s = t.shape();
  switch (t.dims()) {
    case 2: return {1, s[0], s[1], 1};
    case 3: return {1, s[0], s[1], s[2]};
    default: return {s[0], s[1], s[2], s[3]};
  }
}

template <class D, class S, bool Table>
void runImage(BatchKernelState<D, S>& st) {
  const BuildBatchOptions& o = st.opt;
  const bool linear = o.interp == INTERP_LINEAR;
  // A source without elements has nothing to read and no edge to repeat:
  // every pixel is outside, whatever the border.
  const bool empty = st.srcRows <= 0 || st.srcCols <= 0 || st.srcCh <= 0;
  if (empty) st.srcRows = st.srcCols = 0;
  // Clamping against zero columns would yield index 0 or -1, both outside the source, so an empty
  // source has to take the zero border path.
  const bool clamp = o.border == BORDER_CLAMP && !empty;
  const bool blend = o.alpha < 1.0;  // NaN overwrites
  // One-hot output depends on the raw class value alone: interpolation, value scaling and any
  // table passed in play no part.
  if (o.oneHot > 0) {
    if (clamp) {
      blend ? batchOneHotKernel<D, S, true, true>(st) : batchOneHotKernel<D, S, true, false>(st);
    } else {
      blend ? batchOneHotKernel<D, S, false, true>(st) : batchOneHotKernel<D, S, false, false>(st);
    }
    return;
  }
  // A true result means the whole image is done; the scalar kernels run only when the vector form
  // declines.
  if (batchValueVector<D, S, Table>(st)) return;
  using K = void (*)(BatchKernelState<D, S>&);
  static constexpr K kinds[8] = {
      batchValueKernel<D, S, Table, false, false, false>, batchValueKernel<D, S, Table, false, false, true>,
      batchValueKernel<D, S, Table, false, true, false>,  batchValueKernel<D, S, Table, false, true, true>,
      batchValueKernel<D, S, Table, true, false, false>,  batchValueKernel<D, S, Table, true, false, true>,
      batchValueKernel<D, S, Table, true, true, false>,   batchValueKernel<D, S, Table, true, true, true>,
  };
  // The index is three bits in the order of the template flags: linear with blend but no clamp is
  // 4 + 1 = 5, the <true, false, true> entry. Reordering the table means changing these weights
  // too.
  kinds[(linear ? 4 : 0) + (clamp ? 2 : 0) + (blend ? 1 : 0)](st);
}

void printShape(const Shape& s) {
  for (int64_t d : s) std::printf("x%zd", static_cast<ssize_t>(d));
}

}  // namespace

void Tensor::buildBatch(int32_t slot, int32_t channelOffset, Ref<Tensor> src, int32_t srcSlot,
                        const BuildBatchOptions& options) {
  Tensor& dst = *this;
  const int32_t dRank = dst.dims(), sRank = src->dims();
  if (!options.batchMode) {
    if (dRank != 2 && dRank != 3) throwToHost("buildRect - dest dimension should be 2 or 3");
    if (sRank != 2 && sRank != 3) throwToHost("buildRect - src dimension should be 2 or 3");
  } else if (dRank < 2 || dRank > 4) {
    // Both paths raise; this test only picks the message. For a rank 5 destination and srcSlot 0,
    // a rank 4 source gets "unsupported dimension count", while a rank 3 source gets its shapes
    // printed and "dimension mismatch".
    if (sRank != dRank && !(srcSlot == 0 && sRank == dRank - 1)) {
      std::printf(" dest : ");
      printShape(dst.shape());
      std::printf("\n src: ");
      printShape(src->shape());
      std::printf("\n");
      std::fflush(stdout);
      throwToHost("buildBatch - dimension mismatch");
    }
    throwToHost("buildBatch - unsupported dimension count");
  }

  void* dstBase = dst.cpuUpdate();
  const void* srcBase = src->cpuRead();

  // The dispatch at the end treats a destination that is not u8 as float, and likewise falls
  // through on the source type, so other types must be stopped here.
  if (dst.type() != TensorType::u8 && dst.type() != TensorType::f32)
    throwToHost("buildBatch - unsupported destination type");
  if (src->type() != TensorType::u8 && src->type() != TensorType::f32)
    throwToHost("buildBatch - unsupported source type");

  // In batch mode a rank 2 or 3 destination is a set of slots holding lines of values; outside it
  // the same ranks describe a single picture.
  const bool rowForm = options.batchMode && dRank <= 3;
  // Strides count elements, not bytes: the row form multiplies them by elementSize, the image form
  // adds them to typed pointers.
  const int64_t dstStride0 = dst.strides()[0];
  const int64_t srcStride0 = src->strides()[0];

  // Bounds: nothing outside either tensor is read or written.
  if (rowForm) {
    if (sRank < 1) throwToHost("buildBatch - unsupported source dimension count");
  } else if (sRank < 2 || sRank > 4) {
    throwToHost("buildBatch - unsupported source dimension count");
  }
  // Axis 0 holds the slots only where the destination has an item axis; a
  // rectangle's first axis is its rows, so its one slot is 0 whatever they are.
  const bool dstHasItems = rowForm || dRank == 4;
  if (slot < 0 || (dstHasItems ? slot >= dst.shape()[0] : slot != 0)) throwToHost("buildBatch - slot out of range");
  // In the row form a source of another rank counts as one single item, so only srcSlot 0 is
  // accepted for it.
  const bool srcHasItems = rowForm ? (sRank == dRank) : (sRank == 4);
  if (srcSlot < 0 || (srcHasItems ? srcSlot >= src->shape()[0] : srcSlot != 0))
    throwToHost("buildBatch - source slot out of range");
  const int64_t srcStart = srcHasItems ? srcSlot * srcStride0 : 0;

  if (rowForm) {
    const int64_t c = dst.shape()[dRank - 1];
    // L is the number of lines per slot and c their width. For a dense 8x10x32 destination, slot 2
    // starts at element 640 and ends at 640 + 32 * 10 = 960.
    const int64_t L = dRank == 2 ? 1 : dst.shape()[1];
    const int64_t a = src->shape()[sRank - 1];
    const int64_t written = options.oneHot > 0 ? options.oneHot : a;
    if (channelOffset < 0 || channelOffset + written > c) throwToHost("buildBatch - channel offset out of range");
    // Each of the L lines consumes a source elements, whatever the source's other axes are: 10
    // lines of 32 need 320 elements from srcStart on.
    if (srcStart + L * a > src->elementCount()) throwToHost("buildBatch - source too small");
    RowFormArgs args{static_cast<char*>(dstBase) + (slot * dstStride0 + channelOffset) * dst.elementSize(),
                     static_cast<char*>(dstBase) + (slot * dstStride0 + c * L) * dst.elementSize(),
                     static_cast<const char*>(srcBase) + srcStart * src->elementSize(),
                     a, c, L, options};
    runRowForm(dst.type(), src->type(), args);
    return;
  }

  const ImageView dv = imageView(dst), sv = imageView(*src);
  // Unlike the row form, surplus source channels are dropped: 4 channels into 3 at offset 0 writes
  // 3. An offset that pushes the written channels past the pixel's end still raises.
  const int64_t written = options.oneHot > 0 ? options.oneHot : std::min(sv.ch, dv.ch);
  if (channelOffset < 0 || channelOffset + written > dv.ch) throwToHost("buildBatch - channel offset out of range");
  // The offset is added once; the kernels advance by the full channel count per pixel, so every
  // pixel keeps it.
  const int64_t cursor = slot * (dRank == 4 ? dstStride0 : 0) + channelOffset;

  auto run = [&](auto* d, const auto* s, const float* table) {
    using D = std::remove_cv_t<std::remove_pointer_t<decltype(d)>>;
    using S = std::remove_cv_t<std::remove_pointer_t<decltype(s)>>;
    BatchKernelState<D, S> st{options, d + cursor, s + srcStart, dv.rows, dv.cols, dv.ch, sv.rows, sv.cols, sv.ch,
                              table};
    if (table) {
      // Tables exist only for bytes into floats, and the compile-time test keeps table kernels
      // from being generated for the other type pairs.
      if constexpr (sizeof(D) == 4 && sizeof(S) == 1) runImage<D, S, true>(st);
    } else {
      runImage<D, S, false>(st);
    }
  };
  if (dst.type() == TensorType::u8) {
    if (src->type() == TensorType::u8) run(static_cast<uint8_t*>(dstBase), static_cast<const uint8_t*>(srcBase), nullptr);
    else run(static_cast<uint8_t*>(dstBase), static_cast<const float*>(srcBase), nullptr);
  } else if (src->type() == TensorType::f32) {
    run(static_cast<float*>(dstBase), static_cast<const float*>(srcBase), nullptr);
  } else {
    const double gamma = options.gamma;
    const int32_t mode = options.scaling;
    // Written as a negation so that a NaN gamma also selects a table. A gamma of 0 or less selects
    // one too, but built with 1.0; a gamma of exactly 1.0 uses plain offset and scale unless the
    // mode is one of these three.
    const bool useTable = !(gamma == 1.0) || mode == SCALING_1275 || mode == SCALING_1on255 || mode == SCALING_128;
    const float* table = useTable ? getScalingTable(gamma <= 0 ? 1.0 : gamma, mode) : nullptr;
    run(static_cast<float*>(dstBase), static_cast<const uint8_t*>(srcBase), table);
  }
}

}  // namespace tessel
