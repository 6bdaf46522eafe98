#include "tessel/native/layers/VectorLevel.h"

#include <atomic>

#include "tessel/native/core/ProcessorFeatures.h"

namespace tessel {

namespace {
std::atomic<int32_t> gCap{static_cast<int32_t>(VectorLevel::Avx)};

VectorLevel processorLevel() {
#if defined(__x86_64__)
  // Asked at every call (two loads), so a feature mask set later counts.
  return cpuHasAvx() ? VectorLevel::Avx : VectorLevel::Sse;
#else
  return VectorLevel::Scalar;
#endif
}
}  // namespace

VectorLevel vectorLevel() {
  const int32_t best = static_cast<int32_t>(processorLevel());
  const int32_t cap = gCap.load(std::memory_order_relaxed);
  return static_cast<VectorLevel>(best < cap ? best : cap);
}

VectorLevel setVectorLevelCap(VectorLevel cap) {
  return static_cast<VectorLevel>(gCap.exchange(static_cast<int32_t>(cap)));
}

}  // namespace tessel
