// Decoding merged character maps into texts.
#include <gtest/gtest.h>

#include "pnd/ReadWhiteboard.h"
#include "pnd/cores/CoresTestSupport.h"

namespace pnd {
namespace {

using tessel::Tensor;

struct BoxPeak {
  int x, y, cls;
  float score;
};

class WhiteboardBoxes : public corestest::CoresTest {
 protected:
  // A class map w x h with the given peaks (single pixels), and a size map
  // of constant width and height values.
  std::string decode(int w, int h, const std::vector<BoxPeak>& peaks, bool multiLine, float sizeW = 10,
                     float sizeH = 20) {
    const Tensor map = corestest::drawn(w, h, 11, [&](int x, int y, int c) {
      for (const BoxPeak& p : peaks)
        if (p.x == x && p.y == y && p.cls == c) return p.score;
      return 0.f;
    });
    const Tensor sizes = corestest::drawn(w, h, 2, [&](int, int, int c) { return c == 0 ? sizeW : sizeH; });
    const std::string text = ReadWhiteboard::getTextBoxes(map, sizes, 0.7, bounds, multiLine);
    map.release();
    sizes.release();
    return text;
  }
  nme::Rectangle bounds;
};

TEST_F(WhiteboardBoxes, PeaksReadLeftToRightWithTheirBox) {
  EXPECT_EQ(decode(60, 20, {{30, 10, 2, 0.9f}, {10, 10, 1, 0.8f}, {20, 10, 10, 0.95f}}, false), "1.2");
  // width 3 each (dot too), height 10: x from 7 to 33, y from 0 to 20, about the centre (30, 10).
  EXPECT_EQ(bounds, nme::Rectangle(7 - 30, 0 - 10, 26, 20));
}

TEST_F(WhiteboardBoxes, NothingAboveTheThresholdGivesTheCentralBox) {
  EXPECT_EQ(decode(50, 20, {{20, 10, 3, 0.7f}, {0, 5, 4, 1.f}, {49, 5, 4, 1.f}}, false), "");
  EXPECT_EQ(bounds, nme::Rectangle(-10, -4, 20, 8));
}

TEST_F(WhiteboardBoxes, OverlappingWeakerPeaksAndSecondDotsAreRejected) {
  // Width 3 each: peaks 2 apart overlap, the weaker one goes.
  EXPECT_EQ(decode(60, 20, {{10, 10, 1, 0.9f}, {12, 10, 7, 0.8f}, {30, 10, 5, 0.9f}}, false), "15");
  // A second dot far away: rejected on one line; with multiLine both are
  // chosen and only the stronger stays.
  const std::vector<BoxPeak> twoDots{{10, 10, 1, 0.9f}, {20, 10, 10, 0.8f}, {30, 10, 2, 0.9f}, {40, 10, 10, 0.85f}};
  EXPECT_EQ(decode(60, 20, twoDots, false), "12.");
  EXPECT_EQ(decode(60, 20, twoDots, true), "12.");
  const std::vector<BoxPeak> strongFirst{{10, 10, 1, 0.9f}, {20, 10, 10, 0.85f}, {30, 10, 2, 0.9f}, {40, 10, 10, 0.8f}};
  EXPECT_EQ(decode(60, 20, strongFirst, false), "1.2");
  EXPECT_EQ(decode(60, 20, strongFirst, true), "1.2");
}

TEST_F(WhiteboardBoxes, SeveralLinesKeepTheOneMostCharactersShare) {
  // Four digits on row 10, two on row 40 (bands 10 high do not meet).
  const std::vector<BoxPeak> peaks{{10, 10, 1, 0.9f}, {20, 10, 2, 0.9f}, {30, 10, 3, 0.9f},
                                   {40, 10, 4, 0.9f}, {15, 40, 8, 0.95f}, {25, 40, 9, 0.95f}};
  EXPECT_EQ(decode(60, 60, peaks, true), "1234");
  EXPECT_EQ(decode(60, 60, peaks, false), "182934");
  // Three digits, a dot and two digits: one text, no line choice.
  const std::vector<BoxPeak> depth{{10, 10, 1, 0.9f}, {20, 10, 2, 0.9f}, {30, 10, 3, 0.9f},
                                   {40, 30, 10, 0.9f}, {50, 10, 4, 0.9f}, {60, 10, 5, 0.9f}};
  EXPECT_EQ(decode(80, 60, depth, true), "123.45");
}

TEST_F(WhiteboardBoxes, ASizeMapThatDoesNotMatchTheCharacterMapIsRefused) {
  const Tensor map = corestest::drawn(40, 20, 11, [](int x, int y, int c) {
    return x == 35 && y == 15 && c == 3 ? 0.9f : 0.f;
  });
  const struct {
    const char* name;
    int w, h, channels;
  } cases[] = {{"narrower", 20, 20, 2}, {"lower", 40, 10, 2}, {"one channel", 40, 20, 1}};
  for (const auto& c : cases) {
    const Tensor sizes = corestest::drawn(c.w, c.h, c.channels, [](int, int, int) { return 10.f; });
    EXPECT_THROW(ReadWhiteboard::getTextBoxes(map, sizes, 0.7, bounds, false), std::invalid_argument) << c.name;
    sizes.release();
  }
  map.release();
}

}  // namespace
}  // namespace pnd
