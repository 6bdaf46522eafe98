/*
 * Pairs each layer kind's prefix with its own atomic counter; both arrays are indexed by the enum
 * value, so they must keep the macro list's order.
 */
#include "tessel/host/LayerNames.h"

#include <atomic>
#include <iterator>

namespace tessel {

namespace {

constexpr const char* kPrefixes[] = {
#define TESSEL_LAYER_NAME_PREFIX(kind, prefix) prefix,
    TESSEL_LAYER_NAME_PREFIXES(TESSEL_LAYER_NAME_PREFIX)
#undef TESSEL_LAYER_NAME_PREFIX
};

std::atomic<int64_t> gCounters[std::size(kPrefixes)];

}  // namespace

std::string nextDefaultLayerName(LayerNameKind kind) {
  const auto i = static_cast<size_t>(kind);
  return kPrefixes[i] + std::to_string(gCounters[i].fetch_add(1));
}

}  // namespace tessel
