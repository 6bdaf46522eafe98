#include "tessel/native/kernels/PermuteCopy.h"

#include <cstring>

namespace tessel {

namespace {

// The bits of one element of `Bytes` bytes; floats are moved as integers of
// their width so no value passes a floating-point register.
template <size_t Bytes>
struct BitsOf;
template <>
struct BitsOf<1> { using T = uint8_t; };
template <>
struct BitsOf<2> { using T = uint16_t; };
template <>
struct BitsOf<4> { using T = uint32_t; };
template <>
struct BitsOf<8> { using T = uint64_t; };

// The form for a source that is contiguous along output axis `u` but not
// along the innermost output axis (channels last to channels first and
// back): square tiles of about a cache line on each side, so both the
// strided reads and the row writes of one tile stay in the first-level
// cache.  Every output
// element is still written exactly once, with no temporary storage.
template <class T>
void permuteTiled(const T* src, T* out, const int64_t* len, const int64_t* step, int32_t u) {
  constexpr int64_t kTile = sizeof(T) >= 8 ? 8 : 64 / static_cast<int64_t>(sizeof(T));
  int64_t ostr[kMaxPermuteAxes];
  ostr[4] = 1;
  for (int32_t k = 3; k >= 0; --k) ostr[k] = ostr[k + 1] * len[k + 1];
  int32_t rest[3];
  for (int32_t k = 0, r = 0; k < 4; ++k)
    if (k != u) rest[r++] = k;
  const int32_t a = rest[0], b = rest[1], c = rest[2];
  const int64_t n4 = len[4], s4 = step[4], lu = len[u], ou = ostr[u];
  for (int64_t ia = 0; ia < len[a]; ++ia)
    for (int64_t ib = 0; ib < len[b]; ++ib)
      for (int64_t ic = 0; ic < len[c]; ++ic) {
        const T* s = src + ia * step[a] + ib * step[b] + ic * step[c];
        T* o = out + ia * ostr[a] + ib * ostr[b] + ic * ostr[c];
        for (int64_t u0 = 0; u0 < lu; u0 += kTile) {
          const int64_t tile = lu - u0 < kTile ? lu - u0 : kTile;
          const T* st = s + u0;
          T* ot = o + u0 * ou;
          for (int64_t w0 = 0; w0 < n4; w0 += kTile) {
            const int64_t width = n4 - w0 < kTile ? n4 - w0 : kTile;
            for (int64_t j = 0; j < tile; ++j) {
              const T* from = st + w0 * s4 + j;
              T* to = ot + j * ou + w0;
              for (int64_t i4 = 0; i4 < width; ++i4) to[i4] = from[i4 * s4];
            }
          }
        }
      }
}

template <class T>
void permute(const T* src, T* out, const int64_t* dims, const int64_t* strides, const int64_t* perm,
             int32_t axes) {
  if (axes < 2) {
    if (dims[0] > 0) std::memcpy(out, src, static_cast<size_t>(dims[0]) * sizeof(T));
    return;
  }
  // Leading axes of length 1 make every rank a five-deep loop nest.
  int64_t len[kMaxPermuteAxes];
  int64_t step[kMaxPermuteAxes];
  const int32_t pad = kMaxPermuteAxes - axes;
  for (int32_t k = 0; k < kMaxPermuteAxes; ++k) {
    if (k < pad) {
      len[k] = 1;
      step[k] = 0;
    } else {
      const int64_t axis = perm[k - pad];
      len[k] = dims[axis];
      step[k] = strides[axis];
    }
  }
  for (int32_t k = 0; k < kMaxPermuteAxes; ++k)
    if (len[k] <= 0) return;

  const int64_t n4 = len[4], s4 = step[4];
  if (s4 != 1) {
    for (int32_t u = 0; u < 4; ++u)
      if (step[u] == 1 && len[u] > 1) return permuteTiled(src, out, len, step, u);
  }
  for (int64_t i0 = 0, o0 = 0; i0 < len[0]; ++i0, o0 += step[0])
    for (int64_t i1 = 0, o1 = o0; i1 < len[1]; ++i1, o1 += step[1])
      for (int64_t i2 = 0, o2 = o1; i2 < len[2]; ++i2, o2 += step[2])
        for (int64_t i3 = 0, o3 = o2; i3 < len[3]; ++i3, o3 += step[3]) {
          const T* s = src + o3;
          if (s4 == 1) {
            std::memcpy(out, s, static_cast<size_t>(n4) * sizeof(T));
          } else {
            for (int64_t i4 = 0; i4 < n4; ++i4) out[i4] = s[i4 * s4];
          }
          out += n4;
        }
}

}  // namespace

template <class Storage>
void PermuteCopy<Storage>::run(const void* source, void* output, const int64_t* dims, const int64_t* strides,
                               const int64_t* perm, int32_t axes) {
  using T = typename BitsOf<sizeof(typename Storage::Elem)>::T;
  permute(static_cast<const T*>(source), static_cast<T*>(output), dims, strides, perm, axes);
}

template struct PermuteCopy<b8>;
template struct PermuteCopy<b16>;
template struct PermuteCopy<b32>;
template struct PermuteCopy<f32>;
template struct PermuteCopy<f64>;
template struct PermuteCopy<b64>;

bool permuteCopyFor(TensorType type, const void* source, void* output, const int64_t* dims,
                    const int64_t* strides, const int64_t* perm, int32_t axes) {
  switch (type) {
    case TensorType::s8:
    case TensorType::u8: PermuteCopy<b8>::run(source, output, dims, strides, perm, axes); return true;
    case TensorType::s16:
    case TensorType::u16:
    case TensorType::f16: PermuteCopy<b16>::run(source, output, dims, strides, perm, axes); return true;
    case TensorType::s32:
    case TensorType::u32: PermuteCopy<b32>::run(source, output, dims, strides, perm, axes); return true;
    case TensorType::f32: PermuteCopy<f32>::run(source, output, dims, strides, perm, axes); return true;
    case TensorType::f64: PermuteCopy<f64>::run(source, output, dims, strides, perm, axes); return true;
    case TensorType::s64:
    case TensorType::u64: PermuteCopy<b64>::run(source, output, dims, strides, perm, axes); return true;
  }
  return false;
}

}  // namespace tessel
