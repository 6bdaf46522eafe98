// The AVX-512 row of the batch builder's vector form: sixteen elements of a
// byte row a step, both source rows read as windows and spread by one or two
// byte permutations, the arithmetic of the plain kernel in eight-lane double
// registers, and the scaling table computed where it is affine (as the AVX2
// rows compute it) or else looked up by permutations of sixteen registers
// instead of a gather.
#include <immintrin.h>

// The compiler's 512-bit intrinsics start from undefined registers, which
// it reports as maybe uninitialized; and it notes the vector calling
// convention of functions that are always inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tessel/native/build/BatchVectorRow.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace tessel {

bool cpuHasAvx512ByteWindows() {
  return cpuHasAvx512f() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}

namespace {

#define TESSEL_AVX512_STEP __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

// Sixteen doubles in two registers.
struct Lanes16 {
  __m512d lo, hi;
};

TESSEL_AVX512_STEP Lanes16 widen16(__m512i v) {
  return {_mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1))};
}
// a + d * f, lane by lane.
TESSEL_AVX512_STEP Lanes16 lerp16(const Lanes16& a, const Lanes16& d, const Lanes16& f) {
  return {_mm512_add_pd(a.lo, _mm512_mul_pd(d.lo, f.lo)), _mm512_add_pd(a.hi, _mm512_mul_pd(d.hi, f.hi))};
}
// Truncation to 32 bits; out of range and NaN give INT32_MIN, as truncToInt32.
TESSEL_AVX512_STEP __m512i truncated16(const Lanes16& v) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(v.lo)), _mm512_cvttpd_epi32(v.hi), 1);
}
TESSEL_AVX512_STEP __m512i bytesAt(__m512i v, int quarter) {
  switch (quarter) {
    case 0: return _mm512_cvtepu8_epi32(_mm512_castsi512_si128(v));
    case 1: return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 1));
    case 2: return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 2));
    default: return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 3));
  }
}

// table[i] for sixteen indices 0-255: eight two-register permutations by
// the low five bits, then a choice by bits 5, 6 and 7.
TESSEL_AVX512_STEP __m512 lookup(const __m512 (&t)[16], __m512i i) {
  __m512 r[8];
  for (int b = 0; b < 8; ++b) r[b] = _mm512_permutex2var_ps(t[2 * b], i, t[2 * b + 1]);
  const __mmask16 bit5 = _mm512_test_epi32_mask(i, _mm512_set1_epi32(32));
  const __mmask16 bit6 = _mm512_test_epi32_mask(i, _mm512_set1_epi32(64));
  const __mmask16 bit7 = _mm512_test_epi32_mask(i, _mm512_set1_epi32(128));
  __m512 q[4];
  for (int c = 0; c < 4; ++c) q[c] = _mm512_mask_blend_ps(bit5, r[2 * c], r[2 * c + 1]);
  const __m512 h0 = _mm512_mask_blend_ps(bit6, q[0], q[1]), h1 = _mm512_mask_blend_ps(bit6, q[2], q[3]);
  return _mm512_mask_blend_ps(bit7, h0, h1);
}

template <class D, bool Table, bool Linear>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void rowBody(const RowJob<D, uint8_t>& job) {
  const RowSampleTables& t = *job.t;
  __m512 table[16];
  if constexpr (Table)
    for (int k = 0; k < 16; ++k) table[k] = _mm512_loadu_ps(job.table + 16 * k);
  const __m512d off = _mm512_set1_pd(job.off), scale = _mm512_set1_pd(job.scale);
  const Lanes16 fy = {_mm512_set1_pd(job.fy), _mm512_set1_pd(job.fy)};
  int64_t j = 0;
  for (; j + 16 <= job.count; j += 16) {
    const SampleWindow window = t.windows[static_cast<size_t>(j / 16)];
    if (window.chunks < 0) {
      rowPlain<D, uint8_t, Table, Linear, false, false>(job, j, j + 16);
      continue;
    }
    // Bytes 0-15 the samples, 16-31 their right neighbours, 32-63 the same
    // from the row below.
    const __m512i control = _mm512_loadu_si512(&t.controls[static_cast<size_t>(j / 16) * 64]);
    if (job.nextTop) touchNextRows(job.nextTop, job.nextBottom, window.start);
    const uint8_t* top = job.top + window.start;
    const uint8_t* bottom = job.bottom + window.start;
    __m512i bytes = _mm512_setzero_si512();
    if (window.chunks == 1) {
      bytes = _mm512_permutex2var_epi8(_mm512_loadu_si512(top), control, _mm512_loadu_si512(bottom));
    } else if (window.chunks == 2) {
      const __m512i a = _mm512_permutex2var_epi8(_mm512_loadu_si512(top), control, _mm512_loadu_si512(top + 64));
      const __m512i b =
          _mm512_permutex2var_epi8(_mm512_loadu_si512(bottom), control, _mm512_loadu_si512(bottom + 64));
      bytes = _mm512_inserti64x4(a, _mm512_castsi512_si256(b), 1);
    }
    const __m512i p0 = bytesAt(bytes, 0);
    Lanes16 v = widen16(p0);
    if constexpr (Linear) {
      const __m512i q0 = bytesAt(bytes, 2);
      const Lanes16 fx = {_mm512_loadu_pd(t.fx.data() + j), _mm512_loadu_pd(t.fx.data() + j + 8)};
      const Lanes16 up = lerp16(v, widen16(_mm512_sub_epi32(bytesAt(bytes, 1), p0)), fx);
      const Lanes16 down = lerp16(widen16(q0), widen16(_mm512_sub_epi32(bytesAt(bytes, 3), q0)), fx);
      v = lerp16(up, {_mm512_sub_pd(down.lo, up.lo), _mm512_sub_pd(down.hi, up.hi)}, fy);
    }
    const __m512i keepLanes = _mm512_loadu_si512(t.keep.data() + j);
    const __mmask16 keep = _mm512_test_epi32_mask(keepLanes, keepLanes);
    if constexpr (Table) {
      __m512 entries;
      if (job.affine.holds) {  // computed as the AVX2 rows compute them (BatchVector.cpp)
        constexpr int kTowardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        const __m512d a = _mm512_set1_pd(job.affine.scale), b = _mm512_set1_pd(job.affine.offset);
        const __m256 lo = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(_mm512_roundscale_pd(v.lo, kTowardZero), a), b));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(_mm512_roundscale_pd(v.hi, kTowardZero), a), b));
        entries = _mm512_castpd_ps(
            _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
      } else {
        entries = lookup(table, _mm512_and_si512(truncated16(v), _mm512_set1_epi32(0xff)));
      }
      _mm512_storeu_ps(job.out + j, _mm512_maskz_mov_ps(keep, entries));
    } else {
      const Lanes16 w = {_mm512_mul_pd(_mm512_sub_pd(v.lo, off), scale), _mm512_mul_pd(_mm512_sub_pd(v.hi, off), scale)};
      if constexpr (sizeof(D) == 4) {
        const __m512d joined = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(w.lo))),
                                                  _mm256_castps_pd(_mm512_cvtpd_ps(w.hi)), 1);
        _mm512_storeu_ps(job.out + j, _mm512_maskz_mov_ps(keep, _mm512_castpd_ps(joined)));
      } else {
        const __m512i i = _mm512_maskz_and_epi32(keep, truncated16(w), _mm512_set1_epi32(0xff));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(job.out + j), _mm512_cvtepi32_epi8(i));
      }
    }
  }
  rowPlain<D, uint8_t, Table, Linear, false, false>(job, j, job.count);
}

}  // namespace

template <class D, bool Table, bool Linear>
void rowAvx512(const RowJob<D, uint8_t>& job) {
  rowBody<D, Table, Linear>(job);
}

template void rowAvx512<uint8_t, false, false>(const RowJob<uint8_t, uint8_t>&);
template void rowAvx512<uint8_t, false, true>(const RowJob<uint8_t, uint8_t>&);
template void rowAvx512<float, false, false>(const RowJob<float, uint8_t>&);
template void rowAvx512<float, false, true>(const RowJob<float, uint8_t>&);
template void rowAvx512<float, true, false>(const RowJob<float, uint8_t>&);
template void rowAvx512<float, true, true>(const RowJob<float, uint8_t>&);

}  // namespace tessel
