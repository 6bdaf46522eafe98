// What the user sees of a small browser: one frame of the headless stage
// against a reviewed golden image.

#include <gtest/gtest.h>

#include "BrowserFixture.h"
#include "tests/platform/nme/RenderTestSupport.h"

namespace browsertest {
namespace {

class FrameTest : public BrowserTest {
 protected:
  FrameTest() { hostHeight = 240; }
};

TEST_F(FrameTest, GroupsSourcesStatusesAndTheCurrentSource) {
  withThumbnails();
  auto a = tree->group(nullptr, "comb A");
  tree->source(a, "frame_01", pnd::Data::StatusUnprocessed, 0);
  auto current = tree->source(a, "frame_02", pnd::Data::StatusGood, 137);
  auto b = tree->group(nullptr, "comb B", false);
  tree->source(b, "hidden", pnd::Data::StatusGood, 5);
  tree->source(nullptr, "frame_03", pnd::Data::StatusBad, 12);
  makeBrowser(300, 240);
  view->setCurrent(current);
  host->step();
  ASSERT_TRUE(host->pixels());
  EXPECT_EQ(view->rows()->size(), 5u);
  // The current source's row is painted light yellow; the others are not.
  EXPECT_EQ(host->pixels()->getPixel32(290, 2 * 48 + 24), 0xFFFFFFE0u);
  EXPECT_NE(host->pixels()->getPixel32(290, 1 * 48 + 24), 0xFFFFFFE0u);
  nme::testing::expectMatchesGoldenIn(BROWSER_GOLDEN_DIR, *host->pixels(), "browser_frame");
}

}  // namespace
}  // namespace browsertest
