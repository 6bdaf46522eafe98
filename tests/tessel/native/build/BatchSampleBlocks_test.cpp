// The pixel blocks of the builder's AVX2 rows, read back from the tables:
// every kept element's control picks its own sample (and, bilinear, the
// right neighbour's byte where it is taken, the fraction being 0 where it
// is not), and no block reads past the reach that decides whether a row may
// run its wide reads.
#include <gtest/gtest.h>

#include <cstdint>

#include "tessel/native/build/BatchSampleTables.h"

namespace tessel {
namespace {

struct SampleBlocksCase {
  const char* name;
  int32_t srcCols;
  int64_t cols;
  double x0, step;  // x of the first pixel and per column
};

const SampleBlocksCase kSampleBlocksCases[] = {
    {"reduction of 4032 to 512, odd width", 4032, 511, 4.0, 7.875},
    {"reduction of 4032 to 1024, odd width", 4032, 1023, 2.0, 3.9375},
    {"last column read with a fraction, then past it", 301, 29, 280.3, 1.0},
    {"left of the source", 301, 45, -19.0, 2.1},
    {"fit up", 7, 23, 0.15, 0.3},
};

TEST(BatchSampleBlocks, ControlsPickEachElementsBytesWithinTheReach) {
  struct Layout {
    int64_t n, srcCh;
  };
  for (const SampleBlocksCase& c : kSampleBlocksCases)
    for (const Layout& l : {Layout{3, 3}, Layout{3, 4}, Layout{3, 5}, Layout{4, 4}})
      for (const bool linear : {false, true})
        for (const bool clamp : {false, true}) {
          // Bilinear blocks need the packed fractions, three source channels.
          if (linear && l.srcCh != 3) continue;
          SCOPED_TRACE(::testing::Message() << c.name << ", " << l.n << " of " << l.srcCh << " channels, linear "
                                            << linear << " clamp " << clamp);
          ASSERT_TRUE(sampleBlocksApply(l.n, l.srcCh));
          const SampleGeometry g{c.srcCols, 1, l.srcCh, c.srcCols * l.srcCh, l.n, linear, clamp, linear, 4};
          RowSampleTables t;
          const int64_t count = c.cols * l.n;
          fillRowSampleTables(t, g, c.cols, c.x0, 0.0, c.step, 0.0, false);
          fillSampleBlocks(t, count, l.n, l.srcCh, linear);
          for (int64_t j = 0; j + 8 <= count; ++j) {
            const size_t w = static_cast<size_t>(j / 8), e = static_cast<size_t>(j % 8);
            const int32_t* block = &t.blocks[w * kBlockPixels];
            for (int q = 0; q < kBlockPixels; ++q) ASSERT_LE(int64_t{block[q]} + 8, t.reach) << "group " << w;
            if (!t.keep[static_cast<size_t>(j)]) continue;
            // The byte a control picks: its register's pair of blocks, the
            // block by bit 3, the byte within it by the low three bits.
            const auto picked = [&](size_t slot) -> int64_t {
              for (size_t half = 0; half < 2; ++half) {
                const uint8_t k = t.controls[w * 32 + half * 16 + slot];
                if (k & 0x80) continue;
                return int64_t{block[2 * half + k / 8]} + k % 8;
              }
              return -1;
            };
            ASSERT_EQ(picked(e), t.first[static_cast<size_t>(j)]) << "element " << j;
            if (!linear) continue;
            if (t.right[static_cast<size_t>(j)] != 0) {
              EXPECT_EQ(picked(8 + e), t.first[static_cast<size_t>(j)] + l.srcCh) << "element " << j;
            } else {
              EXPECT_EQ(t.fx[static_cast<size_t>(j)], 0.0) << "element " << j;
            }
          }
        }
}

}  // namespace
}  // namespace tessel
