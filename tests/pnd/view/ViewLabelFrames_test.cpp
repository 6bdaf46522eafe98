// The labelled view as a person sees it: every label layer at once on the
// stage, at the fit and zoomed in by the wheel, against reviewed frames.
#include <gtest/gtest.h>

#include <string>

#include "platform/nme/RenderTestSupport.h"
#include "tests/pnd/view/LayerFixture.h"

namespace pnd::testing {
namespace {

// Columns of the marker's colour through row y around x.
int runWidth(const nme::BitmapData& frame, int x, int y) {
  const uint32_t colour = frame.getPixel32(x, y) & 0xFFFFFF;
  int left = x, right = x;
  while (left > 0 && (frame.getPixel32(left - 1, y) & 0xFFFFFF) == colour) --left;
  while (right + 1 < frame.width() && (frame.getPixel32(right + 1, y) & 0xFFFFFF) == colour) ++right;
  return right - left + 1;
}

TEST_F(LayerTest, LabelledFramesAtTheFitAndZoomedIn) {
  makeLayered(400, 300, 400, 300);
  // Three categories (one past the end of the type list), two points
  // outside the processing circle, three text points with the second
  // selected, and the processing rectangle.
  setPoints({{200, 150}, {160, 140}, {240, 160}, {215, 125}, {30, 30}, {370, 270}}, IntList{0, 1, 2, 0, 1});
  data().set_mainCircle(std::make_shared<Circle>(100, 150, 300, 150));
  data().set_mainRect(std::make_shared<nme::Rectangle>(60, 60, 280, 180));
  data().textPoints = std::make_shared<TextPointList>(TextPointList{
      TextPoint::make(120, 200, "one", 0), TextPoint::make(280, 100, "two", 1), TextPoint::make(200, 240, "three", 2)});
  layered->textSelection = {false, true, false};
  layered->rebuild();
  host->step();

  std::string dir = std::string(VIEW_GOLDEN_DIR);
  const std::string fitPng = ::testing::TempDir() + "labels_fit.png";
  host->savePng(fitPng);
  auto fit = nme::BitmapData::load(fitPng);
  ASSERT_TRUE(fit);
  nme::testing::expectMatchesGoldenIn(dir, *fit, "labels_fit");
  // A square marker is drawn 12 pixels wide with its outline; at the fit one
  // image pixel is one screen pixel.
  EXPECT_EQ(fit->getPixel32(240, 160) & 0xFFFFFF, 0x4060ffu);
  const int squareAtFit = runWidth(*fit, 240, 160);

  host->wheel(200, 150, 1);
  host->wheel(200, 150, 1);
  host->step();
  ASSERT_GT(layered->trans->scale, 1.0);
  const std::string zoomPng = ::testing::TempDir() + "labels_zoomed.png";
  host->savePng(zoomPng);
  auto zoomed = nme::BitmapData::load(zoomPng);
  ASSERT_TRUE(zoomed);
  nme::testing::expectMatchesGoldenIn(dir, *zoomed, "labels_zoomed");
  const nme::Point at = layered->pointDisplay->localToGlobal(nme::Point(240, 160));
  EXPECT_EQ(zoomed->getPixel32(int(at.x), int(at.y)) & 0xFFFFFF, 0x4060ffu);
  EXPECT_EQ(runWidth(*zoomed, int(at.x), int(at.y)), squareAtFit);
}

}  // namespace
}  // namespace pnd::testing
