/*
 * Blends pixels along and between rows for bilinear sampling, in plain, 128-bit and 256-bit forms.
 * A caller picks a form with rowForm and fills a ColumnTable by reset, then one set per sample. It
 * can then keep rows from blendAlongRow and join them with blendRows and storeSamples, or go
 * straight to the output through blendRowPairAndStore. The 256-bit paths leave their remaining
 * samples to narrower loops. The forms evaluate a + (b - a) w in the same order, so a change to
 * one has to be made in all.
 */
#include "tessel/native/layers/ResampleRows.h"

#include <cstring>
#include <type_traits>

#include <emmintrin.h>

#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/layers/VectorLevel.h"

namespace tessel::resample {

// A processor at level Avx but without usable AVX2 gets Table, not Plain.
RowForm rowForm() {
  const VectorLevel level = vectorLevel();
  if (level == VectorLevel::Scalar) return RowForm::Plain;
  if (level == VectorLevel::Avx && cpuHasAvx2()) return RowForm::Avx2;
  return RowForm::Table;
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

void ColumnTable::reset(int64_t samples, int64_t channels, float start) {
  const size_t n = static_cast<size_t>(samples);
  first.assign(n, 0);
  second.assign(n, 0);
  weight.assign(n, 0.0f);
  // Left empty unless there are three channels; set tests for that instead of the channel count.
  weight4.assign(channels == 3 ? 4 * n : 0, 0.0f);
  startBits = bitsOf(start);
  // Both flags start at the value that allows the fastest reads and set only ever flips them the
  // other way, so refilling a table needs a reset first.
  nearRowEnd = false;
  nextOrUnweighted = true;
  ready = true;
}

void ColumnTable::set(int64_t s, int64_t x0, int64_t x1, float w, int64_t channels, int64_t rowPixels) {
  const size_t i = static_cast<size_t>(s);
  first[i] = x0 * channels;
  second[i] = x1 * channels;
  weight[i] = w;
  if (!weight4.empty())
    for (size_t k = 0; k < 4; ++k) weight4[4 * i + k] = w;
  // In a row of 10 pixels, a sample touching pixel 7, 8 or 9 raises the flag.
  if (x0 >= rowPixels - 3 || x1 >= rowPixels - 3) nearRowEnd = true;
  if (x1 != x0 + 1 && w != 0.0f) nextOrUnweighted = false;
}

namespace {

// A pixel of three channels in lanes 0 to 2.  `whole`: the fourth value
// after it may be read (lane 3 then holds it; it is never part of a result).
inline __m128 pixel3(const float* p, bool whole) {
  return whole ? _mm_loadu_ps(p) : _mm_setr_ps(p[0], p[1], p[2], 0.0f);
}

inline __m128 pixel3(const uint8_t* p, bool whole) {
  int32_t bytes;
  if (whole)
    std::memcpy(&bytes, p, sizeof bytes);
  else
    bytes = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  // Widening against zero keeps bytes unsigned, so 255 becomes 255.0f and not -1.
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
}

template <class T>
void blendAlongRow3(const T* row, const ColumnTable& table, int64_t from, int64_t to, bool whole, float* out) {
  const int64_t* first = table.first.data();
  const int64_t* second = table.second.data();
  const float* weight = table.weight.data();
  for (int64_t s = from; s < to; ++s) {
    const __m128 a = pixel3(row + first[s], whole), b = pixel3(row + second[s], whole);
    _mm_storeu_ps(out + 4 * (s - from), _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(weight[s]))));
  }
}

}  // namespace

template <class T>
void blendAlongRow(RowForm form, const T* row, const ColumnTable& table, int64_t channels, bool lastRow, float* out,
                   const T* ahead, int64_t from, int64_t to) {
  if (to < 0) to = table.count();
  if (channels == 3 && form != RowForm::Plain) {
    // Only the input's last row has nothing behind it to read. There, one sample near the end
    // switches the whole row to exact three-value reads, which also rules out the 256-bit form.
    const bool whole = !(lastRow && table.nearRowEnd);
    if (form == RowForm::Avx2 && whole) {
      // The 256-bit kernel takes samples two at a time. From 2 to 7 gives pairs = 6: it does
      // samples 2 to 5, and sample 6 goes through the 128-bit step at out + 16.
      const int64_t pairs = from + ((to - from) & ~int64_t{1});
      avx2::blendAlongRow3(row, table, from, pairs, out, ahead);
      blendAlongRow3(row, table, pairs, to, true, out + 4 * (pairs - from));
    } else {
      blendAlongRow3(row, table, from, to, whole, out);
    }
    return;
  }
  // Channel counts other than three come here in every form. The second pixel is read even when
  // its weight is 0, so its offset must still lie inside the row.
  for (int64_t s = from; s < to; ++s) {
    const T* a = row + table.first[static_cast<size_t>(s)];
    const T* b = row + table.second[static_cast<size_t>(s)];
    const float w = table.weight[static_cast<size_t>(s)];
    float* d = out + (s - from) * channels;
    for (int64_t c = 0; c < channels; ++c) {
      const float va = static_cast<float>(a[c]), vb = static_cast<float>(b[c]);
      d[c] = va + (vb - va) * w;
    }
  }
}

void blendRows(RowForm form, const float* top, const float* bottom, float w, int64_t n, float* out) {
  if (form == RowForm::Avx2) return avx2::blendRows(top, bottom, w, n, out);
  int64_t i = 0;
  if (form == RowForm::Table) {
    const __m128 weight = _mm_set1_ps(w);
    // With n = 10 this covers floats 0 to 7 and the loop below does the last two.
    for (; i + 4 <= n; i += 4) {
      const __m128 t = _mm_loadu_ps(top + i), b = _mm_loadu_ps(bottom + i);
      _mm_storeu_ps(out + i, _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(b, t), weight)));
    }
  }
  for (; i < n; ++i) out[i] = top[i] + (bottom[i] - top[i]) * w;
}

template <class T>
void storeSamples(RowForm form, const float* samples, int64_t count, int64_t channels, T* dst) {
  int64_t s = 0;
  if (channels == 3 && form == RowForm::Avx2) {
    // A count of 8 gives 4 and a count of 9 gives 8, so one to four samples remain. Without the
    // test for 0, s would become -4 and the loop below would write before dst.
    s = count > 0 ? (count - 1) & ~int64_t{3} : 0;  // the last sample is stored exactly below
    avx2::storeSamples3(samples, s, dst);
  }
  const int64_t stride = sampleStride(channels);
  for (; s < count; ++s)
    for (int64_t c = 0; c < channels; ++c) dst[s * channels + c] = convertValue<T>(samples[s * stride + c]);
}

template <class T>
void blendRowPairAndStore(RowForm form, const T* top, const T* bottom, const ColumnTable& table, int64_t channels,
                          float w, T* dst, const T* nextTop, const T* nextBottom) {
  const int64_t n = table.count();
  int64_t s = 0;
  // Seven byte samples leave three for the loop below, seven float samples leave one. The Table
  // form has no 128-bit step here and takes the loop for every sample.
  if (channels == 3 && form == RowForm::Avx2)
    s = avx2::blendRowPairStore3(top, bottom, table, w, n, dst, nextTop, nextBottom);
  for (; s < n; ++s) {
    const size_t i = static_cast<size_t>(s);
    const T *t0 = top + table.first[i], *t1 = top + table.second[i];
    const T *b0 = bottom + table.first[i], *b1 = bottom + table.second[i];
    const float wx = table.weight[i];
    for (int64_t c = 0; c < channels; ++c) {
      const float vt0 = static_cast<float>(t0[c]), vt1 = static_cast<float>(t1[c]);
      const float vb0 = static_cast<float>(b0[c]), vb1 = static_cast<float>(b1[c]);
      const float upper = vt0 + (vt1 - vt0) * wx, lower = vb0 + (vb1 - vb0) * wx;
      // The conversion to T happens once, after both blends, so bytes lose no fraction in between.
      dst[s * channels + c] = convertValue<T>(upper + (lower - upper) * w);
    }
  }
}

// The templates are defined in this source file, so callers elsewhere can link only against the
// element types instantiated here.
template void blendRowPairAndStore<float>(RowForm, const float*, const float*, const ColumnTable&, int64_t, float,
                                          float*, const float*, const float*);
template void blendRowPairAndStore<uint8_t>(RowForm, const uint8_t*, const uint8_t*, const ColumnTable&, int64_t,
                                            float, uint8_t*, const uint8_t*, const uint8_t*);
template void blendAlongRow<float>(RowForm, const float*, const ColumnTable&, int64_t, bool, float*, const float*,
                                   int64_t, int64_t);
template void blendAlongRow<uint8_t>(RowForm, const uint8_t*, const ColumnTable&, int64_t, bool, float*,
                                     const uint8_t*, int64_t, int64_t);
template void storeSamples<float>(RowForm, const float*, int64_t, int64_t, float*);
template void storeSamples<uint8_t>(RowForm, const float*, int64_t, int64_t, uint8_t*);

}  // namespace tessel::resample
