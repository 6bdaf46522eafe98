// Radius circles, segment masks and the depth ruler read back from the
// drawn frame at the fit and zoomed in, for landscape and portrait
// photographs; positions worked out here from the fit and the wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/nme/Sys.h"
#include "pnd/geom/Seg.h"
#include "tests/pnd/view/PolyFixture.h"

namespace pnd::testing {
namespace {

struct Fit {
  double s, x0, y0;
  Fit(int viewW, int viewH, int imageW, int imageH) {
    s = std::min(double(viewW) / imageW, double(viewH) / imageH);
    x0 = (viewW - imageW * s) / 2;
    y0 = (viewH - imageH * s) / 2;
  }
  void notch(double px, double py) {
    const double u = (px - x0) / s, v = (py - y0) / s;
    s *= 1.25;
    x0 = px - s * u;
    y0 = py - s * v;
  }
  int X(double u) const { return int(std::floor(x0 + s * u)); }
  int Y(double v) const { return int(std::floor(y0 + s * v)); }
};

int red(uint32_t c) { return (c >> 16) & 0xFF; }
int green(uint32_t c) { return (c >> 8) & 0xFF; }

class RenderedOverlaysTest : public PolyLayerTest {
 protected:
  void TearDown() override {
    nme::Random::setSource(nullptr);
    View::showSegs = View::showDepth = false;
    PolyLayerTest::TearDown();
  }
  uint32_t at(int x, int y) { return host->pixels()->getPixel32(x, y); }
};

// The radius form draws the two circles of the photograph's sizes around
// each point, scaled with the zoom.
TEST_F(RenderedOverlaysTest, RadiusCirclesShowTheTrueSizesAtEveryZoom) {
  struct Case {
    const char* what;
    int imageW, imageH, notches;
  } cases[] = {{"landscape at the fit", 400, 200, 0},
               {"landscape zoomed", 400, 200, 3},
               {"portrait at the fit", 150, 300, 0},
               {"portrait zoomed", 150, 300, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerTest::makeLayered(400, 300, c.imageW, c.imageH);
    const double u = c.imageW / 2.0, v = c.imageH / 2.0 + 30;  // off the marked pixel
    setPoints({{u, v}}, IntList{0});  // the red category; sizes 10 and 20
    layered->setShowRadius(true);
    layered->rebuild();
    Fit fit(400, 300, c.imageW, c.imageH);
    for (int i = 0; i < c.notches; ++i) {
      host->wheel(190, 160, 1);
      fit.notch(190, 160);
    }
    host->step();
    for (double r : {10.0, 20.0}) {
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const uint32_t ring = at(fit.X(u + dx * r), fit.Y(v + dy * r));
        EXPECT_GT(red(ring), 150) << r << " " << dx << "," << dy << std::hex << " " << ring;
        EXPECT_LT(green(ring), 90) << r << " " << dx << "," << dy;
      }
    }
    // Between the circles and at the centre the photograph shows.
    EXPECT_EQ(at(fit.X(u), fit.Y(v)), kImageGrey);
    EXPECT_EQ(at(fit.X(u + 15), fit.Y(v)), kImageGrey);
    layered.reset();
  }
}

// Segment masks cover the image in both directions, whatever the set's
// resolution along each axis, at the fit and zoomed in.
TEST_F(RenderedOverlaysTest, SegmentMasksCoverTheirRegionInBothDirections) {
  View::showSegs = true;
  nme::Random::setSource([] { return 1.0 - 1e-9; });  // an untinted white
  struct Case {
    const char* what;
    int imageW, imageH, segsW, segsH, notches;
  } cases[] = {{"landscape, finer across", 400, 200, 100, 100, 0},
               {"landscape zoomed", 400, 200, 100, 100, 2},
               {"portrait, finer down", 150, 300, 150, 50, 0},
               {"portrait zoomed", 150, 300, 150, 50, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerTest::makeLayered(400, 300, c.imageW, c.imageH);
    layered->setSegAlpha(1);
    // A region over mask pixels 10 … 29 across and 20 … 39 down.
    auto seg = std::make_shared<Seg>(10, 20, 30, 40);
    std::fill(seg->mask->data(), seg->mask->data() + 400, uint8_t(255));
    auto segs = std::make_shared<Segs>();
    segs->width = c.segsW;
    segs->height = c.segsH;
    segs->segs = {seg};
    session->segs = segs;
    layered->rebuild();
    const double sx = double(c.imageW) / c.segsW, sy = double(c.imageH) / c.segsH;
    // Zoomed about the region's middle, so that all of it stays in sight.
    Fit fit(400, 300, c.imageW, c.imageH);
    const double px = fit.x0 + fit.s * 20 * sx, py = fit.y0 + fit.s * 30 * sy;
    for (int i = 0; i < c.notches; ++i) {
      host->wheel(px, py, 1);
      fit.notch(px, py);
    }
    host->step();
    auto shown = [&](double mx, double my) { return at(fit.X(mx * sx), fit.Y(my * sy)); };
    // Inside: one tint over the grey; outside: the grey.
    const uint32_t inside = shown(20, 30);
    EXPECT_NE(inside, kImageGrey);
    for (auto [mx, my] : {std::pair{10.6, 20.6}, {29.4, 39.4}, {10.6, 39.4}, {29.4, 20.6}})
      EXPECT_EQ(shown(mx, my), inside) << mx << "," << my;
    for (auto [mx, my] : {std::pair{9.4, 30.0}, {30.6, 30.0}, {20.0, 19.4}, {20.0, 40.6}})
      EXPECT_EQ(shown(mx, my), kImageGrey) << mx << "," << my;
    layered.reset();
  }
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// The depth-mark ruler along two cores (axes y = 5 and 25 from x 0 to 100,
// depths 10 to 12): one tick per image pixel, the long ones (2.5 image
// pixels each way) every ten, the short ones 0.5.  Zoomed in, a row 1.8
// image pixels above the axis crosses the long ticks only, each a hairline
// where the zoom puts it.
TEST_F(RenderedOverlaysTest, DepthTicksStandWhereTheZoomPutsThem) {
  View::showDepth = true;
  for (int notches : {6, 9}) {
    SCOPED_TRACE(notches);
    LayerTest::makeLayered(400, 300, 400, 300);
    setPolys({{{0, 0}, {100, 0}, {100, 10}, {0, 10}}, {{0, 20}, {100, 20}, {100, 30}, {0, 30}}}, IntList{0, 0});
    data().depth0 = 10;
    data().depth1 = 12;
    layered->setSolidPoly(false);  // the cores' fills would hide the ruler
    layered->rebuild();
    Fit fit(400, 300, 400, 300);
    for (int i = 0; i < notches; ++i) {
      host->wheel(40, 25, 1);
      fit.notch(40, 25);
    }
    host->step();
    auto cyanAround = [&](double x, double y) {
      int best = 0;
      for (int dx = -1; dx <= 1; ++dx) {
        const uint32_t c = at(fit.X(x) + dx, fit.Y(y));
        best = std::max(best, green(c) - red(c));
      }
      return best;
    };
    const int grey = green(kImageGrey) - red(kImageGrey);
    // The second core, around which the wheel zoomed.
    for (double x : {40.0, 50.0, 60.0}) {
      EXPECT_GT(cyanAround(x, 23.2), grey + 40) << x;    // a long tick
      EXPECT_EQ(cyanAround(x + 5, 23.2), grey) << x + 5;  // none between
      EXPECT_GT(cyanAround(x + 5, 24.7), grey + 40) << x + 5;  // a short one
    }
    EXPECT_EQ(cyanAround(40, 22.2), grey) << "beyond the long tick's end";
    EXPECT_EQ(cyanAround(45, 24.2), grey) << "beyond the short tick's end";
    // The axis itself, between ticks.
    EXPECT_GT(cyanAround(45.5, 25), grey + 40);
    layered.reset();
  }
}

}  // namespace
}  // namespace pnd::testing
