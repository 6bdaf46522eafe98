/*
 * Runs the change detector on pairs of small frames and checks what it leaves behind: the level,
 * the histogram of differences and the threshold. runUpdate takes the reference, an optional mask
 * and the current frame, in that order, and its results are read through getters afterwards. The
 * threshold carries over from run to run and moves by at most one step each time, so tests set it
 * first and use a new detector wherever runs must not influence each other. Results must not
 * depend on the worker count or on the memory layout of the frames.
 */
#include "tessel/native/layers/ChangeDetector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FrameTestSupport.h"
#include "LayerTestSupport.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;

namespace {

// The seed fixes the bytes, so repeated test runs see the same frames.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng() & 0xff);
  return v;
}

Ref<ChangeDetector> detector(int32_t threshold = 10) {
  testhost::connectInProcess();
  Ref<ChangeDetector> d(ChangeDetector::create());
  d->setThreshold(threshold);
  return d;
}

// A mask of H rows whose top half is 0 and bottom half 255: with H = 6
// every row has rows three above and below (clamped) on both sides.
std::vector<uint8_t> halfMask(int64_t H, int64_t W) {
  std::vector<uint8_t> m(static_cast<size_t>(H * W), 0);
  for (int64_t i = H / 2 * W; i < H * W; ++i) m[static_cast<size_t>(i)] = 255;
  return m;
}

}  // namespace

TEST(ChangeDetector, LevelCountsChangedPixelsWithEdgesOfTheMaskCountingFour) {
  const int64_t H = 6, W = 10;
  const size_t n = static_cast<size_t>(H * W * 3);
  const std::vector<uint8_t> frame = randomBytes(n, 1);
  std::vector<uint8_t> moved = frame;
  // The addition wraps at 256, but the difference stays large: 50 becomes 150, 100 away, and 200
  // becomes 44, 156 away. Both are far above the threshold of 10.
  for (uint8_t& b : moved) b = static_cast<uint8_t>(b + 100);
  // Columns 5 .. 9 foreground: the horizontal test finds an edge at x = 3 .. 6
  // only (it is not made nearer the sides).
  std::vector<uint8_t> stripes(static_cast<size_t>(H * W), 0);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 5; x < W; ++x) stripes[static_cast<size_t>(y * W + x)] = 255;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* current;
    std::vector<uint8_t> mask;  // empty: none
    double level;
  };
  // A changed pixel weighs 1, or 4 near a mask edge, and the sum is divided by the pixel count, so
  // the level can exceed 1. In the stripes case each row of 10 has four pixels of weight 4 and six
  // of weight 1, hence 22 / 10 = 2.2. A flat mask has no edge and gives the same level as no mask.
  const Case cases[] = {
      {"identical", &frame, {}, 0.0},
      {"identical with mask", &frame, halfMask(H, W), 0.0},
      {"all changed", &moved, {}, 1.0},
      {"all changed, all near an edge", &moved, halfMask(H, W), 4.0},
      {"all changed, vertical edge", &moved, stripes, (4 * 4 + 6) / 10.0},
      {"all changed, flat mask", &moved, std::vector<uint8_t>(static_cast<size_t>(H * W), 255), 1.0},
  };
  for (const Case& c : cases) {
    for (int32_t workers : frametest::kWorkerCounts) {
      Ref<ChangeDetector> d = detector();
      d->setWorkerPool(frametest::poolOf(workers));
      Ref<Tensor> mask = c.mask.empty() ? nullptr : tensorOf<uint8_t>({H, W, 1}, c.mask);
      EXPECT_EQ(d->runUpdate(tensorOf<uint8_t>({H, W, 3}, frame), mask, tensorOf<uint8_t>({H, W, 3}, *c.current)),
                nullptr);
      EXPECT_DOUBLE_EQ(d->getLevel(), c.level) << c.name << " workers " << workers;
    }
  }
}

TEST(ChangeDetector, ThresholdFollowsTheUpperQuarterOfTheDifferencesByOneARun) {
  const int64_t H = 4, W = 4;
  const std::vector<uint8_t> frame = randomBytes(H * W * 3, 2);
  struct Case {
    int32_t before, after;
  };
  // Identical frames: every pixel in bin 0, so b = 10.
  for (const Case& c : {Case{10, 10}, Case{13, 12}, Case{12, 12}, Case{8, 8}, Case{7, 8}}) {
    Ref<ChangeDetector> d = detector(c.before);
    d->runUpdate(tensorOf<uint8_t>({H, W, 3}, frame), nullptr, tensorOf<uint8_t>({H, W, 3}, frame));
    EXPECT_EQ(d->threshold(), c.after) << c.before;
    EXPECT_EQ(d->getCountdown(), static_cast<double>(c.after));
    EXPECT_EQ(d->histogram()[0], H * W);
  }
  // Differences of 40 everywhere: the threshold climbs towards 50, one a run.
  std::vector<uint8_t> moved = frame;
  // Changes channel 1, the one compared by default, and picks the direction by size so that no
  // byte wraps and each difference is exactly 40.
  for (size_t i = 1; i < moved.size(); i += 3) moved[i] = static_cast<uint8_t>(moved[i] < 128 ? moved[i] + 40 : moved[i] - 40);
  Ref<ChangeDetector> d = detector();
  for (int32_t run = 1; run <= 45; ++run) {
    d->runUpdate(tensorOf<uint8_t>({H, W, 3}, frame), nullptr, tensorOf<uint8_t>({H, W, 3}, moved));
    // Starting at 10, the threshold reaches 48 on run 38 and stays there, within 2 of its target
    // of 50.
    EXPECT_EQ(d->threshold(), std::min(10 + run, 48));
  }
  // Still one frame's worth of pixels after 45 runs, so the histogram is rebuilt by each run and
  // not accumulated.
  EXPECT_EQ(d->histogram()[40], H * W);
}

TEST(ChangeDetector, FloatDifferencesAreTruncatedAndLargeOnesLandInTheTopBin) {
  const std::vector<float> reference(12, 0.0f);
  // Channel 1 of the four pixels is 300, 10.9, NaN and -1e30. Three of them land in bin 255, and
  // 10.9 is cut to 10, which does not count as a change at threshold 10; hence the level of 0.75.
  const std::vector<float> frame{0, 300, 0, 0, 10.9f, 0, 0, NAN, 0, 0, -1e30f, 0};
  Ref<ChangeDetector> d = detector();
  d->runUpdate(tensorOf<float>({2, 2, 3}, reference), nullptr, tensorOf<float>({2, 2, 3}, frame));
  EXPECT_EQ(d->histogram()[255], 3);
  EXPECT_EQ(d->histogram()[10], 1);
  EXPECT_DOUBLE_EQ(d->getLevel(), 0.75);
}

TEST(ChangeDetector, ModeTwoComparesChannelZeroOthersChannelOne) {
  std::vector<uint8_t> frame(12, 50), moved = frame;
  // Moves channel 0 alone by 150, so a mode that compares channel 1 sees identical frames.
  for (size_t i = 0; i < moved.size(); i += 3) moved[i] = 200;
  for (int32_t mode : {0, 1, 2, 3}) {
    Ref<ChangeDetector> d = detector();
    EXPECT_TRUE(d->setMode(mode));
    d->runUpdate(tensorOf<uint8_t>({2, 2, 3}, frame), nullptr, tensorOf<uint8_t>({2, 2, 3}, moved));
    EXPECT_EQ(d->getLevel(), mode == 2 ? 1.0 : 0.0) << mode;
  }
}

TEST(ChangeDetector, ResetOptionAndWorkerCountsAgree) {
  Ref<ChangeDetector> d = detector(20);
  // The capitalised name leaves the threshold at 20, while the lower-case one restores 10 even
  // though its value is 0.
  d->setOption("Reset", 1);
  EXPECT_EQ(d->threshold(), 20);
  d->setOption("reset", 0);
  EXPECT_EQ(d->threshold(), 10);

  const int64_t H = 23, W = 17;
  const std::vector<uint8_t> a = randomBytes(H * W * 3, 3), b = randomBytes(H * W * 3, 4);
  const std::vector<uint8_t> mask = randomBytes(H * W, 5);
  std::vector<double> levels;
  std::vector<std::array<int64_t, 256>> histograms;
  for (int32_t workers : frametest::kWorkerCounts) {
    Ref<ChangeDetector> w = detector();
    w->setWorkerPool(frametest::poolOf(workers));
    // Three runs let the threshold climb from 10 to 13, so an error in one run's histogram could
    // also show in the next run's level.
    for (int run = 0; run < 3; ++run)
      w->runUpdate(tensorOf<uint8_t>({H, W, 3}, a), tensorOf<uint8_t>({H, W, 1}, mask), tensorOf<uint8_t>({H, W, 3}, b));
    levels.push_back(w->getLevel());
    histograms.push_back(w->histogram());
    EXPECT_EQ(w->threshold(), 13);
  }
  // Each pixel falls into exactly one bin, whatever the mask says.
  int64_t total = 0;
  for (int64_t c : histograms[0]) total += c;
  EXPECT_EQ(total, H * W);
  // The fixed indices need kWorkerCounts to hold at least three entries.
  EXPECT_EQ(levels[1], levels[0]);
  EXPECT_EQ(levels[2], levels[0]);
  EXPECT_EQ(histograms[1], histograms[0]);
  EXPECT_EQ(histograms[2], histograms[0]);
}

TEST(ChangeDetector, ChannelsFirstFramesGiveTheLevelOfChannelsLast) {
  const int64_t H = 9, W = 8;
  const std::vector<uint8_t> a = randomBytes(H * W * 3, 6), b = randomBytes(H * W * 3, 7);
  const std::vector<uint8_t> mask = randomBytes(H * W, 8);
  Ref<ChangeDetector> last = detector();
  last->runUpdate(tensorOf<uint8_t>({H, W, 3}, a), tensorOf<uint8_t>({H, W, 1}, mask), tensorOf<uint8_t>({H, W, 3}, b));

  // keep owns the accelerator for the whole test, while the raw pointer gives access to the fake's
  // own type.
  auto* acc = new graphtest::FakeAccelerator;
  Ref<Accelerator> keep(acc);
  for (bool referenceOnAccelerator : {true, false}) {
    Ref<Tensor> f = frametest::channelsFirstOnAccelerator(*acc, {H, W, 3}, b);
    f->cpuRead(LayoutNchw);  // the frame's CPU copy current and channels-first
    // The reference either waits on the back end channels-first or is
    // current on the processor channels-last: fetched converted both ways.
    Ref<Tensor> r = referenceOnAccelerator ? frametest::channelsFirstOnAccelerator(*acc, {H, W, 3}, a)
                                           : tensorOf<uint8_t>({H, W, 3}, a);
    Ref<ChangeDetector> first = detector();
    first->runUpdate(r, tensorOf<uint8_t>({H, W, 1}, mask), f);
    // Compared exactly, not within a tolerance: a layout must not change which bytes are paired.
    EXPECT_EQ(first->getLevel(), last->getLevel()) << referenceOnAccelerator;
    EXPECT_EQ(first->histogram(), last->histogram());
  }
}

TEST(ChangeDetector, RefusesBadInputsBeforeAnyPixel) {
  Ref<Tensor> frame = tensorOf<uint8_t>({2, 3, 3}, std::vector<uint8_t>(18, 1));
  struct Case {
    Ref<Tensor> reference, mask, frame;
    const char* message;
  };
  // The entries are reference, mask and frame. They cover a mask of the wrong type, frames
  // differing in channels, in height and width or in type, a null reference, and a mask of the
  // wrong size.
  const Case cases[] = {
      {frame, tensorOf<float>({2, 3, 1}, std::vector<float>(6, 0)), frame, "ChangeDetector - expected u8 alpha"},
      {frame, nullptr, tensorOf<uint8_t>({2, 3, 4}, std::vector<uint8_t>(24, 1)), "ChangeDetector - frame size mismatch"},
      {tensorOf<uint8_t>({3, 2, 3}, std::vector<uint8_t>(18, 1)), nullptr, frame, "ChangeDetector - frame size mismatch"},
      {tensorOf<float>({2, 3, 3}, std::vector<float>(18, 1)), nullptr, frame, "ChangeDetector - frame size mismatch"},
      {nullptr, nullptr, frame, "ChangeDetector - frame size mismatch"},
      {frame, tensorOf<uint8_t>({5, 1}, std::vector<uint8_t>(5, 0)), frame, "ChangeDetector - mask size mismatch"},
  };
  for (const Case& c : cases) {
    Ref<ChangeDetector> d = detector(17);
    EXPECT_EQ(failureOf([&] { d->runUpdate(c.reference, c.mask, c.frame); }), c.message);
    // A refused call must leave the detector as it was: the threshold keeps its 17 and the level
    // the 100.0 it has before a completed run.
    EXPECT_EQ(d->threshold(), 17);
    EXPECT_EQ(d->getLevel(), 100.0);
  }
  EXPECT_EQ(detector()->getName(), "ChangeDetector");
}
