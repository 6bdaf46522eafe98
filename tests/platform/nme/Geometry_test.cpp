/*
 * Pins down the arithmetic of points, rectangles and matrices with values worked out by hand. A
 * matrix maps x to a*x + c*y + tx and y to b*x + d*y + ty, and the inversion and concatenation
 * tests build on that mapping. invert() and concat() change the matrix they are called on, so a
 * test clones first when it still needs the original.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/nme/Matrix.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"

namespace nme {
namespace {

TEST(Point, CloneKeepsClassAndValuesButNotIdentity) {
  // A derived class shows that clone(), called through a PointRef, reaches the override: a copy
  // sliced to Point would lose the tag.
  struct Tagged : Point {
    int tag;
    Tagged(double x, double y, int t) : Point(x, y), tag(t) {}
    PointRef clone() const override { return std::make_shared<Tagged>(*this); }
  };
  PointRef p = std::make_shared<Tagged>(1.5, -2, 7);
  PointRef q = p->clone();
  EXPECT_NE(p.get(), q.get());
  // Guards the dereference on the next line.
  ASSERT_NE(dynamic_cast<Tagged*>(q.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Tagged*>(q.get())->tag, 7);
  EXPECT_EQ(q->x, 1.5);
  EXPECT_EQ(q->toString(), "(x=1.5, y=-2)");
}

TEST(Rectangle, ContainsIsHalfOpen) {
  Rectangle r(10, 20, 30, 40);
  EXPECT_EQ(r.right(), 40);
  EXPECT_EQ(r.bottom(), 60);
  // The right edge is 10 + 30 = 40 and the bottom 20 + 40 = 60; both lie outside, while the left
  // and top edges lie inside. NaN fails every ordered comparison and so is outside too.
  struct Case { double x, y; bool in; } cases[] = {
      {10, 20, true},   {39.999, 59.999, true}, {40, 30, false}, {20, 60, false},
      {9.999, 30, false}, {20, 19.999, false}, {NAN, 30, false},
  };
  for (auto c : cases) EXPECT_EQ(r.contains(c.x, c.y), c.in) << c.x << "," << c.y;
  // With width 0 even the corner is outside, since x < 0 + 0 fails for x = 0.
  EXPECT_FALSE(Rectangle(0, 0, 0, 5).contains(0, 0));
}

TEST(Rectangle, CopyIntersectionAndText) {
  Rectangle r(1, 2, 3.5, 4);
  Rectangle c = r.clone();
  c.x = 9;
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(r.toString(), "(x=1, y=2, w=3.5, h=4)");
  // x runs from max(0, 5) = 5 to min(10, 15) = 10 and y from max(0, -5) = 0 to min(10, 5) = 5. The
  // next pair shares only the edge x = 10, which leaves width 0.
  EXPECT_EQ(Rectangle(0, 0, 10, 10).intersection(Rectangle(5, -5, 10, 10)), Rectangle(5, 0, 5, 5));
  EXPECT_TRUE(Rectangle(0, 0, 10, 10).intersection(Rectangle(10, 0, 5, 5)).isEmpty());
}

// Compares with a tolerance of a few units in the last place, and a negative zero, which an
// inversion can produce, equals 0.
void expectMatrix(const Matrix& m, double a, double b, double c, double d, double tx, double ty) {
  EXPECT_DOUBLE_EQ(m.a, a);
  EXPECT_DOUBLE_EQ(m.b, b);
  EXPECT_DOUBLE_EQ(m.c, c);
  EXPECT_DOUBLE_EQ(m.d, d);
  EXPECT_DOUBLE_EQ(m.tx, tx);
  EXPECT_DOUBLE_EQ(m.ty, ty);
}

TEST(Matrix, MapsAndDefaultsToIdentity) {
  // Six different entries make a mix-up visible: the point maps to 2 + 50 + 11 = 63 and 3 + 70 +
  // 13 = 86, but with b and c exchanged x would be 43.
  Matrix m(2, 3, 5, 7, 11, 13);
  PointRef p = m.transformPoint(Point(1, 10));
  EXPECT_EQ(p->x, 2 * 1 + 5 * 10 + 11);
  EXPECT_EQ(p->y, 3 * 1 + 7 * 10 + 13);
  expectMatrix(m.identity(), 1, 0, 0, 1, 0, 0);
  expectMatrix(Matrix(), 1, 0, 0, 1, 0, 0);
}

TEST(Matrix, InvertInPlace) {
  Matrix m(2, 0, 0, 4, 10, 20);
  Matrix& r = m.invert();
  EXPECT_EQ(&r, &m);
  // The determinant is 2 * 4 = 8, so a = 4 / 8 and d = 2 / 8; the offsets are -(0.5 * 10) and
  // -(0.25 * 20), both -5.
  expectMatrix(m, 0.5, 0, 0, 0.25, -5, -5);

  // A general matrix: its inverse undoes it.
  Matrix g(1.5, -0.5, 0.25, 2, 3, -7);
  // Must be a value: invert() returns a reference to the temporary clone, which dies at the end of
  // this statement.
  Matrix inv = g.clone().invert();
  for (auto [x, y] : {std::pair{0.0, 0.0}, {3.0, -2.0}, {100.0, 50.0}}) {
    PointRef q = inv.transformPoint(*g.transformPoint(Point(x, y)));
    EXPECT_NEAR(q->x, x, 1e-12);
    EXPECT_NEAR(q->y, y, 1e-12);
  }

  // Singular: the four entries become 0, the offsets are negated.
  Matrix s(1, 2, 2, 4, 3, 5);
  // The determinant is 1 * 4 - 2 * 2 = 0, so there is nothing to divide by.
  s.invert();
  expectMatrix(s, 0, 0, 0, 0, -3, -5);
}

TEST(Matrix, ConcatAppliesThisThenArgument) {
  // These two matrices do not commute, so applying them in the wrong order would give other
  // points.
  Matrix first(2, 1, -1, 3, 4, 5);
  Matrix second(0.5, 2, 1, -1, -3, 7);
  Matrix both = first.clone();
  both.concat(second);
  for (auto [x, y] : {std::pair{1.0, 2.0}, {-3.0, 0.5}}) {
    PointRef viaBoth = both.transformPoint(Point(x, y));
    PointRef viaSteps = second.transformPoint(*first.transformPoint(Point(x, y)));
    EXPECT_DOUBLE_EQ(viaBoth->x, viaSteps->x);
    EXPECT_DOUBLE_EQ(viaBoth->y, viaSteps->y);
  }
  // A draw matrix inverted, then followed by a loader matrix.
  Matrix draw(0.5, 0, 0, 0.5, 10, 20);
  Matrix loader(4, 0, 0, 4, 1, 2);
  Matrix m = draw.clone().invert();
  m.concat(loader);
  // The inverse of draw scales by 2 with offsets -20 and -40. The loader then gives 2 * 4 = 8, -20
  // * 4 + 1 = -79 and -40 * 4 + 2 = -158.
  expectMatrix(m, 8, 0, 0, 8, -79, -158);
}

TEST(Matrix, UsableOnlyWhenFiniteWithAnInvertibleDeterminant) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Finite entries alone are not enough. 1e200 squared overflows and 1e-200 squared becomes 0,
  // while 1e-155 squared is about 1e-310, not 0, but its reciprocal exceeds the range of double.
  // 1e-100 passes, with determinant 1e-200 and reciprocal 1e200.
  const struct {
    const char* what;
    Matrix m;
    bool usable;
  } cases[] = {
      {"identity", Matrix(), true},
      {"rotated and moved", Matrix(0, 1, -1, 0, 5, -5), true},
      {"tiny but invertible", Matrix(1e-100, 0, 0, 1e-100, 0, 0), true},
      {"singular", Matrix(1, 2, 2, 4, 3, 5), false},
      {"zero scale", Matrix(0, 0, 0, 0, 0, 0), false},
      {"not a number in a", Matrix(nan, 0, 0, 1, 0, 0), false},
      {"not a number in b", Matrix(1, nan, 0, 1, 0, 0), false},
      {"infinite c", Matrix(1, 0, inf, 1, 0, 0), false},
      {"infinite d", Matrix(1, 0, 0, inf, 0, 0), false},
      {"infinite offset x", Matrix(1, 0, 0, 1, inf, 0), false},
      {"not a number offset y", Matrix(1, 0, 0, 1, 0, nan), false},
      {"determinant overflows", Matrix(1e200, 0, 0, 1e200, 0, 0), false},
      {"determinant underflows to 0", Matrix(1e-200, 0, 0, 1e-200, 0, 0), false},
      {"reciprocal of the determinant overflows", Matrix(1e-155, 0, 0, 1e-155, 0, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.isUsable(), c.usable) << c.what;
}

}  // namespace
}  // namespace nme
