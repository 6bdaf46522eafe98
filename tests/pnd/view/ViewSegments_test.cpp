// The segment layer: one tinted mask per region, rebuilt only for a new set,
// scaled to cover the image.
#include <gtest/gtest.h>

#include <deque>

#include "platform/nme/Sys.h"
#include "pnd/SegSprite.h"
#include "tests/platform/nme/RenderTestSupport.h"
#include "tests/pnd/view/PolyFixture.h"

namespace pnd::testing {
namespace {

class SegLayerTest : public PolyLayerTest {
 protected:
  void SetUp() override {
    PolyLayerTest::SetUp();
    View::showSegs = true;
    nme::Random::setSource([this] {
      ++draws;
      const double v = next;
      next += 0.1;
      return v;
    });
  }
  void TearDown() override {
    nme::Random::setSource(nullptr);
    PolyLayerTest::TearDown();
  }
  // A region whose mask is set inside the box (x0 + 2 … x1 − 2) and clear
  // on a two-pixel border.
  static SegRef region(int x0, int y0, int x1, int y1) {
    auto seg = std::make_shared<Seg>(x0, y0, x1, y1);
    for (int y = 2; y < seg->height() - 2; ++y)
      for (int x = 2; x < seg->width() - 2; ++x) seg->mask->data()[size_t(y) * seg->width() + x] = 255;
    return seg;
  }
  static std::shared_ptr<Segs> segSet(int w, int h, std::vector<SegRef> regions) {
    auto segs = std::make_shared<Segs>();
    segs->width = w;
    segs->height = h;
    segs->segs = std::move(regions);
    return segs;
  }
  std::vector<std::shared_ptr<SegSprite>> segSprites() const {
    std::vector<std::shared_ptr<SegSprite>> out;
    for (const auto& child : layered->segsDisplay->children())
      out.push_back(std::dynamic_pointer_cast<SegSprite>(child));
    return out;
  }

  double next = 0.1;
  int draws = 0;
};

TEST_F(SegLayerTest, OneTintedMaskPerRegionScaledToTheImage) {
  makeLayered(800, 600, 1024, 512);
  auto a = region(10, 20, 30, 40), b = region(100, 50, 140, 60);
  session->segs = segSet(512, 256, {a, b});
  layered->rebuild();

  ASSERT_EQ(layered->lastSegs, session->segs);
  const auto shown = segSprites();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->seg, a);
  EXPECT_EQ(shown[1]->seg, b);
  ASSERT_NE(shown[1]->maskBitmap, nullptr);
  EXPECT_EQ(shown[1]->maskBitmap->x, 100);
  EXPECT_EQ(shown[1]->maskBitmap->y, 50);
  const nme::BitmapData& mask = *shown[1]->maskBitmap->bitmapData;
  EXPECT_EQ(mask.width(), 40);
  EXPECT_EQ(mask.format(), nme::pfAlpha);
  EXPECT_EQ(mask.getPixel32(1, 1) >> 24, 0u);
  EXPECT_EQ(mask.getPixel32(5, 5) >> 24, 255u);
  // Red, green and blue in that order, then the next region's; alpha 0.5.
  const nme::ColorTransform& t0 = shown[0]->transform.colorTransform;
  EXPECT_DOUBLE_EQ(t0.redMultiplier, 0.1);
  EXPECT_DOUBLE_EQ(t0.greenMultiplier, 0.2);
  EXPECT_DOUBLE_EQ(t0.blueMultiplier, 0.1 + 0.1 + 0.1);
  EXPECT_DOUBLE_EQ(t0.alphaMultiplier, 0.5);
  EXPECT_DOUBLE_EQ(shown[1]->transform.colorTransform.redMultiplier, 0.1 + 0.1 + 0.1 + 0.1);
  EXPECT_EQ(t0.redOffset, 0);
  EXPECT_DOUBLE_EQ(layered->trans->segScaleX, 2.0);
  EXPECT_DOUBLE_EQ(layered->trans->segScaleY, 2.0);
  EXPECT_DOUBLE_EQ(layered->segsDisplay->alpha, 0.1);

  // The same set again: nothing rebuilt, the colours kept.
  layered->rebuild();
  EXPECT_EQ(segSprites(), shown);
  EXPECT_EQ(draws, 6);
}

TEST_F(SegLayerTest, ANewSetClearsTheRejectedSegments) {
  makeLayered(800, 600, 1000, 500);
  session->segs = segSet(1000, 500, {region(0, 0, 10, 10)});
  layered->rebuildSegs();
  const auto first = segSprites();
  layered->polyRejectMaps = std::map<int, bool>{{first[0]->seg->id, true}};
  layered->rebuildSegs();
  EXPECT_TRUE(layered->polyRejectMaps);  // same set: kept

  session->segs = segSet(250, 100, {region(0, 0, 10, 10), region(5, 5, 20, 20)});
  layered->rebuildSegs();
  EXPECT_FALSE(layered->polyRejectMaps);
  EXPECT_EQ(segSprites().size(), 2u);
  EXPECT_DOUBLE_EQ(layered->trans->segScaleX, 4.0);
  EXPECT_DOUBLE_EQ(layered->trans->segScaleY, 5.0);

  // No set: the layer empties and the segments mode has nothing to offer.
  session->segs = nullptr;
  layered->rebuildSegs();
  EXPECT_EQ(layered->lastSegs, nullptr);
  EXPECT_EQ(layered->segsDisplay->numChildren(), 0);
}

// A set of no extent would divide the scale by zero: it counts as absent.
TEST_F(SegLayerTest, SetWithoutExtentOrImageShowsNothing) {
  makeLayered(800, 600, 1000, 500);
  for (auto [w, h] : {std::pair{0, 256}, std::pair{512, 0}, std::pair{-4, 10}}) {
    session->segs = segSet(w, h, {region(0, 0, 10, 10)});
    layered->rebuildSegs();
    EXPECT_EQ(layered->lastSegs, nullptr) << w << "x" << h;
    EXPECT_EQ(layered->segsDisplay->numChildren(), 0);
    EXPECT_DOUBLE_EQ(layered->trans->segScaleX, 1.0);
  }
  auto orphan = std::make_shared<Project>(nullptr, nullptr);
  orphan->segs = segSet(512, 256, {region(0, 0, 10, 10)});
  layered->project = orphan;
  layered->rebuildSegs();
  EXPECT_EQ(layered->lastSegs, nullptr);
  EXPECT_EQ(layered->segsDisplay->numChildren(), 0);
}

// A region of no pixels still takes its place and its colour.
TEST_F(SegLayerTest, EmptyRegionHasNoBitmap) {
  auto sprite = SegSprite::create(std::make_shared<Seg>(5, 5, 5, 9));
  EXPECT_EQ(sprite->maskBitmap, nullptr);
  EXPECT_EQ(sprite->numChildren(), 0);
  EXPECT_EQ(draws, 3);
}

TEST_F(SegLayerTest, TintedMasksFrame) {
  makeLayered(800, 600, 1024, 512);
  layered->setSegAlpha(1);  // the default 0.1 shows the tints only faintly
  session->segs = segSet(512, 256, {region(40, 40, 140, 120), region(100, 90, 220, 200)});
  layered->rebuild();
  host->step();
  // Mask pixels are 1.5625 screen pixels (zoom 0.78125 times segment scale
  // 2), the image starts 100 pixels down.  Mask point (180, 150) lies in
  // region 2 only: its tint 0.4, 0.5, 0.6 at half opacity over the grey.
  const uint32_t over = framePixel(int(180 * 1.5625), 100 + int(150 * 1.5625));
  const uint32_t grey = kImageGrey;
  auto expectChannel = [&](int shift, double tint) {
    const double want = 0.5 * 255 * tint + 0.5 * ((grey >> shift) & 0xFF);
    EXPECT_NEAR(double((over >> shift) & 0xFF), want, 2.0) << shift;
  };
  expectChannel(16, 0.4);
  expectChannel(8, 0.5);
  expectChannel(0, 0.6);
  nme::testing::expectMatchesGoldenIn(PND_VIEW_TEST_DATA "/golden", *host->pixels(), "segs_tinted");
}

}  // namespace
}  // namespace pnd::testing
