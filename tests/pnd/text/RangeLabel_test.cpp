// The range reader: the label bar test, and the decoding of the network's
// column scores into the "from:" and "to:" readings.
#include <gtest/gtest.h>

#include "TextTestSupport.h"
#include "pnd/MetaText.h"
#include "pnd/cores/CoresTestSupport.h"

namespace pnd {
namespace {

using RangeLabel = corestest::CoresTest;

TEST_F(RangeLabel, NoBarNoReadingAndNoRun) {
  auto model = corestest::pickModel({0, 1, 2}, {}, {});
  const struct {
    const char* name;
    float value;
  } cases[] = {{"uniformly light", 0.5f}, {"uniformly dark", -0.5f}, {"grey", 0.f}};
  for (const auto& c : cases) {
    const tessel::Tensor image = corestest::drawn(64, 48, 3, [&](int, int, int) { return c.value; });
    int calls = 0;
    EXPECT_FALSE(MetaText::readMeta(*model, image, [&](int, const std::string&, double, int, bool) { ++calls; }))
        << c.name;
    EXPECT_EQ(calls, 0) << c.name;
    image.release();
  }
}

TEST_F(RangeLabel, PhotographsTooSmallForABarAreNotRead) {
  auto model = corestest::pickModel({0, 1, 2}, {}, {});
  const struct {
    int width, height;
  } cases[] = {{64, 20}, {2, 1080}, {6, 1080}, {8, 1080}, {6, 760}, {11, 1000}};
  for (const auto& c : cases) {
    // Light, with one dark row in the bar, so the bar test alone would pass.
    const int band = (c.height + 24) / 48, border = c.height < 1024 ? 1 : c.height / 320;
    const tessel::Tensor image = corestest::drawn(c.width, c.height, 3, [&](int, int y, int) {
      return y == c.height - border - 1 && band > 4 ? -0.5f : 0.5f;
    });
    int calls = 0;
    bool found = true;
    EXPECT_NO_THROW(found = MetaText::readMeta(*model, image, [&](int, const std::string&, double, int, bool) {
      ++calls;
    })) << c.width << "x" << c.height;
    EXPECT_FALSE(found) << c.width << "x" << c.height;
    EXPECT_EQ(calls, 0);
    image.release();
  }
}

// Class k of the range network scores 2 t f - t^2 with t = 10 (k + 1) and f
// the image's channel 0 (channel 2 is a constant 0.5 that carries the
// offset): the class whose t is nearest f wins, and every class peaks where
// f peaks.  A 14th output stands for the channel the test-time
// augmentation drops.
std::unique_ptr<tessel::Model> rangeModel() {
  auto m = std::make_unique<tessel::Model>();
  std::vector<std::array<float, 3>> weights(14, {0, 0, 0});
  for (int k = 0; k < 13; ++k) {
    const float t = 10.f * (k + 1);
    weights[static_cast<size_t>(k)] = {2 * t, 0, -2 * t * t};
  }
  texttest::conv1x1(*m, m->makeInputLayer(), "classes", weights, 0);
  return m;
}

// A light photograph whose bar (the bottom rows of the left half) holds one
// mark of class classes[i] every 14 columns from column 10, each 11
// columns wide: channel 0 the class's t (one more in the middle column, so
// the mark peaks there), channel 1 dark.
tessel::Tensor barPhoto(int height, const std::vector<int>& classes) {
  const int band = (height + 24) / 48, border = height < 1024 ? 1 : height / 320;
  return corestest::drawn(400, height, 3, [=](int x, int y, int c) {
    const bool inBar = y >= height - band - border && y < height - border;
    const int slot = (x - 10) / 14, offset = (x - 10) % 14;
    const bool inMark = inBar && x >= 10 && offset < 11 && slot < static_cast<int>(classes.size());
    if (!inMark) return 0.5f;
    if (c == 0) return 10.f * (classes[static_cast<size_t>(slot)] + 1) + (offset == 5 ? 1.f : 0.f);
    return c == 1 ? -1.f : 0.5f;
  });
}

// The bar column of the centre of mark `slot`.
double markCentre(int slot) { return 10 + 14 * slot + 5; }

TEST_F(RangeLabel, FromAndToReadingsOfTheBar) {
  constexpr int F = MetaText::FROM, T = MetaText::TO, P = MetaText::POINT;
  const struct {
    const char* name;
    std::vector<int> classes;
    const char* from;
    int fromSlot;  // of the first from character; -1: no from callback
    const char* to;
    int toSlot;
  } cases[] = {
      {"from and to", {F, 1, 2, P, 5, T, 1, 3}, "12.5", 1, "13", 6},
      {"marks before the first from are ignored", {1, T, 7, F, 2, T, 3}, "2", 4, "3", 6},
      {"a second from starts over", {F, 1, F, 2, T, 3}, "2", 3, "3", 5},
      {"a second to empties the to text", {F, 1, T, 2, T, 3, 4}, "1", 1, "34", 5},
      {"only a to reading", {F, T, 4, 0}, "", -1, "40", 2},
      {"nothing after the markers", {T, 5}, "", -1, "", -1},
  };
  auto model = rangeModel();
  for (const int height : {760, 1080}) {  // a 16-row bar read as it is, and a 23-row one resampled
    const int band = (height + 24) / 48, border = height < 1024 ? 1 : height / 320;
    for (const auto& c : cases) {
      const tessel::Tensor image = barPhoto(height, c.classes);
      struct Call {
        int kind;
        std::string text;
        double x;
        int y;
        bool flag;
      };
      std::vector<Call> calls;
      const bool found = MetaText::readMeta(*model, image, [&](int kind, const std::string& text, double x, int y,
                                                               bool flag) { calls.push_back({kind, text, x, y, flag}); });
      image.release();
      const std::string where = std::string(c.name) + " at " + std::to_string(height) + " rows";
      EXPECT_EQ(found, *c.from || *c.to) << where;
      std::vector<Call> expected;
      if (*c.from) expected.push_back({0, c.from, markCentre(c.fromSlot), height - band + border, false});
      if (*c.to) expected.push_back({1, c.to, markCentre(c.toSlot), height - band + border, false});
      ASSERT_EQ(calls.size(), expected.size()) << where;
      for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, expected[i].kind) << where;
        EXPECT_EQ(calls[i].text, expected[i].text) << where;
        // The start column is the one after the first character's peak, in
        // bar pixels; resampled bars scale it back.
        EXPECT_NEAR(calls[i].x, expected[i].x + 1, height == 760 ? 0.0 : 2.0) << where;
        EXPECT_EQ(calls[i].y, expected[i].y) << where;
        EXPECT_FALSE(calls[i].flag) << where;
      }
    }
  }
}

}  // namespace
}  // namespace pnd
