#include "tessel/native/graph/WorkerRanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tessel/native/graph/ClaimBands.h"

using namespace tessel;

namespace {

struct Band {
  int32_t first, size;
};

int32_t rangeStart(int32_t units, int32_t workers, int32_t w) {
  return static_cast<int32_t>(int64_t{units} * w / workers);
}

}  // namespace

// Each worker's first band is the front of its own range, sized by the
// band rule as if every range had as many left; one worker then drains
// the rest from the others' backs; every unit comes once, then none.
TEST(WorkerRanges, OwnRangeFirstThenTheOthersBacks) {
  struct Case {
    int32_t units, workers;
  };
  for (const Case c : {Case{512, 2}, Case{513, 3}, Case{1000, 4}, Case{7, 4}, Case{1, 2}, Case{0, 2}, Case{100, 1},
                       Case{64, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.units << " units, " << c.workers << " workers");
    WorkerRanges ranges;
    ranges.reset(c.units, c.workers);
    std::vector<int32_t> times(static_cast<size_t>(c.units), 0);
    auto take = [&](const Band& b) {
      ASSERT_GE(b.first, 0);
      ASSERT_GE(b.size, 1);
      ASSERT_LE(b.first + b.size, c.units);
      for (int32_t u = b.first; u < b.first + b.size; ++u) ++times[static_cast<size_t>(u)];
    };
    for (int32_t w = 0; w < c.workers; ++w) {
      const int32_t start = rangeStart(c.units, c.workers, w), end = rangeStart(c.units, c.workers, w + 1);
      if (start == end) continue;  // an empty range: its claim would take from another's back
      Band b{};
      ASSERT_TRUE(ranges.claim(w, b.first, b.size));
      EXPECT_EQ(b.first, start) << "worker " << w;
      EXPECT_EQ(b.size, std::min(end - start, claimBandSize(int64_t{end - start} * c.workers, c.units, c.workers)))
          << "worker " << w;
      take(b);
    }
    // Worker 0 alone: the rest of its range in rising bands, then bands
    // from the others' backs, each ending where the one before began.
    std::vector<int32_t> backEnd(static_cast<size_t>(c.workers));
    for (int32_t w = 0; w < c.workers; ++w) backEnd[static_cast<size_t>(w)] = rangeStart(c.units, c.workers, w + 1);
    int32_t ownNext = -1;
    for (Band b{}; ranges.claim(0, b.first, b.size);) {
      take(b);
      const int32_t ownEnd = rangeStart(c.units, c.workers, 1);
      if (b.first < ownEnd) {
        EXPECT_GT(b.first, ownNext) << "own bands rise";
        ownNext = b.first;
        continue;
      }
      const auto w = static_cast<size_t>(
          std::upper_bound(backEnd.begin(), backEnd.end(), b.first) - backEnd.begin());
      ASSERT_LT(w, backEnd.size());
      EXPECT_EQ(b.first + b.size, backEnd[w]) << "a band from the back of range " << w;
      backEnd[w] = b.first;
    }
    EXPECT_EQ(times, std::vector<int32_t>(static_cast<size_t>(c.units), 1));
    for (int32_t w = -1; w <= c.workers; ++w) {
      Band b{};
      EXPECT_FALSE(ranges.claim(w, b.first, b.size)) << "worker " << w;
    }
  }
}

// A thief takes from the range with the most left; an index that has no
// range of its own only steals; a new reset splits the units afresh.
TEST(WorkerRanges, StealsFromTheFullestAndResetsAnew) {
  WorkerRanges ranges;
  ranges.reset(300, 3);  // ranges 0-99, 100-199, 200-299
  Band b{};
  ASSERT_TRUE(ranges.claim(1, b.first, b.size));
  EXPECT_EQ(b.first, 100);
  // Range 0 and 2 are fullest at 100; range 0 comes first.
  ASSERT_TRUE(ranges.claim(7, b.first, b.size));
  EXPECT_EQ(b.first + b.size, 100);
  EXPECT_EQ(b.size, claimBandSize(100, 300, 3));
  ASSERT_TRUE(ranges.claim(-1, b.first, b.size));
  EXPECT_EQ(b.first + b.size, 300);

  ranges.reset(10, 2);
  ASSERT_TRUE(ranges.claim(1, b.first, b.size));
  EXPECT_EQ(b.first, 5);
  ranges.reset(10, 5);  // more workers than before: ranges of two
  for (int32_t w = 0; w < 5; ++w) {
    ASSERT_TRUE(ranges.claim(w, b.first, b.size));
    EXPECT_EQ(b.first, 2 * w);
    EXPECT_EQ(b.size, 1);
  }
}
