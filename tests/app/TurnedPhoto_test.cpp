// A photograph stored a quarter turn from upright (a phone held upright,
// its orientation tag not applied): the frame stands in the pixels, taller
// than wide.  Both roads, the batch job and the detector on the open image,
// find the cells of the same photograph stored upright, where they lie.

#include <cmath>

#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using corvane::Corvane;

class TurnedPhotoTest : public DetectorTest {};

TEST_F(TurnedPhotoTest, AFrameStandingInThePixelsIsSearchedAsWellAsLying) {
  useShippedNetworks();
  const auto upright = nme::BitmapData::load(APP_SAMPLE_PHOTO);
  ASSERT_TRUE(upright);
  const int w = upright->width(), h = upright->height();
  // A quarter turn clockwise: (x, y) of the upright picture lies at
  // (h - y, x) in the turned one.
  auto turned = nme::BitmapData::create(h, w, false);
  const nme::Matrix turn(0, 1, -1, 0, h, 0);
  turned->draw(*upright, &turn, nullptr, nullptr, nullptr, false);
  photoFolder = std::make_unique<pndtest::TempFolder>();
  const std::string turnedPath = photoFolder->path() + "/turned.png";
  turned->save(turnedPath, "png");
  showFiles({APP_SAMPLE_PHOTO, turnedPath});
  ASSERT_EQ(source(1)->getName(), "turned");

  const auto lying = Corvane::runAsyncJob(*source(0));
  const auto standing = Corvane::runAsyncJob(*source(1));
  ASSERT_TRUE(lying->points && standing->points);
  const size_t n = lying->points->size();
  ASSERT_GT(n, 300u);
  const nme::Rectangle frame = *standing->get_mainRect();
  ASSERT_GT(frame.height, 2 * frame.width) << "the frame stands";

  // Counts within 7 %, and nearly every cell of the upright photograph
  // found again in the turned one, turned back, within two working pixels.
  // The working image of a standing frame lies on its side, so the cell
  // network meets the comb's rows turned a quarter: the counts of one
  // photograph either way differ by a few percent.
  auto agree = [&](const pnd::PointList& found) {
    EXPECT_LE(std::abs(double(found.size()) - double(n)), 0.07 * double(n)) << found.size() << " against " << n;
    const double near = 2 * lying->get_mainRect()->width / Corvane::cellWidth;
    int matched = 0;
    for (const auto& p : *lying->points) {
      bool seen = false;
      for (const auto& q : found) seen = seen || std::hypot(q->y - p->x, h - q->x - p->y) <= near;
      matched += seen;
    }
    EXPECT_GE(matched, int(0.9 * double(n))) << "of " << n;
  };
  {
    SCOPED_TRACE("batch");
    agree(*standing->points);
  }
  {
    SCOPED_TRACE("open image");
    const auto project = open(1);
    ASSERT_TRUE(project && project->image);
    app->runDetector();
    EXPECT_EQ(*project->get_processRect(), frame) << "both roads locate one frame";
    agree(*project->data->points);
  }
}

}  // namespace
}  // namespace apptest
