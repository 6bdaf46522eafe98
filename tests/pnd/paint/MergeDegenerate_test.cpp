// Unions of pieces that meet degenerately: the same piece twice, nested
// pieces, shared and partly shared edges, a vertex on a vertex or on an
// edge, collinear and repeated vertices, rings that are filled later, far
// from the origin and at several sizes.  The result's area is compared with
// the exact area of the union (vertical slabs in rationals), and sample
// points with the pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <random>
#include <string>

#include "MergeFixtures.h"
#include "PaintFixtures.h"
#include "platform/nme/Number.h"

using namespace paint_test;
using boost::multiprecision::cpp_rational;

namespace merge_degenerate {

struct Edge {
  size_t piece;
  cpp_rational ax, ay, bx, by;
};

// The exact area of the points inside at least one piece: between two
// neighbouring x's of vertices and crossings no edge crosses another, so
// the covered length is linear in x and its value at the slab's middle
// gives the slab's area.
cpp_rational unionArea(const std::vector<Piece>& pieces) {
  std::vector<Edge> edges;
  std::vector<cpp_rational> xs;
  for (size_t k = 0; k < pieces.size(); ++k)
    for (size_t i = 0; i < pieces[k].size(); ++i) {
      const nme::Point& a = pieces[k][i];
      const nme::Point& b = pieces[k][(i + 1) % pieces[k].size()];
      edges.push_back({k, a.x, a.y, b.x, b.y});
      xs.push_back(a.x);
    }
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const Edge &e = edges[i], &f = edges[j];
      const cpp_rational rx = e.bx - e.ax, ry = e.by - e.ay, sx = f.bx - f.ax, sy = f.by - f.ay;
      const cpp_rational den = rx * sy - ry * sx;
      if (den == 0) continue;
      const cpp_rational t = ((f.ax - e.ax) * sy - (f.ay - e.ay) * sx) / den;
      const cpp_rational u = ((f.ax - e.ax) * ry - (f.ay - e.ay) * rx) / den;
      if (t >= 0 && t <= 1 && u >= 0 && u <= 1) xs.push_back(e.ax + t * rx);
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  cpp_rational total = 0;
  for (size_t s = 0; s + 1 < xs.size(); ++s) {
    const cpp_rational m = (xs[s] + xs[s + 1]) / 2;
    std::vector<std::tuple<cpp_rational, size_t, int>> hits;
    for (const Edge& e : edges)
      if ((e.ax < m) != (e.bx < m))
        hits.emplace_back(e.ay + (m - e.ax) * (e.by - e.ay) / (e.bx - e.ax), e.piece, e.bx > e.ax ? 1 : -1);
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    std::vector<int> w(pieces.size(), 0);
    cpp_rational covered = 0;
    for (size_t h = 0; h + 1 < hits.size(); ++h) {
      w[std::get<1>(hits[h])] += std::get<2>(hits[h]);
      if (std::any_of(w.begin(), w.end(), [](int v) { return v != 0; }))
        covered += std::get<0>(hits[h + 1]) - std::get<0>(hits[h]);
    }
    total += covered * (xs[s + 1] - xs[s]);
  }
  return total;
}

// Taken about a vertex of the outline: far out, products of the plain
// coordinates would lose the digits of small pieces.
double signedArea(const Piece& p) {
  long double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const nme::Point& u = p[i];
    const nme::Point& v = p[(i + 1) % p.size()];
    const long double ux = u.x - p[0].x, uy = u.y - p[0].y, vx = v.x - p[0].x, vy = v.y - p[0].y;
    a += ux * vy - uy * vx;
  }
  return double(a / 2);
}

Piece rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// k evenly spaced extra vertices on every edge.
Piece withCollinear(const Piece& p, int k) {
  Piece q;
  for (size_t i = 0; i < p.size(); ++i) {
    const nme::Point& a = p[i];
    const nme::Point& b = p[(i + 1) % p.size()];
    q.push_back(a);
    for (int j = 1; j <= k; ++j) q.push_back({a.x + (b.x - a.x) * j / (k + 1), a.y + (b.y - a.y) * j / (k + 1)});
  }
  return q;
}

Piece withRepeats(const Piece& p) {
  Piece q;
  for (const auto& v : p) q.insert(q.end(), {v, v});
  return q;
}

Piece lShape(double x0, double y0) {
  return {{x0, y0}, {x0 + 3, y0}, {x0 + 3, y0 + 1}, {x0 + 1, y0 + 1}, {x0 + 1, y0 + 3}, {x0, y0 + 3}};
}

// Unites the pieces one by one into an empty graph and checks the result's
// area against the exact union and sample points against the pieces.
void expectExactUnion(const std::vector<Piece>& pieces, const std::string& what) {
  SCOPED_TRACE(what);
  Geom g;
  std::vector<int> cmds;
  for (const Piece& p : pieces) {
    PointList list;
    for (const auto& v : p) list.insert(list.end(), {&v, nullptr});
    ASSERT_NO_THROW(cmds = g.addPoly(list, true));
    ASSERT_NO_THROW(g.verifyAll("merge"));
    ASSERT_NO_THROW(g.verifyDuplicates());
  }
  const std::vector<Piece> result = outlines(g, cmds);
  double area = 0;
  for (const Piece& o : result) area += signedArea(o);
  const double want = unionArea(pieces).convert_to<double>();
  EXPECT_NEAR(area, want, 1e-9 * want) << text(result);
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Piece& p : pieces)
    for (const auto& v : p) x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  const double dx = (x1 - x0) / 37, dy = (y1 - y0) / 41;
  expectCoversThePieces(pieces, result, x0 - dx / 3, y0 - dy / 5, x1 + dx, y1 + dy, dx, dy, what);
}

}  // namespace merge_degenerate
using namespace merge_degenerate;

TEST(MergeDegenerate, PiecesMeetingExactlyGiveTheExactUnionFarOutAndAtEverySize) {
  QuietTrace quiet;
  const Piece sq = rect(0, 0, 10, 10);
  const struct {
    const char* name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"the same piece twice", {sq, sq}},
      {"the same piece with collinear vertices", {sq, withCollinear(sq, 1), withCollinear(sq, 3)}},
      {"a piece inside the region", {sq, rect(2, 2, 5, 5)}},
      {"a piece over the whole region", {rect(2, 2, 5, 5), sq}},
      {"a piece inside along one edge", {sq, rect(0, 2, 5, 5)}},
      {"a shared edge", {sq, rect(10, 0, 20, 10)}},
      {"a partly shared edge", {sq, rect(10, 3, 20, 7)}},
      {"a shared edge longer than the piece's", {rect(10, 3, 20, 7), sq}},
      {"corners on one point", {sq, rect(10, 10, 20, 20)}},
      {"a corner on an edge", {sq, {{10, 5}, {15, 0}, {20, 5}, {15, 10}}}},
      {"collinear vertices on crossing edges", {withCollinear(sq, 2), withCollinear(rect(5, 5, 15, 15), 1)}},
      {"repeated vertices", {withRepeats(sq), withRepeats(rect(5, 5, 15, 15))}},
      {"two triangles on one diagonal", {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 10}, {0, 10}}}},
      {"a diagonal with a vertex in its middle",
       {{{0, 0}, {10, 0}, {10, 10}}, withCollinear({{0, 0}, {10, 10}, {0, 10}}, 1)}},
      {"a ring", {rect(0, 0, 10, 3), rect(7, 0, 10, 10), rect(0, 7, 10, 10), rect(0, 0, 3, 10)}},
      {"a ring whose hole is filled exactly",
       {rect(0, 0, 10, 3), rect(7, 0, 10, 10), rect(0, 7, 10, 10), rect(0, 0, 3, 10), rect(3, 3, 7, 7)}},
      {"a ring whose hole is covered",
       {rect(0, 0, 10, 3), rect(7, 0, 10, 10), rect(0, 7, 10, 10), rect(0, 0, 3, 10), rect(2, 2, 8, 8)}},
      {"a comb closed at the top",
       {rect(0, 0, 10, 1), rect(0, 0, 1, 10), rect(3, 0, 4, 10), rect(6, 0, 7, 10), rect(0, 9, 10, 10)}},
      {"a small square on an edge", {sq, rect(10, 5, 10.05, 5.05)}},
      {"a small notch across an edge", {sq, {{9.98, 5}, {10.03, 5.01}, {9.98, 5.02}}}},
  };
  for (const auto& c : cases)
    for (double off : {0.0, 1e4, -3e5, 1e6, 1e7})
      for (double size : {1.0, 30.0}) {
        std::vector<Piece> pieces = c.pieces;
        for (Piece& p : pieces)
          for (auto& v : p) v = {off + v.x * size, 0.7 * off + v.y * size};
        expectExactUnion(pieces, std::string(c.name) + " at " + nme::formatNumber(off) + " times " +
                                     nme::formatNumber(size));
      }
}

TEST(MergeDegenerate, SeededRectanglesAndLShapesOnALatticeGiveTheExactUnion) {
  QuietTrace quiet;
  std::mt19937 rng(16);
  for (int it = 0; it < 120; ++it) {
    const double off = std::array{0.0, 1e6, 1e7, -5e4}[it % 4];
    const double step = std::array{1.0, 0.25, 7.5}[(it / 4) % 3];
    std::vector<Piece> pieces;
    for (int k = 0; k < 2 + it % 6; ++k) {
      const double x = double(rng() % 8), y = double(rng() % 8);
      Piece p = (it / 12) % 2 ? lShape(x, y) : rect(x, y, x + 1 + double(rng() % 5), y + 1 + double(rng() % 5));
      if (rng() % 3 == 0) p = withCollinear(p, 1);
      for (auto& v : p) v = {off + v.x * step, off + v.y * step};
      pieces.push_back(p);
    }
    expectExactUnion(pieces, "lattice " + std::to_string(it) + " " + text(pieces));
  }
}
