#include "tessel/native/layers/BackgroundFill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BackgroundReference.h"
#include "FrameTestSupport.h"
#include "LayerTestSupport.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;

namespace {

struct Member {
  bool reverse, planar, isFloat;
  std::string name() const {
    return std::string(reverse ? "reversed" : "unchanged") + (planar ? " planar" : " interleaved") +
           (isFloat ? " Float32" : " UInt8");
  }
};

const Member kMembers[] = {{true, true, false},  {true, true, true},  {true, false, false},  {true, false, true},
                           {false, true, false}, {false, true, true}, {false, false, false}, {false, false, true}};

// One member driven with interleaved frames in the frame's channel order;
// frames of channels-first members are handed over channels-first.
struct Fill {
  Member member;
  int32_t W, H;
  Ref<BackgroundFill> layer;
  Fill(const Member& m, int32_t w, int32_t h, int32_t mode = 0) : member(m), W(w), H(h) {
    testhost::connectInProcess();
    layer = BackgroundFill::create(w, h, m.planar ? w : 3 * w, m.reverse ? 1 : 3, m.planar, m.isFloat, mode);
  }
  Ref<Tensor> frameTensor(const std::vector<float>& v) const {
    const std::vector<float> ordered = member.planar ? frametest::planesOf(v, v.size() / 3) : v;
    Ref<Tensor> t(new Tensor(member.isFloat ? TensorType::f32 : TensorType::u8, Shape{H, W, 3}));
    const uint8_t layout = member.planar ? LayoutNchw : LayoutNhwc;
    if (member.isFloat) {
      std::memcpy(t->cpuWrite(layout), ordered.data(), ordered.size() * sizeof(float));
    } else {
      uint8_t* b = t->cpuWrite<uint8_t>(layout);
      for (size_t i = 0; i < ordered.size(); ++i) b[i] = static_cast<uint8_t>(ordered[i]);
    }
    return t;
  }
  void run(const std::vector<float>& frame, const std::vector<uint8_t>& mask, int32_t mW = -1, int32_t mH = -1) {
    if (mW < 0) mW = W, mH = H;
    layer->runPair(frameTensor(frame), nullptr, tensorOf<uint8_t>({mH, mW}, mask));
  }
  // Background channel k of pixel i.
  float background(size_t i, int k) const {
    const Tensor& b = *layer->background();
    const uint8_t layout = member.planar ? LayoutNchw : LayoutNhwc;
    const size_t at = member.planar ? static_cast<size_t>(k) * static_cast<size_t>(W * H) + i : 3 * i + static_cast<size_t>(k);
    return member.isFloat ? b.cpuRead<float>(layout)[at] : b.cpuRead<uint8_t>(layout)[at];
  }
  std::vector<float> backgroundValues() const {
    std::vector<float> v;
    for (size_t i = 0; i < static_cast<size_t>(W * H); ++i)
      for (int k = 0; k < 3; ++k) v.push_back(background(i, k));
    return v;
  }
  PixelState state(size_t i) const { return layer->state()->cpuRead<PixelState>()[i]; }
};

std::vector<float> uniform(size_t pixels, std::vector<float> pixel) {
  std::vector<float> v;
  for (size_t i = 0; i < pixels; ++i) v.insert(v.end(), pixel.begin(), pixel.end());
  return v;
}

}  // namespace

TEST(BackgroundFill, FirstRunCopiesBackgroundPixelsAndPaintsTheRestGrey) {
  for (const Member& m : kMembers) {
    Fill f(m, 4, 2);
    f.run(uniform(8, {10, 20, 30}), {0, 0, 9, 0, 0, 0, 0, 9});
    for (size_t i = 0; i < 8; ++i) {
      const bool fg = i == 2 || i == 7;
      EXPECT_EQ(f.background(i, 0), fg ? 128 : m.reverse ? 30 : 10) << m.name();
      EXPECT_EQ(f.background(i, 1), fg ? 128 : 20);
      EXPECT_EQ(f.background(i, 2), fg ? 128 : m.reverse ? 10 : 30);
      EXPECT_EQ(f.state(i).count, 0);
    }
    EXPECT_EQ(f.layer->getLevel(), 0.0);
    EXPECT_FALSE(f.layer->fillAll());
  }
}

TEST(BackgroundFill, StaticSceneGainsConfidenceAndSmallMovesAreFollowed) {
  for (const Member& m : kMembers) {
    Fill f(m, 3, 3);
    const std::vector<uint8_t> mask(9, 0);
    f.run(uniform(9, {50, 100, 150}), mask);
    for (int run = 1; run <= 25; ++run) {
      f.run(uniform(9, {50, 100, 150}), mask);
      EXPECT_EQ(f.state(4).count, std::min(run, 20)) << m.name();
    }
    // Moves of 2 or less leave the estimate; 3 to 10 are taken at once.
    f.run(uniform(9, {52, 102, 148}), mask);
    EXPECT_EQ(f.background(4, 1), 100) << m.name();
    EXPECT_EQ(f.state(4).value, 100);
    f.run(uniform(9, {60, 110, 140}), mask);
    EXPECT_EQ(f.background(4, 1), 110) << m.name();
    EXPECT_EQ(f.background(4, 0), m.reverse ? 140 : 60);
    EXPECT_EQ(f.state(4).value, 110);
    EXPECT_EQ(f.layer->getLevel(), 0.0);
  }
}

TEST(BackgroundFill, LastingJumpTakesOverWhenItsCountExceedsTheConfidence) {
  for (const Member& m : kMembers) {
    // A 9 x 9 background scene whose centre pixel jumps by 50 and stays.
    Fill f(m, 9, 9);
    const std::vector<uint8_t> mask(81, 0);
    std::vector<float> scene = uniform(81, {40, 40, 40});
    for (int run = 0; run < 22; ++run) f.run(scene, mask);
    ASSERT_EQ(f.state(40).count, 20);
    scene[40 * 3 + 1] = 90;
    for (int run = 1; run <= 21; ++run) {
      f.run(scene, mask);
      if (run == 1) {
        EXPECT_EQ(f.state(40).candidateCount, 1) << m.name();
      }
      EXPECT_EQ(f.background(40, 1), run < 21 ? 40 : 90) << m.name() << " run " << run;
    }
    EXPECT_EQ(f.state(40).value, 90);
    EXPECT_EQ(f.state(40).count, 21);
    EXPECT_EQ(f.state(40).candidate, 40);
    EXPECT_EQ(f.state(40).candidateCount, 20);
  }
}

TEST(BackgroundFill, HalfTheSceneChangingResetsUnlessForced) {
  for (const Member& m : kMembers) {
    for (bool forced : {false, true}) {
      Fill f(m, 4, 4);
      if (forced) f.layer->setOption("forceBg", 1);
      std::vector<uint8_t> mask(16, 0);
      mask[0] = 255;
      f.run(uniform(16, {10, 10, 10}), mask);  // fill run: the pixel under the mask copied only when forced
      EXPECT_EQ(f.background(0, 1), forced ? 10 : 128) << m.name();
      f.run(uniform(16, {10, 10, 10}), mask);
      f.run(uniform(16, {90, 90, 90}), mask);  // 15 of 16 pixels change
      EXPECT_TRUE(f.layer->fillAll());
      if (!forced) {
        EXPECT_EQ(f.layer->getLevel(), 1.0);
        EXPECT_EQ(f.backgroundValues(), std::vector<float>(48, 0)) << m.name();
        EXPECT_EQ(f.state(5).count, 0);
      } else {
        EXPECT_EQ(f.background(5, 1), 10) << m.name();
      }
      // The next run fills: forced, it copies the whole frame whatever the mask.
      f.run(uniform(16, {90, 90, 90}), std::vector<uint8_t>(16, 255));
      EXPECT_EQ(f.background(5, 1), forced ? 90 : 128) << m.name();
      EXPECT_EQ(f.layer->forceBackground(), forced);
      EXPECT_FALSE(f.layer->fillAll());
    }
  }
  Fill other(kMembers[0], 2, 2);
  other.layer->setOption("forcebg", 1);
  EXPECT_FALSE(other.layer->forceBackground());
}

TEST(BackgroundFill, UnknownForegroundTakesTheRoundedAverageOfItsKnownStrips) {
  // 12 x 5: known pixels left of column 3 hold x * 10 in every channel,
  // those right of it 200.  The search sees the pixels before it in row
  // order (to the left, the rows above) as this run left them, the others
  // as they stood before the run.
  const int32_t W = 12, H = 5;
  std::vector<float> scene;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) scene.insert(scene.end(), 3, x < 3 ? x * 10.0f : 200.0f);
  // Foreground columns [first, last] on every row.
  const auto columns = [&](int first, int last) {
    std::vector<uint8_t> mask(static_cast<size_t>(W * H), 0);
    for (int y = 0; y < H; ++y)
      for (int x = first; x <= last; ++x) mask[static_cast<size_t>(y * W + x)] = 255;
    return mask;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> masks;  // one run each, the first a fill run
    int32_t x;                                // pixel (x, 2) after the last run
    int32_t count, value;
    double level;
  };
  const Case cases[] = {
      // Left strip only: the pixels right of column 3 become known in the
      // same run, after column 3 was searched.
      {"left neighbour known in this run", {columns(3, 3), columns(3, 3)}, 3, 1, 10, 5.0 / 60.0},
      {"right neighbour known in this run", {columns(0, 3), columns(0, 3)}, 3, 0, 0, 0.0},
      {"right neighbour known before the run", {columns(0, 3), columns(0, 3), columns(0, 3)}, 3, 1, 200, 5.0 / 60.0},
      {"one ring a run", {columns(0, 3), columns(0, 3), columns(0, 3)}, 2, 0, 0, 5.0 / 60.0},
      {"the next ring on the next run", {columns(0, 3), columns(0, 3), columns(0, 3), columns(0, 3)}, 2, 1, 200,
       5.0 / 60.0},
  };
  for (const Member& m : kMembers)
    for (const Case& c : cases) {
      Fill f(m, W, H);
      for (const std::vector<uint8_t>& mask : c.masks) f.run(scene, mask);
      const size_t i = static_cast<size_t>(2 * W + c.x);
      EXPECT_EQ(f.state(i).count, c.count) << c.what << ", " << m.name();
      if (c.count) {
        EXPECT_EQ(f.state(i).value, c.value) << c.what << ", " << m.name();
        EXPECT_EQ(f.background(i, 1), static_cast<float>(c.value)) << c.what << ", " << m.name();
      }
      EXPECT_DOUBLE_EQ(f.layer->getLevel(), c.level) << c.what << ", " << m.name();
    }
  // Rows below are seen as they stood before the run, down to the ninth:
  // 5 x 12, row r holds 10 r; the top-left two pixels stay unknown until
  // the run where the row below them is already known, and on that run
  // row 9 moves by 5 (the estimate follows it at once).
  for (const Member& m : kMembers) {
    const int32_t w = 5, h = 12;
    const auto rows = [&](bool moved) {
      std::vector<float> v;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.insert(v.end(), 3, 10.0f * y + (moved && y == 9 ? 5.0f : 0.0f));
      return v;
    };
    std::vector<uint8_t> corner(static_cast<size_t>(w * h), 0);
    corner[0] = corner[1] = 255;
    Fill f(m, w, h);
    for (bool moved : {false, false, true}) f.run(rows(moved), corner);
    // (0, 0): rows 1 .. 9 of columns 0 .. 2, row 9 still at 90.
    EXPECT_EQ(f.state(0).count, 1) << m.name();
    EXPECT_EQ(f.background(0, 1), 50.0f) << m.name();
    // (1, 0): columns 2 .. 4 of rows 0 .. 2 and columns 0 .. 3 of rows 1 .. 9.
    EXPECT_EQ(f.background(1, 1), 42.0f) << m.name();
    EXPECT_DOUBLE_EQ(f.layer->getLevel(), 2.0 / 60.0) << m.name();
  }
  // A pixel whose four neighbours are unknown stays unknown.
  Fill f(kMembers[6], 5, 5);
  std::vector<uint8_t> mask(25, 0);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x) mask[static_cast<size_t>(y * 5 + x)] = 1;
  f.run(uniform(25, {7, 7, 7}), mask);
  f.run(uniform(25, {7, 7, 7}), mask);
  EXPECT_EQ(f.state(12).count, 0);
  EXPECT_EQ(f.state(11).count, 1);
}

TEST(BackgroundFill, SmallMasksMapByProportionAndTheNeighbourTestIsClamped) {
  Fill f(kMembers[6], 8, 8);
  // A 2 x 2 mask: frame pixel (x, y) reads mask byte (x / 4, y / 4).
  f.run(uniform(64, {5, 5, 5}), {0, 0, 0, 7}, 2, 2);
  EXPECT_EQ(f.layer->maskColumns(), (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(f.layer->maskRowOffsets(), (std::vector<int32_t>{0, 0, 0, 0, 2, 2, 2, 2}));
  EXPECT_EQ(f.background(4 * 8 + 4, 1), 128);
  EXPECT_EQ(f.background(4 * 8 + 3, 1), 5);
  EXPECT_EQ(f.layer->maskTableBuilds(), 1);
  f.run(uniform(64, {5, 5, 5}), {0, 0, 0, 7}, 2, 2);
  EXPECT_EQ(f.layer->maskTableBuilds(), 1);
  // A jump at a pixel whose clamped neighbours (two rows and columns away,
  // here all of the 2 x 2 mask) include the foreground: counted, no rival.
  // Pixel (4, 0) reads mask byte (1, 0); its neighbour below, (1, 1), is
  // foreground, while pixel (0, 0) has only clear neighbours.
  std::vector<float> scene = uniform(64, {5, 5, 5});
  scene[4 * 3 + 1] = 80;
  scene[1] = 80;
  f.run(scene, {0, 0, 0, 7}, 2, 2);
  EXPECT_EQ(f.state(4).candidateCount, 0);
  EXPECT_EQ(f.state(0).candidateCount, 1);
  // With a clear mask the rival is tracked there too.
  f.run(scene, {0, 0, 0, 0}, 2, 2);
  EXPECT_EQ(f.state(4).candidateCount, 1);
  EXPECT_EQ(f.layer->maskTableBuilds(), 1);
  f.run(scene, std::vector<uint8_t>(16, 0), 4, 4);
  EXPECT_EQ(f.layer->maskTableBuilds(), 2);
}

TEST(BackgroundFill, DifferenceImageUnlessModeThree) {
  for (const Member& m : kMembers) {
    Fill three(m, 2, 1, 3);
    EXPECT_EQ(three.layer->difference(), nullptr);
    EXPECT_EQ(three.layer->getCachedOutput(), three.layer->background());
    Fill f(m, 2, 1, 1);
    f.run({10, 20, 30, 1, 2, 3}, {0, 0});
    f.run({10, 20, 30, 1, 2, 3}, {0, 0});
    f.run({14, 21, 90, 1, 2, 3}, {0, 0});  // middle moves by 1: the estimate stays
    EXPECT_EQ(f.layer->getCachedOutput(), f.layer->difference());
    const Tensor& d = *f.layer->difference();
    const float d0 = m.isFloat ? d.cpuRead<float>()[0] : d.cpuRead<uint8_t>()[0];
    // Reversed members pair the estimate's channel k with the frame's k:
    // the estimate (30, 20, 10) against the frame (14, 21, 90).
    EXPECT_EQ(d0, m.reverse ? 80 : 60) << m.name();  // |10 - 90| against |30 - 90|
  }
}

TEST(BackgroundFill, NegativeStrideReadsRowZeroFromTheLastRowInMemory) {
  for (bool isFloat : {false, true}) {
    testhost::connectInProcess();
    Ref<BackgroundFill> up(BackgroundFill::create(2, 2, -6, 3, false, isFloat, 0));
    Ref<BackgroundFill> down(BackgroundFill::create(2, 2, 6, 3, false, isFloat, 0));
    const std::vector<float> rows{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<float> flipped(rows.begin() + 6, rows.end());
    flipped.insert(flipped.end(), rows.begin(), rows.begin() + 6);
    const auto tensor = [&](const std::vector<float>& v) {
      if (isFloat) return tensorOf<float>({2, 2, 3}, v);
      return tensorOf<uint8_t>({2, 2, 3}, std::vector<uint8_t>(v.begin(), v.end()));
    };
    Ref<Tensor> mask = tensorOf<uint8_t>({2, 2}, {0, 0, 0, 0});
    up->runPair(tensor(flipped), nullptr, mask);
    down->runPair(tensor(rows), nullptr, mask);
    const auto values = [&](BackgroundFill& b) {
      std::vector<float> v(12);
      b.background()->readFloat32s(v.data(), 12);
      return v;
    };
    EXPECT_EQ(values(*up), values(*down));
    EXPECT_EQ(values(*down), rows);
  }
}

TEST(BackgroundFill, MatchesTheReferenceOverAMovingSceneAtEveryWorkerCount) {
  const int32_t W = 23, H = 17, mW = 12, mH = 9, runs = 50;
  std::mt19937 rng(5);
  std::vector<std::vector<float>> frames;
  std::vector<std::vector<uint8_t>> masks;
  for (int r = 0; r < runs; ++r) {
    std::vector<float> frame;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // A lit wall with noise, a lasting change from run 20 on the left,
        // and a bright object moving right.
        float base = static_cast<float>(60 + 4 * ((x + y) % 5) + static_cast<int>(rng() % 5));
        if (r >= 20 && x < 8) base += 40;
        const bool object = x >= r % W && x < r % W + 5 && y >= 4 && y < 12;
        if (object) base = 220;
        frame.insert(frame.end(), {base + 0.5f, base, base * 0.5f + 0.25f});
      }
    std::vector<uint8_t> mask(static_cast<size_t>(mW * mH), 0);
    for (int y = 0; y < mH; ++y)
      for (int x = 0; x < mW; ++x) {
        const int fx = x * W / mW, fy = y * H / mH;
        mask[static_cast<size_t>(y * mW + x)] = fx >= r % W - 1 && fx < r % W + 6 && fy >= 3 && fy < 13 ? 200 : 0;
      }
    if (r == 35) std::fill(mask.begin(), mask.end(), 0);  // the object missed once
    frames.push_back(std::move(frame));
    masks.push_back(std::move(mask));
  }
  // A big change once: more than half the scene jumps, so a reset follows.
  for (size_t i = 1; i < frames[40].size(); i += 3) frames[40][i] += 100;

  for (const Member& m : kMembers) {
    const auto compare = [&](auto tag) {
      using T = decltype(tag);
      frametest::BackgroundReference<T> ref(W, H, m.reverse, 0);
      std::vector<Fill> fills;
      for (int32_t workers : frametest::kWorkerCounts) {
        fills.emplace_back(m, W, H);
        fills.back().layer->setWorkerPool(frametest::poolOf(workers));
      }
      for (int r = 0; r < runs; ++r) {
        std::vector<T> typed(frames[static_cast<size_t>(r)].begin(), frames[static_cast<size_t>(r)].end());
        ref.run(typed, masks[static_cast<size_t>(r)], mW, mH);
        std::vector<float> want(ref.background.begin(), ref.background.end());
        for (Fill& f : fills) {
          f.run(frames[static_cast<size_t>(r)], masks[static_cast<size_t>(r)], mW, mH);
          ASSERT_EQ(f.backgroundValues(), want) << m.name() << " run " << r;
          ASSERT_EQ(f.layer->getLevel(), ref.level) << m.name() << " run " << r;
          const Tensor& d = *f.layer->difference();
          std::vector<float> diff(ref.difference.size());
          d.readFloat32s(diff.data(), static_cast<int64_t>(diff.size()));
          ASSERT_EQ(diff, std::vector<float>(ref.difference.begin(), ref.difference.end())) << m.name() << " run " << r;
          for (size_t i = 0; i < ref.count.size(); ++i) {
            const PixelState s = f.state(i);
            ASSERT_EQ((std::vector<int>{s.value, s.count, s.candidate, s.candidateCount}),
                      (std::vector<int>{ref.value[i], ref.count[i], ref.candidate[i], ref.candidateCount[i]}))
                << m.name() << " run " << r << " pixel " << i;
          }
        }
      }
    };
    if (m.isFloat)
      compare(float{});
    else
      compare(uint8_t{});
  }
}

TEST(BackgroundFill, RefusesFramesAndMasksThatDoNotFit) {
  testhost::connectInProcess();
  Ref<BackgroundFill> b(BackgroundFill::create(3, 2, 9, 3, false, false, 0));
  Ref<Tensor> frame = tensorOf<uint8_t>({2, 3, 3}, std::vector<uint8_t>(18, 1));
  Ref<Tensor> mask = tensorOf<uint8_t>({2, 3}, std::vector<uint8_t>(6, 0));
  struct Case {
    Ref<Tensor> frame, mask;
    const char* message;
  };
  const Case cases[] = {
      {tensorOf<uint8_t>({3, 2, 3}, std::vector<uint8_t>(18, 1)), mask, "BackgroundFill - frame does not match the layer"},
      {tensorOf<float>({2, 3, 3}, std::vector<float>(18, 1)), mask, "BackgroundFill - frame does not match the layer"},
      {nullptr, mask, "BackgroundFill - frame does not match the layer"},
      {frame, tensorOf<uint8_t>({6}, std::vector<uint8_t>(6, 0)), "BackgroundFill - bad mask"},
      {frame, tensorOf<uint8_t>({0, 3}, {}), "BackgroundFill - bad mask"},
      {frame, tensorOf<float>({2, 3}, std::vector<float>(6, 0)), "BackgroundFill - bad mask"},
      {frame, nullptr, "BackgroundFill - bad mask"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { b->runPair(c.frame, nullptr, c.mask); }), c.message);
  EXPECT_TRUE(b->fillAll());
  Ref<BackgroundFill> wrongStride(BackgroundFill::create(3, 2, 8, 3, false, false, 0));
  EXPECT_EQ(failureOf([&] { wrongStride->runPair(frame, nullptr, mask); }),
            "BackgroundFill - frame does not match the layer");
  EXPECT_EQ(failureOf([] { BackgroundFill::create(0, 2, 0, 3, false, false, 0); }), "BackgroundFill - bad size");
  EXPECT_EQ(b->getName(), "BackgroundFill");
}
