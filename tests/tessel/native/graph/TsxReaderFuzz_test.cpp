// Bounded random damage to well-formed model files: every load either
// succeeds or fails with a message, and never reads outside the bytes
// (the sanitizer build checks that).  A loaded model is run once on a
// small input.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <random>

#include "DamagedFiles.h"

using namespace tessel;

namespace {

void mutate(std::vector<uint8_t>& b, std::mt19937& rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  static const int32_t interesting[] = {0, 1, -1, 2, 3, 4, 8, 24, 25, 255, 65536, INT_MAX, INT_MIN, -65536};
  switch (rng() % 5) {
    case 0:  // flip a byte
      if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    case 1: {  // overwrite an aligned int32 with a value that often matters
      if (b.size() < 8) break;
      const size_t at = 4 + 4 * pick((b.size() - 4) / 4);
      if (at + 4 > b.size()) break;
      const int32_t v = interesting[pick(std::size(interesting))];
      std::memcpy(&b[at], &v, 4);
      break;
    }
    case 2:  // cut the file
      b.resize(pick(b.size() + 1));
      break;
    case 3: {  // insert an int32
      const int32_t v = interesting[pick(std::size(interesting))];
      const size_t at = pick(b.size() + 1);
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), reinterpret_cast<const uint8_t*>(&v),
               reinterpret_cast<const uint8_t*>(&v) + 4);
      break;
    }
    default: {  // remove up to 8 bytes
      if (b.empty()) break;
      const size_t at = pick(b.size());
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
              b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + rng() % 8)));
    }
  }
}

}  // namespace

TEST(TsxReaderFuzz, DamagedFilesFailCleanly) {
  const std::vector<std::vector<uint8_t>> seeds = {
      graphtest::fixture("names.tsx"), graphtest::fixture("accumulate.tsx"),
      graphtest::fixture("deconv_depthwise.tsx"), graphtest::fixture("flags_1.tsx"),
      graphtest::fixture("info_maps_false.tsx"), graphtest::fixture("input_aspect.tsx")};
  std::mt19937 rng(15);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  graphtest::DamageCounts counts;
  int iterations = 0;
  testing::internal::CaptureStdout();
  for (; iterations < 4000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
    std::vector<uint8_t> bytes = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) mutate(bytes, rng);
    graphtest::loadAndRunOnce(bytes, Shape{16, 16, 3}, counts);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(iterations, 100);
  EXPECT_GT(counts.loaded, 0);
  RecordProperty("iterations", iterations);
  RecordProperty("runs", counts.ran);
}
