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
