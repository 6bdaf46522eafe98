// The depth rulers (from the tray interpretation and from depth marks) and
// the depth proposed for a new depth mark.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pnd/geom/CoreInfo.h"
#include "pnd/geom/TextPoint.h"
#include "tests/pnd/view/PolyFixture.h"

namespace pnd::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Stroke {
  double x0, y0, x1, y1;
  double halfLength() const { return (y1 - y0) / 2; }
};

class DepthTest : public PolyLayerTest {
 protected:
  void SetUp() override {
    PolyLayerTest::SetUp();
    View::showDepth = true;
  }
  // Polygons by type; text points (x, y, text).
  void setLabels(const std::vector<std::pair<Pts, int>>& polys, double depth0, double depth1,
                 const std::vector<TextPointRef>& marks = {}) {
    std::vector<std::vector<nme::Point>> shapes;
    IntList types;
    for (const auto& [shape, type] : polys) shapes.push_back(shape), types.push_back(type);
    setPolys(shapes, types);
    data().depth0 = depth0;
    data().depth1 = depth1;
    data().textPoints = marks.empty() ? nullptr : std::make_shared<TextPointList>(marks);
  }
  // A row strip (0, 0)-(200, 20), thick 20, with one core from x = 10 to
  // 138 in it, in a tray narrow enough (60 wide) that the run is longer than
  // any depth range tried: the run is fitted exactly into the range.
  void trayWithOneRun(double depth0, double depth1) {
    setLabels({{{{70, 0}, {130, 0}, {130, 100}, {70, 100}}, CoreInfo::POLY_TRAY},
               {{{0, 0}, {200, 0}, {200, 20}, {0, 20}}, CoreInfo::POLY_ROW},
               {{{10, 2}, {138, 2}, {138, 18}, {10, 18}}, CoreInfo::POLY_CORE}},
              depth0, depth1);
  }
  // Two core quads of type 0 (axes y = 5 and y = 25 from x 0 to 100, thick 10).
  void twoCores(double depth0, double depth1, const std::vector<TextPointRef>& marks = {}) {
    setLabels({{{{0, 0}, {100, 0}, {100, 10}, {0, 10}}, 0}, {{{0, 20}, {100, 20}, {100, 30}, {0, 30}}, 0}}, depth0,
              depth1, marks);
  }
  // The ruler's strokes: each moveTo with the lineTo after it.
  std::vector<Stroke> strokes() const {
    std::vector<Stroke> out;
    const auto& cmds = layered->depthDisplay->graphics.commands();
    for (size_t i = 0; i + 1 < cmds.size(); ++i) {
      auto* m = std::get_if<nme::gfx::MoveTo>(&cmds[i]);
      auto* l = std::get_if<nme::gfx::LineTo>(&cmds[i + 1]);
      if (m && l) out.push_back({m->x, m->y, l->x, l->y});
    }
    return out;
  }
};

TEST_F(DepthTest, TrayRunGetsOneTickPerStepLongEveryTenthDoubledEveryHundredth) {
  makeLayered();
  trayWithOneRun(1.0, 1.5);
  const CoreInfo info(data());
  ASSERT_TRUE(info.valid());
  ASSERT_EQ(info.rows[0]->coreRuns.size(), 1u);
  ASSERT_EQ(info.rows[0]->coreRuns[0].depth0, 1.0);
  ASSERT_EQ(info.rows[0]->coreRuns[0].depth1, 1.5);
  layered->rebuild();

  const auto& cmds = layered->depthDisplay->graphics.commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(std::get<nme::gfx::LineStyle>(cmds[0]), (nme::gfx::LineStyle{0, 0x00FFFF, 1}));
  const auto s = strokes();
  ASSERT_EQ(s.size(), 51u);  // the run's line and ticks k = 100 … 149
  EXPECT_EQ(s[0].x0, 10);
  EXPECT_EQ(s[0].x1, 138);
  EXPECT_EQ(s[0].y0, 10);
  for (int i = 0; i < 50; ++i) {
    const Stroke& t = s[size_t(i) + 1];
    const int k = 100 + i;
    EXPECT_EQ(t.x0, t.x1) << k;  // vertical
    EXPECT_NEAR(t.x0, 10 + 128 * i / 50.0, 1e-9) << k;
    EXPECT_NEAR((t.y0 + t.y1) / 2, 10, 1e-9) << k;
    const double want = k == 100 ? 10 : k % 10 == 0 ? 5 : 1;  // 0.5, 0.25, 0.05 · thick 20
    EXPECT_NEAR(t.halfLength(), want, 1e-9) << k;
  }
}

TEST_F(DepthTest, TrayRunsThatCannotBeTickedGetTheirLineOnly) {
  makeLayered();
  const struct {
    double depth0, depth1;
    size_t strokes;
  } cases[] = {
      {1.5, 1.0, 1},        // end not above start
      {1.0, 1.0, 1},        // no range: 1.1 per 0.92 tray widths, 255 ticks
      {1.0, 3.0, 1},        // 200 ticks
      {1.0, 2.995, 200},    // 199 ticks
      {kNaN, 1.5, 1},       // depths not numbers
      {1e12, 1e12 + 1, 1},  // tick numbers past 32 bits
      {-1e12, 1, 1},
  };
  for (const auto& c : cases) {
    trayWithOneRun(c.depth0, c.depth1);
    layered->rebuildDepth();
    EXPECT_EQ(strokes().size(), c.strokes) << c.depth0 << " .. " << c.depth1;
  }
}

TEST_F(DepthTest, DepthMarkRulerSpansTheCoresBetweenRanges) {
  makeLayered();
  twoCores(10, 12);  // ranges (core 0, depth 10) and (core 2, depth 12)
  layered->rebuildDepth();
  const auto s = strokes();
  ASSERT_EQ(s.size(), 202u);  // per core: its line and 100 ticks
  EXPECT_EQ(s[0].x0, 0);
  EXPECT_EQ(s[0].x1, 100);
  EXPECT_EQ(s[0].y0, 5);
  EXPECT_EQ(s[101].y0, 25);  // the second core's line
  EXPECT_EQ(s[101].x1, 100);
  // k = 1000 is a hundredth but not doubled in this ruler.
  EXPECT_NEAR(s[1].halfLength(), 2.5, 1e-9);
  EXPECT_NEAR(s[2].halfLength(), 0.5, 1e-9);
  EXPECT_NEAR(s[2].x0, 1, 1e-9);
  EXPECT_NEAR(s[11].halfLength(), 2.5, 1e-9);
  EXPECT_NEAR(s[102].x0, 0, 1e-9);
  EXPECT_NEAR((s[102].y0 + s[102].y1) / 2, 25, 1e-9);
}

// A mark whose text is no number spans its cores with lines only.
TEST_F(DepthTest, DepthMarkSpanWithoutANumberGetsItsLinesOnly) {
  makeLayered();
  twoCores(0, 0, {TextPoint::make(50, 5, "10", 0), TextPoint::make(50, 25, "deep", 0)});
  layered->rebuildDepth();
  const auto s = strokes();
  ASSERT_EQ(s.size(), 2u);  // core 0 from its middle, core 1 to its middle
  EXPECT_EQ(s[0].x0, 50);
  EXPECT_EQ(s[0].x1, 100);
  EXPECT_EQ(s[1].x0, 0);
  EXPECT_EQ(s[1].x1, 50);
}

TEST_F(DepthTest, DepthLayerEmptiesWithoutRangesOrWhenHidden) {
  makeLayered();
  twoCores(10, 10);  // no range at all
  layered->rebuildDepth();
  EXPECT_TRUE(strokes().empty());
  twoCores(10, 10, {TextPoint::make(50, 5, "10", 0)});  // one range
  layered->rebuildDepth();
  EXPECT_TRUE(strokes().empty());

  twoCores(10, 12);
  layered->setDepthVisible(false);
  EXPECT_TRUE(layered->depthDisplay->graphics.empty());
  layered->setDepthVisible(true);
  EXPECT_EQ(strokes().size(), 202u);

  layered->setProject(nullptr);
  EXPECT_TRUE(layered->depthDisplay->graphics.empty());
}

TEST_F(DepthTest, NoDepthLayerUnlessSwitchedOn) {
  View::showDepth = false;
  makeLayered();
  EXPECT_EQ(layered->depthDisplay, nullptr);
  twoCores(10, 12);
  layered->rebuildDepth();
  layered->setDepthVisible(true);
}

// --- the proposed depth ----------------------------------------------------------------

TEST_F(DepthTest, ProposedDepthIsInterpolatedAndRoundedToTheDefaultsPlaces) {
  makeLayered();
  twoCores(10, 12);
  const struct {
    nme::Point pos;
    const char* defaultText;
    const char* want;
  } cases[] = {
      {{50, 5}, "1.25", "10.5"},  // core index 0.5
      {{100, 5}, "1", "11"},      // core index 1
      {{25, 25}, "1.5", "11.3"},  // 11.25 to one place
      {{25, 25}, "1.125", "11.25"},
      {{25, 25}, "1", "11"},
      {{0, 5}, "7", "10"},  // at the first range
  };
  for (const auto& c : cases)
    EXPECT_EQ(layered->getDefaultDepthText(c.pos, c.defaultText), c.want) << c.pos.x << "," << c.pos.y;
}

// Extrapolated towards the collar a depth may round to zero from below: it
// reads "0", never "-0".
TEST_F(DepthTest, ProposedDepthRoundedToZeroFromBelowReadsZero) {
  makeLayered();
  twoCores(-1, 1);  // ranges (0, -1) and (2, 1)
  const struct {
    nme::Point pos;
    const char* defaultText;
    const char* want;
  } cases[] = {
      {{20, 5}, "1", "0"},        // -0.8
      {{92, 5}, "1.5", "0"},      // -0.08 to one place
      {{99, 5}, "1.25", "0"},     // -0.01 to two places
      {{20, 5}, "1.5", "-0.7"},   // -0.8 to one place: trunc(-7.5) = -7
      {{49, 5}, "1.25", "-0.5"},  // -0.51 to two places
  };
  for (const auto& c : cases)
    EXPECT_EQ(layered->getDefaultDepthText(c.pos, c.defaultText), c.want) << c.pos.x << " " << c.defaultText;
}

TEST_F(DepthTest, ProposedDepthFallsBackToTheDefault) {
  makeLayered();
  // Decreasing marks are not extended to the ends: ranges (0.5, 12), (1.5, 10).
  twoCores(0, 0, {TextPoint::make(50, 5, "12", 0), TextPoint::make(50, 25, "10", 0)});
  EXPECT_EQ(layered->getDefaultDepthText({100, 5}, "1"), "11");
  EXPECT_EQ(layered->getDefaultDepthText({25, 5}, "1.5"), "1.5");  // before the first
  EXPECT_EQ(layered->getDefaultDepthText({75, 25}, "1.5"), "1.5");  // beyond the last
  EXPECT_EQ(layered->getDefaultDepthText({100, 25}, "1.5"), "1.5");

  twoCores(0, 0, {TextPoint::make(50, 5, "12", 0)});  // one range
  EXPECT_EQ(layered->getDefaultDepthText({50, 5}, "3"), "3");

  twoCores(0, 0, {TextPoint::make(50, 5, "deep", 0), TextPoint::make(50, 25, "10", 0)});  // not a number
  EXPECT_EQ(layered->getDefaultDepthText({100, 5}, "2.5"), "2.5");

  layered->setProject(nullptr);
  EXPECT_EQ(layered->getDefaultDepthText({100, 5}, "4"), "4");
}

}  // namespace
}  // namespace pnd::testing
