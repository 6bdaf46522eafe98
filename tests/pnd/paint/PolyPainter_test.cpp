#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <random>

#include "PaintFixtures.h"
#include "platform/nme/Graphics.h"
#include "platform/nme/Number.h"
#include "platform/nme/Stage.h"
#include "pnd/paint/PolyPainter.h"

using namespace paint_test;
namespace bg = boost::geometry;

namespace {

const double R2 = std::sqrt(50.0);

std::vector<std::pair<double, double>> xy(const std::vector<nme::Point>& v) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : v) out.emplace_back(p.x, p.y);
  return out;
}

double signedArea(const pnd::Polygon& p) {
  double a = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) a += p[i]->x * p[i + 1]->y - p[i]->y * p[i + 1]->x;
  return a / 2;
}

}  // namespace

TEST(PolyPainter, PressWithoutMoveGivesTheOctagon) {
  QuietTrace quiet;
  auto painter = PolyPainter::create();
  painter->onMouseDown({100, 50}, 10, R2);
  const auto polys = painter->onMouseUp();
  ASSERT_TRUE(polys);
  ASSERT_EQ(polys->size(), 1u);
  const auto& poly = (*polys)[0];
  ASSERT_EQ(poly.size(), 9u);
  EXPECT_EQ(poly.front(), poly.back());
  for (const auto& p : poly) {
    const double d = std::hypot(p->x - 100, p->y - 50);
    EXPECT_TRUE(std::fabs(d - 10) < 1e-9 || std::fabs(d - R2 * std::sqrt(2.0)) < 1e-9) << d;
  }
  const auto before = painter->lastCommands();
  painter->onMouseMove({100, 50});
  EXPECT_EQ(painter->lastCommands(), before);
  EXPECT_NEAR(std::fabs(signedArea((*painter->onMouseUp())[0])), std::fabs(signedArea(poly)), 1e-9);
}

// The region's points are the brush's vertices as the pointer places them:
// the press point plus each brush offset, to the last bit, at every zoom
// (a brush radius of 10 image pixels, and of 10 screen pixels at 200x and
// at 1/16x), and so are the engine's own points at the unscaled radius.
TEST(PolyPainter, TheRegionsPointsAreThePlacedBrushVertices) {
  QuietTrace quiet;
  for (double r1 : {10.0, 10.0 / 200, 10.0 * 16})
    for (nme::Point press : {nme::Point(100.3, 200.7), nme::Point(31415.9265, 2718.28183), nme::Point(-0.1, 0.3)}) {
      SCOPED_TRACE(testing::Message() << "r1 " << r1 << " at " << press.x << "," << press.y);
      auto painter = PolyPainter::create();
      const double r2 = r1 / std::sqrt(2.0);
      painter->onMouseDown(press, r1, r2);
      const auto polys = painter->onMouseUp();
      ASSERT_TRUE(polys);
      ASSERT_EQ(polys->size(), 1u);
      const auto& poly = (*polys)[0];
      ASSERT_EQ(poly.size(), 9u);
      const std::vector<nme::Point>& brush = painter->brush();
      for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(poly[k]->x, press.x + brush[k].x) << k;
        EXPECT_EQ(poly[k]->y, press.y + brush[k].y) << k;
      }
      if (r1 == 10.0) {
        const auto engine = painter->geom()->getNewPoints();
        ASSERT_EQ(engine.size(), 8u);
        for (size_t k = 0; k < 8; ++k) EXPECT_TRUE(engine[k]->x == poly[k]->x && engine[k]->y == poly[k]->y) << k;
      }
    }
}

TEST(PolyPainter, PiecesFollowTheDirectionOfMotion) {
  auto painter = PolyPainter::create();
  painter->onMouseDown({0, 0}, 10, 7);
  const nme::Point prev(0, 0);
  // To the right: lo 6, hi 2.
  EXPECT_EQ(xy(painter->blob({20, 0}, &prev)),
            (std::vector<std::pair<double, double>>{{0, -10}, {20, -10}, {27, -7}, {30, 0}, {27, 7}, {20, 10}, {0, 10}}));
  // 30 degrees: c = 1, lo 7, hi 3.
  const nme::Point at30(20 * std::cos(M_PI / 6), 20 * std::sin(M_PI / 6));
  const auto b30 = painter->blob(at30, &prev);
  ASSERT_EQ(b30.size(), 7u);
  EXPECT_EQ(xy({b30.front(), b30.back()}), (std::vector<std::pair<double, double>>{{7, -7}, {-7, 7}}));
  // 350 degrees: c = 0 (8 AND 7).
  const nme::Point at350(20 * std::cos(-M_PI / 18), 20 * std::sin(-M_PI / 18));
  const auto b350 = painter->blob(at350, &prev);
  EXPECT_EQ(xy({b350.front(), b350.back()}), (std::vector<std::pair<double, double>>{{0, -10}, {0, 10}}));
  // A tiny move: the front half's end vertices are left out.
  EXPECT_EQ(painter->blob({0.0005, 0}, &prev).size(), 5u);
  // Same position or no previous one: the octagon.
  EXPECT_EQ(painter->blob({0, 0}, &prev).size(), 8u);
  EXPECT_EQ(painter->blob({3, 3}, nullptr).size(), 8u);
  // Tiny is measured against the brush: zoomed in 256 times (r1 = 10 / 256)
  // a move of one screen pixel is the same gesture as at full size.
  painter->onMouseDown({0, 0}, 10.0 / 256, 7.0 / 256);
  EXPECT_EQ(painter->blob({1.0 / 256, 0}, &prev).size(), 7u);
  EXPECT_EQ(painter->blob({0.0005 / 256, 0}, &prev).size(), 5u);
}

TEST(PolyPainter, IdleAndClearedPaintersAnswerNothing) {
  auto painter = PolyPainter::create();
  EXPECT_FALSE(painter->onMouseUp());
  painter->onMouseMove({5, 5});  // no stroke: ignored
  EXPECT_FALSE(painter->onMouseUp());
  QuietTrace quiet;
  painter->onMouseDown({10, 10}, 4, 3);
  painter->onMouseMove({20, 10});
  painter->clear();
  EXPECT_FALSE(painter->onMouseUp());
  EXPECT_EQ(painter->geom(), nullptr);
  EXPECT_TRUE(painter->graphics.empty());
  EXPECT_EQ(painter->r1(), 4);
  EXPECT_EQ(painter->r2(), 3);
  EXPECT_EQ(painter->last().x, 20);
  // Without a brush there is no piece to make.
  const nme::Point prev(0, 0);
  EXPECT_TRUE(painter->blob({5, 5}, &prev).empty());
  EXPECT_TRUE(painter->blob({5, 5}, nullptr).empty());
}

TEST(PolyPainter, RebuildDrawsTheRegionAndInvalidatesOnlyOnStage) {
  QuietTrace quiet;
  auto painter = PolyPainter::create();
  painter->onMouseDown({0, 0}, 10, R2);
  const auto& cmds = painter->graphics.commands();
  ASSERT_GE(cmds.size(), 2u + 9u);
  EXPECT_EQ(cmds[0], nme::GraphicsCommand(nme::gfx::LineStyle{0, 0x000000, 1}));
  EXPECT_EQ(cmds[1], nme::GraphicsCommand(nme::gfx::BeginFill{0x00FF00, 0.25}));
  EXPECT_TRUE(std::holds_alternative<nme::gfx::MoveTo>(cmds[2]));
  EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](auto& c) { return std::holds_alternative<nme::gfx::LineTo>(c); }), 8);
  EXPECT_FALSE(std::holds_alternative<nme::gfx::EndFill>(cmds.back()));  // the kit closes it

  auto stage = nme::Stage::create(200, 200);
  stage->addChild(painter);
  const bool before = stage->invalidated();
  painter->onMouseMove({15, 0});
  EXPECT_TRUE(stage->invalidated() || before);
  EXPECT_TRUE(stage->invalidated());
}

namespace {
// A stroke shape; the path is in screen pixels, shown at a zoom (the brush
// radius is 10 screen pixels) with the image origin at a place.
struct Kind {
  const char* name;
  int moves;
  double zoom = 1;
  double originX = 0, originY = 0;
};

TEST(PolyPainter, AFailedMergeKeepsTheLastGoodRegion) {
  TraceCapture capture;
  auto painter = PolyPainter::create();
  painter->onMouseDown({0, 0}, 10, R2);
  painter->onMouseMove({12, 0});
  const auto commands = painter->lastCommands();
  const auto drawing = painter->graphics.commands();
  const double area = signedArea((*painter->onMouseUp())[0]);
  painter->onMouseMove({std::nan(""), 3});
  EXPECT_TRUE(capture.has("Paint merge failed: Path - point not finite"));
  EXPECT_EQ(painter->lastCommands(), commands);
  EXPECT_EQ(painter->graphics.commands(), drawing);
  EXPECT_EQ(painter->last().x, 12);
  EXPECT_NO_THROW(painter->geom()->verifyAll("restored", false));
  // The stroke goes on from the last good position.
  painter->onMouseMove({24, 0});
  const auto polys = painter->onMouseUp();
  ASSERT_TRUE(polys);
  ASSERT_EQ(polys->size(), 1u);
  EXPECT_GT(std::fabs(signedArea((*polys)[0])), std::fabs(area));
}

// Long seeded strokes against Boost.Geometry's union of the same pieces.
void compareWithUnion(const std::vector<Kind>& kinds) {
  using BPoint = bg::model::d2::point_xy<double>;
  using BPolygon = bg::model::polygon<BPoint>;
  using BMulti = bg::model::multi_polygon<BPolygon>;
  QuietTrace quiet;
  std::mt19937 rng(108);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(std::string(kind.name) + " at zoom " + nme::formatNumber(kind.zoom));
    std::vector<nme::Point> path = {{0, 0}};
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    for (int k = 1; k <= kind.moves; ++k) {
      const std::string n = kind.name;
      const double t = k;
      nme::Point p;
      if (n == "straight") p = {2.5 * t, 0.7 * t};
      else if (n == "zigzag") p = {2 * t, ((k / 8) % 2 ? 24 - 3 * (k % 8) : 3 * (k % 8)) + jitter(rng)};
      else if (n == "spiral") p = {(15 + 0.3 * t) * std::cos(0.1 * t), (15 + 0.3 * t) * std::sin(0.1 * t)};
      else if (n == "loops") p = {40 * std::cos(0.13 * t) + 0.2 * t, 40 * std::sin(0.26 * t)};
      else if (n == "backforth") p = {((k / 20) % 2 ? 60 - 3 * (k % 20) : 3 * (k % 20)) + jitter(rng), 0.05 * t};
      else if (n == "tiny") p = {0.003 * t + jitter(rng) * 0.01, 0.002 * t};
      else if (n == "walk") p = {path.back().x + double(int(rng() % 7) - 2), path.back().y + double(int(rng() % 5) - 2)};
      else p = k % 3 ? path.back() : nme::Point(path.back().x + 4, path.back().y + 1);
      path.push_back(p);
    }
    const double unit = 1 / kind.zoom;  // one screen pixel in the image
    if (std::string(kind.name) == "walk")  // screen pixels to image coordinates
      for (auto& q : path) q = {kind.originX + q.x * unit, kind.originY + q.y * unit};
    auto painter = PolyPainter::create();
    painter->onMouseDown(path[0], 10 * unit, R2 * unit);
    BMulti oracle;
    auto addPiece = [&](const std::vector<nme::Point>& piece) {
      BPolygon poly;
      for (const auto& v : piece) bg::append(poly.outer(), BPoint(v.x, v.y));
      bg::correct(poly);
      BMulti next;
      bg::union_(oracle, poly, next);
      oracle.swap(next);
    };
    addPiece(painter->blob(path[0], nullptr));
    for (size_t k = 1; k < path.size(); ++k) {
      addPiece(painter->blob(path[k], &path[k - 1]));
      painter->onMouseMove(path[k]);
      ASSERT_NO_THROW(painter->geom()->verifyAll("move"));
      ASSERT_NO_THROW(painter->geom()->verifyDuplicates());
    }
    const auto polys = painter->onMouseUp();
    ASSERT_TRUE(polys);
    // The region as Boost polygons: outlines with their orientation.
    double area = 0;
    // Outlines counter-clockwise (y up) are outer rings, the others holes of
    // the smallest outer ring around them.
    BMulti ours;
    std::vector<std::vector<BPoint>> holes;
    for (const auto& p : *polys) {
      area += signedArea(p);
      BPolygon poly;
      for (const auto& v : p) bg::append(poly.outer(), BPoint(v->x, v->y));
      EXPECT_TRUE(bg::is_simple(poly));
      if (signedArea(p) > 0) {
        bg::correct(poly);
        ours.push_back(poly);
      } else {
        holes.emplace_back(poly.outer().begin(), poly.outer().end());
      }
    }
    for (const auto& hole : holes) {
      BPolygon* owner = nullptr;
      for (auto& poly : ours)
        if (bg::within(hole[0], poly) || bg::touches(hole[0], poly))
          if (!owner || bg::area(poly) < bg::area(*owner)) owner = &poly;
      ASSERT_NE(owner, nullptr);
      owner->inners().emplace_back(hole.begin(), hole.end());
      bg::correct(*owner);
    }
    const double oracleArea = bg::area(oracle);
    const double perimeter = bg::perimeter(oracle);
    EXPECT_LE(std::fabs(std::fabs(area) - oracleArea), 0.05 * unit * perimeter) << area << " vs " << oracleArea;
    BMulti diff;
    bg::sym_difference(ours, oracle, diff);
    EXPECT_LE(bg::area(diff), 0.05 * unit * perimeter);
    // Random points well away from both boundaries are classified alike.
    bg::model::box<BPoint> box;
    bg::envelope(oracle, box);
    std::uniform_real_distribution<double> ux(box.min_corner().x() - 5 * unit, box.max_corner().x() + 5 * unit);
    std::uniform_real_distribution<double> uy(box.min_corner().y() - 5 * unit, box.max_corner().y() + 5 * unit);
    int compared = 0;
    for (int i = 0; i < 2000; ++i) {
      const BPoint q(ux(rng), uy(rng));
      if (bg::distance(q, oracle) < 0.2 * unit && bg::distance(q, oracle) >= 0) {
        if (bg::within(q, oracle) || bg::distance(q, oracle) < 0.2 * unit) continue;
      }
      // Inside ours: non-zero winding over all outlines (holes run the other way).
      int winding = 0;
      double nearest = 1e300;
      for (const auto& p : *polys) {
        for (size_t k = 0; k + 1 < p.size(); ++k) {
          const auto& a = *p[k];
          const auto& b = *p[k + 1];
          bg::model::segment<BPoint> s(BPoint(a.x, a.y), BPoint(b.x, b.y));
          nearest = std::min(nearest, bg::distance(q, s));
          if ((a.y <= q.y()) != (b.y <= q.y())) {
            const double x = a.x + (q.y() - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x > q.x()) winding += b.y > a.y ? 1 : -1;
          }
        }
      }
      if (nearest < 0.2 * unit) continue;
      const bool inOracle = bg::within(q, oracle);
      bool inBoundaryBand = false;
      for (const auto& poly : oracle) inBoundaryBand = inBoundaryBand || bg::distance(q, poly.outer()) < 0.2 * unit;
      if (inBoundaryBand) continue;
      ++compared;
      EXPECT_EQ(winding != 0, inOracle) << q.x() << "," << q.y();
    }
    EXPECT_GT(compared, 300);
  }
}
}  // namespace

TEST(PolyPainter, StrokesMatchTheUnionOfTheirPieces) {
  compareWithUnion({{"straight", 100}, {"zigzag", 150}, {"loops", 200}, {"backforth", 120}, {"tiny", 150},
                    {"repeat", 100}});
}

// Overlapping turns leave holes and near-touching vertices between the turns:
// the case where crossings just beyond an end folded a segment back, and
// where segments left off the outlines stayed in the node lists.
TEST(PolyPainter, SpiralStrokeMatchesTheUnionOfItsPieces) { compareWithUnion({{"spiral", 300}}); }

// Mouse walks in whole screen pixels at the zooms the view allows, far out
// on a large photograph: the brush is 10 screen pixels at every zoom, so in
// image coordinates it runs from a fraction of a pixel to hundreds.
TEST(PolyPainter, MouseWalksAtEveryZoomMatchTheUnionOfTheirPieces) {
  compareWithUnion({{"walk", 150, 1, 1000, 700},
                    {"walk", 150, 16, 38123.25, 27001.5},
                    {"walk", 150, 40, 5000, 4000},
                    {"walk", 150, 200, 3000.5, 2000.25},
                    {"walk", 150, 1000, 3000.5, 2000.25},
                    {"walk", 150, 400, 3000.5, 2000.25},
                    {"walk", 150, 0.05, 20000, 15000},
                    {"walk", 150, 0.25, 44000.125, 33000.375}});
}

// A pen or a high-resolution pointer moves by fractions of a pixel.  Every
// piece of such a stroke lies almost wholly in the region already painted,
// its vertices within a few join radii of the region's own, so its crossings
// snap onto nearby nodes all the time.  Whatever they do, a union never
// shrinks: the region after each move holds at least the area it had (up to
// the snapping of vertices by the join radius).
TEST(PolyPainter, TheRegionNeverShrinksUnderMovesOfAFractionOfAPixel) {
  QuietTrace quiet;
  std::mt19937 rng(2027);
  for (double step : {0.005, 0.02, 0.1}) {
    std::normal_distribution<double> move(0, step);
    for (int stroke = 0; stroke < 12; ++stroke) {
      auto painter = PolyPainter::create();
      nme::Point pos(0, 0);
      painter->onMouseDown(pos, 10, R2);
      double area = std::fabs(signedArea((*painter->onMouseUp())[0]));
      for (int k = 1; k <= 60; ++k) {
        pos = {pos.x + move(rng), pos.y + move(rng)};
        painter->onMouseMove(pos);
        const auto polys = painter->onMouseUp();
        ASSERT_TRUE(polys) << "step " << step << " stroke " << stroke << " move " << k;
        double now = 0;
        for (const auto& p : *polys) now += signedArea(p);
        now = std::fabs(now);
        ASSERT_GE(now, area - 0.5) << "step " << step << " stroke " << stroke << " move " << k;
        area = std::max(area, now);
      }
    }
  }
}
