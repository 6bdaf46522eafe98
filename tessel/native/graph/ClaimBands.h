// The size of one claim of a banded parallel run (Layer::runParallelBands,
// and from a worker's own range, Layer::runParallelRanges).
// Large bands keep a worker on neighbouring rows and touch the shared
// counter rarely; small ones let the workers finish together, and a worker
// the system stops for a while holds back only a little.  So a claim takes
// an eighth per worker of what is left, never more than a 32nd per worker
// of the whole run (eight rows of 512 for two workers) and at least one
// unit.
#pragma once

#include <cstdint>

namespace tessel {

inline int32_t claimBandSize(int64_t left, int64_t units, int32_t workers) {
  const int64_t w = workers < 1 ? 1 : workers;
  const int64_t cap = units / (32 * w);
  int64_t size = left / (8 * w);
  if (size > cap) size = cap;
  return size < 1 ? 1 : static_cast<int32_t>(size);
}

}  // namespace tessel
