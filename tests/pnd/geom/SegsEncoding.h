#pragma once
// The test side's own ".segs" writing: little-endian fields and the runs of a
// mask, so that files can be made from masks and masks read back compared
// byte for byte with the file they came from.

#include <cstdint>
#include <vector>

namespace segstest {

using Bytes = std::vector<uint8_t>;

// Appends v as size little-endian bytes.
inline void putLittleEndian(Bytes& out, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The runs of a mask as the file holds them: background first, alternating,
// each stretch longer than a field split as field maximum, 0, rest.
inline std::vector<uint64_t> runsOfMask(const Bytes& mask, int size) {
  const uint64_t fieldMax = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0x7FFFFFFF;
  std::vector<uint64_t> stretches;
  bool on = false;
  uint64_t n = 0;
  for (uint8_t b : mask) {
    if ((b != 0) != on) stretches.push_back(n), n = 0, on = !on;
    ++n;
  }
  stretches.push_back(n);
  std::vector<uint64_t> runs;
  for (uint64_t s : stretches) {
    for (; s > fieldMax; s -= fieldMax) runs.insert(runs.end(), {fieldMax, 0});
    runs.push_back(s);
  }
  return runs;
}

}  // namespace segstest
