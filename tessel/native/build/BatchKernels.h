// The batch builder's loops: one per (type pair, sampling, border, content,
// write mode), generated from the templates below, so the per-pixel loop
// tests no option.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

// The working record one kernel runs on.
template <class D, class S>
struct BatchKernelState {
  BuildBatchOptions opt;
  D* cursor;          // destination write position (advanced as written)
  const S* src;       // first element of the source item read
  int64_t rows, cols, dstCh;           // destination image view
  int64_t srcRows, srcCols, srcCh;     // source image view
  const float* table = nullptr;        // scaling table (table entry only)
};

// The destination conversion D: UInt8 wraps (truncation, low 8 bits),
// Float32 rounds to single precision.
template <class D>
inline D toDest(double x) {
  if constexpr (sizeof(D) == 1) {
    return static_cast<D>(static_cast<uint32_t>(truncToInt32(x)) & 0xffu);
  } else {
    return static_cast<D>(x);
  }
}

// Class index of a one-hot source value: a byte as is, a float truncated.
template <class S>
inline int32_t classIndex(S v) {
  if constexpr (sizeof(S) == 1) {
    return v;
  } else {
    return truncToInt32(static_cast<double>(v));
  }
}

[[noreturn]] void throwOneHotRange();

// Integer part of a source coordinate: floor, then truncation to 32 bits
// (NaN and out of range give INT32_MIN, before the first pixel).
inline int32_t coordFloor(double v) { return truncToInt32(std::floor(v)); }

template <class S>
inline double lerpChannel(const S* p0, const S* p1, double f) {
  if constexpr (sizeof(S) == 1) {
    return static_cast<double>(*p0) + (static_cast<double>(*p1) - static_cast<double>(*p0)) * f;
  } else {
    const float diff = *p1 - *p0;  // single precision, then widened
    return static_cast<double>(*p0) + static_cast<double>(diff) * f;
  }
}

// The element a value kernel writes for the sampled value v (the byte
// itself or the bilinear value) over the element's old value.
template <class D, bool Table, bool Linear, bool Blend>
inline D valueWritten(double v, D old, const float* table, double off, double scale, double alpha) {
  if constexpr (Table) {
    const float t = table[truncToInt32(v) & 0xff];
    if constexpr (Blend) {
      const float was = static_cast<float>(old);
      const float diff = t - was;
      return static_cast<D>(static_cast<double>(was) + static_cast<double>(diff) * alpha);
    } else {
      return static_cast<D>(t);
    }
  } else if constexpr (Blend) {
    const double w = Linear ? static_cast<double>(toDest<D>(v)) : v;
    const double was = static_cast<double>(old);
    return toDest<D>(((w - off) * scale - was) * alpha + was);
  } else {
    return toDest<D>((v - off) * scale);
  }
}

// The element a value kernel writes outside the source (zero border).
template <class D, bool Blend>
inline D valueOutside(D old, double alpha) {
  if constexpr (Blend) {
    return toDest<D>(static_cast<double>(old) * (1.0 - alpha));
  } else {
    return D{};
  }
}

// Value kernels (kinds 1-8): Table selects the scaling-table entry.
template <class D, class S, bool Table, bool Linear, bool Clamp, bool Blend>
void batchValueKernel(BatchKernelState<D, S>& st) {
  const BuildBatchOptions& o = st.opt;
  const double m00 = o.transform.m00, m01 = o.transform.m01, m10 = o.transform.m10, m11 = o.transform.m11;
  const double tx = o.transform.tx, ty = o.transform.ty;
  const double off = o.valueOffset, scale = o.valueScale, alpha = o.alpha;
  const int64_t n = st.srcCh < st.dstCh ? st.srcCh : st.dstCh;
  const int32_t srcCols = static_cast<int32_t>(st.srcCols), srcRows = static_cast<int32_t>(st.srcRows);
  const int64_t srcCh = st.srcCh, rowStride = st.srcCols * st.srcCh;
  const float* table = st.table;
  D* cur = st.cursor;

  auto store = [&](D* out, double v) {
    *out = valueWritten<D, Table, Linear, Blend>(v, *out, table, off, scale, alpha);
  };
  auto outside = [&](D* out) {
    for (int64_t c = 0; c < n; ++c) out[c] = valueOutside<D, Blend>(out[c], alpha);
  };

  for (int64_t r = 0; r < st.rows; ++r) {
    double x = m00 * 0.5 + m01 * (static_cast<double>(r) + 0.5) + tx + 0.5;
    double y = m10 * 0.5 + m11 * (static_cast<double>(r) + 0.5) + ty + 0.5;
    for (int64_t k = 0; k < st.cols; ++k, x += m00, y += m10, cur += st.dstCh) {
      int32_t xi = coordFloor(x), yi = coordFloor(y);
      if constexpr (!Linear) {
        if constexpr (Clamp) {
          xi = xi < 0 ? 0 : (xi > srcCols - 1 ? srcCols - 1 : xi);
          yi = yi < 0 ? 0 : (yi > srcRows - 1 ? srcRows - 1 : yi);
        } else if (xi < 0 || yi < 0 || xi >= srcCols || yi >= srcRows) {
          outside(cur);
          continue;
        }
        const S* p = st.src + yi * rowStride + static_cast<int64_t>(xi) * srcCh;
        for (int64_t c = 0; c < n; ++c) store(cur + c, static_cast<double>(p[c]));
      } else {
        double fx = x - xi, fy = y - yi;
        if constexpr (Clamp) {
          if (xi < 0) { xi = 0; fx = 0; } else if (xi >= srcCols - 1) { xi = srcCols - 1; fx = 0; }
          if (yi < 0) { yi = 0; fy = 0; } else if (yi >= srcRows - 1) { yi = srcRows - 1; fy = 0; }
        } else if (xi < 0 || yi < 0 || xi >= srcCols || yi >= srcRows) {
          outside(cur);
          continue;
        }
        const S* p00 = st.src + yi * rowStride + static_cast<int64_t>(xi) * srcCh;
        const int64_t right = (fx != 0 && xi < srcCols - 1) ? srcCh : 0;
        const int64_t down = (fy != 0 && yi < srcRows - 1) ? rowStride : 0;
        const S* p01 = p00 + right;
        const S* p10 = p00 + down;
        const S* p11 = p10 + right;
        for (int64_t c = 0; c < n; ++c) {
          const double top = lerpChannel(p00 + c, p01 + c, fx);
          const double bottom = lerpChannel(p10 + c, p11 + c, fx);
          store(cur + c, top + (bottom - top) * fy);
        }
      }
    }
  }
  st.cursor = cur;
}

// One-hot kernels (kinds 9-12): always nearest sampling.
template <class D, class S, bool Clamp, bool Blend>
void batchOneHotKernel(BatchKernelState<D, S>& st) {
  const BuildBatchOptions& o = st.opt;
  const double m00 = o.transform.m00, m01 = o.transform.m01, m10 = o.transform.m10, m11 = o.transform.m11;
  const double tx = o.transform.tx, ty = o.transform.ty;
  const double alpha = o.alpha;
  const int32_t classes = o.oneHot;
  const int32_t srcCols = static_cast<int32_t>(st.srcCols), srcRows = static_cast<int32_t>(st.srcRows);
  const int64_t srcCh = st.srcCh, rowStride = st.srcCols * st.srcCh;
  D* cur = st.cursor;
  for (int64_t r = 0; r < st.rows; ++r) {
    // Prepare the row's one-hot elements.
    if constexpr (Blend) {
      for (int64_t k = 0; k < st.cols; ++k)
        for (int32_t c = 0; c < classes; ++c) {
          D& e = cur[k * st.dstCh + c];
          e = toDest<D>(static_cast<double>(e) * (1.0 - alpha));
        }
    } else if (st.dstCh == classes) {
      std::memset(static_cast<void*>(cur), 0, static_cast<size_t>(st.cols * classes) * sizeof(D));
    } else {
      for (int64_t k = 0; k < st.cols; ++k) std::memset(static_cast<void*>(cur + k * st.dstCh), 0, classes * sizeof(D));
    }
    double x = m00 * 0.5 + m01 * (static_cast<double>(r) + 0.5) + tx + 0.5;
    double y = m10 * 0.5 + m11 * (static_cast<double>(r) + 0.5) + ty + 0.5;
    for (int64_t k = 0; k < st.cols; ++k, x += m00, y += m10, cur += st.dstCh) {
      int32_t xi = coordFloor(x), yi = coordFloor(y);
      if constexpr (Clamp) {
        xi = xi < 0 ? 0 : (xi > srcCols - 1 ? srcCols - 1 : xi);
        yi = yi < 0 ? 0 : (yi > srcRows - 1 ? srcRows - 1 : yi);
      } else if (xi < 0 || yi < 0 || xi >= srcCols || yi >= srcRows) {
        continue;
      }
      const int32_t idx = classIndex(st.src[yi * rowStride + static_cast<int64_t>(xi) * srcCh]);
      if (idx < 0 || idx >= classes) {
        st.cursor = cur;
        throwOneHotRange();
      }
      if constexpr (Blend) {
        cur[idx] = toDest<D>(static_cast<double>(cur[idx]) + alpha);
      } else {
        cur[idx] = D{1};
      }
    }
  }
  st.cursor = cur;
}

}  // namespace tessel
