/*
 * Supplies colours by index, from a fixed table or by arithmetic, and by name, from a checksum, so
 * the same input gives the same colour in every run.
 */
#include "pnd/geom/CMap.h"

#include <zlib.h>

namespace pnd {

const std::array<uint32_t, 7> CMap::graphCols = {0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                                 0x0000FF, 0xFFFF00, 0xFFFFFF};

std::vector<uint32_t> CMap::randPalette(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) {
    uint32_t k = uint32_t(i);
    // The multipliers are odd, so each channel passes through all 256 values before repeating.
    // Colour 3 is (303, 321, 363) mod 256 = (47, 65, 107), or 0x2F416B.
    out.push_back((((101 * k) % 256) << 16) | (((107 * k) % 256) << 8) | ((121 * k) % 256));
  }
  return out;
}

const std::vector<uint32_t>& CMap::getDefault32Bit() {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(viridis.begin(), viridis.end());
    for (auto& c : t) c |= 0xFF000000u;
    return t;
  }();
  return table;
}

uint32_t CMap::name2Col(std::string_view name) {
  // zlib takes lengths as uInt: feed long names in pieces.
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(name.data());
  for (size_t left = name.size(); left;) {
    uInt n = left > 0x40000000 ? 0x40000000 : uInt(left);
    // The running crc is passed back in, so the pieces give the same result as one call over the
    // whole name.
    crc = crc32(crc, p, n);
    p += n;
    left -= n;
  }
  // The alpha byte overwrites the top 8 bits of the CRC; names that differ only there share a
  // colour.
  return uint32_t(crc) | 0xFF000000u;
}

std::vector<uint32_t> CMap::paletteFromName(const std::vector<std::string>& names) {
  std::vector<uint32_t> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(name2Col(n));
  return out;
}

}  // namespace pnd
