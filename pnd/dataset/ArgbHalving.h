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

}  // namespace pnd
