// Rectangle finding through hand-built networks whose channels are input
// channels: blobs drawn into the input become the areas.
#include "pnd/NNRects.h"

#include <gtest/gtest.h>

#include <any>

#include "CoresTestSupport.h"
#include "support/TraceCapture.h"

using corestest::Box;
using pnd::AreaRef;
using pnd::NNRects;
using tessel::Tensor;

class NNRectsTest : public corestest::CoresTest {
 protected:
  void TearDown() override {
    for (const AreaRef& a : found)
      if (const Tensor* t = std::any_cast<Tensor>(&a->slice)) t->release();
    found.clear();
    NNRects::SIZE_THRESH = 100;
    CoresTest::TearDown();
  }
  // find() with the models, keeping the areas for release.
  std::vector<AreaRef> run(const std::vector<tessel::Model*>& models, const Tensor& input, int w, int h,
                           const std::vector<int>& single = {}, const Tensor& mask = {},
                           const std::vector<int>& types = {}) {
    std::vector<AreaRef> areas = NNRects::find(models, input, w, h, single, mask, types);
    found.insert(found.end(), areas.begin(), areas.end());
    return areas;
  }
  std::vector<AreaRef> found;
};

namespace {

// A 120 x 80 input: channel 0 holds `blobs0`, channel 1 `blobs1`.
Tensor rectsInput(const std::vector<Box>& blobs0, const std::vector<Box>& blobs1 = {}) {
  return corestest::drawn(120, 80, 3, [&](int x, int y, int c) {
    if (c == 0) return corestest::inBoxes(blobs0, x, y);
    if (c == 1) return corestest::inBoxes(blobs1, x, y);
    return 0.0f;
  });
}

std::vector<int> rectsChannels(const std::vector<AreaRef>& areas) {
  std::vector<int> ids;
  for (const AreaRef& a : areas) ids.push_back(a->id);
  return ids;
}

}  // namespace

TEST_F(NNRectsTest, TheLastChannelIsNeverExamined) {
  const Tensor input = rectsInput({{10, 10, 40, 30}}, {{60, 40, 90, 60}});
  auto one = corestest::pickModel({0}, 120, 80);
  EXPECT_TRUE(run({one.get()}, input, 120, 80).empty());
  auto two = corestest::pickModel({0, 1}, 120, 80);
  EXPECT_EQ(rectsChannels(run({two.get()}, input, 120, 80)), (std::vector<int>{0}));
  auto three = corestest::pickModel({0, 1, 0}, 120, 80);
  EXPECT_EQ(rectsChannels(run({three.get()}, input, 120, 80)), (std::vector<int>{0, 1}));
  EXPECT_EQ(tensortest::errorOf([&] { NNRects::find({}, input, 1, 1, {}, {}, {}); }), "NNRects.find - no models");
  input.release();
}

TEST_F(NNRectsTest, AreasAreScaledToTheImageAndCarryTheirChannelMap) {
  const Tensor input = rectsInput({{20, 20, 49, 29}});
  auto model = corestest::pickModel({0, 1}, 120, 80);
  const std::vector<AreaRef> native = run({model.get()}, input, 120, 80);
  const std::vector<AreaRef> scaled = run({model.get()}, input, 480, 320);
  ASSERT_EQ(native.size(), 1u);
  ASSERT_EQ(scaled.size(), 1u);
  const pnd::Area& a = *native[0];
  const pnd::Area& b = *scaled[0];
  // The blob smoothed (sigma 2) and cut at 0.1: a little larger than drawn.
  EXPECT_NEAR(a.rect->x, 20, 3);
  EXPECT_NEAR(a.rect->width, 30, 6);
  EXPECT_NEAR(a.centreX, 35, 0.6);
  EXPECT_NEAR(a.centreY, 25, 0.6);
  EXPECT_DOUBLE_EQ(b.rect->x, a.rect->x * 4);
  EXPECT_DOUBLE_EQ(b.rect->height, a.rect->height * 4);
  EXPECT_DOUBLE_EQ(b.centreX, a.centreX * 4);
  EXPECT_DOUBLE_EQ(b.major, a.major * 4);
  EXPECT_EQ(b.count, a.count) << "map pixels, not scaled";
  EXPECT_EQ(a.extractionScale, 1.0);
  const Tensor* slice = std::any_cast<Tensor>(&a.slice);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->shape(), (std::vector<int32_t>{80, 120, 1}));
  input.release();
}

TEST_F(NNRectsTest, SeveralModelsAreAveraged) {
  // Offsets 0, 0 and 0.25: their mean 0.083 stays below the 0.09 growth
  // threshold, their sum would flood the whole map.
  const Tensor input = rectsInput({{20, 20, 49, 29}});
  auto a = corestest::pickModel({0, 1}, 120, 80), b = corestest::pickModel({0, 1}, 120, 80),
       c = corestest::pickModel({0, 1}, 120, 80, 0.25f);
  const std::vector<AreaRef> areas = run({a.get(), b.get(), c.get()}, input, 120, 80);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_LT(areas[0]->rect->width, 45);
  input.release();
}

TEST_F(NNRectsTest, SmallRegionsGoAndSingleChannelsKeepTheLongest) {
  const Tensor input = rectsInput({{5, 5, 14, 14}, {30, 5, 39, 24}, {60, 5, 99, 14}, {5, 50, 9, 52}});
  auto model = corestest::pickModel({0, 0, 1}, 120, 80);
  // The 5 x 3 blob smoothed stays below 100 counted pixels.
  std::vector<AreaRef> areas = run({model.get()}, input, 120, 80, {1});
  ASSERT_EQ(rectsChannels(areas), (std::vector<int>{0, 0, 0, 1}));
  // In the single channel the 40-wide blob, the longest.
  EXPECT_NEAR(areas[3]->centreX, 80, 0.6);
  EXPECT_GE(areas[0]->count, 100);
  NNRects::SIZE_THRESH = 1;
  areas = run({model.get()}, input, 120, 80);
  ASSERT_EQ(rectsChannels(areas), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
  const int tiny = areas[3]->count;
  EXPECT_LT(tiny, 100);
  // A region of exactly the threshold stays, one pixel fewer goes.
  NNRects::SIZE_THRESH = tiny;
  EXPECT_EQ(run({model.get()}, input, 120, 80).size(), 8u);
  NNRects::SIZE_THRESH = tiny + 1;
  EXPECT_EQ(run({model.get()}, input, 120, 80).size(), 6u);
  input.release();
}

TEST_F(NNRectsTest, TheMaskReachesOnlyCoreAndBlockChannels) {
  const Tensor input = rectsInput({{20, 20, 49, 29}});
  auto model = corestest::pickModel({0, 0, 0, 0, 0, 0}, 120, 80);
  const Tensor mask = corestest::drawn(120, 80, 1, [](int, int, int) { return 0.0f; });
  // Kinds per channel: big, whiteboard, edge, core, block (by index).
  const std::vector<AreaRef> areas = run({model.get()}, input, 120, 80, {}, mask, {0, 1, 2, 3, 4});
  EXPECT_EQ(rectsChannels(areas), (std::vector<int>{0, 1, 2}));
  mask.release();
  input.release();
}

TEST_F(NNRectsTest, DoubleWideRegionsOfTheSplitChannelGiveTwoHalves) {
  struct Case {
    Box blob;
    size_t areas;
  };
  auto model = corestest::pickModel({0, 0, 0, 0, 0, 0}, 120, 80);
  // 50 x 12: double-wide; 100 x 6: far too long; 20 x 12: an ordinary one.
  for (const Case& c : {Case{{20, 30, 69, 41}, 2u}, Case{{10, 30, 109, 35}, 0u}, Case{{20, 30, 39, 41}, 1u}}) {
    const Tensor input = rectsInput({c.blob});
    const std::vector<AreaRef> areas = run({model.get()}, input, 120, 80);
    input.release();
    std::vector<AreaRef> split, plain;
    for (const AreaRef& a : areas) {
      if (a->id == 4) split.push_back(a);
      if (a->id == 3) plain.push_back(a);
    }
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(split.size(), c.areas) << c.blob.x1 - c.blob.x0;
    if (c.areas != 2) continue;
    const pnd::Area& whole = *plain[0];
    EXPECT_DOUBLE_EQ(split[0]->major, whole.major / 2);
    EXPECT_DOUBLE_EQ(split[0]->minor, whole.minor);
    EXPECT_DOUBLE_EQ(split[0]->rect->width, whole.rect->width / 2);
    EXPECT_DOUBLE_EQ(split[0]->rect->x, whole.rect->x);
    EXPECT_DOUBLE_EQ(split[1]->rect->x, whole.rect->x + whole.rect->width / 2);
    EXPECT_DOUBLE_EQ(split[0]->centreX, whole.centreX - whole.rect->width / 4);
    EXPECT_DOUBLE_EQ(split[1]->centreX, whole.centreX + whole.rect->width / 4);
  }
}

TEST_F(NNRectsTest, TheDebugSwitchWritesEachExaminedChannel) {
  const Tensor input = rectsInput({{20, 20, 49, 29}});
  auto model = corestest::pickModel({0, 1, 2}, 120, 80);
  const corestest::DebugFolder folder;
  run({model.get()}, input, 120, 80);
  for (const char* name : {"slice0.png", "high0.png", "low0.png", "slice1.png", "high1.png", "low1.png"})
    EXPECT_TRUE(folder.has(name)) << name;
  EXPECT_FALSE(folder.has("slice2.png"));
  input.release();
}

// With the debug switch, the split channel says what it does with each
// region; the too-long ratio is written as every number of the traces is
// (up to 15 significant digits), not cut to six decimals.
TEST_F(NNRectsTest, TheSplitChannelTracesItsDecisionsWithTheDebugSwitch) {
  auto model = corestest::pickModel({0, 0, 0, 0, 0, 0}, 120, 80);
  struct Case {
    const char* what;
    Box blob;
    const char* traced;  // the start of the one trace line
  } cases[] = {
      {"double-wide", {20, 30, 69, 41}, "double-wide!"},
      {"far too long", {10, 30, 109, 35}, "too-wide "},
      {"ordinary", {20, 30, 39, 41}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tensor input = rectsInput({c.blob});
    std::vector<std::string> lines;
    std::vector<AreaRef> areas;
    {
      const corestest::DebugFolder folder;
      const testsupport::TraceCapture capture;
      areas = run({model.get()}, input, 120, 80);
      for (const std::string& line : capture.messages())
        if (line.rfind("too-wide", 0) == 0 || line.rfind("double-wide", 0) == 0) lines.push_back(line);
    }
    input.release();
    if (!c.traced) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind(c.traced, 0), 0u) << lines[0];
    if (std::string(c.traced) != "too-wide ") continue;
    // The same region in channel 3 is kept whole: its axes give the ratio.
    const pnd::Area* whole = nullptr;
    for (const AreaRef& a : areas)
      if (a->id == 3) whole = a.get();
    ASSERT_TRUE(whole);
    const double ratio = whole->major / whole->minor;
    ASSERT_GT(ratio, 5);
    const std::string number = lines[0].substr(9, lines[0].size() - 9 - 2);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), " !");
    EXPECT_NEAR(std::stod(number), ratio, ratio * 1e-12) << lines[0];
  }
}

// Boxes and centres scale by their own axis, the axis lengths by the mean
// scale sqrt(sx * sy); angle and count stay in map terms.
TEST_F(NNRectsTest, EachAxisScalesByItsOwnFactor) {
  // A slanted bar, so that the region has an angle to keep.
  const Tensor input = corestest::drawn(120, 80, 3, [](int x, int y, int c) {
    return c == 0 && std::abs((y - 40) - (x - 60) / 2) <= 3 && x >= 25 && x <= 95 ? 1.0f : 0.0f;
  });
  auto model = corestest::pickModel({0, 1}, 120, 80);
  const std::vector<AreaRef> native = run({model.get()}, input, 120, 80);
  ASSERT_EQ(native.size(), 1u);
  const pnd::Area& a = *native[0];
  ASSERT_GT(std::fabs(a.angle), 0.3);
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{300, 280}, Case{60, 200}, Case{1001, 77}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::vector<AreaRef> scaled = run({model.get()}, input, c.w, c.h);
    ASSERT_EQ(scaled.size(), 1u);
    const pnd::Area& b = *scaled[0];
    const double sx = c.w / 120.0, sy = c.h / 80.0, mean = std::sqrt(sx * sy);
    EXPECT_NEAR(b.rect->x, a.rect->x * sx, 1e-9);
    EXPECT_NEAR(b.rect->y, a.rect->y * sy, 1e-9);
    EXPECT_NEAR(b.rect->width, a.rect->width * sx, 1e-9);
    EXPECT_NEAR(b.rect->height, a.rect->height * sy, 1e-9);
    EXPECT_NEAR(b.centreX, a.centreX * sx, 1e-9);
    EXPECT_NEAR(b.centreY, a.centreY * sy, 1e-9);
    EXPECT_NEAR(b.major, a.major * mean, 1e-9);
    EXPECT_NEAR(b.minor, a.minor * mean, 1e-9);
    EXPECT_EQ(b.angle, a.angle);
    EXPECT_EQ(b.count, a.count);
  }
  input.release();
}

// Regions grow over the lower threshold but count only the pixels at the
// higher one: two blobs joined by a bridge just under it are one region
// whose count leaves the bridge out.
TEST_F(NNRectsTest, ABridgeUnderTheSeedThresholdJoinsButDoesNotCount) {
  struct Case {
    float bridge;
    size_t areas;
  };
  auto model = corestest::pickModel({0, 1}, 120, 80);
  for (const Case& c : {Case{0.0f, 2u}, Case{0.095f, 1u}}) {
    SCOPED_TRACE(c.bridge);
    const Tensor input = corestest::drawn(120, 80, 3, [&](int x, int y, int ch) {
      if (ch != 0) return 0.0f;
      if (corestest::inBoxes({{20, 20, 28, 40}, {60, 20, 68, 40}}, x, y) > 0) return 1.0f;
      return corestest::inBoxes({{29, 22, 59, 38}}, x, y) > 0 ? c.bridge : 0.0f;
    });
    const std::vector<AreaRef> areas = run({model.get()}, input, 120, 80);
    input.release();
    ASSERT_EQ(areas.size(), c.areas);
    const Tensor* slice = std::any_cast<Tensor>(&areas[0]->slice);
    ASSERT_TRUE(slice);
    int seeds = 0, grown = 0;
    for (double v : tensortest::values(*slice)) {
      seeds += v >= 0.1;
      grown += v >= 0.09;
    }
    if (c.bridge > 0) {
      ASSERT_GT(grown, seeds + 50) << "the bridge lies between the two thresholds";
    }
    int counted = 0;
    for (const AreaRef& a : areas) counted += a->count;
    EXPECT_EQ(counted, seeds);
    if (c.areas == 1) {
      EXPECT_NEAR(areas[0]->centreX, 44.5, 0.6);
      EXPECT_NEAR(areas[0]->rect->x, 20 - 4, 1.5);
      EXPECT_NEAR(areas[0]->rect->x + areas[0]->rect->width, 68 + 4, 1.5);
    }
  }
}
