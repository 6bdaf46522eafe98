// Merges of polygons that meet exactly: shared vertices, edges along the same
// line, pieces touching at one point.  The result must cover the same points
// as the pieces do.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "MergeFixtures.h"
#include "PaintFixtures.h"
#include "platform/nme/Number.h"
#include "pnd/paint/PolyPainter.h"

using namespace paint_test;

namespace {

Piece randomPiece(std::mt19937& rng, int grid) {
  auto c = [&] { return 2.0 * static_cast<int>(rng() % grid); };
  if (rng() % 2) {  // a rectangle
    double x0 = c(), x1 = c(), y0 = c(), y1 = c();
    if (x0 == x1) x1 += 2;
    if (y0 == y1) y1 += 2;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  }
  for (;;) {  // a triangle
    Piece t = {{c(), c()}, {c(), c()}, {c(), c()}};
    const double cross = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    if (cross == 0) continue;
    if (cross < 0) std::swap(t[1], t[2]);
    return t;
  }
}

}  // namespace

// Pieces on a coarse grid share vertices and run along each other's edges
// all the time.  Sample points away from every edge are inside the result
// exactly when the pieces say so: for the union, inside any piece; for the
// difference, inside the first and none of the others.
TEST(MergeCoincidence, GridPiecesKeepEveryPointOnItsSide) {
  QuietTrace quiet;
  std::mt19937 rng(2026);
  int samples = 0;
  for (int iter = 0; iter < 600; ++iter) {
    const bool unite = iter % 2 == 0;
    const int grid = 3 + iter % 4;
    Geom g;
    std::vector<Piece> pieces;
    std::vector<int> cmds;
    for (int k = 0; k < 3; ++k) {
      pieces.push_back(randomPiece(rng, grid));
      PointList list;
      for (const auto& v : pieces.back()) list.insert(list.end(), {&v, nullptr});
      ASSERT_NO_THROW(cmds = g.addPoly(list, k == 0 || unite)) << text(pieces);
      ASSERT_NO_THROW(g.verifyAll("merge"));
      ASSERT_NO_THROW(g.verifyDuplicates());
    }
    const std::vector<Piece> result = outlines(g, cmds);
    for (double y = -0.77; y < 2.0 * grid + 1; y += 0.61) {
      for (double x = -0.83; x < 2.0 * grid + 1; x += 0.53) {
        bool nearEdge = false;
        for (const Piece& p : pieces) nearEdge = nearEdge || distanceToEdges(p, x, y) < 1e-3;
        if (nearEdge) continue;
        bool want = winding(pieces[0], x, y) != 0;
        for (size_t k = 1; k < pieces.size(); ++k) {
          const bool in = winding(pieces[k], x, y) != 0;
          want = unite ? want || in : want && !in;
        }
        int w = 0;
        for (const Piece& o : result) w += winding(o, x, y);
        ++samples;
        ASSERT_EQ(w != 0, want) << (unite ? "union " : "difference ") << text(pieces) << "at " << x << "," << y
                                << "; result " << text(result);
      }
    }
  }
  EXPECT_GT(samples, 50000);
}

// Pieces the merge is not made for: self-crossing, curves whose control lies
// on an end, repeated vertices.  Each merge either fails with a message or
// leaves a consistent graph; it never crashes or runs on.
TEST(MergeCoincidence, DamagedPiecesFailClearlyOrMergeConsistently) {
  QuietTrace quiet;
  std::mt19937 rng(5);
  auto c = [&] { return 2.5 * static_cast<int>(rng() % 9); };
  int merged = 0, failed = 0;
  for (int iter = 0; iter < 500; ++iter) {
    Geom g;
    const bool unite = rng() % 3 != 0;
    try {
      for (int k = 0; k < 4; ++k) {
        const int n = 2 + static_cast<int>(rng() % 5);
        std::vector<nme::Point> store;
        store.reserve(2 * n);
        PointList list;
        for (int i = 0; i < n; ++i) {
          store.emplace_back(c(), c());
          list.push_back(&store.back());
          switch (rng() % 4) {
            case 0: store.emplace_back(c(), c()); list.push_back(&store.back()); break;
            case 1: list.push_back(list.back()); break;  // the control on the vertex
            default: list.push_back(nullptr);
          }
        }
        g.addPoly(list, k == 0 || unite);
        g.verifyAll("merge");
        g.verifyDuplicates();
      }
      ++merged;
    } catch (const std::runtime_error&) {
      ++failed;
    }
  }
  EXPECT_GT(merged, 250);
  RecordProperty("failed", failed);
}

// Brush strokes over a lattice of the brush's own offsets (r2 = 7, moves in
// steps of 7): consecutive pieces share vertices and edges exactly, which the
// stroke tests against exact areas leave out.  The region covers the points
// the pieces cover, and no merge fails.
TEST(MergeCoincidence, LatticeStrokesCoverTheirPieces) {
  QuietTrace quiet;
  std::mt19937 rng(3);
  for (int iter = 0; iter < 50; ++iter) {
    std::vector<nme::Point> path = {{0, 0}};
    for (int k = 0; k < 8; ++k)
      path.push_back({path.back().x + 7.0 * (static_cast<int>(rng() % 5) - 2),
                      path.back().y + 7.0 * (static_cast<int>(rng() % 5) - 2)});
    auto painter = pnd::paint::PolyPainter::create();
    TraceCapture capture;
    painter->onMouseDown(path[0], 10, 7);
    std::vector<Piece> pieces = {painter->blob(path[0], nullptr)};
    for (size_t k = 1; k < path.size(); ++k) {
      pieces.push_back(painter->blob(path[k], &path[k - 1]));
      painter->onMouseMove(path[k]);
    }
    ASSERT_FALSE(capture.has("Paint merge failed")) << text(pieces);
    const auto polys = painter->onMouseUp();
    ASSERT_TRUE(polys);
    std::vector<Piece> result;
    for (const auto& p : *polys) {
      result.emplace_back();
      for (size_t i = 0; i + 1 < p.size(); ++i) result.back().push_back(*p[i]);
    }
    expectCoversThePieces(pieces, result, -80, -80, 80, 80, 1.29, 1.37, text(pieces));
    if (::testing::Test::HasFailure()) return;
  }
}

// The last piece's edge from (3, 0) to (4, 0) runs along the region's edge
// from (2, 0) to (4, 0), whose two pieces, split at (3, 0), both merge into
// the piece's own edges: the region's edge leaves the list, and the pieces'
// first edge, (4, 0) to (2, 2), moves into its place below the mark of the
// segments already tested.  Taken for one of them, it was never tested
// against the region's earlier edges, the hole around (2.4, 1.6) among them,
// and the part of the hole that the piece covers stayed a hole.
TEST(MergeCoincidence, APieceIsTestedAgainstAllTheRegionWhenASplitSegmentLeavesTheList) {
  QuietTrace quiet;
  const std::vector<Piece> pieces = {
      {{4, 0}, {1, 5}, {0, 5}},         {{6, 0}, {6, 6}, {0, 6}}, {{6, 6}, {2, 6}, {5, 2}, {6, 1}},
      {{6, 2}, {0, 1}, {1, 0}},         {{3, 2}, {2, 0}, {4, 0}}, {{2, 3}, {2, 1}, {3, 3}},
      {{4, 0}, {2, 2}, {1, 0}, {3, 0}}};
  Geom g;
  std::vector<int> cmds;
  for (const Piece& p : pieces) {
    PointList list;
    for (const auto& v : p) list.insert(list.end(), {&v, nullptr});
    ASSERT_NO_THROW(cmds = g.addPoly(list)) << text(pieces);
    ASSERT_NO_THROW(g.verifyAll("merge"));
  }
  const std::vector<Piece> result = outlines(g, cmds);
  EXPECT_GT(expectCoversThePieces(pieces, result, 0.017, 0.013, 6, 6, 0.067, 0.071, "result " + text(result)), 7000);
}
