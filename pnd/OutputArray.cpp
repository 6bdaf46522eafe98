/*
 * Builds the flat float map of a network output and refuses impossible sizes. Both constructors
 * take the required value count from the same check, one to allocate zeros and the other to test
 * the values handed in.
 */
#include "pnd/OutputArray.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace pnd {

namespace {

size_t valueCount(int width, int height, int channels) {
  if (width < 0 || height < 0 || channels < 0) throw std::invalid_argument("OutputArray - negative size");
  const uint64_t n = uint64_t(width) * uint64_t(height) * uint64_t(channels);
  if (n > uint64_t(std::numeric_limits<int32_t>::max())) throw std::invalid_argument("OutputArray - too many values");
  return size_t(n);
}

}  // namespace

OutputArray::OutputArray(int width, int height, int channels)
    : data(valueCount(width, height, channels), 0.0f), width(width), height(height), channels(channels) {}

OutputArray::OutputArray(int width, int height, int channels, std::vector<float> values)
    : data(std::move(values)), width(width), height(height), channels(channels) {
  // Tests the moved-in data, so the passed vector is used up even when this throws. Surplus values
  // are accepted and kept.
  if (data.size() < valueCount(width, height, channels))
    throw std::invalid_argument("OutputArray - data shorter than " + toString());
}

std::string OutputArray::toString() const {
  return "OutputArray(" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(channels) + ")";
}

}  // namespace pnd
