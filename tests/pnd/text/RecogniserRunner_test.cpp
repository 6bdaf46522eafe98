// The recogniser runner through a small network built with the model API:
// class scores and sizes from 1x1 convolutions of the crop's channels.
#include <gtest/gtest.h>

#include "pnd/ReadWhiteboard.h"
#include "TextTestSupport.h"
#include "pnd/cores/CoresTestSupport.h"

namespace pnd {
namespace {

using tessel::Tensor;

// Classes: "1" from channel 0, "2" from channel 1, "." from channel 2; the
// size output is 0 everywhere, which decodes to 20 map pixels at height 96.
std::unique_ptr<tessel::Model> runnerModel() {
  auto m = std::make_unique<tessel::Model>();
  tessel::Layer* input = m->makeInputLayer();
  std::vector<std::array<float, 3>> classes(11, {0, 0, 0});
  classes[1] = {1, 0, 0};
  classes[2] = {0, 1, 0};
  classes[10] = {0, 0, 1};
  auto cls = texttest::conv1x1(*m, input, "classes", classes, 0);
  auto size = texttest::conv1x1(*m, input, "sizes", {{0, 0, 0}, {0, 0, 0}}, 0);
  m->outputLayers = std::vector<tessel::Layer*>{cls.get(), size.get()};
  return m;
}

using RecogniserRunner = corestest::CoresTest;

TEST_F(RecogniserRunner, ReadsTheCharactersOfACropAcrossItsHeights) {
  auto model = runnerModel();
  // A crop 96 x 192: a "1" blob about column 50, a dot about 85, a "2" blob about 120.
  const Tensor crop = corestest::drawn(192, 96, 3, [](int x, int y, int c) {
    const bool row = y >= 40 && y < 56;
    if (c == 0) return row && x >= 44 && x < 56 ? 1.f : 0.f;
    if (c == 1) return row && x >= 114 && x < 126 ? 1.f : 0.f;
    return y >= 50 && y < 56 && x >= 82 && x < 88 ? 1.f : 0.f;
  });
  nme::Rectangle bounds(1, 2, 3, 4);
  EXPECT_EQ(ReadWhiteboard::runModel(*model, crop, true, bounds), "1.2");
  // The box spans the characters, about the map's centre (96, 48).
  EXPECT_LT(bounds.x, 50 - 96);
  EXPECT_GT(bounds.x + bounds.width, 120 - 96);
  EXPECT_LT(bounds.y, 48 - 48);
  EXPECT_EQ(ReadWhiteboard::runModel(*model, crop, false, bounds), "1.2");

  // Nothing above the threshold: the central box.
  const Tensor blank = corestest::drawn(192, 96, 3, [](int, int, int) { return 0.f; });
  EXPECT_EQ(ReadWhiteboard::runModel(*model, blank, true, bounds), "");
  EXPECT_EQ(bounds, nme::Rectangle(-0.2 * 192, -0.2 * 96, 0.4 * 192, 0.4 * 96));
  blank.release();
  crop.release();
}

TEST_F(RecogniserRunner, SmallCropsAreEnlargedAndLargeOnesReduced) {
  const Tensor small = corestest::drawn(40, 20, 3, [](int, int, int) { return 0.5f; });
  const Tensor up = ReadWhiteboard::downsize(small, 80, 40);
  EXPECT_EQ(up.shape(), (std::vector<int32_t>{40, 80, 3}));
  EXPECT_NEAR(up.mean(), 0.5, 1e-5);
  const Tensor large = corestest::drawn(300, 90, 3, [](int, int, int) { return 0.25f; });
  const Tensor down = ReadWhiteboard::downsize(large, 100, 30);
  EXPECT_EQ(down.shape(), (std::vector<int32_t>{30, 100, 3}));
  EXPECT_NEAR(down.mean(), 0.25, 1e-4);
  for (const Tensor& t : {small, up, large, down}) t.release();
}

}  // namespace
}  // namespace pnd
