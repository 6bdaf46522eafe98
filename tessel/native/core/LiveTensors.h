// The number of native tensors alive in the process: tests check with it
// that every handle gives its reference back.
#pragma once

#include <cstdint>

namespace tessel {

int32_t liveTensorCount();

namespace detail {
void countTensor(int delta);
}  // namespace detail

}  // namespace tessel
