#pragma once
#include <cstdint>
#include <vector>

namespace projectbench {
// The synthetic photograph as 32-bit ARGB pixels.
std::vector<uint32_t> photoPixels(int w, int h);
}  // namespace projectbench
