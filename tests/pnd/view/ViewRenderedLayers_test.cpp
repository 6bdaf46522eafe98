// The label layers read back from the drawn frame: where each marker lands
// is worked out here from the fit, the wheel and the pan (screen = offset +
// zoom · image point, the fixed-size tile centred on its origin pixel), not
// taken from the view's own conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/pnd/view/LayerFixture.h"

namespace pnd::testing {
namespace {

constexpr uint32_t kRound = 0xff0000, kSmall = 0x00c000, kSquare = 0x4060ff;

// The transform as the user moves it: the fit, wheel notches about a
// pointer, and drags that pan.
struct Model {
  double s = 1, x0 = 0, y0 = 0, home = 1;
  void fit(int viewW, int viewH, int imageW, int imageH) {
    home = s = std::min(double(viewW) / imageW, double(viewH) / imageH);
    x0 = (viewW - imageW * s) / 2;
    y0 = (viewH - imageH * s) / 2;
  }
  void notch(double px, double py, int delta) {
    double next = delta > 0 ? s * 1.25 : s * 0.8;
    next = std::max(next, 0.5 * home);
    const double u = (px - x0) / s, v = (py - y0) / s;
    s = next;
    x0 = px - s * u;
    y0 = py - s * v;
  }
  void pan(double dx, double dy) { x0 += dx, y0 += dy; }
  // The frame pixel at the centre of a marker of a 12-pixel tile (origin 6).
  std::pair<int, int> markerCentre(double u, double v) const {
    return {int(std::round(x0 + s * u - 6)) + 6, int(std::round(y0 + s * v - 6)) + 6};
  }
};

uint32_t rgb(const nme::BitmapData& f, int x, int y) { return f.getPixel32(x, y) & 0xFFFFFF; }

// The outline green over a few percent of what lies beneath.
bool nearlyGreen(uint32_t c) { return (c >> 16) < 24 && ((c >> 8) & 0xFF) > 230 && (c & 0xFF) < 24; }

int countColour(const nme::BitmapData& f, uint32_t colour) {
  int n = 0;
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) n += rgb(f, x, y) == colour;
  return n;
}

class RenderedLayersTest : public LayerTest {
 protected:
  // Drags with the middle of nothing: a Space-free pan is a press on the
  // view in the default mode followed by moves.
  void dragBy(double fromX, double fromY, double dx, double dy) {
    host->mouse("mouseDown", fromX, fromY);
    host->mouse("mouseMove", fromX + dx / 2, fromY + dy / 2);
    host->mouse("mouseMove", fromX + dx, fromY + dy);
    host->mouse("mouseUp", fromX + dx, fromY + dy);
  }
  nme::BitmapDataRef frame() {
    host->step();
    return host->pixels();
  }
};

// Points at the image's corners and edges and outside it, through every
// zoom from the smallest to far in and after pans: each marker centre shows
// its category's colour where the transform puts it.
TEST_F(RenderedLayersTest, MarkersSitWhereTheTransformPutsThemAtEveryZoom) {
  const int W = 400, H = 200;
  const std::vector<nme::Point> points = {{0, 0},   {W, 0},    {W, H},     {0, H},    {W - 1, H - 1}, {200, 0},
                                          {200, H}, {0, 100},  {W, 100},   {-20, -30}, {W + 25, H + 40}, {200, 100}};
  struct Step {
    const char* what;
    int notches;  // wheel steps at (px, py); negative zooms out
    double px, py;
    double panX, panY;
  } steps[] = {
      {"fit", 0, 0, 0, 0, 0},
      {"smallest zoom", -6, 200, 150, 0, 0},
      {"smallest zoom panned", 0, 0, 0, 37, -21},
      {"zoomed in at a corner", 9, 5, 52, 0, 0},
      {"zoomed in and panned", 0, 0, 0, -143, 88},
      {"far in at the far corner", 14, 395, 248, 0, 0},
  };
  makeLayered(400, 300, W, H);
  IntList types;
  for (size_t i = 0; i < points.size(); ++i) types.push_back(int(i % 3));
  setPoints(points, types);
  layered->rebuild();
  Model m;
  m.fit(400, 300, W, H);
  const uint32_t colours[] = {kRound, kSmall, kSquare};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    for (int i = 0; i < std::abs(st.notches); ++i) {
      host->wheel(st.px, st.py, st.notches > 0 ? 1 : -1);
      m.notch(st.px, st.py, st.notches > 0 ? 1 : -1);
    }
    if (st.panX != 0 || st.panY != 0) {
      dragBy(200, 150, st.panX, st.panY);
      m.pan(st.panX, st.panY);
    }
    ASSERT_NEAR(layered->trans->scale, m.s, 1e-9 * m.s);
    auto f = frame();
    for (size_t i = 0; i < points.size(); ++i) {
      auto [cx, cy] = m.markerCentre(points[i].x, points[i].y);
      if (cx < 0 || cy < 0 || cx >= 400 || cy >= 300) continue;
      // A later marker drawn over this one hides it.
      bool covered = false;
      for (size_t j = i + 1; j < points.size(); ++j) {
        auto [ox, oy] = m.markerCentre(points[j].x, points[j].y);
        covered = covered || (std::abs(ox - cx) < 12 && std::abs(oy - cy) < 12);
      }
      if (covered) continue;
      EXPECT_EQ(rgb(*f, cx, cy), colours[i % 3]) << "point " << i << " at " << cx << "," << cy;
    }
  }
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Thousands of points, none overlapping: each is drawn, and once (the
// frame holds exactly as many pixels of each colour as that many lone
// markers do).
TEST_F(RenderedLayersTest, ThousandsOfPointsAreAllDrawnOnce) {
  makeLayered(800, 600, 800, 600);
  setPoints({{400, 300}}, IntList{0});
  layered->rebuild();
  auto lone = frame();
  const int perMarker = countColour(*lone, kRound);
  ASSERT_GT(perMarker, 40);

  std::vector<nme::Point> grid;
  IntList types;
  for (int row = 0; row < 44; ++row)
    for (int col = 0; col < 60; ++col) {
      grid.push_back({10.0 + 13 * col, 12.0 + 13 * row});
      types.push_back((row + col) % 2 == 0 ? 0 : 2);
    }
  setPoints(grid, types);
  layered->rebuild();
  auto f = frame();
  int round = 0, square = 0;
  for (size_t i = 0; i < grid.size(); ++i) {
    const uint32_t c = rgb(*f, int(grid[i].x), int(grid[i].y));
    (types[i] == 0 ? round : square) += c == (types[i] == 0 ? kRound : kSquare);
  }
  EXPECT_EQ(round, 1320);
  EXPECT_EQ(square, 1320);
  EXPECT_EQ(countColour(*f, kRound), 1320 * perMarker);
}

// A resize while zoomed fits the photograph anew: the markers follow the
// new fit, not the old zoom.
TEST_F(RenderedLayersTest, AResizeWhileZoomedPlacesMarkersAtTheNewFit) {
  makeLayered(400, 300, 400, 200);
  setPoints({{0, 0}, {400, 200}, {100, 50}}, IntList{0, 1, 2});
  layered->rebuild();
  for (int i = 0; i < 4; ++i) host->wheel(120, 90, 1);
  dragBy(200, 150, -30, 20);
  frame();
  layered->setSize(600, 500);
  Model m;
  m.fit(600, 500, 400, 200);
  ASSERT_DOUBLE_EQ(layered->trans->scale, m.s);
  auto f = frame();
  const uint32_t colours[] = {kRound, kSmall, kSquare};
  const std::vector<nme::Point> points = {{0, 0}, {400, 200}, {100, 50}};
  for (size_t i = 0; i < points.size(); ++i) {
    auto [cx, cy] = m.markerCentre(points[i].x, points[i].y);
    EXPECT_EQ(rgb(*f, cx, cy), colours[i]) << i;
  }
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Pixels in a box that are neither the photograph's grey nor the black
// around it: what a text drawn there inks.
int inkIn(const nme::BitmapData& f, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, f.height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, f.width()); ++x) {
      const uint32_t c = f.getPixel32(x, y);
      n += c != kImageGrey && (c & 0xFFFFFF) != 0;
    }
  return n;
}

// Text points with an empty, a long and a non-ASCII text, at the fit and
// zoomed in: the marker sits at the truncated screen position of the text
// point within the image's truncated corner, and the text is drawn beside it.
TEST_F(RenderedLayersTest, TextPointsWithAnyTextShowMarkerAndText) {
  struct Text {
    double x, y;
    std::string text;
    int type;
  } texts[] = {
      {40, 30, "", 0},
      {60, 120, std::string(200, 'W'), 2},
      {300, 60, "Größe 蜂 ✓", 1},
      {0, 0, "corner", 0},
  };
  makeLayered(400, 300, 400, 200);
  auto list = std::make_shared<TextPointList>();
  for (const Text& t : texts) list->push_back(TextPoint::make(t.x, t.y, t.text, t.type));
  data().textPoints = list;
  layered->textSelection = {false, false, true};
  layered->rebuild();
  Model m;
  m.fit(400, 300, 400, 200);
  const uint32_t colours[] = {kRound, kSmall, kSquare};
  for (int zoom = 0; zoom < 2; ++zoom) {
    SCOPED_TRACE(zoom ? "zoomed" : "fit");
    if (zoom) {
      for (int i = 0; i < 3; ++i) {
        host->wheel(83, 71, 1);
        m.notch(83, 71, 1);
      }
    }
    auto f = frame();
    for (size_t i = 0; i < std::size(texts); ++i) {
      const Text& t = texts[i];
      const int cx = int(std::trunc(m.x0)) + int(std::trunc(t.x * m.s));
      const int cy = int(std::trunc(m.y0)) + int(std::trunc(t.y * m.s));
      if (cx < 0 || cy < 0 || cx >= 400 || cy >= 300) continue;
      const uint32_t marker = i == 2 ? 0xFFFF00 : colours[t.type];
      EXPECT_EQ(rgb(*f, cx, cy), marker) << "text point " << i;
      // The text begins at the text point and reads to the right of it.
      const int inked = inkIn(*f, cx + 8, cy, cx + 80, cy + 20);
      if (t.text.empty())
        EXPECT_EQ(inked, 0) << i;
      else
        EXPECT_GT(inked, 3) << i;
    }
  }
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// The zoom has no upper limit: far in, the photograph's pixel, a marker
// and the processing rectangle's edge stay where the pointer holds them.
TEST_F(RenderedLayersTest, FarInThePhotographAndLabelsStayUnderThePointer) {
  for (int notches : {40, 60, 80, 100}) {
    SCOPED_TRACE(notches);
    makeLayered(400, 300, 400, 200);
    // Image pixel (200, 100) is marked; the fit is zoom 1 at offset (0, 50).
    setPoints({{200.5 + 30 * std::pow(0.8, notches), 100.5}}, IntList{2});
    // The rectangle's left edge runs through the pointer.
    data().set_mainRect(std::make_shared<nme::Rectangle>(200.5, 50, 100, 100));
    layered->setSmooth(false);
    layered->rebuild();
    for (int i = 0; i < notches; ++i) host->wheel(200.5, 150.5, 1);
    auto f = frame();
    EXPECT_EQ(rgb(*f, 230, 150), kSquare);
    // The one marked photograph pixel fills the frame around the edge.
    for (auto [x, y] : {std::pair{10, 150}, {390, 10}, {300, 299}, {150, 0}, {230, 160}})
      EXPECT_EQ(f->getPixel32(x, y), kMarked) << x << "," << y;
    // The edge: white inside green, at every height of the frame.
    for (int y : {0, 100, 299}) {
      EXPECT_EQ(rgb(*f, 200, y), 0xFFFFFFu) << y;
      EXPECT_TRUE(nearlyGreen(rgb(*f, 198, y))) << std::hex << rgb(*f, 198, y);
      EXPECT_TRUE(nearlyGreen(rgb(*f, 202, y))) << std::hex << rgb(*f, 202, y);
    }
  }
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Far in, labels far from the pointer lie millions of pixels away: none of
// them may show up in the frame, and the one at the pointer shows there.
TEST_F(RenderedLayersTest, FarInOnlyTheLabelsAtThePointerShow) {
  struct Case {
    const char* what;
    bool radius, texts;
  } cases[] = {{"markers", false, false}, {"radius circles", true, false}, {"text points", false, true}};
  for (const Case& c : cases) {
    for (int notches : {30, 60, 90}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(notches));
      makeLayered(400, 300, 400, 200);
      layered->setSmooth(false);
      // Around the pointer's image point (120.5, 60.5) (the marked pixel is
      // elsewhere): labels everywhere in and outside the photograph.
      std::vector<nme::Point> far;
      for (double x : {-300.0, 0.0, 60.0, 200.0, 399.0, 700.0})
        for (double y : {-200.0, 0.0, 30.0, 100.0, 199.0, 500.0}) far.push_back({x, y});
      const nme::Point here(120.5 + 4 * std::pow(0.8, notches), 60.5);  // 4 screen pixels right
      if (c.texts) {
        auto list = std::make_shared<TextPointList>();
        for (const nme::Point& p : far) list->push_back(TextPoint::make(p.x, p.y, "far", 2));
        list->push_back(TextPoint::make(here.x, here.y, "", 0));
        data().textPoints = list;
      } else {
        far.push_back(here);
        setPoints(far, IntList(far.size(), 0));
      }
      layered->setShowRadius(c.radius);
      layered->rebuild();
      for (int i = 0; i < notches; ++i) host->wheel(120.5, 110.5, 1);
      auto f = frame();
      int other = 0;
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
          const uint32_t p = f->getPixel32(x, y);
          const bool nearPointer = std::abs(x - 124) <= 8 && std::abs(y - 110) <= 8;
          if (p != kImageGrey && !nearPointer) ++other;
        }
      EXPECT_EQ(other, 0);
      if (!c.radius) {
        EXPECT_EQ(rgb(*f, 124, 110), kRound);
      }
    }
  }
}

}  // namespace
}  // namespace pnd::testing
