// The point layer: the marker sheet in both forms, the tile each point
// shows, and the markers as a user sees them on the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gm2d/Skin.h"
#include "tests/platform/nme/RenderTestSupport.h"
#include "tests/pnd/view/LayerFixture.h"

namespace pnd::testing {
namespace {

TEST_F(LayerTest, MarkerSheetShowsEachCategoryThenSelectedAndOutsideTiles) {
  makeLayered();
  const nme::Tilesheet& sheet = *layered->tilesheet;
  // Three categories give tiles 0 to 2; tile 3 is the selected marker and tile 4 the one for
  // points outside the circle.
  ASSERT_EQ(sheet.tileCount(), 5);
  for (int k = 0; k < 5; ++k) {
    // Tiles are 12 wide at a pitch of 13, so tile 2 starts at x 26 and one spare column separates
    // neighbours. The origin (6, 6) centres a tile on its point.
    EXPECT_EQ(sheet.tileRect(k), nme::Rectangle(13 * k, 0, 12, 12)) << k;
    EXPECT_EQ(sheet.tileOrigin(k).x, 6) << k;
    EXPECT_EQ(sheet.tileOrigin(k).y, 6) << k;
  }
  nme::testing::expectMatchesGolden(*sheet.bitmap(), "marker_sheet");
  // The scratch drawing is gone once the sheet is built.
  EXPECT_TRUE(layered->pointDisplay->graphics.empty());
}

TEST_F(LayerTest, MarkerSheetFollowsTheSkinScale) {
  // The scale has to be set first, because makeLayered already builds the sheet. markerSize stays
  // 12 while the bitmap grows: 75 is five tiles at a pitch of 15.
  gm2d::Skin::getSkin().setScale(1.25);
  makeLayered();
  EXPECT_EQ(layered->markerSize, 12);
  EXPECT_EQ(layered->tilesheet->bitmap()->width(), 75);
  EXPECT_EQ(layered->tilesheet->bitmap()->height(), 14);
}

TEST_F(LayerTest, ReplacingTheCategoriesRebuildsTheMarkerSheet) {
  makeLayered();
  auto fewer = threeCategories();
  fewer.pop_back();
  layered->setLabelInfo(fewer);
  // Two categories are left, plus the selected and outside tiles.
  EXPECT_EQ(layered->tilesheet->tileCount(), 4);
  EXPECT_EQ(layered->tilesheet->bitmap()->width(), 4 * 13);
}

TEST_F(LayerTest, RadiusSheetIsBuiltOncePerSizesAndOnlyWithAnImage) {
  makeLayered();
  layered->setShowRadius(true);
  const nme::TilesheetRef first = layered->tilesheet;
  // The radius form has one tile per category and no selected or outside tile: 3 · 47 = 141.
  EXPECT_EQ(first->bitmap()->width(), 141);
  EXPECT_EQ(first->bitmap()->height(), 47);
  ASSERT_EQ(first->tileCount(), 3);
  EXPECT_EQ(first->tileOrigin(2).x, 23.5);
  EXPECT_EQ(first->tileOrigin(2).y, 23.5);
  EXPECT_EQ(first->tileRect(2), nme::Rectangle(94, 0, 47, 47));

  // Asking again for the form already shown must keep the very same sheet object, and
  // rebuildMarker returns false when it has built nothing.
  layered->setShowRadius(true);
  EXPECT_EQ(layered->tilesheet, first);
  EXPECT_FALSE(layered->rebuildMarker());

  layered->setShowRadius(false);
  EXPECT_EQ(layered->tilesheet->tileCount(), 5);
  layered->setShowRadius(true);
  // Going through the marker form discards the radius sheet, so coming back builds a new one of
  // the same size; only the identity differs.
  EXPECT_NE(layered->tilesheet, first);
  EXPECT_EQ(layered->tilesheet->bitmap()->width(), 141);

  // A change of sizes shows at the next rebuild.
  data().scale1 = 30;
  const nme::TilesheetRef before = layered->tilesheet;
  layered->rebuild();
  EXPECT_NE(layered->tilesheet, before);
  // The tile grows with scale1: 67 is 2 · 30 + 7.
  EXPECT_EQ(layered->tilesheet->bitmap()->height(), 67);

  // Without a project there is no image or size to build from, so the last radius sheet stays in
  // place and nothing is rebuilt.
  layered->setProject(nullptr);
  const nme::TilesheetRef kept = layered->tilesheet;
  EXPECT_FALSE(layered->rebuildMarker());
  EXPECT_EQ(layered->tilesheet, kept);
}

// Sizes from a label file that give no usable radius sheet keep the markers.
TEST_F(LayerTest, UnusableSizesKeepTheMarkerForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Each pair fails differently: a NaN, an infinity, two negative sizes, and a finite size that
    // would need tiles tens of thousands of pixels wide.
    double s0, s1;
  } cases[] = {{nan, 20}, {10, std::numeric_limits<double>::infinity()}, {-20, -10}, {10, 20000}};
  for (const Case& c : cases) {
    makeLayered();
    data().scale0 = c.s0;
    data().scale1 = c.s1;
    setPoints({{10, 10}}, IntList{1});
    // Capturing starts only after the setup, so the single expected line comes from the refused
    // switch to the radius form.
    testsupport::TraceCapture trace;
    layered->setShowRadius(true);
    EXPECT_EQ(layered->tilesheet->tileCount(), 5) << c.s0 << " " << c.s1;
    EXPECT_EQ(trace.lines.size(), 1u);
    const auto* tiles = tilesOf(layered->pointDisplay->graphics);
    ASSERT_NE(tiles, nullptr);
    // The drawing must fall back together with the sheet: marker tiles drawn without the
    // fixed-size flag would grow with the zoom.
    EXPECT_EQ(tiles->flags, nme::TILE_FIXED_SIZE);
    EXPECT_EQ(idsOf(*tiles), std::vector<int>{1});
  }
}

TEST_F(LayerTest, EachPointShowsTheTileOfItsTypeAndPlace) {
  // A circle through (100, 100) and (300, 100): centre (200, 100), radius 100.
  const std::vector<nme::Point> points = {{200, 100}, {100, 100}, {200, 250}, {150, 120}};
  // With the circle set, the second point lies exactly on it and counts as inside, while the third
  // is 150 from the centre and becomes tile 4. A type outside 0 to 2, or missing from the list,
  // falls back to 0; type 3 must not pick the selected tile that has that index in the sheet.
  struct Case {
    const char* name;
    std::optional<IntList> types;
    bool circle, radius;
    std::vector<int> ids;
  } cases[] = {
      {"types as given", IntList{0, 1, 2, 1}, false, false, {0, 1, 2, 1}},
      {"no type list", std::nullopt, false, false, {0, 0, 0, 0}},
      {"shorter type list", IntList{2}, false, false, {2, 0, 0, 0}},
      {"types outside the categories", IntList{-1, 3, 7, 2}, false, false, {0, 0, 0, 2}},
      {"boundary inside, outside grey", IntList{1, 2, 1, 2}, true, false, {1, 2, 4, 2}},
      {"radius form: outside keeps its own", IntList{1, 2, 1, 2}, true, true, {1, 2, 1, 2}},
      {"radius form: bad types", IntList{-3, 9, 0, 5}, true, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeLayered();
    setPoints(points, c.types);
    if (c.circle) data().set_mainCircle(std::make_shared<Circle>(100, 100, 300, 100));
    layered->setShowRadius(c.radius);
    // Forget the calls made during setup, so that the count below belongs to rebuildPoints alone.
    app.calls.clear();
    layered->rebuildPoints();
    const auto* tiles = tilesOf(layered->pointDisplay->graphics);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(idsOf(*tiles), c.ids);
    EXPECT_TRUE(tiles->smooth);
    // Radius tiles carry no flag because they stand for sizes in the image and must scale with it.
    EXPECT_EQ(tiles->flags, c.radius ? 0 : nme::TILE_FIXED_SIZE);
    EXPECT_EQ(tiles->sheet, layered->tilesheet);
    // Each point takes three numbers (x, y, tile id), so index 3 is the x of the second point.
    EXPECT_EQ(tiles->data[3], 100);
    EXPECT_EQ(pointsChanged(), 1);
  }
}

TEST_F(LayerTest, PointLayerWithoutAnImageIsEmptyButStillNotifies) {
  makeLayered(800, 600, 0);
  layered->rebuildPoints();
  EXPECT_TRUE(layered->pointDisplay->graphics.empty());
  // Listeners are told even when nothing is drawn, so they can't take a notification as proof of
  // visible points.
  EXPECT_EQ(pointsChanged(), 1);
}

TEST_F(LayerTest, RebuildNotifiesTwiceAndKeepsTheMarkerSheet) {
  makeLayered();
  setPoints({{10, 10}}, IntList{0});
  const nme::TilesheetRef sheet = layered->tilesheet;
  layered->rebuild();
  // One rebuildPoints call notifies once, but a full rebuild does so twice; code that counts
  // notifications has to allow for that.
  EXPECT_EQ(pointsChanged(), 2);
  EXPECT_EQ(layered->tilesheet, sheet);
}

// Width in pixels of the run of non-image pixels along row y around x.
int markerWidth(const nme::BitmapData& frame, int x, int y) {
  // The run ends at the first image-grey pixel or the frame's edge, so the outline counts as part
  // of the marker. The start must lie on a marker, and no other drawing may touch it in this row.
  int left = x, right = x;
  while (left > 0 && frame.getPixel32(left - 1, y) != kImageGrey) --left;
  while (right + 1 < frame.width() && frame.getPixel32(right + 1, y) != kImageGrey) ++right;
  return right - left + 1;
}

TEST_F(LayerTest, MarkersKeepTheirScreenSizeWhenZooming) {
  makeLayered(400, 300, 400, 300);
  setPoints({{100, 100}, {300, 200}, {200, 150}}, IntList{0, 1, 2});
  layered->rebuild();
  host->step();
  const auto frame = host->pixels();
  // At the fit one image pixel is one screen pixel.
  EXPECT_EQ(frame->getPixel32(100, 100) & 0xFFFFFF, 0xff0000u);
  EXPECT_EQ(frame->getPixel32(200, 150) & 0xFFFFFF, 0x4060ffu);
  const int atFit = markerWidth(*frame, 100, 100);
  EXPECT_GE(atFit, 10);
  EXPECT_LE(atFit, 12);

  // The wheel keeps the image point under the pointer in place, so zooming at the marker keeps it
  // on the stage.
  host->wheel(100, 100, 1);
  host->wheel(100, 100, 1);
  host->step();
  ASSERT_GT(layered->trans->scale, 1.0);
  // The marker is looked up through the layer's own transform, so the check doesn't depend on the
  // zoom factor.
  const nme::Point at = layered->pointDisplay->localToGlobal(nme::Point(100, 100));
  const auto zoomed = host->pixels();
  EXPECT_EQ(zoomed->getPixel32(int(at.x), int(at.y)) & 0xFFFFFF, 0xff0000u);
  EXPECT_EQ(markerWidth(*zoomed, int(at.x), int(at.y)), atFit);
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Pixels of pure outline green in row y within 8 pixels of x.
int greenAround(const nme::BitmapData& frame, int x, int y) {
  int n = 0;
  // Only exact green counts, so blended edge pixels are left out. The 17-pixel window isn't
  // clipped to the frame, so x must be at least 8 pixels from either side.
  for (int i = x - 8; i <= x + 8; ++i) n += (frame.getPixel32(i, y) & 0xFFFFFF) == 0x00FF00;
  return n;
}

TEST_F(LayerTest, OutsideMarkersAndOutlinesAsSeenOnTheStage) {
  makeLayered(400, 300, 400, 300);
  // Both points have type 0, so the grey of the second comes only from its place: it is about 222
  // from the circle's centre (200, 150), whose radius is 100.
  setPoints({{200, 150}, {20, 20}}, IntList{0, 0});
  data().set_mainCircle(std::make_shared<Circle>(100, 150, 300, 150));
  data().set_mainRect(std::make_shared<nme::Rectangle>(50, 50, 300, 200));
  layered->rebuild();
  host->step();
  auto frame = host->pixels();
  EXPECT_EQ(frame->getPixel32(200, 150) & 0xFFFFFF, 0xff0000u);
  EXPECT_EQ(frame->getPixel32(20, 20) & 0xFFFFFF, 0x808080u);  // outside the circle
  // Row 120 crosses the rectangle's left edge at x 50. The circle meets that row near x 105,
  // outside the window, so its outline can't add to the count.
  const int atFit = greenAround(*frame, 50, 120);
  EXPECT_GE(atFit, 2);

  host->wheel(50, 120, 1);
  host->wheel(50, 120, 1);
  host->step();
  const nme::Point edge = layered->rectDisplay->localToGlobal(nme::Point(50, 120));
  frame = host->pixels();
  // The edge may fall between two pixels after zooming, hence the rounding and the tolerance of
  // one.
  EXPECT_NEAR(greenAround(*frame, int(std::lround(edge.x)), int(edge.y)), atFit, 1);
}

// A photograph that could not be read opens without an image: its cells and
// its processing rectangle are still shown, at one stage pixel per image
// pixel, so a cell the user adds there is seen too.
TEST_F(LayerTest, ASessionWithoutItsPhotographStillShowsItsCells) {
  makeLayered(800, 600, 0);
  // The second argument is the image; null stands for the unreadable photograph.
  session = std::make_shared<Project>(nullptr, nullptr);
  layered->setProject(session);
  setPoints({{200, 150}}, IntList{0});
  data().set_mainRect(std::make_shared<nme::Rectangle>(50, 50, 300, 200));
  layered->rebuild();
  host->step();
  EXPECT_EQ(host->pixels()->getPixel32(200, 150) & 0xFFFFFF, 0xff0000u);
  EXPECT_GE(greenAround(*host->pixels(), 50, 120), 2);

  // The current category decides the type of the digitised point, and so the red expected at the
  // end.
  app.labelInfo = layered->idTable[0];
  layered->setMode("digitize");
  // This position lies outside the processing rectangle, which ends at (350, 250); the point is
  // stored all the same, at the clicked pixel.
  host->mouse("mouseDown", 500, 400);
  host->mouse("mouseUp", 500, 400);
  ASSERT_EQ(data().points->size(), 2u);
  layered->rebuildPoints();  // what the shell's refresh does after the step
  host->step();
  EXPECT_EQ(host->pixels()->getPixel32(500, 400) & 0xFFFFFF, 0xff0000u);
}

}  // namespace
}  // namespace pnd::testing
