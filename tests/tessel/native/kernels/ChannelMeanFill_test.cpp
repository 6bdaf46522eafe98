// The mean of every group of channels, written over the whole group.
#include <gtest/gtest.h>

#include <vector>

#include "tessel/native/kernels/ChannelMeanFill.h"

namespace tessel {
namespace {

// Runs the group-mean kernel on small integer and half-float arrays, then compares what it wrote
// with expected arrays. The kernel takes a group count and a group length, so the calls divide the
// array size by n. Outputs start with a filler value, which exposes an element the kernel skipped.
TEST(ChannelMeanFill, GroupsOfIntegers) {
  const struct {
    std::vector<int16_t> src;
    int32_t n;
    std::vector<int16_t> expected;
  } s16Cases[] = {
      {{1, 2}, 2, {1, 1}},
      {{-1, -2}, 2, {-1, -1}},  // -3 / 2 truncates toward zero
      {{-7, 0, 5, 4, 4, 4}, 3, {0, 0, 0, 4, 4, 4}},
      {{-32768}, 1, {-32768}},
  };
  for (const auto& c : s16Cases) {
    std::vector<int16_t> dst(c.src.size(), 99);
    ChannelMeanFill<s16>::run(c.src.data(), dst.data(), static_cast<int64_t>(c.src.size()) / c.n, c.n);
    EXPECT_EQ(dst, c.expected);
  }

  // The sum is 196604, and 196604 / 3 = 65534.67 truncates to 65534. A 16-bit sum would have
  // wrapped.
  const std::vector<uint16_t> wide = {65535, 65535, 65534};
  std::vector<uint16_t> u16Out(3);
  ChannelMeanFill<u16>::run(wide.data(), u16Out.data(), 1, 3);
  EXPECT_EQ(u16Out, std::vector<uint16_t>(3, 65534));

  // Beyond 32768 values the 32-bit sum wraps (defined, not an overflow).
  const int32_t n = 70000;
  std::vector<int16_t> big(n, 32767), bigOut(n);
  ChannelMeanFill<s16>::run(big.data(), bigOut.data(), 1, n);
  // Multiplying as unsigned keeps the wrap defined here too: 70000 * 32767 = 2293690000 becomes
  // -2001277296, and dividing by 70000 gives -28589.
  const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(n) * 32767u);
  EXPECT_EQ(bigOut[n - 1], static_cast<int16_t>(wrapped / n));
}

TEST(ChannelMeanFill, GroupsOfHalves) {
  const struct {
    std::vector<uint16_t> src;
    int32_t n;
    std::vector<uint16_t> expected;
  } cases[] = {
      {{0x3C00, 0x4000}, 2, {0x3E00, 0x3E00}},              // [1, 2] -> 1.5
      {{0x0001}, 1, {0x0001}},                              // smallest subnormal kept
      {{0x3C00, 0x3C00, 0x4400, 0xC400}, 2, {0x3C00, 0x3C00, 0x0000, 0x0000}},  // [4, -4] -> 0
      {{0x7BFF, 0x7BFF}, 2, {0x7BFF, 0x7BFF}},             // summed in double: no overflow
  };
  for (const auto& c : cases) {
    std::vector<Half> src, dst(c.src.size(), Half{0xFFFF});
    for (uint16_t b : c.src) src.push_back(Half{b});
    ChannelMeanFill<f16>::run(src.data(), dst.data(), static_cast<int64_t>(src.size()) / c.n, c.n);
    // Bit patterns are compared, so a zero of the wrong sign or a flushed subnormal fails.
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i].bits, c.expected[i]) << i;
  }
}

}  // namespace
}  // namespace tessel
