// Quad cleaning and the quad utilities: pure geometry, no library.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "CoresTestSupport.h"
#include "pnd/NNCores.h"

using pnd::NNCores;
using pnd::Polygon;

namespace {

// The y of each quad's top-left corner, in list order.
std::vector<double> quadGeometryTops(const std::vector<Polygon>& quads) {
  // Corner 0 is the top-left one because corestest::quad builds it so. The tops stand in for the
  // quads themselves, so each list below gives its quads different y values.
  std::vector<double> tops;
  for (const Polygon& q : quads) tops.push_back(q[0]->y);
  return tops;
}

}  // namespace

TEST(QuadGeometry, AreaIsTwiceThePolygonAreaWhateverTheWinding) {
  // 4 x 3 encloses 12, and the result is twice that, 24. Reversing the corners flips the sign of a
  // cross-product sum, so the second check fails if the sign is kept.
  EXPECT_DOUBLE_EQ(NNCores::quadArea(corestest::quad(0, 0, 4, 3)), 24.0);
  Polygon ccw = corestest::quad(0, 0, 4, 3);
  std::reverse(ccw.begin(), ccw.end());
  EXPECT_DOUBLE_EQ(NNCores::quadArea(ccw), 24.0);
  // Three corners on one line enclose nothing. A polygon needs no fourth corner here, whereas
  // cleanQuads throws on a wrong corner count.
  EXPECT_DOUBLE_EQ(NNCores::quadArea({nme::Point::make(0, 0), nme::Point::make(2, 2), nme::Point::make(4, 4)}), 0.0);
}

TEST(QuadGeometry, SmallUtilities) {
  // The nearest integer, held within the integers far out.
  constexpr int kMost = std::numeric_limits<int>::max(), kLeast = std::numeric_limits<int>::min();
  // Halves go up, not away from zero: 2.5 gives 3 but -2.5 gives -2. Casting an out-of-range
  // double or a NaN to int is undefined in C++, so the far values need holding at the limits and
  // NaN needs its own answer, 0.
  const std::vector<std::pair<double, int>> nearest = {
      {2.5, 3},       {-2.5, -2},        {2.49, 2},        {2147483646.6, kMost}, {2147483647.5, kMost},
      {1e300, kMost}, {-2147483648.4, kLeast}, {-1e300, kLeast}, {-INFINITY, kLeast},   {NAN, 0}};
  for (const auto& [x, want] : nearest) EXPECT_EQ(NNCores::closest(x), want) << x;
  EXPECT_EQ(NNCores::clip(-3, 0, 5), 0);
  EXPECT_EQ(NNCores::clip(9, 0, 5), 5);
  EXPECT_EQ(NNCores::imin(2, 7), 2);
  EXPECT_EQ(NNCores::imax(2, 7), 7);
  // b's top at 10 touches a's bottom at 10: they overlap; at 10.5 they do not.
  EXPECT_TRUE(NNCores::overlaps(corestest::quad(0, 0, 5, 10), corestest::quad(0, 10, 5, 20)));
  EXPECT_FALSE(NNCores::overlaps(corestest::quad(0, 0, 5, 10), corestest::quad(0, 10.5, 5, 20)));

  const Polygon q = corestest::quad(1, 2, 3, 4);
  const Polygon copy = NNCores::cloneRect(q);
  ASSERT_EQ(copy.size(), 4u);
  // Copying the list alone would share the points. The references must differ, and the write
  // through the copy must leave q as it was.
  EXPECT_NE(copy[0], q[0]);
  copy[0]->x = 99;
  EXPECT_EQ(q[0]->x, 1);

  // Corner (1, 2) becomes x = 1 x 2 + 1 = 3 and y = 2 x 2 = 4, which the height of 100 turns into
  // 96.
  tessel::Transform t;
  t.m00 = 2;
  t.m11 = 2;
  t.tx = 1;
  const std::vector<Polygon> moved = NNCores::transformPolys({q}, t, 100);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_DOUBLE_EQ(moved[0][0]->x, 3);
  EXPECT_DOUBLE_EQ(moved[0][0]->y, 96);  // flipped within the height
  EXPECT_DOUBLE_EQ(q[0]->y, 2) << "the input is not changed";
}

TEST(QuadGeometry, CleaningSortsTopFirstAndDropsOnlySmallQuads) {
  struct Case {
    const char* name;
    std::vector<Polygon> quads;
    std::vector<double> tops;
  };
  // Two quads are only sorted, so 1 x 1 survives beside 100 x 55. The 19 x 1 quad at y 40 stays
  // when listed last but goes when listed second, though sorting puts it last both times: the
  // place in the list as given decides. A box of exactly 20 goes too, so a quad must exceed the
  // limit.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one", {corestest::quad(0, 5, 1, 6)}, {5}},
      {"two tiny, unsorted: only sorted", {corestest::quad(0, 50, 1, 51), corestest::quad(0, 5, 100, 60)}, {5, 50}},
      // Box areas 100, 100, 19: the median is 100, the limit 20; the last
      // quad's limit is 2, so a small last quad stays.
      {"small last stays",
       {corestest::quad(0, 0, 10, 10), corestest::quad(0, 20, 10, 30), corestest::quad(0, 40, 19, 41)},
       {0, 20, 40}},
      {"small middle goes",
       {corestest::quad(0, 0, 10, 10), corestest::quad(0, 40, 19, 41), corestest::quad(0, 20, 10, 30)},
       {0, 20}},
      {"at the limit goes",
       {corestest::quad(0, 0, 10, 10), corestest::quad(0, 40, 20, 41), corestest::quad(0, 20, 10, 30)},
       {0, 20}},
      {"median-sized quads stay",
       {corestest::quad(0, 30, 10, 40), corestest::quad(0, 0, 10, 10), corestest::quad(0, 15, 10, 25),
        corestest::quad(0, 45, 10, 55)},
       {0, 15, 30, 45}},
  };
  for (const Case& c : cases) {
    std::vector<Polygon> quads = c.quads;
    NNCores::cleanQuads(quads);
    EXPECT_EQ(quadGeometryTops(quads), c.tops) << c.name;
  }
}

// The flattened quad's box is 10 x 10 = 100 like the others, so its box size cannot be what
// removes it; its corners enclose an area of 0.
TEST(QuadGeometry, FromTheFourthOnAFlatQuadIsDropped) {
  std::vector<Polygon> quads = {corestest::quad(0, 0, 10, 10), corestest::quad(0, 20, 10, 30),
                                corestest::quad(0, 40, 10, 50), corestest::quad(0, 60, 10, 70)};
  // The last one flattened to a line: its box still has the median size.
  quads[3] = {nme::Point::make(0, 60), nme::Point::make(10, 70), nme::Point::make(10, 70), nme::Point::make(0, 60)};
  NNCores::cleanQuads(quads);
  EXPECT_EQ(quadGeometryTops(quads), (std::vector<double>{0, 20, 40}));
}

TEST(QuadGeometry, APolygonWithAMissingPointIsRefused) {
  // The gap is at index 1, so a valid corner comes before it.
  const Polygon holed = {nme::Point::make(0, 0), nullptr, nme::Point::make(4, 3), nme::Point::make(0, 3)};
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"quadArea", [&] { NNCores::quadArea(holed); }},
      {"cloneRect", [&] { NNCores::cloneRect(holed); }},
      {"transformPolys", [&] { NNCores::transformPolys({holed}, tessel::Transform(), 10); }},
  };
  for (const auto& [name, use] : uses) EXPECT_THROW(use(), std::invalid_argument) << name;
}

TEST(QuadGeometry, AQuadWithoutFourCornersIsRefused) {
  // Two quads are too few for any dropping, yet the corner count is still checked.
  std::vector<Polygon> quads = {corestest::quad(0, 0, 10, 10), {nme::Point::make(0, 0)}};
  EXPECT_THROW(NNCores::cleanQuads(quads), std::invalid_argument);
  // The list is edited in place, so a refusal must not have removed anything from it.
  EXPECT_EQ(quads.size(), 2u);
}
