/*
 * Keeps one process-wide atomic count; relaxed order suffices because no other data is published
 * through it.
 */
#include "tessel/native/core/LiveTensors.h"

#include <atomic>

namespace tessel {

namespace {
std::atomic<int32_t> gLive{0};
}  // namespace

int32_t liveTensorCount() { return gLive.load(std::memory_order_relaxed); }

void detail::countTensor(int delta) { gLive.fetch_add(delta, std::memory_order_relaxed); }

}  // namespace tessel
