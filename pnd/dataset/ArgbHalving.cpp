/*
 * Halves an ARGB image in both directions and flattens images over black, reading the source
 * through a row callback. Each output row takes its centre row and the rows above and below it
 * where they exist. Rows with both neighbours go through innerPair two pixels at a time, while
 * halvedPixel handles the first pixel, the leftovers and the rows lacking a neighbour. Both paths
 * must round identically, or seams would appear where they meet.
 */
#include "pnd/dataset/ArgbHalving.h"

#include <emmintrin.h>

namespace pnd {

namespace {

// One output pixel by the rule, any neighbours missing.
uint32_t halvedPixel(const uint32_t* north, const uint32_t* centre, const uint32_t* south, int x, int width) {
  const bool w = x > 0, e = x + 1 < width;
  // Each missing neighbour takes 1 off its direction's weight of 4: inside 4 x 4 = 16, at a corner
  // 3 x 3 = 9. A 1 x 1 image gives 2 x 2 = 4, so its pixel keeps its colour.
  const int d = (2 + (north != nullptr) + (south != nullptr)) * (2 + w + e);
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    auto at = [&](const uint32_t* row, int dx) { return (row[x + dx] >> shift) & 0xFFu; };
    uint32_t edges = 0, diagonals = 0;
    if (north) edges += at(north, 0);
    if (south) edges += at(south, 0);
    if (w) edges += at(centre, -1);
    if (e) edges += at(centre, 1);
    if (north && w) diagonals += at(north, -1);
    if (north && e) diagonals += at(north, 1);
    if (south && w) diagonals += at(south, -1);
    if (south && e) diagonals += at(south, 1);
    const uint32_t total = at(centre, 0) * 4 + edges * 2 + diagonals + uint32_t(d / 2);
    out |= (total / uint32_t(d)) << shift;
  }
  return out;
}

// Widens bytes to 16-bit lanes, two pixels per register, so that the weighted sums cannot
// overflow.
inline __m128i widenedLow(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i widenedHigh(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// n + 2 c + s, per 16-bit lane.
inline __m128i columnSum(__m128i n, __m128i c, __m128i s) { return _mm_add_epi16(_mm_add_epi16(n, s), _mm_add_epi16(c, c)); }

// Output pixels j and j + 1 of a row with both vertical neighbours, source
// columns 2j - 1 to 2j + 3 all present: the rule's sum regrouped as column
// sums (exact in 16 bits: at most 16 x 255 + 8).
inline void innerPair(const uint32_t* north, const uint32_t* centre, const uint32_t* south, int j, uint32_t* out) {
  const int x = 2 * j - 1;
  const auto load4 = [x](const uint32_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)); };
  // The fifth column is loaded alone, because a second four-pixel load would read up to three
  // pixels beyond it.
  const auto load1 = [x](const uint32_t* row) { return _mm_cvtsi32_si128(static_cast<int>(row[x + 4])); };
  const __m128i n4 = load4(north), c4 = load4(centre), s4 = load4(south);
  const __m128i n1 = load1(north), c1 = load1(centre), s1 = load1(south);
  // Column sums of source columns 2j-1, 2j | 2j+1, 2j+2 | 2j+3.
  const __m128i lo = columnSum(widenedLow(n4), widenedLow(c4), widenedLow(s4));
  const __m128i hi = columnSum(widenedHigh(n4), widenedHigh(c4), widenedHigh(s4));
  const __m128i last = columnSum(widenedLow(n1), widenedLow(c1), widenedLow(s1));
  // Each register now serves both outputs: left holds columns 2j-1 and 2j+1, middle 2j and 2j+2,
  // right 2j+1 and 2j+3.
  const __m128i left = _mm_unpacklo_epi64(lo, hi), middle = _mm_unpackhi_epi64(lo, hi);
  const __m128i right = _mm_unpacklo_epi64(hi, last);
  __m128i total = _mm_add_epi16(_mm_add_epi16(left, right), _mm_add_epi16(middle, middle));
  // Equals (S + d / 2) / d for d = 16, matching halvedPixel.
  total = _mm_srli_epi16(_mm_add_epi16(total, _mm_set1_epi16(8)), 4);
  // The alpha lanes were averaged along with the colours; the OR overwrites them with 255.
  const __m128i pixels = _mm_or_si128(_mm_packus_epi16(total, total), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), pixels);
}

}  // namespace

std::vector<uint32_t> halveArgb(const std::function<const uint32_t*(int)>& row, int width, int height) {
  std::vector<uint32_t> result(size_t((width + 1) / 2) * size_t((height + 1) / 2));
  halveArgbInto(row, width, height, result.data());
  return result;
}

void halveArgbInto(const std::function<const uint32_t*(int)>& row, int width, int height, uint32_t* result) {
  const int ow = (width + 1) / 2, oh = (height + 1) / 2;
  for (int i = 0; i < oh; ++i) {
    // Up to three row pointers are in use together, so row() must not reuse one buffer between
    // calls.
    const uint32_t* centre = row(2 * i);
    const uint32_t* north = i > 0 ? row(2 * i - 1) : nullptr;
    const uint32_t* south = 2 * i + 1 < height ? row(2 * i + 1) : nullptr;
    uint32_t* out = result + size_t(i) * size_t(ow);
    int j = 0;
    if (north && south) {
      out[0] = halvedPixel(north, centre, south, 0, width);
      // The bound makes sure column 2j + 3 exists. At width 8, j = 1 writes outputs 1 and 2, then
      // j = 3 fails (9 < 8) and output 3 is left to the scalar loop.
      for (j = 1; 2 * j + 3 < width; j += 2) innerPair(north, centre, south, j, out);
    }
    for (; j < ow; ++j) out[j] = halvedPixel(north, centre, south, 2 * j, width);
  }
}

std::vector<uint32_t> overBlack(const std::function<const uint32_t*(int)>& row, int width, int height) {
  std::vector<uint32_t> out(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = row(y);
    uint32_t* to = out.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) to[x] = overBlack(in[x]);
  }
  return out;
}

}  // namespace pnd
