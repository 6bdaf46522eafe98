// The loader's halving of a photograph kept as 32-bit pixels: each colour
// channel is the 1-2-1 x 1-2-1 weighted mean of the 3 x 3 neighbourhood of
// source pixel (2i, 2j), missing neighbours dropped with their weights,
// (S + d / 2) / d in whole numbers (d 16 inside, 12 on an edge, 9 in a
// corner) -- bit for bit the library's tensor halving of the same colours
// -- and the result opaque.  Alpha is not read.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pnd {

// The halving of a width x height image whose row y is row(y) (ARGB
// values): ((width + 1) / 2) x ((height + 1) / 2) opaque ARGB values, row
// after row.
std::vector<uint32_t> halveArgb(const std::function<const uint32_t*(int)>& row, int width, int height);

// The same halving written to `out`, which holds ((width + 1) / 2) x
// ((height + 1) / 2) values, row after row (a bitmap's rows, for one).
void halveArgbInto(const std::function<const uint32_t*(int)>& row, int width, int height, uint32_t* out);

// A straight ARGB pixel as it shows over black: each colour times its
// alpha / 255, rounded, opaque.  A transparent photograph's hidden colours
// (what lies under alpha 0) never reach a halving or a network this way.
inline uint32_t overBlack(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 255) return argb;
  auto channel = [a](uint32_t c) { return (c * a + 127) / 255; };
  return 0xFF000000u | channel(argb >> 16 & 0xFFu) << 16 | channel(argb >> 8 & 0xFFu) << 8 | channel(argb & 0xFFu);
}

// The pixels of a width x height image whose row y is row(y), over black.
std::vector<uint32_t> overBlack(const std::function<const uint32_t*(int)>& row, int width, int height);

}  // namespace pnd
