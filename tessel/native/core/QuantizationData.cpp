#include "tessel/native/core/QuantizationData.h"

#include <cmath>
#include <stdexcept>

namespace tessel {

QuantizationData::QuantizationData(std::vector<float> mins, std::vector<float> maxs)
    : RefCountBase(RefQuantizationData), minimums(std::move(mins)), maximums(std::move(maxs)) {
  const size_t n = maximums.size();
  if (minimums.size() < n) throw std::logic_error("QuantizationData - fewer minimums than maximums");
  step.resize(n);
  inverseStep.resize(n);
  offset.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const float mn = minimums[i];
    const float lo = mn > 0.0f ? 0.0f : mn;  // a NaN passes through
    if (!(lo == 0.0f)) allMinimumsZero = 0;
    const float mx = maximums[i];
    const float top = mx < 0.0001f ? 0.0001f : mx;  // a NaN passes through
    const float range = top - lo;
    step[i] = range / 255.0f;
    inverseStep[i] = 255.0f / range;
    const float scaled = -lo * inverseStep[i];
    // Rounded half away from zero, then truncated to 32 bits; values that do
    // not fit (only for non-finite inputs) become 0.
    const float rounded = std::round(scaled);
    const int32_t zeroPoint =
        (rounded >= -2147483648.0f && rounded < 2147483648.0f) ? static_cast<int32_t>(rounded) : 0;
    offset[i] = -static_cast<float>(zeroPoint) * step[i];
  }
}

}  // namespace tessel
