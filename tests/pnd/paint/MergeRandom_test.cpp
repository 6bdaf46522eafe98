// Random simple polygons united at the scales of image coordinates, far from
// the origin and in either orientation: sample points away from every edge
// are inside the result exactly when they are inside one of the pieces.
// The pieces of one graph share one orientation (the brush's all do): the
// edge flags record the side of the interior by the direction of travel.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "MergeFixtures.h"
#include "PaintFixtures.h"
#include "platform/nme/Number.h"

using namespace paint_test;

namespace merge_random {

// A star-shaped polygon around (cx, cy), counter-clockwise.
Piece star(std::mt19937& rng, double cx, double cy, double size, bool clockwise) {
  std::uniform_real_distribution<double> u(0, 1);
  const int n = 3 + int(rng() % 9);
  std::vector<double> a;
  // Every angular gap below a half turn keeps the centre inside and the
  // polygon simple.
  for (bool simple = false; !simple;) {
    a.clear();
    for (int i = 0; i < n; ++i) a.push_back(u(rng) * 2 * M_PI);
    std::sort(a.begin(), a.end());
    simple = a.front() + 2 * M_PI - a.back() < M_PI;
    for (int i = 1; i < n; ++i) simple = simple && a[i] - a[i - 1] < M_PI;
  }
  Piece p;
  for (double t : a) {
    const double r = size * (0.2 + 0.8 * u(rng));
    p.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  double area2 = 0;
  for (size_t i = 0; i < p.size(); ++i) area2 += p[i].x * p[(i + 1) % p.size()].y - p[i].y * p[(i + 1) % p.size()].x;
  if ((area2 < 0) != clockwise) std::reverse(p.begin(), p.end());
  return p;
}

}  // namespace merge_random
using namespace merge_random;

TEST(MergeRandom, UnionOfStarShapedPiecesAtImageScales) {
  QuietTrace quiet;
  std::mt19937 rng(7);
  int failures = 0, throws = 0;
  for (int iter = 0; iter < 500 && failures < 8; ++iter) {
    const double scale = std::pow(10.0, double(iter % 4));   // 1 .. 1000
    const double off = (iter % 5) * 12345.0;
    std::uniform_real_distribution<double> u(-1, 1);
    Geom g;
    std::vector<Piece> pieces;
    std::vector<int> cmds;
    bool threw = false;
    for (int k = 0; k < 5; ++k) {
      pieces.push_back(star(rng, off + u(rng) * scale, off + u(rng) * scale, scale, iter % 2 == 1));
      PointList list;
      for (const auto& v : pieces.back()) list.insert(list.end(), {&v, nullptr});
      try {
        cmds = g.addPoly(list, true);
        g.verifyAll("merge");
        g.verifyDuplicates();
      } catch (const std::exception& e) {
        ++throws;
        if (throws < 5) ADD_FAILURE() << "throw " << e.what() << " " << text(pieces);
        threw = true;
        break;
      }
    }
    if (threw) continue;
    const std::vector<Piece> result = outlines(g, cmds);
    bool bad = false;
    for (int sy = 0; sy < 40 && !bad; ++sy)
      for (int sx = 0; sx < 40 && !bad; ++sx) {
        const double x = off - 2.1 * scale + sx * 4.2 * scale / 40 + 0.0123 * scale;
        const double y = off - 2.1 * scale + sy * 4.2 * scale / 40 + 0.0171 * scale;
        bool nearEdge = false;
        for (const Piece& p : pieces) nearEdge = nearEdge || distanceToEdges(p, x, y) < 0.05 + 1e-3 * scale;
        if (nearEdge) continue;
        bool want = winding(pieces[0], x, y) != 0;
        for (size_t k = 1; k < pieces.size(); ++k) {
          const bool in = winding(pieces[k], x, y) != 0;
          want = want || in;
        }
        int w = 0;
        for (const Piece& o : result) w += winding(o, x, y);
        if ((w != 0) != want) {
          bad = true;
          ++failures;
          ADD_FAILURE() << "iter " << iter << " " << text(pieces) << "at " << x
                        << "," << y << "; result " << text(result);
        }
      }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(throws, 0);
}

// A seeded case of the random differences: a piece, then two cut from it,
// the first wholly inside (an island the difference does not cut, see the
// engine's record), the second reaching far outside.  The graph stays valid at every step and the result is the
// first piece's rest outside the second wherever the island is not.
TEST(MergeRandom, PiecesCutFromAnotherLeaveItsRestAndAValidGraph) {
  std::vector<Piece> pieces = {
      {{1641.36320690898,-147.495039251517},{1187.43545782185,-236.129042423647},{908.563374740383,-452.767243732059},{600.856863312221,-202.079212637749},{604.027840955891,-392.997186879346},{260.432242749476,-989.206373875399},{678.059019892556,-1249.34051718386},{1350.90730311482,-1432.5311646049}},
      {{1165.3148775632,-362.582083755755},{511.941412878238,-1024.35448262915},{938.020903286973,-1114.86897059969}},
      {{1479.89845730246,592.880376807411},{490.05820034932,697.792904829058},{635.411371800963,375.95712964593},{778.3555861049,201.97692627267},{495.769638833488,492.446883969028},{550.967465689631,-853.422539961237},{1082.76742892854,-868.42144706461},{993.202913214604,-178.655351190419},{1298.80087434714,-637.073968516538}}};
  Geom g;
  std::vector<int> cmds;
  for (int k = 0; k < 3; ++k) {
    PointList list;
    for (const auto& v : pieces[k]) list.insert(list.end(), {&v, nullptr});
    cmds = g.addPoly(list, k == 0);
    g.verifyAll("cut");
    g.verifyDuplicates();
  }
  const std::vector<Piece> result = outlines(g, cmds);
  ASSERT_FALSE(result.empty());
  for (int sy = 0; sy < 60; ++sy)
    for (int sx = 0; sx < 60; ++sx) {
      const double x = 200 + sx * 1500.0 / 60 + 0.37, y = -1500 + sy * 2300.0 / 60 + 0.53;
      bool nearEdge = false;
      for (const Piece& p : pieces) nearEdge = nearEdge || distanceToEdges(p, x, y) < 0.05;
      if (nearEdge) continue;
      if (winding(pieces[1], x, y) != 0) continue;
      const bool want = winding(pieces[0], x, y) != 0 && winding(pieces[2], x, y) == 0;
      int w = 0;
      for (const Piece& o : result) w += winding(o, x, y);
      EXPECT_EQ(w != 0, want) << "at " << x << "," << y << "; result " << text(result);
    }
}
