// The halving benchmarks' 4000 x 3000 photograph of opaque 32-bit pixels:
// the kit benchmarks' photograph-like picture, read row by row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/platform/nme/BenchPhoto.h"

namespace halvingbench {

inline const nme::BitmapData& photo() { return *nmebench::photo(); }
inline const uint32_t* photoRow(int y) { return photo().argbRow(y); }
// Bytes from one row to the next.
inline size_t photoStride() {
  return size_t(reinterpret_cast<const char*>(photoRow(1)) - reinterpret_cast<const char*>(photoRow(0)));
}

}  // namespace halvingbench
