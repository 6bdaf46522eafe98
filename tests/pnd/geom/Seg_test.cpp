/*
 * Checks the path from a byte mask to simplified outlines, and the Seg region that owns such a
 * mask. traceByteMask walks the outline of each large enough region and zeroes the region as it
 * goes, the clearing that remove4nn does for a single one. filterPoly then thins an outline, using
 * the distance test that lineOk makes, and toPolygons runs the whole chain for a Seg, adding its
 * position and scaling the result. Since tracing destroys its input, many tests look at the bytes
 * afterwards as well as at the polygons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/io/Trace.h"
#include "pnd/geom/Seg.h"
#include "pnd/geom/TextPoint.h"
#include "support/TraceCapture.h"

using namespace pnd;
using nme::Point;

namespace {

using Coords = std::vector<std::pair<double, double>>;

Coords coords(const Polygon& poly) {
  Coords c;
  for (auto& p : poly) c.emplace_back(p->x, p->y);
  return c;
}

Polygon polygon(const Coords& c) {
  Polygon p;
  for (auto& [x, y] : c) p.push_back(Point::make(x, y));
  return p;
}

// A w x h grid with the rectangles [x0, x1) x [y0, y1) set.
struct Grid {
  int w, h;
  std::vector<uint8_t> bytes;
  Grid(int w, int h) : w(w), h(h), bytes(size_t(w) * h) {}
  Grid& fill(int x0, int y0, int x1, int y1, uint8_t v = 255) {
    // Nothing is checked against w and h, so the rectangle has to lie within the grid.
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) bytes[size_t(y) * w + x] = v;
    return *this;
  }
  bool allZero() const { return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }); }
};

// The outline of pixels x 2..5, y 5..7. Points are pixel corners, one per unit step, so a 4 x 3
// block has 2 * (4 + 3) = 14. They run from the top left along the top edge first, and the first
// point is not repeated at the end.
const Coords kBlock = {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {6, 6}, {6, 7},
                       {6, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {2, 7}, {2, 6}};

using testsupport::TraceCapture;

}  // namespace

TEST(SegTrace, BlockOutlineAndOffsets) {
  Grid g(10, 10);
  g.fill(2, 5, 6, 8);
  auto polys = Seg::traceByteMask(g.bytes, 0, 0, 10, 10);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(coords(polys[0]), kBlock);
  // Tracing uses up its input: the traced pixels are 0 afterwards.
  EXPECT_TRUE(g.allZero());

  Grid g2(10, 10);
  g2.fill(2, 5, 6, 8);
  polys = Seg::traceByteMask(g2.bytes, 100, 50, 10, 10);
  ASSERT_EQ(polys.size(), 1u);
  Coords moved;
  for (auto [x, y] : kBlock) moved.emplace_back(x + 100, y + 50);
  EXPECT_EQ(coords(polys[0]), moved);
}

TEST(SegTrace, OutlinePointsAreSharedObjectsThatOutliveTheirList) {
  Grid g(10, 10);
  g.fill(2, 5, 6, 8);
  nme::PointRef kept;
  {
    auto polys = Seg::traceByteMask(g.bytes, 0, 0, 10, 10);
    kept = polys[0][3];
    // This changes the neighbour of the kept point, which must stay at (5, 5) and outlive the list
    // that held it.
    polys[0][2]->x = -1;
  }
  EXPECT_EQ(kept->x, 5);
  EXPECT_EQ(kept->y, 5);
  nme::PointRef copy = kept->clone();
  copy->x = 7;
  EXPECT_EQ(kept->x, 5);
}

TEST(SegTrace, SmallRegionsAreClearedButNotTraced) {
  Grid g(8, 8);
  g.fill(0, 0, 5, 2);  // 10 pixels
  g.fill(7, 7, 8, 8);  // 1 pixel in the corner
  // Regions of up to 10 pixels are dropped; the 11 pixels further down are enough for an outline.
  EXPECT_TRUE(Seg::traceByteMask(g.bytes, 0, 0, 8, 8).empty());
  EXPECT_TRUE(g.allZero());
  Grid g11(8, 8);
  g11.fill(0, 0, 5, 2).fill(0, 2, 1, 3);  // 11 pixels
  EXPECT_EQ(Seg::traceByteMask(g11.bytes, 0, 0, 8, 8).size(), 1u);
}

TEST(SegTrace, DiagonalNeighboursAreTracedAgain) {
  Grid g(6, 8);
  g.fill(0, 0, 3, 4).fill(3, 4, 6, 8);
  auto polys = Seg::traceByteMask(g.bytes, 0, 0, 6, 8);
  ASSERT_EQ(polys.size(), 2u);
  // The two 3 x 4 blocks meet only at the corner (3, 4). The first outline goes round both, 14 +
  // 14 steps, and passes that corner twice. Clearing follows only the four direct neighbours, so
  // the second block is still set, is found again and gets its own 14 points.
  EXPECT_EQ(polys[0].size(), 28u);
  EXPECT_EQ(polys[1].size(), 14u);
  Coords outer = coords(polys[0]);
  EXPECT_EQ(std::count(outer.begin(), outer.end(), std::make_pair(3.0, 4.0)), 2);
  EXPECT_EQ(coords(polys[1]).front(), std::make_pair(3.0, 4.0));
  EXPECT_TRUE(g.allZero());
}

TEST(SegTrace, HolesAreNotTraced) {
  Grid ring(7, 7);
  ring.fill(0, 0, 7, 7).fill(2, 2, 5, 5, 0);
  auto polys = Seg::traceByteMask(ring.bytes, 0, 0, 7, 7);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].size(), 28u);

  // A 4 x 3 region inside the hole of a 12 x 12 ring, touching it nowhere.
  Grid big(12, 12);
  big.fill(0, 0, 12, 12).fill(1, 1, 11, 11, 0).fill(4, 4, 8, 7);
  polys = Seg::traceByteMask(big.bytes, 0, 0, 12, 12);
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0].size(), 48u);
  EXPECT_EQ(coords(polys[1]).front(), std::make_pair(4.0, 4.0));
  EXPECT_EQ(polys[1].size(), 14u);
}

TEST(SegTrace, EdgesOfTheGridAndNonBinaryBytes) {
  // A region filling the whole grid, bytes of mixed non-zero values.
  Grid g(4, 3);
  // The bytes are 1 to 12: any value other than 0 counts as set.
  for (size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = uint8_t(1 + i);
  auto polys = Seg::traceByteMask(g.bytes, 0, 0, 4, 3);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].size(), 14u);
  EXPECT_EQ(coords(polys[0])[4], std::make_pair(4.0, 0.0));
  EXPECT_TRUE(g.allZero());
}

TEST(SegTrace, BadArguments) {
  std::vector<uint8_t> b(99, 1);
  EXPECT_THROW(Seg::traceByteMask(b, 0, 0, 10, 10), std::invalid_argument);
  EXPECT_THROW(Seg::traceByteMask(nullptr, 100, 0, 0, 10, 10), std::invalid_argument);
  EXPECT_THROW(Seg::traceByteMask(b, 0, 0, -1, 10), std::invalid_argument);
  EXPECT_TRUE(Seg::traceByteMask(nullptr, 0, 0, 0, 0, 0).empty());
  EXPECT_EQ(b[0], 1);  // nothing written
  EXPECT_THROW(Seg::remove4nn(b.data(), b.size(), 0, 0, 10, 10), std::invalid_argument);
  // 9 * 11 = 99 matches the buffer, so it is the start x = 9, one past the last column, that is
  // refused here.
  EXPECT_THROW(Seg::remove4nn(b.data(), b.size(), 9, 0, 9, 11), std::invalid_argument);
  EXPECT_THROW(Seg::remove4nn(b.data(), b.size(), 0, -1, 9, 11), std::invalid_argument);
  EXPECT_THROW(Seg::remove4nn(nullptr, 0, 0, 0, 1, 1), std::invalid_argument);
}

TEST(SegRemove4nn, CountsTheRegion) {
  Grid g(5, 5);
  g.fill(2, 2, 3, 3);
  EXPECT_EQ(Seg::remove4nn(g.bytes.data(), g.bytes.size(), 2, 2, 5, 5), 1);
  EXPECT_TRUE(g.allZero());
  // The grid is all zero by now, yet the answer is 1: the starting pixel is counted without regard
  // to its value. A count is meaningful only from a set pixel.
  EXPECT_EQ(Seg::remove4nn(g.bytes.data(), g.bytes.size(), 0, 0, 5, 5), 1);
  // A plus shape plus a diagonal neighbour, which stays.
  g.fill(1, 2, 4, 3).fill(2, 1, 3, 4).fill(4, 4, 5, 5);
  EXPECT_EQ(Seg::remove4nn(g.bytes.data(), g.bytes.size(), 2, 2, 5, 5), 5);
  EXPECT_EQ(g.bytes[24], 255);
}

TEST(SegFilter, Simplify) {
  Polygon block = polygon(kBlock);
  Polygon f = Seg::filterPoly(block, 0.5);
  // The list is treated as an open line whose first and last points stay, so (2, 6) is kept
  // although it lies on the straight left side.
  EXPECT_EQ(coords(f), (Coords{{2, 5}, {6, 5}, {6, 8}, {2, 8}, {2, 6}}));
  // The input's own point objects.
  EXPECT_EQ(f[1].get(), block[4].get());
  // From (2, 5) the line can reach (6, 7), since the skipped corner (6, 5) is 8 / sqrt(20), about
  // 1.79, away. Reaching on to (6, 8) would leave that corner 12 / 5 = 2.4 away, more than 2.1, so
  // (6, 7) is kept.
  Polygon g = Seg::filterPoly(block, 2.1);
  EXPECT_EQ(coords(g), (Coords{{2, 5}, {6, 7}, {2, 6}}));
  EXPECT_EQ(g[1].get(), block[6].get());

  Polygon one = polygon({{1, 2}});
  // A single point is both the first and the last, so it comes back twice, as the same object.
  Polygon r1 = Seg::filterPoly(one, 1);
  ASSERT_EQ(r1.size(), 2u);
  EXPECT_EQ(r1[0].get(), one[0].get());
  EXPECT_EQ(r1[1].get(), one[0].get());
  Polygon two = polygon({{1, 2}, {3, 4}});
  EXPECT_EQ(coords(Seg::filterPoly(two, 1)), coords(two));
  EXPECT_TRUE(Seg::filterPoly(Polygon(), 1).empty());
}

TEST(SegFilter, LineOk) {
  Polygon v = polygon({{0, 0}, {1, 1}, {2, 0}});
  // The middle point is exactly 1 away from the line, so the tolerance itself still passes.
  EXPECT_TRUE(Seg::lineOk(v, 0, 2, 1));
  EXPECT_FALSE(Seg::lineOk(v, 0, 2, 0.99));
  EXPECT_TRUE(Seg::lineOk(v, 0, 1, 0));
  Polygon straight = polygon({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  EXPECT_TRUE(Seg::lineOk(straight, 0, 3, 0));
  Polygon same = polygon({{1, 1}, {5, 5}, {1, 1}});
  // Equal end points give no line to measure from, so the answer is false whatever the tolerance.
  EXPECT_FALSE(Seg::lineOk(same, 0, 2, 100));
  EXPECT_THROW(Seg::lineOk(v, 0, 3, 1), std::out_of_range);
  EXPECT_THROW(Seg::lineOk(v, -1, 2, 1), std::out_of_range);
  Polygon holed = {Point::make(0, 0), nullptr, Point::make(2, 0)};
  EXPECT_THROW(Seg::lineOk(holed, 0, 2, 1), std::invalid_argument);
}

TEST(SegPointInPoly, SquareSides) {
  Polygon sq = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  struct Case {
    double x, y;
    // The left and top sides count as inside, the right and bottom sides do not.
    bool inside;
  } cases[] = {{5, 5, true}, {0, 5, true}, {10, 5, false}, {5, 0, true}, {5, 10, false}, {-1, 5, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(Seg::pointInPoly(Point(c.x, c.y), sq), c.inside);
  }
  // Counter-clockwise order gives the same answers.
  Polygon ccw = polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  EXPECT_TRUE(Seg::pointInPoly(Point(5, 5), ccw));
  EXPECT_FALSE(Seg::pointInPoly(Point(5, 5), Polygon()));
}

TEST(SegRegion, BoxMaskIdsAndHits) {
  Seg empty(5, 5, 5, 9);
  EXPECT_FALSE(empty.mask);
  EXPECT_FALSE(empty.hits(Point(5, 5)));
  EXPECT_TRUE(empty.toPolygons(nullptr, 1, 1).empty());

  Seg a(0, 0, 4, 4), b(0, 0, 1, 1, 3);
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(b.type, 3);
  EXPECT_EQ(a.type, 0);
  ASSERT_TRUE(a.mask);
  EXPECT_EQ(a.mask->width(), 4);
  EXPECT_EQ(a.width(), 4);
  a.mask->data()[1 * 4 + 0] = 255;
  // Coordinates are cut off toward 0, so -0.5 falls in column 0 and hits, while -1 below is
  // outside.
  EXPECT_TRUE(a.hits(Point::make(-0.5, 1)));
  EXPECT_TRUE(a.hits(Point(0.99, 1.99)));
  EXPECT_FALSE(a.hits(Point(4, 1)));
  EXPECT_FALSE(a.hits(Point(1, 1)));
  EXPECT_FALSE(a.hits(Point(-1, 1)));
  EXPECT_FALSE(a.hits(Point(NAN, 1)));
  // 1e300 fits no int, and converting it would be undefined, so the range has to be checked on the
  // double first.
  EXPECT_FALSE(a.hits(Point(1e300, 1)));
  EXPECT_THROW(a.hits(nme::PointRef()), std::invalid_argument);
  // A text point is a point.
  EXPECT_TRUE(a.hits(TextPoint::make(0.5, 1.5, "x")));
}

TEST(SegRegion, ToPolygonsFiltersScalesAndTraces) {
  struct Case {
    int w, h;
    // The tolerance expected in the trace text, which grows with the size of the region.
    std::string tol;
  } cases[] = {{100, 40, "2.1"}, {500, 300, "3"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.tol);
    Seg s(10, 20, 10 + c.w, 20 + c.h);
    // An L-shaped region of 16 outline vertices... and a separate block.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x) s.mask->data()[y * c.w + x] = 1;
    for (int x = 3; x < 6; ++x) s.mask->data()[4 * c.w + x] = 1;
    for (int y = 10; y < 14; ++y)
      for (int x = 20; x < 24; ++x) s.mask->data()[y * c.w + x] = 1;
    std::vector<uint8_t> before(s.mask->data(), s.mask->data() + s.mask->size());

    TraceCapture cap;
    auto polys = s.toPolygons(nullptr, 2, 0.5);
    ASSERT_EQ(polys.size(), 2u);
    ASSERT_EQ(cap.lines.size(), 4u);
    // The L is 6 across and 5 down, so its outline has 2 * (6 + 5) = 22 points before filtering.
    EXPECT_NE(cap.lines[0].find(": Filter 22@" + c.tol + "..."), std::string::npos) << cap.lines[0];
    EXPECT_NE(cap.lines[1].find(":  to " + std::to_string(polys[0].size()) + "..."), std::string::npos)
        << cap.lines[1];
    EXPECT_EQ(cap.lines[0].rfind("Seg.cpp:", 0), 0u);
    // Image coordinates, then scaled.
    EXPECT_EQ(coords(polys[0]).front(), std::make_pair(20.0, 10.0));
    // The block starts at (20, 10) in the mask and the box at (10, 20): (20 + 10) * 2 = 60 and (10
    // + 20) * 0.5 = 15.
    EXPECT_EQ(coords(polys[1]).front(), std::make_pair(60.0, 15.0));
    // The mask stays as it was.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), s.mask->data()));

    // Only the outline around the hit point.
    cap.lines.clear();
    // The point is in image coordinates: (31, 31) less the box corner (10, 20) is mask pixel (21,
    // 11), inside the block.
    polys = s.toPolygons(Point::make(31, 31), 1, 1);
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_EQ(coords(polys[0]).front(), std::make_pair(30.0, 30.0));
  }
}

TEST(SegRegion, IdsAreUniqueAcrossThreads) {
  std::vector<int> ids(2000);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      // Each thread writes its own 500 slots, so the vector needs no lock; only the id counter is
      // shared. The empty box still takes an id.
      for (int i = 0; i < 500; ++i) ids[t * 500 + i] = Seg(0, 0, 0, 0).id;
    });
  for (auto& t : ts) t.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}
